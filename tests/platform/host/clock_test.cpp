// The seam's millisecond wait when it is slept: never shorter than asked,
// also when signals keep cutting the sleep short.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "backend.h"

namespace {

volatile sig_atomic_t alarms = 0;

void count_alarm(int) { alarms = alarms + 1; }

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

TEST(Wait, LastsAtLeastItsTimeThroughSignals)
{
    const char *mode = getenv("PCIFIX_WAITS");
    std::string saved = mode ? mode : "";
    unsetenv("PCIFIX_WAITS");
    struct sigaction action = {}, old_action;
    action.sa_handler = count_alarm;  // no SA_RESTART: each alarm ends the sleep early
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
    struct itimerval every_ms = {{0, 1000}, {0, 1000}}, off = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    for (unsigned ms : {1u, 10u, 100u}) {
        alarms = 0;
        double start = now_ms();
        host::wait_ms(ms);
        double took = now_ms() - start;
        EXPECT_GE(took, ms) << ms << " ms asked";
        if (ms >= 10) {
            EXPECT_GT(alarms, 0) << "no signal came during the wait of " << ms << " ms";
        }
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    if (mode)
        setenv("PCIFIX_WAITS", saved.c_str(), 1);
}

}  // namespace
