// QBRIDGE.COM, a test-only resident program for QEMU's PC machine, and what
// QTOOL.COM reads of it. Never shipped: it stands in for the kit's bridges on
// a machine whose bridges are QEMU's own.
//
// - QEMU's PCI-to-PCI bridges (1b36:0001) answer as 1011:0024 at the PCI
//   BIOS: in the device search and in reads of the identity registers
//   00h-03h, at every width.
// - A configuration write that sets bit 0 of 41h (the kit's chip reset) on
//   such a bridge resets the bus behind it: bridge control 3Eh bit 6 held
//   for 1 ms, then put back.
// - Every PCI BIOS call (int 1Ah, AH = B1h) is kept in a log with the time
//   on the ACPI PM timer at its entry and return and the caller's interrupt
//   flag; the BIOS sees that flag as the caller's, and the caller gets the
//   carry and the interrupt flag the BIOS returned.
// - QBRIDGE /B configures the bridges behind bus 0 first, as a BIOS that
//   configures every bus does (qbridge.cpp), for a BIOS that does not.
// - So is every DOS file and console call (int 21h AH = 3Ch to 42h: create,
//   open, close, read, write, remove, seek) of a .COM program (whose CS is
//   its PSP), marked QB_DOS.
// - Every program end (int 21h AH = 00h, 31h, 4Ch) is told on the debug
//   console with the caller's interrupt flag, and every character written
//   through int 10h AH = 0Eh is copied there too: so the console lands
//   beside the markers, in order.
//
// Debug console (port E9h): console bytes as they are written, and markers,
// each a line that starts with QB_MARKER:
//   exit NAME code=CC if=I t=TTTTTTTT ticks=KKKKKKKK
#ifndef TESTS_PCBIOS_QBRIDGE_H
#define TESTS_PCBIOS_QBRIDGE_H

#include <stdint.h>

#define QB_DEBUG_PORT 0xE9
#define QB_MARKER 0x1E

// The private interface on int 1Ah: AH = QB_PRIVATE_AH, AL = a function
// below, EDX = QB_MAGIC. A call without the magic goes on to the BIOS.
#define QB_PRIVATE_AH 0xE5
#define QB_MAGIC 0x47524251UL  // "QBRG"
enum {
    // EAX = QB_MAGIC, DX = the resident's segment, BX = offset of its
    // qb_state, CX = offset of its log.
    QB_GET_STATE = 0,
    QB_CLEAR_LOG = 1,  // the log emptied
    QB_NOW = 2,        // EAX = the time now
};

// PM timer ticks per second (3.579545 MHz); the time is the 24-bit timer
// counted on past its wrap while the resident is called often enough (at
// every BIOS clock tick, and at every call).
#define QB_PM_HZ 3579545UL

// One PCI BIOS call, or (QB_DOS) one DOS call.
struct qb_record {
    uint32_t t_in, t_out;  // PM timer at entry and at return
    // ECX as passed (writes); for a device search DX:CX (vendor:device); for
    // DOS, CX (the count).
    uint32_t data_in;
    // ECX returned (reads); for a device search BX; for DOS, AX.
    uint32_t data_out;
    uint16_t ax_in, bx_in;  // BX: for DOS the handle
    uint16_t di_in;  // DI; for a device search SI (the index)
    uint8_t ah_out;
    uint8_t flags;  // QB_IF | QB_CF | QB_RESET | QB_DOS
};

enum {
    QB_IF = 1,      // the caller's interrupt flag was set
    QB_CF = 2,      // the carry flag came back set
    QB_RESET = 4,   // this write reset the bus behind the bridge
    QB_DOS = 8,     // a DOS call
    QB_IF_OUT = 16, // the interrupt flag came back set
};

#define QB_RECORDS 1800

struct qb_state {
    uint16_t count;     // records in the log
    uint16_t lost;      // calls that found the log full
    uint16_t capacity;  // QB_RECORDS
    uint16_t pm_port;   // the PM timer's I/O port
    uint16_t resets;    // bus resets made
};

#endif
