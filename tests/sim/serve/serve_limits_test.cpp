// `fixture serve` under clients that misbehave: ones that never read, flood
// it, hold a service without a word or come second; frames whose change
// cannot be saved; logs that are the fixture's own files; signals while it
// waits. Each against a real serve on loopback, with bounded counts and
// times.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "firmlink.h"
#include "serve.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// A client socket on the port, its receive buffer made small first (0: left
// as it is) so that a client that does not read fills up soon.
int connect_to(unsigned port, int receive_buffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Sends `unit` again and again without reading, as long as the socket takes
// it, for at most `seconds`; true when the serve closed the connection, with
// the bytes that went out.
bool flood(int fd, const std::string &unit, int seconds, size_t *sent)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string burst;
    while (burst.size() < 16384)
        burst += unit;
    *sent = 0;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n > 0) {
            *sent += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return true;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
        if (p.revents & (POLLERR | POLLHUP))
            return true;
    }
    return false;
}

// What arrives on `fd` until `stop` (included) or the end of the stream, for
// at most `ms`.
std::string read_until(int fd, char stop, int ms)
{
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return got;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got;
        got.append(buf, (size_t)n);
        if (got.find(stop) != std::string::npos)
            return got;
    }
}

// The serve's peak resident memory in MiB, from /proc.
long peak_mib(pid_t pid)
{
    std::string status = testkit::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6) / 1024;
}

std::string request(uint8_t seq, uint32_t eax)
{
    firmlink::LinkRequest r;
    r.seq = seq;
    r.regs.eax = eax;
    return firmlink::encode_request(r);
}

// Whether a call on a fresh firmware connection is answered.
bool firmware_answers(const ServeProcess &serve)
{
    Fd fd(serve.connect("firmware"));
    firmlink::LinkRequest r;
    r.seq = 7;
    r.regs.eax = 0xB101;
    std::string q = firmlink::encode_request(r);
    if (fd.fd < 0 || send(fd.fd, q.data(), q.size(), MSG_NOSIGNAL) != (ssize_t)q.size())
        return false;
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        got += read_until(fd.fd, 'A', 200);
        size_t at = got.find('A');
        firmlink::LinkAnswer a;
        size_t used = 0;
        if (at != std::string::npos &&
            firmlink::read_answer((const uint8_t *)got.data() + at, got.size() - at, r.regs, &a, &used) ==
                firmlink::LinkRead::Frame)
            return a.seq == 7 && !a.regs.carry;
    }
    return false;
}

class ServeLimits : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string file = dir.file("fixture.txt");

    testkit::RunResult fixture(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{testkit::sim_program("fixture"), "--file", file};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv);
    }
};

// A client of one service that sends and never reads is closed once its
// output is full; meanwhile, and after it, the other service answers, a
// new client of the same service is served, and SIGTERM ends the serve.
TEST_F(ServeLimits, AClientThatNeverReadsIsDroppedAndServingGoesOn)
{
    struct Case {
        const char *flooder;
        std::string unit;
    } cases[] = {{"firmware", request(1, 0xB101)}, {"controller", "RR3\x06"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flooder);
        testkit::TempDir where;
        ServeProcess serve(where.file("fixture.txt"),
                           {"serve", "--firmware", "127.0.0.1:0", "--controller", "127.0.0.1:0"}, 2);
        ASSERT_TRUE(serve.started()) << serve.error();
        serve.read_in_background();  // a line for each frame
        Fd flooder(connect_to(serve.port(c.flooder), 4096));
        ASSERT_GE(flooder.fd, 0);
        size_t sent = 0;
        EXPECT_TRUE(flood(flooder.fd, c.unit, 20, &sent)) << "not dropped after " << sent << " bytes";
        // Its output (64 KiB waiting, and what the sockets hold) is some
        // thousands of answers, well below 16 MiB of requests.
        EXPECT_LT(sent, 16u << 20);

        Fd controller(serve.connect("controller"));
        ASSERT_GE(controller.fd, 0);
        ASSERT_EQ(send(controller.fd, "RR3\x06", 4, MSG_NOSIGNAL), 4);
        EXPECT_EQ(read_until(controller.fd, '\x06', 2000), "R14\x06");
        controller.fd = (close(controller.fd), -1);
        EXPECT_TRUE(firmware_answers(serve));

        auto asked = Clock::now();
        serve.signal(SIGTERM);
        std::string out = serve.finish(3);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
        EXPECT_EQ(serve.status(), 0) << out;
        EXPECT_NE(out.find(std::string(c.flooder) + " output full ("), std::string::npos) << out;
    }
}

// Byte writes of the interrupt line of 02:00.0, each a change the serve
// saves before it answers.
std::string byte_writes(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        firmlink::LinkRequest r;
        r.seq = (uint8_t)i;
        r.regs.eax = 0xB10B;
        r.regs.ebx = 0x0200;
        r.regs.edi = 0x3C;
        r.regs.ecx = (uint32_t)(i & 0xFF);
        bytes += firmlink::encode_request(r);
    }
    return bytes;
}

// How many whole answers to calls of `eax` `in` holds; they are taken from
// it.
int take_answers(std::string *in, uint32_t eax)
{
    bios_regs caller{};
    caller.eax = eax;
    int count = 0;
    for (;;) {
        firmlink::LinkAnswer a;
        size_t used = 0;
        if (firmlink::read_answer((const uint8_t *)in->data(), in->size(), caller, &a, &used) !=
            firmlink::LinkRead::Frame)
            return count;
        in->erase(0, used);
        ++count;
    }
}

std::string received(int fd)
{
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, (size_t)n);
    return got;
}

// A client that floods one service with changes, all of them at once, holds
// up the other service for no more than a turn of the serve's loop: each
// turn does a bounded part of the flood, and the flood is answered whole,
// in order, over the turns after.
TEST(ServeTurns, AFloodOfChangesHoldsUpTheOtherServiceForOneTurn)
{
    for (bool firmware_floods : {true, false}) {
        SCOPED_TRACE(firmware_floods ? "firmware floods" : "controller floods");
        testkit::TempDir where;
        sim::ServeLoop loop(where.file("fixture.txt"), sim::ServeOptions());
        ASSERT_EQ(loop.open(), 0);
        int firmware[2], controller[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, firmware), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, controller), 0);
        Fd firmware_client(firmware[0]), controller_client(controller[0]);
        loop.adopt(firmware[1], true);
        loop.adopt(controller[1], false);
        // 455 writes fit a read of 4 KiB.
        const int flood = 455;
        std::string frames;
        for (int i = 0; i < flood; ++i)
            frames += i % 2 ? "P1S1\x06" : "P0S1\x06";
        const std::string burst = firmware_floods ? byte_writes(flood) : frames;
        ASSERT_LE(burst.size(), 4096u);
        int flooder = firmware_floods ? firmware_client.fd : controller_client.fd;
        ASSERT_EQ(send(flooder, burst.data(), burst.size(), 0), (ssize_t)burst.size());
        if (firmware_floods) {
            ASSERT_EQ(send(controller_client.fd, "RR3\x06", 4, 0), 4);
        } else {
            std::string q = request(9, 0xB101);
            ASSERT_EQ(send(firmware_client.fd, q.data(), q.size(), 0), (ssize_t)q.size());
        }
        ASSERT_TRUE(loop.turn(0));
        std::string other = received(firmware_floods ? controller_client.fd : firmware_client.fd);
        std::string flooded = received(flooder);
        if (firmware_floods)
            EXPECT_EQ(other, "R14\x06");
        else
            EXPECT_EQ(take_answers(&other, 0xB101), 1);
        // What the flood got back in that turn: some, far from all.
        int answered = firmware_floods ? take_answers(&flooded, 0xB10B) : (int)(flooded.size() / 3);
        EXPECT_GE(answered, 1);
        EXPECT_LT(answered, flood / 4);
        int turns = 1;
        for (; answered < flood && turns < 10 * flood; ++turns) {
            ASSERT_TRUE(loop.turn(0));
            flooded += received(flooder);
            answered = firmware_floods ? answered + take_answers(&flooded, 0xB10B) : (int)(flooded.size() / 3);
        }
        EXPECT_EQ(answered, flood) << "after " << turns << " turns";
        if (!firmware_floods) {
            std::string all_ok;
            for (int i = 0; i < flood; ++i)
                all_ok += "OK\x06";
            EXPECT_EQ(flooded, all_ok);
        }
        EXPECT_EQ(loop.connections(), 2u);
    }
}

// A client that sends changes back to back and reads every answer keeps
// the serve busy at every turn (each change a save); SIGTERM and SIGINT
// still end it at once, the client still sending.
TEST_F(ServeLimits, SignalsEndAServeThatABusyClientKeepsBusy)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ServeProcess serve(file, {"serve", "--firmware", "127.0.0.1:0"});
        ASSERT_TRUE(serve.started()) << serve.error();
        Fd client(serve.connect("firmware"));
        ASSERT_GE(client.fd, 0);
        fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK);
        const std::string batch = byte_writes(64);
        // Up to 256 requests on their way, at most 20 s.
        bool closed = false;
        int answers = 0, sent = 0;
        bool signalled = false;
        Clock::time_point asked{};
        std::string in;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!closed && Clock::now() < deadline) {
            if (sent - answers <= 192 && send(client.fd, batch.data(), batch.size(), MSG_NOSIGNAL) ==
                                             (ssize_t)batch.size())
                sent += 64;
            struct pollfd p = {client.fd, POLLIN, 0};
            poll(&p, 1, 10);
            char buf[65536];
            ssize_t n = recv(client.fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                closed = true;
            if (n > 0) {
                in.append(buf, (size_t)n);
                answers += take_answers(&in, 0xB10B);
            }
            if (!signalled && answers > 200) {
                serve.signal(sig);
                signalled = true;
                asked = Clock::now();
            }
        }
        ASSERT_TRUE(signalled) << answers << " answers to " << sent << " requests";
        EXPECT_TRUE(closed) << "the serve kept serving " << answers << " answers after the signal";
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
        std::string out = serve.finish(3);
        EXPECT_EQ(serve.status(), 0) << out;
    }
}

// A controller whose reply comes late, or carries a million grave accents
// before each character, takes memory for what it queues, not for what a
// client sends: the serve stays small, a client that reads gets every byte,
// and one that only sends is dropped.
TEST_F(ServeLimits, ControllerRepliesTakeBoundedMemory)
{
    ASSERT_EQ(fixture({"fault", "controller-graves", "1000000"}).status, 0);
    ServeProcess serve(file, {"serve", "--controller", "127.0.0.1:0"});
    ASSERT_TRUE(serve.started()) << serve.error();
    serve.read_in_background();
    {
        Fd reader(serve.connect("controller"));
        ASSERT_EQ(send(reader.fd, "RR3\x06", 4, MSG_NOSIGNAL), 4);
        std::string got;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (got.find('\x06') == std::string::npos && Clock::now() < deadline)
            got += read_until(reader.fd, '\x06', 1000);
        ASSERT_EQ(got.size(), 4u * 1000001u);
        std::string wanted;
        for (char ch : std::string("R14\x06"))
            wanted += std::string(1000000, '`') + ch;
        EXPECT_TRUE(got == wanted);
    }
    {
        Fd sender(connect_to(serve.port("controller"), 4096));
        std::string frames;
        for (int i = 0; i < 65; ++i)
            frames += "RR3\x06";
        ASSERT_EQ(send(sender.fd, frames.data(), frames.size(), MSG_NOSIGNAL), (ssize_t)frames.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(peak_mib(serve.pid()), 64);
    }
    serve.signal(SIGTERM);
    std::string out = serve.finish(3);
    EXPECT_EQ(serve.status(), 0) << out;

    ASSERT_EQ(fixture({"clear"}).status, 0);
    ASSERT_EQ(fixture({"fault", "controller-slow", "5000"}).status, 0);
    ServeProcess slow(file, {"serve", "--controller", "127.0.0.1:0"});
    ASSERT_TRUE(slow.started()) << slow.error();
    slow.read_in_background();
    Fd sender(connect_to(slow.port("controller"), 4096));
    size_t sent = 0;
    EXPECT_TRUE(flood(sender.fd, "RR3\x06", 20, &sent)) << "not dropped after " << sent << " bytes";
    // What was sent before the drop includes what the kernel buffers on the
    // serve's side (up to tcp_rmem's 6 MiB on Debian), which a slow serve
    // lets fill: bounded, where a serve that never drops takes all 20 s.
    EXPECT_LT(sent, 16u << 20);
    EXPECT_LT(peak_mib(slow.pid()), 64);
    slow.signal(SIGTERM);
    out = slow.finish(3);
    EXPECT_EQ(slow.status(), 0) << out;
    EXPECT_NE(out.find("controller output full ("), std::string::npos) << out;
}

// A frame whose change cannot be saved gets no reply: the serve ends with
// exit status 2 and the fixture keeps what it had.
TEST_F(ServeLimits, AFrameWhoseChangeCannotBeSavedIsNotAnswered)
{
    ServeProcess serve(file, {"serve", "--controller", "127.0.0.1:0"});
    ASSERT_TRUE(serve.started()) << serve.error();
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    Fd client(serve.connect("controller"));
    ASSERT_EQ(send(client.fd, "RR3\x06", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(read_until(client.fd, '\x06', 2000), "R14\x06");  // changes nothing
    ASSERT_EQ(send(client.fd, "P0S1\x06", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(read_until(client.fd, '\x06', 2000), "");
    std::string out = serve.finish(3);
    EXPECT_EQ(serve.status(), 2) << out;
    EXPECT_NE(out.find("read-only; the change is not saved"), std::string::npos) << out;
    EXPECT_EQ(out.find("frame P0S1"), std::string::npos) << out;
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_NE(fixture({"show", "--topology"}).out.find("Slot power: 1 on"), std::string::npos);
}

// A second client is told the service is busy and closed at once; a first
// one that sends nothing gives way after the idle limit to a new client.
TEST_F(ServeLimits, OneClientAtATimeAndAnIdleOneGivesWay)
{
    ServeProcess serve(file, {"serve", "--controller", "127.0.0.1:0", "--idle", "1"});
    ASSERT_TRUE(serve.started()) << serve.error();
    Fd idle(serve.connect("controller"));
    ASSERT_GE(idle.fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Fd second(serve.connect("controller"));
    ASSERT_GE(second.fd, 0);
    auto asked = Clock::now();
    EXPECT_EQ(read_until(second.fd, '\x06', 2000), "busy: fixture serve takes one client at a time on this port\r\n");
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));  // closed, not left waiting

    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    Fd third(serve.connect("controller"));
    ASSERT_EQ(send(third.fd, "RR3\x06", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(read_until(third.fd, '\x06', 2000), "R14\x06");
    EXPECT_EQ(read_until(idle.fd, '\x06', 1000), "");  // closed
    third.fd = (close(third.fd), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    serve.signal(SIGTERM);
    std::string out = serve.finish(3);
    EXPECT_EQ(serve.status(), 0) << out;
    EXPECT_EQ(out, "controller connected\n"
                   "controller busy: another client turned away\n"
                   "controller idle for 1 s: closed for a new client\n"
                   "controller disconnected\n"
                   "controller connected\n"
                   "frame RR3 reply R14<06>\n"
                   "controller disconnected\n");
}

// A log that is the fixture file or its lock, however it is named, is
// refused before anything is opened: the fixture is left as it was.
TEST_F(ServeLimits, ALogThatIsTheFixturesOwnFileIsRefused)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    const std::string text = testkit::read_file(file);
    ASSERT_EQ(symlink("fixture.txt", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), dir.file("hard.txt").c_str()), 0);
    struct {
        std::string log;
        const char *what;
    } cases[] = {
        {file, "the fixture file"},
        {dir.path() + "/./fixture.txt", "the fixture file"},
        {dir.file("link.txt"), "the fixture file"},
        {dir.file("hard.txt"), "the fixture file"},
        {file + ".lock", "the fixture file's lock"},
        {file + ".tmp", "the fixture file's temporary file"},
    };
    for (const auto &c : cases) {
        testkit::RunResult r = fixture({"serve", "--controller", "127.0.0.1:0", "--log", c.log});
        EXPECT_EQ(r.status, 1) << c.log;
        EXPECT_EQ(r.out, "") << c.log;
        EXPECT_NE(r.err.find("--log " + c.log + " is " + c.what), std::string::npos) << r.err;
        EXPECT_EQ(testkit::read_file(file), text) << c.log;
    }
    // Not there yet, the fixture file is not made either.
    testkit::TempDir empty;
    testkit::RunResult r = testkit::run({testkit::sim_program("fixture"), "--file", empty.file("new.txt"), "serve",
                                         "--controller", "127.0.0.1:0", "--log", empty.file("new.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(testkit::file_exists(empty.file("new.txt")));
}

// Whether process `pid` runs `fixture` (not the test's fork before it) and
// has `path` open.
bool has_open(pid_t pid, const std::string &path)
{
    std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (std::filesystem::read_symlink(proc + "/exe", ec) != std::filesystem::canonical(testkit::sim_program("fixture")))
        return false;
    for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path)
            return true;
    }
    return false;
}

// A log path that becomes one of the fixture's own files while the serve
// waits for the lock, after the check of its name, is refused once opened,
// before anything is written: the fixture and its lock are left as they
// were.
TEST_F(ServeLimits, ALogThatBecomesTheFixturesOwnFileDuringTheWaitIsRefused)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    const std::string text = testkit::read_file(file), log = dir.file("log.txt");
    testkit::write_file(file + ".lock", "");
    struct {
        const char *how;
        std::function<int()> make;
        const char *what;
    } cases[] = {
        {"link to the fixture", [&] { return symlink("fixture.txt", log.c_str()); }, "the fixture file"},
        {"hard link to the fixture", [&] { return link(file.c_str(), log.c_str()); }, "the fixture file"},
        {"link to the lock", [&] { return symlink("fixture.txt.lock", log.c_str()); }, "the fixture file's lock"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        testkit::write_file(file, text);
        testkit::write_file(log, "an old log\n");
        int lock = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        ServeProcess serve(file, {"serve", "--controller", "127.0.0.1:0", "--log", log}, 0);
        // Past the log's check, waiting for the lock.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!has_open(serve.pid(), file + ".lock") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(has_open(serve.pid(), file + ".lock"));
        ASSERT_EQ(unlink(log.c_str()), 0);
        ASSERT_EQ(c.make(), 0);
        close(lock);
        std::string out = serve.finish(3);
        EXPECT_EQ(serve.status(), 1) << out;
        EXPECT_NE(out.find("--log " + log + " is " + c.what), std::string::npos) << out;
        EXPECT_EQ(testkit::read_file(file), text);
        EXPECT_EQ(testkit::read_file(file + ".lock"), "");
        ASSERT_EQ(unlink(log.c_str()), 0);
    }
}

// Waiting for the fixture's lock, or for a reader of a FIFO named as the
// log, the serve ends on SIGINT and SIGTERM, as the tools do.
TEST_F(ServeLimits, SignalsEndAServeThatWaits)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (bool on_lock : {true, false}) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(on_lock ? "lock " : "fifo ") + strsignal(sig));
            int lock = -1;
            if (on_lock) {
                lock = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_EQ(flock(lock, LOCK_EX), 0);
            }
            std::vector<std::string> args = {"serve", "--controller", "127.0.0.1:0"};
            if (!on_lock)
                args.insert(args.end(), {"--log", dir.file("fifo")});
            ServeProcess serve(file, args, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            serve.signal(sig);
            auto asked = Clock::now();
            std::string out = serve.finish(3);
            EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
            EXPECT_EQ(serve.status(), 128 + sig) << out;
            EXPECT_EQ(out, "");
            if (lock >= 0)
                close(lock);
        }
    }
}

}  // namespace
