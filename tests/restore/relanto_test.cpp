// relanto's main routine against the fake configuration space, run in
// process on save files in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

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

const uint16_t B1 = fn(0, 0x08);  // first bridge, device 1
const uint16_t B2 = fn(1, 0x40);  // second bridge, device 8
const uint16_t C0 = fn(2, 0x00);  // card functions
const uint16_t C1 = fn(2, 0x01);
const uint16_t C3 = fn(2, 0x18);

const std::string B1_RECORD = record(0, 0x08, 256);
const std::string B2_RECORD = record(1, 0x40, 256);
const std::string C0_RECORD = record(2, 0x00, 64);
const std::string C1_RECORD = record(2, 0x01, 64);
const std::string C3_RECORD = record(2, 0x18, 64);
const std::string FULL = B1_RECORD + B2_RECORD + C0_RECORD + C1_RECORD + C3_RECORD;


// A record cut after `columns` characters of its data line, as a full disk
// during a store leaves it.
std::string CUT(const std::string &record, size_t columns) { return record.substr(0, 9 + columns); }

const char C0_10_FAILED[] = "0x2000 0x02 0x00 0x00 0x10 0x13121110 0x00000000\n";
const char C0_80_FAILED[] = "0x2000 0x02 0x00 0x00 0x80 0x83828180 0x00000000\n";

struct Outcome {
    int status = -1;
    std::string console;  // after the banner
    bool has_log = false;
    std::string log;
};

class RelantoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_space();
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }

    static void reset_space()
    {
        fakepci::reset();
        fakepci::Space &s = fakepci::space();
        for (uint16_t f : {B1, B2, C0, C1, C3})
            s.add(f);
        // Bridge diagnostic control and bridge control as a power-on bridge
        // might hold them: a spare bit set, secondary bus in reset.
        for (uint16_t f : {B1, B2}) {
            s.functions[f][0x41] = 0x02;
            s.functions[f][0x3E] = 0x43;
        }
    }

    void save_file(const std::string &text, const std::string &name = "shed.txt")
    {
        testkit::write_file(dir.file(name), text);
    }

    Outcome run(const std::vector<std::string> &args)
    {
        Outcome r;
        std::string console = restoretest::capture_console(
            dir.file(".console"), [&] { r.status = restoretest::run_main(args); });
        EXPECT_EQ(console.substr(0, BANNER.size()), BANNER);
        r.console = console.substr(std::min(console.size(), BANNER.size()));
        r.has_log = testkit::file_exists(dir.file("relanto.log"));
        if (r.has_log)
            r.log = testkit::read_file(dir.file("relanto.log"));
        // Every access with interrupts masked, and unmasked at the end.
        EXPECT_FALSE(fakepci::space().access_while_unmasked);
        EXPECT_FALSE(fakepci::space().masked);
        return r;
    }

    testkit::TempDir dir;
    std::string old_cwd;
};

void none(fakepci::Space &) {}

struct RunCase {
    const char *name;
    std::vector<std::string> args;
    std::optional<std::string> file;  // the save file's content
    std::function<void(fakepci::Space &)> setup;
    std::string console;
    std::optional<std::string> log;  // the log file's content
    int status;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

const RunCase RUN_CASES[] = {
    {"TwoBridgesAndThreeCardFunctions", {}, FULL, none,
     INIT + R0 + INIT + R1 + R2 + R3 + R4 + "Restore 3 device(s) configuration \n", "0x0000", 0},
    {"BridgesWithoutCardRecords", {}, (B1_RECORD + B2_RECORD), none,
     INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n", "0x0000", 0},
    {"EmptySaveFile", {}, "", none, NO_BRIDGE_PAIR, "0x0000", 0},
    {"FirstBridgeRecordOnly", {}, B1_RECORD, none, INIT + R0 + NO_BRIDGE_PAIR, "0x0000",
     0},
    {"AbsentCardFunction", {}, FULL,
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + R2 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" + R4 +
         "Restore 2 device(s) configuration \n",
     "0x2001 0x02 0x00 0x01\n", 0},
    {"AbsentFirstBridge", {}, FULL, [](fakepci::Space &s) { s.functions.erase(B1); },
     "Card (Bus:0 Dev:1 Func:0) is absent now !!\n" + INIT + R1 + R2 + R3 + R4 +
         "Restore 3 device(s) configuration \n",
     "0x2001 0x00 0x01 0x00\n", 0},
    {"CardDataLineMissingAtTheEnd", {}, (B1_RECORD + B2_RECORD + "   2   0\n"), none,
     INIT + R0 + INIT + R1 + NO_DATA_LINE, "0x0003", 0},
    {"BridgeDataLineMissing", {}, "   0   8\n", none, INIT + NO_DATA_LINE, "0x0003", 0},
    {"FinalStatusAfterAnAbsentFunction", {},
     (B1_RECORD + B2_RECORD + C1_RECORD + "   2   0\n"),
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" + NO_DATA_LINE,
     "0x2001 0x02 0x00 0x01\n0x0003", 0},
    {"AbsentFunctionWithoutDataLine", {}, (B1_RECORD + B2_RECORD + "   2   1\n"),
     [](fakepci::Space &s) { s.functions.erase(C1); },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" +
         "Restore 0 device(s) configuration \n",
     "0x2001 0x02 0x00 0x01\n", 0},
    {"BlankHeaderFields", {}, ("        \n" + restoretest::data_line(256)), none,
     "Card (Bus:0 Dev:0 Func:0) is absent now !!\n" + NO_BRIDGE_PAIR, "0x2001 0x00 0x00 0x00\n",
     0},
    {"FailedPresenceReadIsAbsent", {}, FULL,
     [](fakepci::Space &s) { s.fail_reads[reg(C0, 0x00)] = 1; },
     INIT + R0 + INIT + R1 + "Card (Bus:2 Dev:0 Func:0) is absent now !!\n" + R3 + R4 +
         "Restore 2 device(s) configuration \n",
     "0x2001 0x02 0x00 0x00\n", 0},
    {"RegisterThatNeverHolds", {}, FULL,
     [](fakepci::Space &s) { s.drop_writes[reg(C0, 0x10)] = ALWAYS; },
     INIT + R0 + INIT + R1 + "Register Offset 10 (13121110h,       0h) Error\n" + DOTS + "\n" +
         R2 + R3 + R4 + "Restore 3 device(s) configuration \n",
     C0_10_FAILED, 0},
    {"RefusedWriteInACardFunction", {}, FULL,
     [](fakepci::Space &s) { s.refuse_writes[reg(C0, 0x08)] = ALWAYS; },
     INIT + R0 + INIT + R1 + FATAL, "0x1000", 1},
    {"RefusedWriteAfterAFailure", {}, FULL,
     [](fakepci::Space &s) {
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
     "\n cannot open file : nofile.txt\n\n", "0x0002", 0},
    {"MissingDefaultSaveFile", {}, std::nullopt, none, "\n cannot open file : shed.txt\n\n", "0x0002",
     0},
    {"NoPciBios", {}, (B1_RECORD + B2_RECORD + C0_RECORD),
     [](fakepci::Space &s) { s.bios = false; },
     "PCI BIOS not present\n\n"
     "Card (Bus:0 Dev:1 Func:0) is absent now !!\n"
     "Card (Bus:1 Dev:8 Func:0) is absent now !!\n"
     "Card (Bus:2 Dev:0 Func:0) is absent now !!\n"
     "Restore 0 device(s) configuration \n",
     "0x2001 0x00 0x01 0x00\n0x2001 0x01 0x08 0x00\n0x2001 0x02 0x00 0x00\n", 0},
    {"LogCannotBeOpened", {}, (B1_RECORD + B2_RECORD),
     [](fakepci::Space &s) { s.unopenable.insert("relanto.log"); },
     "cannot open log file! \n" + INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n",
     std::nullopt, 1},
    // Data lines with fewer fields than the store tool writes for their
    // record: named on the console and in the log, so that no final status
    // 0x0000 follows; what they hold is still written back.
    {"ShortBridgeDataLine", {}, (CUT(B1_RECORD, 400) + "\n" + B2_RECORD + C0_RECORD), none,
     INIT + short_line(0, 1, 0, 100, 256) + R0 + INIT + R1 + R2 +
         "Restore 1 device(s) configuration \n",
     short_line_log(0, 1, 0, 100, 256), 0},
    {"CardLineCutInsideItsLastField", {}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 255)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 63, 64) + R2 +
         "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 63, 64), 0},
    {"NulInACardLine", {},
     (B1_RECORD + B2_RECORD + C0_RECORD + C1_RECORD.substr(0, 9 + 40) + '\0' +
      C1_RECORD.substr(9 + 41) + C3_RECORD),
     none,
     INIT + R0 + INIT + R1 + R2 + short_line(2, 0, 1, 10, 64) + R3 + R4 +
         "Restore 3 device(s) configuration \n",
     short_line_log(2, 0, 1, 10, 64), 0},
    {"EmptyCardDataLine", {}, (B1_RECORD + B2_RECORD + "   2   0\n\n"), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 0, 64) + R2 + "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 0, 64), 0},
    {"ShortLineLoggedWithErrorLogOff", {"1"}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 200)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 50, 64) + R2 + "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 50, 64), 0},
    {"ShortLineInFullSpaceMode", {"2"}, (B1_RECORD + B2_RECORD + record(2, 0, 63)), none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 63, 64) + R2 + "Restore 1 device(s) configuration \n",
     short_line_log(2, 0, 0, 63, 64), 0},
    {"FinalStatusAfterAShortLine", {}, (B1_RECORD + B2_RECORD + CUT(C0_RECORD, 128) + "\n   2   1\n"),
     none,
     INIT + R0 + INIT + R1 + short_line(2, 0, 0, 32, 64) + R2 + NO_DATA_LINE,
     short_line_log(2, 0, 0, 32, 64) + "0x0003", 0},
};

class RunCases : public RelantoTest, public ::testing::WithParamInterface<RunCase> {};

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

INSTANTIATE_TEST_SUITE_P(Table, RunCases, ::testing::ValuesIn(RUN_CASES),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                             return std::string(info.param.name);
                         });

// A log on a full disk: the console says so and the exit status is 1,
// whatever the run's end.
TEST_F(RelantoTest, LogThatCannotBeWritten)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::function<void(fakepci::Space &)> setup;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"restored", {}, none, INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n"},
        {"absent function last", {}, [](fakepci::Space &s) { s.functions.erase(B2); },
         INIT + R0 + "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" + "Restore 0 device(s) configuration \n"},
        {"no save file", {"0", "nofile.txt"}, none, "\n cannot open file : nofile.txt\n\n"},
        {"refused write", {}, [](fakepci::Space &s) { s.refuse_writes[reg(B1, 0x00)] = ALWAYS; },
         INIT + FATAL},
    };
    save_file(B1_RECORD + B2_RECORD);
    ASSERT_EQ(symlink("/dev/full", dir.file("relanto.log").c_str()), 0);
    for (const Case &c : cases) {
        reset_space();
        c.setup(fakepci::space());
        int status = -1;
        std::string console = restoretest::capture_console(
            dir.file(".console"), [&] { status = restoretest::run_main(c.args); });
        EXPECT_EQ(console, BANNER + c.console + LOG_NOT_WRITTEN) << c.name;
        EXPECT_EQ(status, 1) << c.name;
    }
}

// A short line's double words are written back, up to its last whole one.
TEST_F(RelantoTest, ShortLineWritesTheDoubleWordsItHolds)
{
    for (size_t columns : {255u, 64u, 3u}) {
        reset_space();
        save_file(B1_RECORD + B2_RECORD + CUT(C0_RECORD, columns));
        Outcome r = run({});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fakepci::dword_offsets(C0).size(), columns / 16) << columns;
    }
}

struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    int card_fields;  // in the card record's data line
    std::string log;
    int card_dwords;
};

void PrintTo(const ArgsCase &c, std::ostream *os) { *os << c.name; }

const ArgsCase ARGS_CASES[] = {
    {"NoArguments", {}, 64, C0_10_FAILED, 16},
    {"Zero", {"0"}, 64, C0_10_FAILED, 16},
    {"OneLogsNoRegisterFailure", {"1"}, 64, "0x0000", 16},
    {"TenActsAsOne", {"10"}, 64, "0x0000", 16},
    {"TwoIsFullSpace", {"2"}, 256, std::string(C0_10_FAILED) + C0_80_FAILED, 64},
    {"ThreeActsAsTwo", {"3"}, 256, std::string(C0_10_FAILED) + C0_80_FAILED, 64},
    {"FullSpaceWithAStoreToolFile", {"2"}, 64, C0_10_FAILED, 16},
    {"HeaderOnlyFromALongerRecord", {"0"}, 256, C0_10_FAILED, 16},
    {"FurtherArgumentsChangeNothing", {"1", "shed.txt", "extra", "more"}, 64, "0x0000", 16},
};

class ArgsCases : public RelantoTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ArgsCases, ErrorLogAndRange)
{
    const ArgsCase &c = GetParam();
    save_file(B1_RECORD + B2_RECORD + record(2, 0x00, c.card_fields));
    fakepci::space().drop_writes[reg(C0, 0x10)] = ALWAYS;
    fakepci::space().drop_writes[reg(C0, 0x80)] = ALWAYS;
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, c.log);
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
    save_file(FULL);
    std::string console_path = dir.file(".console");
    EXPECT_EXIT(
        {
            restoretest::redirect_console(console_path);
            restoretest::run_main(GetParam());
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(testkit::read_file(console_path), BANNER + HELP);
    ASSERT_TRUE(testkit::file_exists(dir.file("relanto.log")));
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
    auto flush = [&] {
        if (run) {
            char text[32];
            snprintf(text, sizeof text, "%x:%02x W4 x%d", run_function >> 8, run_function & 0xFF,
                     run);
            out.push_back(text);
        }
        run = 0;
    };
    for (const fakepci::Event &e : fakepci::space().events) {
        char text[48];
        if (e.kind == fakepci::Event::WAIT) {
            flush();
            snprintf(text, sizeof text, "T %u", e.ms);
            out.push_back(text);
        } else if (e.kind == fakepci::Event::WRITE && e.width == 4) {
            if (run && run_function != e.function)
                flush();
            run_function = e.function;
            ++run;
        } else if (e.kind == fakepci::Event::WRITE) {
            flush();
            snprintf(text, sizeof text, "%x:%02x W%d %02x %0*x", e.function >> 8,
                     e.function & 0xFF, e.width, e.offset, 2 * e.width, (unsigned)e.value);
            out.push_back(text);
        }
    }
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

const std::vector<std::string> BRIDGE_RECORD_EVENTS = {
    "0:08 W1 41 03", "T 100", "0:08 W2 3e 0003", "T 100", "0:08 W4 x64", "0:08 W1 04 04"};
const std::vector<std::string> CARD_RECORD_EVENTS = {"T 100", "2:00 W4 x16", "2:00 W1 04 04"};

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
    fakepci::space().functions.erase(C1);
    c.setup(fakepci::space());
    Outcome r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.console.find(INIT + R0), std::string::npos);

    std::vector<std::string> expected = c.first_bridge;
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
    std::string name = "save-" + std::string(length > 9 ? length - 9 : 0, 'n') + ".txt";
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
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> opened{"relanto.log"};
    if (c.opened)
        opened.push_back(name);
    EXPECT_EQ(fakepci::space().opened, opened);
    if (c.exists) {
        EXPECT_EQ(r.console, INIT + R0 + INIT + R1 + "Restore 0 device(s) configuration \n");
        EXPECT_EQ(r.log, "0x0000");
    } else {
        EXPECT_EQ(r.console, "\n cannot open file : " + name + "\n\n");
        EXPECT_EQ(r.log, "0x0002");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveFileName,
    ::testing::Values(NameCase{"EightCharacters", 8, true, true},
                      NameCase{"LongerThanEight", 40, true, true},
                      NameCase{"LongestThePlatformPasses", PLATFORM_NAME_MAX - 1, false, true},
                      NameCase{"OneLonger", PLATFORM_NAME_MAX, false, false},
                      NameCase{"FarLonger", 3 * PLATFORM_NAME_MAX, false, false}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

}  // namespace
