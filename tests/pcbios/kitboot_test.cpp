// build/dos/KITBOOT.IMG as a person uses it: QEMU's PC machine boots a copy
// of it as A: with a VGA screen; at the prompt `CYCLE` is typed on the
// keyboard (QEMU's machine protocol), and the cycle's files are then on the
// image. The copy gets QBRIDGE.COM and an INSTALL= line in its CONFIG.SYS,
// as this PC's bridges are QEMU's (machine.h); nothing else of it changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

const std::string KITBOOT = KIT_BINARY_DIR "/dos/KITBOOT.IMG";
const std::string LOGS = KIT_BINARY_DIR "/tests/pcbios/logs/";

// Waits until the file holds `what` after `from`; its contents then.
std::string wait_for(const std::string &path, const std::string &what, size_t from, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    do {
        if (testkit::file_exists(path)) {
            text = testkit::read_file(path);
            if (text.size() > from && text.find(what, from) != std::string::npos)
                return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return text;
}

std::string mcopy_out(const pcbios::Platform &p, const std::string &image, const std::string &name,
                      const std::string &to)
{
    testkit::RunOptions o;
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    testkit::RunResult r = testkit::run({p.mcopy, "-o", "-n", "-i", image, "::" + name, to}, o);
    return r.status == 0 && testkit::file_exists(to) ? testkit::read_file(to) : "";
}

TEST(KitBoot, TypingCycleRunsTheWholeCycle)
{
    pcbios::Platform p = pcbios::platform();
    std::string missing = p.missing(false);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    if (!testkit::file_exists(KITBOOT))
        GTEST_SKIP() << "no " << KITBOOT << " (the build makes it when KIT_FREEDOS_IMAGE names a FreeDOS boot floppy)";

    testkit::TempDir dir;
    testkit::RunOptions o;
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    std::string image = dir.file("KITBOOT.IMG");
    std::filesystem::copy_file(KITBOOT, image);
    std::string config = mcopy_out(p, image, "CONFIG.SYS", dir.file("CONFIG.SYS"));
    ASSERT_FALSE(config.empty());
    testkit::write_file(dir.file("CONFIG.SYS"), config + "INSTALL=A:\\QBRIDGE.COM\r\n");
    testkit::RunResult r =
        testkit::run({p.mcopy, "-o", "-i", image, dir.file("CONFIG.SYS"), p.dos_dir + "/QBRIDGE.COM", "::"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string before = testkit::read_file(image);

    std::string fixture = dir.file("fixture.txt");
    ServeProcess serve(fixture, {"serve", "--controller", "127.0.0.1:0", "--once"});
    ASSERT_TRUE(serve.started()) << serve.error();
    std::string debug = dir.file("debug.txt");
    std::vector<std::string> args = {"-drive", "file=" + image + ",if=floppy,index=0,format=raw",
                                     "-device", "VGA", "-display", "none"};
    std::vector<std::string> machine = pcbios::machine_arguments(p, debug, serve.port("controller"));
    args.insert(args.end(), machine.begin(), machine.end());
    pcbios::Running qemu(p.qemu, args, dir.path());
    ASSERT_EQ(qemu.error(), "");

    // The prompt, under one screen of what to type.
    std::string console = wait_for(debug, "A:\\>", 0, 60);
    ASSERT_NE(console.find("A:\\>"), std::string::npos) << "no prompt:\n" << console << qemu.qemu_errors();
    std::vector<std::string> screen = qemu.screen();
    ASSERT_EQ(screen.size(), 25u);
    std::string shown;
    for (const std::string &line : screen)
        shown += line + "\n";
    mkdir(LOGS.c_str(), 0755);
    testkit::write_file(LOGS + "kitboot.screen.txt", shown);
    EXPECT_EQ(screen[0].rfind("FIXTURE KIT ", 0), 0u) << shown;
    for (const char *what : {"  CYCLE ", "  KEPMORA ", "  DORVIK /C1 /S1 /OFF ", "  RELANTO ", "  TYPE README.TXT "})
        EXPECT_NE(shown.find(what), std::string::npos) << what << " not on the screen:\n" << shown;
    EXPECT_NE(shown.find("\nA:\\>"), std::string::npos) << shown;
    EXPECT_EQ(testkit::read_file(image), before) << "the boot wrote to the disk before a command was typed";

    ASSERT_TRUE(qemu.type("cycle\n"));
    size_t typed = console.size();
    console = wait_for(debug, "CYCLE: done", typed, 120);
    size_t done = console.find("CYCLE: done", typed);
    ASSERT_NE(done, std::string::npos) << console.substr(typed) << qemu.qemu_errors();
    console = wait_for(debug, "A:\\>", done, 30);
    ASSERT_NE(console.find("A:\\>", done), std::string::npos) << "no prompt after the cycle";
    ASSERT_TRUE(qemu.quit(30));
    testkit::write_file(LOGS + "kitboot.log", console);

    EXPECT_EQ(mcopy_out(p, image, "KEPMORA.LOG", dir.file("k.log")), "0x0000");
    EXPECT_EQ(mcopy_out(p, image, "RELANTO.LOG", dir.file("r.log")), "0x0000");
    std::string shed = mcopy_out(p, image, "SHED.TXT", dir.file("shed.txt"));
    // Two bridge records and the card's four functions.
    EXPECT_EQ(shed.size(), 2 * 1036 + 4 * 268u);
    std::string log = serve.finish();
    for (const char *frame : {"frame P0S1 reply OK<06>", "frame P1S1 reply OK<06>", "frame RR3 reply R14<06>"})
        EXPECT_NE(log.find(frame), std::string::npos) << log;
}

}  // namespace
