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

extern uint16_t dos_error;

// One byte or word of memory outside the program's segment.
uint8_t far_read_byte(uint16_t segment, uint16_t offset);
uint16_t far_read_word(uint16_t segment, uint16_t offset);

// The runtime's streams, closed by exit().
extern "C" void stdio_close_all(void);

// An output call (printf and its relatives) between these two: a
// line-buffered stream is written once, at its end; the end gives back
// `result`, or EOF when that write failed.
void stdio_output_begin(void);
int stdio_output_end(FILE *fp, int result);

#endif
