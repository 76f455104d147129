// QBRIDGE.COM: installs the test-only resident program of qbridge.h on
// int 1Ah, 21h, 10h and 1Ch and stays in memory, whole.
//
//   QBRIDGE        install
//   QBRIDGE /B     configure the bridges behind bus 0 and the functions
//                  behind them as a BIOS does (below), then install, or
//                  only configure when installed already
//
// It needs the ACPI PM timer of QEMU's PC machine (the PIIX4 power
// management function, 8086:7113), found through the PCI BIOS; without a
// PCI BIOS (QEMU's ISA PC) it installs without one, and its times are 0.
#include <stdio.h>

#include "dos.h"
#include "platform.h"
#include "resident.h"
#include "qbridge.h"

extern "C" {
extern uint32_t qb_old_1a, qb_old_21, qb_old_10, qb_old_1c;
extern uint16_t qb_pm_port;
extern qb_state qb_st;
extern const char qb_signature[8];
void qb_int1a(void);
void qb_int21(void);
void qb_int10(void);
void qb_int1c(void);
extern char __stack_top[];
}

namespace {

const uint16_t PIIX4_VENDOR = 0x8086, PIIX4_PM = 0x7113;
const uint8_t REG_PM_BASE = 0x40, REG_PM_ENABLE = 0x80;
const uint16_t PM_TIMER = 0x08;  // from the PM base

bool pci_bios_present()
{
    bios_regs regs = {};
    regs.eax = 0xB101;
    bios_interrupt(0x1A, &regs);
    return !regs.carry && !(regs.eax & 0xFF00) && regs.edx == 0x20494350UL;
}

// The PM timer's port, from the PIIX4 power management function; 0 when
// there is none or its I/O space is off.
uint16_t pm_timer_port()
{
    bios_regs regs = {};
    regs.eax = 0xB102;
    regs.ecx = PIIX4_PM;
    regs.edx = PIIX4_VENDOR;
    regs.esi = 0;
    bios_interrupt(0x1A, &regs);
    if (regs.carry || (regs.eax & 0xFF00))
        return 0;
    uint16_t bus_devfn = (uint16_t)regs.ebx;
    regs = bios_regs();
    regs.eax = 0xB10A;
    regs.ebx = bus_devfn;
    regs.edi = REG_PM_BASE;
    bios_interrupt(0x1A, &regs);
    if (regs.carry || (regs.eax & 0xFF00))
        return 0;
    uint16_t base = (uint16_t)(regs.ecx & 0xFFC0);
    regs = bios_regs();
    regs.eax = 0xB108;
    regs.ebx = bus_devfn;
    regs.edi = REG_PM_ENABLE;
    bios_interrupt(0x1A, &regs);
    if (regs.carry || (regs.eax & 0xFF00) || !(regs.ecx & 1) || base == 0)
        return 0;
    return (uint16_t)(base + PM_TIMER);
}

// ---- The bridges configured as a BIOS does --------------------------------
//
// What a BIOS that configures every bus (SeaBIOS) gives the bridges behind
// bus 0 and the functions behind them, and one that configures bus 0 only
// (Bochs') does not: bus numbers, depth first from bus 1; every BAR and
// expansion ROM behind a bridge an address of its size's alignment, in
// order, from MEMORY_FROM, PREFETCHABLE_FROM and IO_FROM (where the BIOS
// put nothing on bus 0); each bridge's I/O, memory and prefetchable windows
// around what lies behind it (4 KiB and 1 MiB steps), the prefetchable one
// 1 MiB at least, as SeaBIOS keeps one; I/O, memory and SERR# enabled, on
// bridges SERR# forwarding too; interrupt lines as the PIIX routes them.
// Bus 0's own functions keep what the BIOS gave them but for the bridges'
// bus numbers, windows and enables.

const uint32_t MEMORY_FROM = 0xFD000000UL, PREFETCHABLE_FROM = 0xFC000000UL, IO_FROM = 0xD000;
const uint32_t MIB = 0x100000UL;
const uint16_t COMMAND_ENABLES = 0x0103;  // I/O, memory, SERR#
const uint16_t BRIDGE_CONTROL_SERR = 0x0002;
const uint8_t PIIX_DEVFN = 0x08, PIIX_PIRQ_ROUTE = 0x60;

uint32_t config_read(uint8_t bus, uint8_t devfn, uint8_t reg, int width)
{
    bios_regs regs = {};
    regs.eax = (uint32_t)(0xB108 + (width == 1 ? 0 : width == 2 ? 1 : 2));
    regs.ebx = (uint32_t)bus << 8 | devfn;
    regs.edi = reg;
    bios_interrupt(0x1A, &regs);
    if (regs.carry || (regs.eax & 0xFF00))
        return 0xFFFFFFFFUL;
    return width == 4 ? regs.ecx : regs.ecx & ((1UL << (8 * width)) - 1);
}

void config_write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value)
{
    bios_regs regs = {};
    regs.eax = (uint32_t)(0xB10B + (width == 1 ? 0 : width == 2 ? 1 : 2));
    regs.ebx = (uint32_t)bus << 8 | devfn;
    regs.edi = reg;
    regs.ecx = value;
    bios_interrupt(0x1A, &regs);
}

struct Layout {
    uint8_t next_bus;
    uint32_t memory, prefetchable, io;
    uint8_t pirq_irq[4];  // PIRQA-D's interrupt lines
};

uint32_t align_up(uint32_t v, uint32_t alignment)
{
    return (v + alignment - 1) & ~(alignment - 1);
}

// Sizes a BAR (or an expansion ROM, `rom`) and gives it an address; the
// register after a 64-bit memory BAR gets 0. Returns the registers used.
int assign_bar(uint8_t bus, uint8_t devfn, uint8_t reg, bool rom, Layout *layout)
{
    uint32_t old = config_read(bus, devfn, reg, 4);
    config_write(bus, devfn, reg, 4, rom ? 0xFFFFF800UL : 0xFFFFFFFFUL);
    uint32_t mask = config_read(bus, devfn, reg, 4);
    config_write(bus, devfn, reg, 4, old);
    bool io = !rom && (old & 1);
    bool wide = !rom && !io && (old & 6) == 4;
    uint32_t size_mask = io ? (mask | 0xFFFF0000UL) & ~3UL : mask & (rom ? 0xFFFFF800UL : ~15UL);
    if (size_mask == 0 || mask == 0xFFFFFFFFUL)
        return wide ? 2 : 1;
    uint32_t size = ~size_mask + 1;
    uint32_t *next = io ? &layout->io : !rom && (old & 8) ? &layout->prefetchable : &layout->memory;
    uint32_t at = align_up(*next, size);
    *next = at + size;
    config_write(bus, devfn, reg, 4, at | (old & (io ? 3UL : rom ? 0UL : 15UL)));
    if (wide)
        config_write(bus, devfn, (uint8_t)(reg + 4), 4, 0);
    return wide ? 2 : 1;
}

// The functions of `bus`; `swizzle` is what the bridges above add to an
// interrupt pin on the way to bus 0 (-1 on bus 0, whose device 1 takes
// PIRQA for pin A).
void configure_bus(uint8_t bus, int swizzle, Layout *layout)
{
    for (uint8_t dev = 0; dev < 32; dev++) {
        for (uint8_t fn = 0; fn < 8; fn++) {
            uint8_t devfn = (uint8_t)(dev << 3 | fn);
            if ((config_read(bus, devfn, 0x00, 2) & 0xFFFF) == 0xFFFF) {
                if (fn == 0)
                    break;
                continue;
            }
            uint8_t header = (uint8_t)config_read(bus, devfn, 0x0E, 1);
            bool bridge = (header & 0x7F) == 1;
            if (bus != 0) {
                int bars = bridge ? 2 : 6;
                for (int i = 0; i < bars;)
                    i += assign_bar(bus, devfn, (uint8_t)(0x10 + 4 * i), false, layout);
                if (!bridge)
                    assign_bar(bus, devfn, 0x30, true, layout);
                uint8_t pin = (uint8_t)config_read(bus, devfn, 0x3D, 1);
                if (pin >= 1 && pin <= 4)
                    config_write(bus, devfn, 0x3C, 1, layout->pirq_irq[(pin - 1 + dev + swizzle) & 3]);
            }
            if (bridge) {
                uint8_t secondary = ++layout->next_bus;
                config_write(bus, devfn, 0x18, 4,
                             (config_read(bus, devfn, 0x18, 4) & 0xFF000000UL) | 0xFF0000UL |
                                 (uint32_t)secondary << 8 | bus);
                uint32_t io = layout->io = align_up(layout->io, 0x1000);
                uint32_t memory = layout->memory = align_up(layout->memory, MIB);
                uint32_t prefetchable = layout->prefetchable = align_up(layout->prefetchable, MIB);
                configure_bus(secondary, swizzle + dev, layout);
                config_write(bus, devfn, 0x1A, 1, layout->next_bus);
                layout->io = align_up(layout->io, 0x1000);
                layout->memory = align_up(layout->memory, MIB);
                layout->prefetchable = align_up(layout->prefetchable, MIB);
                if (layout->prefetchable == prefetchable)
                    layout->prefetchable += MIB;
                if (layout->io > io)
                    config_write(bus, devfn, 0x1C, 2, (io >> 8 & 0xF0) | ((layout->io - 1) & 0xF000));
                else
                    config_write(bus, devfn, 0x1C, 2, 0x00F0);
                config_write(bus, devfn, 0x30, 4, 0);
                if (layout->memory > memory)
                    config_write(bus, devfn, 0x20, 4, (memory >> 16 & 0xFFF0) | ((layout->memory - 1) & 0xFFF00000UL));
                else
                    config_write(bus, devfn, 0x20, 4, 0x0000FFF0UL);
                config_write(bus, devfn, 0x24, 4,
                             (prefetchable >> 16 & 0xFFF0) | ((layout->prefetchable - 1) & 0xFFF00000UL));
                config_write(bus, devfn, 0x28, 4, 0);
                config_write(bus, devfn, 0x2C, 4, 0);
                config_write(bus, devfn, 0x3E, 2, config_read(bus, devfn, 0x3E, 2) | BRIDGE_CONTROL_SERR);
            }
            if (bus != 0 || bridge)
                config_write(bus, devfn, 0x04, 2, config_read(bus, devfn, 0x04, 2) | COMMAND_ENABLES);
            if (fn == 0 && !(header & 0x80))
                break;
        }
    }
}

void configure_bridges()
{
    Layout layout;
    layout.next_bus = 0;
    layout.memory = MEMORY_FROM;
    layout.prefetchable = PREFETCHABLE_FROM;
    layout.io = IO_FROM;
    for (uint8_t i = 0; i < 4; i++)
        layout.pirq_irq[i] = (uint8_t)(config_read(0, PIIX_DEVFN, (uint8_t)(PIIX_PIRQ_ROUTE + i), 1) & 0x0F);
    configure_bus(0, -1, &layout);
}

bool is_option(const char *arg, char letter)
{
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'A' + 'a') && !arg[2];
}

}  // namespace

int main(int argc, char *argv[])
{
    bool configure = argc == 2 && is_option(argv[1], 'B');
    if (argc > 2 || (argc == 2 && !configure)) {
        printf("Usage: QBRIDGE [/B]\n"
               "Test-only: QEMU's bridges 1b36:0001 answer as 1011:0024 at the PCI BIOS,\n"
               "a chip reset (41h bit 0) resets the bus behind them; PCI BIOS calls are\n"
               "logged with the PM timer's time, program ends told on port E9h.\n"
               "/B first gives the bridges behind bus 0 bus numbers and windows, and\n"
               "the functions behind them addresses, as a BIOS does.\n");
        return 1;
    }
    bool bios = pci_bios_present();
    if (configure && bios)
        configure_bridges();
    uint32_t old_1a = dos_get_vector(0x1A);
    if (dos_signed_handler(old_1a, qb_signature, sizeof qb_signature)) {
        if (configure)
            return 0;
        printf("QBRIDGE is already installed\n");
        return 1;
    }
    uint16_t port = bios ? pm_timer_port() : 0;
    if (bios && port == 0) {
        printf("QBRIDGE: no ACPI PM timer (PIIX4 8086:7113) found\n");
        return 1;
    }
    qb_pm_port = port;
    qb_st.capacity = QB_RECORDS;
    qb_st.pm_port = port;
    qb_old_1a = old_1a;
    qb_old_21 = dos_get_vector(0x21);
    qb_old_10 = dos_get_vector(0x10);
    qb_old_1c = dos_get_vector(0x1C);
    uint16_t size = (uint16_t)(uintptr_t)__stack_top;
    if (port)
        printf("QBRIDGE: PM timer at %Xh; %u bytes resident\n", port, size);
    else
        printf("QBRIDGE: no PCI BIOS, so no PM timer: times are 0; %u bytes resident\n", size);
    fflush(stdout);
    mask_interrupts();
    dos_set_vector(0x1A, qb_int1a);
    dos_set_vector(0x21, qb_int21);
    dos_set_vector(0x10, qb_int10);
    dos_set_vector(0x1C, qb_int1c);
    unmask_interrupts();
    dos_stay_resident((uint16_t)((size + 15u) / 16u));
}
