// The commands that read save files (fixture diff, fixkit-savefile lspci and
// diff) and lspci dumps (fixture import, fixkit-savefile from-lspci) share
// one reader of each: the same input is taken, or refused with the same
// message, by all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "saveformat.h"
#include "testkit.h"

namespace {

using testkit::RunResult;

class Readers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim("kepmora", {"shed.txt"}).status, 0);
        store_ = testkit::read_file(dir.file("shed.txt"));
    }
    RunResult sim(const std::string &program, const std::vector<std::string> &args, const std::string &input = "")
    {
        return testkit::SimFolder{dir.path()}.run(program, args, input);
    }

    testkit::TempDir dir;
    std::string store_;  // kepmora's save file of the default fixture
};

// Each save file reading command on one input: its exit status, and for a
// refusal what it says after the file's name.
struct SaveFileCase {
    const char *name;
    std::string (*make)(const std::string &store);
    int status;               // 0 read as the store, 2 refused
    const char *message;      // a refusal's message, after "in.txt:"
};

const SaveFileCase kSaveFileCases[] = {
    {"CtrlZAfterTheLastLine", [](const std::string &s) { return s + "\x1a"; }, 0, nullptr},
    {"TextAfterACtrlZ", [](const std::string &s) { return s + "\x1a" "not a record\r\n"; }, 0, nullptr},
    {"CtrlZInsideTheLastDataLine",
     [](const std::string &s) { return s.substr(0, s.size() - 100) + "\x1a" + s.substr(s.size() - 100); }, 2,
     "12: record 6 (a card record) needs a data line of 64 or 256 fields"},
    {"Empty", [](const std::string &) { return std::string(); }, 2,
     " holds no record (a store that finds no bridge leaves its save file empty)"},
    {"CtrlZAlone", [](const std::string &) { return std::string("\x1a"); }, 2, " holds no record"},
    // relanto's rules: empty lines at the end are no record; a NUL or a CR
    // left in a line (CR CR LF) is one of its characters.
    {"EmptyLinesAtTheEnd", [](const std::string &s) { return s + "\r\n\n\r\n"; }, 0, nullptr},
    {"EmptyLinesOnly", [](const std::string &) { return std::string("\r\n\r\n"); }, 2, " holds no record"},
    {"NulInADataLine", [](const std::string &s) { return s.substr(0, 20) + '\0' + s.substr(21); }, 2,
     "2: a NUL character in column 11"},
    {"CardLineEndingCrCrLf", [](const std::string &s) { return s.substr(0, s.size() - 2) + "\r\r\n"; }, 2,
     "12: a CR in column 257, not in a CR LF line end"},
    {"CrWithoutLfAtTheEnd", [](const std::string &s) { return s.substr(0, s.size() - 1); }, 2,
     "12: a CR in column 257, not in a CR LF line end"},
};

TEST_F(Readers, SaveFileReadersAgree)
{
    const std::string plain_dump = sim("fixkit-savefile", {"lspci", "shed.txt"}).out;
    ASSERT_FALSE(plain_dump.empty());
    for (const SaveFileCase &c : kSaveFileCases) {
        SCOPED_TRACE(c.name);
        testkit::write_file(dir.file("in.txt"), c.make(store_));
        const std::vector<std::pair<std::vector<std::string>, std::string>> readers = {
            {{"fixkit-savefile", "lspci", "in.txt"}, "in.txt:"},
            {{"fixkit-savefile", "diff", "in.txt", "shed.txt"}, "in.txt:"},
            {{"fixkit-savefile", "diff", "shed.txt", "-"}, "<stdin>:"},
            {{"fixture", "diff", "in.txt"}, "fixture diff: in.txt:"},
        };
        for (const auto &reader : readers) {
            std::vector<std::string> args(reader.first.begin() + 1, reader.first.end());
            RunResult r = sim(reader.first[0], args, c.make(store_));
            SCOPED_TRACE(reader.first[0] + " " + args[0]);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            if (c.status != 0) {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err.rfind(reader.second + c.message, 0), 0u) << r.err;
            } else if (args[0] == "lspci") {
                EXPECT_EQ(r.out, plain_dump);
            } else {
                EXPECT_EQ(r.out, "No differences\n");
            }
        }
    }
}

TEST_F(Readers, StandardInputIsOneFileOnly)
{
    RunResult r = sim("fixkit-savefile", {"diff", "-", "-"}, store_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fixkit-savefile diff: standard input (-) can be only one of A and B "
                     "(fixkit-savefile diff --help)\n");
}

// What lspci -vvv decodes between a function's title and its rows is
// skipped by fixture import as by from-lspci.
TEST_F(Readers, DumpReadersSkipTheDecodedLines)
{
    std::string lspci = testkit::lspci_path();
    ASSERT_FALSE(lspci.empty()) << "lspci (Debian's pciutils) is not installed; tools/setup.sh installs it";
    testkit::RunOptions o;
    RunResult verbose = testkit::run({lspci, "-F", SAVEFORMAT_TEST_SAMPLE, "-vvv", "-xxx"}, o);
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    ASSERT_NE(verbose.out.find("02:01.0 Ethernet controller: Intel Corporation 82540EM Gigabit Ethernet "
                               "Controller (rev 03)\n\tSubsystem:"),
              std::string::npos)
        << verbose.out;
    testkit::write_file(dir.file("verbose.txt"), verbose.out);
    RunResult r = sim("fixture", {"import", "02:04.0", "verbose.txt", "--from", "02:01.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "02:04.0: 256 registers imported from verbose.txt\n");
    RunResult shown = sim("fixture", {"show"});
    EXPECT_NE(shown.out.find("02:04.0 Ethernet controller: Device 8086:100e (rev 03)\n"
                             "00: 86 80 0e 10 "),
              std::string::npos)
        << shown.out;
    r = sim("fixkit-savefile", {"from-lspci", "verbose.txt", "--bridges", "00:05.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sim("fixkit-savefile", {"from-lspci", SAVEFORMAT_TEST_SAMPLE, "--bridges", "00:05.0"}).out);
}

}  // namespace
