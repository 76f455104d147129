// KEPMORA.COM in DOSBox, which has no PCI BIOS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace {

const std::string BANNER =
    "\r\nVelmira Systems - http://www.velmira-systems.example\r\n"
    "Velmira - Kepmora (DOS/V86 version) ver 3.10\r\n\r\n"
    "PCI BIOS not present\r\n\r\n";
const std::string NO_BIOS = "The pci bios is not present !!\r\n";

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// DOS makes every name upper case and cuts each part to 8.3.
TEST(Kepmora, WithoutPciBiosCreatesAnEmptySaveFileAndLogs0100)
{
    struct Case {
        const char *args;
        std::vector<std::string> files;  // what the folder holds afterwards
        const char *save_file;
    };
    const std::vector<Case> cases = {
        {"", {"KEPMORA.LOG", "SHED.TXT"}, "SHED.TXT"},
        {"SAVE1.TXT", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"SAVE1.TXT SAVE2.TXT", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"  \tsave1.txt  ", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"FIXTURE.SAV", {"FIXTURE.SAV", "KEPMORA.LOG"}, "FIXTURE.SAV"},
    };
    for (const Case &c : cases) {
        testkit::TempDir dir;
        dosbox::Result r = dosbox::run(dir.path(), dosbox::program("KEPMORA.COM"), c.args);
        ASSERT_TRUE(r.finished) << r.log;
        EXPECT_EQ(r.console, BANNER + NO_BIOS) << c.args;
        EXPECT_EQ(r.exit_code, 1) << c.args;
        EXPECT_EQ(files_in(dir.path()), c.files) << c.args;
        EXPECT_EQ(testkit::read_file(dir.file("KEPMORA.LOG")), "0x0100") << c.args;
        EXPECT_EQ(testkit::read_file(dir.file(c.save_file)), "") << c.args;
    }
}

TEST(Kepmora, TruncatesAnExistingSaveFileAndLog)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("SHED.TXT"), "   0   8\r\n   1   2\r\n");
    testkit::write_file(dir.file("KEPMORA.LOG"), "0x0000 and more");
    dosbox::Result r = dosbox::run(dir.path(), dosbox::program("KEPMORA.COM"), "");
    ASSERT_TRUE(r.finished) << r.log;
    EXPECT_EQ(testkit::read_file(dir.file("SHED.TXT")), "");
    EXPECT_EQ(testkit::read_file(dir.file("KEPMORA.LOG")), "0x0100");
}

// The name is handed to DOS whole, a path too; DOS cuts each part to 8.3.
TEST(Kepmora, TakesALongNameWhole)
{
    struct Case {
        const char *args;
        const char *made;  // the file DOS makes of it
    };
    const std::vector<Case> cases = {
        {"LONGERNAME.TXT", "LONGERNA.TXT"},
        {"SAVES\\FIXTURE1.TXT", "SAVES/FIXTURE1.TXT"},
        {"C:\\SAVES\\DEEPER\\FIXTURE2.TXT", "SAVES/DEEPER/FIXTURE2.TXT"},
    };
    for (const Case &c : cases) {
        testkit::TempDir dir;
        std::filesystem::create_directories(dir.file("SAVES/DEEPER"));
        dosbox::Result r = dosbox::run(dir.path(), dosbox::program("KEPMORA.COM"), c.args);
        ASSERT_TRUE(r.finished) << r.log;
        EXPECT_EQ(r.console, BANNER + NO_BIOS) << c.args;
        EXPECT_TRUE(testkit::file_exists(dir.file(c.made))) << c.args;
        EXPECT_EQ(testkit::read_file(dir.file("KEPMORA.LOG")), "0x0100") << c.args;
    }
}

TEST(Kepmora, ReportsASaveFileThatCannotBeCreated)
{
    struct Case {
        const char *args;
        const char *shown;  // the name in the message
    };
    const std::vector<Case> cases = {
        {"NODIR\\SAVE.TXT", "NODIR\\SAVE.TXT"},
        {"A:\\SAVE.TXT", "A:\\SAVE.TXT"},
    };
    for (const Case &c : cases) {
        testkit::TempDir dir;
        dosbox::Result r = dosbox::run(dir.path(), dosbox::program("KEPMORA.COM"), c.args);
        ASSERT_TRUE(r.finished) << r.log;
        EXPECT_EQ(r.console,
                  BANNER + "\r\n cannot open file : " + c.shown + "\r\n\r\n" + NO_BIOS)
            << c.args;
        EXPECT_EQ(r.exit_code, 1);
        // The code of the missing BIOS replaces that of the save file.
        EXPECT_EQ(testkit::read_file(dir.file("KEPMORA.LOG")), "0x0100");
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"KEPMORA.LOG"});
    }
}

}  // namespace
