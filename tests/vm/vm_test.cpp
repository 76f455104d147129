// The Linux programs on a real kernel: one throwaway QEMU guest per case,
// with the fixture's bridges and card emulated by QEMU. Each case is a
// script in cases/ that the guest runs as root and whose exit status comes
// back out; a failing case prints the guest's console, which is also kept
// in build/tests/vm/logs/.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "serve_process.h"
#include "guest.h"
#include "testkit.h"

namespace {

const std::string CASES = KIT_SOURCE_DIR "/tests/vm/cases/";
const std::string LOGS = KIT_BINARY_DIR "/tests/vm/logs/";

struct Case {
    const char *name;
    const char *script;
    std::vector<std::string> args;
    // The slot power controller on the guest's COM2: not there (nullptr),
    // or there with this fault injected ("" for none).
    const char *controller_fault;
    // Lines the controller must have logged, in this order.
    std::vector<std::string> controller_log;
};

// The controller's log of N whole cycles of slot 1.
std::vector<std::string> cycled(int n)
{
    std::vector<std::string> log = {"connected"};
    for (int i = 0; i < n; i++)
        log.insert(log.end(), {"frame P0S1 reply OK<06>", "frame RR3 reply R10<06>", "frame P1S1 reply OK<06>",
                               "frame RR3 reply R14<06>"});
    log.push_back("disconnected");
    return log;
}

const Case CASES_TABLE[] = {
    {"store", "store.sh", {}, nullptr, {}},
    {"cycle_wbflag0", "cycle.sh", {"0"}, nullptr, {}},
    {"cycle_wbflag1", "cycle.sh", {"1"}, nullptr, {}},
    {"cycle_full_space", "cycle.sh", {"2"}, nullptr, {}},
    {"absent_function", "absent.sh", {}, nullptr, {}},
    {"stuck_register_logged", "stuck.sh", {"0"}, nullptr, {}},
    {"stuck_register_not_logged", "stuck.sh", {"1"}, nullptr, {}},
    {"without_root", "nonroot.sh", {}, nullptr, {}},
    {"operator_slips", "slips.sh", {}, nullptr, {}},
    {"save_file_not_a_file", "notafile.sh", {}, nullptr, {}},
    {"unconfigured_pair", "unconfigured.sh", {}, nullptr, {}},
    {"output_through_links", "links.sh", {}, nullptr, {}},
    {"file_errors", "files.sh", {}, nullptr, {}},
    {"sysfs_method", "sysfs.sh", {}, nullptr, {}},
    {"slot_power_on",
     "slotpower.sh",
     {"ok"},
     "",
     {"connected", "frame P0S1 reply OK<06>", "frame RR3 reply R10<06>", "frame P1S1 reply OK<06>",
      "frame RR3 reply R14<06>", "disconnected"}},
    {"slot_power_fault",
     "slotpower.sh",
     {"fail"},
     "power-fault 1",
     {"connected", "frame P0S1 reply OK<06>", "frame RR3 reply R18<06>", "frame P1S1 reply OK<06>",
      "frame RR3 reply R18<06>", "disconnected"}},
    // fixkit-cycle's ten cycles through the guest's slot power stand-in.
    {"soak", "soak.sh", {}, "", cycled(10)},
    {"slot_power_silent",
     "slotpower.sh",
     {"silent"},
     "controller-silent",
     {"connected", "frame P0S1 reply none", "frame P1S1 reply none", "disconnected"}},
};

// The pieces of text between separators; empty ones left out.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class Guest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        machine_ = vm::machine(KIT_BINARY_DIR);
        std::string missing = machine_.missing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
    vm::Machine machine_;
};

TEST_P(Guest, Runs)
{
    const Case &c = GetParam();
    vm::GuestOptions options;
    options.script = CASES + c.script;
    options.args = c.args;
    mkdir(LOGS.c_str(), 0755);
    options.log = LOGS + c.name + ".log";

    testkit::TempDir dir;
    std::unique_ptr<ServeProcess> controller;
    if (c.controller_fault) {
        std::string fixture = dir.file("fixture.txt");
        std::vector<std::string> fault = split(c.controller_fault, ' ');
        if (!fault.empty()) {
            std::vector<std::string> argv = {testkit::sim_program("fixture"), "--file", fixture, "fault"};
            argv.insert(argv.end(), fault.begin(), fault.end());
            testkit::RunResult r = testkit::run(argv);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        controller = std::make_unique<ServeProcess>(
            fixture, std::vector<std::string>{"controller", "--listen", "127.0.0.1:0", "--once"});
        ASSERT_TRUE(controller->started()) << controller->error();
        options.com2_port = int(controller->port());
    }

    vm::GuestResult result = vm::run_guest(machine_, options);
    EXPECT_EQ(result.status, 0) << result.report() << "(kept in " << options.log << ")";
    if (controller) {
        std::vector<std::string> log = split(controller->finish(), '\n');
        EXPECT_EQ(log, c.controller_log);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixture, Guest, ::testing::ValuesIn(CASES_TABLE),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

}  // namespace
