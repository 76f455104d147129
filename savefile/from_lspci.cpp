// from-lspci: what the store tool would save on the machine of an lspci dump.
#include <cstdio>
#include <map>

#include "kitpci.h"
#include "savefile.h"

namespace savefile {

namespace {

// Picks out of a parsed dump the records a save file holds: two bridges, then the functions on the
// bus behind the second. records_from_dump wraps the dump in a Machine, which looks functions up
// by address or by identity, finds the first bridge, and follows secondary bus numbers from there
// to the second bridge and to the card bus. A check that fails goes through fail, which fills in
// the Error and returns false, so the caller's records stay as they were.
bool fail(Error *error, int line, const std::string &message)
{
    error->line = line;
    error->message = message;
    return false;
}

// Configuration space is little-endian: bytes 11h 10h read as 1011h. The record must hold reg + 1
// as well as reg.
uint16_t word_at(const Record &r, int reg)
{
    return (uint16_t)(r.bytes[reg] | r.bytes[reg + 1] << 8);
}

std::string identity(const Record &r)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04x:%04x", word_at(r, KIT_REG_VENDOR_ID), word_at(r, KIT_REG_DEVICE_ID));
    return buf;
}

std::string address(const Record &r)
{
    return saveformat::address_text(r.bus, r.devfn);
}

std::string header_type(const Record &r)
{
    char buf[32];
    snprintf(buf, sizeof buf, "header type 0x%02x", r.bytes[KIT_REG_HEADER_TYPE]);
    return buf;
}

// Only the layout bits of the header type are compared, so the byte's other bits do not matter.
bool is_pci_bridge(const Record &r)
{
    return (r.bytes[KIT_REG_HEADER_TYPE] & KIT_HEADER_LAYOUT) == KIT_BRIDGE_LAYOUT;
}

// The dump's functions as the store tool meets them through the PCI BIOS.
class Machine {
public:
    // Keeps pointers into the dump, not copies, so the dump must outlive the Machine and must not
    // change while it is in use. The key puts the bus above the devfn, so the map iterates in the
    // order search needs; 02:08.0 becomes 0240h.
    explicit Machine(const std::vector<Record> &dump)
    {
        for (const Record &r : dump)
            at_[r.bus << 8 | r.devfn] = &r;
    }

    // The function that answers at an address (vendor ID not FFFFh), or null.
    const Record *function(uint8_t bus, uint8_t devfn) const
    {
        auto it = at_.find(bus << 8 | devfn);
        return it == at_.end() || word_at(*it->second, KIT_REG_VENDOR_ID) == 0xFFFF ? nullptr : it->second;
    }

    // The firmware's device search: the index-th function of that identity,
    // buses and devices ascending, functions 1-7 of multi-function devices only.
    const Record *search(uint16_t vendor, uint16_t device, int index) const
    {
        for (const auto &entry : at_) {
            const Record &r = *entry.second;
            uint16_t v = word_at(r, KIT_REG_VENDOR_ID);
            if (v == 0xFFFF || v == 0x0000)
                continue;
            // A function above 0 counts only if function 0 of its device answers and has the
            // multi-function bit; clearing the low three bits of devfn gives that function 0, as
            // 43h gives 40h.
            if (r.devfn & 7) {
                const Record *f0 = function(r.bus, (uint8_t)(r.devfn & ~7));
                if (!f0 || !(f0->bytes[KIT_REG_HEADER_TYPE] & KIT_MULTI_FUNCTION))
                    continue;
            }
            // The index counts down only on a match, since && stops earlier otherwise. With index
            // 1 the first match compares 1 and leaves 0, and the second one is returned.
            if (v == vendor && word_at(r, KIT_REG_DEVICE_ID) == device && index-- == 0)
                return &r;
        }
        return nullptr;
    }

private:
    std::map<int, const Record *> at_;
};

bool is_kit_bridge(const Record &r)
{
    for (const kit_bridge_identity &id : KIT_BRIDGE_IDENTITIES)
        if (word_at(r, KIT_REG_VENDOR_ID) == id.vendor_id && word_at(r, KIT_REG_DEVICE_ID) == id.device_id)
            return true;
    return false;
}

// The kit's bridge identities in their order: "1011:0024, ... or 8086:b152".
std::string bridge_identities()
{
    std::string out;
    for (int i = 0; i < KIT_BRIDGE_IDENTITY_COUNT; ++i) {
        char id[16];
        snprintf(id, sizeof id, "%04x:%04x", KIT_BRIDGE_IDENTITIES[i].vendor_id,
                 KIT_BRIDGE_IDENTITIES[i].device_id);
        if (i > 0)
            out += i + 1 == KIT_BRIDGE_IDENTITY_COUNT ? " or " : ", ";
        out += id;
    }
    return out;
}

// The index-th bridge of each identity in turn, as the store tool tries them.
const Record *search_pairs(const Machine &m, int index)
{
    // An identity with too few bridges gives null and the next is tried. One bridge each of two
    // identities therefore has a hit for index 0 and none for index 1.
    for (const kit_bridge_identity &id : KIT_BRIDGE_IDENTITIES)
        if (const Record *r = m.search(id.vendor_id, id.device_id, index))
            return r;
    return nullptr;
}

// `needs` says what wants all 256 bytes of the function: "its bridge record".
bool check_full(const Record &r, const std::string &role, const char *needs, Error *error)
{
    if (r.bytes.size() >= KIT_BRIDGE_RECORD_BYTES)
        return true;
    return fail(error, r.line,
                address(r) + ", " + role + ", has " + std::to_string(r.bytes.size()) + " bytes in the dump; " +
                    needs + " needs all 256 (lspci -xxx, as root)");
}

// A bridge whose secondary bus is 0, or not above its own bus, has not been
// configured (a dump taken after the power cycle): the store tool refuses
// such a pair (outcome 0x0012), and a restore of it would send the card's
// records to the motherboard's bus. With both configured, the card's bus
// lies above both bridges' buses, so neither is saved again as the card's.
bool check_configured(const Record &r, const std::string &role, Error *error)
{
    int secondary = r.bytes[KIT_REG_SECONDARY_BUS];
    if (secondary != 0 && secondary > r.bus)
        return true;
    return fail(error, r.line,
                address(r) + ", " + role + ", has secondary bus " + std::to_string(secondary) +
                    ", not above its own bus " + std::to_string(r.bus) +
                    ": it is not configured (take the dump before the power cycle)");
}

}  // namespace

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
            return fail(error, 0,
                        "no function " + saveformat::address_text(bus, devfn) + " (--bridges) in the dump");
        if (!is_pci_bridge(*first))
            return fail(error, first->line,
                        address(*first) + " (--bridges) is not a PCI-to-PCI bridge (" + header_type(*first) + ")");
    } else {
        const Record *hit0 = search_pairs(m, 0);
        if (!hit0)
            return fail(error, 0,
                        std::string("no bridge of the kit's identities (") + bridge_identities() +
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
    if (!check_full(*first, "the first bridge", "its bridge record", error) ||
        !check_configured(*first, "the first bridge", error))
        return false;
    uint8_t bus = first->bytes[KIT_REG_SECONDARY_BUS];
    const Record *second = m.function(bus, KIT_SECOND_BRIDGE_DEV_FUNC);
    if (!second)
        return fail(error, first->line,
                    "no second bridge at " + saveformat::address_text(bus, KIT_SECOND_BRIDGE_DEV_FUNC) +
                        ", device 8 function 0 on the secondary bus of the first bridge " + address(*first));
    if (first_bridge >= 0 && !is_pci_bridge(*second))
        return fail(error, second->line,
                    address(*second) + ", behind the first bridge, is not a PCI-to-PCI bridge (" + header_type(*second) +
                        ")");
    if (first_bridge < 0 && !is_kit_bridge(*second))
        return fail(error, second->line,
                    address(*second) + ", behind the first bridge, is " + identity(*second) +
                        ", not a bridge of the kit's identities (" + bridge_identities() + ")");
    if (!check_full(*second, "the second bridge", "its bridge record", error) ||
        !check_configured(*second, "the second bridge", error))
        return false;
    std::vector<Record> out = {*first, *second};
    uint8_t card_bus = second->bytes[KIT_REG_SECONDARY_BUS];
    for (int dev = 0; dev < 32; ++dev) {
        for (int fn = 0; fn < 8; ++fn) {
            const Record *f = m.function(card_bus, (uint8_t)(dev << 3 | fn));
            if (!f) {
                if (fn == 0)
                    break;
                continue;
            }
            if (full_space && !check_full(*f, "a card function", "--full-space", error))
                return false;
            Record rec = *f;
            rec.bytes.resize(full_space ? KIT_BRIDGE_RECORD_BYTES : KIT_CARD_RECORD_BYTES);
            out.push_back(rec);
            if (fn == 0 && f->bytes[KIT_REG_HEADER_TYPE] != 0x80)
                break;
        }
    }
    for (Record &r : out)
        r.line = 0;
    *records = out;
    return true;
}

}  // namespace savefile
