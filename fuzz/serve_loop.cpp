// `fixture serve`'s whole loop over socket pairs: the harness is the client
// of both services and drives the serve a turn at a time. The input is a
// sequence of steps (requests, requests with a bad check, stray bytes,
// controller frames and parts of frames), and the first byte the
// controller's faults. After each step the harness holds what came back
// against a fixture of its own that went through the same calls and frames:
// each request answered with its SEQ and the registers its own firmware
// gives, a bad check refused, stray bytes and parts of frames answered by
// nothing, each frame replied to as its own controller replies; and the
// fixture file on disk is the one the serve holds in memory. At the end a
// request cut short and both clients gone change nothing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "controller.h"
#include "firmlink.h"
#include "firmware.h"
#include "fixture_file.h"
#include "serve.h"
#include "model_config_space.h"
#include "support.h"

namespace {

// The fixture file, in a folder of this process's own (on a file system in
// memory where there is one: saves are flushed to disk).
const std::string &fixture_file()
{
    static std::string path;
    if (path.empty()) {
        struct stat st;
        const char *tmp = getenv("TMPDIR");
        std::string folder = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                             : tmp && *tmp                                  ? tmp
                                                                            : "/tmp";
        folder += "/kit-serve-loop.XXXXXX";
        if (!mkdtemp(&folder[0]))
            fuzz::fail("cannot make a folder for the fixture file");
        path = folder + "/fixture.txt";
        atexit([] {
            for (const char *end : {"", ".lock", ".tmp"})
                unlink((path + end).c_str());
            rmdir(path.substr(0, path.rfind('/')).c_str());
        });
    }
    return path;
}

// The subfunctions of the PCI BIOS, and one that is none.
const uint8_t kSubfunctions[] = {0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
// Bus and device-and-function numbers of the default fixture's functions,
// and one where nothing answers.
const uint16_t kAddresses[] = {0x0000, 0x0008, 0x0009, 0x0010, 0x0028, 0x0140, 0x0200, 0x0201, 0x0203, 0x0220, 0x0300};
// The controller's frames, and one it does not know.
const char *const kFrames[] = {"P0S1", "P1S1", "P0S2", "P1S2", "P0SA", "P1SA", "P", "RR3", "R"};

bool same_regs(const bios_regs &a, const bios_regs &b)
{
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx && a.esi == b.esi &&
           a.edi == b.edi && a.carry == b.carry;
}

class Harness {
public:
    // The harness's fixture starts as the serve loaded it.
    Harness() : loop_(fixture_file(), sim::ServeOptions()), ref_config_(&ref_), ref_controller_(&ref_)
    {
        if (loop_.open() != 0)
            fuzz::fail("the serve does not open its fixture");
        ref_ = loop_.fixture();
        checked_revision_ = ref_.revision();
        ref_backend_.config = &ref_config_;
        for (int k = 0; k < 2; ++k) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
                fuzz::fail("no socket pair");
            client_[k] = pair[0];
            loop_.adopt(pair[1], k == 0);
        }
    }
    ~Harness()
    {
        for (int fd : client_)
            if (fd >= 0)
                close(fd);
    }

    // A request, well formed or with its check spoilt.
    void request(const firmlink::LinkRequest &r, bool full, bool bad_check)
    {
        std::string bytes = firmlink::encode_request(r, full);
        if (bad_check)
            bytes.back() = (char)(bytes.back() ^ 0x5A);
        send(0, bytes);
        firmlink::LinkAnswer a;
        if (!answer(r.regs, &a))
            fuzz::fail("no answer to a request");
        if (a.seq != (r.seq & LINK_SEQ_MASK))
            fuzz::fail("an answer with another SEQ than its request's");
        if (bad_check) {
            if (!a.refused || !a.regs.carry || (uint8_t)(a.regs.eax >> 8) != LINK_STATUS_BAD_CHECK)
                fuzz::fail("a request with a bad check is not refused");
            return;
        }
        bios_regs expected = r.regs;
        host::Backend *served = host::install_backend(&ref_backend_);
        host::handle_int1a(&expected);
        host::install_backend(served);
        if (a.refused || !same_regs(a.regs, expected))
            fuzz::fail("an answer that is not the firmware's");
        check_fixture();
    }

    // Bytes that are no request: nothing answers them.
    void stray(const std::string &bytes)
    {
        send(0, bytes);
        expect_nothing(0);
    }

    // Controller bytes, replied to as the harness's controller replies.
    void controller(const std::string &bytes)
    {
        send(1, bytes);
        std::string expected;
        for (unsigned char ch : bytes)
            ref_controller_.take(ch);
        uint8_t ch;
        unsigned delay;
        while (ref_controller_.next(&ch, &delay))
            if (ch != sim::GRAVE_ACCENT)
                expected += (char)ch;
        std::string got;
        for (int turns = 0; turns < 200; ++turns) {
            for (char c : receive(1))
                if ((uint8_t)c != sim::GRAVE_ACCENT)
                    got += c;
            if (got.size() >= expected.size())
                break;
            loop_.turn(1);
        }
        if (got != expected)
            fuzz::fail("the controller replied " + sim::printable(got) + ", not " + sim::printable(expected));
        expect_nothing(1);
        check_fixture();
    }

    // A request cut short, then both clients go: the serve lets them go and
    // changes nothing.
    void end(const std::string &cut)
    {
        send(0, cut);
        for (int &fd : client_) {
            close(fd);
            fd = -1;
        }
        for (int turns = 0; turns < 100 && loop_.connections() > 0; ++turns)
            loop_.turn(1);
        if (loop_.connections() > 0)
            fuzz::fail("the serve keeps connections whose clients have gone");
        check_fixture();
    }

private:
    void send(int k, const std::string &bytes)
    {
        size_t done = 0;
        for (int turns = 0; done < bytes.size(); ++turns) {
            ssize_t n = ::send(client_[k], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0)
                done += (size_t)n;
            else if (turns > 1000)
                fuzz::fail("the serve takes no more bytes");
            loop_.turn(0);
        }
    }
    std::string receive(int k)
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(client_[k], buf, sizeof buf, 0)) > 0)
            got.append(buf, (size_t)n);
        if (n == 0)
            fuzz::fail("the serve closed a connection");
        return got;
    }
    bool answer(const bios_regs &caller, firmlink::LinkAnswer *a)
    {
        for (int turns = 0; turns < 200; ++turns) {
            in_ += receive(0);
            size_t used = 0;
            firmlink::LinkRead r = firmlink::read_answer((const uint8_t *)in_.data(), in_.size(), caller, a, &used);
            if (r == firmlink::LinkRead::Incomplete) {
                loop_.turn(1);
                continue;
            }
            if (r != firmlink::LinkRead::Frame || used != in_.size())
                fuzz::fail("bytes that are not one answer: " + sim::printable(in_));
            in_.clear();
            return true;
        }
        return false;
    }
    void expect_nothing(int k)
    {
        std::string got;
        for (int turns = 0; turns < 3; ++turns) {
            loop_.turn(0);
            got += receive(k);
        }
        for (char c : got)
            if (k == 0 || (uint8_t)c != sim::GRAVE_ACCENT)
                fuzz::fail("an answer to nothing: " + sim::printable(got));
    }
    // The serve's fixture is the harness's, and the file on disk is it.
    void check_fixture()
    {
        std::string diff = fuzz::fixture_difference(ref_, loop_.fixture());
        if (!diff.empty())
            fuzz::fail("the served fixture is not the one its calls and frames make: " + diff);
        // The serve saves a fixture that changed, and only then.
        if (loop_.fixture().revision() == checked_revision_)
            return;
        checked_revision_ = loop_.fixture().revision();
        sim::Fixture on_disk;
        std::string error;
        if (sim::FixtureFile(fixture_file()).load(&on_disk, &error) != sim::FixtureFile::Loaded)
            fuzz::fail("the fixture file does not load: " + error);
        diff = fuzz::fixture_difference(on_disk, loop_.fixture());
        if (!diff.empty())
            fuzz::fail("the fixture on disk is not the one in memory: " + diff);
    }

    sim::ServeLoop loop_;
    sim::Fixture ref_;
    sim::ModelConfigSpace ref_config_;
    host::Backend ref_backend_;
    sim::Controller ref_controller_;
    int client_[2] = {-1, -1};  // firmware, controller
    std::string in_;
    unsigned long checked_revision_ = 0;  // of the fixture last held against the file
};

firmlink::LinkRequest fuzzed_request(FuzzedDataProvider &in)
{
    firmlink::LinkRequest r;
    r.seq = in.ConsumeIntegral<uint8_t>() & LINK_SEQ_MASK;
    r.interrupts_enabled = in.ConsumeBool();
    uint8_t al = in.PickValueInArray(kSubfunctions);
    r.regs.eax = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0xB100u | al;
    for (uint32_t *reg : {&r.regs.ebx, &r.regs.ecx, &r.regs.edx, &r.regs.esi, &r.regs.edi})
        *reg = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegral<uint8_t>();
    // Mostly a function that is there.
    if (in.ConsumeBool())
        r.regs.ebx = in.PickValueInArray(kAddresses);
    return r;
}

// Bytes without a request's start byte.
std::string stray_bytes(FuzzedDataProvider &in)
{
    std::string bytes = in.ConsumeRandomLengthString(32);
    for (char &c : bytes)
        if (c == (char)LINK_REQUEST_START)
            c = '?';
    return bytes;
}

std::string frame_text(FuzzedDataProvider &in, bool whole)
{
    std::string text =
        whole && in.ConsumeBool() ? in.PickValueInArray(kFrames) : in.ConsumeRandomLengthString(whole ? 64 : 16);
    for (char &c : text)
        if ((uint8_t)c == sim::STOP_CHAR)
            c = 'S';
    return whole ? text + (char)sim::STOP_CHAR : text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        fuzz::quiet_tool_environment();
        return true;
    }();
    (void)once;
    FuzzedDataProvider in(data, size);

    sim::Fixture start = sim::default_fixture();
    uint8_t faults = in.ConsumeIntegral<uint8_t>();
    const char *const kinds[] = {"controller-garbled", "controller-long", "controller-silent"};
    for (int bit = 0; bit < 3; ++bit)
        if (faults & (1 << bit))
            fuzz::add_fault(&start, {kinds[bit]});
    if (faults & 8)
        fuzz::add_fault(&start, {"controller-graves", std::to_string(faults >> 4)});
    std::string error;
    if (!sim::FixtureFile(fixture_file()).save(start, &error))
        fuzz::fail("cannot write the fixture file: " + error);

    Harness harness;
    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1: {
            bool bad = in.ConsumeBool() && in.ConsumeBool();
            bool full = in.ConsumeBool();
            harness.request(fuzzed_request(in), full, bad);
            break;
        }
        case 2:
            harness.stray(stray_bytes(in));
            break;
        case 3:
            harness.controller(frame_text(in, true));
            break;
        default:
            harness.controller(frame_text(in, false));
            break;
        }
    }
    firmlink::LinkRequest last;
    last.regs.eax = 0xB10B;
    std::string cut = firmlink::encode_request(last, true);
    harness.end(cut.substr(0, cut.size() / 2));
    return 0;
}
