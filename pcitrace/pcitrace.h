// What PCITRACE.COM's resident part and the part that installs it (and
// writes, empties and unloads it) share: the state, the records of the
// buffer, the private call that finds the resident.
//
// The buffer holds records one after another, each a type byte, the time
// (the BIOS tick count, 4 bytes, and PIT channel 0's count, 2), then:
//   call   the registers in, then out: for int 1Ah the bytes of the
//          subfunction's masks (firmlink/linkframe.h: AL first, so AL tells
//          the masks) and for int 14h AX and DX in, AX out, when the other
//          registers were the base's going in (0, AH B1h) and the same
//          coming out; all 24 bytes otherwise (PT_FULL_IN, PT_FULL_OUT)
//   run    COM1's and COM2's base address (BIOS data area, 2 bytes each),
//          the program's name and its command tail, each a length byte and
//          its characters
//   open   the mode ('r', 'w', 'b' both), the name: a length byte and its
//          characters
//   exit   the exit status
#ifndef PCITRACE_PCITRACE_H
#define PCITRACE_PCITRACE_H

// The private call: int 1Ah AH = PT_PRIVATE_AH, EDX = PT_MAGIC; answered
// with EAX = PT_MAGIC, DX the resident's segment, BX its pt_state's offset,
// carry clear. Other handlers pass AH = E7h on to the one they replaced.
#define PT_PRIVATE_AH 0xE7
#define PT_MAGIC 0x43525450  // "PTRC"
// Where fields of pt_state lie in it, for entry.S.
#define PT_STATE_OLD_1A 0
#define PT_STATE_OLD_14 4
#define PT_STATE_OLD_21 8
#define PT_STATE_NESTED 24

#ifndef __ASSEMBLER__

#include <stdint.h>

#include "platform.h"

// Eight bytes just before the int 1Ah handler, by which a second PCITRACE
// knows the first one.
#define PT_SIGNATURE "PCITRAC1"
#define PT_SIGNATURE_SIZE 8

enum {
    PT_CALL = 1,
    PT_RUN = 2,
    PT_OPEN = 3,
    PT_EXIT = 4,
    PT_KIND = 0x07,  // the kind's bits of the type byte
    // A call's type byte also holds:
    PT_INT14 = 0x08,     // int 14h, else int 1Ah
    PT_FULL_IN = 0x10,
    PT_FULL_OUT = 0x20,
    PT_IF = 0x40,        // the caller's interrupt flag was set
    PT_CF = 0x80,        // the carry flag came back set
};

#define PT_TIME_SIZE 6
#define PT_NAME_MAX 80   // a program's or a file's name
#define PT_TAIL_MAX 127  // a command tail

// The register bytes a compact call record holds (linkframe.h's masks).
#define PT_INT14_IN_MASK 0x003003UL   // AX, DX
#define PT_INT14_OUT_MASK 0x000003UL  // AX

struct pt_state {
    uint32_t old_1a, old_14, old_21;  // the handlers replaced, segment:offset
    uint16_t buffer, size;  // the buffer: offset in the resident's segment, size
    uint16_t used;          // bytes of it kept
    uint16_t calls, runs;   // records of calls and of runs kept
    uint16_t lost;          // calls not kept since the buffer was full
    uint16_t nested;        // calls made inside a call being kept: passed on, not kept
    uint8_t full;           // a record did not fit: nothing is kept until emptied
    uint8_t paused;         // PCITRACE at work on the buffer: nothing is kept
    uint16_t own_psp;       // the resident's PSP
    uint16_t ignore_psp;    // a PCITRACE at work: what it does is not kept
    uint16_t run_psp;       // the program of the run being kept, 0 between runs
    uint16_t sda_offset, sda_segment;  // DOS's current PSP word, or 0:0
};

extern "C" {
// resident.cpp
extern pt_state pt_st;
// entry.S
extern const char pt_signature[PT_SIGNATURE_SIZE];
void pt_int1a(void);
void pt_int14(void);
void pt_int21(void);
extern char __resident_end[];        // the resident's code and data end here
extern char __resident_stack_top[];  // its stack, then the buffer, from here
}

#endif  // __ASSEMBLER__

#endif
