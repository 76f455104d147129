// KEPMORA.COM in DOSBox, which has no PCI BIOS. The cases of a table run in
// one DOSBox session, each in a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "kepmora_texts.h"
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

std::string folder(size_t i)
{
    return "CASE" + std::to_string(i);
}

// Runs KEPMORA.COM once per tail, run i in the folder CASEi of `dir`, which
// `prepare` may fill first.
template <typename Prepare>
std::vector<dosbox::Result> kepmora_each(const testkit::TempDir &dir,
                                         const std::vector<std::string> &tails, Prepare prepare)
{
    std::vector<dosbox::Run> runs;
    for (size_t i = 0; i < tails.size(); i++) {
        std::filesystem::create_directory(dir.file(folder(i)));
        prepare(dir.file(folder(i)));
        runs.push_back({tails[i], folder(i)});
    }
    std::vector<dosbox::Result> results =
        dosbox::run_each(dir.path(), dosbox::program("KEPMORA.COM"), runs);
    for (size_t i = 0; i < results.size(); i++)
        EXPECT_TRUE(results[i].finished) << tails[i] << "\n" << results[i].log;
    return results;
}

std::vector<dosbox::Result> kepmora_each(const testkit::TempDir &dir,
                                         const std::vector<std::string> &tails)
{
    return kepmora_each(dir, tails, [](const std::string &) {});
}

// DOS makes every name upper case and cuts each part to 8.3.
TEST(Kepmora, WithoutPciBiosCreatesAnEmptySaveFileAndLogs0100)
{
    struct Case {
        std::string tail;
        std::vector<std::string> files;  // what the folder holds afterwards
        std::string save_file;
    };
    const std::vector<Case> cases = {
        {"", {"KEPMORA.LOG", "SHED.TXT"}, "SHED.TXT"},
        {"SAVE1.TXT", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"SAVE1.TXT SAVE2.TXT", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"  \tsave1.txt  ", {"KEPMORA.LOG", "SAVE1.TXT"}, "SAVE1.TXT"},
        {"FIXTURE.SAV", {"FIXTURE.SAV", "KEPMORA.LOG"}, "FIXTURE.SAV"},
    };
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.tail);
    std::vector<dosbox::Result> results = kepmora_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console, BANNER + NO_BIOS) << c.tail;
        EXPECT_EQ(results[i].exit_code, 1) << c.tail;
        EXPECT_EQ(files_in(where), c.files) << c.tail;
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << c.tail;
        EXPECT_EQ(testkit::read_file(where + "/" + c.save_file), "") << c.tail;
    }
}

// Before the save file is truncated it is kept as its .BAK (the extension
// replaced, an older .BAK replaced); the log is truncated.
TEST(Kepmora, KeepsTheSaveFileAsBakAndTruncatesTheLog)
{
    struct Case {
        std::string tail;
        std::string save, backup;  // in the case's folder
    };
    const std::vector<Case> cases = {
        {"", "SHED.TXT", "SHED.BAK"},
        {"CARD1.SAV", "CARD1.SAV", "CARD1.BAK"},
        {"NOEXT", "NOEXT", "NOEXT.BAK"},
        {"SAVES\\CARD2.TXT", "SAVES/CARD2.TXT", "SAVES/CARD2.BAK"},
    };
    const std::string previous = "   0   8\r\n   1   2\r\n";
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string where = dir.file(folder(i));
        std::filesystem::create_directories(where + "/SAVES");
        testkit::write_file(where + "/" + cases[i].save, previous);
        testkit::write_file(where + "/" + cases[i].backup, "older\r\n");
        testkit::write_file(where + "/KEPMORA.LOG", "0x0000 and more");
        tails.push_back(cases[i].tail);
    }
    kepmora_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(testkit::read_file(where + "/" + cases[i].save), "") << cases[i].tail;
        EXPECT_EQ(testkit::read_file(where + "/" + cases[i].backup), previous) << cases[i].tail;
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << cases[i].tail;
    }
}

// The help options print the usage page, end with ERRORLEVEL 1 and write
// no file at all.
TEST(Kepmora, HelpWritesNothing)
{
    const std::vector<std::string> tails = {"/?", "/h", "/H", "-h", "-H", "-?", "--help"};
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = kepmora_each(dir, tails);
    const std::string help = testkit::crlf(kepmora_texts::HELP);
    for (size_t i = 0; i < tails.size(); i++) {
        EXPECT_EQ(results[i].console, BANNER + help) << tails[i];
        EXPECT_EQ(results[i].exit_code, 1) << tails[i];
        EXPECT_EQ(files_in(dir.file(folder(i))), std::vector<std::string>{}) << tails[i];
    }
}

// The name is handed to DOS whole, a path too; DOS cuts each part to 8.3.
TEST(Kepmora, TakesALongNameWhole)
{
    struct Case {
        std::string tail;
        std::string made;  // the file DOS makes of it, in the case's folder
    };
    const std::vector<Case> cases = {
        {"LONGERNAME.TXT", "LONGERNA.TXT"},
        {"SAVES\\FIXTURE1.TXT", "SAVES/FIXTURE1.TXT"},
        {"..\\CASE2\\SAVES\\DEEPER\\FIXTURE2.TXT", "SAVES/DEEPER/FIXTURE2.TXT"},
        {"SAVES\\DEEPER\\..\\..\\SAVES\\DEEPER\\..\\..\\SAVES\\DEEPER\\..\\LONGNAME1.TXT",
         "SAVES/LONGNAME.TXT"},
    };
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.tail);
    std::vector<dosbox::Result> results = kepmora_each(dir, tails, [](const std::string &where) {
        std::filesystem::create_directories(where + "/SAVES/DEEPER");
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console, BANNER + NO_BIOS) << c.tail;
        EXPECT_EQ(testkit::read_file(where + "/" + c.made), "") << c.tail;
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << c.tail;
    }
}

TEST(Kepmora, ReportsASaveFileThatCannotBeCreated)
{
    // A missing folder, a drive without a disk, a name that is a folder.
    const std::vector<std::string> tails = {"NODIR\\SAVE.TXT", "A:\\SAVE.TXT", "SAVES"};
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = kepmora_each(dir, tails, [](const std::string &where) {
        std::filesystem::create_directory(where + "/SAVES");
    });
    for (size_t i = 0; i < tails.size(); i++) {
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console,
                  BANNER + "\r\n cannot open file : " + tails[i] + "\r\n\r\n" + NO_BIOS)
            << tails[i];
        EXPECT_EQ(results[i].exit_code, 1) << tails[i];
        // The code of the missing BIOS replaces that of the save file.
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << tails[i];
    }
    EXPECT_EQ(files_in(dir.file(folder(0))), (std::vector<std::string>{"KEPMORA.LOG", "SAVES"}));
}

}  // namespace
