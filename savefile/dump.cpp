// lspci dumps: writing save file records as one, and finding in one what
// the store tool would save.
#include <cstdio>
#include <map>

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

// Low byte first, as configuration space is laid out: bytes 11 10 at reg make 0x1011. The record
// must reach reg + 1.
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

// Bit 7 of the header type only marks a multi-function device, so it is masked off: 0x01 and 0x81
// both pass.
bool is_pci_bridge(const Record &r)
{
    return (r.bytes[REG_HEADER_TYPE] & 0x7F) == 0x01;
}

// The dump's functions as the store tool meets them through the PCI BIOS.
class Machine {
public:
    // The map keeps pointers into the dump, so the vector must outlive the Machine and stay
    // unchanged. Of two records with one address the later is kept. The key, bus << 8 | devfn,
    // makes a walk of the map ascend by bus, then device, then function, which is the order search
    // promises.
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
            // A vendor ID of 0000h is passed over here, although function() would still return
            // such a record.
            if (v == 0xFFFF || v == 0x0000)
                continue;
            // Functions 1-7 count only if function 0 of the same device answers and has bit 7 of
            // its header type set; a dump may list them without that.
            if (r.devfn & 7) {
                const Record *f0 = function(r.bus, (uint8_t)(r.devfn & ~7));
                if (!f0 || !(f0->bytes[REG_HEADER_TYPE] & 0x80))
                    continue;
            }
            // The index drops only on a match of both IDs, because && stops before it otherwise.
            // With index 1 the first match lowers it to 0 and the second is returned.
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
// Wording of kBridgePairs for the error messages; the two must be changed together.
const char *kPairsText = "1011:0024 or 8086:b152";

bool is_kit_bridge(const Record &r)
{
    for (const Identity &id : kBridgePairs)
        if (word_at(r, 0) == id.vendor && word_at(r, 2) == id.device)
            return true;
    return false;
}

// The index is counted afresh within each identity, not across the table: with one bridge of each
// identity, index 0 finds the first entry's bridge and index 1 finds nothing.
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

std::string format_dump(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &rec : records) {
        // A fixture of this one function names it as `fixture show` does.
        sim::Fixture fx;
        sim::Function f;
        // At most 256 bytes go into the function that supplies the title, while the rows below
        // print every byte the record has. A 64-byte card record therefore leaves the rest of
        // f.value as it was constructed.
        std::copy(rec.bytes.begin(), rec.bytes.begin() + std::min<size_t>(rec.bytes.size(), 256), f.value.begin());
        fx.functions.push_back(f);
        out += address(rec) + " " + sim::lspci_title(fx, 0) + "\n" +
               sim::lspci_rows(rec.bytes.data(), (int)rec.bytes.size()) + "\n";
    }
    return out;
}

// Follows the bus numbers held in the dump: first bridge, its secondary bus, second bridge, its
// secondary bus, card functions. The result has that order, both bridges first. On failure
// *records is left untouched and *error says why.
bool records_from_dump(const std::vector<Record> &dump, int first_bridge, std::vector<Record> *records,
                       Error *error, bool full_space)
{
    if (dump.empty())
        return fail(error, 0, "no function in the dump (lspci -xxx, taken as root, prints them)");
    Machine m(dump);
    const Record *first = nullptr;
    // A value of 0 or more is an address packed as bus << 8 | devfn, so 0x0240 means bus 2, device
    // 8, function 0; a negative one asks for the search by identity. A named bridge may have any
    // identity but must have a bridge header.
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
        // The bridge on the lower bus is taken as the first of the pair; on equal buses the
        // earlier hit stays.
        first = hit1->bus < hit0->bus ? hit1 : hit0;
    }
    // Comes before the secondary bus is read, so register 0x19 is sure to be there.
    if (!check_full(*first, "the first bridge", "its bridge record", error))
        return false;
    uint8_t bus = first->bytes[REG_SECONDARY_BUS];
    // 0x40 is device 8, function 0: 8 << 3 | 0.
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
                // Without function 0 the device counts as empty and its other functions aren't
                // looked at; a gap among functions 1-7 is merely skipped.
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
            // Works on a copy, as the dump is const. The resize cuts a longer record down to the
            // 64-byte standard header, or to 256 bytes in full-space mode, where check_full has
            // already ruled out a shorter one.
            Record rec = *f;
            rec.bytes.resize(full_space ? 256 : 64);
            out.push_back(rec);
            if (fn == 0 && f->bytes[REG_HEADER_TYPE] != 0x80)
                break;
        }
    }
    // The copied line numbers point into the dump and mean nothing for the new records.
    for (Record &r : out)
        r.line = 0;
    *records = out;
    return true;
}

}  // namespace savefile
