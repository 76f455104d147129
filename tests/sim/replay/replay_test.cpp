// `fixture replay`: a simulated tool run against a trace of an earlier run
// (PCIFIX_TRACE here; PCITRACE.COM's files in tests/pcbios and tests/dos)
// gives the same console, files and exit status without a fixture; a run
// that differs from the trace stops at the first call that does, naming it
// and the trace's line, with exit status 3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

using testkit::RunResult;

class Replay : public ::testing::Test {
protected:
    Replay()
    {
        mkdir(dir.file("pc").c_str(), 0755);
        mkdir(dir.file("desk").c_str(), 0755);
    }
    // The simulated fixture's run, traced to trace.txt: the "fixture PC".
    RunResult on_pc(const std::string &program, const std::vector<std::string> &args = {})
    {
        return testkit::SimFolder(dir.file("pc"), dir.file("fixture.txt"), dir.file("trace.txt")).run(program, args);
    }
    RunResult fixture(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{testkit::sim_program("fixture"), "--file", dir.file("fixture.txt")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv);
    }
    // `fixture replay` in desk/, its own calls traced to desk.txt.
    RunResult replay(const std::vector<std::string> &args, const std::string &trace = "")
    {
        testkit::RunOptions o;
        o.cwd = dir.file("desk");
        o.env["PCIFIX_FIXTURE"] = dir.file("desk/fixture.txt");
        o.env["PCIFIX_TRACE"] = dir.file("desk.txt");
        std::vector<std::string> argv{testkit::sim_program("fixture"), "replay",
                                      trace.empty() ? dir.file("trace.txt") : trace};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv, o);
    }
    std::string pc(const std::string &name) { return testkit::read_file(dir.file("pc/" + name)); }
    std::string desk(const std::string &name) { return testkit::read_file(dir.file("desk/" + name)); }
    // The trace's line `n`, without its line end.
    std::string trace_line(int n)
    {
        for (const host::TraceEntry &e : testkit::read_trace(dir.file("trace.txt")))
            if (e.line == n)
                return host::format_trace_entry(e);
        return "";
    }

    testkit::TempDir dir;
};

// A store that fails, a store, slot off and on, restore, each replayed in a
// folder of its own given the PC's save file: the same console, files and
// exit status, the same calls, and no fixture file made.
TEST_F(Replay, EachRunComesOutAsOnThePc)
{
    ASSERT_EQ(0, fixture({"init"}).status);
    ASSERT_EQ(0, fixture({"fault", "stuck", "02:00.0", "0x3c"}).status);
    ASSERT_EQ(0, fixture({"fault", "read-fail", "02:04.0", "0x2c"}).status);
    struct Step {
        const char *program;
        std::vector<std::string> args;
        std::vector<std::string> files;  // the same on the PC and the desk afterwards
        std::vector<std::string> before;  // a fixture command on the PC first
    };
    // The store that meets the read failure stores nothing; the one after
    // the fault is cleared gives the restore its save file.
    const Step steps[] = {
        {"kepmora", {}, {}, {}},
        {"kepmora", {}, {"shed.txt", "kepmora.log"}, {"clear", "read-fail"}},
        {"dorvik", {"/C1", "/S1", "/OFF"}, {}, {}},
        {"dorvik", {"/C1", "/S1", "/ON"}, {}, {}},
        {"relanto", {"0", "shed.txt"}, {"relanto.log"}, {}},
        {"dorvik", {"/C2", "/S1", "/ON"}, {}, {}},
    };
    const size_t count = sizeof steps / sizeof steps[0];
    std::vector<RunResult> ran;
    for (const Step &s : steps) {
        if (!s.before.empty()) {
            ASSERT_EQ(0, fixture(s.before).status);
        }
        ran.push_back(on_pc(s.program, s.args));
    }
    EXPECT_EQ(1, ran[0].status) << "the read failure";
    EXPECT_EQ(0, ran[1].status);
    EXPECT_EQ(2, ran[4].status) << "the stuck register";
    EXPECT_EQ(255, ran[5].status) << "no COM2";
    std::vector<host::TraceEntry> trace = testkit::read_trace(dir.file("trace.txt"));
    ASSERT_EQ(count, host::trace_runs(trace).size());
    for (size_t i = 0; i < count; ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE(s.program + (" run " + std::to_string(i + 1)));
        if (std::string(s.program) == "relanto")
            testkit::write_file(dir.file("desk/shed.txt"), pc("shed.txt"));
        std::remove(dir.file("desk.txt").c_str());
        std::vector<std::string> args = {"--run", std::to_string(i + 1), "--", s.program};
        args.insert(args.end(), s.args.begin(), s.args.end());
        RunResult r = replay(args);
        EXPECT_EQ(ran[i].status, r.status) << r.err;
        EXPECT_EQ(ran[i].out, r.out);
        EXPECT_NE(std::string::npos, r.err.find("as the trace has them")) << r.err;
        for (const std::string &f : s.files)
            EXPECT_EQ(pc(f), desk(f)) << f;
        std::vector<host::TraceRun> runs = host::trace_runs(trace);
        std::vector<host::TraceEntry> one(trace.begin() + (long)runs[i].begin, trace.begin() + (long)runs[i].end);
        EXPECT_EQ(testkit::trace_calls(one, 0x1A), testkit::trace_calls(testkit::read_trace(dir.file("desk.txt")), 0x1A));
        EXPECT_EQ(testkit::trace_calls(one, 0x14), testkit::trace_calls(testkit::read_trace(dir.file("desk.txt")), 0x14));
    }
    EXPECT_FALSE(testkit::file_exists(dir.file("desk/fixture.txt")));
}

// A restore given another save file than the PC's stops at its first write
// that differs; another program at its first call that differs; a run that
// makes fewer calls than the trace's, or ends with another status, is told
// so. Each ends with exit status 3 and names the call and the trace's line.
TEST_F(Replay, TheFirstDifferenceStopsTheRunAndSaysWhere)
{
    ASSERT_EQ(0, fixture({"init"}).status);
    ASSERT_EQ(0, on_pc("kepmora").status);
    ASSERT_EQ(0, fixture({"power", "1", "off"}).status);
    ASSERT_EQ(0, fixture({"power", "1", "on"}).status);
    ASSERT_EQ(0, on_pc("relanto").status);
    std::string saved = pc("shed.txt");

    // 02:00.0's interrupt line (register 3Ch, field 61 of line 6) changed.
    std::string edited = saved;
    size_t line6 = 0;
    for (int n = 1; n < 6; ++n)
        line6 = edited.find("\r\n", line6) + 2;
    ASSERT_EQ(" 11", edited.substr(line6 + 60 * 4 + 1, 3));
    edited.replace(line6 + 60 * 4 + 1, 3, "  9");
    testkit::write_file(dir.file("desk/shed.txt"), edited);
    RunResult r = replay({"--run", "2", "--", "relanto"});
    EXPECT_EQ(3, r.status);
    // "replay: call 308, B10Dh (write double word 02:00.0 register 3Ch), is
    // not the trace's: TRACE line 317 has B10Dh (...)"
    size_t at = r.err.find("B10Dh (write double word 02:00.0 register 3Ch), is not the trace's: ");
    ASSERT_NE(std::string::npos, at) << r.err;
    size_t line_at = r.err.find(" line ", at);
    ASSERT_NE(std::string::npos, line_at) << r.err;
    int line = std::stoi(r.err.substr(line_at + 6));
    EXPECT_EQ(0u, trace_line(line).find("int 1a eax=0000b10d ebx=00000200 ecx=0000010b ")) << trace_line(line);
    EXPECT_NE(std::string::npos, r.err.find("program: int 1a eax=0000b10d ebx=00000200 ecx=00000109 ")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("Restore 4 device(s)")) << "the run went on:\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Restore 1 function")) << "the console up to there:\n" << r.out;

    // relanto against the store's run: its second call is the first that differs.
    testkit::write_file(dir.file("desk/shed.txt"), saved);
    r = replay({"--", "relanto"});
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.err.find("replay: call 2, B109h (read word 00:05.0 register 00h), is not the "
                                            "trace's: " + dir.file("trace.txt") + " line 6 has B102h (find device)"))
        << r.err;

    // The store's help page makes one call of the trace's 820.
    r = replay({"--run", "1", "--", "kepmora", "/?"});
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.err.find("the program ended after 1 call(s); run 1 (line 1: kepmora) of ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("has 820, the next at line 6: B102h (find device)")) << r.err;

    // The same calls, another exit status than the trace's.
    std::string text = testkit::read_file(dir.file("trace.txt"));
    size_t exit_at = text.find("\nexit 0\n");
    ASSERT_NE(std::string::npos, exit_at);
    text.replace(exit_at, 8, "\nexit 2\n");
    testkit::write_file(dir.file("edited.txt"), text);
    r = replay({"--", "kepmora"}, dir.file("edited.txt"));
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.err.find("the program ended with exit status 0, run 1 (line 1: kepmora) with 2"))
        << r.err;
}

TEST_F(Replay, WhatCannotBeReplayedIsRefused)
{
    testkit::write_file(dir.file("trace.txt"), "run kepmora\ncli\nint 1a eax=0000b101\n");
    RunResult r = replay({"--", "kepmora"});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find(dir.file("trace.txt") + ":3: a call needs")) << r.err;
    testkit::write_file(dir.file("trace.txt"), "run kepmora\ncli\n");
    r = replay({"--run", "2", "--", "kepmora"});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("has 1 run(s), no run 2")) << r.err;
    r = replay({"kepmora"});
    EXPECT_EQ(1, r.status);
    r = replay({"--run", "0", "--", "kepmora"});
    EXPECT_EQ(1, r.status);
    r = replay({"--", "ls"});
    EXPECT_EQ(1, r.status) << "a bare name other than the kit's tools";
    EXPECT_NE(std::string::npos, r.err.find("PROGRAM is kepmora, relanto, dorvik")) << r.err;
    r = replay({"--", "/bin/true"});
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.err.find("did not replay the trace")) << r.err;
    // --help after -- is the tool's: its call is past the end of the run.
    r = replay({"--", "kepmora", "--help"});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("Usage: fixture replay")) << r.out;
}

}  // namespace
