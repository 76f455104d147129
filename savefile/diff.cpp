// Two save files compared record by record, registers of the standard
// headers by name.
#include <cstdio>
#include <map>

#include "savefile.h"

namespace savefile {

namespace {

// Builds the value from its last byte down, as registers are little-endian: bytes 34 12 with size
// 2 give 0x12, then 0x1234. Offset plus size must lie within the record's bytes, and size must not
// exceed the 4 bytes of v.
uint32_t value_of(const Record &rec, const saveformat::Register &reg)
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
    // Keyed by bus << 8 | devfn, so 02:08.0 is 0x0240. The pointers lead into b, which must stay
    // unchanged while the map is in use.
    std::map<int, const Record *> in_b;
    for (const Record &r : b)
        in_b[r.bus << 8 | r.devfn] = &r;
    std::map<int, bool> in_a;
    std::vector<int> order_a, order_b;
    for (const Record &ra : a) {
        int key = ra.bus << 8 | ra.devfn;
        in_a[key] = true;
        std::string at = saveformat::address_text(ra.bus, ra.devfn);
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
        // A's bytes choose the layout and B's are read with it. The shorter length n is passed so
        // that the layout covers bytes both records hold.
        for (const saveformat::Register &reg : saveformat::register_layout(ra.bytes.data(), n)) {
            uint32_t va = value_of(ra, reg), vb = value_of(rb, reg);
            if (va == vb)
                continue;
            std::string line = at + " " + hex(reg.offset, 2) + " " + reg.name + ": " + hex(va, 2 * reg.size) +
                               " -> " + hex(vb, 2 * reg.size) + "\n";
            // Bits outside w1c decide. With 0x2000 in w1c, 0x2290 against 0x0290 differs in that
            // bit alone and goes uncounted to cleared; a further difference outside the mask sends
            // the whole line to diffs.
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
        diffs += saveformat::address_text(rb.bus, rb.devfn) + ": only in " + name_b + " (line " +
                 std::to_string(rb.line) + ")\n";
        ++count;
    }
    // Both lists hold shared addresses alone, so a record that one file lacks is not counted again
    // here: X, Y, Z against X, Z compares equal. A reordering adds one, however many records
    // moved.
    if (order_a != order_b) {
        diffs += "the records that both files hold come in another order (relanto writes them back in file order)\n";
        ++count;
    }
    *report = diffs;
    // These lines stay out of count, so a report can list them and still end in "No differences"
    // with 0 returned.
    if (!cleared.empty())
        *report += "Error bits of status registers, write-1-to-clear, which no write puts back (not counted):\n" +
                   cleared;
    *report += count ? std::to_string(count) + " difference(s)\n" : std::string("No differences\n");
    return count;
}

}  // namespace savefile
