// Trace of the seam calls, appended to the file named by PCIFIX_TRACE, and
// the text of one interrupt call.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "backend.h"
#include "firmware.h"

namespace host {

namespace {

// The environment is consulted on the first call only. Because opened is set before the attempt,
// an unset or empty variable or a failed fopen leaves out null, and tracing stays off for the rest
// of the process.
FILE *trace_file()
{
    static FILE *out = nullptr;
    static bool opened = false;
    if (!opened) {
        opened = true;
        const char *path = getenv("PCIFIX_TRACE");
        if (path && *path)
            out = fopen(path, "a");
    }
    return out;
}

}  // namespace

bool tracing()
{
    return trace_file() != nullptr;
}

void trace(const char *fmt, ...)
{
    FILE *out = trace_file();
    if (!out)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fputc('\n', out);
    // Flushed after each line, so that what was traced is still in the file when the program later
    // ends through _exit or a crash.
    fflush(out);
}

std::string call_text(uint8_t vector, const bios_regs &in, const bios_regs &out, bool interrupts_enabled)
{
    // The longest result is 177 characters, with eight digits per register and a three-digit
    // carry, so nothing is cut off.
    char text[256];
    snprintf(text, sizeof text,
             "int %02x eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x"
             " -> eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x cf=%d if=%d",
             vector, in.eax, in.ebx, in.ecx, in.edx, in.esi, in.edi, out.eax, out.ebx, out.ecx, out.edx,
             out.esi, out.edi, out.carry, interrupts_enabled ? 1 : 0);
    return text;
}

}  // namespace host
