// `fixture serve`: the firmware link and the controller over loopback TCP,
// the fixture held, saved and locked, malformed requests, the ends of a run.
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "firmlink.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

class Link {
public:
    explicit Link(int fd) : fd_(fd) {}
    ~Link() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send(const std::string &bytes) { ASSERT_EQ((ssize_t)bytes.size(), ::send(fd_, bytes.data(), bytes.size(), 0)); }

    // The next answer, or false after `ms` without one.
    bool answer(const bios_regs &caller, firmlink::LinkAnswer *a, int ms = 3000)
    {
        for (;;) {
            size_t used = 0;
            firmlink::LinkRead r = firmlink::read_answer((const uint8_t *)in_.data(), in_.size(), caller, a, &used);
            in_.erase(0, used);
            if (r == firmlink::LinkRead::Frame)
                return true;
            if (r == firmlink::LinkRead::BadCheck || r == firmlink::LinkRead::Unknown)
                return false;
            if (r == firmlink::LinkRead::Stray || r == firmlink::LinkRead::Idle)
                continue;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return false;
            char buf[256];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            in_.append(buf, (size_t)n);
        }
    }

    // One call: the registers and carry of its answer.
    bios_regs call(uint8_t seq, const bios_regs &regs)
    {
        firmlink::LinkRequest r;
        r.seq = seq;
        r.regs = regs;
        send(firmlink::encode_request(r));
        firmlink::LinkAnswer a;
        EXPECT_TRUE(answer(regs, &a)) << "no answer to eax=" << std::hex << regs.eax;
        EXPECT_EQ(seq, a.seq);
        EXPECT_FALSE(a.refused);
        return a.regs;
    }

private:
    int fd_;
    std::string in_;
};

class Serve : public ::testing::Test {
protected:
    testkit::RunResult fixture(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{testkit::sim_program("fixture"), "--file", file};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv);
    }
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        for (host::TraceEntry e : testkit::read_trace(log)) {
            EXPECT_EQ(host::TraceTime::SINCE, e.time.form) << e.line;
            e.time = host::TraceTime();
            lines.push_back(host::format_trace_entry(e));
        }
        return lines;
    }

    testkit::TempDir dir;
    std::string file = dir.file("fixture.txt");
    std::string log = dir.file("serve.log");
};

// Answers as the emulated firmware of the simulated tools does, logs each
// call, and has the fixture on disk before a change is answered: a kill
// then loses nothing.
TEST_F(Serve, AnswersCallsAndSavesEachChangeBeforeAnswering)
{
    ServeProcess serve(file, {"serve", "--firmware", "127.0.0.1:0", "--log", log});
    ASSERT_TRUE(serve.started()) << serve.error();
    Link link(serve.connect("firmware"));
    ASSERT_TRUE(link.ok());

    bios_regs r = link.call(1, {0xB101, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0x20494350u, r.edx);
    EXPECT_EQ(0x02u, r.ecx & 0xFF);  // the last bus
    r = link.call(2, {0xB102, 0, 0x0024, 0x1011, 1, 0, 0});  // the second 1011:0024
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0x0140u, r.ebx & 0xFFFF);  // 01:08.0
    r = link.call(3, {0xB10B, 0x0028, 0x5A, 0, 0, 0x3C, 0});  // 00:05.0 interrupt line := 5Ah
    EXPECT_EQ(0, r.carry);
    const std::string row = "\n30: 00 00 00 00 00 00 00 00 00 00 00 00 5a";
    EXPECT_NE(std::string::npos, testkit::read_file(file).find(row)) << "not saved before the answer";
    r = link.call(4, {0xB108, 0x0028, 0, 0, 0, 0x3C, 0});
    EXPECT_EQ(0x5Au, r.ecx & 0xFF);
    r = link.call(5, {0xB109, 0x0028, 0, 0, 0, 0x3D, 0});  // a word at an odd register
    EXPECT_EQ(1, r.carry);
    EXPECT_EQ(0x87u, (r.eax >> 8) & 0xFF);

    serve.signal(SIGKILL);
    serve.finish();
    testkit::RunResult shown = fixture({"show"});  // still a well-formed fixture
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_NE(std::string::npos, shown.out.find(row));
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("int 1a eax=0000b10b ebx=00000028 ecx=0000005a edx=00000000 esi=00000000 edi=0000003c -> "
              "eax=0000000b ebx=00000028 ecx=0000005a edx=00000000 esi=00000000 edi=0000003c cf=0 if=0",
              lines[2]);
}

// A bad check, a frame of no known kind, stray bytes and a request that
// stops half-way are logged and answered as failed calls (carry, AH = E1h);
// idle bytes are skipped without a word; the server goes on.
TEST_F(Serve, MalformedRequestsAreRefusedAndServingGoesOn)
{
    ServeProcess serve(file, {"serve", "--firmware", "127.0.0.1:0", "--log", log});
    ASSERT_TRUE(serve.started()) << serve.error();
    Link link(serve.connect("firmware"));
    ASSERT_TRUE(link.ok());
    firmlink::LinkRequest req;
    req.seq = 9;
    req.regs.eax = 0xB101;
    std::string bad = firmlink::encode_request(req);
    bad[bad.size() - 1] ^= 0x40;
    link.send(bad);
    firmlink::LinkAnswer a;
    ASSERT_TRUE(link.answer(req.regs, &a));
    EXPECT_TRUE(a.refused);
    EXPECT_EQ(9, a.seq);
    EXPECT_EQ(1, a.regs.carry);
    EXPECT_EQ(0xE1u, (a.regs.eax >> 8) & 0xFF);

    link.send(std::string("Q\x8A", 2));  // HEAD of an answer's kind, SEQ 10
    ASSERT_TRUE(link.answer(req.regs, &a));
    EXPECT_TRUE(a.refused);
    EXPECT_EQ(10, a.seq);

    req.seq = 11;
    link.send(std::string(5, LINK_IDLE) + "junk" + firmlink::encode_request(req) + std::string(3, LINK_IDLE));
    ASSERT_TRUE(link.answer(req.regs, &a));
    EXPECT_FALSE(a.refused);
    EXPECT_EQ(11, a.seq);

    req.seq = 12;
    link.send(firmlink::encode_request(req, true).substr(0, 12));
    ASSERT_TRUE(link.answer(req.regs, &a, 5000)) << "no answer to a truncated request";
    EXPECT_TRUE(a.refused);
    EXPECT_EQ(12, a.seq);
    EXPECT_EQ(0, link.call(13, {0xB101, 0, 0, 0, 0, 0, 0}).carry);
    link.close();
    serve.signal(SIGTERM);
    std::string out = serve.finish();
    EXPECT_EQ(0, serve.status()) << out;

    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(6u, lines.size()) << testkit::read_file(log);
    EXPECT_EQ("request with a bad check (5 bytes), answered cf=1 ah=e1", lines[0]);
    EXPECT_EQ("request of no known kind (2 bytes), answered cf=1 ah=e1", lines[1]);
    EXPECT_EQ("4 stray bytes skipped", lines[2]);
    EXPECT_EQ(0u, lines[3].find("int 1a eax=0000b101"));
    EXPECT_EQ("truncated request (12 bytes), answered cf=1 ah=e1", lines[4]);
    EXPECT_EQ(0u, lines[5].find("int 1a eax=0000b101"));
    EXPECT_NE(std::string::npos, out.find("firmware: request with a bad check")) << out;
}

// One fixture behind both services: the controller's power switch is what
// the firmware sees next. The lock is held while serving; with --once the
// run ends when the last connection closes, with the fixture saved.
TEST_F(Serve, OneFixtureForFirmwareAndControllerUntilTheLastConnectionCloses)
{
    ServeProcess serve(file, {"serve", "--firmware", "127.0.0.1:0", "--controller", "127.0.0.1:0", "--once"}, 2);
    ASSERT_TRUE(serve.started()) << serve.error();
    int lock = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(0, flock(lock, LOCK_EX | LOCK_NB)) << "the serve does not hold the lock";
    close(lock);

    Link firmware(serve.connect("firmware"));
    Link controller(serve.connect("controller"));
    ASSERT_TRUE(firmware.ok() && controller.ok());
    const bios_regs vendor_of_first_bridge = {0xB109, 0x0028, 0, 0, 0, 0, 0};
    EXPECT_EQ(0x1011u, firmware.call(1, vendor_of_first_bridge).ecx & 0xFFFF);
    auto frame = [&](const std::string &bytes) {
        controller.send(bytes);
        std::string reply;
        char ch = 0;
        while (ch != '\x06' && recv(controller.fd(), &ch, 1, 0) == 1)
            reply += ch;
        return reply;
    };
    EXPECT_EQ("OK\x06", frame("P0S1\x06"));
    EXPECT_EQ(0xFFFFu, firmware.call(2, vendor_of_first_bridge).ecx & 0xFFFF);

    firmware.close();
    EXPECT_EQ("R10\x06", frame("RR3\x06"));  // still serving
    controller.close();
    std::string out = serve.finish(5);
    EXPECT_EQ(0, serve.status()) << out;
    // The firmware's end and the last frame may come in one turn.
    EXPECT_TRUE(out == "firmware connected\ncontroller connected\nframe P0S1 reply OK<06>\nfirmware disconnected\n"
                       "frame RR3 reply R10<06>\ncontroller disconnected\n" ||
                out == "firmware connected\ncontroller connected\nframe P0S1 reply OK<06>\nframe RR3 reply R10<06>\n"
                       "firmware disconnected\ncontroller disconnected\n")
        << out;
    EXPECT_NE(std::string::npos, fixture({"show", "--topology"}).out.find("Slot power: 1 off, 2 off"));
}

// A fixture file that does not exist yet is the default one, saved at once.
TEST_F(Serve, EndsOnSigintAndSigterm)
{
    for (int sig : {SIGINT, SIGTERM}) {
        testkit::TempDir where;
        ServeProcess serve(where.file("fixture.txt"), {"serve", "--controller", "127.0.0.1:0"});
        ASSERT_TRUE(serve.started()) << serve.error();
        serve.signal(sig);
        std::string out = serve.finish();
        EXPECT_EQ(0, serve.status()) << sig << ": " << out;
        EXPECT_NE(std::string::npos, testkit::read_file(where.file("fixture.txt")).find("function 05.0/08.0 slot 1"));
    }
}

TEST_F(Serve, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"serve"},
        {"serve", "--firmware", "10.0.0.1:5000"},
        {"serve", "--controller", "127.0.0.1:port"},
        {"serve", "--firmware", "127.0.0.1:70000"},
        {"serve", "--firmware"},
        {"serve", "--listen", "127.0.0.1:0"},
    };
    for (const auto &args : cases) {
        testkit::RunResult r = fixture(args);
        EXPECT_EQ(1, r.status) << testing::PrintToString(args) << r.out << r.err;
    }
}

}  // namespace
