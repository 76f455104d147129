// Output to QEMU's debug console (port QB_DEBUG_PORT), for QBRIDGE.COM and
// QTOOL.COM. Port writes only: safe inside interrupt handlers.
#ifndef TESTS_PCBIOS_DEBUG_CONSOLE_H
#define TESTS_PCBIOS_DEBUG_CONSOLE_H

#include <stdint.h>

#include "qbridge.h"

namespace debug_console {

inline void put(char c)
{
    asm volatile("outb %0, %1" : : "a"(c), "N"(QB_DEBUG_PORT));
}

inline void puts_(const char *s)
{
    while (*s)
        put(*s++);
}

// v as `digits` upper-case hex digits.
inline void hex(uint32_t v, int digits)
{
    for (int i = digits - 1; i >= 0; i--)
        put("0123456789ABCDEF"[(v >> (4 * i)) & 15]);
}

}  // namespace debug_console

#endif
