// The registers of the standard configuration headers, by name.
#include <iterator>

#include "kitpci.h"
#include "saveformat.h"

namespace saveformat {

namespace {

// Status and secondary status: parity, target and master abort, system error bits.
const uint32_t kStatusErrors = 0xF900;

// Offset, size in bytes, name and, where given, the error bits. The entries cover 0x00 to 0x0F
// without gap or overlap: the class code at 0x09 takes 3 bytes, up to 0x0B.
const Register kCommon[] = {
    {0x00, 2, "vendor ID"},     {0x02, 2, "device ID"},      {0x04, 2, "command"},
    {0x06, 2, "status", kStatusErrors},                       {0x08, 1, "revision ID"},
    {0x09, 3, "class code"},    {0x0C, 1, "cache line size"}, {0x0D, 1, "latency timer"},
    {0x0E, 1, "header type"},   {0x0F, 1, "BIST"},
};

// Continues kCommon from 0x10 to 0x3F, again without a gap, so the reserved bytes have entries
// too.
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

// The same span as kType0 for a bridge. The expansion ROM address sits at 0x38 here, not 0x30, and
// there is a second status register at 0x1E with the same error bits.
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

}  // namespace

// The entries come out in rising offset order. `count` decides only how many follow the 64-byte
// header: none for 64, 192 single bytes for 256. Offsets are stored in 8 bits, so `count` must not
// exceed 256.
std::vector<Register> register_layout(uint8_t type, size_t count)
{
    std::vector<Register> regs(std::begin(kCommon), std::end(kCommon));
    // Only the bits under KIT_HEADER_LAYOUT choose the table; the other bits of the header type
    // have no effect. A layout that is neither of the two gets one unnamed entry for each byte
    // from 0x10 to 0x3F.
    if ((type & KIT_HEADER_LAYOUT) == 0)
        regs.insert(regs.end(), std::begin(kType0), std::end(kType0));
    else if ((type & KIT_HEADER_LAYOUT) == KIT_BRIDGE_LAYOUT)
        regs.insert(regs.end(), std::begin(kType1), std::end(kType1));
    else
        for (int r = 0x10; r < 0x40; ++r)
            regs.push_back({(uint8_t)r, 1, "header byte"});
    for (size_t r = 0x40; r < count; ++r)
        regs.push_back({(uint8_t)r, 1, "device-specific"});
    return regs;
}

}  // namespace saveformat
