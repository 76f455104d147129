// The register vocabulary (kitpci.h) and the layouts that name a record's
// registers by it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kitpci.h"
#include "saveformat.h"

namespace {

// Each row fits its width and register space; rows of a standard header's
// layout cover 00h-3Fh once, in the order of their offsets; the kit's own
// are beyond it.
TEST(Vocabulary, EachStandardHeaderIsCoveredOnce)
{
    for (unsigned place : {(unsigned)KIT_IN_TYPE0, (unsigned)KIT_IN_BRIDGE}) {
        unsigned next = 0;
        for (const kit_register &r : KIT_REGISTER_TABLE) {
            ASSERT_TRUE(r.width == 1 || r.width == 2 || r.width == 3 || r.width == 4) << r.name;
            EXPECT_EQ(r.w1c >> (8 * r.width), 0u) << r.name << ": bits beyond its width";
            EXPECT_NE(std::string(r.name), "") << r.offset;
            if (!(r.where & place))
                continue;
            EXPECT_EQ(r.offset, next) << r.name << " in place " << place;
            next = r.offset + r.width;
        }
        EXPECT_EQ(next, 0x40u) << "place " << place;
    }
    for (const kit_register &r : KIT_REGISTER_TABLE)
        if (r.where & KIT_IN_KIT_BRIDGE) {
            EXPECT_EQ(r.where, (unsigned)KIT_IN_KIT_BRIDGE) << r.name;
            EXPECT_GE(r.offset, 0x40) << r.name;
        }
    EXPECT_EQ(KIT_REG_DIAGNOSTIC_CONTROL, 0x41);
    EXPECT_EQ(KIT_WIDTH_BRIDGE_CONTROL, 2);
}

struct LayoutCase {
    const char *name;
    uint16_t vendor, device;
    uint8_t header_type;
    size_t count;
    std::vector<std::pair<int, const char *>> named;  // offset, name (or null: no register starts there)
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class RegisterLayout : public ::testing::TestWithParam<LayoutCase> {};

// A record's layout names the registers of its place and a byte each
// between them, every byte of the record once.
TEST_P(RegisterLayout, NamesThePlacesRegisters)
{
    const LayoutCase &c = GetParam();
    std::array<uint8_t, 256> bytes{};
    bytes[0] = (uint8_t)c.vendor;
    bytes[1] = (uint8_t)(c.vendor >> 8);
    bytes[2] = (uint8_t)c.device;
    bytes[3] = (uint8_t)(c.device >> 8);
    bytes[KIT_REG_HEADER_TYPE] = c.header_type;
    std::vector<saveformat::Register> layout = saveformat::register_layout(bytes.data(), c.count);
    size_t next = 0;
    for (const saveformat::Register &r : layout) {
        EXPECT_EQ(r.offset, next) << r.name;
        next = r.offset + r.size;
    }
    EXPECT_EQ(next, c.count);
    for (const auto &want : c.named) {
        const saveformat::Register *found = nullptr;
        for (const saveformat::Register &r : layout)
            if (r.offset == want.first)
                found = &r;
        if (!want.second) {
            EXPECT_EQ(found, nullptr) << "a register at " << want.first;
            continue;
        }
        ASSERT_NE(found, nullptr) << want.second;
        EXPECT_STREQ(found->name, want.second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, RegisterLayout,
    ::testing::Values(
        LayoutCase{"KitBridge", KIT_VENDOR_ID, KIT_DEVICE_ID, KIT_BRIDGE_LAYOUT, 256,
                   {{0x19, "secondary bus"}, {0x1E, "secondary status"}, {0x1F, nullptr}, {0x3E, "bridge control"},
                    {0x40, "chip control"}, {0x41, "diagnostic control"}, {0x42, "arbiter control"},
                    {0x44, "device-specific"}, {0xFF, "device-specific"}}},
        LayoutCase{"SecondPairMultiFunction", KIT_VENDOR_ID2, KIT_DEVICE_ID2, KIT_BRIDGE_LAYOUT | KIT_MULTI_FUNCTION,
                   256, {{0x41, "diagnostic control"}}},
        LayoutCase{"AnotherBridge", 0x1B36, 0x0001, KIT_BRIDGE_LAYOUT, 256,
                   {{0x18, "primary bus"}, {0x40, "device-specific"}, {0x41, "device-specific"}}},
        LayoutCase{"TypeZeroOfTheKitsIdentity", KIT_VENDOR_ID, KIT_DEVICE_ID, 0x00, 256,
                   {{0x18, "BAR 2"}, {0x3E, "min grant"}, {0x3F, "max latency"}, {0x41, "device-specific"}}},
        LayoutCase{"CardRecord", 0x10EE, 0x7021, 0x80, 64,
                   {{0x10, "BAR 0"}, {0x2C, "subsystem vendor ID"}, {0x3C, "interrupt line"}}},
        LayoutCase{"CardBusHeader", 0x104C, 0xAC56, 0x02, 256,
                   {{0x06, "status"}, {0x10, "header byte"}, {0x3F, "header byte"}, {0x40, "device-specific"}}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

}  // namespace
