#ifndef DOS_STDLIB_H
#define DOS_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

int atoi(const char *s);
long atol(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
int abs(int n);
long labs(long n);

// Flushes and closes every open stream, then ends the program through
// int 21h AH=4Ch with the low byte of `status`.
void exit(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
