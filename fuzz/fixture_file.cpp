// The fixture file reader: a file it accepts is formatted as a run saves it,
// and that text must load again as the same fixture, and format the same.
// The accepted fixture is also shown, as `fixture show` does, which walks
// every route through its bridges.
#include "fixture_text.h"
#include "show.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::Fixture fixture;
    int line = 0;
    std::string error;
    if (!sim::parse_fixture(fuzz::text(data, size), &fixture, &line, &error))
        return 0;
    std::string saved = sim::format_fixture(fixture);
    sim::Fixture again;
    if (!sim::parse_fixture(saved, &again, &line, &error))
        fuzz::fail("an accepted fixture saves as text that does not load: line " + std::to_string(line) +
                   ": " + error + "\n" + saved);
    std::string diff = fuzz::fixture_difference(fixture, again);
    if (!diff.empty())
        fuzz::fail("an accepted fixture loads back different: " + diff);
    if (sim::format_fixture(again) != saved)
        fuzz::fail("an accepted fixture formats differently once loaded back");
    sim::show_fixture(fixture, "fuzz");
    return 0;
}
