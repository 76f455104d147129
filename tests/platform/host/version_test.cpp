// --version of every host program: the program's own version and the
// kit's, exit status 0, before the program does anything else (no fixture
// file made, no log, no port opened, no setting judged).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit.h"

namespace {

TEST(Version, EveryHostProgramPrintsItsOwnAndTheKits)
{
    struct {
        const char *program, *version;
    } rows[] = {
        {"kepmora", "3.10"}, {"relanto", "3.10"}, {"dorvik", "2.00.01"},
        {"fixture", KIT_VERSION}, {"fixkit-savefile", KIT_VERSION},
    };
    for (const auto &row : rows) {
        for (const char *dir : {KIT_SIM_DIR, KIT_LINUX_DIR}) {
            std::string program = std::string(dir) + "/" + row.program;
            if (!testkit::file_exists(program))
                continue;  // fixture is simulated only; no Linux programs without libpci
            SCOPED_TRACE(program);
            testkit::TempDir work;
            testkit::RunOptions options;
            options.cwd = work.path();
            options.env["KIT_COM1"] = work.file("no-such-port");
            // Values every program that reads them refuses.
            options.env["PCIFIX_WAITS"] = "recrod";
            options.env["PCIFIX_REPLAY_RUN"] = "x";
            options.env["KIT_PCI_ALIAS"] = "1b36:0001=1011";
            options.env["KIT_PCI_METHOD"] = "sysf";
            options.env["PCIFIX_TRACE"] = work.file("missing/trace.txt");
            testkit::RunResult r = testkit::run({program, "--version"}, options);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(std::string(row.program) + " " + row.version + " (fixture kit " KIT_VERSION ")\n", r.out);
            EXPECT_EQ("", r.err);
            EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "it made files";
        }
    }
}

}  // namespace
