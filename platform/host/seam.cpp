// The seam on the host: software interrupts go to the emulated firmware (or
// to the backend's own, a replayed trace), the other machine services are
// modelled and traced.

#include "backend.h"
#include "firmware.h"
#include "platform.h"
#include "trace.h"

namespace {

bool masked = false;

}  // namespace

void bios_interrupt(uint8_t vector, bios_regs *regs)
{
    bios_regs in = *regs;
    if (host::Firmware *firmware = host::backend().firmware) {
        firmware->interrupt(vector, regs);
    } else {
        switch (vector) {
        case 0x1A:
            host::handle_int1a(regs);
            break;
        case 0x14:
            host::handle_int14(regs);
            break;
        default:
            regs->carry = 1;  // nothing behind any other vector
            break;
        }
    }
    if (host::tracing())
        host::trace_entry(host::trace_call(vector, in, *regs, !masked));
}

void mask_interrupts(void)
{
    masked = true;
    host::trace_entry(host::trace_simple(host::TraceEntry::CLI));
}

void unmask_interrupts(void)
{
    masked = false;
    host::trace_entry(host::trace_simple(host::TraceEntry::STI));
}

void delay_ms(uint16_t ms)
{
    host::wait_ms(ms);
}

uint16_t bda_read_word(uint16_t offset)
{
    // Serial port base addresses of COM1 and COM2; nothing else is modelled.
    static const uint16_t com_base[2] = {0x3F8, 0x2F8};
    uint16_t value = 0;
    if (offset == 0 || offset == 2) {
        host::SerialLine *serial = host::backend().serial;
        int port = offset / 2;
        if (serial && serial->exists(port))
            value = com_base[port];
    }
    host::trace_entry(host::trace_simple(host::TraceEntry::BDA, offset, value));
    return value;
}

namespace host {

bool interrupts_masked()
{
    return masked;
}

}  // namespace host
