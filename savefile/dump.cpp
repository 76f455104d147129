// lspci dumps: reading one, writing save file records as one, and finding in
// one what the store tool would save.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "fixfile.h"
#include "model.h"
#include "savefile.h"

namespace savefile {

namespace {

bool fail(Error *error, int line, const std::string &message)
{
    error->line = line;
    error->message = message;
    return false;
}

bool all_hex(const std::string &s, size_t min, size_t max)
{
    if (s.size() < min || s.size() > max)
        return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

// The first word of a title line: "BB:DD.F" or "DDDD:BB:DD.F".
bool parse_title(const std::string &word, unsigned long *domain, uint8_t *bus, uint8_t *devfn)
{
    std::string rest = word;
    *domain = 0;
    size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
        if (!all_hex(rest.substr(0, colon), 4, 8))
            return false;
        *domain = strtoul(rest.substr(0, colon).c_str(), nullptr, 16);
        rest = rest.substr(colon + 1);
    }
    if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.' || !all_hex(rest.substr(0, 2), 2, 2) ||
        !all_hex(rest.substr(3, 2), 2, 2) || rest[6] < '0' || rest[6] > '7')
        return false;
    unsigned long dev = strtoul(rest.substr(3, 2).c_str(), nullptr, 16);
    if (dev > 31)
        return false;
    *bus = (uint8_t)strtoul(rest.substr(0, 2).c_str(), nullptr, 16);
    *devfn = (uint8_t)(dev << 3 | (unsigned)(rest[6] - '0'));
    return true;
}

bool blank(const std::string &line)
{
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

uint16_t word_at(const Record &r, int reg)
{
    return (uint16_t)(r.bytes[reg] | r.bytes[reg + 1] << 8);
}

std::string identity(const Record &r)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04x:%04x", word_at(r, 0), word_at(r, 2));
    return buf;
}

std::string address(const Record &r)
{
    return sim::address_text(r.bus, r.devfn);
}

std::string header_type(const Record &r)
{
    char buf[32];
    snprintf(buf, sizeof buf, "header type 0x%02x", r.bytes[0x0E]);
    return buf;
}

const uint8_t REG_HEADER_TYPE = 0x0E;
const uint8_t REG_SECONDARY_BUS = 0x19;

bool is_pci_bridge(const Record &r)
{
    return (r.bytes[REG_HEADER_TYPE] & 0x7F) == 0x01;
}

// The dump's functions as the store tool meets them through the PCI BIOS.
class Machine {
public:
    explicit Machine(const std::vector<Record> &dump)
    {
        for (const Record &r : dump)
            at_[r.bus << 8 | r.devfn] = &r;
    }

    // The function that answers at an address (vendor ID not FFFFh), or null.
    const Record *function(uint8_t bus, uint8_t devfn) const
    {
        auto it = at_.find(bus << 8 | devfn);
        return it == at_.end() || word_at(*it->second, 0) == 0xFFFF ? nullptr : it->second;
    }

    // The firmware's device search: the index-th function of that identity,
    // buses and devices ascending, functions 1-7 of multi-function devices only.
    const Record *search(uint16_t vendor, uint16_t device, int index) const
    {
        for (const auto &entry : at_) {
            const Record &r = *entry.second;
            uint16_t v = word_at(r, 0);
            if (v == 0xFFFF || v == 0x0000)
                continue;
            if (r.devfn & 7) {
                const Record *f0 = function(r.bus, (uint8_t)(r.devfn & ~7));
                if (!f0 || !(f0->bytes[REG_HEADER_TYPE] & 0x80))
                    continue;
            }
            if (v == vendor && word_at(r, 2) == device && index-- == 0)
                return &r;
        }
        return nullptr;
    }

private:
    std::map<int, const Record *> at_;
};

struct Identity {
    uint16_t vendor, device;
};
// The bridge identities the store tool looks for, in the order it tries them.
const Identity kBridgePairs[] = {{0x1011, 0x0024}, {0x8086, 0xB152}};
const char *kPairsText = "1011:0024 or 8086:b152";

bool is_kit_bridge(const Record &r)
{
    for (const Identity &id : kBridgePairs)
        if (word_at(r, 0) == id.vendor && word_at(r, 2) == id.device)
            return true;
    return false;
}

const Record *search_pairs(const Machine &m, int index)
{
    for (const Identity &id : kBridgePairs)
        if (const Record *r = m.search(id.vendor, id.device, index))
            return r;
    return nullptr;
}

// `needs` says what wants all 256 bytes of the function: "its bridge record".
bool check_full(const Record &r, const std::string &role, const char *needs, Error *error)
{
    if (r.bytes.size() >= 256)
        return true;
    return fail(error, r.line,
                address(r) + ", " + role + ", has " + std::to_string(r.bytes.size()) + " bytes in the dump; " +
                    needs + " needs all 256 (lspci -xxx, as root)");
}

}  // namespace

bool parse_dump(const std::string &text, std::vector<Record> *functions, Error *error)
{
    std::vector<std::string> lines = split_lines(text);
    std::vector<Record> out;
    std::map<unsigned long long, int> seen;   // domain, bus, devfn -> title line
    bool open = false;      // a function's title read, its block not ended
    bool keep = false;      // that function is in domain 0
    Record cur;
    auto finish = [&]() {
        if (!open)
            return true;
        open = false;
        size_t rows = cur.bytes.size() / 16;
        if (rows == 0)
            return fail(error, cur.line,
                        address(cur) + " has no register rows; take the dump with lspci -xxx (as root)");
        if (rows != 4 && rows != 16 && rows != 256)
            return fail(error, cur.line,
                        address(cur) + " has " + std::to_string(rows) +
                            " register rows; lspci -x prints 4, -xxx 16 and -xxxx 256");
        if (cur.bytes.size() > 256)
            cur.bytes.resize(256);
        if (keep)
            out.push_back(cur);
        return true;
    };
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        int line_no = (int)n + 1;
        if (blank(line)) {
            if (!finish())
                return false;
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // What lspci -v decodes, between a title and its rows.
            if (!open)
                return fail(error, line_no, "an indented line outside a function (no title line above it)");
            continue;
        }
        std::string first = line.substr(0, line.find_first_of(" \t"));
        unsigned long domain;
        uint8_t bus, devfn;
        if (parse_title(first, &domain, &bus, &devfn)) {
            if (!finish())
                return false;
            auto dup = seen.emplace((unsigned long long)domain << 16 | bus << 8 | devfn, line_no);
            if (!dup.second)
                return fail(error, line_no,
                            first + " is in the dump twice (first at line " + std::to_string(dup.first->second) +
                                ")");
            cur = Record();
            cur.line = line_no;
            cur.bus = bus;
            cur.devfn = devfn;
            open = true;
            keep = domain == 0;
            continue;
        }
        if (first.size() < 3 || first.back() != ':' || !all_hex(first.substr(0, first.size() - 1), 2, 3))
            return fail(error, line_no,
                        "not a line of an lspci dump: expected a function's title (BB:DD.F ...), a register "
                        "row (RR: and 16 hex bytes) or an empty line");
        std::string row = first.substr(0, first.size() - 1);
        if (!open)
            return fail(error, line_no, "register row " + row + " outside a function (no title line above it)");
        unsigned long offset = strtoul(row.c_str(), nullptr, 16);
        char want[8];
        snprintf(want, sizeof want, "%02zx", cur.bytes.size());
        if (offset != cur.bytes.size())
            return fail(error, line_no,
                        "register row " + row + " of " + address(cur) + " out of place: expected row " + want +
                            " (rows run 00, 10, 20, ... with none left out)");
        std::vector<std::string> bytes;
        std::istringstream row_bytes(line.substr(first.size()));
        for (std::string b; row_bytes >> b;)
            bytes.push_back(b);
        if (bytes.size() != 16)
            return fail(error, line_no,
                        "register row " + row + " of " + address(cur) + " has " + std::to_string(bytes.size()) +
                            " bytes, not 16");
        for (const std::string &b : bytes) {
            if (!all_hex(b, 2, 2))
                return fail(error, line_no,
                            "register row " + row + " of " + address(cur) + ": '" + b +
                                "' is not a two-digit hex byte");
            cur.bytes.push_back((uint8_t)strtoul(b.c_str(), nullptr, 16));
        }
    }
    if (!finish())
        return false;
    *functions = out;
    return true;
}

std::string format_dump(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &rec : records) {
        // A fixture of this one function names it as `fixture show` does.
        sim::Fixture fx;
        sim::Function f;
        std::copy(rec.bytes.begin(), rec.bytes.begin() + std::min<size_t>(rec.bytes.size(), 256), f.value.begin());
        fx.functions.push_back(f);
        out += address(rec) + " " + sim::lspci_title(fx, 0) + "\n" +
               sim::lspci_rows(rec.bytes.data(), (int)rec.bytes.size()) + "\n";
    }
    return out;
}

bool records_from_dump(const std::vector<Record> &dump, int first_bridge, std::vector<Record> *records,
                       Error *error, bool full_space)
{
    if (dump.empty())
        return fail(error, 0, "no function in the dump (lspci -xxx, taken as root, prints them)");
    Machine m(dump);
    const Record *first = nullptr;
    if (first_bridge >= 0) {
        uint8_t bus = (uint8_t)(first_bridge >> 8), devfn = (uint8_t)first_bridge;
        first = m.function(bus, devfn);
        if (!first)
            return fail(error, 0, "no function " + sim::address_text(bus, devfn) + " (--bridges) in the dump");
        if (!is_pci_bridge(*first))
            return fail(error, first->line,
                        address(*first) + " (--bridges) is not a PCI-to-PCI bridge (" + header_type(*first) + ")");
    } else {
        const Record *hit0 = search_pairs(m, 0);
        if (!hit0)
            return fail(error, 0,
                        std::string("no bridge of the kit's identities (") + kPairsText +
                            ") in the dump; name the first bridge with --bridges BB:DD.F");
        const Record *hit1 = search_pairs(m, 1);
        if (!hit1)
            return fail(error, 0,
                        "only one bridge of the kit's identities in the dump (" + address(*hit0) + ", " +
                            identity(*hit0) +
                            "); the store tool needs two of one identity. Name the first bridge with "
                            "--bridges BB:DD.F");
        first = hit1->bus < hit0->bus ? hit1 : hit0;
    }
    if (!check_full(*first, "the first bridge", "its bridge record", error))
        return false;
    uint8_t bus = first->bytes[REG_SECONDARY_BUS];
    const Record *second = m.function(bus, 0x40);
    if (!second)
        return fail(error, first->line,
                    "no second bridge at " + sim::address_text(bus, 0x40) + ", device 8 function 0 on the secondary bus of the first bridge " +
                        address(*first));
    if (first_bridge >= 0 && !is_pci_bridge(*second))
        return fail(error, second->line,
                    address(*second) + ", behind the first bridge, is not a PCI-to-PCI bridge (" + header_type(*second) +
                        ")");
    if (first_bridge < 0 && !is_kit_bridge(*second))
        return fail(error, second->line,
                    address(*second) + ", behind the first bridge, is " + identity(*second) +
                        ", not a bridge of the kit's identities (" + kPairsText + ")");
    if (!check_full(*second, "the second bridge", "its bridge record", error))
        return false;
    std::vector<Record> out = {*first, *second};
    uint8_t card_bus = second->bytes[REG_SECONDARY_BUS];
    for (int dev = 0; dev < 32; ++dev) {
        for (int fn = 0; fn < 8; ++fn) {
            const Record *f = m.function(card_bus, (uint8_t)(dev << 3 | fn));
            if (!f) {
                if (fn == 0)
                    break;
                continue;
            }
            // A card bus that holds a bridge of the pair (bus numbers that
            // loop back) would save that bridge twice: a file the save file
            // reader refuses, and that a restore would write twice.
            if (f == first || f == second)
                return fail(error, f->line,
                            address(*f) + " sits on the card's bus " + std::to_string(card_bus) +
                                " (the secondary bus of the second bridge " + address(*second) +
                                ") and would be saved twice");
            if (full_space && !check_full(*f, "a card function", "--full-space", error))
                return false;
            Record rec = *f;
            rec.bytes.resize(full_space ? 256 : 64);
            out.push_back(rec);
            if (fn == 0 && f->bytes[REG_HEADER_TYPE] != 0x80)
                break;
        }
    }
    for (Record &r : out)
        r.line = 0;
    *records = out;
    return true;
}

}  // namespace savefile
