// Traces of firmware calls: one text format for the host seam's trace
// (PCIFIX_TRACE), the serve's call log (`fixture serve --log`) and the file
// PCITRACE.COM writes on a DOS PC, read and written here. One entry a line,
// LF or CR LF, a Ctrl-Z ends the text:
//
//   [TIME ]ENTRY
//
// TIME is "+MS" (milliseconds since the entry before, as the serve logs
// them) or "@TTTTTTTT:PPPP" (the BIOS tick count at 0040:006Ch and the count
// of PIT channel 0 at the call, in hex, as PCITRACE keeps them). ENTRY is
//
//   int VV eax=.. ebx=.. ecx=.. edx=.. esi=.. edi=.. -> eax=.. ... cf=C if=I
//                           an interrupt call, its registers in and out (8
//                           hex digits each), the carry flag it came back
//                           with and the caller's interrupt flag
//   run PROGRAM[ ARGS]      a program's run begins: its name and command line
//   open r|w|rw NAME        a file the program opened: for reading, created
//                           (or truncated) for writing, or for both
//   exit STATUS             the program's end, its exit status (0-255)
//   full N calls not kept   the recorder's buffer was full: nothing after
//                           this line was kept, N calls were lost
//   cli, sti, wait MS, bda OOOO -> VVVV
//                           interrupts masked and unmasked, a wait, a word
//                           of the BIOS data area read
//   # TEXT                  a comment
//   anything else           a note of a backend or the serve ("frame P0S1
//                           reply OK<06>", "4 stray bytes skipped"), kept as
//                           text, not starting with one of the words above
//
// Comments and notes hold printable ASCII and tabs (a writer puts <HH> for
// any other byte).
//
// In PROGRAM, ARGS and NAME a byte outside 20h-7Eh, a '<', and a blank at
// either end (anywhere in PROGRAM) is written <HH>.
#ifndef PLATFORM_HOST_TRACE_H
#define PLATFORM_HOST_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace host {

struct TraceTime {
    enum Form { NONE, SINCE, CLOCK } form = NONE;
    double ms = 0;       // SINCE: milliseconds since the entry before
    uint32_t ticks = 0;  // CLOCK: the BIOS tick count
    uint16_t pit = 0;    // CLOCK: PIT channel 0's count
};

struct TraceEntry {
    enum Kind { CALL, RUN, OPEN, EXIT, FULL, CLI, STI, WAIT, BDA, COMMENT, NOTE } kind = NOTE;
    int line = 0;  // in the text it was read from; 0 for one made here
    TraceTime time;
    // CALL
    uint8_t vector = 0;
    bios_regs in = {}, out = {};
    bool interrupts_enabled = false;
    // WAIT: the milliseconds; BDA: the offset; EXIT: the status; FULL: the
    // calls not kept
    unsigned number = 0;
    uint16_t value = 0;  // BDA
    // RUN: the program; OPEN: the file's name; COMMENT, NOTE: the text
    std::string text;
    // RUN: the command line (may be empty); OPEN: "r", "w" or "rw"
    std::string detail;
};

// Entries of the kinds that carry no more than a number or a text.
TraceEntry trace_call(uint8_t vector, const bios_regs &in, const bios_regs &out, bool interrupts_enabled);
TraceEntry trace_run(const std::string &program, const std::string &args);
TraceEntry trace_open(const std::string &mode, const std::string &name);
TraceEntry trace_simple(TraceEntry::Kind kind, unsigned number = 0, uint16_t value = 0);
TraceEntry trace_note(const std::string &text);

// One entry as a line, without its line end: its time first when it has one.
std::string format_trace_entry(const TraceEntry &entry);

struct TraceError {
    int line = 0;
    std::string message;
};

// Reads a trace; false with the first malformed line.
bool parse_trace(const std::string &text, std::vector<TraceEntry> *entries, TraceError *error);
// The same for one line (without its line end), numbered `line`.
bool parse_trace_line(const std::string &line, int number, TraceEntry *entry, std::string *error);

// The runs of a trace: the entries from a RUN to the next RUN (or the end);
// the entries before the first RUN, when there are any, are a run of their
// own with no program named (a serve's log, a trace kept without run lines).
struct TraceRun {
    size_t begin = 0, end = 0;  // indexes into the entries
    const TraceEntry *start = nullptr;  // its RUN entry, or null
    const TraceEntry *exit = nullptr;   // its EXIT entry, or null
    bool full = false;                  // a FULL entry ends it
};
std::vector<TraceRun> trace_runs(const std::vector<TraceEntry> &entries);

// Appends an entry to the host seam's trace (PCIFIX_TRACE), when there is
// one: its first line names the program's run, its last the exit.
void trace_entry(const TraceEntry &entry);

// "int 1a eax=0000b101 ..." as the call's name in messages: "B101h (PCI BIOS
// present)", "int 14h AH=01h (send)".
std::string trace_call_name(const TraceEntry &call);

}  // namespace host

#endif
