// The whole cycle on the simulated fixture: kepmora, dorvik /C1 /S1 /OFF,
// dorvik /C1 /S1 /ON, relanto; the live registers match the save file again.
// And many cycles with a fault that comes and goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

// The controller's side of a trace: "P1S1 -> OK<06>" for each frame it
// answered.
std::vector<std::string> controller_frames(const std::vector<host::TraceEntry> &trace)
{
    std::vector<std::string> frames;
    for (const host::TraceEntry &e : trace) {
        char frame[128], reply[128];
        if (e.kind == host::TraceEntry::NOTE &&
            sscanf(e.text.c_str(), "controller frame %127s reply %127[^\n]", frame, reply) == 2)
            frames.push_back(std::string(frame) + " -> " + reply);
    }
    return frames;
}

TEST(DorvikSimCycle, PowerCycleBetweenStoreAndRestore)
{
    testkit::TempDir dir;
    testkit::SimFolder sim(dir.path(), dir.file("fixture.txt"), dir.file("trace.txt"));
    sim.timeout_seconds = 20;
    testkit::RunResult init = sim.run("fixture", {"init"});
    EXPECT_EQ(init.status, 0) << init.err;
    testkit::RunResult store = sim.run("kepmora");
    ASSERT_EQ(store.status, 0) << store.out << store.err;
    testkit::RunResult stored = sim.run("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(0, stored.status) << stored.out << stored.err;

    testkit::write_file(dir.file("trace.txt"), "");
    testkit::RunResult off = sim.run("dorvik", {"/C1", "/S1", "/OFF"});
    EXPECT_EQ(0, off.status);
    EXPECT_EQ("Slot[1] OFF --> OK\x06\n", off.out);
    EXPECT_EQ("1 off, 2 off", sim.slot_power());
    testkit::RunResult on = sim.run("dorvik", {"/C1", "/S1", "/ON"});
    EXPECT_EQ(0, on.status);
    EXPECT_EQ("Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", on.out);
    EXPECT_EQ((std::vector<std::string>{"P0S1 -> OK<06>", "RR3 -> R10<06>", "P1S1 -> OK<06>", "RR3 -> R14<06>"}),
              controller_frames(testkit::read_trace(dir.file("trace.txt"))));
    EXPECT_EQ("1 on, 2 off", sim.slot_power());

    // The slot came back at power-on values: the bridge forwards nothing.
    testkit::RunResult before = sim.run("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(1, before.status) << before.out << before.err;
    EXPECT_NE(std::string::npos, before.out.find("\n02:00.0: absent\n")) << before.out;

    testkit::RunResult restore = sim.run("relanto");
    EXPECT_EQ(0, restore.status) << restore.out << restore.err;
    EXPECT_NE(std::string::npos, restore.out.find("Restore 4 device(s) configuration")) << restore.out;

    testkit::RunResult after = sim.run("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(0, after.status) << after.out << after.err;
    EXPECT_NE(std::string::npos, after.out.find("No differences")) << after.out;
}

// A fault that comes and goes, and what a cycle it strikes ends with: the
// power-on's exit status 1, or relanto's exit status and the log line that
// names the function or the register.
struct FlakyCase {
    const char *name;
    std::vector<std::string> fault;  // without --seed
    int on_status, relanto_status;
    const char *log_line;
};

void PrintTo(const FlakyCase &c, std::ostream *os) { *os << c.name; }

// Each cycle of a soak: '.' whole, 'x' struck as the case says, '?' anything
// else (with what it was in `*odd`).
std::string soak(const FlakyCase &c, uint32_t seed, int cycles, std::string *odd)
{
    testkit::TempDir dir;
    testkit::SimFolder sim(dir.path(), dir.file("fixture.txt"));
    sim.run("fixture", {"init"});
    std::vector<std::string> fault = {"fault"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    fault.insert(fault.end(), {"--seed", std::to_string(seed)});
    testkit::RunResult injected = sim.run("fixture", fault);
    EXPECT_EQ(injected.status, 0) << injected.err;
    EXPECT_EQ(sim.run("kepmora").status, 0);
    std::string out;
    for (int i = 1; i <= cycles; ++i) {
        int off = sim.run("dorvik", {"/C1", "/S1", "/OFF"}).status;
        int on = sim.run("dorvik", {"/C1", "/S1", "/ON"}).status;
        int relanto = sim.run("relanto").status;
        std::string log = testkit::read_file(dir.file("relanto.log"));
        if (off == 0 && on == 0 && relanto == 0 && log == "0x0000")
            out += '.';
        else if (off == 0 && on == c.on_status && relanto == c.relanto_status &&
                 (!*c.log_line || log.find(c.log_line) == 0))
            out += 'x';
        else {
            out += '?';
            *odd += "cycle " + std::to_string(i) + ": off " + std::to_string(off) + ", on " + std::to_string(on) +
                    ", relanto " + std::to_string(relanto) + ": " + log + "\n";
        }
    }
    return out;
}

class FlakySimCycle : public ::testing::TestWithParam<FlakyCase> {};

// One seed strikes the same cycles on every run, another seed others; over
// many cycles about one in K.
TEST_P(FlakySimCycle, TheSeedPicksTheCyclesItStrikes)
{
    const FlakyCase &c = GetParam();
    const int CYCLES = 120, K = 6;  // as the cases' faults have it
    std::string odd;
    std::string first = soak(c, 5, CYCLES, &odd);
    std::string again = soak(c, 5, CYCLES, &odd);
    std::string other = soak(c, 6, CYCLES, &odd);
    EXPECT_EQ(odd, "");
    EXPECT_EQ(first, again) << "the same seed";
    EXPECT_NE(first, other) << "another seed";
    for (const std::string &run : {first, other}) {
        long struck = std::count(run.begin(), run.end(), 'x');
        EXPECT_GE(struck, CYCLES / K / 3) << run;
        EXPECT_LE(struck, CYCLES / K * 3) << run;
    }
}

// The register and the function of the default fixture's card: 02:00.1's
// interrupt line (its power-on value 0x00, saved 0x0a), and 02:04.0.
INSTANTIATE_TEST_SUITE_P(
    Sim, FlakySimCycle,
    ::testing::Values(FlakyCase{"PowerOn", {"flaky-power", "1", "6"}, 1, 1, ""},
                      FlakyCase{"Register", {"flaky-register", "02:00.1", "3c", "6"}, 0, 2,
                                "0x2000 0x02 0x00 0x01 0x3c "},
                      FlakyCase{"Function", {"flaky-function", "02:04.0", "6"}, 0, 2, "0x2001 0x02 0x04 0x00"}),
    [](const ::testing::TestParamInfo<FlakyCase> &info) { return std::string(info.param.name); });

}  // namespace
