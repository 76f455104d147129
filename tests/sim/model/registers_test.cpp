// The model's registers and the names that `fixkit-savefile diff` gives a
// record's registers come from one vocabulary (kitpci.h): a byte the model
// gives a behaviour (a write mask, write-1-to-clear bits, a power-on value
// of its own) is one of a register the diff names, and the bits the diff
// leaves apart as write-1-to-clear are those the model clears, so that the
// diff and `fixture diff` count the same differences.
#include <gtest/gtest.h>

#include <cstring>

#include "kitpci.h"
#include "model.h"
#include "saveformat.h"

namespace {

bool generic(const saveformat::Register &r)
{
    return strcmp(r.name, "header byte") == 0 || strcmp(r.name, "device-specific") == 0;
}

TEST(Registers, TheModelAndTheDiffKnowTheSameRegisters)
{
    const sim::Fixture fx = sim::default_fixture();
    int named = 0;
    for (const sim::Function &f : fx.functions) {
        for (const saveformat::Register &r : saveformat::register_layout(f.value.data(), f.value.size()))
            for (int k = 0; k < r.size; ++k) {
                size_t at = r.offset + k;
                std::string where = f.path + " byte " + std::to_string(at) + " (" + r.name + ")";
                bool behaves = f.wmask[at] || f.w1c[at] || f.power_on[at] != f.value[at];
                EXPECT_FALSE(generic(r) && behaves) << where << ": the model knows a register the diff does not";
                EXPECT_EQ(f.w1c[at], (uint8_t)(r.w1c >> (8 * k))) << where << ": write-1-to-clear bits";
                named += !generic(r) && behaves;
            }
    }
    EXPECT_GT(named, 100);
}

// The registers the model acts on by name are the diff's, where the model
// acts on them: a bridge's bus numbers, secondary status and bridge control,
// and the chip reset of the kit's bridges.
TEST(Registers, TheModelActsOnRegistersTheDiffNames)
{
    const sim::Fixture fx = sim::default_fixture();
    const sim::Function &bridge = fx.functions[fx.second_bridge()];
    std::vector<saveformat::Register> layout = saveformat::register_layout(bridge.value.data(), 256);
    auto name_at = [&](int offset, int width) -> std::string {
        for (const saveformat::Register &r : layout)
            if (r.offset == offset && r.size == width)
                return r.name;
        return "";
    };
    EXPECT_EQ(name_at(KIT_REG_SECONDARY_BUS, 1), "secondary bus");
    EXPECT_EQ(name_at(KIT_REG_SUBORDINATE_BUS, 1), "subordinate bus");
    EXPECT_EQ(name_at(KIT_REG_SECONDARY_STATUS, 2), "secondary status");
    EXPECT_EQ(name_at(KIT_REG_BRIDGE_CONTROL, 2), "bridge control");
    EXPECT_EQ(name_at(KIT_REG_DIAGNOSTIC_CONTROL, 1), "diagnostic control");
    EXPECT_EQ(bridge.wmask[KIT_REG_DIAGNOSTIC_CONTROL] & KIT_CHIP_RESET, KIT_CHIP_RESET);
    EXPECT_TRUE(bridge.w1c[sim::MASTER_ABORT_BYTE] & sim::MASTER_ABORT_BIT);
}

}  // namespace
