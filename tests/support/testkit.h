// Helpers for tests that run the kit's programs: a scratch folder, a child
// process with its output and exit status, whole-file reads and writes.
#ifndef TESTS_SUPPORT_TESTKIT_H
#define TESTS_SUPPORT_TESTKIT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_settings.h"
#include "trace.h"

namespace testkit {

// A fresh folder under the system's temporary folder, removed on destruction
// unless KIT_KEEP_TMP is set in the environment.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;      // exit code, or 128 + signal number
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
};

struct RunOptions {
    std::string cwd;                          // empty: the current folder
    std::map<std::string, std::string> env;   // added to (or replacing in) the environment
    std::string input;                        // written to standard input
    int timeout_seconds = 60;                 // then the child is killed
};

// Run `argv[0]` (a path) with the arguments.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = RunOptions());

// A program of build/sim.
std::string sim_program(const std::string &name);

// The simulated programs run in a scratch folder: `folder` is their current
// folder, their waits are recorded instead of slept (PCIFIX_WAITS=record),
// their fixture file is `fixture` (PCIFIX_FIXTURE; empty: the folder's
// fixture.txt) and their seam calls are traced to `trace` (PCIFIX_TRACE;
// empty: not traced).
struct SimFolder {
    explicit SimFolder(std::string folder, std::string fixture = "", std::string trace = "")
        : folder(std::move(folder)), fixture(std::move(fixture)), trace(std::move(trace))
    {
    }

    std::string folder;
    std::string fixture;
    std::string trace;
    int timeout_seconds = 60;

    RunOptions options(const std::string &input = "") const;
    // build/sim/PROGRAM with the arguments, `input` on its standard input.
    RunResult run(const std::string &program, const std::vector<std::string> &args = {},
                  const std::string &input = "") const;
    // "1 on, 2 off", as `fixture show` gives the fixture's slot power, or
    // what went wrong.
    std::string slot_power() const;
};

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
// Sets a file's time of last write to "YYYY-MM-DD HH:MM" (local time), the
// form in which the tools print it, and hands that text back.
std::string set_file_time(const std::string &path, const std::string &when);

// As root, in `dir`: a folder "pub" as /tmp is (root's, mode 1777) holding
// symbolic links of user 65534 to files of a folder only root may write
// ("private", 0755): "pub/link" to "private/root.txt", which holds `text`,
// and "pub/dangling" to "private/new.txt", which is not there. With
// fs.protected_symlinks the kernel follows neither for root. False, with
// nothing made, when this process is not root.
bool plant_other_users_links(const TempDir &dir, const std::string &text);

// The path of an executable NAME found on PATH, or empty.
std::string find_on_path(const std::string &name);

// Debian's lspci (pciutils), or empty when it is not installed.
std::string lspci_path();

// The entries of a trace file (PCIFIX_TRACE, a serve's log, PCITRACE's file),
// read by the kit's trace reader; a malformed one fails the test.
std::vector<host::TraceEntry> read_trace(const std::string &path);
// Its calls of interrupt `vector`, each as its line without the time.
std::vector<std::string> trace_calls(const std::vector<host::TraceEntry> &entries, uint8_t vector);

// "a\r\nb" -> "a\nb" and back, for comparing console and file texts.
std::string crlf(const std::string &lf_text);

}  // namespace testkit

#endif
