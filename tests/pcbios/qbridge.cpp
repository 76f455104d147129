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
const uint16_t PSP_ENVIRONMENT = 0x2C;

uint32_t get_vector(uint8_t vector)
{
    uint16_t segment, offset;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %0\n\t"
                 "popw %%es"
                 : "=r"(segment), "=b"(offset)
                 : "a"((uint16_t)(0x3500 | vector))
                 : "memory", "cc");
    return (uint32_t)segment << 16 | offset;
}

void set_vector(uint8_t vector, void (*handler)(void))
{
    bios_regs regs = {};
    regs.eax = 0x2500 | vector;
    regs.edx = (uint16_t)(uintptr_t)handler;  // DS is this program's segment
    bios_interrupt(0x21, &regs);
}

bool installed(uint32_t vector)
{
    uint16_t segment = (uint16_t)(vector >> 16), offset = (uint16_t)vector;
    if (offset < sizeof qb_signature)
        return false;
    for (unsigned i = 0; i < sizeof qb_signature; i++)
        if (far_read_byte(segment, (uint16_t)(offset - sizeof qb_signature + i)) !=
            (uint8_t)qb_signature[i])
            return false;
    return true;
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

void __attribute__((noreturn)) stay_resident(uint16_t paragraphs)
{
    uint16_t env = *(const volatile uint16_t *)(uintptr_t)PSP_ENVIRONMENT;
    if (env != 0)
        asm volatile("pushw %%es\n\t"
                     "movw %w0, %%es\n\t"
                     "movb $0x49, %%ah\n\t"
                     "int $0x21\n\t"
                     "popw %%es"
                     :
                     : "r"(env)
                     : "ax", "memory", "cc");
    bios_regs regs = {};
    regs.eax = 0x3100;
    regs.edx = paragraphs;
    bios_interrupt(0x21, &regs);
    for (;;) {
    }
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
    uint32_t old_1a = get_vector(0x1A);
    if (installed(old_1a)) {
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
    qb_old_21 = get_vector(0x21);
    qb_old_10 = get_vector(0x10);
    qb_old_1c = get_vector(0x1C);
    uint16_t size = (uint16_t)(uintptr_t)__stack_top;
    printf("QBRIDGE: PM timer at %Xh; %u bytes resident\n", port, size);
    fflush(stdout);
    mask_interrupts();
    set_vector(0x1A, qb_int1a);
    set_vector(0x21, qb_int21);
    set_vector(0x10, qb_int10);
    set_vector(0x1C, qb_int1c);
    unmask_interrupts();
    stay_resident((uint16_t)((size + 15u) / 16u));
}
