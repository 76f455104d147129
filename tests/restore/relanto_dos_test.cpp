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

// The BIOS message is part of the banner here because each case in the table is expected to print
// it, even those that end at the help page.
const std::string BANNER =
    testkit::crlf(relanto_texts::BANNER + "PCI BIOS not present\n\n");
const std::string HELP = testkit::crlf(relanto_texts::HELP);


// One save record: a header of two decimal fields four wide, then a line of count fields holding
// 0, 1, 2 and so on. With a count of 64 that is 10 + 256 + 2 = 268 bytes.
std::string record(int bus, int devfn, int count)
{
    char field[16];
    snprintf(field, sizeof field, "%4d%4d\r\n", bus, devfn);
    std::string text = field;
    for (int k = 0; k < count; ++k) {
        snprintf(field, sizeof field, "%4d", k);
        text += field;
    }
    return text + "\r\n";
}

struct Case {
    const char *name;
    const char *args;
    const char *save_path;  // created in the work folder when not null
    std::string save;
    std::string console;  // after the banner
    int exit_code;
    std::string log;
};

// The device number is in the upper five bits of the second field, so 28h is reported as Dev:5 and
// 40h as Dev:8.
const std::string ALL_ABSENT = record(0, 0x28, 256) + record(1, 0x40, 256) + record(2, 0, 64);

// A bad flag leaves an empty log, while a run that gets as far as the save file leaves a code in
// it. The exit code stays 0 even when each record is absent, so the log is what tells these cases
// apart.
const Case CASES[] = {
    {"BadWbflag", "4", "SHED.TXT", ALL_ABSENT, HELP, 1, ""},
    {"LetterWbflag", "x SHED.TXT", "SHED.TXT", ALL_ABSENT, HELP, 1, ""},
    {"MissingSaveFile", "0 NOFILE.TXT", nullptr, "", "\r\n cannot open file : NOFILE.TXT\r\n\r\n",
     0, "0x0002"},
    {"MissingDefaultSaveFile", "", nullptr, "", "\r\n cannot open file : shed.txt\r\n\r\n", 0,
     "0x0002"},
    {"EmptySaveFile", "", "SHED.TXT", "",
     "Could not restore bridge couple config identifier successfully !!\r\n", 0, "0x0000"},
    {"EmptySaveFileInAFolder", "1 SAVES\\FIXTURE1.TXT", "SAVES/FIXTURE1.TXT", "",
     "Could not restore bridge couple config identifier successfully !!\r\n", 0, "0x0000"},
    {"EveryRecordAbsent", "0", "SHED.TXT", ALL_ABSENT,
     "Card (Bus:0 Dev:5 Func:0) is absent now !!\r\n"
     "Card (Bus:1 Dev:8 Func:0) is absent now !!\r\n"
     "Card (Bus:2 Dev:0 Func:0) is absent now !!\r\n"
     "Restore 0 device(s) configuration \r\n",
     0, "0x2001 0x00 0x05 0x00\r\n0x2001 0x01 0x08 0x00\r\n0x2001 0x02 0x00 0x00\r\n"},
};

// Makes a failure show the case's name instead of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RelantoDos : public ::testing::TestWithParam<Case> {};

TEST_P(RelantoDos, ConsoleExitCodeAndLog)
{
    const Case &c = GetParam();
    testkit::TempDir dir;
    if (c.save_path) {
        // For a name without a folder the parent is the work folder itself, which exists already;
        // that is not an error here.
        std::filesystem::create_directories(
            std::filesystem::path(dir.file(c.save_path)).parent_path());
        testkit::write_file(dir.file(c.save_path), c.save);
    }
    dosbox::Result r = dosbox::run(dir.path(), dosbox::program("RELANTO.COM"), c.args);
    // Console, exit code and log mean nothing for a run that did not end, so the test stops here.
    ASSERT_TRUE(r.finished) << r.log;
    EXPECT_EQ(r.console, BANNER + c.console);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Asked first, so that an expected empty log means an empty file and not a missing one.
    ASSERT_TRUE(testkit::file_exists(dir.file("RELANTO.LOG")));
    EXPECT_EQ(testkit::read_file(dir.file("RELANTO.LOG")), c.log);
}

INSTANTIATE_TEST_SUITE_P(Table, RelantoDos, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // This becomes part of the test's name, so case names must be unique
                             // and made of letters and digits.
                             return std::string(info.param.name);
                         });

}  // namespace
