// The `fixture` command and the fixture file as the simulated programs use
// it: creation, locking, malformed files, import, power and diff.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "fixfile.h"
#include "model.h"
#include "testkit.h"

namespace {

using testkit::RunResult;

// Each test runs the real programs in a temporary folder of its own and judges them by exit
// status, by what they print and by the bytes of the fixture file they leave. Nothing but the
// files in that folder carries state from one run to the next, so the order of runs within a test
// matters. Where a test needs a model rather than text, it parses the file in the test process,
// without going through the command it checks.
class FixtureCommand : public ::testing::Test {
protected:
    RunResult fixture(const std::vector<std::string> &args) { return tool("fixture", args); }
    RunResult tool(const std::string &name, const std::vector<std::string> &args = {})
    {
        // A new SimFolder for each call, with only the folder's path shared, lets
        // ConcurrentRunsLoseNoChange call this from many threads at once.
        return testkit::SimFolder{dir.path()}.run(name, args);
    }
    std::string file() { return testkit::read_file(dir.file("fixture.txt")); }
    sim::Fixture load()
    {
        sim::Fixture fx;
        int line = 0;
        std::string error;
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
        // parse the test goes on with whatever was read so far, and the message gives the line and
        // the reason.
        EXPECT_TRUE(sim::parse_fixture(file(), &fx, &line, &error)) << line << ": " << error;
        return fx;
    }

    testkit::TempDir dir;
};

TEST_F(FixtureCommand, InitWritesTheDefaultAndKeepsAnExistingFile)
{
    RunResult r = fixture({"init"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(), sim::format_fixture(sim::default_fixture()));
    // The fault makes the file differ from the default, so that an init that wrote over it without
    // --force would show.
    ASSERT_EQ(fixture({"fault", "no-card"}).status, 0);
    std::string changed = file();
    r = fixture({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos);
    EXPECT_EQ(file(), changed);
    ASSERT_EQ(fixture({"init", "--force"}).status, 0);
    EXPECT_EQ(file(), sim::format_fixture(sim::default_fixture()));
}

TEST_F(FixtureCommand, ToolsCreateTheDefaultWhereTheEnvironmentSays)
{
    // The second argument names the fixture file, here one other than the folder's fixture.txt.
    // The run must create it there and nowhere else.
    RunResult r = testkit::SimFolder{dir.path(), dir.file("elsewhere.txt")}.run("kepmora");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(testkit::file_exists(dir.file("fixture.txt")));
    EXPECT_EQ(testkit::read_file(dir.file("elsewhere.txt")), sim::format_fixture(sim::default_fixture()));
}

TEST_F(FixtureCommand, ShowPrintsTopologyAndLspciRows)
{
    RunResult r = fixture({"show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  00:05.0 PCI bridge: Device 1011:0024 (rev 03)  [slot 1, buses 00/01/02]\n"
                         "    01:08.0 PCI bridge: Device 1011:0024 (rev 03)  [slot 1, buses 01/02/02]\n"
                         "      02:00.0 "),
              std::string::npos)
        << r.out;
    // The heading is checked against the registers under it, which are little-endian: ee 10 21 70
    // reads as 10ee:7021, and at 0x08 the bytes 01 00 80 11 give revision 01 and class 1180.
    EXPECT_NE(r.out.find("\n02:00.0 Signal processing controller: Device 10ee:7021 (rev 01)\n"
                         "00: ee 10 21 70 06 00 80 02 01 00 80 11 08 40 80 00\n"
                         "10: 00 00 80 fe 01 d0 00 00 00 00 00 00 00 00 00 00\n"),
              std::string::npos)
        << r.out;
    // Sixteen rows for each of the ten functions.
    size_t rows = 0;
    // Row f0 is the last of a function's sixteen, so one match stands for one dump printed to its
    // end.
    for (size_t at = r.out.find("\nf0: "); at != std::string::npos; at = r.out.find("\nf0: ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 10u);
    RunResult topology = fixture({"show", "--topology"});
    // The topology ends at the first blank line. The + 1 keeps the line end of its last row and
    // drops the blank line itself.
    EXPECT_EQ(topology.out, r.out.substr(0, r.out.find("\n\n") + 1));
    ASSERT_EQ(fixture({"power", "1", "off"}).status, 0);
    r = fixture({"show"});
    // Without power the bridges lose their bus numbers. The second bridge then sits on a bus that
    // has no number, shown as --, though it stays in the listing.
    EXPECT_NE(r.out.find("--:08.0 PCI bridge: Device 1011:0024 (rev 03)  [slot 1, buses 00/00/00, no power]"),
              std::string::npos)
        << r.out;
}

TEST_F(FixtureCommand, FaultsAreKeptUntilCleared)
{
    RunResult r = fixture({"fault", "read-fail", "02:00.0", "0e"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The register is read as hexadecimal, 0e as 0x0e, and the status left out of the command is
    // filled in as 0x87.
    EXPECT_EQ(r.out, "fault read-fail 02:00.0 0x0e 0x87\n");
    ASSERT_EQ(fixture({"fault", "no-bios"}).status, 0);
    ASSERT_EQ(fixture({"fault", "second-bridge-dev", "4"}).status, 0);
    EXPECT_NE(file().find("\nfault read-fail 02:00.0 0x0e 0x87\nfault no-bios\nfault second-bridge-dev 4\n"),
              std::string::npos);
    std::string before = file();
    // No kind, an unknown kind, an address not of the form BUS:DEV.FN, and an unknown kind to
    // clear. A bad command ends with 1, while 2 is kept for a fixture that cannot be loaded or
    // saved.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"fault"}, {"fault", "nonsense"}, {"fault", "read-fail", "2:0"}, {"clear", "nonsense"}}) {
        r = fixture(bad);
        EXPECT_EQ(r.status, 1) << bad.back();
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(file(), before);
    }
    // Of the three faults only the named one goes, which leaves two. The clear without a name
    // below then removes the rest.
    r = fixture({"clear", "no-bios"});
    EXPECT_EQ(r.out, "1 fault(s) cleared\n");
    EXPECT_EQ(load().faults.size(), 2u);
    ASSERT_EQ(fixture({"clear"}).status, 0);
    EXPECT_TRUE(load().faults.empty());
}

TEST_F(FixtureCommand, MalformedFileIsReportedAndLeftAlone)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    std::string text = file();
    // The search starts at the second bridge's heading, because the functions before it can have a
    // row 30 as well.
    size_t at = text.find("\n30: ", text.find("function 05.0/08.0"));
    ASSERT_NE(at, std::string::npos);
    // The match begins at the line end before the row, so + 5 steps over it and the four
    // characters of "30: " to the row's first byte.
    text.replace(at + 5, 2, "0g");
    testkit::write_file(dir.file("fixture.txt"), text);
    int line = 1;
    for (size_t i = 0; i <= at; ++i)
        line += text[i] == '\n';
    std::string where = "fixture.txt:" + std::to_string(line) + ": ";
    // One command that only reads and two that would change the file: all must stop at the same
    // line, and none may write the file anew.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"show"}, {"fault", "no-card"}, {"power", "1", "off"}}) {
        RunResult r = fixture(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("'0g'"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    RunResult r = tool("kepmora");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // reported before the tool prints anything
    EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
    EXPECT_EQ(file(), text);
    // No log either: the fixture is loaded before the tool opens its own files.
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.log")));
}

// Many runs at once, each changing the fixture: the lock keeps every change.
TEST_F(FixtureCommand, ConcurrentRunsLoseNoChange)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    const int kRuns = 12;
    std::vector<std::thread> threads;
    // Sized before the threads start, so it never moves while they run. Each thread writes only
    // its own element and needs no lock.
    std::vector<RunResult> results(kRuns + 4);
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            char reg[8];
            // Each run sets its fault at a register of its own, 0x40 to 0x4b, so that a lost
            // change can be told by its number.
            snprintf(reg, sizeof reg, "%02x", 0x40 + i);
            results[i] = fixture({"fault", "read-fail", "00:00.0", reg});
        });
    // Tool runs save the whole fixture at their end as well.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[kRuns + i] = tool("kepmora", {"shed" + std::to_string(i) + ".txt"}); });
    // The results and the file may be read only once every run has ended.
    for (std::thread &t : threads)
        t.join();
    for (const RunResult &r : results)
        EXPECT_EQ(r.status, 0) << r.err;
    sim::Fixture fx = load();
    std::vector<bool> seen(kRuns, false);
    // If two runs loaded the same state and saved one after the other, the later save would drop
    // the earlier one's fault. One missing register is enough to show that.
    for (const sim::Fault &f : fx.faults)
        if (f.kind == sim::FaultKind::ReadFail && f.reg >= 0x40 && f.reg < 0x40 + kRuns)
            seen[f.reg - 0x40] = true;
    for (int i = 0; i < kRuns; ++i)
        EXPECT_TRUE(seen[i]) << "fault at register " << 0x40 + i << " lost";
}

TEST_F(FixtureCommand, ImportTakesRegistersFromAnLspciDump)
{
    std::string dump = std::string(SIM_TEST_DATA) + "/lspci-xxx.txt";
    // --from names the function in the dump when its address is not that of the target: 00:03.0
    // there goes into 02:00.0 here.
    RunResult r = fixture({"import", "02:00.0", dump, "--from", "00:03.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "02:00.0: 256 registers imported from " + dump + "\n");
    r = fixture({"show"});
    EXPECT_NE(r.out.find("\n02:00.0 Ethernet controller: Device 1af4:1041 (rev 01)\n"
                         "00: f4 1a 41 10 06 04 10 00 01 00 00 02 00 00 00 00\n"
                         "10: 04 00 10 00 40 00 00 00 00 00 00 00 00 00 00 00\n"),
              std::string::npos)
        << r.out;
    // A row beyond the first 64 bytes, to show that the import does not stop at the standard
    // header.
    EXPECT_NE(r.out.find("\n90: 00 00 00 00 00 00 00 00 11 00 02 80 00 80 00 00\n"), std::string::npos);
    // The same address in the dump and in the fixture; a 4-row dump.
    std::string dump4 = dir.file("x.txt");
    testkit::write_file(dump4, "00:01.1 IDE interface: Something\n"
                               "00: 86 80 10 70 07 00 80 02 00 80 01 01 00 00 00 00\n"
                               "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                               "20: c1 c0 00 00 00 00 00 00 00 00 00 00 f4 1a 00 11\n"
                               "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
    r = fixture({"import", "00:01.1", dump4});
    ASSERT_EQ(r.status, 0) << r.err;
    sim::Fixture fx = load();
    const sim::Function &ide = fx.functions[fx.find("01.1")];
    // Registers are placed by row and column: c1 opens row 20 and goes to 0x20, 11 closes it and
    // goes to 0x2F.
    EXPECT_EQ(ide.value[0x20], 0xC1);
    EXPECT_EQ(ide.value[0x2F], 0x11);
    EXPECT_EQ(ide.power_on[0x2F], 0x11);  // read-only: its power-on value too
    std::string before = file();
    // In turn: a target address the dump does not hold, given without --from; a target the fixture
    // does not have; a dump that does not exist; an address without its function; no dump at all.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"import", "02:00.0", dump}, {"import", "00:07.0", dump4, "--from", "00:01.1"},
             {"import", "00:01.1", dir.file("missing.txt")}, {"import", "02:00", dump}, {"import", "00:01.1"}}) {
        r = fixture(bad);
        EXPECT_EQ(r.status, 1) << bad[1];
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(file(), before);
    }
}

TEST_F(FixtureCommand, DiffAfterAPowerCycle)
{
    // This run writes shed.txt, the save file that the comparisons below read.
    ASSERT_EQ(tool("kepmora").status, 0);
    RunResult r = fixture({"diff", "shed.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "No differences\n");
    ASSERT_EQ(fixture({"power", "A", "off"}).out, "slot 1 off\nslot 2 off\n");
    ASSERT_EQ(fixture({"power", "1", "on"}).status, 0);
    r = fixture({"diff", "shed.txt"});
    EXPECT_EQ(r.status, 1);
    // Register 0x19 is the bridge's secondary bus number. The power cycle set it back to 0, so bus
    // 1 can no longer be reached, and 01:08.0 behind it is reported absent instead of compared
    // register by register.
    EXPECT_NE(r.out.find("00:05.0 0x19: saved 0x01, live 0x00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("01:08.0: absent\n"), std::string::npos) << r.out;
    // The master abort bit alone is listed apart.
    EXPECT_NE(r.out.find("(not counted):\n00:05.0 0x1f: saved 0x22, live 0x02\n"), std::string::npos) << r.out;
    // Put back by hand: only the write-1-to-clear bit differs.
    sim::Fixture fx = load();
    fx.functions[fx.find("05.0")].value = sim::default_fixture().functions[fx.find("05.0")].value;
    // Saved 0x22 and live 0x02 differ in 0x20 alone, the received master abort bit. Writing a 1
    // clears it, so no restore can set it again.
    fx.functions[fx.find("05.0")].value[0x1F] = 0x02;
    sim::FixtureFile f(dir.file("fixture.txt"));
    std::string error;
    ASSERT_TRUE(f.save(fx, &error)) << error;
    // Only the opening part of the save file is kept, so that the first bridge alone is compared.
    // The second one's registers are still as the power cycle left them.
    testkit::write_file(dir.file("bridge.txt"), testkit::read_file(dir.file("shed.txt")).substr(0, 1036));
    r = fixture({"diff", "bridge.txt"});
    // Bits listed as not counted do not make the status 1.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Write-1-to-clear bits that no write puts back (not counted):\n"
                     "00:05.0 0x1f: saved 0x22, live 0x02\nNo differences\n");
    // The status works as that of diff: 0 for no differences, 1 for differences, 2 when there is
    // nothing usable to compare with.
    EXPECT_EQ(fixture({"diff", "missing.txt"}).status, 2);
    testkit::write_file(dir.file("bad.txt"), "   0  40\r\n  17  1x\r\n");
    r = fixture({"diff", "bad.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.txt:2:"), std::string::npos) << r.err;
    // An empty save file, as a store that found no bridge leaves it, is no match.
    testkit::write_file(dir.file("empty.txt"), "");
    r = fixture({"diff", "empty.txt"});
    // Comparing no records would find no differences, and a status of 0 would pass for a good
    // restore.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fixture diff: empty.txt: holds no record (a store that finds no bridge leaves its save "
                     "file empty)\n");
}

// The fixture file is saved only by a run that changed the fixture: one that
// changes nothing leaves the file, its inode and its modification time alone,
// so that a hand-written file keeps its form. Each run starts from the state
// the runs before it left.
TEST_F(FixtureCommand, OnlyRunsThatChangeTheFixtureSaveIt)
{
    struct Run {
        std::vector<std::string> argv;  // a program of build/sim and its arguments
        bool changes;
    };
    // The order of the rows is part of the test. Setting controller-slow to 5 changes the file
    // once and not a second time; clearing no-card, which is not set, changes nothing; the full
    // clear then has one fault to remove.
    const Run runs[] = {
        {{"kepmora"}, false},  // the default's master aborts are recorded already
        {{"fixture", "show"}, false},
        {{"fixture", "diff", "shed.txt"}, false},
        {{"dorvik", "/C1", "/S1", "/ON"}, false},
        {{"fixture", "power", "1", "on"}, false},
        {{"fixture", "clear"}, false},
        {{"fixture", "fault", "controller-slow", "5"}, true},
        {{"fixture", "fault", "controller-slow", "5"}, false},
        {{"fixture", "clear", "no-card"}, false},
        {{"fixture", "clear"}, true},
        {{"relanto"}, true},   // the bridges' resets clear their master aborts
        {{"kepmora"}, true},   // and the bus scan records them again
        {{"dorvik", "/C1", "/S1", "/OFF"}, true},
        {{"fixture", "power", "1", "off"}, false},
    };
    ASSERT_EQ(fixture({"init"}).status, 0);
    for (const Run &run : runs) {
        std::string name;
        for (const std::string &a : run.argv)
            name += a + " ";
        struct stat before, after;
        ASSERT_EQ(stat(dir.file("fixture.txt").c_str(), &before), 0);
        std::string text = file();
        RunResult r = tool(run.argv[0], std::vector<std::string>(run.argv.begin() + 1, run.argv.end()));
        // Status 1 is allowed here; 2 would mean that the fixture or the save file could not be
        // used, and the row would prove nothing.
        EXPECT_NE(r.status, 2) << name << r.err;
        ASSERT_EQ(stat(dir.file("fixture.txt").c_str(), &after), 0);
        // A save puts a new file in place of the old one, which changes the inode. The nanoseconds
        // matter because two runs can end within the same second.
        bool same = before.st_ino == after.st_ino && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                    before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
        EXPECT_EQ(!same, run.changes) << name;
        // The text is compared as well as the inode and time: a run that wrote the same bytes
        // again would pass this check and fail the one above.
        EXPECT_EQ(file() != text, run.changes) << name;
    }

    // The one function has header type 00 at 0x0E, so there is no bridge whose master abort bit a
    // run could set or clear, and neither tool has a reason to save.
    const std::string written = "# by hand\npower 1 on\nfunction 00.0 slot 0\n"
                                "00: 86 80 37 12 00 00 00 00 00 00 00 06 00 00 00 00\n";
    testkit::write_file(dir.file("fixture.txt"), written);
    for (const char *program : {"kepmora", "relanto"})
        EXPECT_NE(tool(program).status, 2) << program;
    EXPECT_EQ(fixture({"show"}).status, 0);
    EXPECT_EQ(file(), written);
}

TEST_F(FixtureCommand, HelpForEachCommand)
{
    RunResult r = fixture({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: fixture [--file FIXTURE] COMMAND", 0), 0u);
    for (const char *c : {"init", "show", "fault", "clear", "import", "power", "diff", "controller"}) {
        r = fixture({c, "--help"});
        EXPECT_EQ(r.status, 0) << c;
        EXPECT_EQ(r.out.rfind(std::string("Usage: fixture ") + c, 0), 0u) << r.out;
    }
    EXPECT_NE(fixture({"fault", "--help"}).out.find("  read-fail BUS:DEV.FN REG [STATUS]"), std::string::npos);
    // Help must come before the fixture is opened, since a run that finds no file may create the
    // default one.
    EXPECT_FALSE(testkit::file_exists(dir.file("fixture.txt")));
    r = fixture({"melt"});
    EXPECT_EQ(r.status, 1);
    // No command at all counts as a usage error, the same as an unknown one.
    EXPECT_EQ(fixture({}).status, 1);
}

}  // namespace
