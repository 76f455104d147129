// Two save files compared record by record, registers of the standard
// headers by name.
#include <cstdio>
#include <map>

#include "model.h"
#include "savefile.h"

namespace savefile {

namespace {

struct Register {
    uint8_t offset, size;
    const char *name;
    uint32_t w1c = 0;   // write-1-to-clear error bits
};

// Status and secondary status: parity, target and master abort, system error bits.
const uint32_t kStatusErrors = 0xF900;

const Register kCommon[] = {
    {0x00, 2, "vendor ID"},     {0x02, 2, "device ID"},      {0x04, 2, "command"},
    {0x06, 2, "status", kStatusErrors},                       {0x08, 1, "revision ID"},
    {0x09, 3, "class code"},    {0x0C, 1, "cache line size"}, {0x0D, 1, "latency timer"},
    {0x0E, 1, "header type"},   {0x0F, 1, "BIST"},
};

const Register kType0[] = {
    {0x10, 4, "BAR 0"},
    {0x14, 4, "BAR 1"},
    {0x18, 4, "BAR 2"},
    {0x1C, 4, "BAR 3"},
    {0x20, 4, "BAR 4"},
    {0x24, 4, "BAR 5"},
    {0x28, 4, "CardBus CIS pointer"},
    {0x2C, 2, "subsystem vendor ID"},
    {0x2E, 2, "subsystem ID"},
    {0x30, 4, "expansion ROM address"},
    {0x34, 1, "capabilities pointer"},
    {0x35, 3, "reserved"},
    {0x38, 4, "reserved"},
    {0x3C, 1, "interrupt line"},
    {0x3D, 1, "interrupt pin"},
    {0x3E, 1, "min grant"},
    {0x3F, 1, "max latency"},
};

const Register kType1[] = {
    {0x10, 4, "BAR 0"},
    {0x14, 4, "BAR 1"},
    {0x18, 1, "primary bus"},
    {0x19, 1, "secondary bus"},
    {0x1A, 1, "subordinate bus"},
    {0x1B, 1, "secondary latency timer"},
    {0x1C, 1, "I/O base"},
    {0x1D, 1, "I/O limit"},
    {0x1E, 2, "secondary status", kStatusErrors},
    {0x20, 2, "memory base"},
    {0x22, 2, "memory limit"},
    {0x24, 2, "prefetchable memory base"},
    {0x26, 2, "prefetchable memory limit"},
    {0x28, 4, "prefetchable base, upper 32 bits"},
    {0x2C, 4, "prefetchable limit, upper 32 bits"},
    {0x30, 2, "I/O base, upper 16 bits"},
    {0x32, 2, "I/O limit, upper 16 bits"},
    {0x34, 1, "capabilities pointer"},
    {0x35, 3, "reserved"},
    {0x38, 4, "expansion ROM address"},
    {0x3C, 1, "interrupt line"},
    {0x3D, 1, "interrupt pin"},
    {0x3E, 2, "bridge control"},
};

// The registers of a record of `count` bytes whose header type is `type`.
std::vector<Register> layout(uint8_t type, size_t count)
{
    std::vector<Register> regs(std::begin(kCommon), std::end(kCommon));
    if ((type & 0x7F) == 0)
        regs.insert(regs.end(), std::begin(kType0), std::end(kType0));
    else if ((type & 0x7F) == 1)
        regs.insert(regs.end(), std::begin(kType1), std::end(kType1));
    else
        for (int r = 0x10; r < 0x40; ++r)
            regs.push_back({(uint8_t)r, 1, "header byte"});
    for (size_t r = 0x40; r < count; ++r)
        regs.push_back({(uint8_t)r, 1, "device-specific"});
    return regs;
}

uint32_t value_of(const Record &rec, const Register &reg)
{
    uint32_t v = 0;
    for (int k = reg.size - 1; k >= 0; --k)
        v = v << 8 | rec.bytes[reg.offset + k];
    return v;
}

std::string hex(uint32_t v, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

}  // namespace

int diff_records(const std::vector<Record> &a, const std::string &name_a, const std::vector<Record> &b,
                 const std::string &name_b, std::string *report)
{
    std::string diffs, cleared;
    int count = 0;
    std::map<int, const Record *> in_b;
    for (const Record &r : b)
        in_b[r.bus << 8 | r.devfn] = &r;
    std::map<int, bool> in_a;
    std::vector<int> order_a, order_b;
    for (const Record &ra : a) {
        int key = ra.bus << 8 | ra.devfn;
        in_a[key] = true;
        std::string at = sim::address_text(ra.bus, ra.devfn);
        auto it = in_b.find(key);
        if (it == in_b.end()) {
            diffs += at + ": only in " + name_a + " (line " + std::to_string(ra.line) + ")\n";
            ++count;
            continue;
        }
        order_a.push_back(key);
        const Record &rb = *it->second;
        size_t n = std::min(ra.bytes.size(), rb.bytes.size());
        if (ra.bytes.size() != rb.bytes.size()) {
            diffs += at + ": " + std::to_string(ra.bytes.size()) + " registers in " + name_a + ", " +
                     std::to_string(rb.bytes.size()) + " in " + name_b + "; the first " + std::to_string(n) +
                     " compared\n";
            ++count;
        }
        for (const Register &reg : layout(ra.bytes[0x0E], n)) {
            uint32_t va = value_of(ra, reg), vb = value_of(rb, reg);
            if (va == vb)
                continue;
            std::string line = at + " " + hex(reg.offset, 2) + " " + reg.name + ": " + hex(va, 2 * reg.size) +
                               " -> " + hex(vb, 2 * reg.size) + "\n";
            if (((va ^ vb) & ~reg.w1c) == 0) {
                cleared += line;
            } else {
                diffs += line;
                ++count;
            }
        }
    }
    for (const Record &rb : b) {
        int key = rb.bus << 8 | rb.devfn;
        if (in_a.count(key)) {
            order_b.push_back(key);
            continue;
        }
        diffs += sim::address_text(rb.bus, rb.devfn) + ": only in " + name_b + " (line " +
                 std::to_string(rb.line) + ")\n";
        ++count;
    }
    if (order_a != order_b) {
        diffs += "the records that both files hold come in another order (relanto writes them back in file order)\n";
        ++count;
    }
    *report = diffs;
    if (!cleared.empty())
        *report += "Error bits of status registers, write-1-to-clear, which no write puts back (not counted):\n" +
                   cleared;
    *report += count ? std::to_string(count) + " difference(s)\n" : std::string("No differences\n");
    return count;
}

}  // namespace savefile
