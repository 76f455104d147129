#include "dosbox.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "serve_process.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace dosbox {

namespace {

const char DOSBOX[] = "/usr/bin/dosbox";

// tools/dosbox-config.sh's configuration: `work_dir` as C: and current, the
// runner's folder as D:, the caller's commands, then the batch and exit.
testkit::RunResult config(const std::string &work_dir, const std::string &runner_dir, const Options &options)
{
    std::vector<std::string> argv = {std::string(KIT_SOURCE_DIR) + "/tools/dosbox-config.sh",
                                     "--captures", runner_dir,
                                     "--serial", "1", options.serial1,
                                     "--serial", "2", options.serial2,
                                     "--serial", "3", options.serial3,
                                     "--mount", "c", work_dir,
                                     "--mount", "d", runner_dir,
                                     "--", "c:"};
    argv.insert(argv.end(), options.autoexec.begin(), options.autoexec.end());
    // `call` returns to the commands after it; without it `exit` would not be reached and DOSBox
    // would stay open until the timeout.
    argv.push_back("call d:\\RUN.BAT");
    argv.push_back("exit");
    return testkit::run(argv);
}

// One command of the batch: `setup` runs first (unless empty), then `command`
// with its output and ERRORLEVEL caught.
struct Step {
    std::string setup;
    std::string command;
};

// IF ERRORLEVEL n is true for every level from n up, so the last SET that
// runs is the exact level. Step i leaves OUTi.TXT and RCi.TXT on D:.
std::string batch(const std::vector<Step> &steps)
{
    std::string b = "@echo off\r\n";
    for (size_t i = 0; i < steps.size(); i++) {
        const std::string n = std::to_string(i);
        if (!steps[i].setup.empty())
            b += steps[i].setup + "\r\n";
        b += steps[i].command + " > d:\\OUT" + n + ".TXT\r\n";
        // Exit code 3 makes the tests for 0, 1, 2 and 3 true, so RC ends as 3. Level 0 is true for
        // each command, so the value of an earlier step is overwritten. The order must stay
        // ascending.
        for (int level = 0; level <= 255; level++)
            b += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" +
                 std::to_string(level) + "\r\n";
        b += "echo %RC%> d:\\RC" + n + ".TXT\r\n";
    }
    return b;
}

// Runs the steps in one DOSBox session, with `com` (when not empty) on D:.
std::vector<Result> session(const std::string &work_dir, const std::string &com,
                            const std::vector<Step> &steps, const Options &options)
{
    // Sized before anything can fail, so callers get one result per step even on the early
    // returns, where only the log is filled in.
    std::vector<Result> results(steps.size());
    if (!fs::exists(DOSBOX)) {
        for (Result &r : results)
            r.log = std::string(DOSBOX) + " is missing: apt-get install dosbox";
        return results;
    }
    testkit::TempDir runner;
    // The work directory is made absolute because DOSBox is started with the runner's folder as
    // its current directory, where a relative path would lead elsewhere.
    testkit::RunResult conf = config(fs::absolute(work_dir).string(), runner.path(), options);
    if (conf.status != 0) {
        for (Result &r : results)
            r.log = "tools/dosbox-config.sh failed: " + conf.err;
        return results;
    }
    // Copied under its own file name, which is the name `run_each` puts after `d:\`.
    if (!com.empty())
        fs::copy_file(com, runner.file(fs::path(com).filename().string()));
    testkit::write_file(runner.file("RUN.BAT"), batch(steps));
    testkit::write_file(runner.file("dosbox.conf"), conf.out);

    testkit::RunOptions run_options;
    run_options.cwd = runner.path();
    run_options.timeout_seconds = options.timeout_seconds;
    // DOSBox keeps its own config under HOME; a fresh one per run keeps
    // parallel runs apart and works where HOME is not writable.
    run_options.env["HOME"] = runner.path();
    // SDL's dummy drivers let DOSBox run without a display or a sound device.
    run_options.env["SDL_VIDEODRIVER"] = "dummy";
    run_options.env["SDL_AUDIODRIVER"] = "dummy";
    testkit::RunResult r = testkit::run({DOSBOX, "-conf", runner.file("dosbox.conf")}, run_options);
    // Each step is judged by its own RC file and not by the status of DOSBox, so steps that
    // finished before a timeout keep their results. The log is that of the whole session, the same
    // for each step.
    for (size_t i = 0; i < steps.size(); i++) {
        Result &result = results[i];
        const std::string n = std::to_string(i);
        result.log = r.out + r.err;
        if (!testkit::file_exists(runner.file("RC" + n + ".TXT"))) {
            result.log += "\n(no exit code of run " + n + ": DOSBox status " +
                          std::to_string(r.status) + ")";
            continue;
        }
        result.finished = true;
        // `stoi` stops at the CR LF that `echo` writes after the number.
        result.exit_code = std::stoi(testkit::read_file(runner.file("RC" + n + ".TXT")));
        if (testkit::file_exists(runner.file("OUT" + n + ".TXT")))
            result.console = testkit::read_file(runner.file("OUT" + n + ".TXT"));
    }
    return results;
}

}  // namespace

std::string program(const std::string &name)
{
    return std::string(KIT_DOS_DIR) + "/" + name;
}

std::vector<Result> run_each(const std::string &work_dir, const std::string &com,
                             const std::vector<std::string> &tails, const Options &options)
{
    std::vector<Run> runs;
    for (const std::string &tail : tails)
        runs.push_back({tail, ""});
    return run_each(work_dir, com, runs, options);
}

// Each step first changes to its folder from the root of C:, so one run's directory does not carry
// over to the next. An empty folder gives `cd \`, the root itself.
std::vector<Result> run_each(const std::string &work_dir, const std::string &com,
                             const std::vector<Run> &runs, const Options &options)
{
    const std::string name = fs::path(com).filename().string();
    std::vector<Step> steps;
    for (const Run &run : runs)
        steps.push_back({"cd \\" + run.folder,
                         "d:\\" + name + (run.tail.empty() ? "" : " " + run.tail)});
    return session(work_dir, com, steps, options);
}

std::vector<Result> run_with_controller(const std::string &fixture_file, const std::string &work_dir,
                                        const std::string &com, int port, const std::vector<std::string> &tails,
                                        std::vector<std::string> *frames)
{
    // Port 0 lets the system choose a free port, so tests can run side by side.
    ServeProcess server(fixture_file, {"controller", "--listen", "127.0.0.1:0", "--once"});
    EXPECT_TRUE(server.started()) << server.error();
    // The check above only records the failure, so the function has to return here; the results
    // are default ones, one per tail.
    if (!server.started())
        return std::vector<Result>(tails.size());
    Options options;
    (port == 1 ? options.serial1 : options.serial2) = server.nullmodem();
    std::vector<Result> results = run_each(work_dir, com, tails, options);
    // Called after DOSBox has ended, so the log covers the whole connection.
    std::string log = server.finish();
    std::istringstream in(log);
    std::string line;
    std::vector<std::string> other;
    while (std::getline(in, line)) {
        // Lines starting with "frame " go to the caller without those six characters. What remains
        // must be exactly one connect and one disconnect.
        if (line.rfind("frame ", 0) == 0)
            frames->push_back(line.substr(6));
        else
            other.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"connected", "disconnected"}), other) << log;
    return results;
}

std::vector<Result> run_commands(const std::string &work_dir,
                                 const std::vector<std::string> &commands,
                                 const Options &options)
{
    // The steps have no setup, so a `cd` in one command still holds for the next.
    std::vector<Step> steps;
    for (const std::string &command : commands)
        steps.push_back({"", command});
    return session(work_dir, "", steps, options);
}

Served run_served(const std::string &fixture, const std::string &drive, const std::string &log,
                  const std::vector<std::string> &commands, int timeout_seconds)
{
    std::vector<std::string> argv = {std::string(KIT_SOURCE_DIR) + "/tools/dosbox.sh", "--fixture", fixture,
                                     "--drive", drive, "--log", log};
    for (const std::string &c : commands) {
        argv.push_back("-c");
        argv.push_back(c);
    }
    testkit::RunOptions options;
    options.env["BUILD_DIR"] = KIT_BINARY_DIR;
    options.timeout_seconds = timeout_seconds;
    testkit::RunResult r = testkit::run(argv, options);
    // The script's first line names drive C:; anything after it is an error.
    const std::string shown =
        "tools/dosbox.sh: drive C: is " + std::filesystem::weakly_canonical(drive).string() + "\n";
    // Takes the expected first line off, so a clean run leaves this empty. If the line differs, a
    // note is put in front of the text, and a caller that expects no errors sees the failure.
    std::string errors = r.err;
    if (errors.compare(0, shown.size(), shown) == 0)
        errors.erase(0, shown.size());
    else
        errors = "the first line is not '" + shown + "':\n" + errors;
    return {r.status, r.out, errors};
}

std::vector<LogEntry> read_serve_log(const std::string &path)
{
    std::vector<LogEntry> entries;
    for (host::TraceEntry e : testkit::read_trace(path)) {
        LogEntry l;
        l.ms = e.time.ms;
        e.time = host::TraceTime();
        l.text = host::format_trace_entry(e);
        l.entry = e;
        entries.push_back(l);
    }
    return entries;
}

Result run(const std::string &work_dir, const std::string &com, const std::string &args,
           const Options &options)
{
    // The vector type is spelled out to choose the overload that takes tails. One tail gives one
    // result, so index 0 exists even when DOSBox could not start.
    return run_each(work_dir, com, std::vector<std::string>{args}, options)[0];
}

}  // namespace dosbox
