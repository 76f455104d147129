// QBRIDGE.COM: installs the test-only resident program of qbridge.h on
// int 1Ah, 21h, 10h and 1Ch and stays in memory, whole.
//
//   QBRIDGE        no arguments
//
// It needs the PCI BIOS and the ACPI PM timer of QEMU's PC machine (the
// PIIX4 power management function, 8086:7113).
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

}  // namespace

int main(int argc, char *[])
{
    if (argc > 1) {
        printf("Usage: QBRIDGE\n"
               "Test-only: QEMU's bridges 1b36:0001 answer as 1011:0024 at the PCI BIOS,\n"
               "a chip reset (41h bit 0) resets the bus behind them; PCI BIOS calls are\n"
               "logged with the PM timer's time, program ends told on port E9h.\n");
        return 1;
    }
    uint32_t old_1a = dos_get_vector(0x1A);
    if (dos_signed_handler(old_1a, qb_signature, sizeof qb_signature)) {
        printf("QBRIDGE is already installed\n");
        return 1;
    }
    uint16_t port = pm_timer_port();
    if (port == 0) {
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
    printf("QBRIDGE: PM timer at %Xh; %u bytes resident\n", port, size);
    fflush(stdout);
    mask_interrupts();
    dos_set_vector(0x1A, qb_int1a);
    dos_set_vector(0x21, qb_int21);
    dos_set_vector(0x10, qb_int10);
    dos_set_vector(0x1C, qb_int1c);
    unmask_interrupts();
    dos_stay_resident((uint16_t)((size + 15u) / 16u));
}
