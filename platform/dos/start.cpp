// From the start-up code to main: static constructors, argc/argv from the
// command tail in the PSP, and exit with main's return value.
#include <stdlib.h>

#include "dos.h"

int main(int argc, char *argv[]);

extern "C" {
typedef void (*init_function)(void);
extern init_function __init_array_start[];
extern init_function __init_array_end[];
void dos_start(void) __attribute__((noreturn));
}

namespace {

const uint16_t PSP_ENVIRONMENT = 0x2C;  // segment of the environment block
const uint16_t PSP_TAIL_LENGTH = 0x80;
const uint16_t PSP_TAIL = 0x81;
const int TAIL_MAX = 127;
const int ARGS_MAX = TAIL_MAX / 2 + 2;
const int PROGRAM_NAME_MAX = 80;

char tail[TAIL_MAX + 1];
char program_name[PROGRAM_NAME_MAX];
char *args[ARGS_MAX + 1];

// The PSP is at offset 0 of the program's own segment.
const volatile unsigned char *psp(uint16_t offset)
{
    return (const volatile unsigned char *)(uintptr_t)offset;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// DOS 3 and later put the program's path after the environment strings:
// the strings, an empty one, a word count, then the path.
void find_program_name()
{
    uint16_t env = (uint16_t)(psp(PSP_ENVIRONMENT)[0] | psp(PSP_ENVIRONMENT)[1] << 8);
    program_name[0] = '\0';
    if (env == 0)
        return;
    uint16_t off = 0;
    while (off < 0x7FFF && (far_read_byte(env, off) != 0 || far_read_byte(env, off + 1) != 0))
        off++;
    if (off >= 0x7FFF)
        return;
    off += 2;
    if (far_read_word(env, off) == 0)
        return;
    off += 2;
    int n = 0;
    char c;
    while (n < PROGRAM_NAME_MAX - 1 && (c = (char)far_read_byte(env, off + n)) != '\0')
        program_name[n++] = c;
    program_name[n] = '\0';
}

// Splits the command tail on blanks and tabs; the tail ends at its length
// byte or at the carriage return DOS puts after it.
int split_tail()
{
    int length = psp(PSP_TAIL_LENGTH)[0];
    if (length > TAIL_MAX)
        length = TAIL_MAX;
    int n = 0;
    while (n < length && psp(PSP_TAIL)[n] != '\r') {
        tail[n] = (char)psp(PSP_TAIL)[n];
        n++;
    }
    tail[n] = '\0';

    int argc = 0;
    args[argc++] = program_name;
    char *p = tail;
    while (*p != '\0' && argc < ARGS_MAX) {
        while (is_blank(*p))
            *p++ = '\0';
        if (*p == '\0')
            break;
        args[argc++] = p;
        while (*p != '\0' && !is_blank(*p))
            p++;
    }
    args[argc] = 0;
    return argc;
}

}  // namespace

void dos_start(void)
{
    find_program_name();
    int argc = split_tail();
    for (init_function *f = __init_array_start; f != __init_array_end; f++)
        (*f)();
    exit(main(argc, args));
}
