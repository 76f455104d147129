// The fixture model: routing through the bridges' bus numbers, master
// aborts, register masks, resets, slot power, and the revision.
#include <gtest/gtest.h>

#include <functional>

#include "fixture_text.h"
#include "model.h"
#include "model_access.h"

namespace {

using sim::Fixture;
using modeltest::Access;
using modeltest::DF;
using modeltest::inject;
using modeltest::read;
using modeltest::write;

// Tests bit 13 of the secondary status word at 1Eh. Stored low byte first, the word's 0x2000 is
// 0x20 in byte 1Fh. The result of find() is used as an index unchecked, so the path must name a
// function the fixture has.
bool master_abort(const Fixture &fx, const char *path)
{
    return fx.functions[fx.find(path)].value[0x1F] & 0x20;
}

// Edits the stored bytes of the bridges rather than writing the registers, so it works whatever
// the bus numbers are and needs no route to a bridge. Tests call it because the default fixture
// starts with the second bridge's bit already set.
void clear_master_aborts(Fixture &fx)
{
    for (sim::Function &f : fx.functions)
        if (f.is_bridge())
            f.value[0x1F] &= ~0x20;
}

// Paths give a position in the tree, device.function below device.function, so they go on naming
// the same two bridges after a test renumbers the buses.
const char *kFirst = "05.0";
const char *kSecond = "05.0/08.0";

// One address to read and what should come of it. With target and abort both null, the read still
// returns all ones but neither bridge records anything.
struct RouteCase {
    // Also becomes the end of the gtest test name, so it must be unique within the suite and hold
    // no spaces.
    const char *name;
    std::vector<Access> setup;   // configuration writes made first
    uint8_t bus, devfn;
    const char *target;          // path of the function that answers, or null
    const char *abort;           // bridge that records the master abort, or null
};

// gtest finds this by overload and prints the case name in failure messages instead of the bytes
// of the struct.
void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

class RoutingTest : public ::testing::TestWithParam<RouteCase> {};

// Checks one address three ways: the value a read returns, the function route() picks, and which
// bridge has its master abort bit set afterwards.
TEST_P(RoutingTest, FollowsTheLiveBusNumbers)
{
    const RouteCase &c = GetParam();
    Fixture fx = sim::default_fixture();
    for (const Access &a : c.setup)
        write(fx, a);
    // Must come after the setup and before the read. Otherwise a bit left from the default state,
    // or set on the way by a setup write, would pass for one this read recorded.
    clear_master_aborts(fx);
    // The helper expects status 0 even where no function answers: an absent function shows in the
    // value, not as a failed access.
    uint32_t v = read(fx, c.bus, c.devfn, 0);
    if (c.target) {
        const sim::Function &f = fx.functions[fx.find(c.target)];
        // Builds the dword low byte first: 86 80 37 12 gives 0x12378086. The top byte is cast
        // before the shift because 0x80 or more shifted by 24 does not fit an int.
        EXPECT_EQ(v, (uint32_t)f.value[0] | f.value[1] << 8 | f.value[2] << 16 | (uint32_t)f.value[3] << 24);
        EXPECT_EQ(fx.route(c.bus, c.devfn).target, fx.find(c.target));
    } else {
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
    // The null test comes first because a std::string must not be built from a null pointer. Both
    // bridges are checked in each case, so an abort recorded at the wrong one fails too.
    EXPECT_EQ(master_abort(fx, kFirst), c.abort && std::string(c.abort) == kFirst);
    EXPECT_EQ(master_abort(fx, kSecond), c.abort && std::string(c.abort) == kSecond);
}

// The dword at 18h holds primary, secondary and subordinate bus from the low byte up. 0x00040300
// on the first bridge means secondary 3 and subordinate 4, so the second bridge answers on bus 3
// and bus 1 is gone. In TypeOneNobodyClaims the first bridge takes buses 1 to 5 and the second
// only 5: an access to bus 2 passes the root, finds no taker on bus 1, and the first bridge
// records the abort. A bus outside the first bridge's range is recorded by neither.
INSTANTIATE_TEST_SUITE_P(
    Sim, RoutingTest,
    ::testing::Values(
        RouteCase{"RootBusFunction", {}, 0, DF(0, 0), "00.0", nullptr},
        RouteCase{"SecondFunctionOfRootDevice", {}, 0, DF(1, 1), "01.1", nullptr},
        RouteCase{"AbsentOnRootBus", {}, 0, DF(3, 0), nullptr, nullptr},
        RouteCase{"FirstBridge", {}, 0, DF(5, 0), kFirst, nullptr},
        RouteCase{"SecondBridge", {}, 1, DF(8, 0), kSecond, nullptr},
        RouteCase{"CardBehindBoth", {}, 2, DF(0, 3), "05.0/08.0/00.3", nullptr},
        RouteCase{"AbsentCardFunction", {}, 2, DF(0, 2), nullptr, kSecond},
        RouteCase{"AbsentOnFirstSecondaryBus", {}, 1, DF(0, 0), nullptr, kFirst},
        RouteCase{"BusBeyondSubordinate", {}, 3, DF(0, 0), nullptr, nullptr},
        RouteCase{"SubordinateCutShort", {{0, DF(5, 0), 0x1A, 1, 1}}, 2, DF(0, 0), nullptr, nullptr},
        RouteCase{"RenumberedFirstBridge", {{0, DF(5, 0), 0x18, 4, 0x00040300}}, 3, DF(8, 0), kSecond, nullptr},
        RouteCase{"OldBusGoneAfterRenumbering", {{0, DF(5, 0), 0x18, 4, 0x00040300}}, 1, DF(8, 0), nullptr,
                  nullptr},
        RouteCase{"TypeOneNobodyClaims",
                  {{0, DF(5, 0), 0x18, 4, 0x00050100}, {1, DF(8, 0), 0x18, 4, 0x00050501}},
                  2, DF(0, 0), nullptr, kFirst},
        RouteCase{"CardOnRenumberedBus",
                  {{0, DF(5, 0), 0x18, 4, 0x00050100}, {1, DF(8, 0), 0x18, 4, 0x00050501}},
                  5, DF(4, 0), "05.0/08.0/04.0", nullptr},
        RouteCase{"PowerOnBusNumbersReachNothing", {{0, DF(5, 0), 0x18, 4, 0}}, 1, DF(8, 0), nullptr, nullptr}),
    [](const ::testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

TEST(Model, MasterAbortOnWriteAndNoneOnAnsweredAccess)
{
    Fixture fx = sim::default_fixture();
    clear_master_aborts(fx);
    read(fx, 2, DF(4, 0), 0);
    EXPECT_FALSE(master_abort(fx, kSecond));
    // A write to a missing function still returns 0. Device 9 is absent on bus 2, the second
    // bridge's own secondary bus, so that bridge records the abort and the first, which only
    // forwarded the access, does not.
    ASSERT_EQ(fx.write(2, DF(9, 0), 0x04, 2, 0x0006), 0);
    EXPECT_TRUE(master_abort(fx, kSecond));
    EXPECT_FALSE(master_abort(fx, kFirst));
}

// The value is written and read back at the same address and width; expected is what the read
// gives, not what was written.
struct RegisterCase {
    const char *name;
    uint8_t bus, devfn, reg;
    int width;
    uint32_t written;
    uint32_t expected;
};

void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }

class RegisterTest : public ::testing::TestWithParam<RegisterCase> {};

// Each case starts from a fresh default fixture, so the expected value mixes the written bits with
// that state's read-only and write-1-to-clear bits.
TEST_P(RegisterTest, WriteKeepsReadOnlyBitsAndClearsWrittenOnes)
{
    const RegisterCase &c = GetParam();
    Fixture fx = sim::default_fixture();
    ASSERT_EQ(fx.write(c.bus, c.devfn, c.reg, c.width, c.written), 0);
    EXPECT_EQ(read(fx, c.bus, c.devfn, c.reg, c.width), c.expected);
}

// All ones written to a base address register read back its size: 0xFFFFF000 leaves the low 12
// bits zero, so 4K; 0x0000FF01 is 256 bytes with bit 0 marking I/O.
// BridgeDword1CReadsBackDifferently writes 0x2280D1D1 and reads 0x0280D1D1, because the one in bit
// 29 clears the master abort, so comparing a write with its read-back is no proof of failure
// there. BridgeControlWritableBits leaves out 0x40, the bit that holds the secondary bus in reset.
INSTANTIATE_TEST_SUITE_P(
    Sim, RegisterTest,
    ::testing::Values(
        RegisterCase{"IdentityReadOnly", 2, DF(0, 0), 0x00, 4, 0xFFFFFFFF, 0x702110EE},
        RegisterCase{"ClassReadOnly", 2, DF(0, 0), 0x08, 4, 0, 0x11800001},
        RegisterCase{"HeaderTypeReadOnly", 2, DF(0, 0), 0x0E, 1, 0x00, 0x80},
        RegisterCase{"CommandWritableBits", 2, DF(0, 0), 0x04, 2, 0xFFFF, 0x0547},
        RegisterCase{"StatusReadOnlyBitsStay", 2, DF(0, 0), 0x06, 2, 0x0000, 0x0280},
        RegisterCase{"MemoryBarSizes4K", 2, DF(0, 0), 0x10, 4, 0xFFFFFFFF, 0xFFFFF000},
        RegisterCase{"IoBarSizes256", 2, DF(0, 0), 0x14, 4, 0xFFFFFFFF, 0x0000FF01},
        RegisterCase{"MemoryBarSizes64K", 2, DF(4, 0), 0x10, 4, 0xFFFFFFFF, 0xFFFF0000},
        RegisterCase{"PrefetchableBarKeepsType", 0, DF(2, 0), 0x10, 4, 0xFFFFFFFF, 0xFF000008},
        RegisterCase{"BarTakesAddress", 2, DF(0, 0), 0x10, 4, 0xFE845678, 0xFE845000},
        RegisterCase{"SecondaryStatusKeepsUnwrittenError", 1, DF(8, 0), 0x1E, 2, 0x0000, 0x2280},
        RegisterCase{"SecondaryStatusOneClears", 1, DF(8, 0), 0x1E, 2, 0x2000, 0x0280},
        RegisterCase{"IoBaseCapabilityNibble", 1, DF(8, 0), 0x1C, 1, 0x00, 0x01},
        RegisterCase{"BridgeDword1CReadsBackDifferently", 1, DF(8, 0), 0x1C, 4, 0x2280D1D1, 0x0280D1D1},
        RegisterCase{"BridgeControlWritableBits", 1, DF(8, 0), 0x3E, 2, 0xFFBF, 0x0BBF}),
    [](const ::testing::TestParamInfo<RegisterCase> &info) { return std::string(info.param.name); });

TEST(Model, LastBusIsHighestReachableSubordinate)
{
    Fixture fx = sim::default_fixture();
    EXPECT_EQ(fx.last_bus(), 2);
    write(fx, {1, DF(8, 0), 0x1A, 1, 6});
    write(fx, {0, DF(5, 0), 0x1A, 1, 6});
    EXPECT_EQ(fx.last_bus(), 6);
    sim::Fault gone;
    std::string error;
    ASSERT_TRUE(sim::parse_fault({"no-second-bridge"}, &gone, &error));
    fx.add_fault(gone);
    // The second bridge still had 6 as its subordinate bus when the fault removed it. The answer 4
    // shows that only the first bridge counts now.
    write(fx, {0, DF(5, 0), 0x1A, 1, 4});
    EXPECT_EQ(fx.last_bus(), 4);
    // Without power in slot 1 both bridges are out of reach and only the root bus is left.
    fx.set_slot_power(1, false);
    EXPECT_EQ(fx.last_bus(), 0);
}

TEST(Model, SlotPowerCycleBringsPowerOnValues)
{
    Fixture fx = sim::default_fixture();
    // Slot 1 holds the first bridge and all that is behind it. The reads below show bus 0 device 5
    // and bus 2 falling silent while the root's own function 00.0 still answers.
    fx.set_slot_power(1, false);
    EXPECT_EQ(read(fx, 0, DF(5, 0), 0), 0xFFFFFFFFu);
    EXPECT_EQ(read(fx, 0, DF(0, 0), 0), 0x12378086u);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0), 0xFFFFFFFFu);
    fx.set_slot_power(1, true);
    EXPECT_EQ(read(fx, 0, DF(5, 0), 0), 0x00241011u);
    EXPECT_EQ(read(fx, 0, DF(5, 0), 0x18), 0x00000000u);
    EXPECT_EQ(read(fx, 0, DF(5, 0), 0x1C, 2), 0x0101u);
    // Power is back, but the first bridge's bus numbers are zero, so bus 1 leads nowhere until
    // they are written.
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0), 0xFFFFFFFFu);
    // Written back, the bus numbers bring the card back, unconfigured.
    write(fx, {0, DF(5, 0), 0x18, 4, 0x00020100});
    // Has to follow the write to the first bridge: the second one is addressed on bus 1, which
    // exists only once the first has secondary bus 1.
    write(fx, {1, DF(8, 0), 0x18, 4, 0x00020201});
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0), 0x702110EEu);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x04), 0x02800000u);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x10), 0x00000000u);
    // The I/O register's address is gone, but its read-only bit 0 still reads as one, so its
    // cleared value is 1 and not 0.
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x14), 0x00000001u);
    // Slot 2 is empty and its power touches nothing in slot 1.
    fx.set_slot_power(2, true);
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0x19, 1), 2u);
    EXPECT_EQ(read(fx, 2, DF(4, 0), 0x00), 0x703010EEu);
}

TEST(Model, ChipResetReturnsBridgeAndEverythingBehind)
{
    Fixture fx = sim::default_fixture();
    write(fx, {1, DF(8, 0), 0x41, 1, 0x01});
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0x40), 0x02000000u);  // bit 0 of 0x41 cleared itself
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0x18), 0u);
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0x04, 2), 0u);
    EXPECT_EQ(read(fx, 0, DF(5, 0), 0x18), 0x40020100u);  // the first bridge kept its numbers
    // The reset zeroed this bridge's bus numbers, so bus 2 must be given back before the functions
    // behind it can be read.
    write(fx, {1, DF(8, 0), 0x18, 4, 0x00020201});
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x04, 2), 0u);
    EXPECT_EQ(read(fx, 2, DF(0, 1), 0x3C, 1), 0u);

    // A second fixture, so that resetting the first bridge starts from the configured state and
    // not from what the reset above left.
    Fixture whole = sim::default_fixture();
    write(whole, {0, DF(5, 0), 0x41, 1, 0x01});
    EXPECT_EQ(read(whole, 0, DF(5, 0), 0x18), 0u);
    // Looks at the stored bytes directly. With the first bridge's bus numbers at zero, no
    // configuration read could reach the functions behind it.
    for (size_t i = 0; i < whole.functions.size(); ++i)
        if (whole.descends_from((int)i, whole.find(kFirst))) {
            EXPECT_EQ(whole.functions[i].value, whole.functions[i].power_on) << whole.functions[i].path;
        }
}

TEST(Model, SecondaryBusResetHoldsEverythingBehind)
{
    Fixture fx = sim::default_fixture();
    // 0x0043 is the reset bit 0x40 on top of 0x0003. The model holds the bus in reset for as long
    // as the bit stays set.
    write(fx, {1, DF(8, 0), 0x3E, 2, 0x0043});
    // The default state already has the second bridge's bit set; cleared here, it can only come
    // from the read that follows.
    clear_master_aborts(fx);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0), 0xFFFFFFFFu);
    EXPECT_TRUE(master_abort(fx, kSecond));
    EXPECT_EQ(read(fx, 1, DF(8, 0), 0x18), 0x40020201u);  // the bridge itself answers on
    write(fx, {1, DF(8, 0), 0x3E, 2, 0x0003});
    // Answers again without any renumbering, since this reset left the bridge's own bus numbers
    // alone. The zero command register below shows that the functions behind it were reset.
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0), 0x702110EEu);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x04, 2), 0u);
    // Writing bridge control without the reset bit resets nothing.
    write(fx, {2, DF(4, 0), 0x04, 2, 0x0006});
    // The command register was set to 6 just before, so a reset by mistake would show as 0 in the
    // read below.
    write(fx, {1, DF(8, 0), 0x3E, 2, 0x0003});
    EXPECT_EQ(read(fx, 2, DF(4, 0), 0x04, 2), 0x0006u);
}

// The revision goes up exactly when what the fixture file holds changes, so
// a run that only reads leaves the file alone and one that changes anything
// saves it. Each step starts from the state the steps before it left.
TEST(Model, RevisionFollowsEveryChangeOfTheFileState)
{
    // The flag stands for both the text of the fixture file and the revision; the two must agree
    // at each step.
    struct Step {
        const char *name;
        std::function<void(Fixture &)> act;
        bool changes;
    };
    // Order matters, as with the master abort bit: it is set at the start, so reading an absent
    // function changes nothing; after it is cleared the same read sets it, a change, and repeating
    // the read is none. Likewise the second chip reset finds the bridge at its power-on values and
    // changes nothing, as the reset bit clears itself.
    const Step steps[] = {
        {"read of a present function", [](Fixture &fx) { read(fx, 2, DF(0, 0), 0); }, false},
        {"read of an absent card function, its master abort already recorded",
         [](Fixture &fx) { read(fx, 2, DF(7, 0), 0); }, false},
        {"write of the value the command register holds", [](Fixture &fx) { write(fx, {2, DF(0, 0), 0x04, 2, 6}); },
         false},
        {"write to read-only identity bytes", [](Fixture &fx) { write(fx, {2, DF(0, 0), 0x00, 4, 0}); }, false},
        {"write of a new command value", [](Fixture &fx) { write(fx, {2, DF(0, 0), 0x04, 2, 7}); }, true},
        {"write-1-to-clear of the master abort bit", [](Fixture &fx) { write(fx, {1, DF(8, 0), 0x1E, 2, 0x2000}); },
         true},
        {"read that records a master abort", [](Fixture &fx) { read(fx, 2, DF(7, 0), 0); }, true},
        {"the same read once more", [](Fixture &fx) { read(fx, 2, DF(7, 0), 0); }, false},
        {"write to an absent function", [](Fixture &fx) { write(fx, {2, DF(7, 0), 0x04, 2, 7}); }, false},
        {"a new fault", [](Fixture &fx) { inject(fx, {"stuck", "02:04.0", "3c", "2"}); }, true},
        {"the same fault again", [](Fixture &fx) { inject(fx, {"stuck", "02:04.0", "3c", "2"}); }, false},
        {"a write the stuck byte counts down", [](Fixture &fx) { write(fx, {2, DF(4, 0), 0x3C, 1, 0x0B}); }, true},
        {"the fault at that place with a new count", [](Fixture &fx) { inject(fx, {"stuck", "02:04.0", "3c", "4"}); },
         true},
        {"secondary bus reset", [](Fixture &fx) { write(fx, {1, DF(8, 0), 0x3E, 2, 0x0043}); }, true},
        {"the reset released", [](Fixture &fx) { write(fx, {1, DF(8, 0), 0x3E, 2, 0x0003}); }, true},
        {"chip reset of the second bridge", [](Fixture &fx) { write(fx, {1, DF(8, 0), 0x41, 1, 0x01}); }, true},
        {"chip reset of a bridge at its power-on values",
         [](Fixture &fx) { write(fx, {1, DF(8, 0), 0x41, 1, 0x01}); }, false},
        {"slot 1 switched on while on", [](Fixture &fx) { fx.set_slot_power(1, true); }, false},
        {"slot 1 switched off", [](Fixture &fx) { fx.set_slot_power(1, false); }, true},
        {"a power fault on slot 1", [](Fixture &fx) { inject(fx, {"power-fault", "1"}); }, true},
        {"slot 1 switched on against its power fault", [](Fixture &fx) { fx.set_slot_power(1, true); }, false},
        {"slot 2 switched on", [](Fixture &fx) { fx.set_slot_power(2, true); }, true},
        {"slot 2 kept on", [](Fixture &fx) { inject(fx, {"stays-on", "2"}); }, true},
        {"slot 2 switched off against it", [](Fixture &fx) { EXPECT_FALSE(fx.set_slot_power(2, false)); }, false},
    };
    Fixture fx = sim::default_fixture();
    for (const Step &step : steps) {
        std::string before = sim::format_fixture(fx);
        unsigned long revision = fx.revision();
        step.act(fx);
        EXPECT_EQ(sim::format_fixture(fx) != before, step.changes) << step.name;
        // Compared for any difference, not for plus one, so a step may raise the revision more
        // than once.
        EXPECT_EQ(fx.revision() != revision, step.changes) << step.name;
    }
}

// Routing that was used keeps following the fixture: after each change the
// routes of every address are those of a fresh copy of the fixture, which
// has routed nothing yet, and some of them differ from before the change.
TEST(Model, RoutingFollowsEveryChangeAfterUse)
{
    // Takes buses 0 to 7 with 256 device and function numbers each, 2048 routes. The highest bus
    // number the changes below hand out is 5, so the range covers them.
    auto routes = [](const Fixture &fx) {
        std::vector<std::pair<int, int>> out;
        for (int bus = 0; bus < 8; ++bus)
            for (int devfn = 0; devfn < 256; ++devfn) {
                sim::Route r = fx.route((uint8_t)bus, (uint8_t)devfn);
                out.push_back({r.target, r.master_abort});
            }
        return out;
    };
    struct Change {
        const char *name;
        std::function<void(Fixture &)> make;
    };
    // Each change acts on what the earlier ones left. The second bridge is addressed on bus 3
    // because the first change put it there; the two bytes 0x0505 at 19h set its secondary and
    // subordinate bus to 5 and leave its primary alone; cutting the first bridge to 4 then puts
    // bus 5 out of reach. Clearing the faults edits the member directly, with no call that could
    // announce the change.
    const Change changes[] = {
        {"first bridge renumbered", [](Fixture &fx) { write(fx, {0, DF(5, 0), 0x18, 4, 0x00050300}); }},
        {"second bridge renumbered", [](Fixture &fx) { write(fx, {3, DF(8, 0), 0x19, 2, 0x0505}); }},
        {"subordinate bus cut short", [](Fixture &fx) { write(fx, {0, DF(5, 0), 0x1A, 1, 4}); }},
        {"secondary bus reset held", [](Fixture &fx) { write(fx, {0, DF(5, 0), 0x3E, 2, 0x0043}); }},
        {"secondary bus reset released", [](Fixture &fx) { write(fx, {0, DF(5, 0), 0x3E, 2, 0x0003}); }},
        {"chip reset", [](Fixture &fx) { write(fx, {0, DF(5, 0), 0x41, 1, 0x01}); }},
        {"bus numbers written back", [](Fixture &fx) {
             // First bridge first: after the chip reset its bus numbers are zero, and the second
             // bridge cannot be reached on bus 1 before this write.
             write(fx, {0, DF(5, 0), 0x18, 4, 0x00020100});
             write(fx, {1, DF(8, 0), 0x18, 4, 0x00020201});
         }},
        {"slot 1 off", [](Fixture &fx) { fx.set_slot_power(1, false); }},
        {"slot 1 on", [](Fixture &fx) { fx.set_slot_power(1, true); }},
        {"bus numbers written again", [](Fixture &fx) {
             write(fx, {0, DF(5, 0), 0x18, 4, 0x00020100});
             write(fx, {1, DF(8, 0), 0x18, 4, 0x00020201});
         }},
        {"second bridge moved by a fault", [](Fixture &fx) { inject(fx, {"second-bridge-dev", "3"}); }},
        {"a card function absent", [](Fixture &fx) { inject(fx, {"absent", "02:04.0"}); }},
        {"slot 1 held empty", [](Fixture &fx) { inject(fx, {"empty-slot", "1"}); }},
        {"faults cleared", [](Fixture &fx) { fx.faults.clear(); }},
        {"a card function moved and linked again", [](Fixture &fx) {
             // The path is edited in place, moving the function from device 4 function 0 to device
             // 6 function 2; link() then runs before any further routing.
             fx.functions[fx.find("05.0/08.0/04.0")].path = "05.0/08.0/06.2";
             std::string error;
             ASSERT_TRUE(fx.link(&error)) << error;
         }},
        {"the functions replaced by fewer", [](Fixture &fx) {
             // Needs a fixture of at least seven functions. The shorter list is built as a
             // separate copy, since its source is the very vector it then replaces.
             std::vector<sim::Function> fewer(fx.functions.begin(), fx.functions.begin() + 7);
             fx.functions = fewer;
             std::string error;
             ASSERT_TRUE(fx.link(&error)) << error;
         }},
    };
    Fixture fx = sim::default_fixture();
    // Besides giving the first comparison its baseline, this makes the fixture route before
    // anything has changed.
    std::vector<std::pair<int, int>> before = routes(fx);
    for (const Change &c : changes) {
        c.make(fx);
        std::vector<std::pair<int, int>> after = routes(fx);
        Fixture fresh = fx;
        EXPECT_EQ(after, routes(fresh)) << c.name;
        // Guards the check above: a change that altered no route would let outdated routing pass
        // unnoticed.
        EXPECT_NE(after, before) << c.name;
        before = after;
    }
}

}  // namespace
