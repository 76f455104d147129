// The seam of platform.h over fakepci::Space.
#include "fake_pci.h"

#include <cerrno>

#include <cstdio>

#include "platform.h"

namespace fakepci {

namespace {

// Answers the PCI BIOS calls, interrupt masking, delays and file opening of platform.h from one
// shared Space held in memory. A test sets up functions and faults through space(), runs the code
// under test, then reads the results back with writes(), waits() or the raw events. bios_interrupt
// sends configuration calls to config_read and config_write, which check the programmed faults,
// touch the register bytes and log an Event. The state outlives a single test, so reset() has to
// come before each fresh setup.
Space the_space;

// Consumes one use of a counted misbehaviour; true when it applies.
bool take(std::map<uint32_t, int> &faults, uint32_t key)
{
    auto it = faults.find(key);
    if (it == faults.end() || it->second == 0)
        return false;
    // A negative count such as ALWAYS is never decremented, so that fault stays for good; a count
    // of 2 affects two accesses, then rests at 0.
    if (it->second > 0)
        --it->second;
    return true;
}

// The status goes into AH, bits 15..8, and AL is kept: eax 0xB10A with status 0x87 becomes 0x870A.
void fail(bios_regs *regs, uint8_t status)
{
    regs->eax = (regs->eax & 0xFFFF00FFu) | (uint32_t)status << 8;
    regs->carry = 1;
}

void succeed(bios_regs *regs)
{
    regs->eax &= 0xFFFF00FFu;
    regs->carry = 0;
}

void config_read(bios_regs *regs, int width)
{
    Space &s = the_space;
    uint16_t function = (uint16_t)(regs->ebx & 0xFFFF);
    uint8_t offset = (uint8_t)regs->edi;
    Event e;
    e.kind = Event::READ;
    e.width = width;
    e.function = function;
    e.offset = offset;
    auto hook = s.on_first_read.find(reg(function, offset));
    if (hook != s.on_first_read.end()) {
        // Copied and erased before the call, so the hook may read the same register or install a
        // new hook without recursing or destroying itself while it runs. What it changes in the
        // Space already affects this read.
        std::function<void()> call = hook->second;
        s.on_first_read.erase(hook);
        call();
    }
    if (take(s.fail_reads, reg(function, offset))) {
        e.ok = false;
        s.events.push_back(e);
        fail(regs, 0x87);
        return;
    }
    uint32_t value = 0;
    auto f = s.functions.find(function);
    if (f == s.functions.end()) {
        // Ones in the access width only: 0xFF, 0xFFFF or 0xFFFFFFFF.
        value = 0xFFFFFFFFu >> (32 - 8 * width);
    } else {
        // Little-endian, built from the highest byte down; the cast wraps an offset past 0xFF to
        // 0.
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | f->second[(uint8_t)(offset + i)];
        auto seq = s.read_values.find(reg(function, offset));
        if (width == 4 && seq != s.read_values.end() && !seq->second.empty()) {
            value = seq->second.front();
            seq->second.pop_front();
        }
        // Applies to any access that covers byte 4, queued values included: a read at offset 2 of
        // width 4 gets 0x80 shifted by 16, thus 0x800000.
        if (s.command_bit7_stuck.count(function) && offset <= 4 && offset + width > 4)
            value |= 0x80u << 8 * (4 - offset);
    }
    e.value = value;
    s.events.push_back(e);
    regs->ecx = value;
    succeed(regs);
}

void config_write(bios_regs *regs, int width)
{
    Space &s = the_space;
    uint16_t function = (uint16_t)(regs->ebx & 0xFFFF);
    uint8_t offset = (uint8_t)regs->edi;
    Event e;
    e.kind = Event::WRITE;
    e.width = width;
    e.function = function;
    e.offset = offset;
    e.value = regs->ecx;
    if (take(s.refuse_writes, reg(function, offset))) {
        e.ok = false;
        s.events.push_back(e);
        fail(regs, 0x88);
        return;
    }
    s.events.push_back(e);
    auto f = s.functions.find(function);
    // A write to an absent function still succeeds and uses up no drop count. A dropped write is
    // logged as ok, since the caller sees success.
    if (f != s.functions.end() && !take(s.drop_writes, reg(function, offset))) {
        for (int i = 0; i < width; ++i)
            f->second[(uint8_t)(offset + i)] = (uint8_t)(regs->ecx >> 8 * i);
    }
    succeed(regs);
}

}  // namespace

uint32_t Space::dword_at(uint16_t function, uint8_t offset) const
{
    // Throws std::out_of_range for a function not added; offset must be at most 0xFC, as the index
    // does not wrap here.
    const auto &r = functions.at(function);
    return (uint32_t)r[offset] | (uint32_t)r[offset + 1] << 8 | (uint32_t)r[offset + 2] << 16 |
           (uint32_t)r[offset + 3] << 24;
}

void Space::add(uint16_t function, uint8_t fill)
{
    functions[function].fill(fill);
}

Space &space()
{
    return the_space;
}

void reset()
{
    // Assigns in place, so references obtained from space() stay valid.
    the_space = Space();
}

std::vector<unsigned> waits()
{
    std::vector<unsigned> out;
    for (const Event &e : the_space.events)
        if (e.kind == Event::WAIT)
            out.push_back(e.ms);
    return out;
}

std::vector<std::string> writes(uint16_t function)
{
    std::vector<std::string> out;
    for (const Event &e : the_space.events) {
        if (e.kind != Event::WRITE || e.function != function)
            continue;
        char text[40];
        snprintf(text, sizeof text, "W%d %02x %0*x%s", e.width, e.offset, 2 * e.width,
                 (unsigned)e.value, e.ok ? "" : " refused");
        out.push_back(text);
    }
    return out;
}

std::vector<int> dword_offsets(uint16_t function)
{
    std::vector<int> out;
    for (const Event &e : the_space.events) {
        if (e.kind != Event::WRITE || e.function != function || e.width != 4)
            continue;
        // Only neighbours merge: 10, 10, 14, 10 gives 10, 14, 10.
        if (out.empty() || out.back() != e.offset)
            out.push_back(e.offset);
    }
    return out;
}

}  // namespace fakepci

using fakepci::Event;

void bios_interrupt(uint8_t vector, bios_regs *regs)
{
    fakepci::Space &s = fakepci::space();
    // Checked before the vector and function code, so even a rejected call counts; the flag stays
    // set until reset().
    if (!s.masked)
        s.access_while_unmasked = true;
    if (vector != 0x1A || (regs->eax & 0xFF00) != 0xB100 || !s.bios) {
        fakepci::fail(regs, 0x81);
        return;
    }
    switch (regs->eax & 0xFF) {
    case 0x01:
        regs->eax = (regs->eax & 0xFFFF0000u) | 0x01;
        regs->ebx = 0x0210;
        regs->ecx = 0xFF;
        regs->edx = 0x20494350u;
        regs->carry = 0;
        break;
    case 0x08: fakepci::config_read(regs, 1); break;
    case 0x09: fakepci::config_read(regs, 2); break;
    case 0x0A: fakepci::config_read(regs, 4); break;
    case 0x0B: fakepci::config_write(regs, 1); break;
    case 0x0C: fakepci::config_write(regs, 2); break;
    case 0x0D: fakepci::config_write(regs, 4); break;
    default: fakepci::fail(regs, 0x81); break;
    }
}

void mask_interrupts(void)
{
    fakepci::Space &s = fakepci::space();
    s.masked = true;
    Event e;
    e.kind = Event::MASK;
    s.events.push_back(e);
}

// Masking does not nest: one call here undoes any number of masks.
void unmask_interrupts(void)
{
    fakepci::Space &s = fakepci::space();
    s.masked = false;
    Event e;
    e.kind = Event::UNMASK;
    s.events.push_back(e);
}

// Returns at once; the time is only logged, for waits() to report.
void delay_ms(uint16_t ms)
{
    Event e;
    e.kind = Event::WAIT;
    e.ms = ms;
    fakepci::space().events.push_back(e);
}

uint16_t bda_read_word(uint16_t)
{
    return 0;
}

// The host's files, for the save file and the log; an unopenable name is
// denied.
FILE *open_text_file(const char *name, const char *mode)
{
    fakepci::Space &s = fakepci::space();
    // Logged before the refusal, so opened also lists names that were denied.
    s.opened.push_back(name);
    if (s.unopenable.count(name)) {
        errno = EACCES;
        return nullptr;
    }
    return fopen(name, mode);
}

// Read right after the failure, as the seam's callers do.
int file_error(void)
{
    switch (errno) {
    case ENOENT:
        return FILE_ERROR_NO_FILE;
    case ENOSPC:
        return FILE_ERROR_FULL;
    case EACCES:
        return FILE_ERROR_DENIED;
    case ENAMETOOLONG:
        return FILE_ERROR_NAME_TOO_LONG;
    default:
        return FILE_ERROR_OTHER;
    }
}
