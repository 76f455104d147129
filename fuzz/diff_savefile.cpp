// `fixture diff`'s save file reader (saveformat's): the records of a file
// it accepts, written again in the store tool's format, must read back as
// the same records, and comparing them with the default fixture must work.
#include "diff.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    std::vector<saveformat::Record> records;
    saveformat::Error error;
    if (!saveformat::parse_save_file(fuzz::text(data, size), &records, &error))
        return 0;
    for (size_t i = 0; i < records.size(); ++i) {
        size_t n = records[i].bytes.size();
        if (n != 256 && (i < 2 || n != 64))
            fuzz::fail("record " + std::to_string(i + 1) + " of " + std::to_string(n) + " bytes was accepted");
    }
    std::vector<saveformat::Record> again;
    if (!saveformat::parse_save_file(saveformat::format_save_file(records), &again, &error))
        fuzz::fail("accepted records written again do not read back: " + error.message);
    if (again.size() != records.size())
        fuzz::fail("accepted records read back as another number of records");
    for (size_t i = 0; i < records.size(); ++i)
        if (again[i].bus != records[i].bus || again[i].devfn != records[i].devfn ||
            again[i].bytes != records[i].bytes)
            fuzz::fail("record " + std::to_string(i) + " reads back different");
    std::string report;
    bool same = sim::diff_records(fresh, records, &report);
    if (same != (report.find("No differences") != std::string::npos))
        fuzz::fail("the diff's verdict and its report disagree");
    return 0;
}
