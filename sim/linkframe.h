// Frames of the firmware link between PCILINK.COM and `fixture serve
// --firmware`: one request per int 1Ah call, one answer per request. Plain
// C types only: the DOS build compiles this header too.
//
//   request  'Q' SEQ FLAGS EAX EBX ECX EDX ESI EDI CHECK   FLAGS bit 0: the caller's IF
//   answer   'A' SEQ FLAGS EAX EBX ECX EDX ESI EDI CHECK   FLAGS bit 0: the carry flag,
//                                                          bit 1: request refused
//
// Registers are little-endian double words. CHECK is the CRC-16/CCITT
// (polynomial 1021h, initial value FFFFh) of SEQ up to EDI, low byte first.
// The answer echoes the request's SEQ. A refused request (bad check, or
// truncated) is answered with bit 1 set and the status in AH; the caller's
// other registers stay as they were.
#ifndef SIM_LINKFRAME_H
#define SIM_LINKFRAME_H

#include <stdint.h>

enum {
    LINK_REQUEST_START = 'Q',
    LINK_ANSWER_START = 'A',
    LINK_FRAME_SIZE = 29,      // start, SEQ, FLAGS, 24 register bytes, 2 check bytes
    LINK_CHECKED_FROM = 1,     // the check covers SEQ ...
    LINK_CHECKED_SIZE = 26,    // ... up to the last register byte
    LINK_REGS_AT = 3,
    LINK_FLAG_IF = 0x01,       // request: interrupts were enabled in the caller
    LINK_FLAG_CARRY = 0x01,    // answer: carry flag
    LINK_FLAG_REFUSED = 0x02,  // answer: the request was not handled
};

// Error statuses in AH, with the carry set, of calls that the link itself
// fails. Outside the PCI BIOS's own statuses.
enum {
    LINK_STATUS_TIMEOUT = 0xE0,    // no answer in time
    LINK_STATUS_BAD_CHECK = 0xE1,  // an answer or a request failed its check
};

// The link gives up on an answer this long after the call began.
#define LINK_TIMEOUT_MS 2000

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
