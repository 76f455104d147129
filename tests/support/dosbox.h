// Runs a DOS program in DOSBox, headless, and hands back what it printed and
// its exit code.
#ifndef TESTS_SUPPORT_DOSBOX_H
#define TESTS_SUPPORT_DOSBOX_H

#include <string>
#include <vector>

#include "trace.h"

namespace dosbox {

struct Result {
    bool finished = false;  // the batch file ran to its end in time
    int exit_code = -1;     // the program's ERRORLEVEL, 0 to 255
    std::string console;    // the program's standard output, bytes as written
    std::string log;        // what DOSBox itself printed, for failure messages
};

struct Options {
    int timeout_seconds = 60;
    // DOSBox serial port settings, e.g. "dummy" or
    // "nullmodem server:127.0.0.1 port:5000 transparent:1".
    std::string serial1 = "disabled";
    std::string serial2 = "disabled";
    std::string serial3 = "disabled";
    // DOS commands run after the mounts and before the runs, e.g.
    // "imgmount a \"FILE\" -t floppy" and "a:".
    std::vector<std::string> autoexec;
};

// Runs `com` (a .COM file on the host) with the command tail `args`, with
// `work_dir` mounted as C: and current. The program itself and the runner's
// own files live on a second drive, so `work_dir` holds only what the
// program makes.
Result run(const std::string &work_dir, const std::string &com, const std::string &args,
           const Options &options = Options());

// The same for several runs in turn, in one DOSBox session (one start-up
// instead of many); one result each, in order. A run with a folder (an 8.3
// name of a folder in `work_dir`) has it as its current folder.
struct Run {
    std::string tail;
    std::string folder;
};
std::vector<Result> run_each(const std::string &work_dir, const std::string &com,
                             const std::vector<Run> &runs, const Options &options = Options());
std::vector<Result> run_each(const std::string &work_dir, const std::string &com,
                             const std::vector<std::string> &tails,
                             const Options &options = Options());

// DOS command lines run in turn in one session, on the drive and folder that
// `options.autoexec` leaves current (else `work_dir` as C:); one result each,
// with what the command printed and the ERRORLEVEL it left.
std::vector<Result> run_commands(const std::string &work_dir,
                                 const std::vector<std::string> &commands,
                                 const Options &options = Options());

// run_each with COM `port` (1 or 2) a nullmodem line to `fixture controller
// --listen` on `fixture_file`, the other port disabled; the controller's
// frame lines ("P0S1 reply OK<06>") go to `frames`. A controller that does
// not start, or that logs more than its one connection, fails the test.
std::vector<Result> run_with_controller(const std::string &fixture_file, const std::string &work_dir,
                                        const std::string &com, int port, const std::vector<std::string> &tails,
                                        std::vector<std::string> *frames);

// The path of a .COM file of build/dos.
std::string program(const std::string &name);

// tools/dosbox.sh without a window: `fixture serve` on the fixture file,
// PCILINK on COM3, the controller on COM1, `drive` as C:, each command in
// turn; the serve's log of calls and frames in `log`.
struct Served {
    int status = -1;      // the last command's ERRORLEVEL, or the script's failure
    std::string console;  // what the commands printed, CR LF
    std::string errors;   // what the script printed on failure, after the line naming C:
};
Served run_served(const std::string &fixture, const std::string &drive, const std::string &log,
                  const std::vector<std::string> &commands, int timeout_seconds = 180);

// The entries of a serve log, as the trace reader reads them: "+MS TEXT",
// MS the milliseconds since the line before.
struct LogEntry {
    double ms = 0;
    std::string text;  // "int 1a ...", "frame ...", ...: the line without its time
    host::TraceEntry entry;
};
std::vector<LogEntry> read_serve_log(const std::string &path);

}  // namespace dosbox

#endif
