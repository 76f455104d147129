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
uint8_t frame[LINK_FRAME_SIZE];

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

void put32(uint8_t *p, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        p[k] = (uint8_t)(v >> (8 * k));
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t *call_register(int k)
{
    uint32_t *regs[] = {&pcilink_call.eax, &pcilink_call.ebx, &pcilink_call.ecx,
                        &pcilink_call.edx, &pcilink_call.esi, &pcilink_call.edi};
    return regs[k];
}

void build_request()
{
    frame[0] = LINK_REQUEST_START;
    frame[1] = seq;
    frame[2] = (pcilink_caller_flags & FLAGS_IF) ? LINK_FLAG_IF : 0;
    for (int k = 0; k < 6; k++)
        put32(frame + LINK_REGS_AT + 4 * k, *call_register(k));
    uint16_t check = link_crc16(frame + LINK_CHECKED_FROM, LINK_CHECKED_SIZE);
    frame[LINK_FRAME_SIZE - 2] = (uint8_t)check;
    frame[LINK_FRAME_SIZE - 1] = (uint8_t)(check >> 8);
}

bool send_request(Deadline *deadline)
{
    for (int i = 0; i < LINK_FRAME_SIZE; i++) {
        while (!(line_status() & LSR_THR_EMPTY))
            if (deadline->passed())
                return false;
        pit_out8((uint16_t)(pcilink_port + UART_DATA), frame[i]);
    }
    return true;
}

// 0 when the answer to this call is in `frame`, else the link's status.
// Answers to earlier calls, come too late, are passed over.
uint8_t receive_answer(Deadline *deadline)
{
    int have = 0;
    for (;;) {
        while (!(line_status() & LSR_DATA_READY))
            if (deadline->passed())
                return LINK_STATUS_TIMEOUT;
        uint8_t ch = pit_in8((uint16_t)(pcilink_port + UART_DATA));
        if (have == 0 && ch != LINK_ANSWER_START)
            continue;
        frame[have++] = ch;
        if (have < LINK_FRAME_SIZE)
            continue;
        have = 0;
        uint16_t check = (uint16_t)(frame[LINK_FRAME_SIZE - 2] | frame[LINK_FRAME_SIZE - 1] << 8);
        if (check != link_crc16(frame + LINK_CHECKED_FROM, LINK_CHECKED_SIZE))
            return LINK_STATUS_BAD_CHECK;
        if (frame[1] == seq)
            return 0;
    }
}

void fail(uint8_t status)
{
    pcilink_call.eax = (pcilink_call.eax & 0xFFFF00FFUL) | (uint32_t)status << 8;
    pcilink_call.carry = 1;
}

}  // namespace

void pcilink_forward(void)
{
    Deadline deadline = {pit_read_counter(), pit_counter_step(), 0, pit_clocks(LINK_TIMEOUT_MS)};
    seq++;
    build_request();
    // What an earlier call left on the line is not this call's answer.
    while ((line_status() & LSR_DATA_READY) && !deadline.passed())
        pit_in8((uint16_t)(pcilink_port + UART_DATA));
    uint8_t status = LINK_STATUS_TIMEOUT;
    if (send_request(&deadline))
        status = receive_answer(&deadline);
    if (status != 0) {
        fail(status);
        return;
    }
    if (frame[2] & LINK_FLAG_REFUSED) {
        fail((uint8_t)(get32(frame + LINK_REGS_AT) >> 8));
        return;
    }
    for (int k = 0; k < 6; k++)
        *call_register(k) = get32(frame + LINK_REGS_AT + 4 * k);
    pcilink_call.carry = (frame[2] & LINK_FLAG_CARRY) ? 1 : 0;
}
