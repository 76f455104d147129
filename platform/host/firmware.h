// The emulated BIOS services of the host seam: one entry per interrupt.
#ifndef PLATFORM_HOST_FIRMWARE_H
#define PLATFORM_HOST_FIRMWARE_H

#include <string>

#include "platform.h"

namespace host {

void handle_int1a(bios_regs *regs);  // PCI BIOS, AH = B1h
void handle_int14(bios_regs *regs);  // serial port services

// One interrupt call as the trace shows it: "int 1a eax=... -> eax=... cf=0 if=0".
std::string call_text(uint8_t vector, const bios_regs &in, const bios_regs &out, bool interrupts_enabled);

}  // namespace host

#endif
