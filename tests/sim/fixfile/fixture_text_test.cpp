// The fixture file's text: round trip, a stored file written again byte for
// byte, short descriptions, malformed files.
#include <gtest/gtest.h>

#include "fixture_text.h"
#include "model.h"
#include "testkit.h"

namespace {

using sim::Fixture;

// Checks the fixture's text form in both directions: sim::format_fixture() and
// sim::parse_fixture() have to undo each other, and malformed text has to be refused with its line
// number. Good text goes through parse_ok(), which records a failure but still returns the
// Fixture, so the calling test runs on. The round trip is judged twice, field by field in
// expect_same() and by formatting the parsed fixture again. Bad text comes from a table that gives
// the expected line and part of the message.
Fixture parse_ok(const std::string &text)
{
    Fixture fx;
    int line = 0;
    std::string error;
    EXPECT_TRUE(sim::parse_fixture(text, &fx, &line, &error)) << line << ": " << error;
    return fx;
}

void expect_same(const Fixture &a, const Fixture &b)
{
    // ASSERT leaves this function when the counts differ, so the loop cannot index past the
    // shorter list. The calling test still goes on.
    ASSERT_EQ(a.functions.size(), b.functions.size());
    for (size_t i = 0; i < a.functions.size(); ++i) {
        const sim::Function &x = a.functions[i], &y = b.functions[i];
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.parent, y.parent) << x.path;
        EXPECT_EQ(x.slot, y.slot) << x.path;
        EXPECT_EQ(x.value, y.value) << x.path;
        EXPECT_EQ(x.power_on, y.power_on) << x.path;
        EXPECT_EQ(x.wmask, y.wmask) << x.path;
        EXPECT_EQ(x.w1c, y.w1c) << x.path;
        EXPECT_EQ(x.traced, y.traced) << x.path;
    }
    EXPECT_EQ(a.trace_notes, b.trace_notes);
    EXPECT_EQ(a.slot_power[1], b.slot_power[1]);
    EXPECT_EQ(a.slot_power[2], b.slot_power[2]);
    EXPECT_EQ(a.controller, b.controller);
    ASSERT_EQ(a.faults.size(), b.faults.size());
    for (size_t i = 0; i < a.faults.size(); ++i)
        EXPECT_EQ(sim::fault_text(a.faults[i]), sim::fault_text(b.faults[i]));
}

TEST(FixtureText, RoundTripKeepsEverything)
{
    // The write below goes to bus 0, device 5, function 0 (0x28 is 5 * 8 + 0), the first bridge.
    // The value is stored low byte first: 00 at 0x18, 01 at 0x19 and 03 at 0x1a, its primary,
    // secondary and subordinate bus numbers.
    Fixture fx = sim::default_fixture();
    // A state no default has: changed values, faults, slot 2 powered, COM2.
    ASSERT_EQ(fx.write(0, 0x28, 0x18, 4, 0x00030100), 0);
    fx.set_slot_power(2, true);
    fx.controller = sim::Port::Com2;
    // What a trace showed: registers 00-3f, 41 and 4e-4f of a card function.
    for (size_t r : {0x00, 0x10, 0x3f, 0x41, 0x4e, 0x4f})
        fx.functions[6].traced.set(r);
    // Closes the gaps between 00, 10 and 3f. Neighbours are written as one range and a lone
    // register by itself, which gives 00-3f,41,4e-4f.
    for (size_t r = 0x00; r < 0x40; ++r)
        fx.functions[6].traced.set(r);
    // The second note begins with the word fault and must still come back as a note, not as one of
    // the faults.
    fx.trace_notes = {"made from LAB.TRC: 2 run(s)", "fault stuck 02:00.0 0x3c: it kept 00h (LAB.TRC line 7)"};
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"read-fail", "02:00.0", "0e", "86"}, {"stuck", "02:04.0", "3c", "5"},
                                               {"second-bridge-dev", "9"}, {"no-bios"},
                                               {"flaky-power", "2", "40", "--seed", "7"}}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(words, &f, &error)) << error;
        fx.add_fault(f);
    }
    // A fault that comes and goes keeps its count.
    fx.set_slot_power(2, false);
    // Slot 2 was first powered before the fault was added, so that time does not count. This one
    // does, which gives --power-ons 0,1: none for slot 1 and one for slot 2.
    fx.set_slot_power(2, true);
    std::string text = sim::format_fixture(fx);
    Fixture back = parse_ok(text);
    expect_same(fx, back);
    // Catches a difference in the text that expect_same() does not look at.
    EXPECT_EQ(sim::format_fixture(back), text);
    EXPECT_NE(text.find("fault read-fail 02:00.0 0x0e 0x86\n"), std::string::npos);
    EXPECT_NE(text.find("fault stuck 02:04.0 0x3c 5\n"), std::string::npos);
    EXPECT_NE(text.find("fault flaky-power 2 40 --seed 7 --power-ons 0,1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfunction 05.0/08.0 slot 1"), std::string::npos);
    EXPECT_NE(text.find("\ntraced 00-3f,41,4e-4f\n00: "), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrace made from LAB.TRC: 2 run(s)\n"), std::string::npos) << text;
}

// A file saved by an earlier build: every kind of fault, the controller on
// COM2, both slots off, titles with and without a class name and a revision,
// a function whose columns run through every byte value and one first given
// as two rows of values alone. It reads back and is written again byte for
// byte, from LF or CR LF line ends.
TEST(FixtureText, StoredFileIsWrittenAgainByteForByte)
{
    const std::string stored = testkit::read_file(SIM_TEST_DATA "/every-field-fixture.txt");
    ASSERT_FALSE(stored.empty());
    Fixture fx = parse_ok(stored);
    EXPECT_EQ(fx.functions.size(), 12u);
    // The stored file has three faults more than there are kinds, so adding a kind to
    // fault_kinds() fails this line until the file gets another fault.
    EXPECT_EQ(fx.faults.size(), sim::fault_kinds().size() + 3);
    EXPECT_EQ(sim::format_fixture(fx), stored);
    EXPECT_EQ(sim::format_fixture(parse_ok(testkit::crlf(stored))), stored);
}

TEST(FixtureText, DefaultRowsHoldAllFourColumns)
{
    std::string text = sim::format_fixture(sim::default_fixture());
    // The second bridge's secondary status: 0x2280 now, 0x0280 at power-on,
    // no writable bits, F9 write-1-to-clear in its high byte.
    size_t at = text.find("function 05.0/08.0 slot 1");
    ASSERT_NE(at, std::string::npos);
    size_t row = text.find("\n10: ", at);
    ASSERT_NE(row, std::string::npos);
    // The columns are the value now, the value at power-on, the write mask and the
    // write-1-to-clear mask. Byte 1c shows how they fit: d1 now, 01 at power-on and mask f0, so
    // only the high digit can be written and the low 1 stays. The substr() call leaves out the
    // line ends on both sides.
    EXPECT_EQ(text.substr(row + 1, text.find('\n', row + 1) - row - 1),
              "10: 00 00 00 00 00 00 00 00 01 02 02 40 d1 d1 80 22"
              " | 00 00 00 00 00 00 00 00 00 00 00 00 01 01 80 02"
              " | 00 00 00 00 00 00 00 00 ff ff ff f8 f0 f0 00 00"
              " | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 f9");
}

// The edge cases a test fixture needs fit in a few lines: rows of values
// alone, the rest zero.
TEST(FixtureText, ShortDescriptions)
{
    Fixture fx = parse_ok(
        "power 1 on\n"
        "function 00.0 slot 0\n"
        "00: 86 80 37 12 00 00 00 00 00 00 00 06 00 00 00 00\n"
        "function 1f.0 slot 1   # multi-function device at the last device number\n"
        "00: 34 12 78 56 00 00 00 00 00 00 00 ff 00 00 80 00\n"
        "function 1f.7 slot 1\n"
        "00: 34 12 79 56 00 00 00 00 00 00 00 ff 00 00 00 00\n"
        "function 03.0 slot 1   # header type 81: a multi-function bridge\n"
        "00: 11 10 24 00 00 00 00 00 00 00 04 06 00 00 81 00\n"
        "10: 00 00 00 00 00 00 00 00 00 01 01 00 00 00 00 00\n"
        "function 03.0/00.0 slot 1\n"
        "00: 34 12 7a 56 00 00 00 00 00 00 00 ff 00 00 82 00\n");
    EXPECT_EQ(fx.functions.size(), 5u);
    uint32_t v = 0;
    EXPECT_EQ(fx.read(0, 0xFF, 0, 4, &v), 0);
    EXPECT_EQ(v, 0x56791234u);
    // Bus 1 exists because the row at 10 of function 03.0 has 01 in byte 19, its secondary bus
    // number. Byte 1a, the subordinate one, is 01 too, so last_bus() is 1.
    EXPECT_EQ(fx.read(1, 0x00, 0x0E, 1, &v), 0);
    EXPECT_EQ(v, 0x82u);
    EXPECT_EQ(fx.last_bus(), 1);
    // Values alone are read-only and come back after a reset.
    EXPECT_EQ(fx.write(0, 0xF8, 0x00, 4, 0), 0);
    // 1f.0 sits in slot 1, so turning that slot off and on is what resets it.
    fx.set_slot_power(1, false);
    fx.set_slot_power(1, true);
    EXPECT_EQ(fx.read(0, 0xF8, 0, 4, &v), 0);
    EXPECT_EQ(v, 0x56781234u);
    EXPECT_EQ(fx.controller, sim::Port::Com1);
    // The text has no line for slot 2, and the slot is then on, unlike in default_fixture(), where
    // it is off.
    EXPECT_TRUE(fx.slot_power[2]);
}

struct BadCase {
    const char *name;
    std::string text;
    // Counted from 1, with comments and empty lines included: UnknownLine has its bad line third.
    int line;
    const char *message;  // part of the message
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class MalformedTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedTest, NamesTheLine)
{
    const BadCase &c = GetParam();
    Fixture fx;
    int line = 0;
    std::string error;
    EXPECT_FALSE(sim::parse_fixture(c.text, &fx, &line, &error));
    EXPECT_EQ(line, c.line) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

const std::string kHost = "function 00.0 slot 0\n00: 86 80 37 12 00 00 00 00 00 00 00 06 00 00 00 00\n";
const std::string kBridge = "function 05.0 slot 1\n00: 11 10 24 00 00 00 00 00 00 00 04 06 00 00 01 00\n";

INSTANTIATE_TEST_SUITE_P(
    Sim, MalformedTest,
    ::testing::Values(
        BadCase{"UnknownLine", "# fixture\npower 1 on\nfrobnicate 3\n", 3, "unknown line 'frobnicate'"},
        BadCase{"RowBeforeFunction", "00: 86 80 37 12 00 00 00 00 00 00 00 06 00 00 00 00\n", 1, "before any"},
        BadCase{"ShortRow", kHost + "10: 00 00 00\n", 3, "has 3 bytes, not 16"},
        BadCase{"NotHex", kHost + "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 zz\n", 3, "'zz'"},
        BadCase{"OddRowOffset", kHost + "18: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 3,
                "not a multiple"},
        BadCase{"RowTwice", kHost + "00: 86 80 37 12 00 00 00 00 00 00 00 06 00 00 00 00\n", 3, "given twice"},
        BadCase{"TwoColumns",
                kHost + "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | "
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                3, "not 2"},
        BadCase{"ShortMaskColumn",
                kHost + "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | "
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | ff | "
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                3, "write mask column has 1 bytes"},
        BadCase{"BadPath", "\n" + std::string("function 5.0 slot 0\n"), 2, "bad function path"},
        BadCase{"BadSlot", "function 05.0 slot 3\n", 1, "function PATH slot"},
        BadCase{"FunctionTwice", kHost + "\n" + kHost, 4, "given twice"},
        BadCase{"FunctionTwiceInCapitals",
                kBridge + "function 05.0/1f.7 slot 1\nfunction 05.0/1F.7 slot 1\n", 4, "given twice"},
        BadCase{"NoParent", kHost + "function 05.0/08.0 slot 1\n", 3, "no parent"},
        BadCase{"ParentNotBridge", kHost + "function 00.0/08.0 slot 1\n", 3, "not a PCI-to-PCI bridge"},
        BadCase{"BridgeParentFine", kBridge + "function 05.0/08.0 slot 1\nfunction 05.0/08.0 slot 1\n", 4,
                "given twice"},
        BadCase{"UnknownFault", "power 1 on\nfault melt-down\n", 2, "unknown fault 'melt-down'"},
        BadCase{"FaultArguments", "fault read-fail 02:00.0\n", 1, "usage: fault read-fail"},
        BadCase{"PowerSlot", "power 3 on\n", 1, "power 1|2 on|off"},
        BadCase{"PowerTwice", "power 1 on\npower 1 off\n", 2, "given twice"},
        BadCase{"Controller", "controller COM3\n", 1, "controller COM1|COM2|none"},
        BadCase{"TracedBeforeFunction", "traced 00-3f\n", 1, "'traced' before any 'function'"},
        BadCase{"TracedNotHex", kHost + "traced 00-3g\n", 3, "expected 'traced RR[-RR],...'"},
        BadCase{"TracedBackwards", kHost + "traced 3f-00\n", 3, "expected 'traced RR[-RR],...'"},
        BadCase{"TracedTrailingComma", kHost + "traced 00,\n", 3, "expected 'traced RR[-RR],...'"},
        BadCase{"TraceWithoutText", "trace\n", 1, "expected 'trace TEXT'"}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

}  // namespace
