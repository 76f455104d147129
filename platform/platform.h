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

// Clear and set the processor's interrupt-enable flag. On DOS the BIOS
// clock keeps the time in between: unmask gives it the ticks it missed.
void mask_interrupts(void);
void unmask_interrupts(void);

// Busy-wait `ms` milliseconds; works with interrupts masked.
void delay_ms(uint16_t ms);

// One word of the BIOS data area at segment 0040h.
uint16_t bda_read_word(uint16_t offset);

// Open a text file, mode "r", "w" or "wx": CR LF on disk, LF in the
// program. "wx" creates a new file where nothing of that name is, and fails
// when something is (a file, a link, a folder). A stream opened for reading
// goes back to the start of the file with fseek(fp, 0L, SEEK_SET).
FILE *open_text_file(const char *name, const char *mode);

// What a name holds, links followed; FILE_ABSENT also when its folder is
// missing or cannot be looked at.
enum file_kind { FILE_ABSENT, FILE_REGULAR, FILE_FOLDER, FILE_DEVICE };

struct file_info {
    int kind;       // a file_kind
    int read_only;  // a regular file not to be written (DOS: its attribute;
                    // elsewhere: its owner's write bit clear)
    int year, month, day, hour, minute;  // a regular file's last write, local time
};

void get_file_info(const char *name, struct file_info *info);

// 1 when the two names lead to one file: on DOS the same true name (DOS
// cuts each part of a name to 8.3 and makes it upper case, so SHED.BAKX is
// SHED.BAK); elsewhere the same file, whatever links lead to it.
int same_file(const char *a, const char *b);

// Removes the file `name`; 0 when it is gone or was never there.
int remove_file(const char *name);

// Puts the file `temp`, written and closed, in the place of `name`, all
// three names in one folder. The previous `name` becomes `backup`, an older
// backup replaced; with `backup` NULL, or naming the same file as `name`,
// it is replaced without one. At every moment, a power loss included,
// `name` or `backup` holds a whole file: the previous one, or the new one.
// A link that leads to the backup is not renamed over it. 0 when done; -1
// when not, file_error() saying why (`name` and `backup` are then whole:
// `name` as it was, or gone with the previous file as `backup`).
int replace_file(const char *temp, const char *name, const char *backup);

// Why the last open_text_file, remove_file or replace_file, or a write or
// close of a stream open_text_file opened, failed. Read it right after the
// failure: a later failure replaces it.
enum file_error_code {
    FILE_ERROR_NONE,
    FILE_ERROR_NO_FILE,          // the file does not exist
    FILE_ERROR_NO_FOLDER,        // a folder of its path does not exist
    FILE_ERROR_NO_DRIVE,         // the drive does not exist
    FILE_ERROR_NOT_READY,        // the drive is not ready (no disk in it)
    FILE_ERROR_WRITE_PROTECTED,  // the disk is write-protected or mounted read-only
    FILE_ERROR_FULL,             // the disk is full
    FILE_ERROR_FOLDER,           // the name is a folder's
    FILE_ERROR_READ_ONLY,        // the file is read-only
    FILE_ERROR_DENIED,           // access denied otherwise
    FILE_ERROR_NOT_REGULAR,      // a device or a FIFO where a file is read
    FILE_ERROR_EXISTS,           // a file is in the way of a new one
    FILE_ERROR_TOO_MANY,         // too many files open
    FILE_ERROR_NAME_TOO_LONG,    // the name is too long
    FILE_ERROR_OTHER
};
int file_error(void);

// The words for a file_error_code, the same on every platform ("the disk is
// full"), to print after the message of what failed.
const char *file_error_text(int error);

// The characters that end a folder's part of a file name.
#if defined(PLATFORM_DOS)
#define PLATFORM_PATH_SEPARATORS "\\/:"
#else
#define PLATFORM_PATH_SEPARATORS "/"
#endif

// 1 where an argument that begins with '-' is an option, as on Linux; on
// DOS such a name is a file name like any other.
#if defined(PLATFORM_DOS)
#define PLATFORM_DASH_OPTIONS 0
#else
#define PLATFORM_DASH_OPTIONS 1
#endif

// Room for the longest file name that the platform's command line can pass,
// terminator included.
#if defined(PLATFORM_DOS)
#define PLATFORM_NAME_MAX 128
#else
#define PLATFORM_NAME_MAX 4096
#endif

#endif
