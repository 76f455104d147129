// Waits of the host seam: slept for real, or only recorded when
// PCIFIX_WAITS=record, so that tests assert them without sleeping.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include "backend.h"
#include "settings.h"
#include "trace.h"

namespace host {

void wait_ms(unsigned ms)
{
    trace_entry(trace_simple(TraceEntry::WAIT, ms));
    const char *mode = setting(PCIFIX_WAITS);
    if (mode && strcmp(mode, "record") == 0)
        return;
    // The kernel may end a sleep up to the timer slack late (50 us unless
    // set); the least slack keeps a run of waits close to their sum.
    static bool slack_set = false;
    if (!slack_set) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slack_set = true;
    }
    // Sleep to a deadline, so that a sleep cut short by a signal goes on to
    // the same end: never shorter than asked, and late by one wake-up only.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace host
