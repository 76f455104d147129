// QTOOL.COM: the test harness's helper on the DOS side of tests/pcbios.
// Everything it reports goes to the debug console (port E9h) as marker
// lines (qbridge.h), none to the DOS console:
//
//   QTOOL BEGIN STEP         "begin STEP t=T ticks=K pe=P"; the call log emptied
//   QTOOL DONE STEP LEVEL    "done STEP errorlevel=LEVEL t=T ticks=K", the call
//                            log ("call ..." lines, "calls n=N lost=L"), emptied,
//                            then the BIOS clock: "ticks n=N pm=P" (N ticks
//                            counted from a tick's edge took P PM timer ticks)
//   QTOOL MARK TEXT...       "mark t=T ticks=K TEXT"
//   QTOOL POKE BB:DD.F REG WIDTH VALUE   a configuration write (hex) through
//                            int 1Ah: "poke BB:DD.F REG WIDTH VALUE ah=S"
//   QTOOL PEEK BB:DD.F REG WIDTH         "peek BB:DD.F REG WIDTH = VALUE ah=S"
//   QTOOL INT1A EAX [EBX [ECX [EDX [ESI [EDI]]]]]   (hex) int 1Ah with these
//                            registers and interrupts enabled: "int1a EAX EBX
//                            ECX EDX ESI EDI cf=C if=I", the registers and
//                            flags it returned
//   QTOOL CF8 BB:DD.F        the function's 256 bytes of configuration space
//                            read through ports CF8h/CFCh, not the BIOS: "cf8
//                            BB:DD.F B0 B1 ... B255"
//   QTOOL TIME N             (hex) N formats of "%4d", timed: "cpu n=N pm=P";
//                            then N bare PCI BIOS reads with interrupts
//                            masked, for the call log's gaps between them
//   QTOOL END [CODE]         DOS's buffers written, then QEMU ended through
//                            isa-debug-exit (port F4h) with CODE (hex, default 0)
//
// T is the PM timer (qbridge.h), K the BIOS tick count at 0040:006Ch, P the
// processor's PE bit (1 in V86 mode). Without a PM timer (no PCI BIOS) T is
// 0, and the BIOS clock is timed on the RTC's seconds instead: "ticks n=N
// pm=P rtc=R" with R the ticks it counted in one second, P what 4 of them
// take at that rate. Exit status 0, or 1 with an "error" marker.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug_console.h"
#include "dos.h"
#include "platform.h"
#include "qbridge.h"

namespace {

using debug_console::put;
using debug_console::puts_;
using debug_console::hex;

const uint16_t BDA_TICKS = 0x6C;
// isa-debug-exit is at port F4h (the harness sets it so).
const int TICKS_COUNTED = 4;

void marker(const char *text)
{
    put(QB_MARKER);
    puts_(text);
}

void end_marker()
{
    put('\n');
}

uint32_t bios_ticks()
{
    return (uint32_t)bda_read_word(BDA_TICKS) | (uint32_t)bda_read_word(BDA_TICKS + 2) << 16;
}

bool private_call(uint8_t function, bios_regs *regs)
{
    *regs = bios_regs();
    regs->eax = (uint32_t)QB_PRIVATE_AH << 8 | function;
    regs->edx = QB_MAGIC;
    bios_interrupt(0x1A, regs);
    return !regs->carry;
}

struct Resident {
    uint16_t segment, state, log;
};

bool find_resident(Resident *r)
{
    bios_regs regs;
    if (!private_call(QB_GET_STATE, &regs) || regs.eax != QB_MAGIC)
        return false;
    r->segment = (uint16_t)regs.edx;
    r->state = (uint16_t)regs.ebx;
    r->log = (uint16_t)regs.ecx;
    return true;
}

uint32_t now()
{
    bios_regs regs;
    private_call(QB_NOW, &regs);
    return regs.eax;
}

// Bytes of another segment into this one.
void far_copy(void *to, uint16_t segment, uint16_t offset, uint16_t n)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w3, %%ds\n\t"
                 "rep movsb\n\t"
                 "popw %%ds"
                 : "+D"(to), "+S"(offset), "+c"(n)
                 : "r"(segment)
                 : "memory");
}

void time_fields()
{
    puts_(" t=");
    hex(now(), 8);
    puts_(" ticks=");
    hex(bios_ticks(), 8);
}

int error(const char *text)
{
    marker("error ");
    puts_(text);
    end_marker();
    return 1;
}

void clear_log()
{
    bios_regs regs;
    private_call(QB_CLEAR_LOG, &regs);
}

void dump_log(const Resident &r)
{
    qb_state st;
    far_copy(&st, r.segment, r.state, sizeof st);
    for (uint16_t i = 0; i < st.count; i++) {
        qb_record rec;
        far_copy(&rec, r.segment, (uint16_t)(r.log + i * sizeof rec), sizeof rec);
        marker("call ");
        hex(rec.t_in, 8);
        put(' ');
        hex(rec.t_out, 8);
        put(' ');
        hex(rec.ax_in, 4);
        put(' ');
        hex(rec.bx_in, 4);
        put(' ');
        hex(rec.di_in, 4);
        put(' ');
        hex(rec.data_in, 8);
        put(' ');
        hex(rec.data_out, 8);
        put(' ');
        hex(rec.ah_out, 2);
        put(' ');
        hex(rec.flags, 2);
        end_marker();
    }
    marker("calls n=");
    hex(st.count, 4);
    puts_(" lost=");
    hex(st.lost, 4);
    end_marker();
}

uint8_t rtc_seconds()
{
    uint8_t v;
    for (;;) {
        asm volatile("movb $0x0A, %%al\n\t"
                     "outb %%al, $0x70\n\t"
                     "inb $0x71, %%al"
                     : "=a"(v));
        if (!(v & 0x80))  // no update in progress
            break;
    }
    asm volatile("movb $0x00, %%al\n\t"
                 "outb %%al, $0x70\n\t"
                 "inb $0x71, %%al"
                 : "=a"(v));
    return v;
}

// Polls until the RTC's seconds change: false after 60 BIOS clock ticks
// (3.3 s) without, or, should that clock stand still too, after many polls.
bool rtc_edge()
{
    uint8_t was = rtc_seconds();
    uint32_t start = bios_ticks();
    for (uint32_t i = 0; i < 100000000UL && bios_ticks() - start < 60; i++)
        if (rtc_seconds() != was)
            return true;
    return false;
}

// The BIOS clock without a PM timer: the ticks in one RTC second.
void rtc_tick_check()
{
    uint32_t counted = 0;
    if (rtc_edge()) {
        uint32_t first = bios_ticks();
        if (rtc_edge())
            counted = bios_ticks() - first;
    }
    marker("ticks n=");
    hex(counted >= TICKS_COUNTED ? TICKS_COUNTED : counted, 2);
    puts_(" pm=");
    hex(counted == 0 ? 0 : (uint32_t)(TICKS_COUNTED * QB_PM_HZ / counted), 8);
    puts_(" rtc=");
    hex(counted, 2);
    end_marker();
}

// The BIOS clock: TICKS_COUNTED ticks from a tick's edge, timed on the PM
// timer; fewer when it stops (a second without a tick).
void tick_check(const Resident &r)
{
    qb_state st;
    far_copy(&st, r.segment, r.state, sizeof st);
    if (st.pm_port == 0) {
        rtc_tick_check();
        return;
    }
    const uint32_t give_up = QB_PM_HZ;
    uint32_t last = bios_ticks(), changed = now(), edge = 0;
    int counted = -1;  // the first change is the edge counted from
    while (counted < TICKS_COUNTED && now() - changed < give_up) {
        uint32_t t = bios_ticks();
        if (t == last)
            continue;
        last = t;
        changed = now();
        if (++counted == 0)
            edge = changed;
    }
    marker("ticks n=");
    hex(counted < 0 ? 0 : (uint32_t)counted, 2);
    puts_(" pm=");
    hex(counted <= 0 ? 0 : changed - edge, 8);
    end_marker();
}

uint16_t processor_status()
{
    uint16_t msw;
    asm volatile("smsw %0" : "=r"(msw));
    return msw;
}

bool parse_hex(const char *s, uint32_t *v)
{
    char *end;
    if (*s == '\0')
        return false;
    *v = strtoul(s, &end, 16);
    return *end == '\0';
}

// BB:DD.F -> bus << 8 | device << 3 | function.
bool parse_address(const char *s, uint16_t *bus_devfn)
{
    char bus[3], dev[3], fn[2];
    if (strlen(s) != 7 || s[2] != ':' || s[5] != '.')
        return false;
    memcpy(bus, s, 2);
    bus[2] = '\0';
    memcpy(dev, s + 3, 2);
    dev[2] = '\0';
    fn[0] = s[6];
    fn[1] = '\0';
    uint32_t b, d, f;
    if (!parse_hex(bus, &b) || !parse_hex(dev, &d) || !parse_hex(fn, &f) || d > 31 || f > 7)
        return false;
    *bus_devfn = (uint16_t)(b << 8 | d << 3 | f);
    return true;
}

// POKE and PEEK: the access through int 1Ah, so the resident sees it.
int config_access(int argc, char **argv, bool write)
{
    uint16_t bus_devfn;
    uint32_t reg, width, value = 0;
    if (argc != (write ? 6 : 5) || !parse_address(argv[2], &bus_devfn) || !parse_hex(argv[3], &reg) ||
        reg > 255 || !parse_hex(argv[4], &width) || (width != 1 && width != 2 && width != 4) ||
        (write && !parse_hex(argv[5], &value)))
        return error(write ? "usage: POKE BB:DD.F REG WIDTH VALUE" : "usage: PEEK BB:DD.F REG WIDTH");
    uint8_t function = (uint8_t)((write ? 0x0B : 0x08) + (width == 1 ? 0 : width == 2 ? 1 : 2));
    bios_regs regs = {};
    regs.eax = 0xB100u | function;
    regs.ebx = bus_devfn;
    regs.edi = reg;
    regs.ecx = value;
    bios_interrupt(0x1A, &regs);
    marker(write ? "poke " : "peek ");
    for (int i = 2; i < argc; i++) {
        puts_(argv[i]);
        put(' ');
    }
    if (!write) {
        puts_("= ");
        uint32_t mask = width == 4 ? 0xFFFFFFFFUL : (1UL << (8 * width)) - 1;
        hex(regs.ecx & mask, (int)width * 2);
        put(' ');
    }
    puts_("ah=");
    hex(regs.carry ? (uint8_t)(regs.eax >> 8) : 0, 2);
    end_marker();
    return 0;
}

// INT1A: the BIOS's answer as a program with interrupts enabled gets it.
int int1a(int argc, char **argv)
{
    uint32_t in[6] = {0, 0, 0, 0, 0, 0};
    if (argc < 3 || argc > 8)
        return error("usage: INT1A EAX [EBX [ECX [EDX [ESI [EDI]]]]]");
    for (int i = 2; i < argc; i++)
        if (!parse_hex(argv[i], &in[i - 2]))
            return error("usage: INT1A EAX [EBX [ECX [EDX [ESI [EDI]]]]]");
    bios_regs regs = {};
    regs.eax = in[0];
    regs.ebx = in[1];
    regs.ecx = in[2];
    regs.edx = in[3];
    regs.esi = in[4];
    regs.edi = in[5];
    uint32_t flags;
    unmask_interrupts();
    bios_interrupt(0x1A, &regs);
    asm volatile("pushfl\n\t"
                 "popl %0"
                 : "=r"(flags));
    unmask_interrupts();  // the BIOS may have masked them
    marker("int1a ");
    const uint32_t out[6] = {regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi};
    for (int i = 0; i < 6; i++) {
        hex(out[i], 8);
        put(' ');
    }
    puts_("cf=");
    put(regs.carry ? '1' : '0');
    puts_(" if=");
    put((flags & 0x200) ? '1' : '0');
    end_marker();
    return 0;
}

// CF8: configuration mechanism #1 straight, with interrupts masked so that
// nothing moves CF8h in between.
int cf8(int argc, char **argv)
{
    uint16_t bus_devfn;
    if (argc != 3 || !parse_address(argv[2], &bus_devfn))
        return error("usage: CF8 BB:DD.F");
    static uint32_t dwords[64];
    mask_interrupts();
    for (uint16_t reg = 0; reg < 256; reg += 4) {
        uint32_t address = 0x80000000UL | (uint32_t)bus_devfn << 8 | reg;
        uint32_t v;
        uint16_t port = 0xCF8;
        asm volatile("outl %2, %%dx\n\t"
                     "movw $0xCFC, %%dx\n\t"
                     "inl %%dx, %0"
                     : "=a"(v), "+d"(port)
                     : "a"(address));
        dwords[reg / 4] = v;
    }
    unmask_interrupts();
    marker("cf8 ");
    puts_(argv[2]);
    for (int i = 0; i < 256; i++) {
        put(' ');
        hex(dwords[i / 4] >> (8 * (i % 4)) & 0xFF, 2);
    }
    end_marker();
    return 0;
}

void __attribute__((noreturn)) end_qemu(uint8_t code)
{
    bios_regs regs = {};
    regs.eax = 0x0D00;  // disk reset: DOS writes its buffers
    bios_interrupt(0x21, &regs);
    marker("end");
    end_marker();
    asm volatile("outb %0, $0xF4" : : "a"(code));
    for (;;) {
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return error("usage: QTOOL BEGIN|DONE|MARK|POKE|PEEK|INT1A|CF8|TIME|END ...");
    const char *command = argv[1];
    if (strcmp(command, "END") == 0) {
        uint32_t code = 0;
        if (argc > 2 && !parse_hex(argv[2], &code))
            return error("usage: END [CODE]");
        end_qemu((uint8_t)code);
    }
    if (strcmp(command, "INT1A") == 0)
        return int1a(argc, argv);
    if (strcmp(command, "CF8") == 0)
        return cf8(argc, argv);
    Resident resident;
    if (!find_resident(&resident))
        return error("QBRIDGE is not installed");
    if (strcmp(command, "BEGIN") == 0 && argc == 3) {
        clear_log();
        marker("begin ");
        puts_(argv[2]);
        time_fields();
        puts_(" pe=");
        put((processor_status() & 1) ? '1' : '0');
        end_marker();
        return 0;
    }
    if (strcmp(command, "DONE") == 0 && argc >= 3) {
        marker("done ");
        puts_(argv[2]);
        puts_(" errorlevel=");
        puts_(argc > 3 ? argv[3] : "?");
        time_fields();
        end_marker();
        dump_log(resident);
        clear_log();
        tick_check(resident);
        return 0;
    }
    if (strcmp(command, "MARK") == 0) {
        marker("mark");
        time_fields();
        for (int i = 2; i < argc; i++) {
            put(' ');
            puts_(argv[i]);
        }
        end_marker();
        return 0;
    }
    if (strcmp(command, "TIME") == 0 && argc == 3) {
        uint32_t n;
        if (!parse_hex(argv[2], &n) || n == 0 || n > 0xFFFF)
            return error("usage: TIME N");
        static char buf[16];
        uint32_t t0 = now();
        for (uint16_t i = 0; i < n; i++)
            snprintf(buf, sizeof buf, "%4d", i & 255);
        uint32_t t1 = now();
        marker("cpu n=");
        hex(n, 4);
        puts_(" pm=");
        hex(t1 - t0, 8);
        end_marker();
        // cli and sti themselves: mask_interrupts would look at the BIOS
        // clock's ledger between the calls.
        asm volatile("cli" ::: "memory");
        for (uint16_t i = 0; i < n; i++) {
            bios_regs regs = {};
            regs.eax = 0xB10A;  // the host bridge's identity
            bios_interrupt(0x1A, &regs);
        }
        asm volatile("sti" ::: "memory");
        return 0;
    }
    if (strcmp(command, "POKE") == 0)
        return config_access(argc, argv, true);
    if (strcmp(command, "PEEK") == 0)
        return config_access(argc, argv, false);
    return error("unknown command");
}
