// Forced into the DOS runtime's sources when they are built for the host
// (for the differential fuzz target): every name of its C library gets a
// dosrt_ prefix, so that it links beside the host's own C library. The
// sources and their DOS build are untouched.
#ifndef FUZZ_DOSRT_NAMES_H
#define FUZZ_DOSRT_NAMES_H

#define stdout dosrt_stdout
#define stderr dosrt_stderr
#define fopen dosrt_fopen
#define fclose dosrt_fclose
#define fflush dosrt_fflush
#define ferror dosrt_ferror
#define feof dosrt_feof
#define clearerr dosrt_clearerr
#define fseek dosrt_fseek
#define fgetc dosrt_fgetc
#define fgets dosrt_fgets
#define fputc dosrt_fputc
#define fputs dosrt_fputs
#define putchar dosrt_putchar
#define puts dosrt_puts
#define printf dosrt_printf
#define fprintf dosrt_fprintf
#define sprintf dosrt_sprintf
#define snprintf dosrt_snprintf
#define vfprintf dosrt_vfprintf
#define vsnprintf dosrt_vsnprintf

#define atoi dosrt_atoi
#define atol dosrt_atol
#define strtol dosrt_strtol
#define strtoul dosrt_strtoul
#define abs dosrt_abs
#define labs dosrt_labs
#define exit dosrt_exit

#define strlen dosrt_strlen
#define strcpy dosrt_strcpy
#define strncpy dosrt_strncpy
#define strcat dosrt_strcat
#define strncat dosrt_strncat
#define strcmp dosrt_strcmp
#define strncmp dosrt_strncmp
#define strchr dosrt_strchr
#define strrchr dosrt_strrchr
#define strstr dosrt_strstr
#define memset dosrt_memset
#define memcpy dosrt_memcpy
#define memmove dosrt_memmove
#define memcmp dosrt_memcmp
#define memchr dosrt_memchr

#endif
