// A firmware that answers each int 1Ah call from a script and records the
// registers it was handed, and the interrupt flag at each call.
#ifndef TESTS_PCILIB_FAKE_FIRMWARE_H
#define TESTS_PCILIB_FAKE_FIRMWARE_H

#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace fake {

struct Call {
    uint8_t vector;
    bios_regs in;
    bool masked;
};

extern std::vector<Call> calls;
extern std::vector<std::string> events;  // "cli", "sti", "int"
// Answers a call by changing the registers; the default sets the carry.
extern std::function<void(bios_regs *)> answer;

void reset();

}  // namespace fake

#endif
