/*
 * Replaces the platform services with one shared Seam that tests script beforehand and inspect
 * afterwards. An int 14h call reaches int14, which takes the function from AH and the port from
 * DX. Sent bytes build up a frame; the stop character logs it and queues the controller's answer,
 * which later receive calls hand out byte by byte. Tests must call reset before scripting, since
 * it replaces the whole state.
 */
#include "fake_seam.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform.h"

namespace fake {

namespace {

Seam the_seam;
// Fixed, whatever stopchar holds. A frame ended with another character stays open here, though its
// bytes still appear in sent.
const uint8_t kStop = 0x06;

std::string com(int port) { return "COM" + std::to_string(port + 1); }

std::string hex2(unsigned v)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// Replaces AH and AL together and keeps the upper half of EAX, as a 16-bit BIOS result would.
void set_ax(bios_regs *regs, uint8_t ah, uint8_t al)
{
    regs->eax = (regs->eax & 0xFFFF0000UL) | (uint32_t(ah) << 8) | al;
}

void int14(bios_regs *regs)
{
    Seam &s = the_seam;
    uint8_t ah = uint8_t(regs->eax >> 8), al = uint8_t(regs->eax);
    unsigned port = regs->edx & 0xFFFF;
    // The per-port arrays have two entries, so a higher index must stop here.
    if (port > 1) {
        ADD_FAILURE() << "int 14h on port index " << port;
        set_ax(regs, 0x80, al);
        return;
    }
    switch (ah) {
    case 0x00:
        s.events.push_back("init " + com(port) + " " + hex2(al));
        set_ax(regs, 0x60, 0xB0);
        break;
    case 0x01:
        s.sent[port] += char(al);
        if (al != kStop) {
            // Tested on a frame's first byte only, so one early frame gives one event.
            if (s.frame[port].empty() && !s.rx[port].empty())
                s.events.push_back("unread reply");
            s.frame[port] += char(al);
        } else {
            s.events.push_back(com(port) + " " + s.frame[port]);
            if (s.controller)
                for (char c : s.controller(int(port), s.frame[port]))
                    s.rx[port].push_back(uint8_t(c));
            s.frame[port].clear();
        }
        set_ax(regs, 0x60, al);
        break;
    case 0x02:
        s.receive_calls[port]++;
        // Scripted bytes come first; when_empty matters only after the queue has run dry.
        if (!s.rx[port].empty()) {
            set_ax(regs, 0x61, s.rx[port].front());
            s.rx[port].pop_front();
        } else if (s.when_empty == WhenEmpty::filler) {
            set_ax(regs, 0x61, 0x60);
        } else {
            // 0xE0 has bit 7 set, which marks the time-out; the 0x61 above leaves it clear.
            set_ax(regs, 0xE0, s.timeout_byte);
        }
        break;
    default:
        ADD_FAILURE() << "int 14h function " << hex2(ah) << "h";
        set_ax(regs, 0x80, al);
        break;
    }
}

}  // namespace

void Seam::finish()
{
    for (int port = 0; port < 2; port++)
        if (!frame[port].empty()) {
            events.push_back("partial " + com(port) + " " + frame[port]);
            frame[port].clear();
        }
}

Seam &seam() { return the_seam; }

void reset() { the_seam = Seam(); }

}  // namespace fake

void bios_interrupt(uint8_t vector, bios_regs *regs)
{
    if (vector != 0x14) {
        ADD_FAILURE() << "interrupt " << unsigned(vector) << " must not be raised";
        regs->carry = 1;
        return;
    }
    regs->carry = 0;
    fake::int14(regs);
}

void mask_interrupts(void) { ADD_FAILURE() << "mask_interrupts called"; }
void unmask_interrupts(void) { ADD_FAILURE() << "unmask_interrupts called"; }

void delay_ms(uint16_t ms) { fake::the_seam.events.push_back("delay " + std::to_string(ms)); }

uint16_t bda_read_word(uint16_t offset)
{
    fake::the_seam.events.push_back("bda " + std::to_string(offset));
    if (offset == 0 || offset == 2)
        return fake::the_seam.bda[offset / 2];
    ADD_FAILURE() << "BIOS data area read at offset " << offset;
    return 0;
}

FILE *open_text_file(const char *name, const char *)
{
    ADD_FAILURE() << "open_text_file(" << name << ") called";
    return nullptr;
}
