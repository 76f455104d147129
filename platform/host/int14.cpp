// Placeholder until the serial port services land: every call reports a
// time-out, as a BIOS with no port does.
#include "firmware.h"

namespace host {

void handle_int14(bios_regs *regs)
{
    regs->eax = (regs->eax & 0xFFFF00FFUL) | 0x8000UL;
}

}  // namespace host
