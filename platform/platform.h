// The seam between the tools and the machine below them.
//
// The tools and pcilib/ include this header and nothing else from below it.
// Each platform (dos, host) implements it in its own folder; the build picks
// one. Everything here must stay within what a freestanding 16-bit DOS build
// can compile: plain C types, no classes, no standard library beyond <stdio.h>.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <stdint.h>
#include <stdio.h>

// Register set handed to a software interrupt and read back after it.
// Only the registers the tools use; segment registers are the program's own.
struct bios_regs {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
    uint32_t esi;
    uint32_t edi;
    uint8_t carry;  // carry flag as it was right after the interrupt returned
};

// Issue software interrupt `vector` with `regs` loaded; on return `regs`
// holds the registers and the carry flag as the firmware left them.
void bios_interrupt(uint8_t vector, struct bios_regs *regs);

// Clear and set the processor's interrupt-enable flag.
void mask_interrupts(void);
void unmask_interrupts(void);

// Busy-wait `ms` milliseconds; works with interrupts masked.
void delay_ms(uint16_t ms);

// One word of the BIOS data area at segment 0040h.
uint16_t bda_read_word(uint16_t offset);

// Open a text file, mode "r" or "w": CR LF on disk, LF in the program. A
// stream opened for reading goes back to the start of the file with
// fseek(fp, 0L, SEEK_SET).
FILE *open_text_file(const char *name, const char *mode);

// Keeps the file `name`, when there is one, as `backup`, replacing an older
// `backup`, before `name` is written anew. A device (NUL, a tty) is no file
// to keep. 0 when it was kept or there was nothing to keep; -1 when a file
// is there that could not be kept.
int keep_as_backup(const char *name, const char *backup);

// Room for the longest file name that the platform's command line can pass,
// terminator included.
#if defined(PLATFORM_DOS)
#define PLATFORM_NAME_MAX 128
#else
#define PLATFORM_NAME_MAX 4096
#endif

#endif
