// CYCLOG.COM in DOSBox, its commands given one by one as CYCLE.BAT gives
// them, and CYCLE.BAT where CYCLOG cannot do its part.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// A run of ten cycles with KEEPGOING, each restore not whole: CYCLE.LOG
// takes the lines of RELANTO.LOG that name a function or a register (a
// line too long for a log line cut), the final status on the step's line;
// the counts name the first eight cycles; the run's ERRORLEVEL is 2.
TEST(Cyclog, KeepsTheNamedLinesAndCountsTheCycles)
{
    testkit::TempDir dir;
    fs::copy_file(dosbox::program("CYCLOG.COM"), dir.file("CYCLOG.COM"));
    // An earlier run's logs, which BEGIN removes: the store's comes after it.
    testkit::write_file(dir.file("KEPMORA.LOG"), "0x0100");
    testkit::write_file(dir.file("RELANTO.LOG"), "0x2001 0x02 0x00 0x00\r\n");
    testkit::write_file(dir.file("K.TXT"), "0x0000");
    const std::string long_line = "0x2000 0x02 0x00 0x01 0x3c" + std::string(140, 'x');
    testkit::write_file(dir.file("R1.TXT"), "0x2001 0x02 0x04 0x00\r\nnot a line of those\r\n"
                                            "0x2002 0x02 0x04 0x00 0x0019 0x0040\r\n" +
                                                long_line + "\r\n0x0003");
    testkit::write_file(dir.file("R2.TXT"), "0x2000 0x02 0x00 0x01 0x3c 0x0000020A 0x00000200\r\n");
    std::vector<std::string> commands = {"CYCLOG BEGIN A 2 10 keepgoing", "COPY K.TXT KEPMORA.LOG > NUL",
                                         "CYCLOG STORE 0", "COPY R1.TXT RELANTO.LOG > NUL", "CYCLOG CYCLE 0 0 2"};
    for (int i = 2; i <= 10; i++) {
        commands.push_back("COPY R2.TXT RELANTO.LOG > NUL");
        commands.push_back("CYCLOG CYCLE 0 0 2");
    }
    commands.push_back("CYCLOG END");
    std::vector<dosbox::Result> r = dosbox::run_commands(dir.path(), commands);
    ASSERT_EQ(r.size(), commands.size());
    for (const dosbox::Result &each : r)
        ASSERT_TRUE(each.finished) << each.log;
    EXPECT_EQ(r[0].exit_code, 10);
    EXPECT_EQ(r[2].exit_code, 10);
    EXPECT_EQ(r[2].console, "CYCLE: cycle 1 of 10\r\n");
    EXPECT_EQ(r[4].exit_code, 10);
    EXPECT_EQ(r[4].console, "CYCLE: cycle 2 of 10\r\n");
    EXPECT_EQ(r[r.size() - 2].exit_code, 0) << "the tenth of ten ends the run";
    EXPECT_EQ(r[r.size() - 2].console, "");
    const std::string counts = "CYCLE: 10 of 10 cycles ran: 0 whole, 10 not all restored (1 2 3 4 5 6 7 8 ...)";
    EXPECT_EQ(r.back().exit_code, 2);
    EXPECT_EQ(r.back().console, counts + "\r\n");

    std::string expected = "CYCLE (slot A, COM2, 10 cycles, KEEPGOING)\r\n"
                           "0x0000 KEPMORA (ERRORLEVEL 0)\r\n"
                           "cycle 1: DORVIK /C2 /SA /OFF (ERRORLEVEL 0)\r\n"
                           "cycle 1: DORVIK /C2 /SA /ON /N (ERRORLEVEL 0)\r\n"
                           "cycle 1: 0x2001 0x02 0x04 0x00\r\n"
                           "cycle 1: 0x2002 0x02 0x04 0x00 0x0019 0x0040\r\n"
                           "cycle 1: " +
                           long_line.substr(0, 127) +
                           "\r\n"
                           "cycle 1: 0x0003 RELANTO (ERRORLEVEL 2)\r\n";
    for (int i = 2; i <= 10; i++) {
        const std::string c = "cycle " + std::to_string(i) + ": ";
        expected += c + "DORVIK /C2 /SA /OFF (ERRORLEVEL 0)\r\n" + c + "DORVIK /C2 /SA /ON /N (ERRORLEVEL 0)\r\n" + c +
                    "0x2000 0x02 0x00 0x01 0x3c 0x0000020A 0x00000200\r\n" + c + "RELANTO (ERRORLEVEL 2)\r\n";
    }
    EXPECT_EQ(testkit::read_file(dir.file("CYCLE.LOG")), expected + counts + "\r\n");
    EXPECT_FALSE(testkit::file_exists(dir.file("CYCLE.$$$"))) << "the count stays after the run";
    // The last cycle's RELANTO.LOG stays; the store's too.
    EXPECT_TRUE(testkit::file_exists(dir.file("RELANTO.LOG")));
    EXPECT_TRUE(testkit::file_exists(dir.file("KEPMORA.LOG")));
}

// Each command without the run it belongs to, or with what it does not
// take: nothing is written, and no step that would repeat a cycle or
// start one gets its go-ahead (ERRORLEVEL 10).
TEST(Cyclog, OutOfTurnOrBadArgumentsStartsNothing)
{
    testkit::TempDir dir;
    struct {
        const char *tail;
        int status;
        const char *console;  // its first line
    } rows[] = {
        {"/?", 0, "CYCLOG 1.0: counts CYCLE.BAT's cycles and keeps their record in CYCLE.LOG."},
        {"", 1, "CYCLOG 1.0: counts CYCLE.BAT's cycles and keeps their record in CYCLE.LOG."},
        {"STORE 0", 1, ""},
        {"CYCLE 0 0 0", 0, ""},
        {"END", 1, "CYCLE: CYCLE.$$$ is missing or damaged: no counts"},
        {"BEGIN 3 1", 1, "CYCLOG 1.0: counts CYCLE.BAT's cycles and keeps their record in CYCLE.LOG."},
        {"BEGIN 1 1 5 KEEPGOING KEEPGOING", 1,
         "CYCLE: KEEPGOING is not understood: after the slot, a count of cycles (1 to 9999), then KEEPGOING"},
        {"BEGIN 1 1 KEEPGOING 5", 1,
         "CYCLE: 5 is not understood: after the slot, a count of cycles (1 to 9999), then KEEPGOING"},
        {"BEGIN 1 1 00005", 1, "CYCLE: 00005 cycles: the count is 1 to 9999"},
    };
    std::vector<std::string> tails;
    for (const auto &row : rows)
        tails.push_back(row.tail);
    std::vector<dosbox::Result> r = dosbox::run_each(dir.path(), dosbox::program("CYCLOG.COM"), tails);
    ASSERT_EQ(r.size(), tails.size());
    for (size_t i = 0; i < r.size(); i++) {
        SCOPED_TRACE(rows[i].tail);
        ASSERT_TRUE(r[i].finished) << r[i].log;
        EXPECT_EQ(r[i].exit_code, rows[i].status);
        EXPECT_EQ(r[i].console.substr(0, r[i].console.find("\r\n")), rows[i].console);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// CYCLE.LOG cannot be written (a folder has its name): CYCLE stores
// nothing and switches nothing, since the run could not be recorded.
TEST(Cyclog, NoCycleWithoutItsRecord)
{
    testkit::TempDir host;
    const std::string drive = host.file("dos");
    fs::create_directories(drive + "/CYCLE.LOG");
    dosbox::Served run = dosbox::run_served(host.file("fixture.txt"), drive, host.file("serve.log"),
                                            {"CYCLE COM1 1 5"});
    EXPECT_EQ(run.status, 2) << run.console << run.errors;
    EXPECT_NE(run.console.find("CYCLE: cannot write CYCLE.LOG\r\nReason: "), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("KEPMORA"), std::string::npos) << run.console;
    EXPECT_FALSE(testkit::file_exists(drive + "/SHED.TXT"));
    EXPECT_FALSE(testkit::file_exists(drive + "/CYCLE.$$$"));
}

// CYCLE.BAT without CYCLOG.COM beside it (a copy of the batch file alone):
// the go-ahead never comes, so the usage is all it does.
TEST(Cyclog, CycleWithoutCyclogRunsNothing)
{
    testkit::TempDir dir;
    for (const char *name : {"CYCLE.BAT", "KEPMORA.COM", "DORVIK.COM", "RELANTO.COM"})
        fs::copy_file(dosbox::program(name), dir.file(name));
    std::vector<dosbox::Result> r = dosbox::run_commands(dir.path(), {"CALL CYCLE COM1 1 5"});
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].finished) << r[0].log;
    EXPECT_EQ(r[0].exit_code, 1);
    for (const char *name : {"KEPMORA.LOG", "SHED.TXT", "CYCLE.LOG", "CYCLE.$$$"})
        EXPECT_FALSE(testkit::file_exists(dir.file(name))) << name;
}

}  // namespace
