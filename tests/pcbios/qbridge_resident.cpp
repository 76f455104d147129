// What QBRIDGE.COM's handlers do (qbridge.h). Runs inside interrupt
// handlers: it calls no DOS function and nothing of the C runtime, and
// reaches the BIOS only through qb_bios.
#include "debug_console.h"
#include "platform.h"
#include "qbridge.h"

extern "C" {
bios_regs qb_call;         // the caller's registers in, the answer out
uint16_t qb_caller_flags;  // the FLAGS image of the caller's INT
uint16_t qb_bios_flags;    // the FLAGS the BIOS returned at the last qb_bios
uint16_t qb_return_flags;  // the FLAGS the caller gets back
uint32_t qb_old_1a, qb_old_21, qb_old_10, qb_old_1c;
uint16_t qb_pm_port;
uint16_t qb_exit_ax, qb_exit_cs, qb_exit_flags;
uint32_t qb_dos_t_in, qb_dos_t_out;
uint16_t qb_dos_ax, qb_dos_bx, qb_dos_cx, qb_dos_ax_out, qb_dos_flags_out, qb_dos_cs;
qb_state qb_st;
qb_record qb_log[QB_RECORDS];

void qb_handle_1a(void);
void qb_handle_exit(void);
void qb_log_dos(void);
void qb_bios(bios_regs *regs);
uint32_t qb_time_now(void);
}

namespace {

using debug_console::put;
using debug_console::puts_;
using debug_console::hex;

const uint16_t QEMU_VENDOR = 0x1B36, QEMU_BRIDGE = 0x0001;
const uint16_t KIT_VENDOR = 0x1011, KIT_BRIDGE = 0x0024;
const uint32_t QEMU_IDENTITY = (uint32_t)QEMU_BRIDGE << 16 | QEMU_VENDOR;
const uint32_t KIT_IDENTITY = (uint32_t)KIT_BRIDGE << 16 | KIT_VENDOR;

const uint8_t FIND_DEVICE = 0x02;
const uint8_t READ_BYTE = 0x08, READ_WORD = 0x09, READ_DWORD = 0x0A, WRITE_BYTE = 0x0B, WRITE_WORD = 0x0C,
              WRITE_DWORD = 0x0D;
const uint8_t STATUS_NOT_FOUND = 0x86;

const uint8_t REG_DIAGNOSTIC_CONTROL = 0x41;
const uint8_t CHIP_RESET = 0x01;
const uint8_t REG_BRIDGE_CONTROL = 0x3E;
const uint16_t SECONDARY_BUS_RESET = 0x40;
// PCI: a reset is held for at least Trst, 1 ms.
const uint32_t RESET_HOLD_TICKS = QB_PM_HZ / 1000 + 1;

const uint16_t FLAGS_CF = 0x0001, FLAGS_IF = 0x0200;
const uint16_t BDA_SEGMENT = 0x40, BDA_TICKS = 0x6C;

void clear(bios_regs *r)
{
    r->eax = r->ebx = r->ecx = r->edx = r->esi = r->edi = 0;
    r->carry = 0;
}

void copy(bios_regs *to, const bios_regs *from)
{
    to->eax = from->eax;
    to->ebx = from->ebx;
    to->ecx = from->ecx;
    to->edx = from->edx;
    to->esi = from->esi;
    to->edi = from->edi;
    to->carry = from->carry;
}

uint8_t ah(const bios_regs &r)
{
    return (uint8_t)(r.eax >> 8);
}

bool succeeded(const bios_regs &r)
{
    return !r.carry && ah(r) == 0;
}

// A configuration access of the BIOS itself; true when it succeeded.
bool config(uint8_t function, uint16_t bus_devfn, uint8_t reg, uint32_t *data)
{
    bios_regs r;
    clear(&r);
    r.eax = 0xB100u | function;
    r.ebx = bus_devfn;
    r.edi = reg;
    r.ecx = *data;
    qb_bios(&r);
    if (!succeeded(r))
        return false;
    *data = r.ecx;
    return true;
}

bool is_qemu_bridge(uint16_t bus_devfn)
{
    uint32_t identity = 0;
    return config(READ_DWORD, bus_devfn, 0, &identity) && identity == QEMU_IDENTITY;
}

uint8_t far_byte(uint16_t segment, uint16_t offset)
{
    uint8_t v;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=q"(v)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return v;
}

uint32_t bios_ticks()
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | far_byte(BDA_SEGMENT, (uint16_t)(BDA_TICKS + i));
    return v;
}

// The registers a device search answers: the `index`-th function (in the
// BIOS's order, bus by bus) whose identity reads vendor:device once QEMU's
// bridges answer as the kit's. Every answer is one the BIOS gave.
void find_device(bios_regs *r)
{
    uint16_t device = (uint16_t)r->ecx, vendor = (uint16_t)r->edx, index = (uint16_t)r->esi;
    uint32_t asked = (uint32_t)device << 16 | vendor;
    uint32_t esi = r->esi;
    if (asked == QEMU_IDENTITY) {
        // Every such function answers as the kit's: none is found.
        r->esi = 0xFFFF;
        qb_bios(r);
        r->eax = (r->eax & 0xFFFF00FFUL) | (uint32_t)STATUS_NOT_FOUND << 8;
        r->carry = 1;
        r->esi = esi;
        return;
    }
    if (asked != KIT_IDENTITY) {
        qb_bios(r);
        return;
    }
    // The functions of both identities, merged in the BIOS's order.
    bios_regs own, alias, *pick;
    uint16_t own_index = 0, alias_index = 0;
    for (uint16_t n = 0;; n++) {
        copy(&own, r);
        own.esi = own_index;
        qb_bios(&own);
        copy(&alias, r);
        alias.ecx = (r->ecx & 0xFFFF0000UL) | QEMU_BRIDGE;
        alias.edx = (r->edx & 0xFFFF0000UL) | QEMU_VENDOR;
        alias.esi = alias_index;
        qb_bios(&alias);
        if (!succeeded(own) && !succeeded(alias)) {
            copy(r, &own);
            r->esi = esi;
            return;
        }
        if (!succeeded(alias) ||
            (succeeded(own) && (uint16_t)own.ebx < (uint16_t)alias.ebx)) {
            pick = &own;
            own_index++;
        } else {
            pick = &alias;
            alias_index++;
        }
        if (n == index) {
            copy(r, pick);
            r->ecx = (r->ecx & 0xFFFF0000UL) | device;
            r->edx = (r->edx & 0xFFFF0000UL) | vendor;
            r->esi = esi;
            return;
        }
    }
}

// A read that covers the identity registers of a QEMU bridge gets the
// kit's identity in the bytes it covers.
void alias_read(bios_regs *r, uint16_t bus_devfn, uint8_t reg, int width)
{
    if (!succeeded(*r) || reg >= 4 || !is_qemu_bridge(bus_devfn))
        return;
    for (int i = 0; i < width && reg + i < 4; i++) {
        uint32_t shift = 8 * (uint32_t)i;
        uint32_t kit_byte = (KIT_IDENTITY >> (8 * (reg + i))) & 0xFF;
        r->ecx = (r->ecx & ~(0xFFUL << shift)) | kit_byte << shift;
    }
}

void hold_ticks(uint32_t ticks)
{
    uint32_t start = qb_time_now();
    while (qb_time_now() - start < ticks) {
    }
}

// A write that sets the chip reset bit of a QEMU bridge: its secondary bus
// is reset. True when it was.
bool chip_reset(uint16_t bus_devfn, uint8_t reg, int width, uint32_t data)
{
    if (reg > REG_DIAGNOSTIC_CONTROL || reg + width <= REG_DIAGNOSTIC_CONTROL)
        return false;
    uint8_t written = (uint8_t)(data >> (8 * (REG_DIAGNOSTIC_CONTROL - reg)));
    if (!(written & CHIP_RESET) || !is_qemu_bridge(bus_devfn))
        return false;
    uint32_t control = 0;
    if (!config(READ_WORD, bus_devfn, REG_BRIDGE_CONTROL, &control))
        return false;
    uint32_t held = control | SECONDARY_BUS_RESET;
    if (!config(WRITE_WORD, bus_devfn, REG_BRIDGE_CONTROL, &held))
        return false;
    hold_ticks(RESET_HOLD_TICKS);
    config(WRITE_WORD, bus_devfn, REG_BRIDGE_CONTROL, &control);
    qb_st.resets++;
    return true;
}

void private_call()
{
    switch ((uint8_t)qb_call.eax) {
    case QB_GET_STATE:
        qb_call.eax = QB_MAGIC;
        qb_call.ebx = (uint16_t)(uintptr_t)&qb_st;
        qb_call.ecx = (uint16_t)(uintptr_t)qb_log;
        uint16_t cs;
        asm("movw %%cs, %0" : "=r"(cs));
        qb_call.edx = cs;
        break;
    case QB_CLEAR_LOG:
        qb_st.count = 0;
        qb_st.lost = 0;
        break;
    case QB_NOW:
        qb_call.eax = qb_time_now();
        break;
    default:
        qb_call.carry = 1;
        return;
    }
    qb_call.carry = 0;
}

// A program's PSP: the memory block before it is its own.
bool is_psp(uint16_t segment)
{
    uint16_t mcb = (uint16_t)(segment - 1);
    char first = (char)far_byte(mcb, 0);
    return (first == 'M' || first == 'Z') &&
           (uint16_t)(far_byte(mcb, 1) | far_byte(mcb, 2) << 8) == segment;
}

void keep(const qb_record &rec)
{
    if (qb_st.count < QB_RECORDS) {
        qb_record *to = &qb_log[qb_st.count++];
        to->t_in = rec.t_in;
        to->t_out = rec.t_out;
        to->data_in = rec.data_in;
        to->data_out = rec.data_out;
        to->ax_in = rec.ax_in;
        to->bx_in = rec.bx_in;
        to->di_in = rec.di_in;
        to->ah_out = rec.ah_out;
        to->flags = rec.flags;
    } else if (qb_st.lost < 0xFFFF) {
        qb_st.lost++;
    }
}

}  // namespace

namespace {

// The caller's FLAGS with the carry of the answer and the interrupt flag
// the BIOS returned (the caller's own when no BIOS call was made): a BIOS
// that returns with interrupts masked whatever the caller's flag does so
// through QBRIDGE too.
void set_return_flags()
{
    qb_return_flags = (uint16_t)((qb_caller_flags & ~(FLAGS_CF | FLAGS_IF)) | (qb_bios_flags & FLAGS_IF) |
                                 (qb_call.carry ? FLAGS_CF : 0));
}

}  // namespace

void qb_handle_1a(void)
{
    qb_bios_flags = qb_caller_flags;
    if (ah(qb_call) == QB_PRIVATE_AH) {
        if (qb_call.edx == QB_MAGIC)
            private_call();
        else
            qb_bios(&qb_call);
        set_return_flags();
        return;
    }
    qb_record rec;
    rec.t_in = qb_time_now();
    rec.ax_in = (uint16_t)qb_call.eax;
    rec.bx_in = (uint16_t)qb_call.ebx;
    rec.di_in = (uint16_t)qb_call.edi;
    rec.data_in = qb_call.ecx;
    rec.flags = (qb_caller_flags & FLAGS_IF) ? QB_IF : 0;

    uint8_t function = (uint8_t)qb_call.eax;
    uint16_t bus_devfn = (uint16_t)qb_call.ebx;
    uint8_t reg = (uint8_t)qb_call.edi;
    if (function == FIND_DEVICE) {
        rec.data_in = qb_call.edx << 16 | (uint16_t)qb_call.ecx;
        rec.di_in = (uint16_t)qb_call.esi;
        find_device(&qb_call);
        rec.data_out = (uint16_t)qb_call.ebx;
    } else if (function >= READ_BYTE && function <= READ_DWORD) {
        qb_bios(&qb_call);
        alias_read(&qb_call, bus_devfn, reg, 1 << (function - READ_BYTE));
        rec.data_out = qb_call.ecx;
    } else if (function >= WRITE_BYTE && function <= WRITE_DWORD) {
        uint32_t data = qb_call.ecx;
        qb_bios(&qb_call);
        if (succeeded(qb_call) && chip_reset(bus_devfn, reg, 1 << (function - WRITE_BYTE), data))
            rec.flags |= QB_RESET;
        rec.data_out = qb_call.ecx;
    } else {
        qb_bios(&qb_call);
        rec.data_out = qb_call.ecx;
    }
    rec.ah_out = ah(qb_call);
    if (qb_call.carry)
        rec.flags |= QB_CF;
    set_return_flags();
    if (qb_return_flags & FLAGS_IF)
        rec.flags |= QB_IF_OUT;
    rec.t_out = qb_time_now();

    keep(rec);
}

// A .COM program's calls only: the shell's reading of its batch files
// would fill the log.
void qb_log_dos(void)
{
    if (!is_psp(qb_dos_cs))
        return;
    qb_record rec;
    rec.t_in = qb_dos_t_in;
    rec.t_out = qb_dos_t_out;
    rec.ax_in = qb_dos_ax;
    rec.bx_in = qb_dos_bx;
    rec.di_in = 0;
    rec.data_in = qb_dos_cx;
    rec.data_out = qb_dos_ax_out;
    rec.ah_out = 0;
    rec.flags = QB_DOS | ((qb_dos_flags_out & 1) ? QB_CF : 0);
    keep(rec);
}

// "exit NAME code=CC if=I t=T ticks=K", NAME from the program's memory
// block (a .COM program's CS is its PSP).
void qb_handle_exit(void)
{
    put(QB_MARKER);
    puts_("exit ");
    uint16_t mcb = (uint16_t)(qb_exit_cs - 1);
    bool owned = is_psp(qb_exit_cs);
    int n = 0;
    for (; owned && n < 8; n++) {
        char c = (char)far_byte(mcb, (uint16_t)(8 + n));
        if (c <= ' ' || c > '~')
            break;
        put(c);
    }
    if (n == 0)
        put('?');
    uint8_t function = (uint8_t)(qb_exit_ax >> 8);
    puts_(" code=");
    hex(function == 0 ? 0 : (uint8_t)qb_exit_ax, 2);
    puts_(function == 0x31 ? " resident" : "");
    puts_(" if=");
    put((qb_exit_flags & FLAGS_IF) ? '1' : '0');
    puts_(" t=");
    hex(qb_time_now(), 8);
    puts_(" ticks=");
    hex(bios_ticks(), 8);
    put('\n');
}
