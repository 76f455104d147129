// What the installing part of PCILINK.COM shares with its resident part.
#ifndef PCILINK_PCILINK_H
#define PCILINK_PCILINK_H

#include <stdint.h>

#include "platform.h"

// Eight bytes just before the handler, by which a second PCILINK knows the
// first one.
#define PCILINK_SIGNATURE "PCILINK1"
#define PCILINK_SIGNATURE_SIZE 8

extern "C" {
// resident.cpp
extern uint16_t pcilink_port;        // the UART's base address
extern uint32_t pcilink_old_vector;  // the handler it replaced, segment:offset
// entry.S
extern const char pcilink_signature[PCILINK_SIGNATURE_SIZE];
void pcilink_handler(void);          // the int 1Ah handler
extern char __resident_end[];        // what stays in memory ends here
}

#endif
