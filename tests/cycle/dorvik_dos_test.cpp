// The whole cycle with DORVIK.COM in DOSBox: kepmora on the host, DORVIK.COM
// switching slot 1 off and on against the simulated controller, relanto on
// the host; the registers match the save file again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace {

TEST(DorvikDosCycle, PowerCycleBetweenStoreAndRestore)
{
    testkit::TempDir host;  // the fixture, the save file and logs
    testkit::TempDir dos;   // DOSBox's C:
    testkit::SimFolder sim(host.path(), host.file("fixture.txt"));
    sim.timeout_seconds = 20;
    testkit::RunResult init = sim.run("fixture", {"init"});
    EXPECT_EQ(init.status, 0) << init.err;
    testkit::RunResult store = sim.run("kepmora");
    ASSERT_EQ(store.status, 0) << store.out << store.err;

    std::vector<std::string> frames;
    std::vector<dosbox::Result> results = dosbox::run_with_controller(
        host.file("fixture.txt"), dos.path(), dosbox::program("DORVIK.COM"), 1, {"/C1 /S1 /OFF", "/C1 /S1 /ON"},
        &frames);
    ASSERT_EQ(2u, results.size());
    ASSERT_TRUE(results[0].finished && results[1].finished) << results[0].log;
    EXPECT_EQ(0, results[0].exit_code);
    EXPECT_EQ("Slot[1] OFF --> OK\x06\r\n", results[0].console);
    EXPECT_EQ(0, results[1].exit_code);
    EXPECT_EQ("Slot[1] ON --> OK\x06\r\nSlot[1] Power On OK\r\n", results[1].console);
    EXPECT_EQ((std::vector<std::string>{"P0S1 reply OK<06>", "RR3 reply R10<06>", "P1S1 reply OK<06>",
                                        "RR3 reply R14<06>"}),
              frames);
    EXPECT_EQ("1 on, 2 off", sim.slot_power());

    testkit::RunResult before = sim.run("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(1, before.status) << before.out << before.err;
    EXPECT_NE(std::string::npos, before.out.find("\n02:00.0: absent\n")) << before.out;

    testkit::RunResult restore = sim.run("relanto");
    EXPECT_EQ(0, restore.status) << restore.out << restore.err;
    testkit::RunResult after = sim.run("fixture", {"diff", "shed.txt"});
    EXPECT_EQ(0, after.status) << after.out << after.err;
    EXPECT_NE(std::string::npos, after.out.find("No differences")) << after.out;
}

}  // namespace
