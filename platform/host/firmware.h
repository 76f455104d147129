// The emulated BIOS services of the host seam: one entry per interrupt.
#ifndef PLATFORM_HOST_FIRMWARE_H
#define PLATFORM_HOST_FIRMWARE_H

#include "platform.h"

namespace host {

void handle_int1a(bios_regs *regs);  // PCI BIOS, AH = B1h
void handle_int14(bios_regs *regs);  // serial port services

}  // namespace host

#endif
