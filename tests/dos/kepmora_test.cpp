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

// Without a PCI BIOS the store fails: no save file is made, whatever the
// name; only the log is written.
TEST(Kepmora, WithoutPciBiosStoresNothingAndLogs0100)
{
    struct Case {
        std::string tail;
        std::string named, backup;  // as KEPMORA names them
    };
    const std::vector<Case> cases = {
        {"", "shed.txt", "shed.bak"},
        {"SAVE1.TXT", "SAVE1.TXT", "SAVE1.BAK"},
        {"SAVE1.TXT SAVE2.TXT", "SAVE1.TXT", "SAVE1.BAK"},
        {"  \tsave1.txt  ", "save1.txt", "save1.bak"},
        {"FIXTURE.SAV", "FIXTURE.SAV", "FIXTURE.BAK"},
    };
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.tail);
    std::vector<dosbox::Result> results = kepmora_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console, BANNER + NO_BIOS + "Nothing was stored: there is no " + c.named +
                                          "; there is no " + c.backup + ".\r\n")
            << c.tail;
        EXPECT_EQ(results[i].exit_code, 1) << c.tail;
        EXPECT_EQ(files_in(where), std::vector<std::string>{"KEPMORA.LOG"}) << c.tail;
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << c.tail;
    }
}

// A store that fails leaves the save file and its .BAK as they were, and
// says so with their times; the log is truncated. DOS resolves the names:
// SHED.BAKX is SHED.BAK, a file of its own, with no backup.
TEST(Kepmora, AFailedStoreLeavesTheFilesAsTheyWere)
{
    struct Case {
        std::string tail;
        std::string save, backup;  // in the case's folder; backup empty: none
        std::string console;       // after the banner and NO_BIOS
    };
    const std::string at = "2024-05-01 10:12", before = "2024-04-30 09:04";
    const std::vector<Case> cases = {
        {"", "SHED.TXT", "SHED.BAK",
         "Nothing was stored: shed.txt is as it was, written " + at + "; shed.bak is as it was, written " + before},
        {"CARD1.SAV", "CARD1.SAV", "CARD1.BAK",
         "Nothing was stored: CARD1.SAV is as it was, written " + at + "; CARD1.BAK is as it was, written " + before},
        {"NOEXT", "NOEXT", "NOEXT.BAK",
         "Nothing was stored: NOEXT is as it was, written " + at + "; NOEXT.BAK is as it was, written " + before},
        {"SAVES\\CARD2.TXT", "SAVES/CARD2.TXT", "SAVES/CARD2.BAK",
         "Nothing was stored: SAVES\\CARD2.TXT is as it was, written " + at +
             "; SAVES\\CARD2.BAK is as it was, written " + before},
        {"SHED.BAKX", "SHED.BAK", "", "Nothing was stored: SHED.BAKX is as it was, written " + at},
    };
    const std::string previous = "   0   8\r\n   1   2\r\n";
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string where = dir.file(folder(i));
        std::filesystem::create_directories(where + "/SAVES");
        testkit::write_file(where + "/" + cases[i].save, previous);
        testkit::set_file_time(where + "/" + cases[i].save, at);
        if (!cases[i].backup.empty()) {
            testkit::write_file(where + "/" + cases[i].backup, "older\r\n");
            testkit::set_file_time(where + "/" + cases[i].backup, before);
        }
        testkit::write_file(where + "/KEPMORA.LOG", "0x0000 and more");
        tails.push_back(cases[i].tail);
    }
    std::vector<dosbox::Result> results = kepmora_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console, BANNER + NO_BIOS + cases[i].console + ".\r\n") << cases[i].tail;
        EXPECT_EQ(testkit::read_file(where + "/" + cases[i].save), previous) << cases[i].tail;
        if (!cases[i].backup.empty()) {
            EXPECT_EQ(testkit::read_file(where + "/" + cases[i].backup), "older\r\n") << cases[i].tail;
        }
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0100") << cases[i].tail;
        EXPECT_FALSE(testkit::file_exists(where + "/KEPMORA.$$$")) << cases[i].tail;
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

// Stores that succeed, on the served simulated fixture: the name is handed
// to DOS whole, a path too, and DOS cuts each part to 8.3; the previous
// file becomes its .BAK, by the name DOS makes of it.
TEST(Kepmora, StoresUnderTheNamesDosMakes)
{
    struct Case {
        std::string tail;
        std::string made;    // the file DOS makes of it
        std::string backup;  // what the previous file became; empty: none was there
    };
    const std::vector<Case> cases = {
        {"LONGERNAME.TXT", "LONGERNA.TXT", ""},
        {"SAVES\\FIXTURE1.TXT", "SAVES/FIXTURE1.TXT", ""},
        {"SAVES\\DEEPER\\..\\..\\SAVES\\DEEPER\\..\\..\\SAVES\\DEEPER\\..\\LONGNAME1.TXT", "SAVES/LONGNAME.TXT", ""},
        {"CARD1.SAV", "CARD1.SAV", "CARD1.BAK"},
        {"NOEXT", "NOEXT", "NOEXT.BAK"},
        {"SAVES\\CARD2.TXT", "SAVES/CARD2.TXT", "SAVES/CARD2.BAK"},
        // SHED.BAK itself: a name whose extension is BAK has no backup.
        {"SHED.BAKX", "SHED.BAK", ""},
    };
    testkit::TempDir host;
    const std::string drive = host.file("dos"), fixture_file = host.file("fixture.txt");
    std::filesystem::create_directories(drive + "/SAVES/DEEPER");
    for (const Case &c : cases)
        if (!c.backup.empty() || c.tail == "SHED.BAKX")
            testkit::write_file(drive + "/" + c.made, "previous\r\n");
    ASSERT_EQ(0, testkit::run({testkit::sim_program("fixture"), "--file", fixture_file, "init"}).status);
    std::vector<std::string> commands;
    for (const Case &c : cases)
        commands.push_back("KEPMORA " + c.tail);
    dosbox::Served run = dosbox::run_served(fixture_file, drive, host.file("serve.log"), commands);
    ASSERT_EQ("", run.errors);
    EXPECT_EQ(0, run.status) << run.console;
    EXPECT_EQ(std::string::npos, run.console.find("Nothing was stored")) << run.console;
    for (const Case &c : cases) {
        EXPECT_EQ(testkit::read_file(drive + "/" + c.made).size(), 2072u + 4 * 268u) << c.tail;
        if (!c.backup.empty()) {
            EXPECT_EQ(testkit::read_file(drive + "/" + c.backup), "previous\r\n") << c.tail;
        }
    }
    EXPECT_FALSE(testkit::file_exists(drive + "/SHED.TXT"));
    EXPECT_FALSE(testkit::file_exists(drive + "/KEPMORA.$$$"));
    EXPECT_FALSE(testkit::file_exists(drive + "/SAVES/KEPMORA.$$$"));
}

// The first slip on DOS: a good store, the slot switched off, the
// store run twice more: SHED.TXT is still the good one, and no SHED.BAK
// was made of anything.
TEST(Kepmora, FailedStoresAfterTheSlotWentOffLoseNothing)
{
    testkit::TempDir host;
    const std::string drive = host.file("dos"), fixture_file = host.file("fixture.txt");
    ASSERT_EQ(0, testkit::run({testkit::sim_program("fixture"), "--file", fixture_file, "init"}).status);
    dosbox::Served run = dosbox::run_served(fixture_file, drive, host.file("serve.log"),
                                            {"KEPMORA", "COPY SHED.TXT GOOD.TXT", "DORVIK /C1 /S1 /OFF",
                                             "KEPMORA", "KEPMORA"});
    ASSERT_EQ("", run.errors);
    EXPECT_EQ(1, run.status) << run.console;
    const std::string failed = "The first bridge is not present !!\r\n"
                               "Check that the slot is powered on: a store belongs before the power cycle.\r\n"
                               "Nothing was stored: shed.txt is as it was, written ";
    size_t first = run.console.find(failed);
    ASSERT_NE(std::string::npos, first) << run.console;
    EXPECT_NE(std::string::npos, run.console.find(failed, first + 1)) << run.console;
    EXPECT_EQ(testkit::read_file(drive + "/GOOD.TXT"), testkit::read_file(drive + "/SHED.TXT"));
    EXPECT_EQ(testkit::read_file(drive + "/SHED.TXT").size(), 2072u + 4 * 268u);
    EXPECT_FALSE(testkit::file_exists(drive + "/SHED.BAK"));
    EXPECT_FALSE(testkit::file_exists(drive + "/KEPMORA.$$$"));
    EXPECT_EQ(testkit::read_file(drive + "/KEPMORA.LOG"), "0x0010");
}

// A name that DOS cannot create a file under: the reason, and the run ends
// there, before the PCI BIOS is looked at.
TEST(Kepmora, ReportsASaveFileThatCannotBeCreated)
{
    struct Case {
        std::string tail, reason, nothing;
    };
    const std::vector<Case> cases = {
        {"NODIR\\SAVE.TXT", "its folder does not exist", "there is no NODIR\\SAVE.TXT; there is no NODIR\\SAVE.BAK"},
        {"A:\\SAVE.TXT", "there is no such drive", "there is no A:\\SAVE.TXT; there is no A:\\SAVE.BAK"},
        {"SAVES", "that is the name of a folder", "SAVES is as it was; there is no SAVES.BAK"},
        {"KEPMORA.$$$", "that is the name of kepmora's temporary file",
         "there is no KEPMORA.$$$; there is no KEPMORA.BAK"},
    };
    testkit::TempDir dir;
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.tail);
    std::vector<dosbox::Result> results = kepmora_each(dir, tails, [](const std::string &where) {
        std::filesystem::create_directory(where + "/SAVES");
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string where = dir.file(folder(i));
        EXPECT_EQ(results[i].console, BANNER + "\r\n cannot open file : " + cases[i].tail + "\r\n\r\nReason: " +
                                          cases[i].reason + ".\r\nNothing was stored: " + cases[i].nothing + ".\r\n")
            << cases[i].tail;
        EXPECT_EQ(results[i].exit_code, 1) << cases[i].tail;
        EXPECT_EQ(testkit::read_file(where + "/KEPMORA.LOG"), "0x0002") << cases[i].tail;
    }
    EXPECT_EQ(files_in(dir.file(folder(0))), (std::vector<std::string>{"KEPMORA.LOG", "SAVES"}));
}

}  // namespace
