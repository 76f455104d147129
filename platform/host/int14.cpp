// Emulated BIOS serial port services, int 14h, over host::SerialLine.
//
// In: AH = function, AL = data byte, DX = port index (0 = COM1, 1 = COM2).
// Out: AH = line status (bit 7 set on a time-out or a missing port); AL =
// modem status (00h, 03h), the received byte (02h) or the byte sent (01h).
#include "backend.h"
#include "firmware.h"

namespace host {

namespace {

enum : uint8_t {
    SERIAL_INIT = 0x00,
    SERIAL_SEND = 0x01,
    SERIAL_RECEIVE = 0x02,
    SERIAL_STATUS = 0x03,
};

// Line status register bits.
enum : uint8_t {
    LSR_DATA_READY = 0x01,
    LSR_THR_EMPTY = 0x20,
    LSR_TSR_EMPTY = 0x40,
    LSR_TIMEOUT = 0x80,
};

// Modem status of an attached line: carrier, data set ready, clear to send.
const uint8_t MSR_CONNECTED = 0xB0;

const uint8_t LSR_IDLE = LSR_THR_EMPTY | LSR_TSR_EMPTY;

uint8_t reg_ah(const bios_regs *regs) { return uint8_t(regs->eax >> 8); }
uint8_t reg_al(const bios_regs *regs) { return uint8_t(regs->eax); }

void set_ax(bios_regs *regs, uint8_t ah, uint8_t al)
{
    regs->eax = (regs->eax & 0xFFFF0000UL) | (uint32_t(ah) << 8) | al;
}

void set_ah(bios_regs *regs, uint8_t ah) { set_ax(regs, ah, reg_al(regs)); }

// The port's line, or null (AH = 80h, carry set) when there is none.
SerialLine *line_for(bios_regs *regs, int port)
{
    SerialLine *line = backend().serial;
    if (!line || port > 1 || !line->exists(port)) {
        set_ah(regs, LSR_TIMEOUT);
        regs->carry = 1;
        return nullptr;
    }
    regs->carry = 0;
    return line;
}

void handle_1400(bios_regs *regs, SerialLine *line, int port)
{
    line->init(port, reg_al(regs));
    set_ax(regs, LSR_IDLE, MSR_CONNECTED);
}

void handle_1401(bios_regs *regs, SerialLine *line, int port)
{
    line->send(port, reg_al(regs));
    set_ah(regs, LSR_IDLE);
}

// On a time-out AL keeps what the caller put there, as the BIOS leaves it.
void handle_1402(bios_regs *regs, SerialLine *line, int port)
{
    uint8_t ch = 0;
    if (line->receive(port, &ch)) {
        set_ax(regs, LSR_IDLE | LSR_DATA_READY, ch);
    } else {
        set_ah(regs, LSR_IDLE | LSR_TIMEOUT);
    }
}

void handle_1403(bios_regs *regs, SerialLine *, int)
{
    set_ax(regs, LSR_IDLE, MSR_CONNECTED);
}

}  // namespace

void handle_int14(bios_regs *regs)
{
    int port = int(regs->edx & 0xFFFF);
    SerialLine *line = line_for(regs, port);
    if (!line)
        return;
    switch (reg_ah(regs)) {
    case SERIAL_INIT:
        handle_1400(regs, line, port);
        break;
    case SERIAL_SEND:
        handle_1401(regs, line, port);
        break;
    case SERIAL_RECEIVE:
        handle_1402(regs, line, port);
        break;
    case SERIAL_STATUS:
        handle_1403(regs, line, port);
        break;
    default:
        set_ah(regs, LSR_TIMEOUT);
        regs->carry = 1;
        break;
    }
}

}  // namespace host
