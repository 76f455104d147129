// `fixture serve`'s request reader: the bytes of the firmware link as they
// arrive from PCILINK.COM, in pieces, read as serve reads them; each request
// is handled by the served fixture's firmware and answered, and the caller's
// registers after the answer must be the firmware's, whatever the answer
// carries. The input's first byte says whether the harness mends the check
// of each frame first, so that any registers reach the firmware.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "firmlink.h"
#include "firmware.h"
#include "model_config_space.h"
#include "support.h"

namespace {

bool same_regs(const bios_regs &a, const bios_regs &b)
{
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx && a.esi == b.esi &&
           a.edi == b.edi;
}

uint8_t kind_of(uint8_t head)
{
    return (uint8_t)(head >> LINK_KIND_SHIFT);
}

// Sets the check of every frame the reader finds, as it finds them.
void mend_checks(std::string *bytes)
{
    size_t at = 0;
    while (at < bytes->size()) {
        uint8_t *data = (uint8_t *)&(*bytes)[at];
        firmlink::LinkRequest request;
        size_t used = 0;
        firmlink::LinkRead result = firmlink::read_request(data, bytes->size() - at, &request, &used);
        if (result == firmlink::LinkRead::Incomplete)
            return;
        if (result == firmlink::LinkRead::BadCheck) {
            uint16_t check = link_crc16(data + 1, (int)used - 3);
            data[used - 2] = (uint8_t)check;
            data[used - 1] = (uint8_t)(check >> 8);
        }
        at += used;
    }
}

void refusal_reads_back(uint8_t seq, const bios_regs &caller)
{
    std::string refusal = firmlink::encode_refusal(seq, LINK_STATUS_BAD_CHECK);
    firmlink::LinkAnswer got;
    size_t n = 0;
    bios_regs expected = caller;
    expected.eax = (expected.eax & 0xFFFF00FFUL) | (uint32_t)LINK_STATUS_BAD_CHECK << 8;
    if (firmlink::read_answer((const uint8_t *)refusal.data(), refusal.size(), caller, &got, &n) !=
            firmlink::LinkRead::Frame ||
        n != refusal.size() || !got.refused || got.seq != (seq & LINK_SEQ_MASK) || !got.regs.carry ||
        !same_regs(got.regs, expected))
        fuzz::fail("a refusal does not read back as one");
}

// The answer to `request` leaves the caller with exactly the registers and
// carry of the firmware's `regs`.
void answer_reads_back(const firmlink::LinkRequest &request, const bios_regs &regs)
{
    std::string answer = firmlink::encode_answer(request, regs);
    firmlink::LinkAnswer got;
    size_t used = 0;
    if (firmlink::read_answer((const uint8_t *)answer.data(), answer.size(), request.regs, &got, &used) !=
            firmlink::LinkRead::Frame ||
        used != answer.size() || got.seq != request.seq || got.refused || !same_regs(got.regs, regs) ||
        got.regs.carry != regs.carry)
        fuzz::fail("an answer does not give the caller the firmware's registers");
    size_t compact = LINK_HEAD_SIZE + (size_t)link_mask_size(link_answer_mask((uint8_t)request.regs.eax)) +
                     LINK_CHECK_SIZE;
    if (kind_of((uint8_t)answer[1]) == LINK_COMPACT ? answer.size() != compact
                                                     : answer.size() != (size_t)LINK_FRAME_MAX)
        fuzz::fail("an answer of the wrong size for its kind");
}

// One request read from the front of `in`; what it used is dropped.
// False when more bytes are needed.
bool take_one(std::string *in, size_t *requests)
{
    const uint8_t *data = (const uint8_t *)in->data();
    firmlink::LinkRequest request;
    size_t used = 12345;
    firmlink::LinkRead result = firmlink::read_request(data, in->size(), &request, &used);
    switch (result) {
    case firmlink::LinkRead::Incomplete:
        if (used != 0 || in->empty() || data[0] != LINK_REQUEST_START || in->size() >= LINK_FRAME_MAX)
            fuzz::fail("incomplete, but not a start byte and too few bytes");
        return false;
    case firmlink::LinkRead::Idle:
        if (used == 0 || used > in->size() || (used < in->size() && data[used] == LINK_IDLE))
            fuzz::fail("idle bytes that are not the run at the front");
        for (size_t i = 0; i < used; ++i)
            if (data[i] != LINK_IDLE)
                fuzz::fail("a byte skipped as idle that is not");
        break;
    case firmlink::LinkRead::Stray:
        if (used == 0 || used > in->size() || data[0] == LINK_IDLE || memchr(data, LINK_REQUEST_START, used) ||
            (used < in->size() && data[used] != LINK_REQUEST_START))
            fuzz::fail("stray bytes that are not those before the first start byte");
        break;
    case firmlink::LinkRead::Unknown: {
        uint8_t kind = kind_of(data[1]);
        bool known = kind == LINK_FULL ||
                     (kind == LINK_COMPACT && used == LINK_HEAD_SIZE + 1 && link_request_mask(data[2]) != 0);
        if (data[0] != LINK_REQUEST_START || known || used < LINK_HEAD_SIZE || used > LINK_HEAD_SIZE + 1 ||
            request.seq != (data[1] & LINK_SEQ_MASK))
            fuzz::fail("a frame of a known kind read as unknown");
        refusal_reads_back(request.seq, bios_regs{});
        break;
    }
    case firmlink::LinkRead::BadCheck:
    case firmlink::LinkRead::Frame: {
        uint8_t kind = kind_of(data[1]);
        uint32_t mask = kind == LINK_COMPACT ? link_request_mask(data[2]) : LINK_ALL_BYTES;
        if (data[0] != LINK_REQUEST_START || kind > LINK_FULL || mask == 0 ||
            used != LINK_HEAD_SIZE + (size_t)link_mask_size(mask) + LINK_CHECK_SIZE ||
            request.seq != (data[1] & LINK_SEQ_MASK) || request.interrupts_enabled != ((data[1] & LINK_FLAG) != 0))
            fuzz::fail("a frame read with another size, start, SEQ or flag");
        uint16_t check = link_crc16(data + 1, (int)used - 3);
        bool good = data[used - 2] == (uint8_t)check && data[used - 1] == (uint8_t)(check >> 8);
        if (good != (result == firmlink::LinkRead::Frame))
            fuzz::fail("a frame's check judged wrongly");
        if (result == firmlink::LinkRead::BadCheck) {
            refusal_reads_back(request.seq, request.regs);
            break;
        }
        // Read back as written: a compact frame is the only one for its
        // registers, and a full one is what a forced full encoding gives.
        std::string again = firmlink::encode_request(request, kind == LINK_FULL);
        if (again != std::string((const char *)data, used))
            fuzz::fail("a request encodes to other bytes than it was read from");
        bios_regs regs = request.regs;
        host::handle_int1a(&regs);
        answer_reads_back(request, regs);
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
    if (pending.size() >= LINK_FRAME_MAX)
        fuzz::fail("a whole frame was left unread");
    return 0;
}
