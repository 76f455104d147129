// The faults: each overlaid on the default fixture, what the firmware's own
// search still reads, their arguments checked, and which fault decides where
// several would.
#include <gtest/gtest.h>

#include "model.h"
#include "model_access.h"
#include "model_config_space.h"
#include "saveformat.h"

namespace {

using sim::Fixture;
using modeltest::DF;
using modeltest::read;
using modeltest::write;

struct Probe {
    uint8_t bus, devfn, reg;
    int width;
    uint8_t status;    // expected status
    uint32_t value;    // expected value when the status is 0
};

struct FaultCase {
    const char *name;
    std::vector<std::string> fault;
    std::vector<Probe> probes;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, OverlaysTheModel)
{
    const FaultCase &c = GetParam();
    Fixture fx = sim::default_fixture();
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault(c.fault, &f, &error)) << error;
    fx.add_fault(f);
    for (const Probe &p : c.probes) {
        uint32_t v = 0x5A5A5A5A;
        uint8_t status = fx.read(p.bus, p.devfn, p.reg, p.width, &v);
        std::string where = saveformat::address_text(p.bus, p.devfn) + " reg " + std::to_string(p.reg);
        EXPECT_EQ(status, p.status) << where;
        EXPECT_EQ(v, p.status ? 0x5A5A5A5Au : p.value) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, FaultTest,
    ::testing::Values(
        FaultCase{"ReadFail", {"read-fail", "02:00.0", "0e"},
                  {{2, DF(0, 0), 0x0E, 1, 0x87, 0}, {2, DF(0, 0), 0x0C, 4, 0x87, 0},
                   {2, DF(0, 0), 0x0D, 1, 0, 0x40}, {2, DF(0, 1), 0x0E, 1, 0, 0x80}}},
        FaultCase{"ReadFailStatus", {"read-fail", "00:05.0", "0x19", "86"}, {{0, DF(5, 0), 0x18, 2, 0x86, 0}}},
        FaultCase{"NoFirstBridge", {"no-first-bridge"},
                  {{0, DF(5, 0), 0, 4, 0, 0xFFFFFFFF}, {1, DF(8, 0), 0, 4, 0, 0xFFFFFFFF},
                   {0, DF(1, 0), 0, 2, 0, 0x8086}}},
        FaultCase{"NoSecondBridge", {"no-second-bridge"},
                  {{0, DF(5, 0), 0, 4, 0, 0x00241011}, {1, DF(8, 0), 0, 4, 0, 0xFFFFFFFF},
                   {2, DF(0, 0), 0, 4, 0, 0xFFFFFFFF}}},
        FaultCase{"BridgesSecondPair", {"bridges-second-pair"},
                  {{0, DF(5, 0), 0, 4, 0, 0xB1528086}, {1, DF(8, 0), 0, 4, 0, 0xB1528086},
                   {1, DF(8, 0), 2, 2, 0, 0xB152}, {2, DF(0, 0), 0, 4, 0, 0x702110EE}}},
        FaultCase{"BridgesMixedPair", {"bridges-mixed-pair"},
                  {{0, DF(5, 0), 0, 4, 0, 0x00241011}, {1, DF(8, 0), 0, 4, 0, 0xB1528086}}},
        FaultCase{"SecondBridgeDev", {"second-bridge-dev", "3"},
                  {{1, DF(8, 0), 0, 4, 0, 0xFFFFFFFF}, {1, DF(3, 0), 0, 4, 0, 0x00241011},
                   {2, DF(4, 0), 0, 4, 0, 0x703010EE}}},
        FaultCase{"NoCard", {"no-card"},
                  {{2, DF(0, 0), 0, 4, 0, 0xFFFFFFFF}, {2, DF(4, 0), 0, 4, 0, 0xFFFFFFFF},
                   {1, DF(8, 0), 0, 4, 0, 0x00241011}}},
        FaultCase{"Absent", {"absent", "02:00.1"},
                  {{2, DF(0, 1), 0, 4, 0, 0xFFFFFFFF}, {2, DF(0, 3), 0, 2, 0, 0x10EE}}},
        FaultCase{"PresenceFail", {"presence-fail", "02:00.1"},
                  {{2, DF(0, 1), 0, 2, 0x87, 0}, {2, DF(0, 1), 0x0E, 1, 0, 0x80}}},
        FaultCase{"CommandBit7", {"command-bit7", "02:04.0"},
                  {{2, DF(4, 0), 0x04, 2, 0, 0x0086}, {2, DF(0, 0), 0x04, 2, 0, 0x0006}}}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(Faults, ReadFailuresLeaveTheFirmwaresSearchAlone)
{
    Fixture fx = sim::default_fixture();
    sim::ModelConfigSpace config(&fx);
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"read-fail", "01:08.0", "02"}, {"presence-fail", "01:08.0"}}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(words, &f, &error));
        fx.add_fault(f);
    }
    uint32_t v = 0;
    EXPECT_EQ(config.read(1, DF(8, 0), 0x00, 4, &v), 0x87);
    EXPECT_EQ(config.search_read(1, DF(8, 0), 0x00, 4, &v), 0);
    EXPECT_EQ(v, 0x00241011u);
}

TEST(Faults, WriteFaults)
{
    Fixture fx = sim::default_fixture();
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault({"write-fail", "02:00.0", "0x05"}, &f, &error));
    fx.add_fault(f);
    ASSERT_TRUE(sim::parse_fault({"stuck", "02:04.0", "3c", "2"}, &f, &error));
    fx.add_fault(f);
    EXPECT_EQ(fx.write(2, DF(0, 0), 0x04, 4, 0x00000000), 0x87);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x04, 2), 0x0006u);
    EXPECT_EQ(fx.write(2, DF(0, 0), 0x3C, 1, 0x09), 0);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x3C, 1), 0x09u);
    for (uint32_t line : {0x01u, 0x02u, 0x03u})
        write(fx, {2, DF(4, 0), 0x3C, 4, 0x00000100 | line});
    EXPECT_EQ(read(fx, 2, DF(4, 0), 0x3C, 1), 0x03u);  // kept from the third write on
    EXPECT_EQ(fx.faults.back().writes_left, 0u);
}

TEST(Faults, FirmwareFaultsReachTheFirmware)
{
    Fixture fx = sim::default_fixture();
    sim::ModelConfigSpace config(&fx);
    host::FirmwareFaults none = config.firmware_faults();
    EXPECT_FALSE(none.no_bios || none.bad_signature || none.status_without_carry || none.shallow_search);
    for (const char *name : {"no-bios", "bad-signature", "status-no-carry", "shallow-search"}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault({name}, &f, &error));
        fx.add_fault(f);
    }
    host::FirmwareFaults all = config.firmware_faults();
    EXPECT_TRUE(all.no_bios && all.bad_signature && all.status_without_carry && all.shallow_search);
}

TEST(Faults, FaultArgumentsAreChecked)
{
    const std::vector<std::vector<std::string>> bad = {
        {}, {"no-such-fault"}, {"no-bios", "1"}, {"read-fail", "02:00.0"}, {"read-fail", "2:0.0", "0e"},
        {"read-fail", "02:20.0", "0e"}, {"read-fail", "02:00.8", "0e"}, {"read-fail", "02:00.0", "100"},
        {"read-fail", "02:00.0", "0e", "0"}, {"second-bridge-dev", "32"}, {"second-bridge-dev", "x"},
        {"stuck", "02:00.0", "04", "-1"},
    };
    for (const auto &words : bad) {
        sim::Fault f;
        std::string error;
        EXPECT_FALSE(sim::parse_fault(words, &f, &error)) << (words.empty() ? "" : words[0]);
        EXPECT_FALSE(error.empty());
    }
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault({"stuck", "0000:02:1f.7", "0X3C"}, &f, &error)) << error;
    EXPECT_EQ(sim::fault_text(f), "stuck 02:1f.7 0x3c");
}

// Where faults of several kinds would decide one thing, the kind listed
// first in the table decides, and of one kind the fault listed first; every
// stuck fault on a byte counts the writes it holds. A hand-written fixture
// file may list faults in any order, and one kind at one place twice.
TEST(Faults, TheKindListedFirstDecides)
{
    Fixture fx = sim::default_fixture();
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"presence-fail", "02:00.0", "86"}, {"read-fail", "02:00.0", "00", "84"},
             {"read-fail", "02:00.0", "00", "85"}, {"controller-slow", "1500"}, {"controller-slow", "20"},
             {"controller-graves", "2"}, {"controller-graves", "1"}, {"stuck", "02:04.0", "3c", "1"},
             {"stuck", "02:04.0", "3c", "3"}, {"second-bridge-dev", "3"}, {"second-bridge-dev", "9"}}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(words, &f, &error)) << error;
        fx.faults.push_back(f);
    }
    uint32_t v = 0;
    EXPECT_EQ(fx.read(2, DF(0, 0), 0x00, 2, &v), 0x84);
    EXPECT_EQ(fx.read(2, DF(0, 0), 0x01, 1, &v), 0x86);  // the read-fail faults cover byte 00 only
    sim::ControllerFaults controller = fx.controller_faults();
    EXPECT_EQ(controller.delay_ms, 1500u);
    EXPECT_EQ(controller.graves, 2u);
    write(fx, {2, DF(4, 0), 0x3C, 1, 0x09});
    EXPECT_EQ(fx.faults[7].writes_left, 0u);
    EXPECT_EQ(fx.faults[8].writes_left, 2u);
    write(fx, {2, DF(4, 0), 0x3C, 1, 0x09});
    EXPECT_EQ(fx.faults[8].writes_left, 1u);
    EXPECT_EQ(read(fx, 2, DF(4, 0), 0x3C, 1), 0x0Bu);
    EXPECT_EQ(read(fx, 1, DF(3, 0), 0x00, 4), 0x00241011u);
    EXPECT_EQ(read(fx, 1, DF(9, 0), 0x00, 4), 0xFFFFFFFFu);
}

}  // namespace
