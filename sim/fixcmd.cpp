/*
 * Prints a fixture as text, copies dump bytes into a function, and compares live registers with
 * saved records. Live values are read through Fixture::peek and places on the bus through
 * live_address and route, so the listing and the comparison follow what the simulated bus can
 * reach at the moment. The import, in contrast, writes the stored arrays directly.
 */
#include "fixcmd.h"

#include <algorithm>
#include <cstdio>

#include "fixfile.h"

namespace sim {

namespace {

std::string hex(unsigned v, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

int depth_of(const Fixture &fx, int index)
{
    // Counts the bridges above the function; a negative parent ends the walk, so a function
    // without a parent has depth 0. A cycle among the parents would loop forever.
    int d = 0;
    for (int p = fx.functions[index].parent; p >= 0; p = fx.functions[p].parent)
        ++d;
    return d;
}

std::string place(const Fixture &fx, int index)
{
    uint8_t bus, devfn;
    if (fx.live_address(index, &bus, &devfn))
        return saveformat::address_text(bus, devfn);
    // Without a live address the bus number is unknown, so dashes take its place, as in "--:03.0".
    const Function &f = fx.functions[index];
    char buf[16];
    snprintf(buf, sizeof buf, "--:%02x.%u", fx.live_dev(index), f.fn);
    return buf;
}

}  // namespace

std::string show_fixture(const Fixture &fx, const std::string &name, bool registers)
{
    std::string out = "Fixture " + name + "\n";
    out += std::string("Controller: ") +
           (fx.controller == Port::Com1 ? "COM1" : fx.controller == Port::Com2 ? "COM2" : "none") + "\n";
    out += std::string("Slot power: 1 ") + (fx.slot_power[1] ? "on" : "off") + ", 2 " +
           (fx.slot_power[2] ? "on" : "off") + "\n";
    out += "Faults:";
    if (fx.faults.empty())
        out += " none";
    out += "\n";
    for (const Fault &f : fx.faults)
        out += "  " + fault_text(f) + "\n";
    out += "Topology (last bus " + std::to_string(fx.last_bus()) + "):\n";
    for (size_t i = 0; i < fx.functions.size(); ++i) {
        const Function &f = fx.functions[i];
        std::string line = std::string(2 + 2 * depth_of(fx, (int)i), ' ') + place(fx, (int)i) + " " +
                           lspci_title(fx, (int)i) + "  [slot " + std::to_string(f.slot);
        if (f.is_bridge()) {
            char buf[64];
            snprintf(buf, sizeof buf, ", buses %02x/%02x/%02x", f.value[REG_PRIMARY_BUS],
                     f.value[REG_SECONDARY_BUS], f.value[REG_SUBORDINATE_BUS]);
            line += buf;
        }
        uint8_t bus, devfn;
        // Power is tested first, so a function in an unpowered slot is reported as that and not as
        // unreachable.
        if (!fx.slot_power[f.slot])
            line += ", no power";
        else if (!fx.live_address((int)i, &bus, &devfn))
            line += ", not reachable";
        out += line + "]\n";
    }
    if (!registers)
        return out;
    // The reachable functions in the order lspci lists them, then the rest.
    std::vector<std::pair<int, int>> order;
    for (size_t i = 0; i < fx.functions.size(); ++i) {
        uint8_t bus, devfn;
        // A live key fits in 16 bits: bus 02 with devfn f8 gives 0x02f8. Unreachable functions get
        // 0x10000 plus their index, so they sort after the live ones, in fixture order, and the
        // loop below can tell them apart by the key alone.
        int key = fx.live_address((int)i, &bus, &devfn) ? bus << 8 | devfn : 0x10000 + (int)i;
        order.push_back({key, (int)i});
    }
    std::sort(order.begin(), order.end());
    for (const auto &entry : order) {
        int i = entry.second;
        uint8_t bytes[256];
        for (int r = 0; r < 256; ++r)
            bytes[r] = fx.peek(i, (uint8_t)r);
        std::string title = place(fx, i) + " " + lspci_title(fx, i);
        if (entry.first >= 0x10000)
            title += " (function " + fx.functions[i].path + ", not reachable)";
        out += "\n" + title + "\n" + saveformat::lspci_rows(bytes, 256);
    }
    return out;
}

void import_registers(Function *f, const std::vector<uint8_t> &bytes)
{
    for (size_t r = 0; r < bytes.size() && r < 256; ++r) {
        f->value[r] = bytes[r];
        // The test covers the whole byte: with a write mask of 0x0f the old power-on value stays,
        // even for the four bits that are read-only. The masks must therefore be in place before
        // the import.
        if (f->wmask[r] == 0 && f->w1c[r] == 0)
            f->power_on[r] = bytes[r];
    }
}

bool dump_registers(const std::string &dump, uint8_t bus, uint8_t devfn, std::vector<uint8_t> *bytes,
                    std::string *error)
{
    std::vector<saveformat::Record> functions;
    saveformat::Error bad;
    // A line number of 0 is left out of the message.
    if (!saveformat::parse_dump(dump, &functions, &bad)) {
        *error = (bad.line ? "line " + std::to_string(bad.line) + ": " : std::string()) + bad.message;
        return false;
    }
    for (const saveformat::Record &f : functions) {
        if (f.bus == bus && f.devfn == devfn) {
            *bytes = f.bytes;
            return true;
        }
    }
    *error = "no function " + saveformat::address_text(bus, devfn) + " in the dump";
    return false;
}

bool diff_records(const Fixture &fx, const std::vector<saveformat::Record> &records, std::string *report)
{
    std::string diffs, cleared;
    int count = 0;
    for (const saveformat::Record &rec : records) {
        std::string at = saveformat::address_text(rec.bus, rec.devfn);
        int index = fx.route(rec.bus, rec.devfn).target;
        // A record whose address reaches no function counts as one difference, however many
        // registers it holds.
        if (index < 0) {
            diffs += at + ": absent\n";
            ++count;
            continue;
        }
        const Function &f = fx.functions[index];
        for (size_t r = 0; r < rec.bytes.size(); ++r) {
            uint8_t live = fx.peek(index, (uint8_t)r);
            uint8_t saved = rec.bytes[r];
            if (live == saved)
                continue;
            std::string line = at + " " + hex((unsigned)r, 2) + ": saved " + hex(saved, 2) + ", live " +
                               hex(live, 2) + "\n";
            // True when the differing bits are all write-1-to-clear. With mask 0x80, saved 0x81
            // and live 0x01 differ in 0x80 alone and are just listed; saved 0x81 and live 0x00
            // differ in 0x81, so the byte counts as a difference.
            if (((live ^ saved) & ~f.w1c[r]) == 0) {
                cleared += line;
            } else {
                diffs += line;
                ++count;
            }
        }
    }
    *report = diffs;
    if (!cleared.empty())
        *report += "Write-1-to-clear bits that no write puts back (not counted):\n" + cleared;
    *report += count ? std::to_string(count) + " difference(s)\n" : std::string("No differences\n");
    // The result rests on the count, so it can be true while the report still lists cleared bits.
    return count == 0;
}

}  // namespace sim
