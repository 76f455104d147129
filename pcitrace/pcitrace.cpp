// PCITRACE.COM: keeps every PCI BIOS call (int 1Ah AH = B1h) and serial call
// (int 14h) of the programs run after it, with the registers in and out, the
// carry flag, the caller's interrupt flag and the time, and the programs'
// runs, opens and ends; writes them as a trace (platform/host/trace.h's
// format) and empties its buffer; unloads itself.
//
//   PCITRACE [/B KB]     install, with a buffer of KB kilobytes (32)
//   PCITRACE /W FILE     append what was kept to FILE, then empty the buffer
//   PCITRACE /U          unload (PCITRACE /W FILE /U: write, then unload)
//   PCITRACE /?          help
#include <stdio.h>
#include <string.h>

#include "dos.h"
#include "linkframe.h"
#include "pcitrace.h"
#include "platform.h"
#include "resident.h"

namespace {

const uint16_t DEFAULT_KB = 32, MAX_KB = 56;
const uint16_t PSP_MEMORY_TOP = 0x02;

void usage()
{
    printf("PCITRACE 1.0: keeps the PCI BIOS calls (int 1Ah AH=B1h) and serial calls\n"
           "(int 14h) of the programs run after it, for a trace of a fixture PC.\n"
           "\n"
           "  PCITRACE [/B KB]     stay in memory with a buffer of KB kilobytes (32; 1-56)\n"
           "  PCITRACE /W FILE     add what was kept to FILE, then empty the buffer\n"
           "  PCITRACE /U          leave memory (PCITRACE /W FILE /U: write it first)\n"
           "\n"
           "A full buffer keeps no more, and FILE's last line says how many calls\n"
           "were lost. ERRORLEVEL 1 when it could not do what was asked.\n");
}

// "/X" or "-X", the letter in either case.
bool is_option(const char *arg, char option)
{
    char c = arg[1] >= 'a' && arg[1] <= 'z' ? (char)(arg[1] - 32) : arg[1];
    return (arg[0] == '/' || arg[0] == '-') && c == option && arg[2] == '\0';
}

// ---- The resident, from another load of the program -----------------------

uint16_t resident_segment, state_offset;

bool locate()
{
    bios_regs regs = {};
    regs.eax = (uint32_t)PT_PRIVATE_AH << 8;
    regs.edx = PT_MAGIC;
    bios_interrupt(0x1A, &regs);
    if (regs.carry || regs.eax != PT_MAGIC)
        return false;
    resident_segment = (uint16_t)regs.edx;
    state_offset = (uint16_t)regs.ebx;
    return true;
}

void far_write_byte(uint16_t segment, uint16_t offset, uint8_t v)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w0, %%es\n\t"
                 "movb %b1, %%es:(%2)\n\t"
                 "popw %%es"
                 :
                 : "r"(segment), "q"(v), "r"((uint32_t)offset)
                 : "memory");
}

void read_state(pt_state *st)
{
    uint8_t *to = (uint8_t *)st;
    for (uint16_t i = 0; i < sizeof *st; i++)
        to[i] = far_read_byte(resident_segment, (uint16_t)(state_offset + i));
}

// One field of the resident's state, as its offset in pt_state.
__attribute__((noinline)) void set_field(uint16_t field, uint16_t value, int size)
{
    far_write_byte(resident_segment, (uint16_t)(state_offset + field), (uint8_t)value);
    if (size == 2)
        far_write_byte(resident_segment, (uint16_t)(state_offset + field + 1), (uint8_t)(value >> 8));
}

#define SET(field, value) set_field(__builtin_offsetof(pt_state, field), (uint16_t)(value), sizeof(pt_state::field))

uint16_t own_segment()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// ---- The trace file ---------------------------------------------------------

struct Out {
    int handle;
    bool failed;
    uint16_t n;
    char buf[512];
} out;

__attribute__((noinline)) void flush_out()
{
    if (out.n && !out.failed && dos_write(out.handle, out.buf, out.n) != out.n)
        out.failed = true;
    out.n = 0;
}

__attribute__((noinline)) void put(char c)
{
    if (out.n == sizeof out.buf)
        flush_out();
    out.buf[out.n++] = c;
}

__attribute__((noinline)) void put_text(const char *s)
{
    while (*s)
        put(*s++);
}

__attribute__((noinline)) void put_hex(uint32_t v, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        put("0123456789abcdef"[(v >> shift) & 15]);
}

void put_decimal(uint32_t v)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        put(digits[--n]);
}

__attribute__((noinline)) void end_line()
{
    put('\r');
    put('\n');
}

// The trace's escape for what could not be read back as it is.
void put_escaped(const char *s, uint8_t n, bool blanks)
{
    for (uint8_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)s[i];
        bool edge = i == 0 || i + 1 == n;
        if (c < 0x20 || c > 0x7E || c == '<' || (c == ' ' && (edge || !blanks))) {
            put('<');
            put("0123456789ABCDEF"[c >> 4]);
            put("0123456789ABCDEF"[c & 15]);
            put('>');
        } else {
            put((char)c);
        }
    }
}

// Appends to FILE (dos_open_append): `*start` is where the new lines begin.
bool open_append(const char *name, long *start)
{
    out.handle = dos_open_append(name, start);
    return out.handle >= 0;
}

// ---- Records as lines -------------------------------------------------------

uint16_t rec;  // offset of the next byte to read in the resident's segment

__attribute__((noinline)) uint8_t next()
{
    return far_read_byte(resident_segment, rec++);
}

__attribute__((noinline)) uint16_t next_word()
{
    uint16_t low = next();
    return (uint16_t)(low | next() << 8);
}

__attribute__((noinline)) void put_time()
{
    uint16_t low = next_word(), high = next_word(), pit = next_word();
    put('@');
    put_hex((uint32_t)high << 16 | low, 8);
    put(':');
    put_hex(pit, 4);
    put(' ');
}

uint8_t next_text(char *to, uint8_t max)
{
    uint8_t n = next();
    for (uint8_t i = 0; i < n; i++) {
        char c = (char)next();
        if (i < max)
            to[i] = c;
    }
    return n < max ? n : max;
}

void put_regs(const uint8_t *b)
{
    static const char names[6][4] = {"eax", "ebx", "ecx", "edx", "esi", "edi"};
    for (int r = 0; r < 6; r++) {
        if (r)
            put(' ');
        put_text(names[r]);
        put('=');
        put_hex((uint32_t)b[4 * r] | (uint32_t)b[4 * r + 1] << 8 | (uint32_t)b[4 * r + 2] << 16 |
                    (uint32_t)b[4 * r + 3] << 24,
                8);
    }
}

void take_masked(uint8_t *b, uint32_t mask)
{
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++, mask >>= 1)
        if (mask & 1)
            b[k] = next();
}

void put_call(uint8_t type)
{
    bool int14 = (type & PT_INT14) != 0;
    uint8_t in[LINK_REGS_SIZE], result[LINK_REGS_SIZE];
    put_time();
    if (type & PT_FULL_IN) {
        take_masked(in, LINK_ALL_BYTES);
    } else {
        for (uint8_t k = 0; k < LINK_REGS_SIZE; k++)
            in[k] = int14 ? 0 : link_base_byte(k);
        if (int14) {
            take_masked(in, PT_INT14_IN_MASK);
        } else {
            in[0] = next();
            take_masked(in, link_request_mask(in[0]) & ~LINK_AL);
        }
    }
    memcpy(result, in, sizeof result);
    take_masked(result, (type & PT_FULL_OUT) ? LINK_ALL_BYTES : int14 ? PT_INT14_OUT_MASK : link_answer_mask(in[0]));
    put_text(int14 ? "int 14 " : "int 1a ");
    put_regs(in);
    put_text(" -> ");
    put_regs(result);
    put_text((type & PT_CF) ? " cf=1" : " cf=0");
    put_text((type & PT_IF) ? " if=1" : " if=0");
    end_line();
}

void put_run()
{
    put_time();
    uint16_t com1 = next_word(), com2 = next_word();
    char name[PT_NAME_MAX], tail[PT_TAIL_MAX];
    uint8_t n = next_text(name, sizeof name);
    uint8_t t = next_text(tail, sizeof tail);
    put_text("run ");
    put_escaped(name, n, false);
    if (t) {
        put(' ');
        put_escaped(tail, t, true);
    }
    end_line();
    put_text("bda 0000 -> ");
    put_hex(com1, 4);
    end_line();
    put_text("bda 0002 -> ");
    put_hex(com2, 4);
    end_line();
}

void put_open()
{
    put_time();
    uint8_t mode = next();
    char name[PT_NAME_MAX];
    uint8_t n = next_text(name, sizeof name);
    put_text(mode == 'r' ? "open r " : mode == 'b' ? "open rw " : "open w ");
    if (n == 0)
        put_text("<00>");  // an empty name, as DOS was given it
    put_escaped(name, n, true);
    end_line();
}

void put_exit()
{
    put_time();
    put_text("exit ");
    put_decimal(next());
    end_line();
}

// The whole buffer, then what was not kept; false on a bad record.
bool put_records(const pt_state &st)
{
    put_text("# PCITRACE 1.0");
    end_line();
    rec = st.buffer;
    uint16_t end = (uint16_t)(st.buffer + st.used);
    while (rec < end) {
        uint8_t type = next();
        switch (type & PT_KIND) {
        case PT_CALL: put_call(type); break;
        case PT_RUN: put_run(); break;
        case PT_OPEN: put_open(); break;
        case PT_EXIT: put_exit(); break;
        default: return false;
        }
    }
    if (st.nested) {
        put_text("# ");
        put_decimal(st.nested);
        put_text(" calls made inside a call being kept were passed on, not kept");
        end_line();
    }
    if (st.full) {
        put_text("full ");
        put_decimal(st.lost);
        put_text(" calls not kept");
        end_line();
    }
    return true;
}

int write_trace(const char *name)
{
    uint16_t me = own_segment();
    SET(ignore_psp, me);
    SET(paused, 1);
    pt_state st;
    read_state(&st);
    long start = 0;
    if (!open_append(name, &start)) {
        SET(paused, 0);
        printf("PCITRACE: cannot open %s; what was kept stays in memory\n", name);
        return 1;
    }
    out.failed = false;
    out.n = 0;
    bool whole = put_records(st);
    flush_out();
    bool written = !out.failed && whole;
    if (!written && start >= 0) {
        // What was appended goes again: a write of nothing at the old end.
        dos_seek(out.handle, start, 0);
        dos_write(out.handle, out.buf, 0);
    }
    if (dos_close(out.handle) != 0)
        written = false;
    if (!written) {
        SET(paused, 0);
        printf("PCITRACE: cannot write %s%s; what was kept stays in memory\n", name,
               whole ? "" : " (the buffer holds a record of no known kind)");
        return 1;
    }
    // Emptied: the counts from `used` to `full`, the run, then keeping again.
    mask_interrupts();
    for (uint16_t f = __builtin_offsetof(pt_state, used); f <= __builtin_offsetof(pt_state, full); f++)
        set_field(f, 0, 1);
    SET(run_psp, 0);
    SET(paused, 0);
    unmask_interrupts();
    printf("PCITRACE: %u calls of %u runs written to %s\n", st.calls, st.runs, name);
    if (st.full)
        printf("PCITRACE: the buffer was full: %u calls after its last entry were not kept\n", st.lost);
    return 0;
}

// ---- Unloading --------------------------------------------------------------

void set_vector(uint8_t vector, uint32_t handler)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w1, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"((uint16_t)(0x2500 | vector)), "r"((uint16_t)(handler >> 16)), "d"((uint16_t)handler)
                 : "memory", "cc");
}

int unload()
{
    pt_state st;
    read_state(&st);
    const uint8_t vectors[3] = {0x1A, 0x14, 0x21};
    void (*const handlers[3])(void) = {pt_int1a, pt_int14, pt_int21};
    for (int i = 0; i < 3; i++) {
        uint32_t ours = (uint32_t)resident_segment << 16 | (uint16_t)(uintptr_t)handlers[i];
        if (dos_get_vector(vectors[i]) != ours) {
            printf("PCITRACE cannot be unloaded: int %Xh was taken over by a program loaded after it;\n"
                   "unload that one first\n",
                   vectors[i]);
            return 1;
        }
    }
    // Runs without a call (a shell's) are no loss.
    if (st.calls || st.full) {
        printf("PCITRACE keeps %u calls not written: PCITRACE /W FILE /U writes them first\n", st.calls);
        return 1;
    }
    mask_interrupts();
    SET(paused, 1);
    set_vector(0x1A, st.old_1a);
    set_vector(0x14, st.old_14);
    set_vector(0x21, st.old_21);
    unmask_interrupts();
    // Its memory back to DOS (AH = 49h, ES the block's segment).
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax)
                 : "r"(resident_segment)
                 : "memory", "cc");
    printf("PCITRACE unloaded\n");
    return 0;
}

// ---- Installing -------------------------------------------------------------

// DOS's current PSP word (int 21h AX = 5D06h: its swappable data area, the
// PSP at 10h), when it holds this program's PSP now.
void find_current_psp(pt_state *st)
{
    uint16_t segment = 0, offset = 0, ax = 0x5D06;
    bool failed = true;
    asm volatile("pushw %%ds\n\t"
                 "int $0x21\n\t"
                 "movw %%ds, %0\n\t"
                 "popw %%ds"
                 : "=r"(segment), "=S"(offset), "=@ccc"(failed), "+a"(ax)
                 :
                 : "bx", "cx", "dx", "memory");
    offset = (uint16_t)(offset + 0x10);
    if (!failed && segment && far_read_word(segment, offset) == own_segment()) {
        st->sda_segment = segment;
        st->sda_offset = offset;
    }
}

int install(uint16_t kb)
{
    uint16_t buffer = (uint16_t)(uintptr_t)__resident_stack_top;
    uint16_t max_kb = (uint16_t)((0xFFF0u - buffer) / 1024u);
    if (max_kb > MAX_KB)
        max_kb = MAX_KB;
    if (kb < 1 || kb > max_kb) {
        printf("PCITRACE: /B takes 1 to %u (kilobytes of buffer)\n", max_kb);
        return 1;
    }
    uint32_t kept = (uint32_t)buffer + (uint32_t)kb * 1024u;
    uint16_t paragraphs = (uint16_t)((kept + 15) / 16);
    uint16_t me = own_segment();
    uint16_t top = *(const volatile uint16_t *)(uintptr_t)PSP_MEMORY_TOP;
    if ((uint16_t)(top - me) < paragraphs) {
        printf("PCITRACE: not enough memory for a buffer of %u KB\n", kb);
        return 1;
    }
    if (locate() || dos_signed_handler(dos_get_vector(0x1A), PT_SIGNATURE, PT_SIGNATURE_SIZE)) {
        printf("PCITRACE is already installed: a second one is not loaded\n");
        return 1;
    }
    pt_st.buffer = buffer;
    pt_st.size = (uint16_t)(kb * 1024u);
    pt_st.own_psp = me;
    find_current_psp(&pt_st);
    pt_st.old_1a = dos_get_vector(0x1A);
    pt_st.old_14 = dos_get_vector(0x14);
    pt_st.old_21 = dos_get_vector(0x21);
    printf("PCITRACE: keeping PCI BIOS and serial calls; %u bytes resident, %u of them for\n"
           "the buffer. PCITRACE /W FILE writes what it kept.\n",
           (unsigned)(paragraphs * 16u), (unsigned)pt_st.size);
    fflush(stdout);
    mask_interrupts();
    dos_set_vector(0x1A, pt_int1a);
    dos_set_vector(0x14, pt_int14);
    dos_set_vector(0x21, pt_int21);
    unmask_interrupts();
    dos_stay_resident(paragraphs);
}

}  // namespace

int main(int argc, char *argv[])
{
    const char *file = 0;
    bool write = false, unload_it = false, size_given = false;
    uint16_t kb = DEFAULT_KB;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (is_option(a, 'W') && i + 1 < argc && !write) {
            write = true;
            file = argv[++i];
        } else if (is_option(a, 'U') && !unload_it) {
            unload_it = true;
        } else if (is_option(a, 'B') && i + 1 < argc && !size_given) {
            size_given = true;
            const char *n = argv[++i];
            kb = 0;
            for (; *n >= '0' && *n <= '9' && kb < 1000; n++)
                kb = (uint16_t)(kb * 10 + (*n - '0'));
            if (*n)
                kb = 0;
        } else {
            usage();
            return (is_option(a, '?') || is_option(a, 'H')) && argc == 2 ? 0 : 1;
        }
    }
    if (size_given && (write || unload_it)) {
        usage();
        return 1;
    }
    if (!write && !unload_it)
        return install(kb);
    if (!locate()) {
        printf("PCITRACE is not installed\n");
        return 1;
    }
    if (write) {
        int status = write_trace(file);
        if (status != 0 || !unload_it)
            return status;
    }
    return unload();
}
