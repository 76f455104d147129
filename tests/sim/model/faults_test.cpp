// The faults: each overlaid on the default fixture, what the firmware's own
// search still reads, their arguments checked, and which fault decides where
// several would.
#include <gtest/gtest.h>

#include <algorithm>

#include "model.h"
#include "model_access.h"
#include "model_config_space.h"
#include "saveformat.h"

namespace {

using sim::Fixture;
using modeltest::DF;
using modeltest::read;
using modeltest::write;

// Faults start as lists of words, are turned into a sim::Fault by parse_fault and laid over a
// fresh default fixture, whose reads and writes then show what the fault changes and what it
// leaves alone. The table-driven test checks one fault at a time with a list of Probe reads, while
// the separate tests cover the firmware's search, writes, firmware flags, argument checking and
// precedence. No fixture is shared between tests. A status of 0 means success, and a read of an
// absent function also succeeds but gives all ones.
struct Probe {
    uint8_t bus, devfn, reg;
    int width;
    uint8_t status;    // expected status
    uint32_t value;    // expected value when the status is 0
};

// The fault words are in the form parse_fault takes, the kind first and its arguments after it.
// The name becomes part of the gtest test name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct FaultCase {
    const char *name;
    std::vector<std::string> fault;
    std::vector<Probe> probes;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be printed as the
// raw bytes of the struct.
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
        // A pattern that none of the probes expects, so the check below can tell a failed read
        // that left the output alone from one that wrote something there.
        uint32_t v = 0x5A5A5A5A;
        uint8_t status = fx.read(p.bus, p.devfn, p.reg, p.width, &v);
        std::string where = saveformat::address_text(p.bus, p.devfn) + " reg " + std::to_string(p.reg);
        EXPECT_EQ(status, p.status) << where;
        EXPECT_EQ(v, p.status ? 0x5A5A5A5Au : p.value) << where;
    }
}

// A read fault applies when its byte lies anywhere in the access: with 0e failing, four bytes from
// 0x0C cover 0x0C to 0x0F and fail, while the single byte at 0x0D still reads 0x40. The optional
// status word is hexadecimal, so 86 gives 0x86, and 0x87 comes back when it is left out. Many
// cases also probe a neighbour that must stay as it was, such as function 1 beside a fault on
// function 0. Moving the second bridge to device 3 leaves the card behind it reachable on bus 2.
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
    // Both faults are active together by the time of the reads. Each covers the identity dword of
    // the second bridge, the first through byte 02 and the second through the presence check.
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"read-fail", "01:08.0", "02"}, {"presence-fail", "01:08.0"}}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(words, &f, &error));
        fx.add_fault(f);
    }
    uint32_t v = 0;
    EXPECT_EQ(config.read(1, DF(8, 0), 0x00, 4, &v), 0x87);
    // The same address and width as the failing read above. Only the search path gets past the
    // faults, and it must deliver the real identity, not just a good status.
    EXPECT_EQ(config.search_read(1, DF(8, 0), 0x00, 4, &v), 0);
    EXPECT_EQ(v, 0x00241011u);
}

TEST(Faults, WriteFaults)
{
    Fixture fx = sim::default_fixture();
    sim::Fault f;
    std::string error;
    // The fault sits on byte 0x05 while the write below starts at 0x04 with four bytes, so it is
    // hit in the middle of the access.
    ASSERT_TRUE(sim::parse_fault({"write-fail", "02:00.0", "0x05"}, &f, &error));
    fx.add_fault(f);
    // A count of 2 means that the next two writes to byte 3c are not taken and the third one is.
    ASSERT_TRUE(sim::parse_fault({"stuck", "02:04.0", "3c", "2"}, &f, &error));
    fx.add_fault(f);
    EXPECT_EQ(fx.write(2, DF(0, 0), 0x04, 4, 0x00000000), 0x87);
    // The command register still holds 6, so a failed write changes none of its bytes, not even
    // 0x04, which lies outside the fault.
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x04, 2), 0x0006u);
    EXPECT_EQ(fx.write(2, DF(0, 0), 0x3C, 1, 0x09), 0);
    EXPECT_EQ(read(fx, 2, DF(0, 0), 0x3C, 1), 0x09u);
    // Each write stores a different low byte, so the value left at the end tells which write got
    // through. With a count of 2, the writes of 1 and 2 are dropped and 3 is stored. The accesses
    // are four bytes wide, which shows that the count follows the stuck byte and not the width.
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
        {"stuck", "02:00.0", "04", "-1"}, {"flaky-power", "1"}, {"flaky-power", "1", "0"},
        {"flaky-power", "3", "5"}, {"flaky-power", "1", "5", "--seed"}, {"flaky-power", "1", "5", "--seed", "-1"},
        {"flaky-power", "1", "5", "--seed", "4294967296"}, {"flaky-power", "1", "5", "--seed", "1", "--seed", "2"},
        {"flaky-power", "1", "5", "--resets", "1,0"}, {"flaky-power", "1", "5", "--power-ons", "3"},
        {"flaky-power", "1", "5", "6"}, {"absent", "02:00.1", "--seed", "1"},
        {"flaky-function", "02:00.1", "5", "--power-ons", "1,x"},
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
    // Named arguments in any order after the others; the seed is written
    // back even when it is the default, the counts once there are any.
    ASSERT_TRUE(sim::parse_fault({"flaky-register", "02:00.1", "3c", "--resets", "7,2", "20", "--seed", "9"}, &f,
                                 &error))
        << error;
    EXPECT_EQ(sim::fault_text(f), "flaky-register 02:00.1 0x3c 20 --seed 9 --resets 7,2");
    ASSERT_TRUE(sim::parse_fault({"flaky-function", "02:04.0", "1000000"}, &f, &error)) << error;
    EXPECT_EQ(sim::fault_text(f), "flaky-function 02:04.0 1000000 --seed 1");
    EXPECT_EQ(sim::find_fault_kind("flaky-power")->synopsis(), "SLOT K [--seed S]");
}

// One in K of the events, and which ones is the seed's, the fault's and the
// slot's: the same on every call.
TEST(Faults, FaultsThatComeAndGoStrikeOnceInK)
{
    const unsigned DRAWS = 100000;
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault({"flaky-function", "02:04.0", "50", "--seed", "5"}, &f, &error)) << error;
    sim::Fault other_seed = f, other_place = f;
    other_seed.seed = 6;
    other_place.address.devfn = DF(0, 1);
    unsigned hits = 0, same_seed_other = 0, same_place_other = 0, same_slot_other = 0;
    for (unsigned n = 1; n <= DRAWS; ++n) {
        bool hit = sim::strikes(f, 1, n);
        EXPECT_EQ(hit, sim::strikes(f, 1, n));
        hits += hit;
        same_seed_other += hit && sim::strikes(other_seed, 1, n);
        same_place_other += hit && sim::strikes(other_place, 1, n);
        same_slot_other += hit && sim::strikes(f, 2, n);
    }
    EXPECT_NEAR(hits, DRAWS / 50, DRAWS / 50 / 10);
    // Another seed, place or slot strikes at other events: together only
    // by chance, one in K of them.
    for (unsigned both : {same_seed_other, same_place_other, same_slot_other})
        EXPECT_LT(both, hits / 10);
    EXPECT_FALSE(sim::strikes(f, 1, 0)) << "before its first event";
    f.once_in = 1;
    EXPECT_TRUE(sim::strikes(f, 1, 1));
}

// Each counts its own events: a power-on of its slot (an "on" for a slot
// that is on already is none), a power-on that came, a reset of the slot's
// functions; with K = 1 each strikes at every one.
TEST(Faults, FaultsThatComeAndGoActAtTheirEvents)
{
    auto inject = [](Fixture &fx, const std::vector<std::string> &words) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(words, &f, &error)) << error;
        fx.add_fault(f);
    };
    Fixture fx = sim::default_fixture();
    inject(fx, {"flaky-power", "2", "1"});
    inject(fx, {"flaky-register", "02:00.1", "3c", "1"});
    // Before their first event they do nothing.
    EXPECT_FALSE(fx.slot_faults(2).power_fails);
    write(fx, {2, DF(0, 1), 0x3C, 1, 0x0A});
    EXPECT_EQ(read(fx, 2, DF(0, 1), 0x3C, 1), 0x0Au);
    EXPECT_TRUE(fx.set_slot_power(2, false));
    EXPECT_FALSE(fx.set_slot_power(2, true));
    EXPECT_FALSE(fx.slot_power[2]);
    EXPECT_TRUE(fx.slot_faults(2).power_fails);
    EXPECT_EQ(fx.faults[0].power_ons[2], 1u);
    // The second bridge's chip reset resets the card in slot 1: the byte
    // keeps its power-on value, its neighbours take writes.
    unsigned long before = fx.revision();
    write(fx, {1, DF(8, 0), 0x40, 4, 0x00000100});
    EXPECT_GT(fx.revision(), before);
    EXPECT_EQ(fx.faults[1].resets[1], 1u);
    EXPECT_EQ(fx.faults[1].resets[2], 0u);
    // Bus numbers back, as a restore writes them first.
    write(fx, {1, DF(8, 0), 0x18, 4, 0x00020201});
    write(fx, {2, DF(0, 1), 0x3C, 1, 0x0A});
    write(fx, {2, DF(0, 1), 0x0C, 1, 0x08});
    EXPECT_EQ(read(fx, 2, DF(0, 1), 0x3C, 1), 0x00u);
    EXPECT_EQ(read(fx, 2, DF(0, 1), 0x0C, 1), 0x08u);

    Fixture fy = sim::default_fixture();
    inject(fy, {"flaky-function", "02:04.0", "1"});
    inject(fy, {"flaky-power", "1", "1000000", "--seed", "3"});
    EXPECT_TRUE(fy.set_slot_power(1, true)) << "slot 1 is on already: no power-on";
    EXPECT_EQ(fy.faults[1].power_ons[1], 0u);
    EXPECT_EQ(read(fy, 2, DF(4, 0), 0x00, 2), 0x10EEu);
    EXPECT_TRUE(fy.set_slot_power(1, false));
    EXPECT_TRUE(fy.set_slot_power(1, true));
    EXPECT_EQ(fy.faults[0].power_ons[1], 1u);
    write(fy, {0, DF(5, 0), 0x18, 4, 0x00020100});
    write(fy, {1, DF(8, 0), 0x18, 4, 0x00020201});
    EXPECT_EQ(read(fy, 2, DF(4, 0), 0x00, 2), 0xFFFFu) << "the function did not come back";
    EXPECT_EQ(read(fy, 2, DF(0, 0), 0x00, 2), 0x10EEu) << "its neighbour did";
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
        // Appended directly and not through add_fault, so the list keeps this exact order and its
        // repeated places. The indexes used below depend on that order.
        fx.faults.push_back(f);
    }
    uint32_t v = 0;
    // Presence-fail stands first in this list, yet read-fail decides with 0x84, because the kind
    // ranks before the position. Of the two read-fail faults the earlier one wins over 0x85.
    EXPECT_EQ(fx.read(2, DF(0, 0), 0x00, 2, &v), 0x84);
    EXPECT_EQ(fx.read(2, DF(0, 0), 0x01, 1, &v), 0x86);  // the read-fail faults cover byte 00 only
    sim::ControllerFaults controller = fx.controller_faults();
    EXPECT_EQ(controller.delay_ms, 1500u);
    EXPECT_EQ(controller.graves, 2u);
    write(fx, {2, DF(4, 0), 0x3C, 1, 0x09});
    // Faults 7 and 8 are the two stuck ones, with counts 1 and 3. One write lowers both, to 0 and
    // 2.
    EXPECT_EQ(fx.faults[7].writes_left, 0u);
    EXPECT_EQ(fx.faults[8].writes_left, 2u);
    write(fx, {2, DF(4, 0), 0x3C, 1, 0x09});
    EXPECT_EQ(fx.faults[8].writes_left, 1u);
    // Fault 7 has run out, but fault 8 still holds the second write, so neither 0x09 was stored
    // and the byte keeps its fixture value.
    EXPECT_EQ(read(fx, 2, DF(4, 0), 0x3C, 1), 0x0Bu);
    EXPECT_EQ(read(fx, 1, DF(3, 0), 0x00, 4), 0x00241011u);
    EXPECT_EQ(read(fx, 1, DF(9, 0), 0x00, 4), 0xFFFFFFFFu);
}

// The fields as their rows describe them, for every argument of every kind:
// a drawn fault reads back from its text as itself; an argument drawn
// otherwise makes another fault with another text; at another address,
// register or slot it is another fault beside it, otherwise the later
// replaces the earlier. A field that a row's parser, text, comparison or
// draw left out fails here.
TEST(Faults, EveryArgumentIsReadWrittenComparedAndDrawnByItsField)
{
    struct Bits {
        std::vector<uint64_t> values;
        size_t next = 0;
    };
    auto from = [](void *context) {
        Bits *b = static_cast<Bits *>(context);
        return b->values[b->next++ % b->values.size()];
    };
    auto words_of = [](const std::string &text) {
        std::vector<std::string> words;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            words.push_back(text.substr(at, end - at));
        }
        return words;
    };
    const std::vector<sim::FaultArg> places = {sim::FaultArg::Address, sim::FaultArg::Register,
                                               sim::FaultArg::Slot};
    uint64_t state = 28;
    auto random = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state ^ state >> 29;
    };
    for (const sim::FaultKind &kind : sim::fault_kinds()) {
        std::vector<int> varied(kind.args.size());
        for (int round = 0; round < 50; ++round) {
            Bits bits;
            for (size_t k = 0; k < kind.args.size(); ++k)
                bits.values.push_back(random());
            if (bits.values.empty())
                bits.values.push_back(0);
            sim::Fault f = sim::draw_fault(kind, from, &bits);
            std::string text = sim::fault_text(f), error;
            sim::Fault again;
            ASSERT_TRUE(sim::parse_fault(words_of(text), &again, &error)) << text << ": " << error;
            EXPECT_TRUE(sim::same_fault(f, again)) << text << " / " << sim::fault_text(again);
            for (size_t k = 0; k < kind.args.size(); ++k) {
                Bits other = bits;
                other.next = 0;
                sim::Fault g;
                do {
                    other.values[k] = random();
                    other.next = 0;
                    g = sim::draw_fault(kind, from, &other);
                } while (sim::same_fault(f, g) && other.values[k] % 7 != 6);
                if (sim::same_fault(f, g))
                    continue;  // a field with few values drew this one again
                ++varied[k];
                std::string other_text = sim::fault_text(g);
                EXPECT_NE(text, other_text) << kind.name << " argument " << k;
                bool place = std::count(places.begin(), places.end(), kind.args[k].arg) > 0;
                EXPECT_EQ(sim::same_place(f, g), !place) << text << " / " << other_text;
                Fixture fx = sim::default_fixture();
                fx.add_fault(f);
                fx.add_fault(g);
                ASSERT_EQ(fx.faults.size(), place ? 2u : 1u) << text << " / " << other_text;
                EXPECT_TRUE(sim::same_fault(fx.faults.back(), g));
            }
        }
        for (size_t k = 0; k < kind.args.size(); ++k)
            EXPECT_GT(varied[k], 25) << kind.name << " argument " << k << " is drawn the same every time";
    }
}

// Whatever a hook does to its fault is saved: a hook that changed its
// fault moves the fixture's revision further than the same steps move it
// with a hook that changes nothing (a read alone does not move it at all).
TEST(Faults, WhatAHookChangesTheFixtureSaves)
{
    sim::FaultKind counting("counting", {}, "counts everything"), idle("idle", {}, "looks only");
    counting.on_read = [](sim::Fault &f, const Fixture &, const sim::Access &) { ++f.graves; };
    counting.on_power_on = [](sim::Fault &f, int) { ++f.delay_ms; };
    counting.on_powered_on = [](sim::Fault &f, int slot) { ++f.power_ons[slot]; };
    counting.on_reset = [](sim::Fault &f, int slot) { ++f.resets[slot]; };
    idle.on_read = [](sim::Fault &, const Fixture &, const sim::Access &) {};
    idle.on_power_on = idle.on_powered_on = idle.on_reset = [](sim::Fault &, int) {};
    Fixture fx[2] = {sim::default_fixture(), sim::default_fixture()};
    for (int k = 0; k < 2; ++k) {
        sim::Fault f;
        f.kind = k == 0 ? &counting : &idle;
        fx[k].faults.push_back(f);
    }
    auto step = [&](const char *what, auto &&act) {
        unsigned long moved[2];
        for (int k = 0; k < 2; ++k) {
            unsigned long before = fx[k].revision();
            act(fx[k]);
            moved[k] = fx[k].revision() - before;
        }
        EXPECT_GT(moved[0], moved[1]) << what;
        return moved[1];
    };
    EXPECT_EQ(step("a read", [](Fixture &x) { read(x, 2, DF(0, 0), 0x00, 4); }), 0u);
    step("a power-on", [](Fixture &x) { EXPECT_TRUE(x.set_slot_power(2, true)); });  // slot 2 holds no card
    step("a power-off", [](Fixture &x) { EXPECT_TRUE(x.set_slot_power(2, false)); });
    step("a bridge's chip reset", [](Fixture &x) { write(x, {1, DF(8, 0), 0x41, 1, 0x01}); });
    const sim::Fault &counted = fx[0].faults[0], &idled = fx[1].faults[0];
    EXPECT_EQ(counted.graves, 1u);
    EXPECT_EQ(counted.delay_ms, 1u);
    EXPECT_EQ(counted.power_ons[2], 1u);
    EXPECT_EQ(counted.resets[1], 1u);
    EXPECT_EQ(counted.resets[2], 2u);
    EXPECT_TRUE(sim::same_fault(idled, sim::Fault{&idle}));
}

}  // namespace
