// PCILINK.COM in DOSBox against a scripted host on its COM3: what it sends,
// compact or in full, how it hands answers of each kind back (registers an
// answer does not carry stay the caller's), and how a bad check, an answer
// of no known kind, silence, a short answer, a late answer and a refusal end
// a call; other int 1Ah functions reach the BIOS; its own refusals to load;
// and, against a host that stalls past 32 time-outs and then answers them
// all, that no call takes the answer of another.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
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

enum class Act { Answer, Compact, BadCheck, UnknownKind, Silence, Short, LateThenAnswer, Refuse };

struct Step {
    Act act;
    // The firmware's registers; Compact answers only those the subfunction
    // sets, the caller's others as they were.
    bios_regs answer;
};

struct Seen {
    firmlink::LinkRequest request;
    size_t size = 0;         // of its frame
    uint8_t kind = 0;        // of its frame
    size_t idle_before = 0;  // idle bytes since the request before
    size_t answer_size = 0;  // of the answer sent, 0 when none
    Clock::time_point at;
};

uint8_t kind_of(const std::string &frame)
{
    return (uint8_t)((uint8_t)frame[1] >> LINK_KIND_SHIFT);
}

// The caller's registers with the bytes of the subfunction's answer mask
// taken from `answer`, and its carry.
bios_regs merged(const bios_regs &caller, const bios_regs &answer)
{
    uint32_t mask = link_answer_mask((uint8_t)caller.eax);
    const uint32_t from[] = {answer.eax, answer.ebx, answer.ecx, answer.edx, answer.esi, answer.edi};
    uint32_t to[] = {caller.eax, caller.ebx, caller.ecx, caller.edx, caller.esi, caller.edi};
    for (int k = 0; k < LINK_REGS_SIZE; ++k) {
        uint32_t byte = 0xFFUL << (8 * (k % 4));
        if ((mask >> k) & 1)
            to[k / 4] = (to[k / 4] & ~byte) | (from[k / 4] & byte);
    }
    return {to[0], to[1], to[2], to[3], to[4], to[5], answer.carry};
}

// A firmware of the test's own on a free loopback port: its first
// connection's requests, read as the serve reads them, each handed to
// `request` with the connection to answer on.
class LoopbackHost {
public:
    LoopbackHost()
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
    }
    virtual ~LoopbackHost()
    {
        stop();
        close(listener_);
    }
    std::string nullmodem() const
    {
        return "nullmodem server:127.0.0.1 port:" + std::to_string(port_) + " transparent:1 txdelay:0";
    }

protected:
    // Called by the subclass's constructor.
    void start() { thread_ = std::thread([this] { serve(); }); }
    // Called by the subclass's destructor, while its members still live.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Once the connection has ended.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // A whole request with a good check, its frame's bytes, the idle bytes
    // since the request before.
    virtual void request(int fd, const firmlink::LinkRequest &request, const std::string &frame, size_t idle) = 0;
    // Between reads, at least every 100 ms.
    virtual void tick(int) {}

    bool wait_readable(int fd)
    {
        while (!stop_) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                return true;
            tick(fd);
        }
        return false;
    }

    static void send_bytes(int fd, const std::string &bytes)
    {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    void serve()
    {
        if (!wait_readable(listener_))
            return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string in;
        size_t idle = 0;
        while (wait_readable(fd)) {
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, (size_t)n);
            for (;;) {
                firmlink::LinkRequest r;
                size_t used = 0;
                firmlink::LinkRead result = firmlink::read_request((const uint8_t *)in.data(), in.size(), &r, &used);
                std::string frame = in.substr(0, used);
                in.erase(0, used);
                if (result == firmlink::LinkRead::Incomplete)
                    break;
                if (result == firmlink::LinkRead::Idle)
                    idle += used;
                if (result != firmlink::LinkRead::Frame)
                    continue;
                request(fd, r, frame, idle);
                idle = 0;
            }
            tick(fd);
        }
        close(fd);
    }

    int listener_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Answers the requests step by step.
class ScriptedHost : public LoopbackHost {
public:
    explicit ScriptedHost(std::vector<Step> script) : script_(std::move(script)) { start(); }
    ~ScriptedHost() override { stop(); }
    // What it received, once the connection has ended.
    const std::vector<Seen> &seen()
    {
        join();
        return seen_;
    }

private:
    void request(int fd, const firmlink::LinkRequest &request, const std::string &frame, size_t idle) override
    {
        Seen seen;
        seen.request = request;
        seen.size = frame.size();
        seen.kind = kind_of(frame);
        seen.idle_before = idle;
        seen.at = Clock::now();
        seen_.push_back(seen);
        seen_.back().answer_size = respond(fd, request, seen_.size() - 1);
    }

    // The answer's size, 0 when none went out.
    size_t respond(int fd, const firmlink::LinkRequest &request, size_t k)
    {
        if (k >= script_.size())
            return 0;
        const Step &step = script_[k];
        std::string answer = firmlink::encode_answer(request, step.answer);
        switch (step.act) {
        case Act::Answer:
            break;
        case Act::Compact:
            answer = firmlink::encode_answer(request, merged(request.regs, step.answer));
            break;
        case Act::BadCheck:
            answer.back() ^= 0x5A;
            break;
        case Act::UnknownKind:
            answer[1] = (char)(answer[1] | 0xC0);
            break;
        case Act::Silence:
            return 0;
        case Act::Short:
            answer.pop_back();
            break;
        case Act::LateThenAnswer: {
            // Late answers to the calls before: one in full, and a compact
            // one to a byte read, of another size than this call's.
            firmlink::LinkRequest before = request, read;
            before.seq = (uint8_t)(request.seq - 2);
            read.seq = (uint8_t)(request.seq - 1);
            read.regs = {0xB108, 0x0228, 0, 0, 0, 0x3C, 0};
            send_bytes(fd, firmlink::encode_answer(before, {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 1}) +
                               firmlink::encode_answer(read, {0x0008, 0x0228, 0x41, 0, 0, 0x3C, 0}));
            break;
        }
        case Act::Refuse:
            answer = firmlink::encode_refusal(request.seq, LINK_STATUS_BAD_CHECK);
            break;
        }
        send_bytes(fd, answer);
        return answer.size();
    }

    std::vector<Step> script_;
    std::vector<Seen> seen_;
};

// Answers nothing to its first `stalled` requests until 2.5 s after the
// last of them (or until one more arrives), then answers them all in turn,
// and every request after them at once. Each answer gives a double word
// read (B10Ah) the value VALUE_BASE + the register read.
class StallingHost : public LoopbackHost {
public:
    static const uint32_t VALUE_BASE = 0xC0DE0000;

    explicit StallingHost(size_t stalled) : stalled_(stalled) { start(); }
    ~StallingHost() override { stop(); }
    struct Request {
        firmlink::LinkRequest request;
        bool during_stall;
    };
    const std::vector<Request> &requests()
    {
        join();
        return requests_;
    }

private:
    void request(int fd, const firmlink::LinkRequest &request, const std::string &, size_t) override
    {
        requests_.push_back({request, !stall_ended_});
        last_at_ = Clock::now();
        if (stall_ended_)
            send_bytes(fd, answer(request));
        else if (requests_.size() > stalled_)
            end_stall(fd);
    }

    void tick(int fd) override
    {
        if (!stall_ended_ && requests_.size() == stalled_ && Clock::now() - last_at_ >= std::chrono::milliseconds(2500))
            end_stall(fd);
    }

    void end_stall(int fd)
    {
        stall_ended_ = true;
        std::string all;
        for (const Request &r : requests_)
            all += answer(r.request);
        send_bytes(fd, all);
    }

    static std::string answer(const firmlink::LinkRequest &request)
    {
        bios_regs regs = request.regs;
        regs.eax &= 0xFFFF00FFUL;
        regs.ecx = VALUE_BASE + (regs.edi & 0xFF);
        regs.carry = 0;
        return firmlink::encode_answer(request, regs);
    }

    size_t stalled_;
    bool stall_ended_ = false;
    Clock::time_point last_at_;
    std::vector<Request> requests_;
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
                       {Act::Answer, {0x0000000A, 0x00000228, 0x00241011, 0, 0, 0x0000003C, 0}},
                       {Act::Compact, {0x12340008, 0xFFFFFFFF, 0x5A5A5A5A, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
                       {Act::BadCheck, ANSWER},
                       {Act::UnknownKind, ANSWER},
                       {Act::Silence, ANSWER},
                       {Act::Short, ANSWER},
                       {Act::LateThenAnswer, ANSWER},
                       {Act::Refuse, ANSWER},
                       {Act::Answer, ANSWER}});
    const std::vector<Command> commands = {
        {"E:\\PCILINK COM4", 1, "PCILINK: COM4 does not exist\n"},
        {"E:\\PCILINK COM1", 1,
         "Usage: PCILINK [COM3|COM4]\n"
         "Sends every PCI BIOS call (int 1Ah, AH = B1h) over COM3 (or COM4) to the\n"
         "simulated fixture's `fixture serve --firmware` and stays in memory.\n"},
        {"E:\\PCILINK", 0, "PCILINK: PCI BIOS calls go to COM3 (3E8h); 2288 bytes resident\n"},
        {"E:\\PCILINK com3", 1, "PCILINK is already installed: a second one is not loaded\n"},
        // The answer's registers and carry are the caller's: in full ...
        {"E:\\RTTEST int1a cli 0000B10A 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000000A 00000228 CAFEF00D 11111111 22222222 33333333 0\n"},
        // ... or compact, each way.
        {"E:\\RTTEST int1a 0000B101 0 0 0 0 0", 0, "00008101 00000000 00000000 00000000 00000000 00000000 1\n"},
        {"E:\\RTTEST int1a cli 0000B10A 00000228 0 0 0 0000003C", 0,
         "0000000A 00000228 00241011 00000000 00000000 0000003C 0\n"},
        // A compact answer to a byte read: AH and CL; the rest is the caller's.
        {"E:\\RTTEST int1a 0000B108 00000228 AABBCCDD 11111111 22222222 0000003C", 0,
         "00000008 00000228 AABBCC5A 11111111 22222222 0000003C 0\n"},
        // A failed call: carry, AH the link's status, the rest as it was.
        {"E:\\RTTEST int1a 0000B108 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000E108 00000228 12345678 AAAAAAAA 55555555 0000003C 1\n"},
        {"E:\\RTTEST int1a 0000B10A 00000228 0 0 0 0000003C", 0,
         "0000E10A 00000228 00000000 00000000 00000000 0000003C 1\n"},
        {"E:\\RTTEST int1a cli 0000B109 00000228 12345678 AAAAAAAA 55555555 0000003C", 0,
         "0000E009 00000228 12345678 AAAAAAAA 55555555 0000003C 1\n"},
        {"E:\\RTTEST int1a 0000B109 00000228 0 0 0 00000004", 0,
         "0000E009 00000228 00000000 00000000 00000000 00000004 1\n"},
        // Answers to the calls before, come late, are passed over.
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
    const std::string &rtc = results[15].console;
    EXPECT_TRUE(rtc.size() > 4 && rtc.compare(rtc.size() - 4, 4, " 0\r\n") == 0) << rtc;

    // Eleven forwarded calls, none for the clock; each with the caller's
    // registers and interrupt flag, whatever the frame's kind.
    const std::vector<Seen> &seen = host.seen();
    ASSERT_EQ(11u, seen.size());
    const bios_regs &first = seen[0].request.regs;
    EXPECT_EQ(0x0000B10Au, first.eax);
    EXPECT_EQ(0x12345678u, first.ecx);
    EXPECT_EQ(0xAAAAAAAAu, first.edx);
    EXPECT_EQ(0x55555555u, first.esi);
    EXPECT_EQ(0x0000003Cu, first.edi);
    const bios_regs &compact = seen[2].request.regs;
    EXPECT_EQ(0x0000B10Au, compact.eax);
    EXPECT_EQ(0x00000228u, compact.ebx);
    EXPECT_EQ(0x0000003Cu, compact.edi);
    EXPECT_EQ(0u, compact.ecx | compact.edx | compact.esi);
    const bool interrupts[] = {false, true, false, true, true, true, false, true, true, true, true};
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(interrupts[k], seen[k].request.interrupts_enabled) << k;
        if (k > 0) {
            EXPECT_NE(seen[k - 1].request.seq, seen[k].request.seq) << k;
        }
    }
    // The frames: what the PCI tools' calls need, or everything.
    struct Sizes {
        size_t k;
        uint8_t kind;
        size_t size, answer_size;
    };
    for (const Sizes &f : {Sizes{0, LINK_FULL, 28, 28}, Sizes{1, LINK_COMPACT, 5, 13},
                           Sizes{2, LINK_COMPACT, 8, 9}, Sizes{3, LINK_FULL, 28, 6}, Sizes{7, LINK_COMPACT, 8, 27}}) {
        EXPECT_EQ(f.kind, seen[f.k].kind) << f.k;
        EXPECT_EQ(f.size, seen[f.k].size) << f.k;
        EXPECT_EQ(f.answer_size, seen[f.k].answer_size) << f.k;
    }
    // Idle bytes while it waits: a silent host gets a stream of them.
    EXPECT_GT(seen[7].idle_before, 1000u);
    // A bad check or an answer of no known kind ends the call at once;
    // silence or a short answer at the bound (2 s) and not much later.
    // Measured from one call's request to the next one's.
    auto gap = [&](size_t k) {
        return std::chrono::duration<double>(seen[k + 1].at - seen[k].at).count();
    };
    EXPECT_LT(gap(4), 2.0);
    EXPECT_LT(gap(5), 2.0);
    for (size_t k : {6, 7}) {
        EXPECT_GE(gap(k), 1.9) << k;
        EXPECT_LT(gap(k), 10.0) << k;
    }
}

// A stall longer than the sequence numbers go round: 32 calls time out,
// then every one of them is answered late, while the 33rd call waits. Each
// call reads another register; no call may take the value of another.
TEST(Pcilink, NeverTakesTheAnswerOfAnotherCallAfterAStallOfMoreThan32TimeOuts)
{
    const size_t stalled = 32, calls = stalled + 3;
    StallingHost host(stalled);
    std::vector<std::string> lines = {"E:\\PCILINK"};
    auto reg = [](size_t k) { return (unsigned)(0x08 + 4 * k); };
    for (size_t k = 0; k < calls; ++k) {
        char line[96];
        snprintf(line, sizeof line, "E:\\RTTEST int1a cli 0000B10A 00000228 0 0 0 %08X", reg(k));
        lines.push_back(line);
    }
    testkit::TempDir dir;
    dosbox::Options options;
    options.serial3 = host.nullmodem();
    options.autoexec = {"mount e \"" + std::string(KIT_DOS_DIR) + "\""};
    options.timeout_seconds = 150;
    std::vector<dosbox::Result> results = dosbox::run_commands(dir.path(), lines, options);
    ASSERT_EQ(lines.size(), results.size());
    ASSERT_TRUE(results[0].finished) << results[0].log;
    for (size_t k = 0; k < calls; ++k) {
        const dosbox::Result &r = results[k + 1];
        SCOPED_TRACE(lines[k + 1]);
        ASSERT_TRUE(r.finished) << r.log;
        char want[96];
        if (k < stalled)
            snprintf(want, sizeof want, "0000E00A 00000228 00000000 00000000 00000000 %08X 1\n", reg(k));
        else
            snprintf(want, sizeof want, "0000000A 00000228 %08X 00000000 00000000 %08X 0\n",
                     StallingHost::VALUE_BASE + reg(k), reg(k));
        EXPECT_EQ(testkit::crlf(want), r.console);
    }
    // The 33rd request waited for the stall's end: until then, a request
    // of its sequence number was still to be answered.
    const std::vector<StallingHost::Request> &requests = host.requests();
    ASSERT_EQ(calls, requests.size());
    for (size_t k = 0; k < calls; ++k) {
        EXPECT_EQ(reg(k), requests[k].request.regs.edi) << k;
        EXPECT_EQ(k < stalled, requests[k].during_stall) << k;
    }
}

}  // namespace
