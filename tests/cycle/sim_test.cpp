// The whole cycle on the simulated fixture: kepmora, dorvik /C1 /S1 /OFF,
// dorvik /C1 /S1 /ON, relanto; the live registers match the save file again.
#include <gtest/gtest.h>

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

}  // namespace
