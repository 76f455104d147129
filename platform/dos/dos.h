// DOS services (int 21h) and far memory access, for the runtime's own use.
#ifndef PLATFORM_DOS_DOS_H
#define PLATFORM_DOS_DOS_H

#include <stdint.h>
#include <stdio.h>

// Handles DOS opens for every program.
enum { DOS_STDOUT = 1, DOS_STDERR = 2 };

// Each returns -1 (and leaves the DOS error code in dos_error) when DOS
// reports failure with the carry flag.
int dos_create(const char *name);
int dos_open_read(const char *name);
int dos_close(int handle);
int dos_read(int handle, void *buf, uint16_t count);
int dos_write(int handle, const void *buf, uint16_t count);
// The new position, from the start of the file.
long dos_seek(int handle, long offset, uint8_t whence);
int dos_delete(const char *name);
int dos_rename(const char *from, const char *to);
// 1 when the handle is a device, 0 when it is a file.
int dos_is_device(int handle);
void dos_terminate(uint8_t code) __attribute__((noreturn));
// A file opened for reading and writing and positioned at its end, where a
// Ctrl-Z that ends it is written over; created when it does not exist.
// `*start` is where the new bytes begin (0 for a device).
int dos_open_append(const char *name, long *start);
// A text stream that writes after the end of the file, as
// dos_open_append opens it (fopen has no "a": the tools append to nothing).
FILE *dos_fopen_append(const char *name);
// A new file, failing when the name is taken (AH = 5Bh).
int dos_create_new(const char *name);
// The attributes of a file or folder (AX = 4300h): DOS_ATTRIBUTE_ bits.
int dos_get_attributes(const char *name);
// The date and time of an open file's last write (AX = 5700h), as DOS packs
// them.
int dos_file_time(int handle, uint16_t *date, uint16_t *time);
// The fully qualified name DOS makes of `name` (AH = 60h): drive, folders,
// every name in it 8.3 and upper case; `out` holds 128 bytes.
int dos_true_name(const char *name, char *out);
// 0 when DOS has no drive of that letter (AX = 4408h says so, touching no
// disk).
int dos_drive_exists(char letter);
// From here on a critical error fails the DOS call that met it instead of
// asking the console (int 24h, critical.S).
void dos_catch_critical_errors(void);

enum {
    DOS_ATTRIBUTE_READ_ONLY = 0x01,
    DOS_ATTRIBUTE_FOLDER = 0x10,
};

// The DOS error code of the last call that failed: DOS's own, an extended
// one for a critical error (13h write-protected, 15h not ready, ...), or
// one of these that the runtime and the seam put there.
extern uint16_t dos_error;
enum {
    DOS_ERROR_FILE_NOT_FOUND = 0x02,
    DOS_ERROR_PATH_NOT_FOUND = 0x03,
    DOS_ERROR_TOO_MANY_OPEN = 0x04,
    DOS_ERROR_ACCESS_DENIED = 0x05,
    DOS_ERROR_INVALID_DRIVE = 0x0F,
    DOS_ERROR_WRITE_PROTECTED = 0x13,
    DOS_ERROR_UNKNOWN_UNIT = 0x14,
    DOS_ERROR_NOT_READY = 0x15,
    DOS_ERROR_DISK_FULL = 0x27,  // also what a short write leaves
    DOS_ERROR_FILE_EXISTS = 0x50,
    DOS_ERROR_FOLDER = 0x100,     // access denied: the name is a folder's
    DOS_ERROR_READ_ONLY = 0x101,  // access denied: a read-only file
};

// One byte, word or double word of memory outside the program's segment.
uint8_t far_read_byte(uint16_t segment, uint16_t offset);
uint16_t far_read_word(uint16_t segment, uint16_t offset);
uint32_t far_read_dword(uint16_t segment, uint16_t offset);
void far_write_byte(uint16_t segment, uint16_t offset, uint8_t value);
void far_write_dword(uint16_t segment, uint16_t offset, uint32_t value);

// The interrupt call itself (intcall.S); bios_interrupt is it and then
// masked_time_hook, when one is set.
struct bios_regs;
extern "C" void bios_interrupt_call(uint8_t vector, struct bios_regs *regs);
extern uint16_t (*masked_time_hook)(void);

// The BIOS clock across masked time (biosclock.cpp): begin masks interrupts
// and, when they were enabled, starts counting PIT channel 0's periods and
// sets masked_time_hook to look; look counts those since the last look and
// returns the PIT's input clocks since then; end adds the ticks the BIOS
// missed to its tick count, with interrupts still masked.
void masked_time_begin(void);
uint16_t masked_time_look(void);
void masked_time_end(void);

// The runtime's streams, closed by exit().
extern "C" void stdio_close_all(void);

// An output call (printf and its relatives) between these two: a
// line-buffered stream is written once, at its end; the end gives back
// `result`, or EOF when that write failed.
void stdio_output_begin(void);
int stdio_output_end(FILE *fp, int result);

#endif
