// RTTEST.COM: exercises the DOS runtime in DOSBox, one area per command;
// the host test compares what it prints and leaves on disk.
//
//   RTTEST printf            one line per case of printf_cases.h
//   RTTEST numbers           "value end" per case of number_cases.h
//   RTTEST name              argv[0] in brackets
//   RTTEST args ...          argc, then each argument in brackets
//   RTTEST write FILE        a known text through fprintf, then fclose
//   RTTEST read FILE N       fgets with a limit of N until it returns NULL,
//                            then again from the start after fseek
//   RTTEST fill FILE KB      KB kilobytes into FILE; ferror, fclose and
//                            file_error()
//   RTTEST open FILE MODE    whether fopen succeeds
//   RTTEST replace TEMP NAME BAK
//                            replace_file's result and file_error() (BAK -
//                            for none)
//   RTTEST info NAME         get_file_info: kind, read-only, date and time
//   RTTEST same A B          same_file's result
//   RTTEST create NAME MODE  open_text_file's stream and file_error()
//   RTTEST append NAME       the same for dos_fopen_append
//   RTTEST exit N FILE       exit(N) with unflushed console and FILE output
//   RTTEST return N          return N from main
//   RTTEST ticks MS N [M]    BIOS ticks across N delays of MS milliseconds,
//                            with PIT channel 0 in mode M (2 or 3)
//   RTTEST masked MS         the same with interrupts masked
//   RTTEST kept MS N [M]     with interrupts masked from a tick edge, N delays
//                            of MS milliseconds, each with a line written
//                            through DOS after it (PIT mode M): a line per
//                            delay, then the BIOS ticks across it all and
//                            the PIT's input clocks it took
//   RTTEST parse FILE MS     with interrupts masked, FILE read a character at
//                            a time (getc), MS milliseconds of work after each
//                            line that makes no call: the BIOS ticks across it
//                            and the PIT's input clocks it took
//   RTTEST midnight          from 3 ticks before midnight (int 1Ah AH = 01h),
//                            500 ms masked: the tick count and the midnight
//                            flag (DOSBox's int 1Ah AH = 00h has it always 0)
//   RTTEST bda               the serial port words of the BIOS data area
//   RTTEST regs              bios_interrupt through the handlers of handlers.S
//   RTTEST int1a [cli] EAX EBX ECX EDX ESI EDI
//                            int 1Ah with these registers (hex), with
//                            interrupts masked after cli: the registers after
//   RTTEST clock             int 1Ah AH = 00h against the BIOS tick count
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos.h"
#include "platform.h"
#include "pit.h"
#include "number_cases.h"
#include "printf_cases.h"

namespace {

const uint16_t BDA_TICKS_LOW = 0x6C;
const uint16_t BDA_TICKS_HIGH = 0x6E;
const uint16_t BDA_MIDNIGHT = 0x70;

int run_printf()
{
#define PRINT_CASE(format, ...)     \
    printf(format, __VA_ARGS__); \
    printf("\n");
    DOS_PRINTF_CASES(PRINT_CASE)
#undef PRINT_CASE
    return 0;
}

void print_number(long value, const char *text, const char *end)
{
    printf("%ld %d\n", value, end == NULL ? -1 : (int)(end - text));
}

void print_unsigned(unsigned long value, const char *text, const char *end)
{
    printf("%lu %d\n", value, (int)(end - text));
}

int run_numbers()
{
    char *end;
    long value;
    unsigned long uvalue;
#define CALL_strtol(text, base) \
    value = strtol(text, &end, base); \
    print_number(value, text, end)
#define CALL_strtoul(text, base) \
    uvalue = strtoul(text, &end, base); \
    print_unsigned(uvalue, text, end)
#define CALL_atoi(text, base) print_number(atoi(text), text, NULL)
#define NUMBER_CASE(function, text, base, value, offset) CALL_##function(text, base);
    DOS_NUMBER_CASES(NUMBER_CASE)
#undef NUMBER_CASE
    return 0;
}

int run_args(int argc, char *argv[])
{
    printf("%d\n", argc - 2);
    for (int i = 2; i < argc; i++)
        printf("[%s]\n", argv[i]);
    return 0;
}

int run_write(const char *name)
{
    FILE *fp = fopen(name, "w");
    if (fp == NULL)
        return 2;
    fprintf(fp, "%4d%4d\n", 0, 64);
    fprintf(fp, "two\n\nafter an empty line\n");
    fprintf(fp, "no line end");
    return fclose(fp) == 0 ? 0 : 3;
}

// Prints each piece that fgets returns, CR and LF shown as \r and \n.
void print_pieces(FILE *fp, char *buf, int limit)
{
    while (fgets(buf, limit, fp) != NULL) {
        printf("[");
        for (char *p = buf; *p != '\0'; p++) {
            if (*p == '\n')
                printf("\\n");
            else if (*p == '\r')
                printf("\\r");
            else
                printf("%c", *p);
        }
        printf("]\n");
    }
    printf("NULL feof=%d ferror=%d\n", feof(fp) != 0, ferror(fp) != 0);
}

// The pieces, then once more after going back to the start of the file.
int run_read(const char *name, int limit)
{
    char buf[600];
    FILE *fp = fopen(name, "r");
    if (fp == NULL)
        return 2;
    if (limit < 1 || limit > (int)sizeof buf)
        return 4;
    print_pieces(fp, buf, limit);
    printf("fseek=%d\n", fseek(fp, 0L, SEEK_SET));
    print_pieces(fp, buf, limit);
    return fclose(fp) == 0 ? 0 : 3;
}

int run_fill(const char *name, int kilobytes)
{
    FILE *fp = fopen(name, "w");
    if (fp == NULL) {
        printf("fopen failed\n");
        return 2;
    }
    for (int k = 0; k < kilobytes; k++)
        for (int line = 0; line < 16; line++)
            fprintf(fp, "%4d%58s\n", k, "");
    int error = ferror(fp) != 0;
    int closed = fclose(fp);
    printf("ferror=%d fclose=%d file_error=%d\n", error, closed, error || closed ? file_error() : 0);
    return 0;
}

int run_replace(const char *temp, const char *name, const char *backup)
{
    int result = replace_file(temp, name, strcmp(backup, "-") == 0 ? NULL : backup);
    printf("%d %d\n", result, result == 0 ? 0 : file_error());
    return 0;
}

int run_info(const char *name)
{
    struct file_info info;
    get_file_info(name, &info);
    printf("kind=%d read_only=%d %04d-%02d-%02d %02d:%02d\n", info.kind, info.read_only, info.year, info.month,
           info.day, info.hour, info.minute);
    return 0;
}

int run_create(const char *name, const char *mode)
{
    FILE *fp = open_text_file(name, mode);
    printf("%s %d\n", fp == NULL ? "NULL" : "open", fp == NULL ? file_error() : 0);
    if (fp != NULL) {
        fprintf(fp, "made\n");
        fclose(fp);
    }
    return 0;
}

int run_append(const char *name)
{
    FILE *fp = dos_fopen_append(name);
    printf("%s %d\n", fp == NULL ? "NULL" : "open", fp == NULL ? file_error() : 0);
    if (fp != NULL) {
        fprintf(fp, "made\n");
        fclose(fp);
    }
    return 0;
}

int run_open(const char *name, const char *mode)
{
    FILE *fp = fopen(name, mode);
    printf("%s\n", fp == NULL ? "NULL" : "open");
    if (fp != NULL)
        fclose(fp);
    return 0;
}

int run_exit(int code, const char *name)
{
    FILE *fp = fopen(name, "w");
    if (fp != NULL)
        fprintf(fp, "left open\n");
    printf("before exit");
    exit(code);
}

unsigned long ticks()
{
    return (unsigned long)bda_read_word(BDA_TICKS_HIGH) << 16 | bda_read_word(BDA_TICKS_LOW);
}

// Starts on a tick edge, so that the count is not off by a partial tick.
unsigned long next_tick()
{
    unsigned long t = ticks();
    while (ticks() == t) {
    }
    return ticks();
}

// Channel 0, low byte then high byte, the mode, binary; the full count.
void set_pit_mode(int mode)
{
    uint8_t command = (uint8_t)(0x30 | (mode & 7) << 1);
    asm volatile("outb %0, $0x43\n\t"
                 "xorb %0, %0\n\t"
                 "outb %0, $0x40\n\t"
                 "outb %0, $0x40"
                 : "+a"(command));
}

int run_ticks(int ms, int times, int mode)
{
    if (mode != 0)
        set_pit_mode(mode);
    unsigned long start = next_tick();
    for (int i = 0; i < times; i++)
        delay_ms((uint16_t)ms);
    printf("%lu\n", ticks() - start);
    if (mode != 0)
        set_pit_mode(3);
    return 0;
}

int run_masked(int ms)
{
    unsigned long start = next_tick();
    mask_interrupts();
    delay_ms((uint16_t)ms);
    unsigned long during = ticks() - start;
    unmask_interrupts();
    // IRQ 0 stays pending while masked and is taken once on unmasking.
    delay_ms(1);
    printf("%lu %lu\n", during, ticks() - start);
    return 0;
}

int run_kept(int ms, int times, int mode)
{
    if (mode != 0)
        set_pit_mode(mode);
    uint16_t step = pit_counter_step();
    unsigned long start = next_tick();
    uint16_t last = pit_read_counter();
    mask_interrupts();
    uint32_t clocks = pit_elapsed(&last, step);
    for (int i = 0; i < times; i++) {
        delay_ms((uint16_t)ms);
        clocks += pit_clocks((uint16_t)ms);
        last = pit_read_counter();
        printf("%d\n", i);
        clocks += pit_elapsed(&last, step);
    }
    unmask_interrupts();
    clocks += pit_elapsed(&last, step);
    // The edge pending at the unmask is taken now.
    delay_ms(1);
    unsigned long counted = ticks() - start;
    printf("%lu %lu\n", counted, (unsigned long)clocks);
    if (mode != 0)
        set_pit_mode(3);
    return 0;
}

int run_parse(const char *name, int ms)
{
    FILE *fp = fopen(name, "r");
    if (fp == NULL)
        return 2;
    uint16_t step = pit_counter_step();
    unsigned long start = next_tick();
    uint16_t last = pit_read_counter();
    mask_interrupts();
    uint32_t clocks = pit_elapsed(&last, step);
    for (int c = getc(fp); c != EOF; c = getc(fp)) {
        clocks += pit_elapsed(&last, step);
        if (c != '\n')
            continue;
        for (uint32_t until = clocks + pit_clocks((uint16_t)ms); clocks < until;)
            clocks += pit_elapsed(&last, step);
    }
    fclose(fp);
    unmask_interrupts();
    clocks += pit_elapsed(&last, step);
    delay_ms(1);
    unsigned long counted = ticks() - start;
    printf("%lu %lu\n", counted, (unsigned long)clocks);
    return 0;
}

int run_midnight()
{
    const unsigned long TICKS_PER_DAY = 0x1800B0UL;
    bios_regs r = {};
    r.eax = 0x0100;
    r.ecx = (TICKS_PER_DAY - 3) >> 16;
    r.edx = (TICKS_PER_DAY - 3) & 0xFFFF;
    bios_interrupt(0x1A, &r);
    next_tick();
    mask_interrupts();
    delay_ms(500);
    unmask_interrupts();
    delay_ms(1);
    printf("%lu %u\n", ticks(), (unsigned)(bda_read_word(BDA_MIDNIGHT) & 0xFF));
    return 0;
}

extern "C" void rt_handler_xor(void);
extern "C" void rt_handler_not(void);

const uint8_t DOS_INTERRUPT = 0x21;
const uint8_t SET_VECTOR = 0x25;

// DS is the program's segment: DS:DX is the handler.
void set_vector(uint8_t vector, uint32_t segment_offset)
{
    bios_regs regs = {};
    regs.eax = (uint32_t)SET_VECTOR << 8 | vector;
    regs.edx = segment_offset & 0xFFFF;
    bios_interrupt(DOS_INTERRUPT, &regs);
}

void print_regs(const bios_regs &r)
{
    printf("%.8lX %.8lX %.8lX %.8lX %.8lX %.8lX %d\n", (unsigned long)r.eax,
           (unsigned long)r.ebx, (unsigned long)r.ecx, (unsigned long)r.edx,
           (unsigned long)r.esi, (unsigned long)r.edi, r.carry);
}

// Vectors 60h and 61h stay set after the run: nothing else uses them.
int run_regs()
{
    set_vector(0x60, (uint32_t)(uintptr_t)&rt_handler_xor);
    set_vector(0x61, (uint32_t)(uintptr_t)&rt_handler_not);
    const uint32_t inputs[][6] = {
        {0x00000000UL, 0x00000000UL, 0x00000000UL, 0x00000000UL, 0x00000000UL, 0x00000000UL},
        {0x00000001UL, 0x12345678UL, 0x9ABCDEF0UL, 0x0F0F0F0FUL, 0xFFFFFFFFUL, 0x80000000UL},
        {0xB1010000UL, 0x00000210UL, 0x20494350UL, 0xDEADBEEFUL, 0x00010002UL, 0x0000FFFFUL},
    };
    for (uint8_t vector = 0x60; vector <= 0x61; vector++) {
        for (const uint32_t *in : inputs) {
            bios_regs r;
            r.eax = in[0];
            r.ebx = in[1];
            r.ecx = in[2];
            r.edx = in[3];
            r.esi = in[4];
            r.edi = in[5];
            r.carry = 7;
            bios_interrupt(vector, &r);
            print_regs(r);
        }
    }
    return 0;
}

int run_int1a(int argc, char *argv[])
{
    bool masked = argc == 9 && strcmp(argv[2], "cli") == 0;
    char **hex = argv + (masked ? 3 : 2);
    bios_regs r;
    r.eax = strtoul(hex[0], NULL, 16);
    r.ebx = strtoul(hex[1], NULL, 16);
    r.ecx = strtoul(hex[2], NULL, 16);
    r.edx = strtoul(hex[3], NULL, 16);
    r.esi = strtoul(hex[4], NULL, 16);
    r.edi = strtoul(hex[5], NULL, 16);
    r.carry = 7;
    if (masked)
        mask_interrupts();
    bios_interrupt(0x1A, &r);
    if (masked)
        unmask_interrupts();
    print_regs(r);
    return 0;
}

// "0 1": the carry clear, and CX:DX between the tick counts read just
// before and after.
int run_clock()
{
    unsigned long before = ticks();
    bios_regs r = {};
    bios_interrupt(0x1A, &r);
    unsigned long after = ticks();
    unsigned long value = (r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF);
    printf("%d %d\n", r.carry, value >= before && value <= after);
    return 0;
}

int run_bda()
{
    printf("%.4X %.4X\n", bda_read_word(0), bda_read_word(2));
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 100;
    const char *command = argv[1];
    if (strcmp(command, "printf") == 0)
        return run_printf();
    if (strcmp(command, "numbers") == 0)
        return run_numbers();
    if (strcmp(command, "name") == 0) {
        printf("[%s]\n", argv[0]);
        return 0;
    }
    if (strcmp(command, "args") == 0)
        return run_args(argc, argv);
    if (strcmp(command, "write") == 0 && argc == 3)
        return run_write(argv[2]);
    if (strcmp(command, "read") == 0 && argc == 4)
        return run_read(argv[2], atoi(argv[3]));
    if (strcmp(command, "fill") == 0 && argc == 4)
        return run_fill(argv[2], atoi(argv[3]));
    if (strcmp(command, "replace") == 0 && argc == 5)
        return run_replace(argv[2], argv[3], argv[4]);
    if (strcmp(command, "info") == 0 && argc == 3)
        return run_info(argv[2]);
    if (strcmp(command, "same") == 0 && argc == 4) {
        printf("%d\n", same_file(argv[2], argv[3]));
        return 0;
    }
    if (strcmp(command, "create") == 0 && argc == 4)
        return run_create(argv[2], argv[3]);
    if (strcmp(command, "append") == 0 && argc == 3)
        return run_append(argv[2]);
    if (strcmp(command, "open") == 0 && argc == 4)
        return run_open(argv[2], argv[3]);
    if (strcmp(command, "exit") == 0 && argc == 4)
        return run_exit(atoi(argv[2]), argv[3]);
    if (strcmp(command, "return") == 0 && argc == 3)
        return atoi(argv[2]);
    if (strcmp(command, "ticks") == 0 && (argc == 4 || argc == 5))
        return run_ticks(atoi(argv[2]), atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 0);
    if (strcmp(command, "masked") == 0 && argc == 3)
        return run_masked(atoi(argv[2]));
    if (strcmp(command, "kept") == 0 && (argc == 4 || argc == 5))
        return run_kept(atoi(argv[2]), atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 0);
    if (strcmp(command, "parse") == 0 && argc == 4)
        return run_parse(argv[2], atoi(argv[3]));
    if (strcmp(command, "midnight") == 0)
        return run_midnight();
    if (strcmp(command, "regs") == 0)
        return run_regs();
    if (strcmp(command, "bda") == 0)
        return run_bda();
    if (strcmp(command, "int1a") == 0 && (argc == 8 || argc == 9))
        return run_int1a(argc, argv);
    if (strcmp(command, "clock") == 0)
        return run_clock();
    return 100;
}
