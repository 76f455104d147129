// Dumps every function of domain 0 as the emulated PCI BIOS over the Linux
// backend reads it, in the layout of `lspci -x`:
//
//   BB:DD.F
//   00: 86 80 57 0d ...
//
// Usage: linux_cfgdump WIDTH (1, 2 or 4: B108h, B109h or B10Ah). Every
// function number of every device is looked at, so that absent functions
// show up if they read anything but all ones. A read that fails ends the
// function's rows with "fail RR SS" (register, status). Exit status 0, or
// 3 when the installation check fails. Reads only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

bool config_read(int width, unsigned bus, unsigned devfn, unsigned reg, uint32_t *value,
                 unsigned *status)
{
    static const uint8_t functions[5] = {0, 0x08, 0x09, 0, 0x0A};
    bios_regs r;
    memset(&r, 0, sizeof r);
    r.eax = 0xB100u | functions[width];
    r.ebx = bus << 8 | devfn;
    r.edi = reg;
    bios_interrupt(0x1A, &r);
    *status = (r.eax >> 8) & 0xFF;
    *value = r.ecx;
    return !r.carry && *status == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int width = argc > 1 ? atoi(argv[1]) : 4;
    if (width != 1 && width != 2 && width != 4) {
        fprintf(stderr, "usage: linux_cfgdump 1|2|4\n");
        return 1;
    }
    bios_regs r;
    memset(&r, 0, sizeof r);
    r.eax = 0xB101;
    bios_interrupt(0x1A, &r);
    if (r.carry || r.edx != 0x20494350UL)
        return 3;
    unsigned last_bus = r.ecx & 0xFF;
    printf("last bus %02x\n", last_bus);
    for (unsigned bus = 0; bus <= last_bus; ++bus) {
        for (unsigned devfn = 0; devfn < 256; ++devfn) {
            uint32_t value;
            unsigned status;
            if (!config_read(2, bus, devfn, 0, &value, &status) || (value & 0xFFFF) == 0xFFFF)
                continue;
            printf("%02x:%02x.%x\n", bus, devfn >> 3, devfn & 7);
            for (unsigned reg = 0; reg < 256; reg += width) {
                if (!config_read(width, bus, devfn, reg, &value, &status)) {
                    if (reg % 16)
                        printf("\n");
                    printf("fail %02x %02x\n", reg, status);
                    break;
                }
                for (int i = 0; i < width; ++i) {
                    unsigned at = reg + i;
                    if (at % 16 == 0)
                        printf("%02x:", at);
                    printf(" %02x", (value >> (8 * i)) & 0xFF);
                    if (at % 16 == 15)
                        printf("\n");
                }
            }
        }
    }
    return 0;
}
