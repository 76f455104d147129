// The faults' fields, as their one description draws them: faults of every
// kind with arguments drawn from the input, added to the default fixture,
// then reads, writes, resets and power switched on it. A drawn fault must
// read back from its text as itself; one added at the place of another
// replaces it, any other is added; whatever changes a fault (a hook, a held
// write, an added fault) moves the fixture's revision, so that the fixture
// file is saved; and the fixture, faults and all, loads back from its text
// the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>

#include "fixture_text.h"
#include "support.h"

namespace {

uint64_t draw_bits(void *in) { return static_cast<FuzzedDataProvider *>(in)->ConsumeIntegral<uint64_t>(); }

std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Whether some fault differs from what it was, or the list changed.
bool faults_changed(const std::vector<sim::Fault> &before, const std::vector<sim::Fault> &after)
{
    if (before.size() != after.size())
        return true;
    for (size_t i = 0; i < before.size(); ++i)
        if (!sim::same_fault(before[i], after[i]))
            return true;
    return false;
}

// Live addresses of the default fixture, and one where nothing answers.
const uint16_t kAddresses[] = {0x0000, 0x0028, 0x0140, 0x0200, 0x0201, 0x0203, 0x0220, 0x0300};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    const std::vector<sim::FaultKind> &kinds = sim::fault_kinds();
    FuzzedDataProvider in(data, size);
    sim::Fixture fx = fresh;

    for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) {
        const sim::FaultKind &kind = kinds[in.ConsumeIntegralInRange<size_t>(0, kinds.size() - 1)];
        sim::Fault f = sim::draw_fault(kind, draw_bits, &in);
        std::string text = sim::fault_text(f), error;
        sim::Fault again;
        if (!sim::parse_fault(words_of(text), &again, &error))
            fuzz::fail("a drawn fault's text is refused: " + text + ": " + error);
        if (!sim::same_fault(f, again))
            fuzz::fail("a drawn fault reads back otherwise: " + text + " / " + sim::fault_text(again));
        std::vector<sim::Fault> expected = fx.faults;
        size_t at = 0;
        while (at < expected.size() && !sim::same_place(expected[at], f))
            ++at;
        if (at == expected.size())
            expected.push_back(f);
        else
            expected[at] = f;
        unsigned long revision = fx.revision();
        bool changes = faults_changed(fx.faults, expected);
        fx.add_fault(f);
        if (faults_changed(fx.faults, expected))
            fuzz::fail("adding " + text + " did not replace the fault at its place or add it");
        if (changes != (fx.revision() != revision))
            fuzz::fail("adding " + text + (changes ? " changed the faults, not the revision"
                                                   : " changed the revision, not the faults"));
    }

    while (in.remaining_bytes() > 0) {
        const std::vector<sim::Fault> before = fx.faults;
        unsigned long revision = fx.revision();
        uint8_t op = in.ConsumeIntegral<uint8_t>();
        uint16_t address = kAddresses[in.ConsumeIntegralInRange<size_t>(0, std::size(kAddresses) - 1)];
        uint8_t reg = in.ConsumeIntegral<uint8_t>();
        int width = 1 << in.ConsumeIntegralInRange(0, 2);
        reg = (uint8_t)(reg & ~(width - 1));
        uint32_t value = in.ConsumeIntegral<uint32_t>();
        switch (op % 4) {
        case 0:
            fx.read((uint8_t)(address >> 8), (uint8_t)address, reg, width, &value, op & 4);
            break;
        case 1:
            fx.write((uint8_t)(address >> 8), (uint8_t)address, reg, width, value);
            break;
        case 2:
            fx.set_slot_power(1 + (op >> 2 & 1), op & 8);
            break;
        default:
            // A chip reset of the first or the second bridge.
            fx.write(op & 4 ? 1 : 0, op & 4 ? 0x40 : 0x28, KIT_REG_DIAGNOSTIC_CONTROL, 1, KIT_CHIP_RESET);
            break;
        }
        if (fx.revision() != revision)
            continue;
        for (size_t i = 0; i < before.size(); ++i)
            if (!sim::same_fault(before[i], fx.faults[i]))
                fuzz::fail("a fault changed without the fixture's revision: " + sim::fault_text(before[i]) + " / " +
                           sim::fault_text(fx.faults[i]));
    }

    std::string saved = sim::format_fixture(fx), error;
    sim::Fixture loaded;
    int line = 0;
    if (!sim::parse_fixture(saved, &loaded, &line, &error))
        fuzz::fail("the fixture does not load back: line " + std::to_string(line) + ": " + error);
    std::string diff = fuzz::fixture_difference(fx, loaded);
    if (!diff.empty())
        fuzz::fail("the fixture loads back different: " + diff);
    return 0;
}
