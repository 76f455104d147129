/*
 * Turns register sets into fixed-size byte frames and back. Requests and answers share one layout:
 * start byte, sequence number, flags, six registers and a CRC, the multi-byte values low byte
 * first. They differ in the start byte and in what the flags mean. The readers keep no state, so
 * the caller holds the buffer, drops `*used` bytes and calls again.
 */
#include "firmlink.h"

#include <cstring>

namespace sim {

namespace {

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(std::string *out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        *out += (char)(uint8_t)(v >> (8 * k));
}

struct Frame {
    uint8_t seq = 0, flags = 0;
    bios_regs regs{};
};

LinkRead read_frame(uint8_t start, const uint8_t *data, size_t size, Frame *frame, size_t *used)
{
    // A start byte at index 5 gives 5 stray bytes; with no start byte the whole buffer is stray.
    // Empty input falls through to Incomplete.
    const void *at = size ? memchr(data, start, size) : nullptr;
    size_t skip = at ? (size_t)((const uint8_t *)at - data) : size;
    if (skip > 0) {
        *used = skip;
        return LinkRead::Stray;
    }
    if (size < LINK_FRAME_SIZE) {
        *used = 0;
        return LinkRead::Incomplete;
    }
    *used = LINK_FRAME_SIZE;
    frame->seq = data[1];
    frame->flags = data[2];
    const uint8_t *r = data + LINK_REGS_AT;
    uint32_t *regs[] = {&frame->regs.eax, &frame->regs.ebx, &frame->regs.ecx,
                        &frame->regs.edx, &frame->regs.esi, &frame->regs.edi};
    // The order must match the register list in encode_frame. Afterwards `r` stands at the two
    // check bytes.
    for (uint32_t *reg : regs) {
        *reg = get32(r);
        r += 4;
    }
    uint16_t check = (uint16_t)(r[0] | r[1] << 8);
    return check == link_crc16(data + LINK_CHECKED_FROM, LINK_CHECKED_SIZE) ? LinkRead::Frame
                                                                             : LinkRead::BadCheck;
}

std::string encode_frame(uint8_t start, uint8_t seq, uint8_t flags, const bios_regs &regs)
{
    std::string out;
    out += (char)start;
    out += (char)seq;
    out += (char)flags;
    for (uint32_t v : {regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi})
        put32(&out, v);
    // Computed before the check itself is appended, over the same range that read_frame verifies.
    uint16_t check = link_crc16((const uint8_t *)out.data() + LINK_CHECKED_FROM, LINK_CHECKED_SIZE);
    out += (char)(uint8_t)check;
    out += (char)(uint8_t)(check >> 8);
    return out;
}

}  // namespace

LinkRead read_request(const uint8_t *data, size_t size, LinkRequest *request, size_t *used)
{
    Frame f;
    LinkRead result = read_frame(LINK_REQUEST_START, data, size, &f, used);
    // A frame with a bad check fills the request too, so the caller must look at the result before
    // it uses the registers.
    if (result == LinkRead::Frame || result == LinkRead::BadCheck) {
        request->seq = f.seq;
        request->interrupts_enabled = (f.flags & LINK_FLAG_IF) != 0;
        request->regs = f.regs;
    }
    return result;
}

LinkRead read_answer(const uint8_t *data, size_t size, LinkAnswer *answer, size_t *used)
{
    Frame f;
    LinkRead result = read_frame(LINK_ANSWER_START, data, size, &f, used);
    if (result == LinkRead::Frame || result == LinkRead::BadCheck) {
        answer->seq = f.seq;
        answer->refused = (f.flags & LINK_FLAG_REFUSED) != 0;
        answer->regs = f.regs;
        // Carry travels as a flag bit, not among the six registers.
        answer->regs.carry = (f.flags & LINK_FLAG_CARRY) ? 1 : 0;
    }
    return result;
}

std::string encode_request(const LinkRequest &request)
{
    return encode_frame(LINK_REQUEST_START, request.seq, request.interrupts_enabled ? LINK_FLAG_IF : 0,
                        request.regs);
}

std::string encode_answer(uint8_t seq, const bios_regs &regs)
{
    return encode_frame(LINK_ANSWER_START, seq, regs.carry ? LINK_FLAG_CARRY : 0, regs);
}

std::string encode_refusal(uint8_t seq, uint8_t status)
{
    bios_regs regs{};
    // AH is bits 8 to 15 of EAX: status 0x86 gives 0x8600.
    regs.eax = (uint32_t)status << 8;
    return encode_frame(LINK_ANSWER_START, seq, LINK_FLAG_CARRY | LINK_FLAG_REFUSED, regs);
}

}  // namespace sim
