// The frames of the firmware link (linkframe.h) as the host reads and
// writes them: pure functions over bytes, no I/O.
#ifndef FIRMLINK_FIRMLINK_H
#define FIRMLINK_FIRMLINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "linkframe.h"
#include "platform.h"

namespace firmlink {

struct LinkRequest {
    uint8_t seq = 0;                  // its low five bits
    bool interrupts_enabled = false;  // the caller's IF
    bios_regs regs{};                 // every register of the call; carry unused
};

struct LinkAnswer {
    uint8_t seq = 0;
    bool refused = false;  // not handled: AH holds the status, the carry is set
    bios_regs regs{};      // the caller's registers after the call
};

enum class LinkRead {
    Frame,       // a whole frame with a good check
    BadCheck,    // a whole frame whose check fails; its SEQ is filled in
    Unknown,     // a start byte and a HEAD (or AL) of no known kind; its SEQ is filled in
    Incomplete,  // a start byte and too few bytes after it: wait for more
    Stray,       // bytes before the first start byte
    Idle,        // idle bytes, the resident side's while it waits
};

// Reads the frame at the front of `data`. `*used` is how many bytes the
// result accounts for (the whole frame, good or bad; the start byte and
// HEAD, with AL for a compact request, of an unknown one; the stray or idle
// bytes; 0 when incomplete); the caller drops them.
LinkRead read_request(const uint8_t *data, size_t size, LinkRequest *request, size_t *used);
// The answer to a call with the registers `caller`: its AL tells a compact
// answer's registers, and the registers an answer does not carry come back
// as they are there.
LinkRead read_answer(const uint8_t *data, size_t size, const bios_regs &caller, LinkAnswer *answer,
                     size_t *used);

// Compact when the request's registers allow it, unless `full`.
std::string encode_request(const LinkRequest &request, bool full = false);
// The registers and carry that the firmware left, for `request`: compact
// when it changed nothing outside the subfunction's mask.
std::string encode_answer(const LinkRequest &request, const bios_regs &regs);
// A request that could not be handled: carry set, AH = status.
std::string encode_refusal(uint8_t seq, uint8_t status);

}  // namespace firmlink

#endif
