// The frames of the firmware link (linkframe.h) as the host reads and
// writes them: pure functions over bytes, no I/O.
#ifndef SIM_FIRMLINK_H
#define SIM_FIRMLINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "linkframe.h"
#include "platform.h"

namespace sim {

struct LinkRequest {
    uint8_t seq = 0;
    bool interrupts_enabled = false;  // the caller's IF
    bios_regs regs{};                 // carry unused
};

struct LinkAnswer {
    uint8_t seq = 0;
    bool refused = false;  // not handled: only AH (the status) and the carry count
    bios_regs regs{};
};

enum class LinkRead {
    Frame,       // a whole frame with a good check
    BadCheck,    // a whole frame whose check fails; its SEQ is filled in
    Incomplete,  // a start byte and too few bytes after it: wait for more
    Stray,       // bytes before the first start byte
};

// Reads the frame at the front of `data`. `*used` is how many bytes the
// result accounts for (LINK_FRAME_SIZE for a frame, good or bad, the stray
// bytes' number, 0 when incomplete); the caller drops them.
LinkRead read_request(const uint8_t *data, size_t size, LinkRequest *request, size_t *used);
LinkRead read_answer(const uint8_t *data, size_t size, LinkAnswer *answer, size_t *used);

std::string encode_request(const LinkRequest &request);
// The registers and carry of a handled call.
std::string encode_answer(uint8_t seq, const bios_regs &regs);
// A request that could not be handled: carry set, AH = status.
std::string encode_refusal(uint8_t seq, uint8_t status);

}  // namespace sim

#endif
