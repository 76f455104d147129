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
#include "resident.h"

namespace {

const uint8_t BIOS_TIME_INTERRUPT = 0x1A;
const uint16_t BDA_COM3 = 0x04;  // base addresses of COM3 and COM4
const uint16_t BDA_COM4 = 0x06;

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
    uint32_t old = dos_get_vector(BIOS_TIME_INTERRUPT);
    if (dos_signed_handler(old, PCILINK_SIGNATURE, PCILINK_SIGNATURE_SIZE)) {
        printf("PCILINK is already installed: a second one is not loaded\n");
        return 1;
    }
    pcilink_port = base;
    pcilink_old_vector = old;
    init_uart(base);
    uint16_t resident = (uint16_t)(uintptr_t)__resident_end;
    printf("PCILINK: PCI BIOS calls go to %s (%Xh); %u bytes resident\n", name, base, resident);
    fflush(stdout);
    dos_set_vector(BIOS_TIME_INTERRUPT, pcilink_handler);
    dos_stay_resident((uint16_t)((resident + 15) / 16));
}
