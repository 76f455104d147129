/*
 * Turns the registers of a firmware call into link frames and reads them back, for the asking and
 * the answering side. The readers first pass over idle or stray bytes, one kind per call, then
 * take SEQ and kind from HEAD and leave body and check to a shared routine. The writers choose the
 * compact form only when the receiver can rebuild each register byte left out. Nothing is kept
 * between calls: the caller drops `*used` bytes and calls again, and keeps its request's
 * registers, because a compact answer can be read only against them.
 */
#include "firmlink.h"

#include <cstring>

namespace firmlink {

namespace {

// Byte k lies in entry k / 4, so this order must match the byte numbers behind the masks and the
// order of a full BODY.
uint32_t bios_regs::*const REGISTERS[] = {&bios_regs::eax, &bios_regs::ebx, &bios_regs::ecx,
                                          &bios_regs::edx, &bios_regs::esi, &bios_regs::edi};

uint8_t reg_byte(const bios_regs &regs, int k)
{
    // For k = 13 this is entry 3 (EDX) shifted right by 8, which is DH.
    return (uint8_t)(regs.*REGISTERS[k / 4] >> (8 * (k % 4)));
}

void set_reg_byte(bios_regs *regs, int k, uint8_t value)
{
    uint32_t &reg = regs->*REGISTERS[k / 4];
    int shift = 8 * (k % 4);
    // The old byte is cleared before the new one goes in. The cast keeps a shift by 24 out of
    // signed int.
    reg = (reg & ~(0xFFUL << shift)) | (uint32_t)value << shift;
}

bool in_mask(uint32_t mask, int k)
{
    return (mask >> k) & 1;
}

// Whether `a` and `b` agree on every byte outside `mask`.
bool same_outside(uint32_t mask, const bios_regs &a, const bios_regs &b)
{
    // The carry is not compared: it travels in HEAD, not in BODY.
    for (int k = 0; k < LINK_REGS_SIZE; ++k)
        if (!in_mask(mask, k) && reg_byte(a, k) != reg_byte(b, k))
            return false;
    return true;
}

// Both sides start from these: encode_request compares with them and read_request fills in the
// bytes that a compact request omits.
bios_regs base_regs()
{
    bios_regs regs{};
    for (int k = 0; k < LINK_REGS_SIZE; ++k)
        set_reg_byte(&regs, k, link_base_byte(k));
    return regs;
}

std::string encode_frame(uint8_t start, uint8_t kind, uint8_t seq, bool flag, uint32_t mask,
                         const bios_regs &regs)
{
    std::string out;
    out += (char)start;
    // A full frame with the flag and SEQ 3 gives 40h | 20h | 03h = 63h. Higher bits of `seq` are
    // cut, so 33 goes out as 1.
    out += (char)(kind << LINK_KIND_SHIFT | (flag ? LINK_FLAG : 0) | (seq & LINK_SEQ_MASK));
    for (int k = 0; k < LINK_REGS_SIZE; ++k)
        if (in_mask(mask, k))
            out += (char)reg_byte(regs, k);
    // The check leaves out the start byte, as read_body does.
    uint16_t check = link_crc16((const uint8_t *)out.data() + 1, (int)out.size() - 1);
    out += (char)(uint8_t)check;
    out += (char)(uint8_t)(check >> 8);
    return out;
}

// Idle or stray bytes at the front of `data`, or too few for a HEAD: true
// with the result. False when a start byte and its HEAD are there.
bool before_frame(uint8_t start, const uint8_t *data, size_t size, LinkRead *result, size_t *used)
{
    // Tested before the search for a start byte, which would report idle bytes as stray.
    if (size > 0 && data[0] == LINK_IDLE) {
        size_t n = 0;
        while (n < size && data[n] == LINK_IDLE)
            ++n;
        *used = n;
        *result = LinkRead::Idle;
        return true;
    }
    const void *at = size ? memchr(data, start, size) : nullptr;
    // With no start byte in sight all of `data` is stray. Empty data gives 0 and falls through to
    // Incomplete.
    size_t skip = at ? (size_t)((const uint8_t *)at - data) : size;
    if (skip > 0) {
        *used = skip;
        *result = LinkRead::Stray;
        return true;
    }
    if (size < LINK_HEAD_SIZE) {
        *used = 0;
        *result = LinkRead::Incomplete;
        return true;
    }
    return false;
}

// The frame whose BODY holds the bytes of `mask`, read into `regs`.
LinkRead read_body(const uint8_t *data, size_t size, uint32_t mask, bios_regs *regs, size_t *used)
{
    // An answer to subfunction 02h carries AH and BX: 2 + 3 + 2 = 7 bytes.
    size_t total = LINK_HEAD_SIZE + (size_t)link_mask_size(mask) + LINK_CHECK_SIZE;
    if (size < total) {
        *used = 0;
        return LinkRead::Incomplete;
    }
    *used = total;
    const uint8_t *body = data + LINK_HEAD_SIZE;
    // The registers are written before the check is compared, so they count only when the result
    // is Frame.
    for (int k = 0; k < LINK_REGS_SIZE; ++k)
        if (in_mask(mask, k))
            set_reg_byte(regs, k, *body++);
    uint16_t check = (uint16_t)(body[0] | body[1] << 8);
    // `body` has moved on to CHECK. The 3 bytes taken off are the start byte and CHECK itself.
    return check == link_crc16(data + 1, (int)(total - 3)) ? LinkRead::Frame : LinkRead::BadCheck;
}

uint8_t kind_of(uint8_t head)
{
    return (uint8_t)(head >> LINK_KIND_SHIFT);
}

}  // namespace

LinkRead read_request(const uint8_t *data, size_t size, LinkRequest *request, size_t *used)
{
    LinkRead result;
    if (before_frame(LINK_REQUEST_START, data, size, &result, used))
        return result;
    uint8_t head = data[1];
    // Set before the kind is judged, so that a bad or unknown request can still be refused under
    // its own SEQ.
    request->seq = head & LINK_SEQ_MASK;
    request->interrupts_enabled = (head & LINK_FLAG) != 0;
    uint32_t mask = LINK_ALL_BYTES;
    switch (kind_of(head)) {
    case LINK_COMPACT:
        if (size <= LINK_HEAD_SIZE) {
            *used = 0;
            return LinkRead::Incomplete;
        }
        // AL is only looked at here; read_body takes it again as the first byte of BODY.
        mask = link_request_mask(data[LINK_HEAD_SIZE]);
        if (mask == 0) {
            *used = LINK_HEAD_SIZE + 1;
            return LinkRead::Unknown;
        }
        request->regs = base_regs();
        break;
    case LINK_FULL:
        request->regs = bios_regs{};
        break;
    default:
        *used = LINK_HEAD_SIZE;
        return LinkRead::Unknown;
    }
    return read_body(data, size, mask, &request->regs, used);
}

LinkRead read_answer(const uint8_t *data, size_t size, const bios_regs &caller, LinkAnswer *answer,
                     size_t *used)
{
    LinkRead result;
    if (before_frame(LINK_ANSWER_START, data, size, &result, used))
        return result;
    uint8_t head = data[1];
    answer->seq = head & LINK_SEQ_MASK;
    answer->refused = false;
    answer->regs = caller;
    switch (kind_of(head)) {
    case LINK_COMPACT:
        // The mask comes from the caller's AL, as the frame does not name its subfunction.
        result = read_body(data, size, link_answer_mask((uint8_t)caller.eax), &answer->regs, used);
        break;
    case LINK_FULL:
        result = read_body(data, size, LINK_ALL_BYTES, &answer->regs, used);
        break;
    case LINK_REFUSED:
        answer->refused = true;
        result = read_body(data, size, LINK_AH, &answer->regs, used);
        answer->regs.carry = 1;
        // Returns here so that HEAD's flag cannot overwrite the carry just set.
        return result;
    default:
        *used = LINK_HEAD_SIZE;
        return LinkRead::Unknown;
    }
    answer->regs.carry = (head & LINK_FLAG) ? 1 : 0;
    return result;
}

std::string encode_request(const LinkRequest &request, bool full)
{
    uint32_t mask = link_request_mask((uint8_t)request.regs.eax);
    // Subfunction 02h with BL = 1 goes in full, for example: its mask omits BL, and the receiver
    // would take it as 0.
    if (full || mask == 0 || !same_outside(mask, request.regs, base_regs()))
        return encode_frame(LINK_REQUEST_START, LINK_FULL, request.seq, request.interrupts_enabled,
                            LINK_ALL_BYTES, request.regs);
    return encode_frame(LINK_REQUEST_START, LINK_COMPACT, request.seq, request.interrupts_enabled, mask,
                        request.regs);
}

std::string encode_answer(const LinkRequest &request, const bios_regs &regs)
{
    uint32_t mask = link_answer_mask((uint8_t)request.regs.eax);
    // Compares the registers before and after the call: a changed byte outside the mask would be
    // lost in a compact answer.
    if (!same_outside(mask, request.regs, regs))
        return encode_frame(LINK_ANSWER_START, LINK_FULL, request.seq, regs.carry, LINK_ALL_BYTES, regs);
    return encode_frame(LINK_ANSWER_START, LINK_COMPACT, request.seq, regs.carry, mask, regs);
}

std::string encode_refusal(uint8_t seq, uint8_t status)
{
    bios_regs regs{};
    // Status E1h becomes EAX = E100h, of which only AH is sent.
    regs.eax = (uint32_t)status << 8;
    return encode_frame(LINK_ANSWER_START, LINK_REFUSED, seq, true, LINK_AH, regs);
}

}  // namespace firmlink
