// PIT channel 0 (1.193182 MHz input clock), which goes on counting with
// interrupts masked. The BIOS runs the channel with the full count of
// 65536, in mode 3 (the counter steps by two, twice a period) or mode 2 (by
// one); reads only a few microseconds apart see every step. Inline, so that
// a resident program can keep its own copy.
//
// The ports are reached with in and out. Built for the host (a resident
// program's code on a simulated machine, as fuzz/ builds PCILINK's), they
// are the simulated machine's, linked in, and there is no interrupt to mask.
#ifndef PLATFORM_DOS_PIT_H
#define PLATFORM_DOS_PIT_H

#include <stdint.h>

#define PIT_CLOCKS_PER_MS 1193UL  // and 182 per 1000 ms more

#if defined(PLATFORM_DOS)
static inline uint8_t pit_in8(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline void pit_out8(uint16_t port, uint8_t v)
{
    asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}
#else
uint8_t pit_in8(uint16_t port);
void pit_out8(uint16_t port, uint8_t v);
#endif

static inline uint16_t pit_read_counter(void)
{
#if defined(PLATFORM_DOS)
    uint32_t flags;
    // The latch and the two byte reads must not be split by an interrupt
    // handler that reads the PIT itself.
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
#endif
    pit_out8(0x43, 0x00);  // latch the count of channel 0
    uint16_t low = pit_in8(0x40);
    uint16_t high = pit_in8(0x40);
#if defined(PLATFORM_DOS)
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
#endif
    return (uint16_t)(high << 8 | low);
}

// The status byte's bit for the channel's output, which in mode 3 is high
// in the first half of each period and low in the second.
#define PIT_STATUS_OUT 0x80
// The mode's bits that are both set in mode 3 (and its alias, 7) alone.
#define PIT_STATUS_MODE_3 0x06

// The count of channel 0 with its status byte, latched together by one
// read-back command.
static inline uint16_t pit_read_back(uint8_t *status)
{
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    pit_out8(0x43, 0xC2);  // read back the count and the status of channel 0
    *status = pit_in8(0x40);
    uint16_t low = pit_in8(0x40);
    uint16_t high = pit_in8(0x40);
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
    return (uint16_t)(high << 8 | low);
}

// 2 in mode 3 (square wave), else 1.
static inline uint16_t pit_counter_step(void)
{
    pit_out8(0x43, 0xE2);  // read back the status of channel 0 only
    uint8_t mode = (pit_in8(0x40) >> 1) & 7;
    return (mode & 3) == 3 ? 2 : 1;
}

static inline uint32_t pit_clocks(uint16_t ms)
{
    return (uint32_t)ms * PIT_CLOCKS_PER_MS + (uint32_t)ms * 182 / 1000;
}

// Input clocks gone by since the previous call, counted from `*last`.
static inline uint32_t pit_elapsed(uint16_t *last, uint16_t step)
{
    uint16_t now = pit_read_counter();
    uint32_t clocks = (uint16_t)(*last - now) / step;
    *last = now;
    return clocks;
}

#endif
