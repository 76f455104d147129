/*
 * Boots a QEMU machine for one script and turns its serial console and exit code into a result.
 * run_guest checks the machine, puts a generated cpio archive with the script behind the base one,
 * forks QEMU with its console on two pipes, and reads that console line by line until it closes or
 * time runs out. Lines starting with "@@" are messages from inside the guest; an unplug request
 * among them goes to Qmp, and the answer is written back as console input. The error text and exit
 * code are read after QEMU has been waited for, so the scratch folder must outlive the process.
 */
#include "guest.h"
#include "testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int millis_until(Clock::time_point deadline)
{
    // A deadline already past gives 0, not a negative number, because poll takes a negative
    // time-out as "wait forever".
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

bool readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

std::string env_or(const char *name, const std::string &fallback)
{
    const char *value = getenv(name);
    // A variable set to the empty string counts as unset.
    return value && *value ? value : fallback;
}

// A scratch folder with a short path: QEMU's monitor socket lives in it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string base = env_or("TMPDIR", "/tmp");
        // A unix socket path must fit in sun_path, 108 bytes on Linux. A base of 60 characters
        // plus "/kitvm-XXXXXX" (13) and "/qmp" (4) makes 77, which fits; a longer base is given up
        // for /tmp.
        if (base.size() > 60)
            base = "/tmp";
        std::string pattern = base + "/kitvm-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. On
        // failure path_ stays empty, which run_guest checks for.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        if (path_.empty() || testkit::test_setting(testkit::KIT_KEEP_TMP))
            return;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// One member of a cpio archive in the "newc" form the kernel unpacks.
void cpio_member(std::string *out, const std::string &name, unsigned mode, const std::string &data)
{
    // Counts on across calls, so members of one archive never share an inode number.
    static unsigned inode = 1;
    // The magic's 6 characters, 13 fields of 8 hex digits and the NUL that snprintf adds: 6 + 104
    // + 1 = 111.
    char header[111];
    snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
             inode++, mode, 0u, 0u, 1u, 0u, unsigned(data.size()), 0u, 0u, 0u, 0u,
             unsigned(name.size() + 1), 0u);
    *out += header;
    *out += name;
    *out += '\0';
    // Name and data are each padded to a multiple of 4, counted from the start of *out, so the
    // archive has to begin at the start of the string. For "case", 110 + 4 + 1 = 115 bytes get one
    // NUL; the outer % 4 makes the padding 0 when the size already fits.
    out->append((4 - out->size() % 4) % 4, '\0');
    *out += data;
    out->append((4 - out->size() % 4) % 4, '\0');
}

// The case's own archive: /case/run.sh and its arguments, one a line.
std::string case_archive(const std::string &script, const std::vector<std::string> &args)
{
    std::ifstream in(script, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string list;
    for (const std::string &arg : args)
        list += arg + "\n";
    std::string archive;
    // The folder comes before its files because the kernel's unpacker does not create missing
    // parents. The TRAILER!!! member marks the end of the archive.
    cpio_member(&archive, "case", 040755, "");
    cpio_member(&archive, "case/run.sh", 0100755, text.str());
    cpio_member(&archive, "case/args", 0100644, list);
    cpio_member(&archive, "TRAILER!!!", 0, "");
    return archive;
}

bool copy_into(std::ofstream &out, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Inserting a stream buffer that yields no characters sets failbit on out, so an empty source
    // file is reported as a failure too.
    out << in.rdbuf();
    return bool(out);
}

bool write_all(int fd, const std::string &bytes)
{
    // A pipe or socket may take just part of the bytes, so the loop goes on from `done`. A reader
    // that has gone gives false, given that run_guest has SIGPIPE ignored.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// QEMU's machine protocol on its unix socket: device_del, then the
// DEVICE_DELETED event that says the guest has let the device go.
class Qmp {
public:
    explicit Qmp(const std::string &path) : path_(path) {}
    ~Qmp()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Connects on first use and returns empty on success, else a reason fit to be sent to the
    // guest as one line. `deadline` covers the connection, the reply and the event together.
    std::string device_del(const std::string &id, Clock::time_point deadline)
    {
        if (!connect_once(deadline))
            return "QEMU's monitor does not answer";
        if (!write_all(fd_, "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"" + id + "\"}}\n"))
            return "QEMU's monitor went away";
        std::string reply = read_until({"\"return\"", "\"error\""}, deadline);
        if (reply.find("\"return\"") == std::string::npos)
            return "device_del " + id + " refused: " + reply;
        // The event may arrive ahead of the reply, in which case read_until has already consumed
        // it. That is why seen_ is searched before waiting for more messages.
        std::string event = "\"device\": \"" + id + "\"";
        if (seen_.find(event) == std::string::npos && read_until({event}, deadline).empty())
            return "the guest did not let " + id + " go";
        return "";
    }

private:
    bool connect_once(Clock::time_point deadline)
    {
        if (fd_ >= 0)
            return true;
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        // QMP greets first and accepts other commands only after qmp_capabilities has been
        // answered, so these three steps must keep their order.
        return !read_until({"\"QMP\""}, deadline).empty() &&
               write_all(fd_, "{\"execute\":\"qmp_capabilities\"}\n") &&
               !read_until({"\"return\""}, deadline).empty();
    }

    // Reads until a message holding one of the markers has come; that
    // message, or empty on a time-out. Every message is kept in seen_, so
    // that an event that came before it was waited for is not missed.
    std::string read_until(const std::vector<std::string> &markers, Clock::time_point deadline)
    {
        for (;;) {
            size_t end;
            // One read can bring several messages or a part of one. Whole lines are taken off the
            // front of pending_; a remainder stays there for the next read or the next call.
            while ((end = pending_.find('\n')) != std::string::npos) {
                std::string message = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                seen_ += message + "\n";
                for (const std::string &m : markers)
                    if (message.find(m) != std::string::npos)
                        return message;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            int ready = poll(&p, 1, millis_until(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            char buf[4096];
            // A time-out or poll error is turned into n = 0 and so ends like a closed socket, with
            // an empty result.
            ssize_t n = ready > 0 ? read(fd_, buf, sizeof buf) : 0;
            if (n <= 0)
                return "";
            pending_.append(buf, size_t(n));
        }
    }

    std::string path_;
    int fd_ = -1;
    std::string pending_, seen_;
};

// Order matters here: the first -serial is the guest's ttyS0 and the second ttyS1, and a bridge
// must be defined before a device names it as its bus. With panic=-1 a panicking kernel reboots at
// once, which -no-reboot turns into QEMU's exit.
std::vector<std::string> qemu_command(const Machine &machine, const GuestOptions &options,
                                      const std::string &initrd, const std::string &qmp)
{
    std::vector<std::string> cmd = {
        machine.qemu, "-accel", "tcg", "-m", "256", "-smp", "1", "-display", "none",
        "-nodefaults", "-no-reboot", "-monitor", "none", "-serial", "stdio"};
    // Without a server option QEMU is the connecting side, so something must already listen on
    // this port when it starts.
    if (options.com2_port)
        cmd.insert(cmd.end(),
                   {"-serial", "tcp:127.0.0.1:" + std::to_string(options.com2_port) + ",nodelay=on"});
    // wait=off lets the guest boot with nobody connected to the monitor, as Qmp connects only when
    // a device is to be unplugged.
    cmd.insert(cmd.end(), {
        "-qmp", "unix:" + qmp + ",server=on,wait=off",
        "-kernel", machine.kernel, "-initrd", initrd,
        "-append", "console=ttyS0 quiet panic=-1",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        "-device", "pci-bridge,id=bridge1,bus=pci.0,addr=05.0,chassis_nr=1",
        "-device", "pci-bridge,id=bridge2,bus=bridge1,addr=08.0,chassis_nr=2",
        "-device", "e1000,id=card-e1000,bus=bridge2,addr=01.0",
        "-device", "edu,id=card-edu,bus=bridge2,addr=02.0",
        "-device", "pci-testdev,id=card-testdev,bus=bridge2,addr=04.0,multifunction=on",
        "-device", "e1000,id=card-e1000-fn1,bus=bridge2,addr=04.1"});
    return cmd;
}

}  // namespace

std::string Machine::missing() const
{
    // The first thing found missing is the one reported, each with the way to get it.
    if (qemu.empty())
        return "qemu-system-x86_64 is not installed (tools/setup.sh --test installs qemu-system-x86)";
    if (!readable(kernel))
        return "no guest kernel at " + kernel + " (tools/setup.sh --test fetches it; KIT_VM_KERNEL names another)";
    if (!readable(initramfs))
        return "no base initramfs at " + initramfs + " (ctest's vm.initramfs builds it)";
    return "";
}

Machine machine(const std::string &build_dir)
{
    Machine m;
    m.qemu = testkit::find_on_path("qemu-system-x86_64");
    m.kernel = testkit::test_setting_or(testkit::KIT_VM_KERNEL, build_dir + "/vm/vmlinux");
    m.initramfs = testkit::test_setting_or(testkit::KIT_VM_INITRAMFS, build_dir + "/tests/vm/base.cpio");
    return m;
}

std::string GuestResult::report() const
{
    std::string text = "--- guest console ---\n" + console;
    if (!qemu_errors.empty())
        text += "--- QEMU ---\n" + qemu_errors;
    if (!failure.empty())
        text += "--- " + failure + "\n";
    return text;
}

GuestResult run_guest(const Machine &machine, const GuestOptions &options)
{
    GuestResult result;
    std::string why = machine.missing();
    ScratchDir dir;
    if (why.empty() && dir.path().empty())
        why = "cannot make a scratch folder";
    std::string initrd = dir.path() + "/initrd.cpio", qmp_path = dir.path() + "/qmp";
    if (why.empty()) {
        // The kernel unpacks concatenated cpio archives one after the other, so the case's files
        // are added to the base system without rebuilding it.
        std::ofstream out(initrd, std::ios::binary);
        if (!copy_into(out, machine.initramfs) ||
            !(out << case_archive(options.script, options.args)))
            why = "cannot write " + initrd;
    }
    if (!why.empty()) {
        result.failure = why;
        return result;
    }

    std::ofstream log;
    if (!options.log.empty())
        log.open(options.log, std::ios::binary | std::ios::trunc);

    std::vector<std::string> cmd = qemu_command(machine, options, initrd, qmp_path);
    // These pointers go into the strings of cmd, which must stay unchanged until execv; the null
    // ends the list.
    std::vector<char *> argv;
    for (std::string &s : cmd)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string errors_path = dir.path() + "/qemu.err";

    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC closes the original descriptors when QEMU starts. The copies dup2 makes on 0 and 1
    // do not carry the flag and stay open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.failure = "pipe failed";
        return result;
    }
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Has the kernel kill QEMU if the parent dies first, so no guest is left running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        if (err >= 0)
            dup2(err, 2);
        execv(argv[0], argv.data());
        // With no status line seen, 127 ends up below as "QEMU failed (exit status 127)".
        _exit(127);
    }
    // While this process held the write end of out_pipe, the read loop would never see end of file
    // after QEMU's exit.
    close(in_pipe[0]);
    close(out_pipe[1]);
    // This holds for the whole process: writing to a QEMU that has gone then fails with EPIPE
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);

    auto deadline = start + std::chrono::seconds(options.timeout_seconds);
    Qmp qmp(qmp_path);
    std::string pending;
    bool timed_out = false;
    int said_status = -1;  // what /init printed before it powered off
    for (;;) {
        struct pollfd p = {out_pipe[0], POLLIN, 0};
        int ready = poll(&p, 1, millis_until(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The log gets the raw bytes, CRs included, flushed per read so that a hanging guest can
        // be followed.
        if (log.is_open())
            log.write(buf, n).flush();
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\r')
                continue;
            result.console += buf[i];
            if (buf[i] != '\n') {
                pending += buf[i];
                continue;
            }
            if (pending.rfind("@@kit up ", 0) == 0) {
                result.up_seconds = seconds_since(start);
            } else if (pending.rfind("@@kit status ", 0) == 0) {
                // 13 is the length of "@@kit status "; below, 18 is that of "@@host device_del ".
                said_status = atoi(pending.c_str() + 13);
            } else if (pending.rfind("@@host device_del ", 0) == 0) {
                // The unplug has its own 30 seconds, during which the console is not read and the
                // guest's deadline is not checked.
                std::string refused = qmp.device_del(pending.substr(18), Clock::now() + std::chrono::seconds(30));
                write_all(in_pipe[1], (refused.empty() ? "ok" : refused) + "\n");
            } else if (pending.rfind("@@host ", 0) == 0) {
                // Any other request is answered too, so that a script waiting for its line is not
                // left hanging. This test must follow the device_del one, whose prefix it also
                // matches.
                write_all(in_pipe[1], "unknown request\n");
            }
            pending.clear();
        }
    }
    close(out_pipe[0]);
    close(in_pipe[1]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.total_seconds = seconds_since(start);
    {
        // stderr went to a file rather than a third pipe, so the loop above need not drain it;
        // after waitpid the text is complete.
        std::ifstream err(errors_path);
        std::stringstream text;
        text << err.rdbuf();
        result.qemu_errors = text.str();
    }

    // isa-debug-exit ends QEMU with 2 * N + 1 for the byte N written to it;
    // /init has said N on the console too, so that QEMU's own failure
    // (exit status 1) is not taken for a script's success.
    int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // The time-out is tested first because the killed QEMU has no exit code (-1). A script ending
    // with 3 gives code 7, and (7 - 1) / 2 = 3 must equal the printed status; success gives code 1
    // with a printed 0.
    if (timed_out)
        result.failure = "the guest was stopped after " + std::to_string(options.timeout_seconds) + " s";
    else if (code > 0 && code % 2 == 1 && said_status == (code - 1) / 2)
        result.status = said_status;
    else if (code == 0)
        result.failure = "the guest powered off without giving a status (a kernel panic?)";
    else
        result.failure = "QEMU failed (exit status " + std::to_string(code) + ")";
    if (log.is_open() && !result.failure.empty())
        log << "\n--- " << result.failure << "\n";
    return result;
}

}  // namespace vm
