// relanto end to end on the simulated fixture: a store, a power cycle of
// slot 1, the restore, and the fixture's registers compared with the save
// file afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "relanto_texts.h"

namespace {

using namespace relanto_texts;

// The console text when both bridges are restored, each announced by INIT before its own line.
const std::string BRIDGES = INIT + R0 + INIT + R1;
// The default fixture's first card function: BAR 0 saved as fe800000h.
const std::string BAR_FAILED = "Register Offset 10 (fe800000h,fe000000h) Error\n" + DOTS + "\n";
// The same mismatch in the log's form. Byte 12h is bits 23..16 of the double word at 10h, so
// losing its 80h turns FE800000h into FE000000h.
const std::string BAR_FAILED_LOG = "0x2000 0x02 0x00 0x00 0x10 0xFE800000 0xFE000000\n";

// One configuration write as the trace shows it. devfn holds the device in bits 7..3 and the
// function in bits 2..0; value is the whole of ECX, whatever the width.
struct ConfigWrite {
    int width;
    unsigned bus, devfn, offset;
    unsigned long value;
};

// A default fixture in a scratch folder, stored by kepmora, then slot 1
// switched off and on again.
class RelantoSim : public ::testing::Test {
protected:
    // The order matters: the store has to see the configuration before the power cycle loses it,
    // and the trace is emptied last so that waits() and config_writes() report only what the test
    // itself runs.
    void SetUp() override
    {
        fixture({"init"});
        testkit::RunResult store = tool("kepmora", {});
        ASSERT_EQ(store.status, 0) << store.out << store.err;
        // Kept in memory, so a test can overwrite shed.txt and still build the next variant from
        // the stored text.
        saved = testkit::read_file(dir.file("shed.txt"));
        fixture({"power", "1", "off"});
        fixture({"power", "1", "on"});
        testkit::write_file(dir.file("trace.txt"), "");
    }

    testkit::RunResult tool(const std::string &name, const std::vector<std::string> &args)
    {
        // Each tool gets the same folder, fixture file and trace file; these files are how one
        // run's effect reaches the next.
        return testkit::SimFolder{dir.path(), dir.file("fixture.txt"), dir.file("trace.txt")}.run(name, args);
    }

    // For steps that have to succeed. A diff, whose status 1 is a result and not a breakdown, goes
    // through tool() instead.
    void fixture(const std::vector<std::string> &args)
    {
        testkit::RunResult r = tool("fixture", args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The save file's lines, CR LF kept.
    std::vector<std::string> saved_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(saved);
        std::string line;
        // getline takes off the LF only, so the CR stays at the end of the line and adding the LF
        // restores the pair.
        while (std::getline(in, line))
            lines.push_back(line + "\n");
        return lines;
    }
    // A record is two lines, header and data, so 2 gives the first bridge and 4 both bridges. A
    // larger n than the file has lines gives the whole file.
    std::string first_lines(size_t n) const
    {
        std::string text;
        std::vector<std::string> lines = saved_lines();
        for (size_t i = 0; i < n && i < lines.size(); ++i)
            text += lines[i];
        return text;
    }

    std::vector<unsigned> waits() const
    {
        std::vector<unsigned> out;
        for (const host::TraceEntry &e : testkit::read_trace(dir.file("trace.txt")))
            if (e.kind == host::TraceEntry::WAIT)
                out.push_back(e.number);
        return out;
    }

    std::vector<ConfigWrite> config_writes() const
    {
        std::vector<ConfigWrite> out;
        for (const host::TraceEntry &e : testkit::read_trace(dir.file("trace.txt"))) {
            if (e.kind != host::TraceEntry::CALL || e.vector != 0x1A)
                continue;
            uint32_t ax = e.in.eax & 0xFFFF;
            int width = ax == 0xB10B ? 1 : ax == 0xB10C ? 2 : ax == 0xB10D ? 4 : 0;
            if (width)
                out.push_back({width, (e.in.ebx >> 8) & 0xFF, e.in.ebx & 0xFF, e.in.edi & 0xFF, e.in.ecx});
        }
        return out;
    }

    testkit::TempDir dir;
    std::string saved;
};

TEST_F(RelantoSim, RoundTripPutsTheConfigurationBack)
{
    // Without this difference the clean diff at the end would prove nothing, since a restore that
    // did no work would pass as well.
    testkit::RunResult before = tool("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(before.status, 1) << "the power cycle left the saved configuration in place";

    testkit::RunResult r = tool("relanto", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + BRIDGES + R2 + R3 + R4 + R5 +
                         "Restore 4 device(s) configuration \n");
    // A run without errors leaves this code alone in the log, with no line end.
    EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), "0x0000");
    // Each bridge: 100 ms after its chip reset, 100 ms before its data
    // line; each card function: 100 ms before its data line.
    EXPECT_EQ(waits(), std::vector<unsigned>(8, 100));

    testkit::RunResult after = tool("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find("No differences"), std::string::npos) << after.out;
}

TEST_F(RelantoSim, StuckRegisterIsNamedByTheLogAndTheDiff)
{
    // The third byte of BAR 0, which was saved as 80h and reads 00h after the power cycle.
    fixture({"fault", "stuck", "02:00.0", "0x12"});
    testkit::RunResult r = tool("relanto", {});
    // The status is 2 although all four card functions are still counted as restored: one register
    // that does not match does not stop the run.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, BANNER + BRIDGES + BAR_FAILED + R2 + R3 + R4 + R5 +
                         "Restore 4 device(s) configuration \n");
    EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), testkit::crlf(BAR_FAILED_LOG));

    // Four waits for the two bridges and one for the first card function, then fifty of 10 ms for
    // the register that never matches, then one for each of the three remaining functions. The
    // stuck register thus costs half a second.
    std::vector<unsigned> expected{100, 100, 100, 100, 100};
    expected.insert(expected.end(), 50, 10);
    expected.insert(expected.end(), 3, 100);
    EXPECT_EQ(waits(), expected);

    testkit::RunResult diff = tool("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_NE(diff.out.find("02:00.0 0x12: saved 0x80, live 0x00"), std::string::npos)
        << diff.out;
    EXPECT_NE(diff.out.find("1 difference(s)"), std::string::npos) << diff.out;
}

// One row of the table. Its changes are made in a fixed order: the faults, then the cut to
// save_lines, then edit.
struct SimCase {
    const char *name;
    std::vector<std::vector<std::string>> faults;  // fixture fault arguments
    // The stored file has 12 lines: two for each of the two bridges and the four card functions.
    // 11 therefore leaves the last function's header without its data line.
    int save_lines;                                // of the stored file; -1: all
    std::vector<std::string> args;
    std::string console;  // after the banner
    std::string log;      // LF form
    int status;
    // The diff reads shed.txt as the row left it, so a row whose file is too short to compare, or
    // that names another file, has -1 here.
    int diff_status;  // fixture diff of the file relanto read; -1: not compared
    std::function<void(const std::vector<ConfigWrite> &)> check;
    // Changes the stored file (CR LF form) before the restore.
    std::function<std::string(const std::string &)> edit = nullptr;
};

void PrintTo(const SimCase &c, std::ostream *os) { *os << c.name; }

const std::string ALL_CARDS = R2 + R3 + R4 + R5 + "Restore 4 device(s) configuration \n";

const SimCase SIM_CASES[] = {
    {"BridgesWithoutCardRecords", {}, 4, {}, BRIDGES + "Restore 0 device(s) configuration \n",
     "0x0000", 0, 0, nullptr},
    {"FirstBridgeOnly", {}, 2, {},
     INIT + R0 + "Could not restore bridge couple config identifier successfully !!\n", "0x0000",
     1, -1, nullptr},
    {"EmptySaveFile", {}, 0, {},
     "Could not restore bridge couple config identifier successfully !!\n", "0x0000", 1, -1,
     nullptr},
    {"MissingSaveFile", {}, -1, {"0", "elsewhere.txt"},
     "\n cannot open file : elsewhere.txt\n\nReason: the file does not exist.\n", "0x0002", 1, -1, nullptr},
    // A read that fails is no end of the file (/proc/self/mem opens as a
    // regular file, and its first read fails).
    {"SaveFileThatCannotBeRead", {}, -1, {"0", "/proc/self/mem"},
     "\n cannot read file : /proc/self/mem\n\n", "0x0002", 1, -1, nullptr},
    {"DataLineMissingAtTheEnd", {}, 11, {},
     BRIDGES + R2 + R3 + R4 + "Error:Couldn't Access Configuration Record from File\n", "0x0003",
     1, -1, nullptr},
    {"AbsentCardFunction", {{"absent", "02:00.1"}}, -1, {},
     BRIDGES + R2 + "Card (Bus:2 Dev:0 Func:1) is absent now !!\n" + R4 + R5 +
         "Restore 3 device(s) configuration \n",
     "0x2001 0x02 0x00 0x01\n", 2, 1, nullptr},
    {"FailedPresenceReadCountsAsAbsent", {{"presence-fail", "02:00.3"}}, -1, {},
     BRIDGES + R2 + R3 + "Card (Bus:2 Dev:0 Func:3) is absent now !!\n" + R5 +
         "Restore 3 device(s) configuration \n",
     "0x2001 0x02 0x00 0x03\n", 2, 1, nullptr},
    {"RefusedWrite", {{"write-fail", "02:00.3", "0x10"}}, -1, {},
     BRIDGES + R2 + R3 + "Fatal Error:Couldn't Restore Configuration Successfully !!", "0x1000",
     1, 1, nullptr},
    {"CommandBit7ReadsOne", {{"command-bit7", "02:00.0"}}, -1, {},
     BRIDGES + "Register Offset  4 ( 2800000h, 2800080h) Error\n" + ALL_CARDS, "0x0000", 0, -1,
     nullptr},
    {"ErrorLogOff", {{"stuck", "02:00.0", "0x12"}}, -1, {"1"}, BRIDGES + BAR_FAILED + ALL_CARDS,
     "0x0000", 0, 1, nullptr},
    {"TenActsAsOne", {{"stuck", "02:00.0", "0x12"}}, -1, {"10"},
     BRIDGES + BAR_FAILED + ALL_CARDS, "0x0000", 0, 1, nullptr},
    {"HelpPage", {}, -1, {"4"}, HELP, "", 1, -1, nullptr},
    {"EmptyWbflag", {}, -1, {"", "shed.txt"}, HELP, "", 1, -1, nullptr},
    // After the power cycle nothing behind an absent first bridge is reachable.
    {"AbsentFirstBridge", {{"absent", "00:05.0"}}, -1, {},
     "Card (Bus:0 Dev:5 Func:0) is absent now !!\n"
     "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" +
         NO_CARDS + CHECK_SLOT,
     "0x2001 0x00 0x05 0x00\n0x2001 0x01 0x08 0x00\n0x0005", 1, 1, nullptr},
    // The second bridge did not take back its bus numbers: the card's are
    // left alone.
    {"AbsentSecondBridge", {{"absent", "01:08.0"}}, -1, {},
     INIT + R0 + "Card (Bus:1 Dev:8 Func:0) is absent now !!\n" + NO_CARDS + CHECK_SLOT,
     "0x2001 0x01 0x08 0x00\n0x0005", 1, 1,
     [](const std::vector<ConfigWrite> &writes) {
         for (const ConfigWrite &w : writes)
             EXPECT_EQ(w.bus, 0u) << "a write behind the first bridge";
     }},
    // A save file as an editor leaves it: empty lines after the last record.
    {"EmptyLinesAtTheEnd", {}, -1, {}, BRIDGES + ALL_CARDS, "0x0000", 0, 0, nullptr,
     [](const std::string &file) { return file + "\r\n\r\n"; }},
    {"EmptyLineAfterTheLastHeaderLine", {}, 11, {},
     BRIDGES + R2 + R3 + R4 + "Error:Couldn't Access Configuration Record from File\n", "0x0003", 1, -1, nullptr,
     [](const std::string &file) { return file + "\r\n"; }},
    {"ThreeIsFullSpaceToo", {}, -1, {"3"}, BRIDGES + ALL_CARDS, "0x0000", 0, 0, nullptr},
    {"FullSpaceModeWithAStoreToolFile", {}, -1, {"2"}, BRIDGES + ALL_CARDS, "0x0000", 0, 0,
     [](const std::vector<ConfigWrite> &writes) {
         for (const ConfigWrite &w : writes) {
             if (w.bus == 2) {
                 EXPECT_LT(w.offset, 0x40u) << "card register written from outside its line";
             }
         }
     }},
    // The read-back of double word 0x40 fails too, and counts as a mismatch.
    {"UnreadableChipResetRegister", {{"read-fail", "00:05.0", "0x41"}}, -1, {},
     INIT + "Register Offset 40 ( 2000000h,ffffffffh) Error\n" + DOTS + "\n" + R0 + INIT + R1 +
         ALL_CARDS,
     "0x2000 0x00 0x05 0x00 0x40 0x02000000 0xFFFFFFFF\n", 2, 0,
     [](const std::vector<ConfigWrite> &writes) {
         int chip_resets = 0;
         for (const ConfigWrite &w : writes)
             if (w.width == 1 && w.offset == 0x41)
                 ++chip_resets;
         EXPECT_EQ(chip_resets, 1) << "only the second bridge's chip reset";
     }},
    // A DOS editor's Ctrl-Z ends the file, after the last line or before it.
    {"CtrlZAfterTheLastLine", {}, -1, {}, BRIDGES + ALL_CARDS, "0x0000", 0, 0, nullptr,
     [](const std::string &file) { return file + "\x1a"; }},
    {"CtrlZAfterTheFirstCardRecord", {}, -1, {}, BRIDGES + R2 + "Restore 1 device(s) configuration \n",
     "0x0000", 0, 0, nullptr,
     [](const std::string &file) { return file.substr(0, 2072 + 268) + "\x1a" + file.substr(2072 + 268); }},
    // A store on a full disk: the file ends inside the last data line.
    {"CutInsideTheLastDataLine", {}, -1, {},
     BRIDGES + R2 + R3 + R4 + short_line(2, 4, 0, 25, 64) + R5 + "Restore 4 device(s) configuration \n",
     short_line_log(2, 4, 0, 25, 64), 2, -1, nullptr,
     [](const std::string &file) { return file.substr(0, 2072 + 3 * 268 + 10 + 100); }},
};

// A slip of the operator's: the restore run while slot 1 is still off. The
// bridges are in slot 1 too, so nothing answers and nothing is restored.
TEST_F(RelantoSim, SlotStillOffRestoresNothing)
{
    fixture({"power", "1", "off"});
    testkit::RunResult r = tool("relanto", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Card (Bus:0 Dev:5 Func:0) is absent now !!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(NO_CARDS + CHECK_SLOT), std::string::npos) << r.out;
    EXPECT_TRUE(config_writes().empty());
}

// Files that are not save files, or save files edited out of the store
// tool's form: refused before the first write, so the fixture, the trace
// and the log show no write.
TEST_F(RelantoSim, RefusedFileWritesNothing)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::function<std::string(const std::string &)> file;  // of the stored file (CR LF)
        std::string reason;
    };
    auto line_replaced = [](size_t n, const std::string &text) {
        return [n, text](const std::string &file) {
            size_t at = 0;
            for (size_t i = 1; i < n; ++i)
                at = file.find("\r\n", at) + 2;
            return file.substr(0, at) + text + file.substr(file.find("\r\n", at));
        };
    };
    // The save file with `text` put in at column `column` of line `n`.
    auto inserted = [](size_t n, size_t column, const std::string &text) {
        return [n, column, text](const std::string &file) {
            size_t at = 0;
            for (size_t i = 1; i < n; ++i)
                at = file.find("\r\n", at) + 2;
            return file.substr(0, at + column - 1) + text + file.substr(at + column - 1);
        };
    };
    // Field k (from 1) of line n set to `value`.
    auto field = [](size_t n, size_t k, int value) {
        return [n, k, value](const std::string &file) {
            size_t at = 0;
            for (size_t i = 1; i < n; ++i)
                at = file.find("\r\n", at) + 2;
            char text[8];
            snprintf(text, sizeof text, "%4d", value);
            return file.substr(0, at + 4 * (k - 1)) + text + file.substr(at + 4 * k);
        };
    };
    auto both = [](std::function<std::string(const std::string &)> a,
                   std::function<std::string(const std::string &)> b) {
        return [a, b](const std::string &file) { return b(a(file)); };
    };
    const std::vector<Case> cases = {
        {"a text file", {"0", "junk.txt"}, [](const std::string &) { return "hello world\r\n"; },
         "Line 1: a header line of more than 8 characters !!\n"},
        // Stored while the second bridge was unconfigured, with the VGA
        // controller 00:02.0 for a card function.
        {"the second bridge saved with secondary bus 0", {},
         both(field(4, 26, 0), line_replaced(5, "   0  16")),
         "Line 4: the 2nd bridge (bus 1) saved secondary bus 0: it was not configured !!\n"},
        {"the first bridge saved with secondary bus 0", {},
         both(field(2, 26, 0), line_replaced(3, "   0  64")),
         "Line 2: the 1st bridge (bus 0) saved secondary bus 0: it was not configured !!\n"},
        // A NUL does not shorten a line: 1,033 characters, a NUL at 200.
        {"a NUL in a long bridge line", {}, inserted(2, 200, std::string("\0   1   2", 9)),
         "Line 2: a NUL character in column 200 !!\n"},
        {"a NUL in a second bridge line one too long", {}, inserted(4, 100, std::string("\0", 1)),
         "Line 4: a NUL character in column 100 !!\n"},
        // CR CR LF: one CR is part of the line.
        {"a header line ending CR CR LF", {}, inserted(1, 9, "\r"),
         "Line 1: a CR in column 9, not in a CR LF line end !!\n"},
        {"a card data line ending CR CR LF", {}, inserted(6, 257, "\r"),
         "Line 6: a CR in column 257, not in a CR LF line end !!\n"},
        {"a bridge data line ending CR CR LF", {}, inserted(2, 1025, "\r"),
         "Line 2: a CR in column 1025, not in a CR LF line end !!\n"},
        {"a data line missing before the next record", {},
         [](const std::string &file) {
             size_t four = file.find("\r\n", file.find("\r\n", file.find("\r\n") + 2) + 2) + 2;
             return file.substr(0, four) + file.substr(file.find("\r\n", four) + 2);
         },
         "Line 4: record 2 has no data line !!\n"},
        {"a bridge line ending in blanks", {},
         [](const std::string &file) { return file.substr(0, 10 + 1024) + "   " + file.substr(10 + 1024); },
         "Line 2: a data line of more than 1024 characters !!\n"},
        {"the first record moved to the host bridge", {}, line_replaced(1, "   0   0"),
         "Line 1: Bus:0 Dev:0 Func:0 answers, but not as a bridge of the pair !!\n"},
        {"a card function moved to bus 0", {}, line_replaced(7, "   0   8"),
         "Line 7: a card function off the 2nd bridge's secondary bus, Bus:2 !!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = c.args.empty() ? "shed.txt" : c.args[1];
        testkit::write_file(dir.file(name), c.file(saved));
        testkit::write_file(dir.file("trace.txt"), "");
        const std::string before = testkit::read_file(dir.file("fixture.txt"));
        testkit::RunResult r = tool("relanto", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + c.reason + name + " is not a save file: nothing was written.\n");
        EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), "0x0004");
        EXPECT_TRUE(config_writes().empty());
        EXPECT_TRUE(waits().empty());
        EXPECT_EQ(testkit::read_file(dir.file("fixture.txt")), before);
    }
}

// RelantoSim is a Test already, so only the parameter interface is added; TestWithParam would
// bring in a second Test base. SetUp runs anew for each row, so faults do not carry over.
class SimCases : public RelantoSim, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimCases, ConsoleLogExitCodeAndRegisters)
{
    const SimCase &c = GetParam();
    // The store and the power cycle are over by now, so a fault acts on the restore and the diff
    // but cannot alter the saved values.
    for (const std::vector<std::string> &fault : c.faults) {
        std::vector<std::string> args{"fault"};
        args.insert(args.end(), fault.begin(), fault.end());
        fixture(args);
    }
    if (c.save_lines >= 0)
        testkit::write_file(dir.file("shed.txt"), first_lines((size_t)c.save_lines));
    // Reads the file back from the folder and not from saved, so an edit applies on top of a cut
    // made just above.
    if (c.edit)
        testkit::write_file(dir.file("shed.txt"), c.edit(testkit::read_file(dir.file("shed.txt"))));

    testkit::RunResult r = tool("relanto", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, BANNER + c.console);
    // The table holds the log with LF alone, while the tool writes CR LF. A code without a line
    // end passes through unchanged.
    EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), testkit::crlf(c.log));
    // A restore can report 0 and still leave a difference: with flag 1 the stuck register is not
    // logged and the status is 0, but the diff gives 1.
    if (c.diff_status >= 0) {
        testkit::RunResult diff = tool("fixture", {"diff", "shed.txt"});
        EXPECT_EQ(diff.status, c.diff_status) << diff.out;
    }
    if (c.check)
        c.check(config_writes());
}

INSTANTIATE_TEST_SUITE_P(Table, SimCases, ::testing::ValuesIn(SIM_CASES),
                         [](const ::testing::TestParamInfo<SimCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
