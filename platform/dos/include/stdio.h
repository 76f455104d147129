// Text-mode streams over DOS file handles (int 21h). Every stream is a text
// stream: LF is written as CR LF, CR LF reads as LF, Ctrl-Z ends a file.
#ifndef DOS_STDIO_H
#define DOS_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dos_file FILE;

#define EOF (-1)
#define BUFSIZ 512
// Files open at a time, besides stdout and stderr: the kit's programs hold
// two at most, a save file and a log, and each gets a buffer of 4 KB.
#define FOPEN_MAX 2
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

extern FILE *const stdout;
extern FILE *const stderr;

FILE *fopen(const char *name, const char *mode);
int fclose(FILE *fp);
int fflush(FILE *fp);
int ferror(FILE *fp);
int feof(FILE *fp);
void clearerr(FILE *fp);
// Clears the end of file; a stream being written is flushed first.
int fseek(FILE *fp, long offset, int whence);

int fgetc(FILE *fp);
char *fgets(char *s, int size, FILE *fp);
int fputc(int c, FILE *fp);
int fputs(const char *s, FILE *fp);
int putchar(int c);
int puts(const char *s);

int printf(const char *format, ...) __attribute__((format(__printf__, 1, 2)));
int fprintf(FILE *fp, const char *format, ...) __attribute__((format(__printf__, 2, 3)));
int sprintf(char *s, const char *format, ...) __attribute__((format(__printf__, 2, 3)));
int snprintf(char *s, size_t size, const char *format, ...)
    __attribute__((format(__printf__, 3, 4)));
int vfprintf(FILE *fp, const char *format, va_list ap) __attribute__((format(__printf__, 2, 0)));
int vsnprintf(char *s, size_t size, const char *format, va_list ap)
    __attribute__((format(__printf__, 3, 0)));

#define getc(fp) fgetc(fp)
#define putc(c, fp) fputc(c, fp)

#ifdef __cplusplus
}
#endif

#endif
