// PCITRACE.COM in DOSBox: loaded above PCILINK it keeps the very calls that
// `fixture serve` logs, line for line in the one trace format, with each
// program's run, opens and exit; DORVIK's serial calls through DOSBox's
// BIOS; a full buffer; loading, writing (appended) and unloading. Each
// program's run in its file, replayed on the host, prints what it printed
// in DOSBox.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "dosbox.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

using host::TraceEntry;

// The number of the run of `program` (its name ends so), 1 the first, or 0.
int run_of(const std::vector<TraceEntry> &trace, const std::string &program, int nth = 1)
{
    // The number returned is 1-based so that 0 can mean "none"; it is the same numbering that
    // entries_of and the replay's --run take.
    std::vector<host::TraceRun> runs = host::trace_runs(trace);
    for (size_t i = 0; i < runs.size(); ++i) {
        // A run without a start entry gets the empty name, which the length test below rules out
        // for a program's name. That test also keeps the subtraction from wrapping round. `--nth`
        // comes last in the condition, so only matching runs count down: with nth = 2 the first
        // match leaves 1 and the search goes on.
        const std::string name = runs[i].start ? runs[i].start->text : "";
        if (name.size() >= program.size() && name.compare(name.size() - program.size(), std::string::npos, program) == 0 &&
            --nth == 0)
            return (int)i + 1;
    }
    return 0;
}

// The entries of run `number` (1 the first).
std::vector<TraceEntry> entries_of(const std::vector<TraceEntry> &trace, int number)
{
    std::vector<host::TraceRun> runs = host::trace_runs(trace);
    // run_of's 0 ends here as an empty list. Callers that take front() or back() of the result
    // must therefore check the number first.
    if (number < 1 || (size_t)number > runs.size())
        return {};
    // begin and end are indexes into the whole trace, end being one past the run's last entry.
    const host::TraceRun &r = runs[(size_t)number - 1];
    return std::vector<TraceEntry>(trace.begin() + (long)r.begin, trace.begin() + (long)r.end);
}

std::vector<std::string> opens(const std::vector<TraceEntry> &run)
{
    // Mode and name of each open, in the order they happened, such as "w kepmora.log"; the tests
    // compare the whole list, so an extra open or a changed order shows.
    std::vector<std::string> out;
    for (const TraceEntry &e : run)
        if (e.kind == TraceEntry::OPEN)
            out.push_back(e.detail + " " + e.text);
    return out;
}

// `fixture replay` of run `number` in `desk`.
testkit::RunResult replay(const std::string &trace, int number, const std::string &desk,
                          const std::vector<std::string> &program)
{
    testkit::RunOptions o;
    // The program runs with `desk` as its current folder, so what it writes under a bare name is
    // found there afterwards, and a second replay in the same folder finds the files of the first.
    o.cwd = desk;
    std::vector<std::string> argv{testkit::sim_program("fixture"), "replay", trace, "--run", std::to_string(number),
                                  "--"};
    // The program and its arguments come after the "--", apart from the replay's own options.
    argv.insert(argv.end(), program.begin(), program.end());
    return testkit::run(argv, o);
}

TEST(Pcitrace, KeepsTheCallsTheServeLogsAndTheRunsReplayOnTheHost)
{
    testkit::TempDir host;
    // PCITRACE has to come first to see both programs, and its /W last, when both have ended and
    // their exits are in the buffer.
    dosbox::Served run = dosbox::run_served(host.file("fixture.txt"), host.file("dos"), host.file("serve.log"),
                                            {"PCITRACE", "KEPMORA", "RELANTO", "PCITRACE /W TRACE.TXT"});
    ASSERT_EQ("", run.errors);
    ASSERT_EQ(0, run.status) << run.console;
    EXPECT_NE(std::string::npos, run.console.find("bytes resident")) << run.console;
    EXPECT_NE(std::string::npos, run.console.find("PCITRACE: 1231 calls of ")) << run.console;

    std::vector<TraceEntry> trace = testkit::read_trace(host.file("dos/TRACE.TXT"));
    std::vector<TraceEntry> served = testkit::read_trace(host.file("serve.log"));
    std::vector<std::string> kept = testkit::trace_calls(trace, 0x1A);
    // The two lists are taken at opposite ends of the link. Equality alone would also hold for two
    // empty lists, so the count is checked as well: 1231 in all, of which KEPMORA's run below
    // makes 820.
    ASSERT_EQ(testkit::trace_calls(served, 0x1A), kept) << "the trace's calls and the serve's log";
    ASSERT_EQ(1231u, kept.size());
    for (const TraceEntry &e : trace) {
        // Only these four kinds carry a clock time; an entry of another kind must have none.
        bool timed = e.kind == TraceEntry::CALL || e.kind == TraceEntry::RUN || e.kind == TraceEntry::OPEN ||
                     e.kind == TraceEntry::EXIT;
        EXPECT_EQ(timed ? host::TraceTime::CLOCK : host::TraceTime::NONE, e.time.form) << host::format_trace_entry(e);
    }

    int store = run_of(trace, "KEPMORA.COM"), restore = run_of(trace, "RELANTO.COM");
    ASSERT_NE(0, store);
    ASSERT_NE(0, restore);
    // Both numbers are known not to be 0 here, so both lists come from real runs.
    std::vector<TraceEntry> store_run = entries_of(trace, store), restore_run = entries_of(trace, restore);
    EXPECT_EQ(820u, testkit::trace_calls(store_run, 0x1A).size());
    // The log, the save file looked at, the store's temporary file (put in
    // place of the save file by renames, which are no opens).
    EXPECT_EQ((std::vector<std::string>{"w kepmora.log", "r shed.txt", "w kepmora.$$$"}), opens(store_run));
    EXPECT_EQ((std::vector<std::string>{"w relanto.log", "r shed.txt"}), opens(restore_run));
    // The kind is checked before the number is read, since its meaning depends on it: an exit
    // status here, the count of lost calls in a FULL entry.
    ASSERT_EQ(TraceEntry::EXIT, store_run.back().kind);
    EXPECT_EQ(0u, store_run.back().number);
    EXPECT_EQ(0u, restore_run.back().number);
    // The run's serial ports as DOSBox's BIOS data area has them.
    ASSERT_GE(store_run.size(), 3u);
    // Entry 0 is the run's start; the port words follow it, the first being COM1's base address,
    // 3F8h.
    EXPECT_EQ("bda 0000 -> 03f8", host::format_trace_entry(store_run[1]));

    // On the host: each run's console as DOSBox printed it, its files too.
    testkit::TempDir desk;
    // The store is replayed before the restore, in one folder: the replayed relanto reads the
    // shed.txt that the replayed kepmora has just written.
    testkit::RunResult r = replay(host.file("dos/TRACE.TXT"), store, desk.path(), {"kepmora"});
    EXPECT_EQ(0, r.status) << r.err;
    // DOSBox's console holds the whole session, so the replay's output, its line ends made CR LF,
    // is looked for inside it.
    EXPECT_NE(std::string::npos, run.console.find(testkit::crlf(r.out))) << r.out;
    EXPECT_EQ(testkit::read_file(host.file("dos/SHED.TXT")), testkit::read_file(desk.file("shed.txt")));
    EXPECT_EQ(testkit::read_file(host.file("dos/KEPMORA.LOG")), testkit::read_file(desk.file("kepmora.log")));
    r = replay(host.file("dos/TRACE.TXT"), restore, desk.path(), {"relanto"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, run.console.find(testkit::crlf(r.out))) << r.out;
    EXPECT_EQ(testkit::read_file(host.file("dos/RELANTO.LOG")), testkit::read_file(desk.file("relanto.log")));
}

// DORVIK's int 14h calls through DOSBox's BIOS to the simulated controller,
// each run replayed on the host.
TEST(Pcitrace, KeepsTheSerialCallsOfDorvik)
{
    testkit::TempDir dir;
    // A folder of its own for DOSBox's drive, apart from the fixture file beside it.
    mkdir(dir.file("c").c_str(), 0755);
    // Port 0 lets the system pick a free port, so the address is known only once the server has
    // started; nullmodem() hands it to DOSBox's COM1 below.
    ServeProcess server(dir.file("fixture.txt"), {"controller", "--listen", "127.0.0.1:0", "--once"});
    ASSERT_TRUE(server.started()) << server.error();
    dosbox::Options options;
    options.serial1 = server.nullmodem();
    options.autoexec = {"mount e \"" KIT_DOS_DIR "\""};
    // The third DORVIK run names COM2, which no option here connects: it must fail with 255.
    std::vector<dosbox::Result> r = dosbox::run_commands(
        dir.file("c"), {"E:\\PCITRACE", "E:\\DORVIK /C1 /S1 /OFF", "E:\\DORVIK /C1 /S1 /ON", "E:\\DORVIK /C2 /S1 /ON",
                        "E:\\PCITRACE /W TRACE.TXT /U"},
        options);
    server.finish();
    ASSERT_EQ(5u, r.size());
    for (const dosbox::Result &x : r)
        ASSERT_TRUE(x.finished) << x.log;
    EXPECT_EQ("Slot[1] OFF --> OK\x06\r\n", r[1].console);
    EXPECT_EQ(0, r[2].exit_code) << r[2].console;
    EXPECT_EQ(255, r[3].exit_code);
    EXPECT_EQ(0, r[4].exit_code) << r[4].console;
    EXPECT_NE(std::string::npos, r[4].console.find("PCITRACE unloaded")) << r[4].console;

    std::vector<TraceEntry> trace = testkit::read_trace(dir.file("c/TRACE.TXT"));
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE("DORVIK run " + std::to_string(nth));
        int number = run_of(trace, "DORVIK.COM", nth);
        ASSERT_NE(0, number);
        std::vector<TraceEntry> run = entries_of(trace, number);
        // The run's start entry keeps the command's arguments as one string, split here at single
        // blanks. "/C1 /S1 /OFF" gives "/C1" (at 0, blank 3), "/S1" (at 4, blank 7) and "/OFF" (at
        // 8, no blank). With no blank left, `blank - at` is larger than the rest and substr stops
        // at the end. An empty string adds nothing to argv.
        const std::string args = run.front().detail;
        std::vector<std::string> argv{"dorvik"};
        for (size_t at = 0; at < args.size();) {
            size_t blank = args.find(' ', at);
            argv.push_back(args.substr(at, blank - at));
            at = blank == std::string::npos ? args.size() : blank + 1;
        }
        size_t calls = testkit::trace_calls(run, 0x14).size();
        if (nth == 3)
            EXPECT_EQ(0u, calls) << "COM2 does not exist";
        else
            EXPECT_GT(calls, 5u);
        testkit::TempDir desk;
        testkit::RunResult replayed = replay(dir.file("c/TRACE.TXT"), number, desk.path(), argv);
        // r[0] is the loading of PCITRACE, so the nth DORVIK run is also the result at index nth.
        EXPECT_EQ(r[(size_t)nth].exit_code, replayed.status) << replayed.err;
        EXPECT_EQ(r[(size_t)nth].console, testkit::crlf(replayed.out));
    }
}

// A buffer of 1 KB: the store runs as always, the trace keeps its first
// calls and its last line says how many were lost; a replay of that run
// stops where the trace ends.
TEST(Pcitrace, AFullBufferStopsKeepingAndSaysSo)
{
    testkit::TempDir host;
    dosbox::Served run = dosbox::run_served(host.file("fixture.txt"), host.file("dos"), host.file("serve.log"),
                                            {"PCITRACE /B 1", "KEPMORA", "PCITRACE /W TRACE.TXT"});
    ASSERT_EQ("", run.errors);
    ASSERT_EQ(0, run.status) << run.console;
    EXPECT_EQ("0x0000", testkit::read_file(host.file("dos/KEPMORA.LOG")));
    std::vector<TraceEntry> trace = testkit::read_trace(host.file("dos/TRACE.TXT"));
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(TraceEntry::FULL, trace.back().kind) << host::format_trace_entry(trace.back());
    std::vector<std::string> kept = testkit::trace_calls(trace, 0x1A);
    std::vector<std::string> served = testkit::trace_calls(testkit::read_trace(host.file("serve.log")), 0x1A);
    // As many calls as in the first test's store run: a full buffer must not change what the
    // program sends.
    ASSERT_EQ(820u, served.size());
    // Only a lower bound, since how many calls fit depends on the size of their entries.
    EXPECT_GT(kept.size(), 40u);
    // Kept and lost must add up: with 50 kept, the last entry would have to say 770.
    EXPECT_EQ(served.size(), kept.size() + trace.back().number);
    // The kept calls are the first ones without a gap; keeping never resumes after a loss.
    EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + (long)kept.size()), kept);
    EXPECT_NE(std::string::npos, run.console.find("the buffer was full: " + std::to_string(trace.back().number) +
                                                  " calls after its last entry were not kept"))
        << run.console;

    testkit::TempDir desk;
    testkit::RunResult r = replay(host.file("dos/TRACE.TXT"), run_of(trace, "KEPMORA.COM"), desk.path(), {"kepmora"});
    // The program cannot finish on a cut trace: the replay ends with a status of 3 and names the
    // full buffer as the reason.
    EXPECT_EQ(3, r.status);
    EXPECT_NE(std::string::npos, r.err.find("and its recorder's buffer was full")) << r.err;
}

// Without a PCI BIOS (plain DOSBox): KEPMORA's one call is kept all the same.
TEST(Pcitrace, LoadsOnceWritesAppendedAndUnloadsWhenWritten)
{
    testkit::TempDir dir;
    // Ctrl-Z marks the end of a DOS text file: if it stayed, a DOS reader would stop there and
    // miss what is appended.
    testkit::write_file(dir.file("EARLIER.TXT"), "# earlier\r\n\x1a");
    dosbox::Options options;
    options.autoexec = {"mount e \"" KIT_DOS_DIR "\""};
    // The order carries the state. The first four commands run with nothing installed and must
    // leave nothing resident. Then come a load, a refused second load, a recorded call, and an
    // unload refused because that call is unwritten. A write, another call and a write with /U
    // follow; after that PCITRACE is gone, and a fresh load can be unloaded at once.
    const std::vector<std::string> commands = {
        "E:\\PCITRACE /?", "E:\\PCITRACE /X", "E:\\PCITRACE /W T.TXT", "E:\\PCITRACE /B 99",
        "E:\\PCITRACE", "E:\\PCITRACE", "E:\\KEPMORA", "E:\\PCITRACE /U",
        "E:\\PCITRACE /W EARLIER.TXT", "E:\\KEPMORA", "E:\\PCITRACE /W EARLIER.TXT /U",
        "E:\\PCITRACE /W T.TXT", "E:\\PCITRACE", "E:\\PCITRACE /U"};
    std::vector<dosbox::Result> r = dosbox::run_commands(dir.path(), commands, options);
    ASSERT_EQ(commands.size(), r.size());
    // One exit code for each command, by index. The 1s at 6 and 9 are KEPMORA's own, for want of a
    // PCI BIOS; the others are PCITRACE's refusals.
    const int levels[] = {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < r.size(); ++i) {
        ASSERT_TRUE(r[i].finished) << commands[i] << r[i].log;
        EXPECT_EQ(levels[i], r[i].exit_code) << commands[i] << ":\n" << r[i].console;
    }
    EXPECT_NE(std::string::npos, r[0].console.find("PCITRACE /W FILE")) << r[0].console;
    EXPECT_NE(std::string::npos, r[1].console.find("PCITRACE /W FILE")) << "the usage for a bad option";
    EXPECT_EQ("PCITRACE is not installed\r\n", r[2].console);
    EXPECT_NE(std::string::npos, r[3].console.find("/B takes 1 to ")) << r[3].console;
    EXPECT_EQ("PCITRACE is already installed: a second one is not loaded\r\n", r[5].console);
    EXPECT_NE(std::string::npos, r[6].console.find("PCI BIOS not present")) << r[6].console;
    EXPECT_EQ("PCITRACE keeps 1 calls not written: PCITRACE /W FILE /U writes them first\r\n", r[7].console);
    // One call and not two: the write at index 8 had already taken the first, so each write holds
    // just what came since the last.
    EXPECT_EQ("PCITRACE: 1 calls of 1 runs written to EARLIER.TXT\r\nPCITRACE unloaded\r\n", r[10].console);
    // Nothing was recorded since this load, so /U needs no /W, unlike at index 7.
    EXPECT_EQ("PCITRACE unloaded\r\n", r[13].console);

    // Two writes after what was there, its Ctrl-Z written over.
    std::string text = testkit::read_file(dir.file("EARLIER.TXT"));
    // rfind with position 0 tests for a prefix: PCITRACE's first line must follow the old text
    // directly, with nothing left between.
    EXPECT_EQ(0u, text.rfind("# earlier\r\n# PCITRACE 1.0\r\n", 0)) << text;
    EXPECT_EQ(std::string::npos, text.find('\x1a'));
    std::vector<TraceEntry> trace = testkit::read_trace(dir.file("EARLIER.TXT"));
    std::vector<std::string> calls = testkit::trace_calls(trace, 0x1A);
    // One call from each write, so the second write did not replace the first.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0u, calls[0].find("int 1a eax=0000b101 ")) << calls[0];
    EXPECT_NE(std::string::npos, calls[0].find(" cf=1 if=0")) << "no PCI BIOS, interrupts masked: " << calls[0];
    EXPECT_NE(0, run_of(trace, "KEPMORA.COM", 2)) << "each KEPMORA a run of its own";
    // Both writes to T.TXT came while PCITRACE was not installed; a refused write must not leave
    // even an empty file.
    EXPECT_FALSE(testkit::file_exists(dir.file("T.TXT")));
}

}  // namespace
