// The registers of a record, by the names of kitpci.h's vocabulary.
#include "kitpci.h"
#include "saveformat.h"

namespace saveformat {

namespace {

bool has_kit_identity(const uint8_t *header)
{
    // The low byte comes first, so bytes 11h 10h give 1011h.
    unsigned vendor = header[KIT_REG_VENDOR_ID] | header[KIT_REG_VENDOR_ID + 1] << 8;
    unsigned device = header[KIT_REG_DEVICE_ID] | header[KIT_REG_DEVICE_ID + 1] << 8;
    for (const kit_bridge_identity &id : KIT_BRIDGE_IDENTITIES)
        if (vendor == id.vendor_id && device == id.device_id)
            return true;
    return false;
}

}  // namespace

unsigned register_place(const uint8_t *header, size_t count)
{
    // A record too short to hold the header type byte is settled here, before any header byte is
    // read.
    if (count <= KIT_REG_HEADER_TYPE)
        return KIT_IN_OTHER;
    unsigned layout = header[KIT_REG_HEADER_TYPE] & KIT_HEADER_LAYOUT;
    if (layout == 0)
        return KIT_IN_TYPE0;
    if (layout != KIT_BRIDGE_LAYOUT)
        return KIT_IN_OTHER;
    return KIT_IN_BRIDGE | (has_kit_identity(header) ? KIT_IN_KIT_BRIDGE : 0);
}

std::vector<Register> register_layout(const uint8_t *header, size_t count)
{
    const unsigned place = register_place(header, count);
    std::vector<Register> regs;
    size_t next = 0;  // the first byte no register has taken yet
    // Gives each byte from `next` up to `end` an entry of its own, stopping at the end of the
    // record.
    auto bytes_up_to = [&](size_t end) {
        for (; next < end && next < count; ++next)
            regs.push_back({(uint8_t)next, 1, next < 0x40 ? "header byte" : "device-specific"});
    };
    // The rows of one place must come in rising offsets without overlap, because `next` is set
    // from each row taken. With `next` at 2, a row at 4 of width 2 first yields single bytes 2 and
    // 3, then moves `next` to 6. A row reaching past `count` is skipped, and what the record has
    // of it comes out as single bytes.
    for (const kit_register &r : KIT_REGISTER_TABLE) {
        if (!(r.where & place) || r.offset + r.width > count)
            continue;
        bytes_up_to(r.offset);
        regs.push_back({r.offset, r.width, r.name, (uint32_t)r.w1c});
        next = r.offset + r.width;
    }
    bytes_up_to(count);
    return regs;
}

}  // namespace saveformat
