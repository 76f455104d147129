// relanto's main routine against the fake configuration space, run in
// process on save files in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_pci.h"
#include "platform.h"
#include "restore_support.h"
#include "testkit.h"
#include "relanto_texts.h"

using fakepci::ALWAYS;
using fakepci::fn;
using fakepci::reg;
using namespace relanto_texts;
using restoretest::record;

namespace {

// A function number holds the bus in its high byte and device and function in its low byte, the
// device in the upper five bits: 0x40 is Dev:8 Func:0 in the messages, 0x18 is Dev:3 Func:0. The
// second bridge sits on bus 1 behind the first, the card on bus 2 behind the second.
const uint16_t B1 = fn(0, 0x08);  // first bridge, device 1
const uint16_t B2 = fn(1, 0x40);  // second bridge, device 8
const uint16_t C0 = fn(2, 0x00);  // card functions
const uint16_t C1 = fn(2, 0x01);
const uint16_t C3 = fn(2, 0x18);

// The last argument is the secondary bus the bridge saved, and it must lead to the next record: 1
// is the bus of the second bridge, 2 the bus of the card functions. The check refuses a file where
// this chain is broken.
const std::string B1_RECORD = restoretest::bridge_record(0, 0x08, 1);
const std::string B2_RECORD = restoretest::bridge_record(1, 0x40, 2);
const std::string C0_RECORD = record(2, 0x00, 64);
const std::string C1_RECORD = record(2, 0x01, 64);
const std::string C3_RECORD = record(2, 0x18, 64);
const std::string FULL = B1_RECORD + B2_RECORD + C0_RECORD + C1_RECORD + C3_RECORD;


// A record cut after `columns` characters of its data line, as a full disk
// during a store leaves it.
std::string CUT(const std::string &record, size_t columns) { return record.substr(0, 9 + columns); }

// A register failure as logged: status 0x2000, bus, device, function, offset, saved value, value
// read back. The saved bytes equal their offsets and are put together low byte first, so 10 11 12
// 13 at offset 0x10 give 0x13121110.
const char C0_10_FAILED[] = "0x2000 0x02 0x00 0x00 0x10 0x13121110 0x00000000\n";
const char C0_80_FAILED[] = "0x2000 0x02 0x00 0x00 0x80 0x83828180 0x00000000\n";

// Stores the identity straight into the function's bytes, not through a configuration write, so a
// case can change it before the run. Vendor and device go in low byte first: 0x1011 becomes 0x11
// at offset 0 and 0x10 at offset 1.
void set_identity(fakepci::Space &s, uint16_t f, uint16_t vendor, uint16_t device, uint8_t header)
{
    s.functions[f][0x00] = (uint8_t)vendor;
    s.functions[f][0x01] = (uint8_t)(vendor >> 8);
    s.functions[f][0x02] = (uint8_t)device;
    s.functions[f][0x03] = (uint8_t)(device >> 8);
    s.functions[f][0x0E] = header;
}

struct Outcome {
    // Stays -1 if run_main never hands back a status, a value that no case expects.
    int status = -1;
    std::string console;  // after the banner
    // Kept apart from the text so that a log file with nothing in it differs from no log file.
    bool has_log = false;
    std::string log;
};

class RelantoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_space();
        // The old folder is kept before the change, as TearDown has to go back to it. A failed
        // assertion in SetUp makes gtest skip the test body, so relanto does not run in the wrong
        // folder.
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    // Leaves the scratch folder while dir still exists; members are destroyed after TearDown.
    // Otherwise the next test would take this test's folder as the one to return to.
    void TearDown() override { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }

    // Resets the fake hardware and leaves the folder alone: in a test that loops, the save file
    // and the log of the run before are still there. The exact log comparisons therefore also need
    // relanto to start its log afresh.
    static void reset_space()
    {
        fakepci::reset();
        fakepci::Space &s = fakepci::space();
        for (uint16_t f : {B1, B2, C0, C1, C3})
            s.add(f);
        // Bridges of the pair (1011:0024, a PCI-to-PCI bridge's header),
        // their diagnostic control and bridge control as a power-on bridge
        // might hold them: a spare bit set, secondary bus in reset.
        for (uint16_t f : {B1, B2}) {
            set_identity(s, f, 0x1011, 0x0024, 0x01);
            // The expected first write to the bridge is 03 here: bit 0 is set and the spare bit 02
            // kept. A restore that wrote a plain 01 would fail the timeline.
            s.functions[f][0x41] = 0x02;
            // 0x43 is bit 6, the secondary bus reset, over the low bits 03. The timeline expects
            // 0003 written back, so the reset bit goes and the others stay.
            s.functions[f][0x3E] = 0x43;
        }
    }

    // The default name is the one relanto opens when it gets no second argument; another name has
    // to be passed to run as well.
    void save_file(const std::string &text, const std::string &name = "shed.txt")
    {
        testkit::write_file(dir.file(name), text);
    }

    // Runs the main routine once in this process and gathers what it leaves: status, console text
    // and log. The hardware must be set up before the call. The checks in here do not end the
    // test, so a caller still compares the outcome after one of them fails.
    Outcome run(const std::vector<std::string> &args)
    {
        Outcome r;
        std::string console = restoretest::capture_console(
            dir.file(".console"), [&] { r.status = restoretest::run_main(args); });
        EXPECT_EQ(console.substr(0, BANNER.size()), BANNER);
        // Cutting at the smaller size keeps substr from throwing when the console is shorter than
        // the banner; the check above has then already failed.
        r.console = console.substr(std::min(console.size(), BANNER.size()));
        r.has_log = testkit::file_exists(dir.file("relanto.log"));
        if (r.has_log)
            r.log = testkit::read_file(dir.file("relanto.log"));
        // Every access with interrupts masked, and unmasked at the end.
        EXPECT_FALSE(fakepci::space().access_while_unmasked);
        // An interrupt mask still set when the main routine returns would show here, on its error
        // ways out too.
        EXPECT_FALSE(fakepci::space().masked);
        return r;
    }

    testkit::TempDir dir;
    std::string old_cwd;
};

// A setup that changes nothing. The tests call a case's setup without testing it, and calling an
// empty std::function would throw.
void none(fakepci::Space &) {}


// One run of relanto with its full expected result. The file may be missing or empty, and these
// differ: no file ends with 0x0002 in the log, an empty one with the message about the bridge pair
// and 0x0000.
struct RunCase {
    const char *name;
    std::vector<std::string> args;
    std::optional<std::string> file;  // the save file's content
    std::function<void(fakepci::Space &)> setup;
    std::string console;
    // No value means that there must be no log file, as when it cannot be opened.
    std::optional<std::string> log;  // the log file's content
    int status;
};

// gtest finds this by the type's namespace and prints the name in a failure instead of the raw
// bytes of the case.
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// Status 0 goes with a whole restore, 2 with one that reached its end but logged an absent
// function, a failed register or a short line, and 1 with a run that stopped, found no bridge pair
// or could not use its log. Logged events are lines with a line end; the final status has none and
// follows them, as in the 0x2001 line before 0x0005. 0x0000 appears only when no event was logged.
const RunCase RUN_CASES[] = {
    {"TwoBridgesAndThreeCardFunctions", {}, FULL, none,
     INIT + R0 + INIT + R1 + R2 + R3 + R4 + "Restore 3 device(s) configuration \n", "0x0000", 0},
    {"BridgesWithoutCardRecords", {}, (B1_RECORD + B2_RECORD), none,
     INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n", "0x0000", 0},
    {"EmptySaveFile", {}, "", none, NO_BRIDGE_PAIR, "0x0000", 1},
    {"FirstBridgeRecordOnly", {}, B1_RECORD, none, INIT + R0 + NO_BRIDGE_PAIR, "0x0000",
     1},
    {"AbsentCardFunction", {}, FULL,
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + R2 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" + R4 +
         "Restore 2 device(s) configuration \n",
     "0x2001 0x02 0x00 0x01\n", 2},
    {"AbsentFirstBridge", {}, FULL, [](fakepci::Space &s) { s.functions.erase(B1); },
     "Card (Bus:0 Dev:1 Func:0) is absent now !!\n" + INIT + R1 + R2 + R3 + R4 +
         "Restore 3 device(s) configuration \n" + CHECK_SLOT,
     "0x2001 0x00 0x01 0x00\n", 2},
    // The card's saved bus numbers are the second bridge's registers: they
    // were never put back, so the card's records are not restored.
    {"AbsentSecondBridge", {}, FULL, [](fakepci::Space &s) { s.functions.erase(B2); },
     INIT + R0 + "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" + NO_CARDS + CHECK_SLOT,
     "0x2001 0x01 0x08 0x00\n0x0005", 1},
    {"AbsentSecondBridgeWithoutCardRecords", {}, (B1_RECORD + B2_RECORD),
     [](fakepci::Space &s) { s.functions.erase(B2); },
     INIT + R0 + "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" + "Restore 0 device(s) configuration \n" +
         CHECK_SLOT,
     "0x2001 0x01 0x08 0x00\n", 2},
    // Header type 81h: a bridge of a multi-function device is a bridge.
    {"MultiFunctionBridges", {}, FULL,
     [](fakepci::Space &s) {
         // Bit 7 of the header type marks a multi-function device and the low seven bits give the
         // layout, so 0x81 has layout 01h. A comparison of the whole byte with 0x01 would turn
         // both bridges away.
         s.functions[B1][0x0E] = 0x81;
         s.functions[B2][0x0E] = 0x81;
     },
     INIT + R0 + INIT + R1 + R2 + R3 + R4 + "Restore 3 device(s) configuration \n", "0x0000", 0},
    // What an editor leaves: empty lines after the last record are none.
    {"EmptyLinesAtTheEnd", {}, FULL + "\n\n\n", none,
     INIT + R0 + INIT + R1 + R2 + R3 + R4 + "Restore 3 device(s) configuration \n", "0x0000", 0},
    {"CardDataLineMissingAtTheEnd", {}, (B1_RECORD + B2_RECORD + "   2   0\n"), none,
     INIT + R0 + INIT + R1 + NO_DATA_LINE, "0x0003", 1},
    {"BridgeDataLineMissing", {}, "   0   8\n", none, INIT + NO_DATA_LINE, "0x0003", 1},
    {"FinalStatusAfterAnAbsentFunction", {},
     (B1_RECORD + B2_RECORD + C1_RECORD + "   2   0\n"),
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" + NO_DATA_LINE,
     "0x2001 0x02 0x00 0x01\n0x0003", 1},
    {"AbsentFunctionWithoutDataLine", {}, (B1_RECORD + B2_RECORD + "   2   1\n"),
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" +
         "Restore 0 device(s) configuration \n",
     "0x2001 0x02 0x00 0x01\n", 2},
    {"BlankHeaderFields", {}, ("        \n" + restoretest::data_line(256)), none,
     "Card (Bus:0 Dev:0 Func:0) is absent now !!\n" + NO_BRIDGE_PAIR + CHECK_SLOT,
     "0x2001 0x00 0x00 0x00\n", 1},
    {"FailedPresenceReadIsAbsent", {}, FULL,
     [](fakepci::Space &s) { s.fail_reads[reg(C0, 0x00)] = 1; },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:0) is absent now !!\n" + R3 + R4 +
         "Restore 2 device(s) configuration \n",
     "0x2001 0x02 0x00 0x00\n", 2},
    {"RegisterThatNeverHolds", {}, FULL,
     [](fakepci::Space &s) { s.drop_writes[reg(C0, 0x10)] = ALWAYS; },
     INIT + R0 + INIT + R1 + "Register Offset 10 (13121110h,       0h) Error\n" + DOTS + "\n" +
         R2 + R3 + R4 + "Restore 3 device(s) configuration \n",
     C0_10_FAILED, 2},
    {"RefusedWriteInACardFunction", {}, FULL,
     [](fakepci::Space &s) { s.refuse_writes[reg(C0, 0x08)] = ALWAYS; },
     INIT + R0 + INIT + R1 + FATAL, "0x1000", 1},
    {"RefusedWriteAfterAFailure", {}, FULL,
     [](fakepci::Space &s) {
         // A dropped write is lost without an error, so the read back differs, the register is
         // logged and the restore goes on. A refused write reports failure and ends the run. With
         // both set, the first card function's register line comes first in the log and 0x1000
         // after it, once the third function is reached.
         s.drop_writes[reg(C0, 0x10)] = ALWAYS;
         s.refuse_writes[reg(C3, 0x00)] = ALWAYS;
     },
     INIT + R0 + INIT + R1 + "Register Offset 10 (13121110h,       0h) Error\n" + DOTS + "\n" +
         R2 + R3 + FATAL,
     (std::string(C0_10_FAILED) + "0x1000"), 1},
    {"RefusedWriteInTheFirstBridge", {}, FULL,
     [](fakepci::Space &s) { s.refuse_writes[reg(B1, 0x00)] = ALWAYS; }, INIT + FATAL, "0x1000",
     1},
    {"MissingSaveFile", {"0", "nofile.txt"}, std::nullopt, none,
     "\n cannot open file : nofile.txt\n\nReason: the file does not exist.\n", "0x0002", 1},
    {"MissingDefaultSaveFile", {}, std::nullopt, none,
     "\n cannot open file : shed.txt\n\nReason: the file does not exist.\n", "0x0002", 1},
    {"NoPciBios", {}, (B1_RECORD + B2_RECORD + C0_RECORD),
     [](fakepci::Space &s) { s.bios = false; },
     "PCI BIOS not present\n\n"
     "Card (Bus:0 Dev:1 Func:0) is absent now !!\n"
     "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" +
         NO_CARDS + CHECK_SLOT,
     "0x2001 0x00 0x01 0x00\n0x2001 0x01 0x08 0x00\n0x0005", 1},
    {"LogCannotBeOpened", {}, (B1_RECORD + B2_RECORD),
     [](fakepci::Space &s) { s.unopenable.insert("relanto.log"); },
     "cannot open log file! \nReason: access denied.\n" + INIT + R0 + INIT + R1 +
         "Restore 0 device(s) configuration \n" + ONLY_THE_LOG,
     std::nullopt, 1},
    // Data lines with fewer fields than the store tool writes for their
    // record: named on the console and in the log, so that no final status
    // 0x0000 follows; what they hold is still written back.
    {"ShortBridgeDataLine", {}, (CUT(B1_RECORD, 400) + "\n" + B2_RECORD + C0_RECORD), none,
     INIT + short_line(0, 1, 0, 100, 256) + R0 + INIT + R1 + R2 +
         "Restore 1 device(s) configuration \n",
     short_line_log(0, 1, 0, 100, 256), 2},
    {"CardLineCutInsideItsLastField", {}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 255)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 63, 64) + R2 +
         "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 63, 64), 2},
    {"EmptyCardDataLine", {}, (B1_RECORD + B2_RECORD + "   2   0\n\n" + C1_RECORD), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 0, 64) + R2 + R3 + "Restore 2 device(s) configuration \n",
     short_line_log(2, 0, 0, 0, 64), 2},
    // An empty line at the end is none: the last record has no data line.
    {"EmptyLineAfterTheLastHeaderLine", {}, (B1_RECORD + B2_RECORD + "   2   0\n\n"), none,
     INIT + R0 + INIT + R1 + NO_DATA_LINE, "0x0003", 1},
    {"ShortLineLoggedWithErrorLogOff", {"1"}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 200)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 50, 64) + R2 + "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 50, 64), 2},
    {"ShortLineInFullSpaceMode", {"2"}, (B1_RECORD + B2_RECORD + record(2, 0, 63)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 63, 64) + R2 + "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 63, 64), 2},
    {"FinalStatusAfterAShortLine", {}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 128) + "\n   2   1\n"),
     none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 32, 64) + R2 + NO_DATA_LINE,
     short_line_log(2, 0, 0, 32, 64) + "0x0003", 1},
};

class RunCases : public RelantoTest, public ::testing::WithParamInterface<RunCase> {};

// The order matters: SetUp has reset the space, the file is saved if the case has one, and the
// setup then changes the fresh hardware. Console and log are compared whole, so an extra or
// missing line fails the case.
TEST_P(RunCases, ConsoleLogAndExitCode)
{
    const RunCase &c = GetParam();
    if (c.file)
        save_file(*c.file);
    c.setup(fakepci::space());
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.has_log, c.log.has_value());
    if (c.log) {
        EXPECT_EQ(r.log, *c.log);
    }
}

// The case name becomes part of the test name, so it has to be unique in its table and made of
// letters and digits, which gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, RunCases, ::testing::ValuesIn(RUN_CASES),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                             return std::string(info.param.name);
                         });

// Files that are not what the store tool writes: read whole before the
// first write and refused with the line they fail on, the final status
// 0x0004, exit status 1 and no configuration write at all.
struct RefusedCase {
    const char *name;
    std::string file;
    std::function<void(fakepci::Space &)> setup;
    std::string reason;  // the first console line
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

// FULL with the first occurrence of `from` replaced.
std::string full_with(const std::string &from, const std::string &to)
{
    // The first match counts: "   0   8" with its line end is found at the very start, in the
    // first bridge's header line.
    std::string text = FULL;
    size_t at = text.find(from);
    // Text that is not found leaves FULL as it was. The case then fails, since relanto restores
    // that file instead of refusing it.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Here k counts from 0 while the messages count from 1: k = 9 is their field 10, in columns 37-40.
// The new field must be four characters long, or the fields after it move and the line's length
// changes.
std::string with_field(const std::string &record, int k, const std::string &field)
{
    std::string text = record;
    // The 9 steps over the header line, eight characters and a line end. For k = 9 the replaced
    // text starts at 9 + 36 = 45.
    text.replace(9 + 4 * k, 4, field);
    return text;
}

// Header lines have odd numbers and data lines even ones while the records are whole. Where a line
// has two faults the expected message shows which is found first: a NUL is named even in a line
// that is also too long. Text holding a NUL is built with an explicit length, because a plain
// literal would end at the NUL.
const RefusedCase REFUSED_CASES[] = {
    {"PlainText", "hello world\n", none, "Line 1: a header line of more than 8 characters !!\n"},
    {"HeaderEndsInBlanks", full_with("   0   8\n", "   0   8   \n"), none,
     "Line 1: a header line of more than 8 characters !!\n"},
    {"BridgeDataLineEndsInBlanks", full_with(B1_RECORD.substr(9), B1_RECORD.substr(9, 1024) + "   \n"), none,
     "Line 2: a data line of more than 1024 characters !!\n"},
    {"ShortHeaderLine", full_with("   1  64\n", "  1  64\n"), none,
     "Line 3: a header line of 7 characters, not 8 !!\n"},
    {"EmptyLineBetweenRecords", B1_RECORD + B2_RECORD + "\n" + C0_RECORD, none,
     "Line 5: a header line of 0 characters, not 8 !!\n"},
    {"SignInAHeaderField", full_with("   0   8\n", "  -0   8\n"), none,
     "Line 1: field 1 (columns 1-4) is not blanks then digits !!\n"},
    {"BlankAfterTheDigits", B1_RECORD + B2_RECORD + with_field(C0_RECORD, 9, "  9 "), none,
     "Line 6: field 10 (columns 37-40) is not blanks then digits !!\n"},
    {"LetterInADataField", B1_RECORD + with_field(B2_RECORD, 2, "  x2"), none,
     "Line 4: field 3 (columns 9-12) is not blanks then digits !!\n"},
    {"NumberOver255", B1_RECORD + B2_RECORD + C0_RECORD + with_field(C1_RECORD, 63, " 256"), none,
     "Line 8: field 64 (columns 253-256) holds 256, over 255 !!\n"},
    {"SecondBridgeElsewhere", B1_RECORD + restoretest::bridge_record(1, 0x48, 2) + C0_RECORD, none,
     "Line 3: the 2nd bridge is not Dev:8 Func:0 on the 1st bridge's Bus:1 !!\n"},
    {"SecondBridgeOnAnotherBus", B1_RECORD + restoretest::bridge_record(2, 0x40, 2) + C0_RECORD, none,
     "Line 3: the 2nd bridge is not Dev:8 Func:0 on the 1st bridge's Bus:1 !!\n"},
    {"FirstBridgeLineWithoutItsSecondaryBus", CUT(B1_RECORD, 100) + "\n" + B2_RECORD, none,
     "Line 3: line 2 holds no secondary bus (field 26) for this record !!\n"},
    {"SecondBridgeLineWithoutItsSecondaryBus", B1_RECORD + CUT(B2_RECORD, 100) + "\n" + C0_RECORD, none,
     "Line 5: line 4 holds no secondary bus (field 26) for this record !!\n"},
    {"CardFunctionOffTheCardBus", B1_RECORD + B2_RECORD + C0_RECORD + record(3, 0x00, 64), none,
     "Line 7: a card function off the 2nd bridge's secondary bus, Bus:2 !!\n"},
    {"CardFunctionOnBusZero", B1_RECORD + B2_RECORD + record(0, 0x00, 64), none,
     "Line 5: a card function off the 2nd bridge's secondary bus, Bus:2 !!\n"},
    {"CardFunctionSavedTwice", FULL + C1_RECORD, none,
     "Line 11: Bus:2 Dev:0 Func:1 saved a second time !!\n"},
    // A bridge stored unconfigured (after a power cycle): its card records
    // would name the motherboard's bus, or the second bridge sit at 00:08.0.
    {"FirstBridgeSavedSecondaryBusZero",
     restoretest::bridge_record(0, 0x08, 0) + restoretest::bridge_record(0, 0x40, 2) + C0_RECORD, none,
     "Line 2: the 1st bridge (bus 0) saved secondary bus 0: it was not configured !!\n"},
    {"SecondBridgeSavedSecondaryBusZero",
     B1_RECORD + restoretest::bridge_record(1, 0x40, 0) + record(0, 0x10, 64), none,
     "Line 4: the 2nd bridge (bus 1) saved secondary bus 0: it was not configured !!\n"},
    {"SecondBridgeSavedItsOwnBus", B1_RECORD + restoretest::bridge_record(1, 0x40, 1) + record(1, 0x00, 64),
     none, "Line 4: the 2nd bridge (bus 1) saved secondary bus 1: it was not configured !!\n"},
    // The next header line where a data line belongs.
    {"DataLineMissingBeforeTheNextRecord", B1_RECORD + "   1  64\n" + C0_RECORD, none,
     "Line 4: record 2 has no data line !!\n"},
    {"EmptyLinesThenText", FULL + "\n\njunk\n", none, "Line 11: a header line of 0 characters, not 8 !!\n"},
    // A NUL anywhere, and a line's length to its line end whatever it holds.
    {"NulInAHeaderLine", full_with("   0   8\n", std::string("   0\0  8\n", 9)), none,
     "Line 1: a NUL character in column 5 !!\n"},
    {"NulInACardLine",
     B1_RECORD + B2_RECORD + C0_RECORD + C1_RECORD.substr(0, 9 + 40) + '\0' + C1_RECORD.substr(9 + 41) +
         C3_RECORD,
     none, "Line 8: a NUL character in column 41 !!\n"},
    {"NulInALongBridgeLine",
     B1_RECORD.substr(0, 9 + 199) + std::string("\0   1   2", 9) + B1_RECORD.substr(9 + 199) + B2_RECORD, none,
     "Line 2: a NUL character in column 200 !!\n"},
    {"NulInALineOneTooLong",
     B1_RECORD + B2_RECORD.substr(0, 9 + 99) + std::string("\0", 1) + B2_RECORD.substr(9 + 99) + C0_RECORD, none,
     "Line 4: a NUL character in column 100 !!\n"},
    // The seam hands this over as read (the host's text files make CR LF
    // a line feed): a CR left in a line is no line end.
    {"CrInAHeaderLine", full_with("   0   8\n", "   0   8\r\n"), none,
     "Line 1: a CR in column 9, not in a CR LF line end !!\n"},
    // Read whole first: a fault on the last line leaves even the bridges alone.
    {"JunkAfterTheLastRecord", FULL + "junk\n", none,
     "Line 11: a header line of 4 characters, not 8 !!\n"},
    {"FirstRecordIsTheHostBridge", restoretest::bridge_record(0, 0x00, 1) + B2_RECORD,
     [](fakepci::Space &s) {
         // Bus 0 device 0 is not among the functions reset_space adds, so it has to be added
         // before it can answer. Its header type 0x00 is not a bridge's.
         s.add(fn(0, 0x00));
         set_identity(s, fn(0, 0x00), 0x8086, 0x1237, 0x00);
     },
     "Line 1: Bus:0 Dev:0 Func:0 answers, but not as a bridge of the pair !!\n"},
    {"SecondBridgeOfAnotherIdentity", FULL,
     [](fakepci::Space &s) { set_identity(s, B2, 0x10EE, 0x7021, 0x01); },
     "Line 3: Bus:1 Dev:8 Func:0 answers, but not as a bridge of the pair !!\n"},
    {"CardBusBridgeOfTheKitsIdentity", FULL,
     [](fakepci::Space &s) { set_identity(s, B2, 0x1011, 0x0024, 0x02); },
     "Line 3: Bus:1 Dev:8 Func:0 answers, but not as a bridge of the pair !!\n"},
    {"KitIdentityWithoutABridgeHeader", FULL,
     [](fakepci::Space &s) { set_identity(s, B1, 0x8086, 0xB152, 0x00); },
     "Line 1: Bus:0 Dev:1 Func:0 answers, but not as a bridge of the pair !!\n"},
    {"BridgeIdentityUnreadable", FULL, [](fakepci::Space &s) { s.fail_reads[reg(B1, 0x02)] = 1; },
     "Line 1: Bus:0 Dev:1 Func:0 answers, but not as a bridge of the pair !!\n"},
};

class RefusedFiles : public RelantoTest, public ::testing::WithParamInterface<RefusedCase> {};

// Runs the same file in three modes, since none of them may let a bad file through. The file is
// saved once; the hardware is made new for each mode.
TEST_P(RefusedFiles, NothingIsWritten)
{
    const RefusedCase &c = GetParam();
    save_file(c.file);
    for (const char *wbflag : {"0", "1", "2"}) {
        // The setup is applied again after the reset because some of it is used up by a run, such
        // as a read that fails once.
        reset_space();
        c.setup(fakepci::space());
        Outcome r = run({wbflag});
        EXPECT_EQ(r.status, 1) << wbflag;
        // The reason has to be the first text after the banner, so no bridge message may come
        // before the refusal.
        EXPECT_EQ(r.console, c.reason + "shed.txt is not a save file: nothing was written.\n") << wbflag;
        EXPECT_EQ(r.log, "0x0004") << wbflag;
        // Waits count as well as writes: relanto waits around the bridge reset even when it could
        // not read the register and skipped the write, so a wait alone shows that the restore had
        // begun.
        for (const fakepci::Event &e : fakepci::space().events) {
            EXPECT_NE(e.kind, fakepci::Event::WRITE) << wbflag << ": a write at " << std::hex << e.offset;
            EXPECT_NE(e.kind, fakepci::Event::WAIT) << wbflag;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFiles, ::testing::ValuesIn(REFUSED_CASES),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) {
                             return std::string(info.param.name);
                         });

// What the store tool's form leaves open is still restored: blank fields
// read as 0, LF line ends (every file here), no line end after the last
// line, and a bridge record whose function does not answer.
TEST_F(RelantoTest, LeniencyThatSendsNoWriteElsewhere)
{
    // The blank field has k = 4, which is offset 04, and the last record loses its line end.
    // Neither counts as a short line, so the status stays 0.
    save_file(B1_RECORD + B2_RECORD + with_field(C0_RECORD, 4, "    ") + C1_RECORD.substr(0, C1_RECORD.size() - 1));
    Outcome r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, INIT + R0 + INIT + R1 + R2 + R3 + "Restore 2 device(s) configuration \n");
    EXPECT_EQ(r.log, "0x0000");
    // The blank field is the command register's low byte, written last.
    EXPECT_EQ(fakepci::writes(C0).back(), "W1 04 00");
}

// The file is read once, by the check: a file rewritten in place after it
// (a second store, an editor) changes nothing of what is written.
TEST_F(RelantoTest, WritesWhatTheCheckRead)
{
    save_file(FULL);
    std::string rewritten = B1_RECORD + B2_RECORD + record(2, 0x00, 64) + C1_RECORD + C3_RECORD;
    // The four fields at offsets 0x10 to 0x13 become 170 187 204 221, that is AA BB CC DD, which a
    // double word write would show as ddccbbaa. Each field keeps its four columns.
    rewritten.replace(B1_RECORD.size() + B2_RECORD.size() + 9 + 4 * 0x10, 16, " 170 187 204 221");
    // With equal sizes the overwrite replaces the file exactly, with no rest of the old text
    // behind it and no record moved.
    ASSERT_EQ(rewritten.size(), FULL.size());
    // The check's look at the first bridge comes after its read of the file.
    fakepci::space().on_first_read[reg(B1, 0x0E)] = [&] {
        // Mode "r+" opens the same file without emptying it, so a second read by relanto would
        // meet the new bytes. An assertion that fails in here ends only this lambda, not the test.
        FILE *f = fopen(dir.file("shed.txt").c_str(), "r+");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(rewritten.data(), 1, rewritten.size(), f), rewritten.size());
        fclose(f);
    };
    Outcome r = run({});
    // Proves that the rewrite took place. Without it the test would also pass if the hook had
    // never run.
    ASSERT_EQ(testkit::read_file(dir.file("shed.txt")), rewritten);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "0x0000");
    std::vector<std::string> c0 = fakepci::writes(C0);
    // The old value must be written and the new one must not; the second check alone would pass if
    // the register were skipped.
    EXPECT_NE(std::find(c0.begin(), c0.end(), "W4 10 13121110"), c0.end());
    EXPECT_EQ(std::find(c0.begin(), c0.end(), "W4 10 ddccbbaa"), c0.end());
}

// What the check keeps for the restore: every file's records at 64 bytes a
// card function, 64 card functions of 256 in the full-space mode; one more
// of those is refused in that mode alone.
TEST_F(RelantoTest, FullSpaceRecordsBeyondWhatIsKept)
{
    for (int cards : {64, 65}) {
        std::string file = B1_RECORD + B2_RECORD;
        for (int devfn = 0; devfn < cards; ++devfn)
            file += record(2, devfn, 256);
        save_file(file);
        for (const char *wbflag : {"0", "2"}) {
            reset_space();
            Outcome r = run({wbflag});
            bool refused = cards == 65 && wbflag[0] == '2';
            // An accepted file still gives 2, because most of the saved functions do not exist in
            // the fake space and are logged as absent.
            EXPECT_EQ(r.status, refused ? 1 : 2) << cards << " " << wbflag;
            if (refused) {
                EXPECT_EQ(r.console, "Line 134: more registers than relanto keeps at once (16896 bytes) !!\n"
                                     "shed.txt is not a save file: nothing was written.\n");
                EXPECT_EQ(r.log, "0x0004");
            } else {
                // C3 is devfn 24, so both files hold it, and it answers. In mode 2 its 256 bytes
                // are 64 double words; in mode 0 the first 64 bytes are 16.
                EXPECT_EQ(fakepci::dword_offsets(C3).size(), wbflag[0] == '2' ? 64u : 16u);
            }
        }
    }
}

// A bridge that does not answer before the first write (its bus numbers
// come back with the first bridge's record) is looked at when it does: a
// bridge of the pair is restored, anything else stops the restore before
// its first write.
TEST_F(RelantoTest, BridgeThatAnswersLateIsLookedAtThen)
{
    for (bool is_bridge : {true, false}) {
        reset_space();
        save_file(FULL);
        fakepci::Space &s = fakepci::space();
        // One failed read: the second bridge seems absent during the check and answers when the
        // restore comes to it.
        s.fail_reads[reg(B2, 0x00)] = 1;  // the check's presence read of the second bridge
        if (!is_bridge)
            set_identity(s, B2, 0x10EE, 0x7021, 0x00);
        Outcome r = run({});
        if (is_bridge) {
            // The failed look during the check leaves no trace in the log; absence is logged when
            // the restore itself finds the function missing.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.log, "0x0000");
            EXPECT_EQ(fakepci::dword_offsets(B2).size(), 64u);
        } else {
            EXPECT_EQ(r.status, 1);
            // The first bridge has been restored by now, so the text says that the restore stopped
            // and not that nothing was written. The bridge and the card function behind it must be
            // left untouched.
            EXPECT_EQ(r.console, INIT + R0 +
                                     "Line 3: Bus:1 Dev:8 Func:0 answers, but not as a bridge of the pair !!\n"
                                     "shed.txt is not a save file: the restore stopped.\n");
            EXPECT_EQ(r.log, "0x0004");
            EXPECT_EQ(fakepci::writes(B2), std::vector<std::string>{});
            EXPECT_EQ(fakepci::writes(C0), std::vector<std::string>{});
        }
    }
}

// A log on a full disk: the console says so and the exit status is 1,
// whatever the run's end.
TEST_F(RelantoTest, LogThatCannotBeWritten)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::function<void(fakepci::Space &)> setup;
        std::string console;
        std::string after;  // after the log's line
    };
    const std::vector<Case> cases = {
        {"restored", {}, none, INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n", ONLY_THE_LOG},
        {"absent function last", {}, [](fakepci::Space &s) { s.functions.erase(B2); },
         INIT + R0 + "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" + "Restore 0 device(s) configuration \n" +
             CHECK_SLOT, ""},
        {"no save file", {"0", "nofile.txt"}, none,
         "\n cannot open file : nofile.txt\n\nReason: the file does not exist.\n", ""},
        {"refused write", {}, [](fakepci::Space &s) { s.refuse_writes[reg(B1, 0x00)] = ALWAYS; },
         INIT + FATAL, ""},
    };
    save_file(B1_RECORD + B2_RECORD);
    // On Linux /dev/full can be opened but refuses what is written to it with a "no space" error.
    // Opening the log therefore succeeds, unlike in the case LogCannotBeOpened.
    ASSERT_EQ(symlink("/dev/full", dir.file("relanto.log").c_str()), 0);
    for (const Case &c : cases) {
        reset_space();
        c.setup(fakepci::space());
        int status = -1;
        // The console is captured here directly because run() would read relanto.log back, and
        // /dev/full gives zero bytes without end.
        std::string console = restoretest::capture_console(
            dir.file(".console"), [&] { status = restoretest::run_main(c.args); });
        EXPECT_EQ(console, BANNER + c.console + LOG_NOT_WRITTEN + c.after) << c.name;
        // The absent second bridge would give 2 with a working log, and the first case 0; a lost
        // log turns both into 1.
        EXPECT_EQ(status, 1) << c.name;
    }
}

// A short line's double words are written back, up to its last whole one.
TEST_F(RelantoTest, ShortLineWritesTheDoubleWordsItHolds)
{
    // A double word takes 16 columns, four fields of four. 255 columns hold 63 whole fields and so
    // 15 double words, 64 columns hold 4, and 3 columns hold none.
    for (size_t columns : {255u, 64u, 3u}) {
        reset_space();
        save_file(B1_RECORD + B2_RECORD + CUT(C0_RECORD, columns));
        Outcome r = run({});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(fakepci::dword_offsets(C0).size(), columns / 16) << columns;
    }
}

// One first argument and what it changes: how much of a card function is written and whether
// failed registers reach the log.
struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    int card_fields;  // in the card record's data line
    std::string log;
    // Counts offsets, not writes: a register that is tried again still counts once, so 16 stands
    // for 64 bytes even though offset 0x10 never holds.
    int card_dwords;
    int status;  // 2 when a register failure is logged
};

void PrintTo(const ArgsCase &c, std::ostream *os) { *os << c.name; }

// The range written is the smaller of what the mode allows and what the record holds. Mode 2 with
// a 64-field record gives 16 double words and no short-line message, and mode 0 with 256 fields
// gives 16 too. With "1" the registers still fail, but with no log line the status is 0.
const ArgsCase ARGS_CASES[] = {
    {"NoArguments", {}, 64, C0_10_FAILED, 16, 2},
    {"Zero", {"0"}, 64, C0_10_FAILED, 16, 2},
    {"OneLogsNoRegisterFailure", {"1"}, 64, "0x0000", 16, 0},
    {"TenActsAsOne", {"10"}, 64, "0x0000", 16, 0},
    {"TwoIsFullSpace", {"2"}, 256, std::string(C0_10_FAILED) + C0_80_FAILED, 64, 2},
    {"ThreeActsAsTwo", {"3"}, 256, std::string(C0_10_FAILED) + C0_80_FAILED, 64, 2},
    {"FullSpaceWithAStoreToolFile", {"2"}, 64, C0_10_FAILED, 16, 2},
    {"HeaderOnlyFromALongerRecord", {"0"}, 256, C0_10_FAILED, 16, 2},
    {"FurtherArgumentsChangeNothing", {"1", "shed.txt", "extra", "more"}, 64, "0x0000", 16, 0},
};

class ArgsCases : public RelantoTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ArgsCases, ErrorLogAndRange)
{
    const ArgsCase &c = GetParam();
    save_file(B1_RECORD + B2_RECORD + record(2, 0x00, c.card_fields));
    fakepci::space().drop_writes[reg(C0, 0x10)] = ALWAYS;
    // Offset 0x80 lies past the first 64 bytes, so its failure shows up in the log just when the
    // full space is written.
    fakepci::space().drop_writes[reg(C0, 0x80)] = ALWAYS;
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.log, c.log);
    // The bridges get their whole 256 bytes in every mode; the mode changes the card functions
    // alone.
    EXPECT_EQ(fakepci::dword_offsets(B1).size(), 64u);
    EXPECT_EQ(fakepci::dword_offsets(B2).size(), 64u);
    EXPECT_EQ(fakepci::dword_offsets(C0).size(), (size_t)c.card_dwords);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgsCases, ::testing::ValuesIn(ARGS_CASES),
                         [](const ::testing::TestParamInfo<ArgsCase> &info) {
                             return std::string(info.param.name);
                         });

// An unusable wbflag ends through exit(1) before the save file is opened;
// the child leaves its console and log on disk.
class HelpPage : public RelantoTest,
                 public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HelpPage, PrintedThenExitCodeOne)
{
    // A good save file is in place, so the exit can only come from the argument.
    save_file(FULL);
    std::string console_path = dir.file(".console");
    // The statement runs in a child process, whose fake space and captured strings are lost to the
    // test. The console therefore goes to a file that the parent reads. If run_main returned
    // instead of calling exit, the check would fail.
    EXPECT_EXIT(
        {
            restoretest::redirect_console(console_path);
            restoretest::run_main(GetParam());
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(testkit::read_file(console_path), BANNER + HELP);
    ASSERT_TRUE(testkit::file_exists(dir.file("relanto.log")));
    // The log exists but is empty: it is opened before the argument is judged, and this way out
    // writes no final status.
    EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), "");
}

INSTANTIATE_TEST_SUITE_P(Table, HelpPage,
                         ::testing::Values(std::vector<std::string>{"4"},
                                           std::vector<std::string>{"x"},
                                           std::vector<std::string>{""},
                                           std::vector<std::string>{"", "shed.txt"},
                                           std::vector<std::string>{"-1", "shed.txt"}));

// Writes and waits in order; runs of double-word writes to one function
// counted, "2:00 W4 x16".
std::vector<std::string> timeline()
{
    std::vector<std::string> out;
    int run = 0;
    uint16_t run_function = 0;
    // Ends the current run of double-word writes as one entry, and does nothing when there is
    // none. It has to be called before another entry is added, or the order of the list would be
    // wrong.
    auto flush = [&] {
        if (run) {
            char text[32];
            snprintf(text, sizeof text, "%x:%02x W4 x%d", run_function >> 8, run_function & 0xFF,
                     run);
            out.push_back(text);
        }
        run = 0;
    };
    // Reads are passed over and do not end a run, so writes with a read back between them are
    // still counted together.
    for (const fakepci::Event &e : fakepci::space().events) {
        char text[48];
        if (e.kind == fakepci::Event::WAIT) {
            flush();
            snprintf(text, sizeof text, "T %u", e.ms);
            out.push_back(text);
        } else if (e.kind == fakepci::Event::WRITE && e.width == 4) {
            // A run belongs to one function; a write to another one closes it, so that the two
            // counts do not merge.
            if (run && run_function != e.function)
                flush();
            run_function = e.function;
            ++run;
        } else if (e.kind == fakepci::Event::WRITE) {
            flush();
            // The value gets two digits a byte through the star width: one byte prints as 04, two
            // bytes as 0003.
            snprintf(text, sizeof text, "%x:%02x W%d %02x %0*x", e.function >> 8,
                     e.function & 0xFF, e.width, e.offset, 2 * e.width, (unsigned)e.value);
            out.push_back(text);
        }
    }
    // A run still open after the last event would otherwise be missing from the list.
    flush();
    return out;
}

struct TimelineCase {
    const char *name;
    std::function<void(fakepci::Space &)> setup;
    std::vector<std::string> first_bridge;  // the first record's part
    std::vector<std::string> card;          // the card function's part
};

void PrintTo(const TimelineCase &c, std::ostream *os) { *os << c.name; }

// The order is the point: reset bit in register 41, wait, bus reset released in 3e, wait, the
// registers, then the low byte of the command register at 04. The 64 double words already cover
// offset 04, and the byte written at the end is the saved value.
const std::vector<std::string> BRIDGE_RECORD_EVENTS = {
    "0:08 W1 41 03", "T 100", "0:08 W2 3e 0003", "T 100", "0:08 W4 x64", "0:08 W1 04 04"};
const std::vector<std::string> CARD_RECORD_EVENTS = {"T 100", "2:00 W4 x16", "2:00 W1 04 04"};

// An unreadable register loses its write but keeps its wait. In the retry case offset 0x10 is the
// fifth double word, so five writes come before the first wait; the second try is lost too, and
// the third holds and is followed by the 11 registers left, together 12. That makes 18 writes for
// 16 registers.
const TimelineCase TIMELINE_CASES[] = {
    {"AllWritesHold", none, BRIDGE_RECORD_EVENTS, CARD_RECORD_EVENTS},
    {"ChipResetRegisterUnreadable",
     [](fakepci::Space &s) { s.fail_reads[reg(B1, 0x41)] = 1; },
     {"T 100", "0:08 W2 3e 0003", "T 100", "0:08 W4 x64", "0:08 W1 04 04"}, CARD_RECORD_EVENTS},
    {"BridgeControlUnreadable", [](fakepci::Space &s) { s.fail_reads[reg(B1, 0x3E)] = 1; },
     {"0:08 W1 41 03", "T 100", "T 100", "0:08 W4 x64", "0:08 W1 04 04"}, CARD_RECORD_EVENTS},
    {"CardRegisterRightOnTheSecondRetry",
     [](fakepci::Space &s) { s.drop_writes[reg(C0, 0x10)] = 2; }, BRIDGE_RECORD_EVENTS,
     {"T 100", "2:00 W4 x5", "T 10", "2:00 W4 x1", "T 10", "2:00 W4 x12", "2:00 W1 04 04"}},
};

class Timeline : public RelantoTest, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(Timeline, WaitsAroundTheWrites)
{
    const TimelineCase &c = GetParam();
    save_file(B1_RECORD + B2_RECORD + C0_RECORD + C1_RECORD);
    // The second card function has a record but no hardware. It must add neither a write nor a
    // wait, and it is the reason for status 2.
    fakepci::space().functions.erase(C1);
    c.setup(fakepci::space());
    Outcome r = run({});
    EXPECT_EQ(r.status, 2);  // the absent function
    EXPECT_NE(r.console.find(INIT + R0), std::string::npos);

    std::vector<std::string> expected = c.first_bridge;
    // The second bridge goes through the same steps as the first in every case, as the faults are
    // set on the first bridge or the card.
    for (const char *e : {"1:40 W1 41 03", "T 100", "1:40 W2 3e 0003", "T 100", "1:40 W4 x64",
                          "1:40 W1 04 04"})
        expected.push_back(e);
    expected.insert(expected.end(), c.card.begin(), c.card.end());
    // The absent function adds nothing.
    EXPECT_EQ(timeline(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Timeline, ::testing::ValuesIn(TIMELINE_CASES),
                         [](const ::testing::TestParamInfo<TimelineCase> &info) {
                             return std::string(info.param.name);
                         });

// A name and how far it gets. The console text is the same for both kinds of failure, so the list
// of opened files tells them apart.
struct NameCase {
    const char *name;
    size_t length;  // of the save file name
    bool exists;
    bool opened;    // handed to open_text_file
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class SaveFileName : public RelantoTest, public ::testing::WithParamInterface<NameCase> {};

std::string name_of_length(size_t length)
{
    // The fixed parts take nine characters. The test for a shorter length keeps the unsigned
    // subtraction from wrapping round to a huge count.
    std::string name = "save-" + std::string(length > 9 ? length - 9 : 0, 'n') + ".txt";
    // Cuts from the front, so the .txt end stays: length 8 makes "save-.txt" into "ave-.txt". From
    // length 9 on nothing is cut.
    return name.substr(name.size() - length);
}

TEST_P(SaveFileName, WholeNameOrRefused)
{
    const NameCase &c = GetParam();
    std::string name = name_of_length(c.length);
    ASSERT_EQ(name.size(), c.length);
    if (c.exists)
        save_file(B1_RECORD + B2_RECORD, name);
    Outcome r = run({"0", name});
    EXPECT_EQ(r.status, c.exists ? 0 : 1);
    std::vector<std::string> opened{"relanto.log"};
    if (c.opened)
        opened.push_back(name);
    // The log is opened first and the save file once after it. A name that is too long for the
    // platform layer must not be in the list at all, not even cut to fit.
    EXPECT_EQ(fakepci::space().opened, opened);
    if (c.exists) {
        EXPECT_EQ(r.console, INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n");
        EXPECT_EQ(r.log, "0x0000");
    } else {
        // Longer than a file name may be, opened or not.
        EXPECT_EQ(r.console, "\n cannot open file : " + name + "\n\nReason: the name is too long.\n");
        EXPECT_EQ(r.log, "0x0002");
    }
}

// The limit is tried from both sides: PLATFORM_NAME_MAX - 1 characters are still handed on and
// fail at the opening, and one more is refused before it.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFileName,
    ::testing::Values(NameCase{"EightCharacters", 8, true, true},
                      NameCase{"LongerThanEight", 40, true, true},
                      NameCase{"LongestThePlatformPasses", PLATFORM_NAME_MAX - 1, false, true},
                      NameCase{"OneLonger", PLATFORM_NAME_MAX, false, false},
                      NameCase{"FarLonger", 3 * PLATFORM_NAME_MAX, false, false}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

}  // namespace
