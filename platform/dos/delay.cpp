// delay_ms: counts input clocks of PIT channel 0 (1.193182 MHz), which goes
// on counting with interrupts masked. The BIOS runs the channel with the
// full count of 65536, in mode 3 (the counter steps by two, twice a period)
// or mode 2 (by one); reads only a few microseconds apart see every step.
#include "platform.h"

namespace {

const uint16_t PIT_CHANNEL0 = 0x40;
const uint16_t PIT_COMMAND = 0x43;
const uint8_t LATCH_COUNT0 = 0x00;
const uint8_t READ_BACK_STATUS0 = 0xE2;  // latch the status of channel 0 only
const uint32_t CLOCKS_PER_MS = 1193;     // and 182 per 1000 ms more

uint8_t in8(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void out8(uint16_t port, uint8_t v)
{
    asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}

uint16_t read_counter()
{
    uint32_t flags;
    // The latch and the two byte reads must not be split by an interrupt
    // handler that reads the PIT itself.
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    out8(PIT_COMMAND, LATCH_COUNT0);
    uint16_t low = in8(PIT_CHANNEL0);
    uint16_t high = in8(PIT_CHANNEL0);
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
    return (uint16_t)(high << 8 | low);
}

// 2 in mode 3 (square wave), else 1.
uint16_t counter_step()
{
    out8(PIT_COMMAND, READ_BACK_STATUS0);
    uint8_t mode = (in8(PIT_CHANNEL0) >> 1) & 7;
    return (mode & 3) == 3 ? 2 : 1;
}

}  // namespace

void delay_ms(uint16_t ms)
{
    uint32_t target = (uint32_t)ms * CLOCKS_PER_MS + (uint32_t)ms * 182 / 1000;
    uint16_t step = counter_step();
    uint32_t elapsed = 0;
    uint16_t last = read_counter();
    while (elapsed < target) {
        uint16_t now = read_counter();
        elapsed += (uint16_t)(last - now) / step;
        last = now;
    }
}
