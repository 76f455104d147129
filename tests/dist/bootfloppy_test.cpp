// The DOS screens of the kit's floppies, on the host: KIT.IMG's boot sector,
// which tells a PC booted from it what to boot instead; the boot floppy's
// kit files (build/dos/kitboot, also A: of tools/dosbox.sh): its README.TXT,
// the pages README.BAT shows it in, and AUTOEXEC.BAT's screen; and
// KITBOOT.IMG holding them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kitfiles.h"
#include "testkit.h"

namespace {

const std::string DOS = KIT_DOS_DIR;
const std::string KITBOOT_FILES = DOS + "/kitboot";

std::vector<std::string> crlf_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a last line without CR LF";
    return lines;
}

std::vector<std::string> without_blank(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// The boot sector holds its code and message after the BIOS parameter
// block, which mformat filled in for the 1.44 MB floppy.
TEST(BootSector, KitImageSaysItIsNoBootDiskAndNamesTheBootFloppy)
{
    const std::string image = testkit::read_file(DOS + "/KIT.IMG");
    ASSERT_GE(image.size(), 512u) << "no KIT.IMG (mtools)";
    const std::string sector = image.substr(0, 512), built = testkit::read_file(KIT_BINARY_DIR "/dist/bootsector.bin");
    ASSERT_EQ(built.size(), 512u);
    EXPECT_EQ(sector.substr(0x3E), built.substr(0x3E)) << "the code after the parameter block";
    EXPECT_EQ(sector.substr(0, 3), built.substr(0, 3)) << "the jump over it";
    EXPECT_EQ(sector.substr(0x1FE), "\x55\xAA");
    EXPECT_EQ(static_cast<unsigned char>(sector[0x18]), 18) << "sectors per track";
    for (const char *text : {"It is not a boot disk.", "KITBOOT.IMG", "press a key"})
        EXPECT_NE(sector.find(text), std::string::npos) << text;
}

TEST(BootFloppyFiles, ReadmeComesInPagesThatFitTheScreen)
{
    const std::string readme = testkit::read_file(KITBOOT_FILES + "/README.TXT");
    ASSERT_FALSE(readme.empty()) << "no " << KITBOOT_FILES;
    const std::vector<std::string> bat = crlf_lines(testkit::read_file(KITBOOT_FILES + "/README.BAT"));
    std::vector<std::string> paged;
    size_t pages = 0;
    for (const std::string &line : bat)
        if (line.rfind("TYPE A:\\README.", 0) == 0)
            pages++;
    ASSERT_GE(pages, 2u);
    for (size_t p = 1; p <= pages; p++) {
        SCOPED_TRACE("page " + std::to_string(p));
        const std::string name = "README." + std::to_string(p);
        std::vector<std::string> page = crlf_lines(testkit::read_file(KITBOOT_FILES + "/" + name));
        // 22 lines, the footer and PAUSE's line fit 25 with the cursor.
        EXPECT_LE(page.size(), 22u);
        EXPECT_FALSE(page.empty() || page.front().empty() || page.back().empty()) << "blank at a page's edge";
        for (const std::string &line : page)
            EXPECT_LT(line.size(), 80u) << line;
        paged.insert(paged.end(), page.begin(), page.end());
        const std::string footer = "ECHO -- README.TXT page " + std::to_string(p) + " of " + std::to_string(pages);
        size_t at = 2 + 4 * (p - 1);  // after @ECHO OFF and the REM
        ASSERT_LT(at + 2, bat.size());
        EXPECT_EQ(bat[at], "CLS");
        EXPECT_EQ(bat[at + 1], "TYPE A:\\" + name);
        EXPECT_EQ(bat[at + 2].rfind(footer, 0), 0u) << bat[at + 2];
        if (p < pages) {
            EXPECT_EQ(bat[at + 3], "PAUSE");
        } else {
            EXPECT_EQ(at + 3, bat.size()) << "lines after the last page";
        }
    }
    EXPECT_FALSE(testkit::file_exists(KITBOOT_FILES + "/README." + std::to_string(pages + 1)));
    EXPECT_EQ(without_blank(paged), without_blank(crlf_lines(readme))) << "the pages are not README.TXT";
}

// KIT.IMG's README is for a DOS of the PC's own; the boot floppy's says
// what that floppy does and how to read it without MORE.
TEST(BootFloppyFiles, EachReadmeFitsItsFloppy)
{
    const std::string kit = testkit::read_file(DOS + "/README.TXT");
    const std::string boot = testkit::read_file(KITBOOT_FILES + "/README.TXT");
    EXPECT_NE(kit.find("This disk is not\r\nbootable"), std::string::npos);
    EXPECT_NE(kit.find("TYPE README.TXT | MORE"), std::string::npos);
    EXPECT_EQ(boot.find("not\r\nbootable"), std::string::npos);
    EXPECT_EQ(boot.find("MORE"), std::string::npos);
    EXPECT_NE(boot.find("This is the kit's\r\nboot floppy: it starts FreeDOS"), std::string::npos);
    EXPECT_NE(boot.find("(type README to read this a page at a time)"), std::string::npos);
    // The rest is the same text.
    EXPECT_EQ(kit.substr(kit.find("\r\nEach program writes its log")),
              boot.substr(boot.find("\r\nEach program writes its log")));
}

// The screen AUTOEXEC.BAT shows: one screen of 80 columns, every command
// a user is told of, none that reads like a drive.
TEST(BootFloppyFiles, AutoexecShowsOneScreenOfWhatToType)
{
    std::vector<std::string> screen;
    for (const std::string &line : crlf_lines(testkit::read_file(KITBOOT_FILES + "/AUTOEXEC.BAT"))) {
        if (line == "ECHO.")
            screen.push_back("");
        else if (line.rfind("ECHO ", 0) == 0)
            screen.push_back(line.substr(5));
    }
    ASSERT_FALSE(screen.empty());
    EXPECT_LE(screen.size(), 22u) << "with the prompt, more than a screen";
    std::string shown;
    for (const std::string &line : screen) {
        EXPECT_LT(line.size(), 80u) << line;
        shown += line + "\n";
    }
    for (const char *what : {"\n  CYCLE ", "\n  KEPMORA ", "\n  DORVIK /C1 /S1 /OFF ", "\n  RELANTO ", "\n  README "})
        EXPECT_NE(shown.find(what), std::string::npos) << what;
    EXPECT_EQ(shown.find(" A:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("TYPE README.TXT"), std::string::npos) << "TYPE scrolls past a screen";
}

// KITBOOT.IMG (when the build has a FreeDOS floppy) holds FreeDOS's files
// and every file of build/dos/kitboot as it is.
TEST(BootFloppyFiles, KitbootImageHoldsThem)
{
    const std::string image = DOS + "/KITBOOT.IMG";
    if (!testkit::file_exists(image))
        GTEST_SKIP() << "no " << image << " (the build makes it when KIT_FREEDOS_IMAGE names a FreeDOS boot floppy)";
    for (const auto &entry : std::filesystem::directory_iterator(KITBOOT_FILES)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(kitfiles::run_ok({"/usr/bin/mtype", "-i", image, "::" + name}), testkit::read_file(entry.path()))
            << name;
    }
    for (const char *name : {"KERNEL.SYS", "COMMAND.COM", "CONFIG.SYS"})
        kitfiles::run_ok({"/usr/bin/mdir", "-b", "-i", image, std::string("::") + name});
}

}  // namespace
