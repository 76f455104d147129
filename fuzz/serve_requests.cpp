// `fixture serve`'s request reader: the bytes of the firmware link as they
// arrive from PCILINK.COM, in pieces, read as serve reads them; each request
// is handled by the served fixture's firmware and answered. The input's last
// byte says whether the harness mends the check of each request-sized frame
// first, so that any registers reach the firmware.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "firmlink.h"
#include "firmware.h"
#include "simconfig.h"
#include "support.h"

namespace {

bool same_regs(const bios_regs &a, const bios_regs &b)
{
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx && a.esi == b.esi &&
           a.edi == b.edi;
}

// Sets the check of every frame that starts at a start byte.
void mend_checks(std::string *bytes)
{
    for (size_t at = bytes->find((char)LINK_REQUEST_START); at != std::string::npos && at + LINK_FRAME_SIZE <= bytes->size();
         at = bytes->find((char)LINK_REQUEST_START, at + LINK_FRAME_SIZE)) {
        uint8_t *f = (uint8_t *)&(*bytes)[at];
        uint16_t check = link_crc16(f + LINK_CHECKED_FROM, LINK_CHECKED_SIZE);
        f[LINK_FRAME_SIZE - 2] = (uint8_t)check;
        f[LINK_FRAME_SIZE - 1] = (uint8_t)(check >> 8);
    }
}

void answer_reads_back(uint8_t seq, const bios_regs &regs)
{
    std::string answer = sim::encode_answer(seq, regs);
    sim::LinkAnswer got;
    size_t used = 0;
    if (sim::read_answer((const uint8_t *)answer.data(), answer.size(), &got, &used) != sim::LinkRead::Frame ||
        used != answer.size() || got.seq != seq || got.refused || !same_regs(got.regs, regs) ||
        got.regs.carry != regs.carry)
        fuzz::fail("an answer does not read back as it was encoded");
}

// One request read from the front of `in`; what it used is dropped.
// False when more bytes are needed.
bool take_one(std::string *in, size_t *requests)
{
    const uint8_t *data = (const uint8_t *)in->data();
    sim::LinkRequest request;
    size_t used = 12345;
    sim::LinkRead result = sim::read_request(data, in->size(), &request, &used);
    switch (result) {
    case sim::LinkRead::Incomplete:
        if (used != 0 || in->empty() || data[0] != LINK_REQUEST_START || in->size() >= LINK_FRAME_SIZE)
            fuzz::fail("incomplete, but not a start byte and too few bytes");
        return false;
    case sim::LinkRead::Stray:
        if (used == 0 || used > in->size() || memchr(data, LINK_REQUEST_START, used) ||
            (used < in->size() && data[used] != LINK_REQUEST_START))
            fuzz::fail("stray bytes that are not those before the first start byte");
        break;
    case sim::LinkRead::BadCheck:
    case sim::LinkRead::Frame: {
        if (used != LINK_FRAME_SIZE || data[0] != LINK_REQUEST_START || request.seq != data[1] ||
            request.interrupts_enabled != ((data[2] & LINK_FLAG_IF) != 0))
            fuzz::fail("a frame read with another size, start, SEQ or flag");
        uint16_t check = link_crc16(data + LINK_CHECKED_FROM, LINK_CHECKED_SIZE);
        bool good = data[LINK_FRAME_SIZE - 2] == (uint8_t)check && data[LINK_FRAME_SIZE - 1] == (uint8_t)(check >> 8);
        if (good != (result == sim::LinkRead::Frame))
            fuzz::fail("a frame's check judged wrongly");
        if (result == sim::LinkRead::BadCheck) {
            std::string refusal = sim::encode_refusal(request.seq, LINK_STATUS_BAD_CHECK);
            sim::LinkAnswer got;
            size_t n = 0;
            if (sim::read_answer((const uint8_t *)refusal.data(), refusal.size(), &got, &n) != sim::LinkRead::Frame ||
                !got.refused || !got.regs.carry || (uint8_t)(got.regs.eax >> 8) != LINK_STATUS_BAD_CHECK)
                fuzz::fail("a refusal does not read back as one");
            break;
        }
        std::string again = sim::encode_request(request);
        if ((data[2] & ~LINK_FLAG_IF) == 0 && again != std::string((const char *)data, LINK_FRAME_SIZE))
            fuzz::fail("a request encodes to other bytes than it was read from");
        bios_regs regs = request.regs;
        host::handle_int1a(&regs);
        answer_reads_back(request.seq, regs);
        ++*requests;
        break;
    }
    }
    in->erase(0, used);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    FuzzedDataProvider in(data, size);
    bool mend = in.ConsumeBool();
    size_t piece = in.ConsumeIntegralInRange<size_t>(1, 64);
    std::string stream = in.ConsumeRemainingBytesAsString();
    if (mend)
        mend_checks(&stream);

    sim::Fixture fixture = fresh;
    sim::ModelConfigSpace config(&fixture);
    fuzz::backend().config = &config;
    std::string pending;
    size_t requests = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        pending += stream.substr(at, piece);
        while (!pending.empty() && take_one(&pending, &requests)) {
        }
    }
    fuzz::backend() = host::Backend();
    if (pending.size() >= LINK_FRAME_SIZE)
        fuzz::fail("a whole frame was left unread");
    return 0;
}
