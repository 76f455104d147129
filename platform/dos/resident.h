// Resident programs on DOS: the interrupt vectors, the signature a resident
// handler keeps just before its entry (how a second load finds the first),
// and ending with a part of the program kept in memory. Inline, for the
// install part of a resident program only.
#ifndef PLATFORM_DOS_RESIDENT_H
#define PLATFORM_DOS_RESIDENT_H

#include <stdint.h>

#include "dos.h"
#include "platform.h"

// The word of the PSP that holds the environment block's segment.
const uint16_t DOS_PSP_ENVIRONMENT = 0x2C;

// dos_get_vector: the handler of an interrupt vector, as segment:offset (int
// 21h AH = 35h). dos_set_vector: points the vector at a handler of this
// program's segment (AH = 25h). dos_signed_handler: whether the `size` bytes
// before the handler at `vector` are `signature`. dos_stay_resident: gives the
// environment block back to DOS, then ends with the first `paragraphs`
// paragraphs from the PSP kept (AH = 31h, ERRORLEVEL 0).
inline uint32_t dos_get_vector(uint8_t vector)
{
    uint16_t segment, offset;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %0\n\t"
                 "popw %%es"
                 : "=r"(segment), "=b"(offset)
                 : "a"((uint16_t)(0x3500 | vector))
                 : "memory", "cc");
    return (uint32_t)segment << 16 | offset;
}

inline void dos_set_vector(uint8_t vector, void (*handler)(void))
{
    bios_regs regs = {};
    regs.eax = 0x2500 | vector;
    regs.edx = (uint16_t)(uintptr_t)handler;  // DS is this program's segment
    bios_interrupt(0x21, &regs);
}

inline bool dos_signed_handler(uint32_t vector, const char *signature, uint16_t size)
{
    uint16_t segment = (uint16_t)(vector >> 16), offset = (uint16_t)vector;
    if (offset < size)
        return false;
    for (uint16_t i = 0; i < size; i++)
        if (far_read_byte(segment, (uint16_t)(offset - size + i)) != (uint8_t)signature[i])
            return false;
    return true;
}

__attribute__((noreturn)) inline void dos_stay_resident(uint16_t paragraphs)
{
    uint16_t env = *(const volatile uint16_t *)(uintptr_t)DOS_PSP_ENVIRONMENT;
    if (env != 0)
        asm volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb $0x49, %%ah\n\t"
                     "int $0x21\n\t"
                     "popw %%es"
                     :
                     : "r"(env)
                     : "ax", "memory", "cc");
    bios_regs regs = {};
    regs.eax = 0x3100;
    regs.edx = paragraphs;
    bios_interrupt(0x21, &regs);
    for (;;) {
    }
}

#endif
