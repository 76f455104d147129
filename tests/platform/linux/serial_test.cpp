// dorvik of build/linux over a pty pair: the test holds the pty's master
// side and answers as the slot power controller would, from a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "testkit.h"

namespace {

const std::string DORVIK = KIT_BINARY_DIR "/linux/dorvik";
const std::string NO_DEVICE = "/nonexistent/tty";

// The master side of a pty: every byte that arrives is kept; each frame
// (up to the stop character 06h) gets its scripted reply, or none.
class ScriptedController {
public:
    explicit ScriptedController(std::map<std::string, std::string> replies)
        : replies_(std::move(replies))
    {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        slave_name_ = name;
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedController()
    {
        stop();
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }
    bool ok() const { return !slave_name_.empty(); }
    const std::string &device() const { return slave_name_; }
    int master() const { return master_; }
    // Everything received, once the thread has stopped.
    std::string stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void serve()
    {
        std::string frame;
        while (!done_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[64];
            ssize_t n = read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                received_ += buf[i];
                if (buf[i] != '\x06') {
                    frame += buf[i];
                    continue;
                }
                auto reply = replies_.find(frame);
                if (reply != replies_.end() &&
                    write(master_, reply->second.data(), reply->second.size()) < 0)
                    return;
                frame.clear();
            }
        }
    }

    std::map<std::string, std::string> replies_;
    int master_ = -1, slave_ = -1;
    std::string slave_name_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::string received_;
};

struct LineCase {
    const char *name;
    std::vector<std::string> args;
    int port;  // 1 or 2: which variable names the pty; the other names no device
    std::map<std::string, std::string> replies;
    const char *frames;  // what the controller receives
    const char *out;
    int status;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class DorvikOverPty : public ::testing::TestWithParam<LineCase> {};

TEST_P(DorvikOverPty, FramesAndReplies)
{
    const LineCase &c = GetParam();
    ScriptedController controller(c.replies);
    ASSERT_TRUE(controller.ok()) << "openpty failed";
    testkit::RunOptions options;
    options.env["KIT_COM1"] = c.port == 1 ? controller.device() : NO_DEVICE;
    options.env["KIT_COM2"] = c.port == 2 ? controller.device() : NO_DEVICE;
    options.env["PCIFIX_WAITS"] = "record";
    std::vector<std::string> argv = {DORVIK};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testkit::RunResult r = testkit::run(argv, options);
    std::string frames = controller.stop();

    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);

    // The line as dorvik left it: raw, 9600 baud, 8 data bits, no parity,
    // one stop bit.
    struct termios t;
    ASSERT_EQ(tcgetattr(controller.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), tcflag_t(0));
    EXPECT_EQ(t.c_oflag & OPOST, tcflag_t(0));
}

const LineCase LINE_CASES[] = {
    {"SlotOneOn", {"/C1", "/S1", "/ON"}, 1,
     {{"P1S1", "OK\x06"}, {"RR3", "R14\x06"}},
     "P1S1\x06RR3\x06", "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0},
    {"SlotTwoOnComTwoPowerFault", {"/C2", "/S2", "/ON"}, 2,
     {{"P1S2", "OK\x06"}, {"RR3", "R84\x06"}},
     "P1S2\x06RR3\x06", "Slot[2] ON --> OK\x06\nSlot[2] Power On Fail\n", 1},
    {"AllOnAfterAllOff", {"/C1", "/SA", "/ON", "/E"}, 1,
     {{"P0SA", "OK\x06"}, {"P1SA", "OK\x06"}, {"RR3", "R44\x06"}},
     "P0SA\x06P1SA\x06RR3\x06", "All Slot ON --> OK\x06\nAll Slot Power On OK\n", 0},
    {"SlotOneOff", {"/C1", "/S1", "/OFF"}, 1,
     {{"P0S1", "OK\x06"}, {"RR3", "R10\x06"}},
     "P0S1\x06RR3\x06", "Slot[1] OFF --> OK\x06\n", 0},
    // Bytes a cooked line would change (CR, XON, XOFF) arrive as sent; the
    // grave accents are dropped by dorvik itself.
    {"ReplyBytesUnchanged", {"/C1", "/S1", "/OFF"}, 1,
     {{"P0S1", "`O\r\x11\x13`K\x06"}, {"RR3", "R00\x06"}},
     "P0S1\x06RR3\x06", "Slot[1] OFF --> O\r\x11\x13K\x06\n", 0},
    // The off confirmed by the status byte: the slot's power bit still set.
    {"SlotTwoStillPowered", {"/C2", "/S2", "/OFF"}, 2,
     {{"P0S2", "OK\x06"}, {"RR3", "R54\x06"}},
     "P0S2\x06RR3\x06", "Slot[2] OFF --> OK\x06\nSlot[2] Power Off Fail\n", 1},
    // Nothing answers: one time-out of a second, no further frame, exit 2.
    {"SilentOff", {"/C1", "/S1", "/OFF"}, 1, {}, "P0S1\x06",
     "Slot[1] OFF --> \nERROR : The controller did not answer on COM1!\n", 2},
    {"SilentStatusAfterOff", {"/C1", "/SA", "/OFF"}, 1, {{"P0SA", "OK\x06"}}, "P0SA\x06RR3\x06",
     "All Slot OFF --> OK\x06\nAll Slot Power Off Fail\nERROR : The controller did not answer on COM1!\n", 2},
    {"SilentOn", {"/C2", "/S1", "/ON"}, 2, {}, "P1S1\x06",
     "Slot[1] ON --> \nERROR : The controller did not answer on COM2!\n", 2},
    {"RefusedOff", {"/C1", "/S1", "/OFF"}, 1, {{"P0S1", "NG\x06"}}, "P0S1\x06",
     "Slot[1] OFF --> NG\x06\nERROR : The controller refused P0S1 on COM1!\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, DorvikOverPty, ::testing::ValuesIn(LINE_CASES),
                         [](const ::testing::TestParamInfo<LineCase> &p) { return p.param.name; });

// A port whose device does not open, or opens but is not a tty, does not
// exist: exit status 255, nothing on standard output, and one line on stderr
// that says why that port (and only that one) cannot be used.
TEST(DorvikPortUnusable, SaysWhyOnStderrAndExitsWith255)
{
    testkit::TempDir dir;
    const std::string plain = dir.file("plain.txt"), fifo = dir.file("fifo");
    testkit::write_file(plain, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pty whose slave side is still locked: a tty device that refuses
    // every open, as a serial port without its UART does.
    int locked = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(grantpt(locked), 0);
    const std::string locked_slave = ptsname(locked);

    struct Case {
        const char *name;
        std::string com1, com2;
        const char *port;
        std::string err;
    } cases[] = {
        {"missing device", NO_DEVICE, "/dev/null", "/C1",
         "COM1 cannot be used: KIT_COM1=" + NO_DEVICE + " does not exist.\n"},
        {"below a file", plain + "/tty", NO_DEVICE, "/C1",
         "COM1 cannot be used: KIT_COM1=" + plain + "/tty does not exist.\n"},
        {"character device, not a tty", "/dev/null", NO_DEVICE, "/C1",
         "COM1 cannot be used: KIT_COM1=/dev/null is not a serial device (not a tty).\n"},
        {"regular file", plain, NO_DEVICE, "/C1",
         "COM1 cannot be used: KIT_COM1=" + plain + " is not a serial device (not a tty).\n"},
        {"fifo", fifo, NO_DEVICE, "/C1",
         "COM1 cannot be used: KIT_COM1=" + fifo + " is not a serial device (not a tty).\n"},
        {"folder", dir.path(), NO_DEVICE, "/C1",
         "COM1 cannot be used: KIT_COM1=" + dir.path() + " is a folder, not a serial device.\n"},
        {"tty that refuses the open", locked_slave, NO_DEVICE, "/C1",
         "COM1 cannot be used: no serial port answers at KIT_COM1=" + locked_slave + " (Input/output error).\n"},
        {"empty name", "", NO_DEVICE, "/C1", "COM1 cannot be used: KIT_COM1 is empty, which means no port.\n"},
        {"COM2, with COM1 unusable too", NO_DEVICE, "/dev/null", "/C2",
         "COM2 cannot be used: KIT_COM2=/dev/null is not a serial device (not a tty).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::RunOptions options;
        options.env["KIT_COM1"] = c.com1;
        options.env["KIT_COM2"] = c.com2;
        testkit::RunResult r = testkit::run({DORVIK, c.port, "/S1", "/ON"}, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    close(locked);
}

const std::string SETPRIV = "/usr/bin/setpriv";

// Why root cannot run dorvik here as another user against a device of group
// dialout, or null.
const char *cannot_run_as_others()
{
    if (access(SETPRIV.c_str(), X_OK) != 0)
        return "setpriv is not installed";
    if (!getgrnam("dialout"))
        return "this machine has no group dialout";
    return nullptr;
}

// A copy of dorvik in `dir` that any user may run.
std::string dorvik_for_others(const testkit::TempDir &dir)
{
    const std::string copy = dir.file("dorvik");
    testkit::write_file(copy, testkit::read_file(DORVIK));
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
    return copy;
}

// A serial device this user may not open: the message names the user, the
// device's mode and owners, and the group whose members may open it.
TEST(DorvikPortUnusable, NamesTheGroupThatMayOpenTheDevice)
{
    ScriptedController controller({});
    ASSERT_TRUE(controller.ok()) << "openpty failed";
    const std::string tty = controller.device();
    testkit::TempDir dir;
    std::vector<std::string> as_user;
    std::string user, owner;
    struct {
        mode_t mode;
        const char *shown;
        std::string err_end;
    } modes[2];
    if (geteuid() == 0) {
        // A copy of dorvik that user 65534 may run, run as that user.
        if (const char *why = cannot_run_as_others())
            GTEST_SKIP() << why;
        struct group *dialout = getgrnam("dialout");
        as_user = {SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", dorvik_for_others(dir)};
        struct passwd *pw = getpwuid(65534);
        user = pw ? pw->pw_name : "uid 65534";
        ASSERT_EQ(chown(tty.c_str(), 0, dialout->gr_gid), 0);
        owner = "root dialout";
        modes[0] = {0660, "crw-rw----",
                    "; members of group dialout may (usermod -aG dialout " + user + ", then log in again)"};
        modes[1] = {0600, "crw-------", "; only root may"};
    } else {
        struct passwd *pw = getpwuid(geteuid());
        ASSERT_TRUE(pw);
        user = pw->pw_name;
        struct stat st;
        ASSERT_EQ(stat(tty.c_str(), &st), 0);
        struct group *gr = getgrgid(st.st_gid);
        owner = user + " " + (gr ? gr->gr_name : "gid " + std::to_string(st.st_gid));
        as_user = {DORVIK};
        modes[0] = {0000, "c---------", "; only " + user + " and root may"};
        modes[1] = modes[0];
    }
    for (const auto &m : modes) {
        ASSERT_EQ(chmod(tty.c_str(), m.mode), 0);
        testkit::RunOptions options;
        options.env["KIT_COM1"] = tty;
        options.env["KIT_COM2"] = NO_DEVICE;
        std::vector<std::string> argv = as_user;
        argv.insert(argv.end(), {"/C1", "/S1", "/OFF"});
        testkit::RunResult r = testkit::run(argv, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "COM1 cannot be used: user " + user + " may not open KIT_COM1=" + tty + " (" + m.shown +
                             " " + owner + ")" + m.err_end + ".\n");
    }
    EXPECT_EQ(controller.stop(), "");
}

// A user without a name (one a container or setpriv runs as) is named by
// its number, and told a command that works for it: usermod takes only
// names. A group or owner without a name is shown by its number, as ls -l
// shows it.
TEST(DorvikPortUnusable, AUserWithoutANameIsToldACommandThatWorks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user without a name";
    if (const char *why = cannot_run_as_others())
        GTEST_SKIP() << why;
    const gid_t dialout_gid = getgrnam("dialout")->gr_gid;
    uid_t uid = 4242;
    while (getpwuid(uid) || getgrgid(uid))
        ++uid;
    const std::string n = std::to_string(uid);
    ScriptedController controller({});
    ASSERT_TRUE(controller.ok()) << "openpty failed";
    const std::string tty = controller.device();
    testkit::TempDir dir;
    const std::string copy = dorvik_for_others(dir);
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string why;
    } cases[] = {
        {0, dialout_gid, 0660,
         "(crw-rw---- root dialout); members of group dialout may (user " + n +
             " has no name for usermod to add: useradd -u " + n + " -G dialout NAME names it in the group, "
             "then log in again as NAME)"},
        {0, dialout_gid, 0600, "(crw------- root dialout); only root may"},
        {uid, uid, 0060,
         "(c---rw---- " + n + " " + n + "); processes of group " + n +
             " may (a group without a name, which no user joins)"},
        {uid, 0, 0000, "(c--------- " + n + " root); only user " + n + " and root may"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(chown(tty.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(tty.c_str(), c.mode), 0);
        testkit::RunOptions options;
        options.env["KIT_COM1"] = tty;
        options.env["KIT_COM2"] = NO_DEVICE;
        testkit::RunResult r = testkit::run(
            {SETPRIV, "--reuid=" + n, "--regid=65534", "--clear-groups", copy, "/C1", "/S1", "/OFF"}, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "COM1 cannot be used: user " + n + " may not open KIT_COM1=" + tty + " " + c.why + ".\n");
    }
    EXPECT_EQ(controller.stop(), "");

    // The command it suggests, run on a copy of this machine's user and
    // group files, makes the uid a named member of the group.
    const std::string useradd = "/usr/sbin/useradd";
    if (access(useradd.c_str(), X_OK) != 0)
        GTEST_SKIP() << "useradd is not installed";
    testkit::TempDir prefix;
    ASSERT_EQ(mkdir(prefix.file("etc").c_str(), 0755), 0);
    for (const char *name : {"passwd", "group", "shadow", "gshadow", "login.defs"})
        if (testkit::file_exists(std::string("/etc/") + name))
            testkit::write_file(prefix.file(std::string("etc/") + name),
                                testkit::read_file(std::string("/etc/") + name));
    testkit::RunResult r =
        testkit::run({useradd, "--prefix", prefix.path(), "-u", n, "-G", "dialout", "kitnoname"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string passwd = testkit::read_file(prefix.file("etc/passwd"));
    EXPECT_NE(passwd.find("\nkitnoname:x:" + n + ":"), std::string::npos) << passwd;
    const std::string group = testkit::read_file(prefix.file("etc/group"));
    size_t line = group.find("\ndialout:");
    ASSERT_NE(line, std::string::npos);
    std::string entry = group.substr(line + 1, group.find('\n', line + 1) - line - 1);
    std::string members = "," + entry.substr(entry.rfind(':') + 1) + ",";
    EXPECT_NE(members.find(",kitnoname,"), std::string::npos) << entry;
}

}  // namespace
