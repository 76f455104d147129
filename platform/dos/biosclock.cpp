// The BIOS clock across masked time. The BIOS counts a tick at each rising
// edge of PIT channel 0's output (IRQ 0, every 65536 input clocks); with
// interrupts masked the first edge stays pending and every further one is
// lost to the tick count at 0040:006Ch. masked_time_begin starts a ledger of
// the edges; each look (after every interrupt call, at every line read and
// all through a delay, so never a period apart) counts the edges since the
// last one and, from the tick count, whether interrupts got in meanwhile: a
// DOS call that enables them lets the pending edge and those of its own
// time reach the BIOS. masked_time_end adds the lost edges to the tick count
// (and past midnight, to the midnight flag at 0040:0070h, as the BIOS's own
// timer interrupt does), after a moment with interrupts enabled in which the
// edge still pending reaches the BIOS.
#include "dos.h"
#include "pit.h"

namespace {

const uint16_t BDA_SEGMENT = 0x0040;
const uint16_t BDA_TICKS = 0x6C;
const uint16_t BDA_MIDNIGHT = 0x70;
const uint32_t TICKS_PER_DAY = 0x1800B0UL;
const uint16_t HALF_PERIOD = 0x8000;
// Counts this close to the counter's reload (an edge, or in mode 3 also the
// middle of a period) are not taken with the output bit, which a machine
// may latch a moment apart from the count; 128 input clocks either side.
const uint16_t NEAR_RELOAD = 256;
const uint16_t MAX_TRIES = 0x4000;
const uint32_t FLAGS_IF = 0x200;

struct Ledger {
    uint32_t ticks;    // the BIOS tick count at the last look
    uint16_t phase;    // input clocks since an edge, at the last look
    uint16_t counter;  // the counter then
    uint16_t lost;     // edges the BIOS has missed
    uint8_t pending;   // an edge since interrupts last got in
    // An edge counted as missed that may be pending after all: it came in
    // a stretch in which interrupts got in, before them or after.
    uint8_t doubt;
    uint8_t counting;
};

Ledger ledger;

bool near_reload(uint16_t counter, uint16_t near = NEAR_RELOAD)
{
    return (uint16_t)(counter + near) <= 2 * near;
}

// Input clocks since the last edge. In mode 3 (the status's mode bits 011
// or 111) the counter runs down twice a period, the output high in the
// first half. Near a reload the count is read again once it has moved away
// (at most 256 input clocks), so that a look up to a period after the last
// one tells the halves apart; only a counter that does not move leaves the
// phase to the last one moved on by the count's steps, which is right for
// a look less than half a period after it.
uint16_t read_phase(uint16_t *counter)
{
    uint8_t status;
    uint16_t c = pit_read_back(&status);
    if ((status & PIT_STATUS_MODE_3) == PIT_STATUS_MODE_3)
        for (uint16_t tries = 0; tries < MAX_TRIES && near_reload(c); tries++)
            c = pit_read_back(&status);
    *counter = c;
    uint16_t since_reload = (uint16_t)(0 - c);
    if ((status & PIT_STATUS_MODE_3) != PIT_STATUS_MODE_3)
        return since_reload;
    if (near_reload(c))
        return (uint16_t)(ledger.phase + (uint16_t)(ledger.counter - c) / 2);
    return (uint16_t)(since_reload / 2 + ((status & PIT_STATUS_OUT) ? 0 : HALF_PERIOD));
}

}  // namespace

void masked_time_begin(void)
{
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    if (ledger.counting || !(flags & FLAGS_IF)) {
        asm volatile("cli" ::: "memory");
        return;
    }
    // Masked well away from an edge, so that no edge is pending yet and the
    // first look needs no last one (a counter that does not move is not
    // waited for).
    for (uint16_t tries = 0; tries < MAX_TRIES && near_reload(pit_read_counter(), 2 * NEAR_RELOAD); tries++) {
    }
    asm volatile("cli" ::: "memory");
    ledger.phase = read_phase(&ledger.counter);
    ledger.ticks = far_read_dword(BDA_SEGMENT, BDA_TICKS);
    ledger.lost = 0;
    ledger.pending = 0;
    ledger.doubt = 0;
    ledger.counting = 1;
    masked_time_hook = masked_time_look;
}

uint16_t masked_time_look(void)
{
    uint16_t counter;
    uint16_t phase = read_phase(&counter);
    uint8_t edge = phase < ledger.phase;
    uint32_t ticks = far_read_dword(BDA_SEGMENT, BDA_TICKS);
    uint32_t counted = ticks - ledger.ticks;
    if (ticks < ledger.ticks)
        counted += TICKS_PER_DAY;
    if (counted == 0) {
        if (edge) {
            // Doubted or not, the BIOS misses all but one of the edges so far.
            if (ledger.pending)
                ledger.lost++;
            ledger.pending = 1;
            ledger.doubt = 0;
        }
    } else {
        // Interrupts got in: the BIOS counted the pending edge and this one,
        // or one of them, the other missed or pending now; more than these
        // counted, one doubted was pending.
        uint8_t seen = (uint8_t)(ledger.pending + edge);
        if (seen > counted) {
            ledger.lost = (uint16_t)(ledger.lost + seen - counted);
            ledger.doubt = 1;
        } else {
            if (seen < counted && ledger.doubt)
                ledger.lost--;
            ledger.doubt = 0;
        }
        ledger.pending = 0;
    }
    uint16_t elapsed = (uint16_t)(phase - ledger.phase);
    ledger.phase = phase;
    ledger.counter = counter;
    ledger.ticks = ticks;
    return elapsed;
}

void masked_time_end(void)
{
    if (!ledger.counting)
        return;
    // An edge pending reaches the BIOS between the two looks, and a doubted
    // one is known then.
    masked_time_look();
    asm volatile("sti\n\tnop\n\tcli" ::: "memory");
    masked_time_look();
    masked_time_hook = 0;
    ledger.counting = 0;
    if (ledger.lost == 0)
        return;
    uint32_t ticks = ledger.ticks + ledger.lost;
    if (ticks >= TICKS_PER_DAY) {
        ticks -= TICKS_PER_DAY;
        far_write_byte(BDA_SEGMENT, BDA_MIDNIGHT, (uint8_t)(far_read_byte(BDA_SEGMENT, BDA_MIDNIGHT) + 1));
    }
    far_write_dword(BDA_SEGMENT, BDA_TICKS, ticks);
}
