// RELANTO.COM in DOSBox, which has no PCI BIOS: every configuration read
// fails, so every saved function counts as absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"
#include "relanto_texts.h"

namespace {

const std::string BANNER =
    testkit::crlf(relanto_texts::BANNER + "PCI BIOS not present\n\n");
const std::string HELP = testkit::crlf(relanto_texts::HELP);


// A record whose field k holds k; a bridge record's register 19h holds its
// secondary bus.
std::string record(int bus, int devfn, int count, int secondary = 0x19)
{
    char field[16];
    snprintf(field, sizeof field, "%4d%4d\r\n", bus, devfn);
    std::string text = field;
    for (int k = 0; k < count; ++k) {
        snprintf(field, sizeof field, "%4d", k == 0x19 ? secondary : k);
        text += field;
    }
    return text + "\r\n";
}

std::string bridge(int bus, int devfn, int secondary)
{
    return record(bus, devfn, 256, secondary);
}

struct Case {
    const char *name;
    const char *args;
    const char *save_path;  // created in the work folder when not null
    std::string save;
    std::string console;  // after the banner
    int exit_code;
    std::string log;
    bool on_host = false;  // the simulated relanto without a PCI BIOS gives the same
};

const std::string ALL_ABSENT = bridge(0, 0x28, 1) + bridge(1, 0x40, 2) + record(2, 0, 64);
// Without the second bridge no card record is looked at.
const std::string ABSENT_CONSOLE =
    "Card (Bus:0 Dev:5 Func:0) is absent now !!\r\n"
    "Card (Bus:1 Dev:8 Func:0) is absent now !!\r\n" +
    testkit::crlf(relanto_texts::NO_CARDS + relanto_texts::CHECK_SLOT);
const std::string ABSENT_LOG = "0x2001 0x00 0x05 0x00\r\n0x2001 0x01 0x08 0x00\r\n0x0005";

const std::string REFUSED = "shed.txt is not a save file: nothing was written.\r\n";

// Nothing restored: exit status 1 for each, as for the help page.
const Case CASES[] = {
    {"BadWbflag", "4", "SHED.TXT", ALL_ABSENT, HELP, 1, "", true},
    {"LetterWbflag", "x SHED.TXT", "SHED.TXT", ALL_ABSENT, HELP, 1, ""},
    {"MissingSaveFile", "0 NOFILE.TXT", nullptr, "",
     "\r\n cannot open file : NOFILE.TXT\r\n\r\nReason: the file does not exist.\r\n",
     1, "0x0002"},
    {"MissingDefaultSaveFile", "", nullptr, "",
     "\r\n cannot open file : shed.txt\r\n\r\nReason: the file does not exist.\r\n", 1,
     "0x0002", true},
    {"EmptySaveFile", "", "SHED.TXT", "",
     "Could not restore bridge couple config identifier successfully !!\r\n", 1, "0x0000", true},
    {"EmptySaveFileInAFolder", "1 SAVES\\FIXTURE1.TXT", "SAVES/FIXTURE1.TXT", "",
     "Could not restore bridge couple config identifier successfully !!\r\n", 1, "0x0000"},
    {"EveryRecordAbsent", "0", "SHED.TXT", ALL_ABSENT, ABSENT_CONSOLE, 1, ABSENT_LOG, true},
    // A DOS editor's Ctrl-Z ends the file.
    {"CtrlZAfterTheLastLine", "0", "SHED.TXT", ALL_ABSENT + "\x1a", ABSENT_CONSOLE, 1, ABSENT_LOG,
     true},
    {"CtrlZBeforeTheLastRecord", "", "SHED.TXT",
     bridge(0, 0x28, 1) + bridge(1, 0x40, 2) + "\x1a" + record(2, 0, 64),
     "Card (Bus:0 Dev:5 Func:0) is absent now !!\r\n"
     "Card (Bus:1 Dev:8 Func:0) is absent now !!\r\n"
     "Restore 0 device(s) configuration \r\n" +
         testkit::crlf(relanto_texts::CHECK_SLOT),
     1, "0x2001 0x00 0x05 0x00\r\n0x2001 0x01 0x08 0x00\r\n", true},
    // Empty lines after the last record, as an editor leaves them.
    {"EmptyLinesAtTheEnd", "0", "SHED.TXT", ALL_ABSENT + "\r\n\r\n", ABSENT_CONSOLE, 1, ABSENT_LOG, true},
    // An absent function's data line is dropped unread, short or not.
    {"ShortDataLineOfAnAbsentFunction", "", "SHED.TXT", ALL_ABSENT.substr(0, ALL_ABSENT.size() - 100),
     ABSENT_CONSOLE, 1, ABSENT_LOG, true},
    // Files that are not save files, refused by their form alone.
    {"PlainText", "0", "SHED.TXT", "hello world\r\n",
     "Line 1: a header line of more than 8 characters !!\r\n" + REFUSED, 1, "0x0004", true},
    {"CardOffTheCardBus", "0", "SHED.TXT", ALL_ABSENT + record(3, 0, 64),
     "Line 7: a card function off the 2nd bridge's secondary bus, Bus:2 !!\r\n" + REFUSED, 1, "0x0004",
     true},
    {"FieldOver255", "0", "SHED.TXT",
     ALL_ABSENT.substr(0, ALL_ABSENT.size() - 6) + " 300\r\n",
     "Line 6: field 64 (columns 253-256) holds 300, over 255 !!\r\n" + REFUSED, 1, "0x0004", true},
    // A line's length runs to its line end, a NUL in it or not: a bridge
    // line of 1,033 characters with a NUL at 200, one of 1,025.
    {"NulInALongBridgeLine", "0", "SHED.TXT",
     ALL_ABSENT.substr(0, 10 + 199) + std::string("\0   1   2", 9) + ALL_ABSENT.substr(10 + 199),
     "Line 2: a NUL character in column 200 !!\r\n" + REFUSED, 1, "0x0004", true},
    {"NulInABridgeLineOneTooLong", "0", "SHED.TXT",
     ALL_ABSENT.substr(0, 1036 + 10 + 99) + std::string("\0", 1) + ALL_ABSENT.substr(1036 + 10 + 99),
     "Line 4: a NUL character in column 100 !!\r\n" + REFUSED, 1, "0x0004", true},
    {"HeaderLineEndingCrCrLf", "0", "SHED.TXT", "   0  40\r" + ALL_ABSENT.substr(8),
     "Line 1: a CR in column 9, not in a CR LF line end !!\r\n" + REFUSED, 1, "0x0004", true},
    {"CardLineEndingCrCrLf", "0", "SHED.TXT", ALL_ABSENT.substr(0, ALL_ABSENT.size() - 2) + "\r\r\n",
     "Line 6: a CR in column 257, not in a CR LF line end !!\r\n" + REFUSED, 1, "0x0004", true},
    {"DataLineMissingBeforeTheNextRecord", "0", "SHED.TXT",
     bridge(0, 0x28, 1) + "   1  64\r\n" + record(2, 0, 64),
     "Line 4: record 2 has no data line !!\r\n" + REFUSED, 1, "0x0004", true},
    // Stored while the second bridge was unconfigured: its card records
    // would name the motherboard's bus.
    {"SecondBridgeStoredUnconfigured", "0", "SHED.TXT", bridge(0, 0x28, 1) + bridge(1, 0x40, 0) + record(0, 0x09, 64),
     "Line 4: the 2nd bridge (bus 1) saved secondary bus 0: it was not configured !!\r\n" + REFUSED, 1,
     "0x0004", true},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RelantoDos : public ::testing::TestWithParam<Case> {};

TEST_P(RelantoDos, ConsoleExitCodeAndLog)
{
    const Case &c = GetParam();
    testkit::TempDir dir;
    if (c.save_path) {
        std::filesystem::create_directories(
            std::filesystem::path(dir.file(c.save_path)).parent_path());
        testkit::write_file(dir.file(c.save_path), c.save);
    }
    dosbox::Result r = dosbox::run(dir.path(), dosbox::program("RELANTO.COM"), c.args);
    ASSERT_TRUE(r.finished) << r.log;
    EXPECT_EQ(r.console, BANNER + c.console);
    EXPECT_EQ(r.exit_code, c.exit_code);
    ASSERT_TRUE(testkit::file_exists(dir.file("RELANTO.LOG")));
    EXPECT_EQ(testkit::read_file(dir.file("RELANTO.LOG")), c.log);
}

// The host program on a fixture without a PCI BIOS: what DOSBox gives,
// line ends aside.
class RelantoOnHost : public ::testing::TestWithParam<Case> {};

TEST_P(RelantoOnHost, SameAsInDosbox)
{
    const Case &c = GetParam();
    testkit::TempDir dir;
    if (c.save_path)
        testkit::write_file(dir.file("shed.txt"), c.save);
    testkit::SimFolder sim{dir.path(), dir.file("fixture.txt")};
    ASSERT_EQ(sim.run("fixture", {"fault", "no-bios"}).status, 0);
    std::vector<std::string> args;
    if (*c.args)
        args.push_back(c.args);
    testkit::RunResult r = sim.run("relanto", args);
    EXPECT_EQ(testkit::crlf(r.out), BANNER + c.console);
    EXPECT_EQ(r.status, c.exit_code);
    EXPECT_EQ(testkit::read_file(dir.file("relanto.log")), c.log);
}

// A log on a full disk reaches the console and the exit status, on DOS as
// on the host. DOSBox hands a write to its host file's buffer, so a full
// disk (a link to /dev/full) shows only once the log outgrows that buffer:
// 252 absent card functions behind the default fixture's pair, served to
// DOSBox through PCILINK, write 5.8 KB.
TEST(RelantoDosLog, ThatCannotBeWrittenAsOnTheHost)
{
    testkit::TempDir store, dos, host;
    testkit::SimFolder stored{store.path(), store.file("fixture.txt")};
    ASSERT_EQ(stored.run("fixture", {"init"}).status, 0);
    ASSERT_EQ(stored.run("kepmora").status, 0);
    std::string save = testkit::read_file(store.file("shed.txt"));
    for (int devfn = 0; devfn < 256; devfn++)
        if (devfn != 0x00 && devfn != 0x01 && devfn != 0x03 && devfn != 0x20)
            save += record(2, devfn, 64);
    const std::string fixture = testkit::read_file(store.file("fixture.txt"));

    testkit::write_file(dos.file("fixture.txt"), fixture);
    std::filesystem::create_directory(dos.file("work"));
    testkit::write_file(dos.file("work/SHED.TXT"), save);
    std::filesystem::create_symlink("/dev/full", dos.file("work/RELANTO.LOG"));
    dosbox::Served r = dosbox::run_served(dos.file("fixture.txt"), dos.file("work"), dos.file("serve.log"), {"RELANTO"});
    ASSERT_EQ("", r.errors);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "Restore 4 device(s) configuration \r\n" +
                             testkit::crlf(relanto_texts::LOG_NOT_WRITTEN);
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);

    testkit::write_file(host.file("fixture.txt"), fixture);
    testkit::write_file(host.file("shed.txt"), save);
    std::filesystem::create_symlink("/dev/full", host.file("relanto.log"));
    testkit::RunResult h = testkit::SimFolder{host.path(), host.file("fixture.txt")}.run("relanto");
    EXPECT_EQ(testkit::crlf(h.out), r.console);
    EXPECT_EQ(h.status, r.status);
}

INSTANTIATE_TEST_SUITE_P(Relanto, RelantoDos, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

std::vector<Case> host_cases()
{
    std::vector<Case> cases;
    for (const Case &c : CASES)
        if (c.on_host)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Relanto, RelantoOnHost, ::testing::ValuesIn(host_cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
