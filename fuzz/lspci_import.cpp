// `fixture import`'s dump reader: the input's last bytes choose the
// function to import into and the dump's function to take, the rest is the
// dump. An import that is accepted must leave a fixture that saves and
// loads again as it is.
#include <fuzzer/FuzzedDataProvider.h>

#include "fixture_file.h"
#include "fixture_text.h"
#include "import.h"
#include "saveformat.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    // Live addresses of the default fixture, and one where nothing answers.
    static const char *const places[] = {"00:00.0", "00:01.0", "00:01.1", "00:02.0", "00:05.0",
                                         "01:08.0", "02:00.0", "02:00.1", "02:00.3", "02:04.0",
                                         "03:00.0"};
    const size_t count = sizeof places / sizeof places[0];
    FuzzedDataProvider in(data, size);
    const char *into = places[in.ConsumeIntegralInRange<size_t>(0, count - 1)];
    const char *from = places[in.ConsumeIntegralInRange<size_t>(0, count - 1)];
    std::string dump = in.ConsumeRemainingBytesAsString();

    uint8_t bus, devfn, from_bus, from_devfn;
    if (!saveformat::parse_address(into, &bus, &devfn) || !saveformat::parse_address(from, &from_bus, &from_devfn))
        fuzz::fail("bad address in the target's table");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!sim::dump_registers(dump, from_bus, from_devfn, &bytes, &error))
        return 0;
    if (bytes.size() != 64 && bytes.size() != 256)
        fuzz::fail("the dump reader accepted " + std::to_string(bytes.size()) + " bytes");
    sim::Fixture fixture = fresh;
    int index = fixture.route(bus, devfn).target;
    if (index < 0)
        return 0;
    sim::import_registers(&fixture.functions[index], bytes);
    // `fixture import` refuses what would not load, and saves the rest.
    if (!sim::fixture_loads(fixture, &error))
        return 0;

    sim::Fixture loaded;
    int line = 0;
    std::string saved = sim::format_fixture(fixture);
    if (!sim::parse_fixture(saved, &loaded, &line, &error))
        fuzz::fail(std::string("an accepted import into ") + into + " saves a fixture that does not load: line " +
                   std::to_string(line) + ": " + error);
    std::string diff = fuzz::fixture_difference(fixture, loaded);
    if (!diff.empty())
        fuzz::fail("an accepted import loads back different: " + diff);
    return 0;
}
