// Waits of the host seam: slept for real, or only recorded when
// PCIFIX_WAITS=record, so that tests assert them without sleeping.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hostenv.h"

namespace host {

void wait_ms(unsigned ms)
{
    trace("wait %u", ms);
    const char *mode = getenv("PCIFIX_WAITS");
    if (mode && strcmp(mode, "record") == 0)
        return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace host
