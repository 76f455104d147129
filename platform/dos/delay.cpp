// delay_ms: counts input clocks of PIT channel 0 (pit.h); with interrupts
// masked, through the BIOS clock's ledger, which looks at the channel all
// through the wait.
#include "platform.h"

#include "dos.h"
#include "pit.h"

void delay_ms(uint16_t ms)
{
    uint32_t target = pit_clocks(ms);
    uint32_t elapsed = 0;
    if (masked_time_hook != 0) {
        masked_time_hook();
        while (elapsed < target)
            elapsed += masked_time_hook();
        return;
    }
    uint16_t step = pit_counter_step();
    uint16_t last = pit_read_counter();
    while (elapsed < target)
        elapsed += pit_elapsed(&last, step);
}
