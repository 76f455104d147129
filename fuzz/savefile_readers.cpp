// The two readers of saveformat as `fixkit-savefile` uses them. The first
// byte picks one: even, the save file reader; odd, the lspci dump reader.
// Whatever a reader accepts is written again and must read back as the same
// records; a dump's save file, when one can be made, must be one that the
// save file reader accepts.
#include "savefile.h"
#include "support.h"

namespace {

using savefile::Record;

bool same(const std::vector<Record> &a, const std::vector<Record> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].bus != b[i].bus || a[i].devfn != b[i].devfn || a[i].bytes != b[i].bytes)
            return false;
    return true;
}

void check_dump_round_trip(const std::vector<Record> &records)
{
    std::vector<Record> again;
    savefile::Error error;
    if (!saveformat::parse_dump(saveformat::format_dump(records), &again, &error))
        fuzz::fail("records written as a dump do not read back: " + error.message);
    if (!same(records, again))
        fuzz::fail("records written as a dump read back different");
}

void save_file(const std::string &text)
{
    std::vector<Record> records;
    savefile::Error error;
    if (!saveformat::parse_save_file(text, &records, &error))
        return;
    std::vector<Record> again;
    if (!saveformat::parse_save_file(saveformat::format_save_file(records), &again, &error))
        fuzz::fail("accepted records written again do not read back: " + error.message);
    if (!same(records, again))
        fuzz::fail("accepted records written again read back different");
    check_dump_round_trip(records);
    std::string report;
    if (savefile::diff_records(records, "a", again, "b", &report) != 0)
        fuzz::fail("a save file differs from itself:\n" + report);
}

void dump(const std::string &text)
{
    std::vector<Record> functions;
    savefile::Error error;
    if (!saveformat::parse_dump(text, &functions, &error))
        return;
    for (const Record &f : functions)
        if (f.bytes.size() != 64 && f.bytes.size() != 256)
            fuzz::fail("a function of " + std::to_string(f.bytes.size()) + " bytes was accepted");
    check_dump_round_trip(functions);
    // The kit's pair, then the first function named as the first bridge;
    // card records of 64 bytes, then of 256.
    for (int first : {-1, functions.empty() ? -1 : functions[0].bus << 8 | functions[0].devfn}) {
        for (bool full_space : {false, true}) {
            std::vector<Record> records, again;
            if (!savefile::records_from_dump(functions, first, &records, &error, full_space))
                continue;
            for (size_t i = 2; i < records.size(); ++i)
                if (records[i].bytes.size() != (full_space ? 256u : 64u))
                    fuzz::fail("a card record of " + std::to_string(records[i].bytes.size()) + " bytes");
            if (!saveformat::parse_save_file(saveformat::format_save_file(records), &again, &error))
                fuzz::fail("the save file made from a dump is refused: " + error.message);
            if (!same(records, again))
                fuzz::fail("the save file made from a dump reads back different");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0)
        save_file(text);
    else
        dump(text);
    return 0;
}
