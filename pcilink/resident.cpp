// The resident part of PCILINK.COM: one PCI BIOS call forwarded over the
// serial port as one request frame (linkframe.h), its answer waited for by
// polling the UART, since the callers run with interrupts masked. Nothing
// here may call into the part that installs it: that memory is given back
// to DOS. The ports are pit.h's: a fuzz target builds this file for the
// host, on a simulated UART and PIT (fuzz/pcilink_resident.cpp).
#include "linkframe.h"
#include "pcilink.h"
#include "pit.h"

bios_regs pcilink_call;
uint16_t pcilink_caller_flags;
uint16_t pcilink_port;
uint32_t pcilink_old_vector;
uint8_t pcilink_seq, pcilink_late;
uint8_t pcilink_sent_al[LINK_SEQ_MASK + 1];

namespace {

// UART registers, from its base address.
const uint16_t UART_DATA = 0;
const uint16_t UART_LINE_STATUS = 5;
const uint8_t LSR_DATA_READY = 0x01;
const uint8_t LSR_THR_EMPTY = 0x20;
const uint16_t FLAGS_IF = 0x0200;
// A request once begun goes out whole, so that the serve does not read the
// next one into it: past the call's bound it has this long more.
const uint16_t SEND_MS = 100;

// Sequence numbers: `seq` is the latest request's, and the `late` requests
// up to it (counted back from it) have not been answered yet: the serve
// answers each request it reads, in turn, however late. An answer counts
// only with the sequence number of one of those, and one with a good check
// answers that request and all before it. No request takes the number of
// one of those: while all 32 numbers are, a call sends nothing until an
// answer comes. `sent_al` holds the AL of each number's request.
uint8_t &seq = pcilink_seq, &late = pcilink_late, *const sent_al = pcilink_sent_al;
uint8_t frame[LINK_FRAME_MAX];

// Time since the call began, against the link's bound.
struct Deadline {
    uint16_t last, step;
    uint32_t elapsed, limit;

    __attribute__((noinline)) bool passed()
    {
        elapsed += pit_elapsed(&last, step);
        return elapsed >= limit;
    }
};

uint8_t line_status()
{
    return pit_in8((uint16_t)(pcilink_port + UART_LINE_STATUS));
}

void send_byte(uint8_t v)
{
    pit_out8((uint16_t)(pcilink_port + UART_DATA), v);
}

// The call's registers as bytes, EAX's low byte first.
uint8_t *call_bytes()
{
    return (uint8_t *)&pcilink_call;
}

// Copies the register bytes of `mask` to the frame from `at` (TO_FRAME),
// or from it to the call's registers (TO_REGS), or only counts them; the
// frame's size after them.
enum Copy { COUNT, TO_FRAME, TO_REGS };

__attribute__((noinline)) uint8_t copy_masked(uint32_t mask, uint8_t at, Copy copy)
{
    uint8_t *regs = call_bytes();
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++, mask >>= 1) {
        if (!(mask & 1))
            continue;
        if (copy == TO_FRAME)
            frame[at] = regs[k];
        else if (copy == TO_REGS)
            regs[k] = frame[at];
        at++;
    }
    return at;
}

// The register bytes of an answer with this HEAD; 0 for no known kind.
__attribute__((noinline)) uint32_t answer_mask(uint8_t head)
{
    uint8_t kind = (uint8_t)(head >> LINK_KIND_SHIFT);
    if (kind == LINK_COMPACT)
        return link_answer_mask(sent_al[head & LINK_SEQ_MASK]);
    if (kind == LINK_FULL)
        return LINK_ALL_BYTES;
    return kind == LINK_REFUSED ? LINK_AH : 0;
}

// The check of frame[1] up to `end`, put after it (`put`) or compared with
// what is there.
__attribute__((noinline)) bool check_at(uint8_t end, bool put)
{
    uint16_t check = link_crc16(frame + 1, end - 1);
    if (put) {
        frame[end] = (uint8_t)check;
        frame[end + 1] = (uint8_t)(check >> 8);
    }
    return frame[end] == (uint8_t)check && frame[end + 1] == (uint8_t)(check >> 8);
}

// The call as the next request, compact when every register outside the
// subfunction's mask is the base's (AH is B1h in every call that gets
// here), sent. It is not answered from its first byte on.
bool send_request(Deadline *deadline)
{
    uint8_t al = call_bytes()[0];
    uint32_t mask = link_request_mask(al), outside = ~(mask | LINK_AH);
    uint8_t kind = mask ? LINK_COMPACT : LINK_FULL;
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++, outside >>= 1)
        if ((outside & 1) && call_bytes()[k] != 0)
            kind = LINK_FULL;
    if (kind == LINK_FULL)
        mask = LINK_ALL_BYTES;
    seq = (uint8_t)((seq + 1) & LINK_SEQ_MASK);
    late++;
    sent_al[seq] = al;
    frame[0] = LINK_REQUEST_START;
    frame[1] = (uint8_t)(kind << LINK_KIND_SHIFT | ((pcilink_caller_flags & FLAGS_IF) ? LINK_FLAG : 0) | seq);
    uint8_t size = copy_masked(mask, LINK_HEAD_SIZE, TO_FRAME);
    check_at(size, true);
    size = (uint8_t)(size + LINK_CHECK_SIZE);
    for (uint8_t i = 0; i < size; i++) {
        while (!(line_status() & LSR_THR_EMPTY))
            if (deadline->passed() && (i == 0 || deadline->elapsed - deadline->limit >= pit_clocks(SEND_MS)))
                return false;
        send_byte(frame[i]);
    }
    return true;
}

// Sends the call's request (once there is a number for it) and waits for
// its answer: 0 when it is in `frame`, and `*mask` the register bytes it
// carries, else the link's status. `frame` holds the latest bytes received
// from a start byte on. An answer to one of the requests before is read to
// its end too. Bytes are passed over one at a time, so that none that may
// begin this call's answer is lost. Idle bytes go out while no answer is
// arriving.
// The call ends at the link's bound, even while bytes keep coming.
uint8_t exchange(uint32_t *mask, Deadline *deadline)
{
    bool sent = false;
    uint8_t have = 0;
    for (;;) {
        if (!sent && late <= LINK_SEQ_MASK) {
            // The request is made in `frame`, over bytes that came before
            // it and so are no part of its answer.
            have = 0;
            if (!send_request(deadline))
                return LINK_STATUS_TIMEOUT;
            sent = true;
        }
        for (;;) {
            if (deadline->passed())
                return LINK_STATUS_TIMEOUT;
            uint8_t status = line_status();
            if (status & LSR_DATA_READY)
                break;
            if (have == 0 && (status & LSR_THR_EMPTY))
                send_byte(LINK_IDLE);
        }
        frame[have++] = pit_in8((uint16_t)(pcilink_port + UART_DATA));
        while (have > 0) {
            uint8_t head = frame[1];
            uint8_t back = (uint8_t)((seq - head) & LINK_SEQ_MASK);
            bool own = sent && back == 0;
            if (frame[0] == LINK_ANSWER_START) {
                if (have < LINK_HEAD_SIZE)
                    break;
                if (back < late) {
                    *mask = answer_mask(head);
                    uint8_t need = (uint8_t)(copy_masked(*mask, LINK_HEAD_SIZE, COUNT) + LINK_CHECK_SIZE);
                    if (*mask && have < need)
                        break;
                    if (*mask && check_at((uint8_t)(need - LINK_CHECK_SIZE), false)) {
                        late = back;
                        if (own)
                            return 0;
                    } else if (own) {
                        return LINK_STATUS_BAD_CHECK;
                    }
                }
            }
            have--;
            for (uint8_t i = 0; i < have; i++)
                frame[i] = frame[i + 1];
        }
    }
}

void fail(uint8_t status)
{
    call_bytes()[1] = status;
    pcilink_call.carry = 1;
}

}  // namespace

void pcilink_forward(void)
{
    Deadline deadline = {pit_read_counter(), pit_counter_step(), 0, pit_clocks(LINK_TIMEOUT_MS)};
    uint32_t mask = 0;
    uint8_t status = exchange(&mask, &deadline);
    if (status != 0) {
        fail(status);
        return;
    }
    if ((frame[1] >> LINK_KIND_SHIFT) == LINK_REFUSED) {
        fail(frame[LINK_HEAD_SIZE]);
        return;
    }
    copy_masked(mask, LINK_HEAD_SIZE, TO_REGS);
    pcilink_call.carry = (frame[1] & LINK_FLAG) ? 1 : 0;
}
