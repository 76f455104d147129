// What the installing part of PCILINK.COM shares with its resident part,
// and what the resident part's entry (entry.S, or a host build's harness)
// hands it.
#ifndef PCILINK_PCILINK_H
#define PCILINK_PCILINK_H

#include <stdint.h>

#include "linkframe.h"
#include "platform.h"

// Eight bytes just before the handler, by which a second PCILINK knows the
// first one.
#define PCILINK_SIGNATURE "PCILINK1"
#define PCILINK_SIGNATURE_SIZE 8

extern "C" {
// resident.cpp
extern uint16_t pcilink_port;        // the UART's base address
extern uint32_t pcilink_old_vector;  // the handler it replaced, segment:offset
// The link's state from call to call, zero when loaded: the latest
// request's sequence number, how many requests up to it are still to be
// answered, and the AL of each number's request.
extern uint8_t pcilink_seq, pcilink_late;
extern uint8_t pcilink_sent_al[LINK_SEQ_MASK + 1];
// One call: the caller's registers and the FLAGS image of its INT in, the
// answer's registers and carry out.
extern bios_regs pcilink_call;
extern uint16_t pcilink_caller_flags;
void pcilink_forward(void);
// entry.S
extern const char pcilink_signature[PCILINK_SIGNATURE_SIZE];
void pcilink_handler(void);          // the int 1Ah handler
extern char __resident_end[];        // what stays in memory ends here
}

#endif
