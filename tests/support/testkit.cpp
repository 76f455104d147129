/*
 * Gives the tests their common tools: scratch folders, child programs run with a time limit, file
 * helpers, and traces turned into comparable text. run() is the core: it starts a program with its
 * own environment and folder, collects both output streams and returns the status. SimFolder
 * builds on it by filling in the options for the simulated programs, and slot_power() in turn
 * reads the output of such a run. Helpers that cannot set up what a test needs mostly throw
 * std::runtime_error, while a trace that does not parse is recorded as a test failure.
 */
#include "testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char **environ;

namespace testkit {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with its own terminating
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // Only an unset variable is null, so even KIT_KEEP_TMP= with nothing after it keeps the
    // folder.
    if (test_setting(KIT_KEEP_TMP))
        return;
    // With an error_code, remove_all reports a file system error there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe))
        throw std::runtime_error("pipe failed");

    // The map holds one value per name, so an entry of options.env replaces the inherited one
    // instead of standing beside it.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (eq)
            env[std::string(static_cast<const char *>(*e), eq)] = eq + 1;
    }
    for (const auto &kv : options.env)
        env[kv.first] = kv.second;
    std::vector<std::string> env_strings;
    for (const auto &kv : env)
        env_strings.push_back(kv.first + "=" + kv.second);
    // envp points into env_strings, which must be complete by now: growing it could move the
    // strings. The same holds for argp and args.
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (auto &s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    // A child that exits before it reads its input must not end the test
    // with SIGPIPE; the child gets the default back.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep in_pipe[1] in particular: holding the write end of its own
        // input, it would never see that input end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // The child leads its own process group, so that kill(-pid) on a time-out also reaches the
        // processes it started.
        setpgid(0, 0);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, so argv[0] must be a path; a relative one is resolved after
        // the chdir above. Status 126 means the folder could not be entered, 127 that the program
        // could not be run.
        execve(argp[0], argp.data(), envp.data());
        dprintf(2, "cannot run %s: %s\n", argp[0], strerror(errno));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!options.input.empty()) {
        ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    close(in_pipe[1]);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    // Both streams are polled together, so a child that fills one pipe is not held up while the
    // other is read. The loop ends when both have closed, which can be later than the child's exit
    // if a process it started still holds them.
    while (open_fds > 0) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        int n = poll(fds, 2, left);
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the closed stream drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, (size_t)got);
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (killed)
        result.err += "\n[testkit: killed after time-out]\n";
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

std::string sim_program(const std::string &name)
{
    return std::string(KIT_SIM_DIR) + "/" + name;
}

RunOptions SimFolder::options(const std::string &input) const
{
    RunOptions o;
    o.cwd = folder;
    o.env["PCIFIX_FIXTURE"] = fixture;
    o.env["PCIFIX_WAITS"] = "record";
    o.env["PCIFIX_TRACE"] = trace;
    o.input = input;
    o.timeout_seconds = timeout_seconds;
    return o;
}

RunResult SimFolder::run(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input) const
{
    std::vector<std::string> argv = {sim_program(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    // The qualified name is needed because the member run() hides the free function.
    return testkit::run(argv, options(input));
}

std::string SimFolder::slot_power() const
{
    // Failures come back as text in parentheses rather than as an exception, so a test that
    // compares the result shows what went wrong.
    RunResult r = run("fixture", {"show", "--topology"});
    if (r.status != 0)
        return "(fixture show: status " + std::to_string(r.status) + ": " + r.err + ")";
    // The leading line feed ties the match to the start of a line. From "\nSlot power: on\n" the
    // result is "on"; without a final line feed, substr takes the rest of the output.
    const std::string key = "\nSlot power: ";
    size_t at = r.out.find(key);
    if (at == std::string::npos)
        return "(no slot power in: " + r.out + ")";
    at += key.size();
    return r.out.substr(at, r.out.find('\n', at) - at);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file sets the fail bit of `ss` only, which is not looked at, so the result is an
    // empty string.
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // stat follows links: a dangling link counts as absent, and a folder counts as existing.
    return stat(path.c_str(), &st) == 0;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << bytes;
}

bool plant_other_users_links(const TempDir &dir, const std::string &text)
{
    // Only root may give the links to another user; false tells the caller that nothing was
    // planted.
    if (geteuid() != 0)
        return false;
    const std::string pub = dir.file("pub"), priv = dir.file("private");
    // chmod follows mkdir because the umask would take bits away from the mode given to mkdir.
    if (mkdir(pub.c_str(), 0755) != 0 || chmod(pub.c_str(), 01777) != 0 || mkdir(priv.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the folders of planted links in " + dir.path());
    write_file(priv + "/root.txt", text);
    for (const char *link : {"link", "dangling"}) {
        // The targets are relative to `pub`, where the links lie: one leads to the file just
        // written, the other to a name that does not exist.
        std::string from = pub + "/" + link, to = link == std::string("link") ? "../private/root.txt"
                                                                               : "../private/new.txt";
        if (symlink(to.c_str(), from.c_str()) != 0 || lchown(from.c_str(), 65534, 65534) != 0)
            throw std::runtime_error("cannot plant " + from);
    }
    return true;
}

std::string set_file_time(const std::string &path, const std::string &when)
{
    struct tm t = {};
    if (sscanf(when.c_str(), "%d-%d-%d %d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min) != 5)
        throw std::runtime_error("no time: " + when);
    // struct tm counts years from 1900 and months from 0: "2024-03-05 14:07" becomes year 124 and
    // month 2. The time is local, and tm_isdst = -1 leaves it to mktime to find out whether summer
    // time applies.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
    return when;
}

std::string find_on_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current folder.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string lspci_path()
{
    for (const char *path : {"/usr/bin/lspci", "/usr/sbin/lspci", "/sbin/lspci", "/bin/lspci"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

std::vector<host::TraceEntry> read_trace(const std::string &path)
{
    std::vector<host::TraceEntry> entries;
    host::TraceError error;
    // ADD_FAILURE does not end the test, so the caller still gets whatever `entries` holds; an
    // unreadable file throws from read_file instead.
    if (!host::parse_trace(read_file(path), &entries, &error))
        ADD_FAILURE() << path << ":" << error.line << ": " << error.message;
    return entries;
}

std::vector<std::string> trace_calls(const std::vector<host::TraceEntry> &entries, uint8_t vector)
{
    std::vector<std::string> calls;
    // Each entry is a copy, so its time can be reset without touching the caller's trace; calls
    // made at different moments then give equal text.
    for (host::TraceEntry e : entries)
        if (e.kind == host::TraceEntry::CALL && e.vector == vector) {
            e.time = host::TraceTime();
            calls.push_back(host::format_trace_entry(e));
        }
    return calls;
}

// Expects plain line feeds: "a\nb" becomes "a\r\nb", but text already in DOS form would get a
// second carriage return.
std::string crlf(const std::string &lf_text)
{
    std::string r;
    for (char c : lf_text) {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

}  // namespace testkit
