// A small configuration space behind the seam of platform.h, for the restore
// tool's unit tests: functions as plain 256-byte register maps, misbehaviour
// programmed per register, and a timeline of every write, wait and change of
// the interrupt flag.
#ifndef TESTS_RESTORE_FAKE_PCI_H
#define TESTS_RESTORE_FAKE_PCI_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakepci {

// A function address: bus in bits 15..8, device and function in bits 7..0.
inline uint16_t fn(uint8_t bus, uint8_t devfn) { return (uint16_t)(bus << 8 | devfn); }
// A register of one function.
inline uint32_t reg(uint16_t function, uint8_t offset) { return (uint32_t)function << 8 | offset; }

const int ALWAYS = -1;

struct Event {
    enum Kind { READ, WRITE, WAIT, MASK, UNMASK } kind;
    int width = 0;  // 1, 2 or 4 for configuration accesses
    uint16_t function = 0;
    uint8_t offset = 0;
    uint32_t value = 0;   // written, or read
    bool ok = true;       // the BIOS call succeeded
    unsigned ms = 0;      // WAIT
};

struct Space {
    bool bios = true;                                     // B101h answers
    std::map<uint16_t, std::array<uint8_t, 256>> functions;  // absent ones read all ones
    // Misbehaviour, keyed by reg(): the count of accesses it still affects,
    // or ALWAYS.
    std::map<uint32_t, int> refuse_writes;  // the BIOS refuses the write (carry set)
    std::map<uint32_t, int> drop_writes;    // the write is accepted but not kept
    std::map<uint32_t, int> fail_reads;     // the read fails (carry set)
    std::map<uint32_t, std::deque<uint32_t>> read_values;  // double-word reads answer these first
    std::set<uint16_t> command_bit7_stuck;  // command register bit 7 reads as 1
    // Called at the first read of a register, before it is answered.
    std::map<uint32_t, std::function<void()>> on_first_read;
    std::set<std::string> unopenable;       // file names open_text_file refuses
    std::vector<std::string> opened;        // names open_text_file was asked for
    std::vector<Event> events;
    bool masked = false;
    bool access_while_unmasked = false;     // a BIOS call came with interrupts enabled

    uint32_t dword_at(uint16_t function, uint8_t offset) const;
    void add(uint16_t function, uint8_t fill = 0);
};

Space &space();
void reset();

// The waits in order.
std::vector<unsigned> waits();
// Writes of one function, "W4 10 13121110", in order, refused ones marked " refused".
std::vector<std::string> writes(uint16_t function);
// Offsets of one function's double-word writes, repeats of one offset in a row counted once.
std::vector<int> dword_offsets(uint16_t function);

}  // namespace fakepci

#endif
