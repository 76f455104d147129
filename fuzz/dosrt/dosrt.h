// The DOS runtime's C library as built for the host (names.h), seen from
// the host's side, and the fake DOS file services under it.
#ifndef FUZZ_DOSRT_DOSRT_H
#define FUZZ_DOSRT_DOSRT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

struct dos_file;

extern "C" {
extern dos_file *const dosrt_stdout;
dos_file *dosrt_fopen(const char *name, const char *mode);
int dosrt_fclose(dos_file *fp);
int dosrt_ferror(dos_file *fp);
int dosrt_feof(dos_file *fp);
char *dosrt_fgets(char *s, int size, dos_file *fp);
int dosrt_fseek(dos_file *fp, long offset, int whence);
int dosrt_fprintf(dos_file *fp, const char *format, ...);
int dosrt_snprintf(char *s, size_t size, const char *format, ...);
int dosrt_atoi(const char *s);
long dosrt_strtol(const char *s, char **end, int base);
unsigned long dosrt_strtoul(const char *s, char **end, int base);
}

// The fake disk under the runtime's int 21h calls: one file of each name;
// a read hands out at most `read_chunk` bytes.
namespace fakedos {
void set_file(const std::string &name, const std::string &bytes);
std::string file(const std::string &name);
void set_read_chunk(unsigned bytes);
}  // namespace fakedos

#endif
