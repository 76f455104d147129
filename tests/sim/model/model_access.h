// What the model's tests share: configuration accesses to a fixture that
// must succeed, and faults injected from their words.
#ifndef TESTS_SIM_MODEL_MODEL_ACCESS_H
#define TESTS_SIM_MODEL_MODEL_ACCESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model.h"
#include "saveformat.h"

namespace modeltest {

struct Access {
    uint8_t bus, devfn, reg;
    int width;
    uint32_t value;
};

constexpr uint8_t DF(int dev, int fn) { return (uint8_t)(dev << 3 | fn); }

inline uint32_t read(sim::Fixture &fx, uint8_t bus, uint8_t devfn, uint8_t reg, int width = 4)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(fx.read(bus, devfn, reg, width, &v), 0) << saveformat::address_text(bus, devfn);
    return v;
}

inline void write(sim::Fixture &fx, const Access &a)
{
    ASSERT_EQ(fx.write(a.bus, a.devfn, a.reg, a.width, a.value), 0);
}

inline void inject(sim::Fixture &fx, const std::vector<std::string> &words)
{
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault(words, &f, &error)) << error;
    fx.add_fault(f);
}

}  // namespace modeltest

#endif
