// tools/dosbox.sh's own choices: without --drive, drive C: is a folder of
// its own in the current folder, named on the script's first line, and the
// programs' files land there, not among the built programs; C: gets the
// boot floppy's README.TXT, and the prompt its screen of what to type.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace {

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DosboxScript, DefaultDriveIsAFolderOfItsOwnInTheCurrentFolder)
{
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["BUILD_DIR"] = KIT_BINARY_DIR;
    options.env["PCIFIX_FIXTURE"] = "";
    options.timeout_seconds = 180;
    testkit::RunResult r = testkit::run({std::string(KIT_SOURCE_DIR) + "/tools/dosbox.sh", "-c", "KEPMORA"}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string drive = std::filesystem::canonical(dir.path()).string() + "/dosdrive";
    EXPECT_EQ(r.err, "tools/dosbox.sh: drive C: is " + drive + "\n");
    EXPECT_NE(r.out.find("Store the configuration of device 7030\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(drive), std::vector<std::string>({"KEPMORA.LOG", "README.TXT", "SHED.TXT"}));
    EXPECT_EQ(testkit::read_file(drive + "/KEPMORA.LOG"), "0x0000");
    EXPECT_TRUE(testkit::file_exists(dir.file("fixture.txt")));
}

const std::string KITBOOT_FILES = std::string(KIT_DOS_DIR) + "/kitboot";

// What DOS prints for `name`'s ECHO lines (the screen of AUTOEXEC.BAT).
std::string echoed(const std::string &name)
{
    std::string text = testkit::read_file(KITBOOT_FILES + "/" + name), out;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (line == "ECHO.")
            out += "\r\n";
        else if (line.rfind("ECHO ", 0) == 0)
            out += line.substr(5) + "\r\n";
    }
    return out;
}

// The prompt's screen is the boot floppy's AUTOEXEC.BAT (the interactive
// start calls it after PCILINK); README shows README.TXT a page at a time,
// PAUSE between the pages; TYPE README.TXT finds it on the current drive;
// CYCLE /? reaches CYCLE.
TEST(DosboxScript, PromptScreenReadmeAndUsage)
{
    testkit::TempDir dir;
    const std::string drive = dir.file("c");
    dosbox::Served run = dosbox::run_served(dir.file("fixture.txt"), drive, dir.file("serve.log"),
                                            {"CALL A:\\AUTOEXEC.BAT", "README", "TYPE README.TXT", "CYCLE /?"});
    ASSERT_EQ("", run.errors);
    EXPECT_EQ(run.status, 1) << "CYCLE /? ends with the usage's ERRORLEVEL";
    const std::string readme = testkit::read_file(KITBOOT_FILES + "/README.TXT");
    ASSERT_TRUE(testkit::file_exists(KITBOOT_FILES + "/README.2"));
    const std::string usage = "Usage: CYCLE [COM1 or COM2] [1, 2 or A] [N] [KEEPGOING]\r\n"
                              "Store, slot power off, slot power on, restore; defaults COM1 and slot 1.\r\n"
                              "With N (1 to 9999): store once, then power off, on and restore N times.\r\n"
                              "KEEPGOING: go on after a restore that brought back not all of it.\r\n";
    const std::string screen = echoed("AUTOEXEC.BAT");
    ASSERT_EQ(run.console.substr(0, screen.size()), screen);
    std::string rest = run.console.substr(screen.size());
    // Each page, then its footer line and PAUSE's.
    size_t at = 0;
    for (int p = 1; testkit::file_exists(KITBOOT_FILES + "/README." + std::to_string(p)); p++) {
        const std::string page = testkit::read_file(KITBOOT_FILES + "/README." + std::to_string(p)) +
                                 "-- README.TXT page " + std::to_string(p);
        EXPECT_EQ(rest.substr(at, page.size()), page) << "page " << p;
        at = rest.find("\r\n", at + page.size()) + 2;
        if (testkit::file_exists(KITBOOT_FILES + "/README." + std::to_string(p + 1))) {
            EXPECT_EQ(rest.substr(at, 6), "Press ") << "no PAUSE after page " << p;
            at = rest.find("\r\n", at) + 2;
        }
    }
    EXPECT_EQ(rest.substr(at), readme + usage);
    EXPECT_EQ(testkit::read_file(drive + "/README.TXT"), readme);
}

// C:'s README.TXT is the kit's only where no other is: one of the user's
// own (in any case) or a link is left as it was; an older one of the kit's
// is brought up to date.
TEST(DosboxScript, ReadmeOnTheDriveLeavesTheUsersOwn)
{
    const std::string readme = testkit::read_file(KITBOOT_FILES + "/README.TXT");
    struct Case {
        const char *name, *file, *text;
        bool link;
        const char *after;  // README.TXT's text afterwards; nullptr: the kit's
    } cases[] = {
        {"the user's own", "README.TXT", "my notes\r\n", false, "my notes\r\n"},
        {"the user's own in lower case", "readme.txt", "my notes\r\n", false, "my notes\r\n"},
        {"an older one of the kit's", "README.TXT", "FIXTURE KIT 0.9: old\r\n", false, nullptr},
        {"a link to the kit's name", "README.TXT", "FIXTURE KIT 0.9: the target\r\n", true,
         "FIXTURE KIT 0.9: the target\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const std::string drive = dir.file("c");
        std::filesystem::create_directory(drive);
        if (c.link) {
            testkit::write_file(dir.file("target.txt"), c.text);
            std::filesystem::create_symlink(dir.file("target.txt"), drive + "/" + c.file);
        } else {
            testkit::write_file(drive + "/" + c.file, c.text);
        }
        dosbox::Served run = dosbox::run_served(dir.file("fixture.txt"), drive, dir.file("serve.log"), {"DIR /B"});
        ASSERT_EQ("", run.errors);
        EXPECT_EQ(names_in(drive), std::vector<std::string>{c.file}) << "a second README";
        EXPECT_EQ(testkit::read_file(drive + "/" + c.file), c.after ? c.after : readme);
        if (c.link) {
            EXPECT_TRUE(std::filesystem::is_symlink(drive + "/" + c.file));
            EXPECT_EQ(testkit::read_file(dir.file("target.txt")), c.text);
        }
    }
}

}  // namespace
