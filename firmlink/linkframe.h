// Frames of the firmware link between PCILINK.COM and `fixture serve
// --firmware`: one request per int 1Ah call, one answer per request. Plain
// C types only: the DOS build compiles this header too.
//
//   request  'Q' HEAD BODY CHECK
//   answer   'A' HEAD BODY CHECK
//
// HEAD: bits 0-4 SEQ, bit 5 the caller's IF (request) or the carry flag
// (answer), bits 6-7 the frame's kind:
//   compact  BODY is the register bytes of the subfunction's mask (below),
//            in register order; a request's first one is AL, which names
//            the subfunction and so the mask;
//   full     BODY is EAX EBX ECX EDX ESI EDI, 24 bytes;
//   refused  (answers only) BODY is one byte, the status for AH: the
//            request was not handled, the caller's other registers stay.
// Register bytes are numbered as they lie in memory, little-endian: 0 is
// AL, 1 AH, 2 and 3 the top of EAX, 4 BL, ... 23 the top byte of EDI.
//
// A compact request stands for the registers of the base (EAX = 0000B100h,
// all others 0) outside its mask, so it is sent only when the caller's are
// those; the serve then knows every register of the call. A compact answer
// leaves the caller's registers outside its mask as they were, so it is sent
// only when the firmware left them so. Any other call goes in full.
//
// CHECK is the CRC-16/CCITT (polynomial 1021h, initial value FFFFh) of HEAD
// and BODY, low byte first. The answer echoes the request's SEQ. A refused
// request (bad check, truncated or of no known kind) is answered with the
// status in BODY. While it waits for an answer the resident side sends
// LINK_IDLE bytes, which the serve skips: an emulated UART may look for
// received bytes only as it sends one, or once a millisecond otherwise.
#ifndef FIRMLINK_LINKFRAME_H
#define FIRMLINK_LINKFRAME_H

#include <stdint.h>

enum {
    LINK_REQUEST_START = 'Q',
    LINK_ANSWER_START = 'A',
    LINK_IDLE = 0x00,
    LINK_HEAD_SIZE = 2,    // start byte and HEAD
    LINK_CHECK_SIZE = 2,
    LINK_REGS_SIZE = 24,   // register bytes of a full frame
    LINK_FRAME_MAX = LINK_HEAD_SIZE + LINK_REGS_SIZE + LINK_CHECK_SIZE,
    LINK_SEQ_MASK = 0x1F,
    LINK_FLAG = 0x20,      // request: the caller's IF; answer: the carry flag
    LINK_KIND_SHIFT = 6,
    LINK_COMPACT = 0,
    LINK_FULL = 1,
    LINK_REFUSED = 2,
};

// Error statuses in AH, with the carry set, of calls that the link itself
// fails. Outside the PCI BIOS's own statuses.
enum {
    LINK_STATUS_TIMEOUT = 0xE0,    // no answer in time
    LINK_STATUS_BAD_CHECK = 0xE1,  // an answer or a request failed its check
};

// The link gives up on an answer this long after the call began.
#define LINK_TIMEOUT_MS 2000

// Masks of register bytes, bit k for byte k.
#define LINK_ALL_BYTES 0xFFFFFFUL
#define LINK_AL 0x000001UL
#define LINK_AH 0x000002UL
#define LINK_AX 0x000003UL
#define LINK_BX 0x000030UL
#define LINK_CL 0x000100UL
#define LINK_CX 0x000300UL
#define LINK_ECX 0x000F00UL
#define LINK_DX 0x003000UL
#define LINK_EDX 0x00F000UL
#define LINK_SI 0x030000UL
#define LINK_DI_LOW 0x100000UL  // register numbers: DI's top byte is 0

// What the subfunction AL (of AH = B1h) reads: the bytes a compact request
// carries; 0 when it has no compact form.
static inline uint32_t link_request_mask(uint8_t al)
{
    switch (al) {
    case 0x01: return LINK_AL;                                   // BIOS present
    case 0x02: return LINK_AL | LINK_CX | LINK_DX | LINK_SI;     // find device
    case 0x03: return LINK_AL | LINK_ECX | LINK_SI;              // find class code
    case 0x08: case 0x09: case 0x0A: return LINK_AL | LINK_BX | LINK_DI_LOW;  // reads
    case 0x0B: return LINK_AL | LINK_BX | LINK_DI_LOW | LINK_CL;  // writes
    case 0x0C: return LINK_AL | LINK_BX | LINK_DI_LOW | LINK_CX;
    case 0x0D: return LINK_AL | LINK_BX | LINK_DI_LOW | LINK_ECX;
    default: return 0;
    }
}

// What it sets: the bytes a compact answer carries.
static inline uint32_t link_answer_mask(uint8_t al)
{
    switch (al) {
    case 0x01: return LINK_AX | LINK_BX | LINK_CL | LINK_EDX;
    case 0x02: case 0x03: return LINK_AH | LINK_BX;
    case 0x08: return LINK_AH | LINK_CL;
    case 0x09: return LINK_AH | LINK_CX;
    case 0x0A: return LINK_AH | LINK_ECX;
    default: return LINK_AH;  // the writes; other functions fail
    }
}

// Byte k of the base registers.
static inline uint8_t link_base_byte(int k)
{
    return k == 1 ? 0xB1 : 0x00;
}

static inline int link_mask_size(uint32_t mask)
{
    int n = 0;
    for (; mask; mask >>= 1)
        n += (int)(mask & 1);
    return n;
}

static inline uint16_t link_crc16(const uint8_t *data, int size)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < size; i++) {
        crc = (uint16_t)(crc ^ ((uint16_t)data[i] << 8));
        for (int bit = 0; bit < 8; bit++)
            crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

#endif
