// Trace of the seam calls, appended to the file named by PCIFIX_TRACE.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "hostenv.h"

namespace host {

void trace(const char *fmt, ...)
{
    static FILE *out = nullptr;
    static bool opened = false;
    if (!opened) {
        opened = true;
        const char *path = getenv("PCIFIX_TRACE");
        if (path && *path)
            out = fopen(path, "a");
    }
    if (!out)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fputc('\n', out);
    fflush(out);
}

}  // namespace host
