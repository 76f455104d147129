// The resident part of PCILINK.COM: one PCI BIOS call forwarded over the
// serial port as one request frame (linkframe.h), its answer waited for by
// polling the UART, since the callers run with interrupts masked. Nothing
// here may call into the part that installs it: that memory is given back
// to DOS.
#include "linkframe.h"
#include "pcilink.h"
#include "pit.h"

extern "C" {
bios_regs pcilink_call;        // the caller's registers in, the answer out
uint16_t pcilink_caller_flags;  // the FLAGS image of the caller's INT
uint16_t pcilink_port;
uint32_t pcilink_old_vector;
void pcilink_forward(void);
}

namespace {

// UART registers, from its base address.
const uint16_t UART_DATA = 0;
const uint16_t UART_LINE_STATUS = 5;
const uint8_t LSR_DATA_READY = 0x01;
const uint8_t LSR_THR_EMPTY = 0x20;
const uint16_t FLAGS_IF = 0x0200;

uint8_t seq;
uint8_t frame[LINK_FRAME_MAX];

// Time since the call began, against the link's bound.
struct Deadline {
    uint16_t last, step;
    uint32_t elapsed, limit;

    bool passed()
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

// Compact when every register outside the subfunction's mask is the base's
// (AH is B1h in every call that gets here).
uint8_t build_request()
{
    uint32_t mask = link_request_mask(call_bytes()[0]), outside = ~(mask | LINK_AH);
    uint8_t kind = mask ? LINK_COMPACT : LINK_FULL;
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++, outside >>= 1)
        if ((outside & 1) && call_bytes()[k] != 0)
            kind = LINK_FULL;
    if (kind == LINK_FULL)
        mask = LINK_ALL_BYTES;
    frame[0] = LINK_REQUEST_START;
    frame[1] = (uint8_t)(kind << LINK_KIND_SHIFT | ((pcilink_caller_flags & FLAGS_IF) ? LINK_FLAG : 0) | seq);
    uint8_t size = copy_masked(mask, LINK_HEAD_SIZE, TO_FRAME);
    uint16_t check = link_crc16(frame + 1, size - 1);
    frame[size] = (uint8_t)check;
    frame[size + 1] = (uint8_t)(check >> 8);
    return (uint8_t)(size + LINK_CHECK_SIZE);
}

bool send_request(uint8_t size, Deadline *deadline)
{
    for (uint8_t i = 0; i < size; i++) {
        while (!(line_status() & LSR_THR_EMPTY))
            if (deadline->passed())
                return false;
        send_byte(frame[i]);
    }
    return true;
}

// 0 when the answer to this call is in `frame`, and `*mask` the register
// bytes it carries, else the link's status. `compact` is what a compact
// answer carries. Only a HEAD with this call's SEQ starts its answer: the
// bytes of answers to earlier calls, come too late, whose size only their
// own call tells, are passed over like any others. Idle bytes go out until
// the answer begins.
uint8_t receive_answer(uint32_t compact, uint32_t *mask, Deadline *deadline)
{
    uint8_t have = 0, need = LINK_HEAD_SIZE;
    for (;;) {
        for (;;) {
            uint8_t status = line_status();
            if (status & LSR_DATA_READY)
                break;
            if (have == 0 && (status & LSR_THR_EMPTY))
                send_byte(LINK_IDLE);
            if (deadline->passed())
                return LINK_STATUS_TIMEOUT;
        }
        uint8_t ch = pit_in8((uint16_t)(pcilink_port + UART_DATA));
        if (have == 1 && (ch & LINK_SEQ_MASK) != seq)
            have = 0;  // not this call's HEAD, but maybe a start byte
        if (have == 0 && ch != LINK_ANSWER_START)
            continue;
        frame[have++] = ch;
        if (have == LINK_HEAD_SIZE) {
            uint8_t kind = (uint8_t)(ch >> LINK_KIND_SHIFT);
            if (kind == LINK_COMPACT)
                *mask = compact;
            else if (kind == LINK_FULL)
                *mask = LINK_ALL_BYTES;
            else if (kind == LINK_REFUSED)
                *mask = LINK_AH;
            else
                return LINK_STATUS_BAD_CHECK;
            need = (uint8_t)(copy_masked(*mask, LINK_HEAD_SIZE, COUNT) + LINK_CHECK_SIZE);
        }
        if (have < need)
            continue;
        uint16_t check = (uint16_t)(frame[need - 2] | frame[need - 1] << 8);
        return check == link_crc16(frame + 1, need - 3) ? 0 : LINK_STATUS_BAD_CHECK;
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
    seq = (uint8_t)((seq + 1) & LINK_SEQ_MASK);
    uint32_t compact = link_answer_mask(call_bytes()[0]), mask = 0;
    uint8_t size = build_request();
    // What an earlier call left on the line is not this call's answer.
    while ((line_status() & LSR_DATA_READY) && !deadline.passed())
        pit_in8((uint16_t)(pcilink_port + UART_DATA));
    uint8_t status = LINK_STATUS_TIMEOUT;
    if (send_request(size, &deadline))
        status = receive_answer(compact, &mask, &deadline);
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
