// PCILINK.COM in DOSBox against a scripted host on its COM3: what it sends,
// how it hands answers back, and how a bad check, silence, a late answer and
// a refusal end a call; other int 1Ah functions reach the BIOS; its own
// refusals to load.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dosbox.h"
#include "firmlink.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Act { Answer, BadCheck, Silence, LateThenAnswer, Refuse };

struct Step {
    Act act;
    bios_regs answer;  // for Answer and LateThenAnswer
};

struct Seen {
    sim::LinkRequest request;
    Clock::time_point at;
};

// Listens on a free loopback port; the first connection's requests are
// answered step by step.
class ScriptedHost {
public:
    explicit ScriptedHost(std::vector<Step> script) : script_(std::move(script))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, (struct sockaddr *)&addr, sizeof addr) == 0 && listen(listener_, 1) == 0 &&
            getsockname(listener_, (struct sockaddr *)&addr, &len) == 0)
            port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHost()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    std::string nullmodem() const
    {
        return "nullmodem server:127.0.0.1 port:" + std::to_string(port_) + " transparent:1 txdelay:0";
    }
    // What it received, once the connection has ended.
    const std::vector<Seen> &seen()
    {
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }

private:
    bool wait_readable(int fd)
    {
        while (!stop_) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                return true;
        }
        return false;
    }

    void send_bytes(int fd, const std::string &bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void serve()
    {
        if (!wait_readable(listener_))
            return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string in;
        while (wait_readable(fd)) {
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, (size_t)n);
            for (;;) {
                sim::LinkRequest request;
                size_t used = 0;
                sim::LinkRead r = sim::read_request((const uint8_t *)in.data(), in.size(), &request, &used);
                in.erase(0, used);
                if (r == sim::LinkRead::Incomplete)
                    break;
                if (r != sim::LinkRead::Frame)
                    continue;
                seen_.push_back({request, Clock::now()});
                respond(fd, request, seen_.size() - 1);
            }
        }
        close(fd);
    }

    void respond(int fd, const sim::LinkRequest &request, size_t k)
    {
        if (k >= script_.size())
            return;
        const Step &step = script_[k];
        std::string answer = sim::encode_answer(request.seq, step.answer);
        switch (step.act) {
        case Act::Answer:
            send_bytes(fd, answer);
            break;
        case Act::BadCheck:
            answer[LINK_FRAME_SIZE - 1] ^= 0x5A;
            send_bytes(fd, answer);
            break;
        case Act::Silence:
            break;
        case Act::LateThenAnswer: {
            bios_regs other = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 1};
            send_bytes(fd, sim::encode_answer((uint8_t)(request.seq - 1), other) + answer);
            break;
        }
        case Act::Refuse:
            send_bytes(fd, sim::encode_refusal(request.seq, LINK_STATUS_BAD_CHECK));
            break;
        }
    }

    std::vector<Step> script_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    volatile bool stop_ = false;
    std::vector<Seen> seen_;
};

const bios_regs ANSWER = {0x0000000A, 0x00000228, 0xCAFEF00D, 0x11111111, 0x22222222, 0x33333333, 0};

struct Command {
    std::string line;
    int exit_code;
    std::string console;  // LF line ends here
};

TEST(Pcilink, ForwardsPciBiosCallsAndEndsEveryFailureWithItsStatus)
{
    ScriptedHost host({{Act::Answer, ANSWER},
                       {Act::Answer, {0x00008101, 0, 0, 0, 0, 0, 1}},
                       {Act::BadCheck, ANSWER},
                       {Act::Silence, ANSWER},
                       {Act::LateThenAnswer, ANSWER},
                       {Act::Refuse, ANSWER},
                       {Act::Answer, ANSWER}});
    const std::vector<Command> commands = {
        {"E:\\PCILINK COM4", 1, "PCILINK: COM4 does not exist\n"},
        {"E:\\PCILINK COM1", 1,
         "Usage: PCILINK [COM3|COM4]\n"
         "Sends every PCI BIOS call (int 1Ah, AH = B1h) over COM3 (or COM4) to the\n"
         "simulated fixture's `fixture serve --firmware` and stays in memory.\n"},
        {"E:\\PCILINK", 0, "PCILINK: PCI BIOS calls go to COM3 (3E8h); 1808 bytes resident\n"},
        {"E:\\PCILINK com3", 1, "PCILINK is already installed: a second one is not loaded\n"},
        // The answer's registers and carry are the caller's.
        {"E:\\RTTEST int1a cli 0000B10A 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000000A 00000228 CAFEF00D 11111111 22222222 33333333 0\n"},
        {"E:\\RTTEST int1a 0000B101 0 0 0 0 0", 0, "00008101 00000000 00000000 00000000 00000000 00000000 1\n"},
        // A failed call: carry, AH the link's status, the rest as it was.
        {"E:\\RTTEST int1a 0000B108 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000E108 00000228 12345678 AAAAAAAA 55555555 0000003C 1\n"},
        {"E:\\RTTEST int1a cli 0000B109 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000E009 00000228 12345678 AAAAAAAA 55555555 0000003C 1\n"},
        // An answer to the call before, come late, is passed over.
        {"E:\\RTTEST int1a 0000B10D 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000000A 00000228 CAFEF00D 11111111 22222222 33333333 0\n"},
        {"E:\\RTTEST int1a 0000B10B 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000E10B 00000228 12345678 AAAAAAAA 55555555 0000003C 1\n"},
        // Other int 1Ah functions: the BIOS clock, the real-time clock.
        {"E:\\RTTEST clock", 0, "0 1\n"},
        {"E:\\RTTEST int1a cli 00000200 0 0 0 0 0", 0, ""},
        {"E:\\RTTEST int1a 0000B101 0 0 0 0 0", 0, "0000000A 00000228 CAFEF00D 11111111 22222222 33333333 0\n"},
    };
    testkit::TempDir dir;
    dosbox::Options options;
    options.serial3 = host.nullmodem();
    options.autoexec = {"mount e \"" + std::string(KIT_DOS_DIR) + "\""};
    options.timeout_seconds = 120;
    std::vector<std::string> lines;
    for (const Command &c : commands)
        lines.push_back(c.line);
    std::vector<dosbox::Result> results = dosbox::run_commands(dir.path(), lines, options);
    ASSERT_EQ(commands.size(), results.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].line);
        ASSERT_TRUE(results[i].finished) << results[i].log;
        EXPECT_EQ(commands[i].exit_code, results[i].exit_code);
        if (!commands[i].console.empty()) {
            EXPECT_EQ(testkit::crlf(commands[i].console), results[i].console);
        }
    }
    // The real-time clock: the carry (last) clear.
    const std::string &rtc = results[11].console;
    EXPECT_TRUE(rtc.size() > 4 && rtc.compare(rtc.size() - 4, 4, " 0\r\n") == 0) << rtc;

    // Seven forwarded calls, none for the clock; each with the caller's
    // registers and interrupt flag.
    const std::vector<Seen> &seen = host.seen();
    ASSERT_EQ(7u, seen.size());
    const bios_regs &first = seen[0].request.regs;
    EXPECT_EQ(0x0000B10Au, first.eax);
    EXPECT_EQ(0x12345678u, first.ecx);
    EXPECT_EQ(0xAAAAAAAAu, first.edx);
    EXPECT_EQ(0x55555555u, first.esi);
    EXPECT_EQ(0x0000003Cu, first.edi);
    const bool interrupts[] = {false, true, true, false, true, true, true};
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(interrupts[k], seen[k].request.interrupts_enabled) << k;
        if (k > 0) {
            EXPECT_NE(seen[k - 1].request.seq, seen[k].request.seq) << k;
        }
    }
    // A bad check ends the call at once; silence at the bound (2 s) and not
    // much later. Measured from one call's request to the next one's.
    auto gap = [&](size_t k) {
        return std::chrono::duration<double>(seen[k + 1].at - seen[k].at).count();
    };
    EXPECT_LT(gap(2), 2.0);
    EXPECT_GE(gap(3), 1.9);
    EXPECT_LT(gap(3), 10.0);
}

}  // namespace
