// build/dos/KITBOOT.IMG as a person uses it: QEMU's PC machine boots a copy
// of it as A: with a VGA screen; at the prompt `README` and `CYCLE` are
// typed on the keyboard (QEMU's machine protocol): README.TXT shows a page
// at a time, and the cycle's files are then on the image. The copy gets
// QBRIDGE.COM and an INSTALL= line in its CONFIG.SYS, as this PC's bridges
// are QEMU's (machine.h); nothing else of it changes. And build/dos/KIT.IMG
// booted by mistake: it says what to boot instead, or passes the PC on to
// its hard disk.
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
const std::string KITBOOT_FILES = KIT_BINARY_DIR "/dos/kitboot/";
const std::string LOGS = KIT_BINARY_DIR "/tests/pcbios/logs/";

std::vector<std::string> crlf_lines(const std::string &text, bool echo_lines = false)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (echo_lines) {
            if (line == "ECHO.")
                line = "";
            else if (line.rfind("ECHO ", 0) == 0)
                line = line.substr(5);
            else
                continue;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

// Waits until a line of the screen starts with `what`; the screen then.
std::vector<std::string> wait_for_screen(pcbios::Running &qemu, const std::string &what, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> screen;
    do {
        screen = qemu.screen();
        for (const std::string &line : screen)
            if (line.rfind(what, 0) == 0)
                return screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return screen;
}

bool shows(const std::vector<std::string> &screen, const std::string &what)
{
    return joined(screen).find(what) != std::string::npos;
}

// Waits until the file holds `what` after `from`; its contents then.
std::string wait_for(const std::string &path, const std::string &what, size_t from, int seconds)
{
    // The loop below looks at the file at least once, even with 0 seconds. On a time-out the last
    // contents come back without `what`, so callers have to search the result themselves.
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

// Copies one file out of the image to `to` and returns its contents. A failed copy and an empty
// file both give "", so a caller that needs the file has to check for that.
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
    for (const char *what : {"  CYCLE ", "  KEPMORA ", "  DORVIK /C1 /S1 /OFF ", "  RELANTO ", "  README "})
        EXPECT_NE(shown.find(what), std::string::npos) << what << " not on the screen:\n" << shown;
    // AUTOEXEC.BAT's lines from the top, then the prompt.
    std::vector<std::string> echoed = crlf_lines(testkit::read_file(KITBOOT_FILES + "AUTOEXEC.BAT"), true);
    ASSERT_LT(echoed.size(), 24u);
    EXPECT_EQ(joined(std::vector<std::string>(screen.begin(), screen.begin() + long(echoed.size()))), joined(echoed));
    EXPECT_NE(shown.find("\nA:\\>"), std::string::npos) << shown;
    EXPECT_EQ(testkit::read_file(image), before) << "the boot wrote to the disk before a command was typed";

    // README: a screen a page, from its top, Enter for the next.
    ASSERT_TRUE(qemu.type("readme\n"));
    int pages = 0;
    while (testkit::file_exists(KITBOOT_FILES + "README." + std::to_string(pages + 1)))
        pages++;
    ASSERT_GE(pages, 2);
    for (int p = 1; p <= pages; p++) {
        SCOPED_TRACE("README page " + std::to_string(p));
        const std::string footer = "-- README.TXT page " + std::to_string(p) + " of " + std::to_string(pages);
        std::vector<std::string> page = crlf_lines(testkit::read_file(KITBOOT_FILES + "README." + std::to_string(p)));
        std::vector<std::string> seen = wait_for_screen(qemu, footer, 30);
        ASSERT_GE(seen.size(), page.size() + 1) << joined(seen);
        EXPECT_EQ(joined(std::vector<std::string>(seen.begin(), seen.begin() + long(page.size() + 1))),
                  joined(page) + seen[page.size()] + "\n");
        EXPECT_EQ(seen[page.size()].rfind(footer, 0), 0u) << joined(seen);
        if (p < pages) {
            ASSERT_TRUE(qemu.type("\n"));
        }
    }
    EXPECT_TRUE(shows(wait_for_screen(qemu, "A:\\>", 30), "\nA:\\>")) << "no prompt after the last page";
    console = wait_for(debug, "A:\\>", console.size(), 5);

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

// A copy of KIT.IMG as A: of the PC, and a hard disk of 1 MB.
class KitImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = p.missing(false);
        if (!missing.empty())
            GTEST_SKIP() << missing;
        std::filesystem::copy_file(p.kit_image, image);
    }

    pcbios::Platform p = pcbios::platform();
    testkit::TempDir dir;
    std::string image = dir.file("KIT.IMG"), disk = dir.file("disk.img");
};

// KIT.IMG, booted with a hard disk that does not boot (no 55h AAh): the
// screen says what the floppy is and what to boot instead; a key boots
// again, to the same message.
TEST_F(KitImage, BootedByMistakeSaysWhatToBootInstead)
{
    testkit::write_file(disk, std::string(1 << 20, '\0'));
    std::vector<std::string> args = {"-drive", "file=" + image + ",if=floppy,index=0,format=raw",
                                     "-drive", "file=" + disk + ",if=ide,index=0,format=raw",
                                     "-device", "VGA", "-display", "none"};
    std::vector<std::string> machine = pcbios::machine_arguments(p, dir.file("debug.txt"), 0);
    args.insert(args.end(), machine.begin(), machine.end());
    pcbios::Running qemu(p.qemu, args, dir.path());
    ASSERT_EQ(qemu.error(), "");

    const std::string message =
        "This is the FIXTURE KIT floppy (KIT.IMG): the kit's DOS programs, no DOS.\n"
        "It is not a boot disk. Start the PC's own DOS from its hard disk, or boot\n"
        "the kit's boot floppy KITBOOT.IMG (FreeDOS with the kit), then run the\n"
        "programs from this disk: README.TXT says how.\n"
        "\n"
        "Remove this disk and press a key to boot again.\n";
    std::vector<std::string> screen = wait_for_screen(qemu, "Remove this disk", 30);
    EXPECT_TRUE(shows(screen, message)) << joined(screen);
    ASSERT_TRUE(qemu.type("\n"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t times = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string now = joined(qemu.screen());
        times = 0;
        for (size_t at = now.find(message); at != std::string::npos; at = now.find(message, at + 1))
            times++;
    } while (times < 2 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(times, 2u) << "the key did not boot again:\n" << joined(qemu.screen());
    ASSERT_TRUE(qemu.quit(30));
    EXPECT_EQ(testkit::read_file(image), testkit::read_file(p.kit_image)) << "the boot wrote to the floppy";
}

// KIT.IMG left in the drive of a PC whose hard disk boots: that disk's boot
// sector runs, with DL = 80h. Here it writes "HD" and DL to the debug
// console and ends QEMU through isa-debug-exit with status 2 * 2Ah + 1.
TEST_F(KitImage, PassesThePcOnToItsBootableHardDisk)
{
    const std::string debug = dir.file("debug.txt");
    const unsigned char code[] = {
        0xB0, 'H', 0xE6, 0xE9,  // mov al, 'H'; out 0E9h, al
        0xB0, 'D', 0xE6, 0xE9,  // mov al, 'D'; out 0E9h, al
        0x88, 0xD0, 0xE6, 0xE9, // mov al, dl;  out 0E9h, al
        0xB0, 0x2A, 0xE6, 0xF4, // mov al, 2Ah; out 0F4h, al
        0xFA, 0xF4, 0xEB, 0xFD, // cli; hlt; jmp $-1
    };
    std::string sector(reinterpret_cast<const char *>(code), sizeof code);
    sector.resize(510, '\0');
    sector += "\x55\xAA";
    testkit::write_file(disk, sector + std::string((1 << 20) - 512, '\0'));
    std::vector<std::string> argv = {p.qemu,  "-drive", "file=" + image + ",if=floppy,index=0,format=raw",
                                     "-drive", "file=" + disk + ",if=ide,index=0,format=raw", "-display", "none",
                                     "-monitor", "none"};
    std::vector<std::string> machine = pcbios::machine_arguments(p, debug, 0);
    argv.insert(argv.end(), machine.begin(), machine.end());
    testkit::RunOptions o;
    o.timeout_seconds = 60;
    testkit::RunResult r = testkit::run(argv, o);
    EXPECT_EQ(r.status, 2 * 0x2A + 1) << r.err;
    EXPECT_EQ(testkit::file_exists(debug) ? testkit::read_file(debug) : "", "HD\x80");
}

}  // namespace
