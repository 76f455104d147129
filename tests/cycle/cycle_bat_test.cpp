// CYCLE.BAT in DOSBox on the served simulated fixture (tools/dosbox.sh):
// KEPMORA.COM and RELANTO.COM through PCILINK on COM3, DORVIK.COM on COM1,
// against one `fixture serve`; then the fixture on the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace {

const std::string STORE = "CYCLE: storing the PCI configuration in SHED.TXT\r\n";
const std::string RESTORE = "CYCLE: restoring the PCI configuration from SHED.TXT\r\n";
const std::string DONE = "CYCLE: done; the configuration came back as it was stored\r\n";
const std::string OFF1 = "CYCLE: switching slot 1 off through COM1\r\n";
const std::string ON1 = "CYCLE: switching slot 1 on through COM1\r\n";

struct Case {
    const char *name;
    std::vector<std::vector<std::string>> setup;  // fixture commands after init
    std::string command;
    int status;                         // CYCLE's ERRORLEVEL
    std::vector<std::string> messages;  // in the console, in this order
    std::string absent;                 // not in the console
    std::vector<std::string> frames;    // "FRAME reply REPLY", as the serve logs them
    int diff;  // of `fixture diff SHED.TXT` afterwards; -1 no save file
    std::string relanto_log;            // RELANTO.LOG holds it (empty: there is none)
    std::string cycle_log;              // CYCLE.LOG (empty: there is none)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> CYCLED = {"P0S1 reply OK<06>", "RR3 reply R10<06>", "P1S1 reply OK<06>",
                                         "RR3 reply R14<06>"};

// CYCLED `n` times.
std::vector<std::string> cycled(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.insert(out.end(), CYCLED.begin(), CYCLED.end());
    return out;
}

const std::string STORED = "CYCLE (slot 1, COM1)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n";

// CYCLE.LOG's lines of cycle `n` whose steps all ran, slot 1 through COM1,
// with RELANTO.LOG's lines (`restore`, "0x0000 RELANTO (ERRORLEVEL 0)").
std::string logged(int n, const std::string &restore)
{
    const std::string cycle = "cycle " + std::to_string(n) + ": ";
    return cycle + "DORVIK /C1 /S1 /OFF (ERRORLEVEL 0)\r\n" + cycle + "DORVIK /C1 /S1 /ON /N (ERRORLEVEL 0)\r\n" +
           cycle + restore + "\r\n";
}
const std::string WHOLE = "0x0000 RELANTO (ERRORLEVEL 0)";
const std::string LOGGED_CYCLE = STORED + logged(1, WHOLE);
const std::string ONE_WHOLE = "CYCLE: 1 of 1 cycle ran: 1 whole\r\n";

const std::string USAGE = "Usage: CYCLE [COM1 or COM2] [1, 2 or A] [N] [KEEPGOING]\r\n"
                          "Store, slot power off, slot power on, restore; defaults COM1 and slot 1.\r\n"
                          "With N (1 to 9999): store once, then power off, on and restore N times.\r\n"
                          "KEEPGOING: go on after a restore that brought back not all of it.\r\n";

// 02:00.1's interrupt line, as the flaky register's cycles leave it.
const std::string FLAKY = "0x2000 0x02 0x00 0x01 0x3c 0x0000020A 0x00000200";
const std::vector<std::string> FLAKY_REGISTER = {"fault", "flaky-register", "02:00.1", "3c", "3", "--seed", "4"};

std::string five_with_a_flaky_register()
{
    std::string log = "CYCLE (slot 1, COM1, 5 cycles, KEEPGOING)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n";
    for (int i = 1; i <= 5; i++)
        log += logged(i, i == 2 ? FLAKY + "\r\ncycle 2: RELANTO (ERRORLEVEL 2)" : WHOLE);
    return log + "CYCLE: 5 of 5 cycles ran: 4 whole, 1 not all restored (2)\r\n";
}

const Case CASES[] = {
    {"DefaultFixture", {}, "CYCLE", 0,
     {STORE, "Store the configuration of device 7030\r\n", OFF1, "Slot[1] OFF --> OK\x06\r\n", ON1,
      "Slot[1] Power On OK\r\n", RESTORE, "Restore 4 device(s) configuration \r\n", DONE},
     "CYCLE: cycle", CYCLED, 0, "0x0000", LOGGED_CYCLE + ONE_WHOLE},
    // Slot A on COM1, arguments in lower case.
    {"AllSlots", {}, "CYCLE com1 a", 0,
     {STORE, "CYCLE: switching slot A off through COM1\r\n", "All Slot OFF --> OK\x06\r\n",
      "All Slot Power On OK\r\n", RESTORE, DONE},
     "", {"P0SA reply OK<06>", "RR3 reply R10<06>", "P1SA reply OK<06>", "RR3 reply R54<06>"}, 0, "0x0000",
     "CYCLE (slot A, COM1)\r\n"
     "0x0000 KEPMORA (ERRORLEVEL 0)\r\n"
     "cycle 1: DORVIK /C1 /SA /OFF (ERRORLEVEL 0)\r\n"
     "cycle 1: DORVIK /C1 /SA /ON /N (ERRORLEVEL 0)\r\n"
     "cycle 1: 0x0000 RELANTO (ERRORLEVEL 0)\r\n" +
         ONE_WHOLE},
    // The interrupt line of 02:00.0 no longer takes a value: the restore
    // goes through the file, RELANTO.LOG names the register, and the
    // cycle ends with RELANTO's ERRORLEVEL 2.
    {"StuckRegister", {{"fault", "stuck", "02:00.0", "0x3c"}}, "CYCLE", 2,
     {STORE, RESTORE,
      "CYCLE: restored, but not all of it: RELANTO.LOG lists what did not come back\r\n"},
     DONE, CYCLED, 1, "0x2000 0x02 0x00 0x00 0x3c 0x0000010B 0x00000100\r\n",
     STORED +
         logged(1, "0x2000 0x02 0x00 0x00 0x3c 0x0000010B 0x00000100\r\ncycle 1: RELANTO (ERRORLEVEL 2)") +
         "CYCLE: 1 of 1 cycle ran: 0 whole, 1 not all restored (1)\r\n"},
    {"PowerFault", {{"fault", "power-fault", "1"}}, "CYCLE", 1,
     {STORE, OFF1, ON1, "Slot[1] Power On Fail\r\n",
      "CYCLE: the slot did not power on; the configuration was not restored\r\n"},
     RESTORE, {"P0S1 reply OK<06>", "RR3 reply R18<06>", "P1S1 reply OK<06>", "RR3 reply R18<06>"}, 1, "",
     STORED +
         "cycle 1: DORVIK /C1 /S1 /OFF (ERRORLEVEL 0)\r\n"
         "cycle 1: DORVIK /C1 /S1 /ON /N (ERRORLEVEL 1)\r\n"
         "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: the slot did not power on (ERRORLEVEL 1)\r\n"},
    {"StoreFails", {{"fault", "no-first-bridge"}}, "CYCLE", 1,
     {STORE, "The first bridge is not present !!\r\n",
      "CYCLE: the store failed (see KEPMORA.LOG); the slot was not switched\r\n"},
     "DORVIK", {}, -1, "",
     "CYCLE (slot 1, COM1)\r\n0x0010 KEPMORA (ERRORLEVEL 1)\r\n"
     "CYCLE: 0 of 1 cycle ran: the store failed (ERRORLEVEL 1)\r\n"},
    // COM2 does not exist: DORVIK's ERRORLEVEL 255 is CYCLE's.
    {"NoSuchPort", {}, "CYCLE COM2", 255,
     {STORE, "CYCLE: switching slot 1 off through COM2\r\n",
      "CYCLE: the slot could not be switched off; SHED.TXT holds the store\r\n"},
     RESTORE, {}, 0, "",
     "CYCLE (slot 1, COM2)\r\n"
     "0x0000 KEPMORA (ERRORLEVEL 0)\r\n"
     "cycle 1: DORVIK /C2 /S1 /OFF (ERRORLEVEL 255)\r\n"
     "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: the slot could not be switched off (ERRORLEVEL "
     "255)\r\n"},
    {"BadArgument", {}, "CYCLE COM5", 1, {USAGE}, STORE, {}, -1, "", ""},
    {"Help", {}, "CYCLE /?", 1, {USAGE}, STORE, {}, -1, "", ""},
    // Counts that are none, and words after the slot that CYCLE does not
    // take: the usage, nothing stored, nothing switched.
    {"CountZero", {}, "CYCLE COM1 1 0", 1, {"CYCLE: 0 cycles: the count is 1 to 9999\r\n", USAGE}, STORE, {}, -1,
     "", ""},
    {"CountTooLarge", {}, "CYCLE COM1 1 10000", 1, {"CYCLE: 10000 cycles: the count is 1 to 9999\r\n", USAGE},
     STORE, {}, -1, "", ""},
    {"CountNotANumber", {}, "CYCLE COM1 1 5X", 1,
     {"CYCLE: 5X cycles: the count is 1 to 9999\r\n", USAGE}, STORE, {}, -1, "", ""},
    {"UnknownWord", {}, "CYCLE COM1 1 5 AGAIN", 1,
     {"CYCLE: AGAIN is not understood: after the slot, a count of cycles (1 to 9999), then KEEPGOING\r\n",
      USAGE},
     STORE, {}, -1, "", ""},
    // The card sits in slot 1: switching slot 2 cycled no card, so nothing
    // is restored, and the ERRORLEVEL is DORVIK's 3 (/N).
    {"EmptySlot", {}, "CYCLE COM1 2", 3,
     {STORE, "CYCLE: switching slot 2 off through COM1\r\n", "Slot[2] OFF --> OK\x06\r\n",
      "CYCLE: switching slot 2 on through COM1\r\n", "Slot[2] Power On OK\r\n", "No Card on Slot 2\r\n",
      "CYCLE: no card in slot 2, so no card was power-cycled; nothing was restored\r\n"},
     RESTORE, {"P0S2 reply OK<06>", "RR3 reply R14<06>", "P1S2 reply OK<06>", "RR3 reply R54<06>"}, 0, "",
     "CYCLE (slot 2, COM1)\r\n"
     "0x0000 KEPMORA (ERRORLEVEL 0)\r\n"
     "cycle 1: DORVIK /C1 /S2 /OFF (ERRORLEVEL 0)\r\n"
     "cycle 1: DORVIK /C1 /S2 /ON /N (ERRORLEVEL 3)\r\n"
     "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: no card in the slot (ERRORLEVEL 3)\r\n"},
    // Nothing answers the off: DORVIK's ERRORLEVEL 2, no power-on.
    {"SilentController", {{"fault", "controller-silent"}}, "CYCLE", 2,
     {STORE, OFF1, "Slot[1] OFF --> \r\nERROR : The controller did not answer on COM1!\r\n",
      "CYCLE: the slot could not be switched off; SHED.TXT holds the store\r\n"},
     ON1, {"P0S1 reply none"}, 0, "",
     STORED +
         "cycle 1: DORVIK /C1 /S1 /OFF (ERRORLEVEL 2)\r\n"
         "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: the slot could not be switched off (ERRORLEVEL "
         "2)\r\n"},
    // NG, and an OK that the status byte belies: the off failed.
    {"RefusedOff", {{"fault", "controller-refuses"}}, "CYCLE", 1,
     {STORE, OFF1, "ERROR : The controller refused P0S1 on COM1!\r\n",
      "CYCLE: the slot could not be switched off; SHED.TXT holds the store\r\n"},
     ON1, {"P0S1 reply NG<06>"}, 0, "",
     STORED +
         "cycle 1: DORVIK /C1 /S1 /OFF (ERRORLEVEL 1)\r\n"
         "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: the slot could not be switched off (ERRORLEVEL "
         "1)\r\n"},
    {"SlotStaysOn", {{"fault", "stays-on", "1"}}, "CYCLE", 1,
     {STORE, OFF1, "Slot[1] Power Off Fail\r\n",
      "CYCLE: the slot could not be switched off; SHED.TXT holds the store\r\n"},
     ON1, {"P0S1 reply OK<06>", "RR3 reply R14<06>"}, 0, "",
     STORED +
         "cycle 1: DORVIK /C1 /S1 /OFF (ERRORLEVEL 1)\r\n"
         "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: the slot could not be switched off (ERRORLEVEL "
         "1)\r\n"},
    // Five cycles: one store, then off, on and restore five times, each
    // cycle's steps in CYCLE.LOG with its number, the counts last.
    {"FiveCycles", {}, "CYCLE COM1 1 5", 0,
     {STORE, "CYCLE: cycle 1 of 5\r\n", OFF1, ON1, RESTORE, DONE, "CYCLE: cycle 5 of 5\r\n", OFF1, ON1, RESTORE,
      DONE, "CYCLE: 5 of 5 cycles ran: 5 whole\r\n"},
     "cycle 6", cycled(5), 0, "0x0000",
     "CYCLE (slot 1, COM1, 5 cycles)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n" + logged(1, WHOLE) + logged(2, WHOLE) +
         logged(3, WHOLE) + logged(4, WHOLE) + logged(5, WHOLE) + "CYCLE: 5 of 5 cycles ran: 5 whole\r\n"},
    // The third power-on fails (the seed strikes it, one in 3): the run
    // stops there, before its restore, with DORVIK's ERRORLEVEL. The second
    // cycle's RELANTO.LOG went when the third began.
    {"PowerFailsInTheThird", {{"fault", "flaky-power", "1", "3", "--seed", "12"}}, "CYCLE COM1 1 5", 1,
     {"CYCLE: cycle 3 of 5\r\n", OFF1, ON1, "Slot[1] Power On Fail\r\n",
      "CYCLE: the slot did not power on; the configuration was not restored\r\n",
      "CYCLE: 3 of 5 cycles ran: 2 whole, stopped at cycle 3: the slot did not power on (ERRORLEVEL 1)\r\n"},
     "cycle 4",
     [] {
         std::vector<std::string> f = cycled(2);
         f.insert(f.end(), {"P0S1 reply OK<06>", "RR3 reply R10<06>", "P1S1 reply OK<06>", "RR3 reply R18<06>"});
         return f;
     }(),
     1, "",
     "CYCLE (slot 1, COM1, 5 cycles)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n" + logged(1, WHOLE) + logged(2, WHOLE) +
         "cycle 3: DORVIK /C1 /S1 /OFF (ERRORLEVEL 0)\r\n"
         "cycle 3: DORVIK /C1 /S1 /ON /N (ERRORLEVEL 1)\r\n"
         "CYCLE: 3 of 5 cycles ran: 2 whole, stopped at cycle 3: the slot did not power on (ERRORLEVEL 1)\r\n"},
    // A register that keeps its power-on value in the second restore (the
    // seed strikes it, one restore in 3): KEEPGOING goes on through it, all
    // five run, CYCLE.LOG names the register in cycle 2, ERRORLEVEL 2.
    {"RegisterFailsInTheSecondKeepGoing", {FLAKY_REGISTER}, "CYCLE COM1 1 5 KEEPGOING", 2,
     {"CYCLE: cycle 2 of 5\r\n", "CYCLE: restored, but not all of it: RELANTO.LOG lists what did not come back\r\n",
      "CYCLE: cycle 3 of 5\r\n", "CYCLE: cycle 5 of 5\r\n", DONE,
      "CYCLE: 5 of 5 cycles ran: 4 whole, 1 not all restored (2)\r\n"},
     "cycle 6", cycled(5), 0, "0x0000", five_with_a_flaky_register()},
    // Without KEEPGOING the same run stops after the second cycle's restore.
    {"RegisterFailsInTheSecondStops", {FLAKY_REGISTER}, "CYCLE COM1 1 5", 2,
     {"CYCLE: cycle 2 of 5\r\n", "CYCLE: restored, but not all of it: RELANTO.LOG lists what did not come back\r\n",
      "CYCLE: 2 of 5 cycles ran: 1 whole, 1 not all restored (2); without KEEPGOING it stopped there "
      "(ERRORLEVEL 2)\r\n"},
     "cycle 3", cycled(2), 1, FLAKY,
     "CYCLE (slot 1, COM1, 5 cycles)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n" + logged(1, WHOLE) +
         logged(2, FLAKY + "\r\ncycle 2: RELANTO (ERRORLEVEL 2)") +
         "CYCLE: 2 of 5 cycles ran: 1 whole, 1 not all restored (2); without KEEPGOING it stopped there "
         "(ERRORLEVEL 2)\r\n"},
};

class Cycle : public ::testing::TestWithParam<Case> {
protected:
    testkit::RunResult fixture(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{testkit::sim_program("fixture"), "--file", fixture_file};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv);
    }

    testkit::TempDir host;
    std::string fixture_file = host.file("fixture.txt");
    std::string drive = host.file("dos");
    std::string log = host.file("serve.log");
};

// Each text of `expected` in `console`, in that order.
void expect_in_order(const std::string &console, const std::vector<std::string> &expected)
{
    size_t at = 0;
    for (const std::string &text : expected) {
        size_t found = console.find(text, at);
        EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << text << "\nin:\n" << console;
        if (found != std::string::npos)
            at = found + text.size();
    }
}

TEST_P(Cycle, StopsAtTheFirstFailedStep)
{
    const Case &c = GetParam();
    ASSERT_EQ(0, fixture({"init"}).status);
    for (const auto &command : c.setup)
        ASSERT_EQ(0, fixture(command).status) << command[0];

    dosbox::Served run = dosbox::run_served(fixture_file, drive, log, {c.command});
    EXPECT_EQ(c.status, run.status) << run.console << run.errors;
    expect_in_order(run.console, c.messages);
    if (!c.absent.empty()) {
        EXPECT_EQ(std::string::npos, run.console.find(c.absent)) << run.console;
    }

    std::vector<std::string> frames;
    for (const dosbox::LogEntry &e : dosbox::read_serve_log(log))
        if (e.text.rfind("frame ", 0) == 0)
            frames.push_back(e.text.substr(6));
    EXPECT_EQ(c.frames, frames);

    if (c.diff == -1) {
        EXPECT_FALSE(testkit::file_exists(drive + "/SHED.TXT"));
    } else {
        testkit::RunResult diff = fixture({"diff", drive + "/SHED.TXT"});
        EXPECT_EQ(c.diff, diff.status) << diff.out << diff.err;
    }
    if (c.relanto_log.empty()) {
        EXPECT_FALSE(testkit::file_exists(drive + "/RELANTO.LOG"));
    } else {
        EXPECT_NE(std::string::npos, testkit::read_file(drive + "/RELANTO.LOG").find(c.relanto_log))
            << testkit::read_file(drive + "/RELANTO.LOG");
    }
    if (c.cycle_log.empty()) {
        EXPECT_FALSE(testkit::file_exists(drive + "/CYCLE.LOG"));
    } else {
        EXPECT_EQ(c.cycle_log, testkit::read_file(drive + "/CYCLE.LOG"));
    }
}

// Each cycle adds its lines to CYCLE.LOG, and the store before the second
// keeps the first one's save file as SHED.BAK.
TEST(CycleLog, SecondCycleAppendsAndKeepsTheFirstStore)
{
    testkit::TempDir host;
    const std::string drive = host.file("dos");
    dosbox::Served run =
        dosbox::run_served(host.file("fixture.txt"), drive, host.file("serve.log"), {"CYCLE", "CYCLE"});
    ASSERT_EQ(0, run.status) << run.console << run.errors;
    const std::string one = LOGGED_CYCLE + ONE_WHOLE;
    EXPECT_EQ(one + one, testkit::read_file(drive + "/CYCLE.LOG"));
    EXPECT_EQ(testkit::read_file(drive + "/SHED.TXT").size(), 2072u + 4 * 268u);
    EXPECT_EQ(testkit::read_file(drive + "/SHED.BAK").size(), 2072u + 4 * 268u);
}

// A cycle whose power-on failed, then CYCLE twice more: each store fails,
// says that SHED.TXT is as it was, and the first cycle's store is still
// there.
TEST(CycleLog, FailedStoresAfterAFailedPowerOnKeepTheStore)
{
    testkit::TempDir host;
    const std::string drive = host.file("dos");
    const std::string fixture_file = host.file("fixture.txt");
    for (std::vector<std::string> args : {std::vector<std::string>{"init"}, {"fault", "power-fault", "1"}}) {
        args.insert(args.begin(), {testkit::sim_program("fixture"), "--file", fixture_file});
        ASSERT_EQ(0, testkit::run(args).status);
    }
    dosbox::Served run = dosbox::run_served(fixture_file, drive, host.file("serve.log"),
                                            {"CYCLE", "COPY SHED.TXT FIRST.TXT", "CYCLE", "CYCLE"});
    EXPECT_EQ(1, run.status) << run.console << run.errors;
    const std::string kept = "Nothing was stored: shed.txt is as it was, written ";
    size_t first = run.console.find(kept);
    ASSERT_NE(std::string::npos, first) << run.console;
    EXPECT_NE(std::string::npos, run.console.find(kept, first + 1)) << run.console;
    EXPECT_EQ(2072u + 4 * 268u, testkit::read_file(drive + "/SHED.TXT").size());
    EXPECT_EQ(testkit::read_file(drive + "/FIRST.TXT"), testkit::read_file(drive + "/SHED.TXT"));
    EXPECT_FALSE(testkit::file_exists(drive + "/SHED.BAK"));
    EXPECT_FALSE(testkit::file_exists(drive + "/KEPMORA.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cycle, Cycle, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// The restore's mandated waits, seen from the serve as gaps between calls:
// 100 ms after each chip reset (a byte write to register 41h) and before
// each present record's first write. A little slack below for the clocks;
// no bound above.
TEST(CycleWaits, RestoreWaitsShowAsGapsBetweenCalls)
{
    testkit::TempDir host;
    dosbox::Served run = dosbox::run_served(host.file("fixture.txt"), host.file("dos"), host.file("serve.log"),
                                            {"CYCLE"});
    ASSERT_EQ(0, run.status) << run.console << run.errors;
    std::vector<dosbox::LogEntry> log = dosbox::read_serve_log(host.file("serve.log"));
    size_t restore = 0;  // the restore's calls follow the status frame
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].text.rfind("frame RR3", 0) == 0)
            restore = i + 1;
    ASSERT_GT(restore, 0u);
    const double least = 90.0;
    int resets = 0, records = 0;
    bool record_written = true;
    for (size_t i = restore; i + 1 < log.size(); ++i) {
        const std::string &call = log[i].text;
        if (call.find("int 1a eax=0000b10b") == 0 && call.find("edi=00000041 ->") != std::string::npos) {
            ++resets;
            EXPECT_GE(log[i + 1].ms, least) << "after the chip reset " << call;
        }
        // The presence read (vendor ID) of the next record.
        if (call.find("int 1a eax=0000b109") == 0 && call.find("edi=00000000 ->") != std::string::npos)
            record_written = false;
        if (call.find("int 1a eax=0000b10d") == 0 && !record_written) {
            record_written = true;
            ++records;
            EXPECT_GE(log[i].ms, least) << "before the record's first write " << call;
        }
    }
    EXPECT_EQ(2, resets);
    EXPECT_EQ(6, records);  // two bridges, four card functions
}

}  // namespace
