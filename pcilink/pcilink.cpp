// PCILINK.COM: makes the PCI BIOS of the simulated fixture (`fixture serve
// --firmware`) the PCI BIOS of a DOS PC without one, over COM3 or COM4.
// Installs the resident int 1Ah handler of entry.S and resident.cpp and
// stays in memory; this part is given back to DOS.
//
//   PCILINK [COM3|COM4]     COM3 when no port is named
#include <stdio.h>
#include <string.h>

#include "dos.h"
#include "pcilink.h"
#include "platform.h"

namespace {

const uint8_t BIOS_TIME_INTERRUPT = 0x1A;
const uint16_t BDA_COM3 = 0x04;  // base addresses of COM3 and COM4
const uint16_t BDA_COM4 = 0x06;
const uint16_t PSP_ENVIRONMENT = 0x2C;

// UART registers and settings: 115200 baud (divisor 1), 8 data bits, no
// parity, one stop bit, FIFOs cleared, no interrupts.
const uint16_t UART_DIVISOR_LOW = 0, UART_DIVISOR_HIGH = 1, UART_IER = 1, UART_FCR = 2, UART_LCR = 3,
               UART_MCR = 4;
const uint8_t LCR_DLAB = 0x80, LCR_8N1 = 0x03, FCR_ENABLE_AND_CLEAR = 0x07, MCR_DTR_RTS = 0x03;

void out8(uint16_t port, uint8_t v)
{
    asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}

bool same_name(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char ca = (*a >= 'a' && *a <= 'z') ? (char)(*a - 32) : *a;
        if (ca != *b)
            return false;
    }
    return *a == *b;
}

// The handler int 1Ah points to now, as segment:offset.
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

bool is_pcilink(uint32_t vector)
{
    uint16_t segment = (uint16_t)(vector >> 16), offset = (uint16_t)vector;
    if (offset < PCILINK_SIGNATURE_SIZE)
        return false;
    for (int i = 0; i < PCILINK_SIGNATURE_SIZE; i++)
        if (far_read_byte(segment, (uint16_t)(offset - PCILINK_SIGNATURE_SIZE + i)) !=
            (uint8_t)PCILINK_SIGNATURE[i])
            return false;
    return true;
}

void init_uart(uint16_t base)
{
    out8((uint16_t)(base + UART_IER), 0);
    out8((uint16_t)(base + UART_LCR), LCR_DLAB);
    out8((uint16_t)(base + UART_DIVISOR_LOW), 1);
    out8((uint16_t)(base + UART_DIVISOR_HIGH), 0);
    out8((uint16_t)(base + UART_LCR), LCR_8N1);
    out8((uint16_t)(base + UART_FCR), FCR_ENABLE_AND_CLEAR);
    out8((uint16_t)(base + UART_MCR), MCR_DTR_RTS);
}

// Gives the environment block back to DOS, then ends and keeps the
// resident part, in paragraphs from the PSP.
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

void usage()
{
    printf("Usage: PCILINK [COM3|COM4]\n"
           "Sends every PCI BIOS call (int 1Ah, AH = B1h) over COM3 (or COM4) to the\n"
           "simulated fixture's `fixture serve --firmware` and stays in memory.\n");
}

}  // namespace

int main(int argc, char *argv[])
{
    const char *name = argc > 1 ? argv[1] : "COM3";
    uint16_t bda_offset;
    if (same_name(name, "COM3")) {
        name = "COM3";
        bda_offset = BDA_COM3;
    } else if (same_name(name, "COM4")) {
        name = "COM4";
        bda_offset = BDA_COM4;
    } else {
        usage();
        return 1;
    }
    uint16_t base = bda_read_word(bda_offset);
    if (base == 0) {
        printf("PCILINK: %s does not exist\n", name);
        return 1;
    }
    uint32_t old = get_vector(BIOS_TIME_INTERRUPT);
    if (is_pcilink(old)) {
        printf("PCILINK is already installed: a second one is not loaded\n");
        return 1;
    }
    pcilink_port = base;
    pcilink_old_vector = old;
    init_uart(base);
    uint16_t resident = (uint16_t)(uintptr_t)__resident_end;
    printf("PCILINK: PCI BIOS calls go to %s (%Xh); %u bytes resident\n", name, base, resident);
    fflush(stdout);
    set_vector(BIOS_TIME_INTERRUPT, pcilink_handler);
    stay_resident((uint16_t)((resident + 15) / 16));
}
