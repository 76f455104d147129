// fixkit-cycle on the simulated fixture (build/sim/fixkit-cycle with the
// simulated tools beside it, waits recorded), its parts alone, and where
// it must refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cycle.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The CSV's rows as fields, the header left out.
std::vector<std::vector<std::string>> rows(const std::string &csv)
{
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> lines = lines_of(csv);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines[0] + "\n", cycle::CSV_HEADER);
    }
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream in(lines[i]);
        while (std::getline(in, field, ','))
            fields.push_back(field);
        if (!lines[i].empty() && lines[i].back() == ',')
            fields.push_back("");
        EXPECT_EQ(fields.size(), 11u) << lines[i];
        out.push_back(fields);
    }
    return out;
}

// Each row's number, result and what relanto named: "6 not-whole 02:00.1
// register 3c", the columns that do not change from run to run.
std::vector<std::string> outcomes(const std::string &csv)
{
    std::vector<std::string> out;
    for (const auto &r : rows(csv))
        if (r.size() == 11)
            out.push_back(r[0] + " " + r[9] + (r[10].empty() ? "" : " " + r[10]));
    return out;
}

// The summary without its lines of times.
std::string timeless(const std::string &summary)
{
    std::string out;
    for (const std::string &line : lines_of(summary))
        if (line.rfind("started: ", 0) != 0 && line.rfind("ran: ", 0) != 0)
            out += line + "\n";
    return out;
}

// A fresh default fixture in its own folder, these faults injected, and
// fixkit-cycle run there.
struct Soak {
    testkit::TempDir dir;
    std::string fixture = dir.file("fixture.txt");

    explicit Soak(const std::vector<std::vector<std::string>> &faults = {})
    {
        EXPECT_EQ(fixture_command({"init"}).status, 0);
        for (std::vector<std::string> f : faults) {
            f.insert(f.begin(), "fault");
            testkit::RunResult r = fixture_command(f);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
    testkit::RunResult fixture_command(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {testkit::sim_program("fixture"), "--file", fixture};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv);
    }
    testkit::RunResult cycle(const std::vector<std::string> &args, int timeout = 120)
    {
        std::vector<std::string> argv = {testkit::sim_program("fixkit-cycle")};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunOptions o;
        o.cwd = dir.path();
        o.env["PCIFIX_WAITS"] = "record";
        o.timeout_seconds = timeout;
        return testkit::run(argv, o);
    }
    std::string file(const std::string &name) const { return testkit::read_file(dir.file(name)); }
};

// A power-on that fails once in 50 (flaky-power, its seed): the run stops
// at the cycle that seed strikes first, the same on every run, another
// seed another cycle; cycles.csv has a row for each cycle up to it, that
// one's result on-failed, and the summary names it.
TEST(FixkitCycle, AFlakyPowerOnStopsTheRunAtTheSameCycleForOneSeed)
{
    std::vector<std::string> first, again, other;
    std::string summary, summary_again;
    for (int run = 0; run < 3; run++) {
        Soak soak({{"flaky-power", "1", "50", "--seed", run < 2 ? "1" : "2"}});
        testkit::RunResult r = soak.cycle({"COM1", "1", "200"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, soak.file("summary.txt"));
        (run == 0 ? first : run == 1 ? again : other) = outcomes(soak.file("cycles.csv"));
        (run == 0 ? summary : summary_again) = run < 2 ? timeless(r.out) : summary;
        EXPECT_NE(soak.file("steps.log").find("dorvik /C1 /S1 /ON /N: exit status 1\n"), std::string::npos);
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_EQ(summary, summary_again);
    EXPECT_NE(first, other);
    const std::string last = first.back();
    const std::string n = last.substr(0, last.find(' '));
    EXPECT_EQ(last, n + " on-failed");
    for (size_t i = 0; i + 1 < first.size(); i++)
        EXPECT_EQ(first[i], std::to_string(i + 1) + " whole");
    EXPECT_NE(summary.find("cycles run: " + n + " of 200\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("not whole: 1 (cycle " + n + ")\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stopped: at cycle " + n + ", the slot did not power on\n"), std::string::npos) << summary;
}

// A register that keeps its power-on value in one restore in 50, and a
// function that stays away after one power-on in 50, with --keep-going:
// all 200 cycles run, the same cycles are not whole on every run, each
// named in its row of cycles.csv and in the summary with its cycles;
// exit status 2.
TEST(FixkitCycle, FlakyRestoresGoOnAndTheSameCyclesAreNamedOnEveryRun)
{
    const std::vector<std::vector<std::string>> faults = {
        {"flaky-register", "02:00.1", "3c", "50", "--seed", "7"}, {"flaky-function", "02:04.0", "50", "--seed", "7"}};
    std::vector<std::string> runs[2];
    std::string summaries[2];
    for (int run = 0; run < 2; run++) {
        Soak soak(faults);
        testkit::RunResult r = soak.cycle({"--keep-going", "com1", "1", "200"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        runs[run] = outcomes(soak.file("cycles.csv"));
        summaries[run] = timeless(r.out);
        // A whole cycle names nothing; one not whole names what relanto
        // named and has its exit status 2.
        for (const auto &row : rows(soak.file("cycles.csv"))) {
            ASSERT_EQ(row.size(), 11u);
            if (row[9] == "whole") {
                EXPECT_EQ(row[10], "") << row[0];
            } else {
                EXPECT_EQ(row[9], "not-whole") << row[0];
                EXPECT_EQ(row[6], "2") << row[0];
                EXPECT_NE(row[10], "") << row[0];
            }
        }
    }
    ASSERT_EQ(runs[0].size(), 200u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(summaries[0], summaries[1]);
    std::vector<long> registers, functions;
    for (const std::string &o : runs[0]) {
        long n = std::stol(o);
        if (o.find("02:00.1 register 3c") != std::string::npos)
            registers.push_back(n);
        if (o.find("02:04.0 absent") != std::string::npos)
            functions.push_back(n);
    }
    ASSERT_FALSE(registers.empty());
    ASSERT_FALSE(functions.empty());
    EXPECT_LT(registers.size() + functions.size(), 40u) << "about one in 50 of each";
    auto listed = [](const std::vector<long> &cycles) {
        std::string s = cycles.size() == 1 ? "cycle " : "cycles ";
        for (size_t i = 0; i < cycles.size(); i++)
            s += (i ? ", " : "") + std::to_string(cycles[i]);
        return s;
    };
    EXPECT_NE(summaries[0].find("  02:00.1 register 3c: " + listed(registers) + "\n"), std::string::npos)
        << summaries[0];
    EXPECT_NE(summaries[0].find("  02:04.0 absent: " + listed(functions) + "\n"), std::string::npos)
        << summaries[0];
    EXPECT_NE(summaries[0].find("cycles run: 200 of 200\n"), std::string::npos) << summaries[0];
    EXPECT_EQ(summaries[0].find("stopped"), std::string::npos) << summaries[0];
}

// 1,000 clean cycles run to their end: a row each, all whole, exit status
// 0, the configuration as it was stored.
TEST(FixkitCycle, AThousandCleanCyclesFinish)
{
    Soak soak;
    testkit::RunResult r = soak.cycle({"COM1", "1", "1000"}, 280);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> got = outcomes(soak.file("cycles.csv"));
    ASSERT_EQ(got.size(), 1000u);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], std::to_string(i + 1) + " whole");
    EXPECT_NE(r.out.find("cycles run: 1000 of 1000\nwhole: 1000\nnot whole: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(soak.file("steps.log"), "");
    EXPECT_EQ(soak.fixture_command({"diff", soak.dir.file("shed.txt")}).status, 0);
}

// The stops of the table, each at its first cycle: the off, the power-on,
// an empty slot, a restore that restored nothing, a restore not whole
// without --keep-going; and a store that failed, with no cycle at all.
TEST(FixkitCycle, StopsAtTheFirstCycleThatFails)
{
    struct {
        const char *name;
        std::vector<std::string> fault, args;
        std::string row;  // the last row's outcome
        std::string stopped;
        int status;
    } cases[] = {
        {"off", {"stays-on", "1"}, {"COM1", "1", "3"}, "1 off-failed",
         "at cycle 1, the slot could not be switched off", 1},
        {"on", {"power-fault", "1"}, {"COM1", "1", "3"}, "1 on-failed", "at cycle 1, the slot did not power on", 1},
        {"empty slot", {}, {"COM1", "2", "3"}, "1 no-card",
         "at cycle 1, no card in the slot, so no card was power-cycled", 1},
        {"silent", {"controller-silent"}, {"COM1", "A", "3"}, "1 off-failed",
         "at cycle 1, the slot could not be switched off", 1},
        {"not whole", {"stuck", "02:00.0", "0x3c"}, {"COM1", "1", "3"}, "1 not-whole 02:00.0 register 3c",
         "at cycle 1, the restore brought back not all of it (--keep-going goes on)", 1},
        {"not whole, last", {"stuck", "02:00.0", "0x3c"}, {"COM1", "1", "1"}, "1 not-whole 02:00.0 register 3c", "",
         2},
        {"store", {"no-first-bridge"}, {"COM1", "1", "3"}, "", "the store failed", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Soak soak(c.fault.empty() ? std::vector<std::vector<std::string>>{}
                                  : std::vector<std::vector<std::string>>{c.fault});
        testkit::RunResult r = soak.cycle(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> got = outcomes(soak.file("cycles.csv"));
        if (c.row.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, std::vector<std::string>{c.row});
        }
        if (c.stopped.empty()) {
            EXPECT_EQ(r.out.find("stopped:"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("stopped: " + c.stopped + "\n"), std::string::npos) << r.out;
        }
    }
}

// The whole summary and CSV of a short run: what each column holds.
TEST(FixkitCycle, TheCsvAndTheSummaryOfARun)
{
    Soak soak({{"stuck", "02:00.1", "0x3c", "51"}});
    testkit::RunResult r = soak.cycle({"-k", "--wait", "0.01", "COM1", "1", "3"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    std::vector<std::vector<std::string>> got = rows(soak.file("cycles.csv"));
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); i++) {
        const auto &row = got[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(i + 1));
        EXPECT_EQ(row[1].size(), std::string("2027-01-02T05:56:06.250+00:00").size()) << row[1];
        EXPECT_EQ(row[2], "0");
        EXPECT_EQ(row[4], "0");
        for (int ms : {3, 5, 7})
            EXPECT_GT(std::stod(row[ms]), 0.0);
    }
    // The stuck byte ignores its next 51 writes: the first restore's write
    // and its 50 retries.
    EXPECT_EQ(got[0][6], "2");
    EXPECT_EQ(got[0][8], "");
    EXPECT_EQ(got[0][9], "not-whole");
    EXPECT_EQ(got[0][10], "02:00.1 register 3c");
    EXPECT_EQ(got[1][6], "0");
    EXPECT_EQ(got[1][8], "0x0000");
    EXPECT_EQ(got[1][9], "whole");
    EXPECT_EQ(got[1][10], "");
    std::vector<std::string> summary = lines_of(r.out);
    ASSERT_EQ(summary.size(), 9u) << r.out;
    EXPECT_EQ(summary[0], "fixkit-cycle: slot 1 through COM1, 3 cycles, going on after a restore not whole");
    EXPECT_EQ(summary[1].rfind("started: ", 0), 0u);
    EXPECT_EQ(summary[2], "ran: 0:00:00");
    EXPECT_EQ(summary[3], "store: kepmora exit status 0, kepmora.log 0x0000");
    EXPECT_EQ(summary[4], "cycles run: 3 of 3");
    EXPECT_EQ(summary[5], "whole: 2");
    EXPECT_EQ(summary[6], "not whole: 1 (cycle 1)");
    EXPECT_EQ(summary[7], "not restored:");
    EXPECT_EQ(summary[8], "  02:00.1 register 3c: cycle 1");
    EXPECT_EQ(r.err, "") << "no progress line in a pipe";
}

// The progress line goes to a terminal, and only there: with standard
// error a pty it is there, each form of it over the one before, cleared
// before the summary.
TEST(FixkitCycle, TheProgressLineIsShownOnATerminalOnly)
{
    Soak soak;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
        int null = open("/dev/null", O_RDONLY);
        if (tty < 0 || null < 0 || chdir(soak.dir.path().c_str()) != 0)
            _exit(126);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(tty, 2);
        setenv("PCIFIX_WAITS", "record", 1);
        std::string program = testkit::sim_program("fixkit-cycle");
        execl(program.c_str(), "fixkit-cycle", "COM1", "1", "5", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string printed, shown;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, (size_t)n);
    int status = 0;
    waitpid(pid, &status, 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, (size_t)n);
    close(master);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    EXPECT_EQ(shown.rfind("\rcycle 1 of 5, 0:00:00 so far, ? left, 0 not whole", 0), 0u) << shown;
    EXPECT_NE(shown.find("\rcycle 5 of 5, 0:00:00 so far, about 0:00:00 left, 0 not whole"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.back(), '\r') << "the line cleared";
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(printed, soak.file("summary.txt"));
}

// SIGTERM in the middle of a run: the cycle under way ends, its row is
// written whole, the summary says why the run ended; exit status 1.
TEST(FixkitCycle, ASignalEndsTheRunWithItsRecordWhole)
{
    Soak soak;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(soak.dir.path().c_str()) != 0)
            _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setpgid(0, 0);
        setenv("PCIFIX_WAITS", "record", 1);
        std::string program = testkit::sim_program("fixkit-cycle");
        execl(program.c_str(), "fixkit-cycle", "COM1", "1", "100000", (char *)nullptr);
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!testkit::file_exists(soak.dir.file("cycles.csv")) ||
            lines_of(testkit::read_file(soak.dir.file("cycles.csv"))).size() < 20) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string csv = soak.file("cycles.csv");
    ASSERT_EQ(csv.back(), '\n');
    std::vector<std::string> got = outcomes(csv);
    ASSERT_GE(got.size(), 20u);
    for (size_t i = 0; i + 1 < got.size(); i++)
        EXPECT_EQ(got[i], std::to_string(i + 1) + " whole");
    std::string summary = soak.file("summary.txt");
    EXPECT_NE(summary.find("cycles run: " + std::to_string(got.size()) + " of 100000\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("stopped: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("Terminated"), std::string::npos) << summary;
}

// The run's files, made as the kit makes files: a folder with an earlier
// run's files, or a link where one goes, is refused before anything runs;
// --dir makes its folder, and the simulated tools there keep the fixture
// of the folder fixkit-cycle was started in.
TEST(FixkitCycle, TheRunsFilesAreNewAndTheFixtureStays)
{
    for (const char *name : {"cycles.csv", "steps.log", "summary.txt"}) {
        SCOPED_TRACE(name);
        Soak soak;
        testkit::write_file(soak.dir.file("target"), "kept");
        ASSERT_EQ(symlink("target", soak.dir.file(name).c_str()), 0);
        testkit::RunResult r = soak.cycle({"COM1", "1", "2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(name) + " is there, from an earlier run"), std::string::npos) << r.err;
        EXPECT_EQ(soak.file("target"), "kept");
        EXPECT_FALSE(testkit::file_exists(soak.dir.file("shed.txt"))) << "nothing ran";
    }
    Soak soak({{"stuck", "02:00.0", "0x3c"}});
    testkit::RunResult r = soak.cycle({"--dir", "run/one", "COM1", "1", "2"});
    EXPECT_EQ(r.status, 1) << "no folder run/ to make one/ in";
    EXPECT_NE(r.err.find("cannot make the folder run/one"), std::string::npos) << r.err;
    r = soak.cycle({"--dir=run", "COM1", "1", "2"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("02:00.0 register 3c: cycle 1"), std::string::npos) << "the fixture's fault";
    for (const char *name : {"cycles.csv", "steps.log", "summary.txt", "shed.txt", "kepmora.log", "relanto.log"})
        EXPECT_TRUE(testkit::file_exists(soak.dir.file(std::string("run/") + name))) << name;
    EXPECT_FALSE(testkit::file_exists(soak.dir.file("run/fixture.txt")));
    EXPECT_FALSE(testkit::file_exists(soak.dir.file("shed.txt")));
    r = soak.cycle({"--dir=run", "COM1", "1", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("run/cycles.csv is there, from an earlier run"), std::string::npos) << r.err;
}

// fixkit-cycle runs the programs beside it, and nothing without them.
TEST(FixkitCycle, NeedsTheToolsBesideIt)
{
    testkit::TempDir dir;
    fs::copy_file(testkit::sim_program("fixkit-cycle"), dir.file("fixkit-cycle"));
    testkit::RunOptions o;
    o.cwd = dir.path();
    testkit::RunResult r = testkit::run({dir.file("fixkit-cycle"), "COM1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fixkit-cycle: no program " + dir.file("kepmora") + " beside fixkit-cycle\n");
    EXPECT_FALSE(testkit::file_exists(dir.file("cycles.csv")));
}

TEST(FixkitCycle, TakesTheCommandLineAsCycleDoes)
{
    struct {
        std::vector<std::string> args;
        std::string error;  // empty: taken
        char port, slot;
        long count;
        bool keep_going;
        double wait;
        std::string folder;
    } cases[] = {
        {{}, "", '1', '1', 1, false, 0, ""},
        {{"com2", "a", "500"}, "", '2', 'A', 500, false, 0, ""},
        {{"-k", "--wait", "2.5", "-d", "soak", "COM1", "2", "999999"}, "", '1', '2', 999999, true, 2.5, "soak"},
        {{"--keep-going", "--wait=30", "--dir=x", "COM1"}, "", '1', '1', 1, true, 30, "x"},
        {{"--", "COM1", "1", "7"}, "", '1', '1', 7, false, 0, ""},
        {{"COM3"}, "'COM3' is no port: COM1 or COM2", 0, 0, 0, false, 0, ""},
        {{"5"}, "'5' is no port: COM1 or COM2", 0, 0, 0, false, 0, ""},
        {{"COM1", "3"}, "'3' is no slot: 1, 2 or A", 0, 0, 0, false, 0, ""},
        {{"COM1", "1", "0"}, "'0' cycles: the count is 1 to 999999", 0, 0, 0, false, 0, ""},
        {{"COM1", "1", "1000000"}, "'1000000' cycles: the count is 1 to 999999", 0, 0, 0, false, 0, ""},
        {{"COM1", "1", "5x"}, "'5x' cycles: the count is 1 to 999999", 0, 0, 0, false, 0, ""},
        {{"COM1", "1", "5", "KEEPGOING"},
         "'KEEPGOING': after the port, the slot and the count, nothing more", 0, 0, 0, false, 0, ""},
        {{"--wait", "-1"}, "--wait takes seconds, 0 to 86400 ('-1')", 0, 0, 0, false, 0, ""},
        {{"--wait", "1e3"}, "--wait takes seconds, 0 to 86400 ('1e3')", 0, 0, 0, false, 0, ""},
        {{"--wait"}, "--wait needs a value", 0, 0, 0, false, 0, ""},
        {{"--dir="}, "--dir needs a folder", 0, 0, 0, false, 0, ""},
        {{"-x"}, "unknown option '-x'", 0, 0, 0, false, 0, ""},
        {{"--keep-going=yes"}, "unknown option '--keep-going=yes'", 0, 0, 0, false, 0, ""},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        cycle::Options o;
        std::string error;
        bool taken = cycle::parse_options(c.args, &o, &error);
        EXPECT_EQ(taken, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (!taken)
            continue;
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.slot, c.slot);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(o.keep_going, c.keep_going);
        EXPECT_EQ(o.wait_seconds, c.wait);
        EXPECT_EQ(o.folder, c.folder);
    }
    // The program itself: the message and the usage on stderr, exit status 1.
    Soak soak;
    testkit::RunResult r = soak.cycle({"COM1", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("fixkit-cycle: '9' is no slot: 1, 2 or A\nUsage: fixkit-cycle ", 0), 0u) << r.err;
    r = soak.cycle({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cycle::USAGE);
}

// relanto.log as fixkit-cycle reads it: the lines that name a register, a
// function or a short data line, the final status when one ends the log.
TEST(FixkitCycle, ReadsWhatRelantoNamed)
{
    struct {
        std::string log;
        std::vector<std::string> named;
        std::string status;
    } cases[] = {
        {"0x0000", {}, "0x0000"},
        {"", {}, ""},
        {"0x2000 0x02 0x00 0x01 0x3c 0x0000020A 0x00000200\r\n", {"02:00.1 register 3c"}, ""},
        {"0x2001 0x02 0x04 0x00\r\n0x2002 0x02 0x01 0x03 0x0019 0x0040\r\n0x0005",
         {"02:04.0 absent", "02:01.3 short data line"},
         "0x0005"},
        {"0x2001 0x02 0x1F 0x07\r\n0x2001 0x02 0x04\r\nnot a line of relanto's\r\n0x2000 0x02 0x00 0x00\r\n0x0003",
         {"02:1f.7 absent"},
         "0x0003"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        cycle::RestoreLog log = cycle::read_restore_log(c.log);
        EXPECT_EQ(log.named, c.named);
        EXPECT_EQ(log.status, c.status);
    }
}

}  // namespace
