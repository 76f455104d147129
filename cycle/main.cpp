// The `fixkit-cycle` command: kepmora once, then cycles of dorvik off,
// dorvik on and relanto, the programs beside it, each run as a program
// (never through a shell), each cycle a row of cycles.csv, a summary at the
// end.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cycle.h"
#include "environment.h"
#include "saveformat.h"

namespace {

using saveformat::write_all;

using Clock = std::chrono::steady_clock;

const char *const CSV_FILE = "cycles.csv";
const char *const STEPS_FILE = "steps.log";
const char *const SUMMARY_FILE = "summary.txt";
// The cap is tested before each append, so the text kept can pass it by almost one read: 65535
// bytes plus 4096 gives at most 69631.
const size_t OUTPUT_KEPT = 64 * 1024;  // of a step's output, for steps.log

// Zero until a signal comes, then the number of the latest one. The handler does nothing but store
// it; the cycle loop and wait_between poll it, so a run stops between steps and can still write
// its summary.
volatile sig_atomic_t stop_signal = 0;

void on_signal(int signal)
{
    stop_signal = signal;
}

// Returns the exit status as well as printing, so that main can leave with "return fail(...)".
int fail(const std::string &message)
{
    fprintf(stderr, "fixkit-cycle: %s\n", message.c_str());
    return 1;
}

// Measured on the steady clock, so setting the system's time during a run does not bend durations
// or estimates.
double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double now_epoch()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// A file of the run: made new, never through a link, never over a file.
int create_new(const char *name)
{
    // O_EXCL makes the open fail when the name exists, and O_CLOEXEC keeps the descriptor out of
    // the tools started later.
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

// Gives an empty string for a file that is missing, cannot be opened or is not a regular one; the
// caller cannot tell these from an empty file.
std::string read_small_file(const char *name)
{
    std::string text;
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name; the fstat below then turns
    // away whatever is not a regular file.
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        // The size is tested before each read, so a file that keeps growing cannot hold the run
        // here: reading ends once 1 MiB is in hand.
        for (ssize_t n; text.size() < (1 << 20) && (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buf, (size_t)n);
        }
    }
    close(fd);
    return text;
}

// The folder this program is in.
std::string own_folder()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the length it returns.
    // "/opt/kit/fixkit-cycle" gives "/opt/kit"; a failure gives the empty string, which main
    // refuses.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string self(path, (size_t)n);
    return self.substr(0, self.rfind('/'));
}

// Starts the tools one at a time and waits for each. envp_ points into the strings of env_, so
// env_ must not change after the constructor, and a copied Runner would still point into the first
// one's strings.
class Runner {
public:
    Runner(std::string folder, std::vector<std::string> env) : folder_(std::move(folder)), env_(std::move(env))
    {
        for (std::string &e : env_)
            envp_.push_back(&e[0]);
        envp_.push_back(nullptr);
    }

    // The folder comes from /proc/self/exe and is absolute, so the path still holds after main has
    // changed to the run's folder.
    std::string program(const char *name) const { return folder_ + "/" + name; }

    // PROGRAM ARGS with its output caught and standard input empty; its
    // exit status (128 + N for signal N), its time and what it printed.
    cycle::Step run(const char *name, const std::vector<std::string> &args, std::string *output)
    {
        // The step's status starts at -1. A program that could not be started gets 127, as in a
        // shell, with the reason as its output, so callers need no separate error path.
        cycle::Step step;
        output->clear();
        std::string path = program(name);
        std::vector<std::string> words = {name};
        words.insert(words.end(), args.begin(), args.end());
        // Filled only once `words` is complete: adding a word could move the strings and leave
        // these pointers dangling.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        int pipe_fds[2];
        // Both ends close by themselves when the child executes the tool; the copies made by dup2
        // on 1 and 2 do not carry the flag and stay open.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            *output = std::string("no pipe: ") + strerror(errno) + "\n";
            step.status = 127;
            return step;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        // The child takes the signals the terminal sends as a program run
        // from it does, not this process's way with them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        Clock::time_point start = Clock::now();
        pid_t pid;
        int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp_.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Must come before the reading: while this process held the write end too, read would
        // never report the end of the output.
        close(pipe_fds[1]);
        if (err != 0) {
            close(pipe_fds[0]);
            *output = path + ": " + strerror(err) + "\n";
            step.status = 127;
            return step;
        }
        char buf[4096];
        for (;;) {
            ssize_t n = read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Output past the cap is still read, only dropped; if reading stopped, the tool would
            // block on a full pipe and waitpid would never return.
            if (output->size() < OUTPUT_KEPT)
                output->append(buf, (size_t)n);
        }
        close(pipe_fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        step.ms = since(start) * 1000;
        // A tool ended by SIGINT (2) gives 130, which main compares with the signal it caught
        // itself.
        step.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return step;
    }

private:
    std::string folder_;
    std::vector<std::string> env_;
    std::vector<char *> envp_;
};

// The progress line, on a terminal only, at most ten times a second.
class Progress {
public:
    explicit Progress(long count) : count_(count), shown_(isatty(STDERR_FILENO)) {}

    // `done` is the number of finished cycles. With none done there is no average yet, so "?"
    // stands for the time left and the ten-a-second limit does not apply. With 4 of 10 done at 30
    // seconds each, 180 seconds are left.
    void show(long cycle, long done, double elapsed, double per_cycle, long not_whole, bool force = false)
    {
        if (!shown_ || (!force && elapsed - last_ < 0.1 && done > 0))
            return;
        last_ = elapsed;
        std::string left = done > 0 ? "about " + cycle::duration_text(per_cycle * (double)(count_ - done)) : "?";
        std::string line = "cycle " + std::to_string(cycle) + " of " + std::to_string(count_) + ", " +
                           cycle::duration_text(elapsed) + " so far, " + left + " left, " +
                           std::to_string(not_whole) + " not whole";
        std::string out = "\r" + line;
        // The carriage return only moves the cursor back, so a shorter line is padded to the
        // former width: 57 characters after 60 get 3 spaces.
        if (line.size() < width_)
            out += std::string(width_ - line.size(), ' ');
        width_ = line.size();
        write_all(STDERR_FILENO, out);
    }

    void clear()
    {
        if (shown_ && width_ > 0)
            write_all(STDERR_FILENO, "\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }

private:
    long count_;
    bool shown_;
    size_t width_ = 0;
    double last_ = -1;
};

// Sleeps `seconds`, or less when a signal asks the run to stop.
void wait_between(double seconds)
{
    // The end is fixed once, so a sleep cut short by a signal resumes with what is left and does
    // not start over.
    Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
    while (!stop_signal) {
        double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0)
            break;
        struct timespec t;
        // Whole seconds and the rest go apart: 2.25 seconds become 2 and 250000000 nanoseconds.
        t.tv_sec = (time_t)left;
        t.tv_nsec = (long)((left - (double)t.tv_sec) * 1e9);
        nanosleep(&t, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    cycle::Options o;
    std::string error;
    if (!cycle::parse_options(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
        fprintf(stderr, "fixkit-cycle: %s\n%s", error.c_str(), cycle::USAGE);
        return 1;
    }
    if (o.help) {
        fputs(cycle::USAGE, stdout);
        return 0;
    }

    // The tools are checked before any folder or file is made, so a failure here leaves nothing
    // behind.
    std::string tools = own_folder();
    for (const char *name : {"kepmora", "dorvik", "relanto"})
        if (tools.empty() || access((tools + "/" + name).c_str(), X_OK) != 0)
            return fail("no program " + (tools.empty() ? std::string(name) : tools + "/" + name) +
                        " beside fixkit-cycle");
    // Taken before the chdir below, since tool_environment needs the starting folder to resolve
    // relative paths.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return fail(std::string("cannot tell the current folder: ") + strerror(errno));
    std::string folder = o.folder.empty() ? "." : o.folder;
    // An existing folder will do; if the name belongs to something else, the chdir below fails and
    // reports it.
    if (!o.folder.empty() && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return fail("cannot make the folder " + folder + ": " + strerror(errno));
    if (chdir(folder.c_str()) != 0)
        return fail("cannot work in " + folder + ": " + strerror(errno));
    // All three names are checked before the first file is made, so an old summary is found now
    // and not after hours of cycles. lstat also sees a link that leads nowhere.
    for (const char *name : {CSV_FILE, STEPS_FILE, SUMMARY_FILE}) {
        struct stat st;
        if (lstat(name, &st) == 0)
            return fail(folder + "/" + name + " is there, from an earlier run: name another folder with --dir, " +
                        "or move it away");
    }
    int csv = create_new(CSV_FILE);
    if (csv < 0)
        return fail(folder + "/" + CSV_FILE + ": " + strerror(errno));
    int steps = create_new(STEPS_FILE);
    if (steps < 0) {
        // errno is saved because close and unlink may change it. The empty CSV is removed, or the
        // next try in this folder would be refused as an earlier run.
        int err = errno;
        close(csv);
        unlink(CSV_FILE);
        return fail(folder + "/" + STEPS_FILE + ": " + strerror(err));
    }

    // The flags stay zero, without SA_RESTART, so a signal interrupts a blocked read, waitpid or
    // sleep with EINTR; the loops around those calls count on handling that.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &sa, nullptr);

    Runner runner(tools, cycle::tool_environment(cwd, KIT_CYCLE_SIMULATED));
    cycle::Run run;
    run.options = o;
    run.started = cycle::local_time(now_epoch());
    Clock::time_point start = Clock::now();
    bool files_ok = write_all(csv, cycle::CSV_HEADER);
    const std::string port = std::string("/C") + o.port, slot = std::string("/S") + o.slot;

    // A step's output into steps.log when it did not end with 0.
    auto keep = [&](long number, const char *what, const cycle::Step &s, const std::string &output) {
        if (s.status == 0)
            return;
        std::string head = (number > 0 ? "cycle " + std::to_string(number) + ": " : std::string()) + what +
                           ": exit status " + std::to_string(s.status) + "\n";
        // write_all stands first so that the write is tried even after an earlier failure;
        // files_ok, once false, stays false.
        files_ok = write_all(steps, head + output + (output.empty() || output.back() == '\n' ? "" : "\n")) &&
                   files_ok;
    };

    std::string output;
    Progress progress(o.count);
    progress.show(1, 0, 0, 0, 0, true);
    cycle::Step store = runner.run("kepmora", {}, &output);
    run.store_status = store.status;
    run.store_log = read_small_file("kepmora.log");
    keep(0, "kepmora", store, output);
    // Declared outside the loop because run.stopped may point to it until the summary is written.
    cycle::Cycle c;
    if (store.status != 0)
        run.stop_reason = "the store failed";
    // A failed store leaves this loop without a single cycle.
    for (long n = 1; store.status == 0 && n <= o.count && files_ok && !stop_signal; ++n) {
        // The cycle under way; its first estimate, and the last cycle's, shown
        // however soon they come.
        if (n > 1)
            progress.show(n, n - 1, since(start), since(start) / (double)(n - 1), (long)run.not_whole.size(),
                          n == 2 || n == o.count);
        // Starts afresh, so a step that does not run keeps the status -1 and nothing of the last
        // cycle's log remains.
        c = cycle::Cycle();
        c.number = n;
        c.start = cycle::local_time(now_epoch());
        c.off = runner.run("dorvik", {port, slot, "/OFF"}, &output);
        keep(n, ("dorvik " + port + " " + slot + " /OFF").c_str(), c.off, output);
        if (c.off.status == 0 && !stop_signal) {
            c.on = runner.run("dorvik", {port, slot, "/ON", "/N"}, &output);
            keep(n, ("dorvik " + port + " " + slot + " /ON /N").c_str(), c.on, output);
        }
        if (c.on.status == 0 && !stop_signal) {
            c.restore = runner.run("relanto", {}, &output);
            keep(n, "relanto", c.restore, output);
            c.log = cycle::read_restore_log(read_small_file("relanto.log"));
        }
        // A signal that stopped a step, or came before the cycle's last one.
        bool ran_all = c.off.status != 0 || c.on.status != 0 || c.restore.status >= 0;
        // A step that ended with 128 plus the caught signal's number makes the cycle Interrupted,
        // not a failure of that step.
        bool killed = stop_signal && (c.off.status == 128 + stop_signal || c.on.status == 128 + stop_signal ||
                                      c.restore.status == 128 + stop_signal);
        c.result = ran_all && !killed ? cycle::classify(c) : cycle::Result::Interrupted;
        run.cycles = n;
        // Whatever is not Whole goes into not_whole, failed and interrupted cycles included, not
        // just those with the result NotWhole.
        if (c.result == cycle::Result::Whole)
            run.whole++;
        else
            run.not_whole.push_back(n);
        // A name that comes twice in one cycle is recorded once. Looking at the last entry is
        // enough, as n only rises.
        for (const std::string &name : c.log.named) {
            std::vector<long> &cycles = run.named[name];
            if (cycles.empty() || cycles.back() != n)
                cycles.push_back(n);
        }
        // Written before the decision to go on, so the cycle that ends the run has its row too.
        files_ok = write_all(csv, cycle::csv_row(c)) && files_ok;
        bool on = cycle::goes_on(c.result, o.keep_going);
        // A NotWhole result in the last cycle cuts nothing short and does not count as a stop:
        // with a count of 5 it stops the run at cycle 3, not at cycle 5.
        if (!on && (c.result != cycle::Result::NotWhole || n < o.count)) {
            run.stopped = &c;
            break;
        }
        if (n < o.count && o.wait_seconds > 0)
            wait_between(o.wait_seconds);
    }
    if (!files_ok && run.stop_reason.empty() && !run.stopped)
        run.stop_reason = std::string("a file of the run could not be written: ") + strerror(errno);
    // A signal takes precedence over any reason found before, and the stopped cycle is cleared so
    // that the summary has one cause to tell.
    if (stop_signal) {
        run.stop_reason = std::string("interrupted by a signal (") + strsignal(stop_signal) + ")" +
                          (run.cycles > 0 ? " in cycle " + std::to_string(run.cycles) : std::string());
        run.stopped = nullptr;
    }
    run.seconds = since(start);
    progress.clear();

    // Both files are closed whatever the first close returns; a close can report a write error
    // that came late.
    bool closed = close(csv) == 0;
    closed = close(steps) == 0 && closed;
    if (!closed && run.stop_reason.empty() && !run.stopped)
        run.stop_reason = std::string("a file of the run could not be written: ") + strerror(errno);
    std::string text = cycle::summary(run);
    // Printed before the file is made, so the summary reaches the user even when it cannot be
    // saved.
    fputs(text.c_str(), stdout);
    fflush(stdout);
    int fd = create_new(SUMMARY_FILE);
    bool summary_ok = fd >= 0 && write_all(fd, text);
    if (fd >= 0 && close(fd) != 0)
        summary_ok = false;
    // An unsaved summary makes the exit status 1, even after a run whose cycles were all whole.
    if (!summary_ok) {
        fail(folder + "/" + SUMMARY_FILE + " could not be written: " + strerror(errno));
        return 1;
    }
    return cycle::exit_status(run);
}
