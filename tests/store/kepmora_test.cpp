#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kepmora_texts.h"
#include "saveformat.h"
#include "testkit.h"

extern char **environ;

namespace {

using testkit::RunResult;

// The last part of the banner, including its blank line. `after_banner` cuts right behind it, so
// expected console texts start with the first line the store itself prints.
const char *const PRODUCT = "Velmira - Kepmora (DOS/V86 version) ver 3.10\n\n";

// One parsed record of a save file. The bytes are held as ints so that they compare directly with
// the vectors from `parse_show` and print as numbers when a check fails.
struct Record {
    int bus = -1, devfn = -1;
    std::vector<int> bytes;
};

// Splits a save file into records with saveformat's reader, which checks
// its exact form on the way (8-character header lines, 4-character fields,
// a bridge record's 256 of them); every line ends in CR LF. An empty file is
// no record.
std::vector<Record> parse_save_file(const std::string &text)
{
    std::vector<Record> records;
    // Looks at the byte before each line feed. The `at > 0` test keeps a file that starts with a
    // line feed from indexing before the string.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a line feed without its CR at " << at;
    // The empty case is tested first because `back()` on an empty string is undefined.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a last line without its CR LF";
    if (text.empty())
        return records;
    std::vector<saveformat::Record> read;
    saveformat::Error error;
    // An EXPECT, since the fatal ASSERT form needs a function returning void. After a parse error
    // the test is marked failed, but the records in `read` are still passed on.
    EXPECT_TRUE(saveformat::parse_save_file(text, &read, &error)) << "line " << error.line << ": " << error.message;
    for (const saveformat::Record &r : read) {
        Record rec;
        rec.bus = r.bus;
        rec.devfn = r.devfn;
        rec.bytes.assign(r.bytes.begin(), r.bytes.end());
        records.push_back(rec);
    }
    return records;
}

// The registers of every function as `fixture show` prints them, by live
// address "BB:DD.F".
std::map<std::string, std::vector<int>> parse_show(const std::string &text)
{
    // Bytes are appended in the order the rows are printed and the row's own offset is not used.
    // An index equals a register number only while the rows of a function run upward from 00
    // without a gap.
    std::map<std::string, std::vector<int>> functions;
    std::istringstream in(text);
    std::string line, current;
    std::regex title("^([0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]) .*");
    // Matches a full row of exactly 16 bytes whose offset ends in 0. `regex_match` needs the whole
    // line to fit, so a shorter row is skipped, and the size check in the caller then shows the
    // loss.
    std::regex row("^([0-9a-f]0): ((?:[0-9a-f]{2} ?){16})$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, title)) {
            // Later rows belong to this function until the next title. Rows before the first title
            // are dropped, because `current` is still empty.
            current = m[1];
        } else if (!current.empty() && std::regex_match(line, m, row)) {
            std::istringstream bytes(m[2].str());
            std::string b;
            while (bytes >> b)
                functions[current].push_back(std::stoi(b, nullptr, 16));
        }
    }
    return functions;
}

// Unpacks devfn, which holds the device in its upper five bits and the function in the lower
// three. Bus 1 with devfn 0x40 gives device 8, function 0, so "01:08.0", the same form that
// `parse_show` uses as its key.
std::string address(int bus, int devfn)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02x:%02x.%d", bus, devfn >> 3, devfn & 7);
    return buf;
}

// Base of the tests here. GoogleTest builds a new object for each test, so each one gets its own
// directory member and its own fixture path.
class Kepmora : public ::testing::Test {
protected:
    testkit::TempDir dir;
    // Initialised from `dir`, so it has to stay declared after it; members are constructed in
    // declaration order.
    std::string fixture_path = dir.file("fixture.txt");

    // The simulated programs in `dir`, their seam calls traced to `trace` if not empty.
    testkit::SimFolder sim(const std::string &trace = "") const { return testkit::SimFolder(dir.path(), fixture_path, trace); }

    // Runs the `fixture` tool and expects success, so a broken setup step is reported where it
    // happens. It passes no trace path, which keeps the tool's own run out of a trace meant for
    // `kepmora`.
    RunResult fixture(const std::vector<std::string> &args)
    {
        RunResult r = sim().run("fixture", args);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        return r;
    }

    // Leaves the status unchecked because many tests expect a failure; the caller has to compare
    // `status` itself.
    RunResult kepmora(const std::vector<std::string> &args = {}, const std::string &trace = "")
    {
        return sim(trace).run("kepmora", args);
    }

    std::string file(const std::string &name) const { return testkit::read_file(dir.file(name)); }

    // Adds functions to the fixture file, in its own syntax.
    void append_to_fixture(const std::string &text)
    {
        // The old text is read while the argument is built, before the write replaces the file.
        testkit::write_file(fixture_path, file("fixture.txt") + text);
    }
};

// What follows the maker line.
std::string after_banner(const std::string &out)
{
    // When the product line is missing, the check fails and the whole output is returned, so the
    // caller's comparison shows what was printed instead. The output must also begin with a line
    // feed.
    size_t start = out.find(PRODUCT);
    EXPECT_NE(std::string::npos, start) << out;
    EXPECT_EQ('\n', out[0]);
    return start == std::string::npos ? out : out.substr(start + strlen(PRODUCT));
}

// What a scan of the unchanged fixture prints, one pair of lines for each card function. Device 0
// has functions 0, 1 and 3, and device 4 has function 0, which gives the devfn values 0x00, 0x01,
// 0x03 and 0x20 that the record lists below repeat.
const char *const DEFAULT_SCAN =
    "The device found: Bus=2 Device=0 Function=0\n"
    "Store the configuration of device 7021\n\n"
    "The device found: Bus=2 Device=0 Function=1\n"
    "Store the configuration of device 7022\n\n"
    "The device found: Bus=2 Device=0 Function=3\n"
    "Store the configuration of device 7024\n\n"
    "The device found: Bus=2 Device=4 Function=0\n"
    "Store the configuration of device 7030\n\n";

// The line of a store that put nothing in place, in a folder without a
// save file or a backup.
const char *const NOTHING_STORED = "Nothing was stored: there is no shed.txt; there is no shed.bak.\n";
const char *const CHECK_THE_SLOT =
    "Check that the slot is powered on: a store belongs before the power cycle.\n";

TEST_F(Kepmora, StoresTheDefaultFixtureByteForByte)
{
    fixture({"init"});
    RunResult r = kepmora();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(DEFAULT_SCAN, after_banner(r.out));
    EXPECT_EQ("0x0000", file("kepmora.log"));

    std::string save = file("shed.txt");
    // A bridge record takes 8 + 2 bytes for its header line, 256 * 4 for its fields and 2 for the
    // last CR LF, so 1036, and two of them make 2072. A card record has 64 fields, so 256 + 12 =
    // 268. With four card functions the file has 2072 + 1072 = 3144 bytes, the size other tests
    // use.
    EXPECT_EQ(2072u + 4 * 268u, save.size());
    std::vector<Record> records = parse_save_file(save);
    ASSERT_EQ(6u, records.size());
    // Bus and devfn in file order: the two bridges from the top down, then the card functions in
    // scan order.
    const int expected[][2] = {{0, 0x28}, {1, 0x40}, {2, 0x00}, {2, 0x01}, {2, 0x03}, {2, 0x20}};
    // Read after the store, so the comparison also relies on the store leaving the registers as
    // they were.
    std::map<std::string, std::vector<int>> live = parse_show(fixture({"show"}).out);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(expected[i][0], records[i].bus);
        EXPECT_EQ(expected[i][1], records[i].devfn);
        std::string addr = address(records[i].bus, records[i].devfn);
        // `operator[]` adds an empty vector for an unknown address, so a missing function stops
        // the test here with size 0, before the range below could run past the end.
        ASSERT_EQ(256u, live[addr].size()) << addr;
        // Bridges are stored with all 256 registers, card functions with the first 64 only.
        std::vector<int> want(live[addr].begin(), live[addr].begin() + (i < 2 ? 256 : 64));
        EXPECT_EQ(want, records[i].bytes);
    }
    // The save file's own invariants: the bus numbers chain through 0x19.
    EXPECT_EQ(records[1].bus, records[0].bytes[0x19]);
    // Register 0x19 of a bridge is its secondary bus number, so the first bridge must name the
    // second one's bus and the second bridge the card's bus.
    EXPECT_EQ(records[2].bus, records[1].bytes[0x19]);
    // Bit 7 of the header type at 0x0E marks a device with several functions, which is why the
    // scan goes past function 0 of this device.
    EXPECT_EQ(0x80, records[2].bytes[0x0E]);
}

TEST_F(Kepmora, SaveFileNameArguments)
{
    fixture({"init"});
    std::string long_name = "a-save-file-name-longer-than-eight.txt";
    std::string too_long(5000, 'n');
    struct Row {
        std::vector<std::string> args;
        std::string written;  // empty: none
        std::string console;  // after the banner
        const char *log;
    } rows[] = {
        {{}, "shed.txt", DEFAULT_SCAN, "0x0000"},
        {{"other.txt"}, "other.txt", DEFAULT_SCAN, "0x0000"},
        {{"other.txt", "second.txt"}, "other.txt", DEFAULT_SCAN, "0x0000"},
        {{long_name}, long_name, DEFAULT_SCAN, "0x0000"},
        {{"./-x"}, "-x", DEFAULT_SCAN, "0x0000"},
        // The first file that cannot be opened ends the run: no scan.
        {{"missing-dir/x.txt"}, "",
         "\n cannot open file : missing-dir/x.txt\n\nReason: its folder does not exist.\n"
         "Nothing was stored: there is no missing-dir/x.txt; there is no missing-dir/x.bak.\n",
         "0x0002"},
        {{too_long}, "", "\n cannot open file : " + too_long + "\n\nReason: the name is too long.\n", "0x0002"},
        // No file's own name: nothing is stored under a folder's.
        {{""}, "", "\n cannot open file : \n\nReason: the file does not exist.\n", "0x0002"},
        {{"missing-dir/"}, "", "\n cannot open file : missing-dir/\n\nReason: the file does not exist.\n", "0x0002"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.empty() ? "no argument" : row.args[0].substr(0, 40));
        for (const char *name : {"shed.txt", "other.txt", "second.txt", "-x"})
            std::remove(dir.file(name).c_str());
        RunResult r = kepmora(row.args);
        EXPECT_EQ(row.console, after_banner(r.out));
        EXPECT_EQ(row.log, file("kepmora.log"));
        EXPECT_EQ(row.written.empty() ? 1 : 0, r.status);
        if (!row.written.empty()) {
            EXPECT_EQ(3144u, file(row.written).size());
        }
        EXPECT_FALSE(testkit::file_exists(dir.file("second.txt")));
        EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
        if (!row.written.empty() && row.written != "shed.txt") {
            EXPECT_FALSE(testkit::file_exists(dir.file("shed.txt")));
        }
    }
}

struct FailureRow {
    const char *what;
    std::vector<std::vector<std::string>> faults;
    std::string console;  // after the banner
    const char *log;
    std::vector<int> records;  // devfn of each record of a store that succeeded
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `FailureRow`. Without it a failing case would print the struct as raw bytes.
void PrintTo(const FailureRow &row, std::ostream *os) { *os << row.what; }

class KepmoraFailures : public Kepmora, public ::testing::WithParamInterface<FailureRow> {};

const char *const READ_FAILED = "A configuration read or a save file write failed !!\n";

const FailureRow failure_rows[] = {
    // A store that fails puts nothing in place: the folder has no save file.
    {"no PCI BIOS", {{"no-bios"}},
     "PCI BIOS not present\n\nThe pci bios is not present !!\n", "0x0100", {}},
    {"wrong signature", {{"bad-signature"}},
     "PCI BIOS not present\n\nThe pci bios is not present !!\n", "0x0100", {}},
    {"no first bridge", {{"no-first-bridge"}},
     std::string("The first bridge is not present !!\n") + CHECK_THE_SLOT, "0x0010", {}},
    {"no second bridge", {{"no-second-bridge"}},
     std::string("The 2nd bridge is not present !!\n") + CHECK_THE_SLOT, "0x0011", {}},
    {"one bridge of each pair", {{"bridges-mixed-pair"}},
     std::string("The 2nd bridge is not present !!\n") + CHECK_THE_SLOT, "0x0011", {}},
    {"two bridges of the second pair", {{"bridges-second-pair"}}, DEFAULT_SCAN, "0x0000",
     {0x28, 0x40, 0x00, 0x01, 0x03, 0x20}},
    {"second bridge at device 9", {{"second-bridge-dev", "9"}},
     "The second bridge is not present !!\n", "0x0011", {}},
    {"no card function", {{"no-card"}}, "", "0x0000", {0x28, 0x40}},
    {"errors without carry", {{"status-no-carry"}}, DEFAULT_SCAN, "0x0000",
     {0x28, 0x40, 0x00, 0x01, 0x03, 0x20}},
    {"first bridge's secondary bus unreadable", {{"read-fail", "00:05.0", "0x19"}},
     std::string("The second bridge is not present !!\n"), "0x0011", {}},
    {"second bridge's identity unreadable", {{"read-fail", "01:08.0", "0x02"}},
     std::string("The second bridge is not present !!\n"), "0x0011", {}},
    {"card bus unreadable", {{"read-fail", "01:08.0", "0x19"}}, READ_FAILED, "0x0020", {}},
    {"vendor ID read fails in the scan", {{"read-fail", "02:00.3", "0x00"}},
     std::string("The device found: Bus=2 Device=0 Function=0\n"
                 "Store the configuration of device 7021\n\n"
                 "The device found: Bus=2 Device=0 Function=1\n"
                 "Store the configuration of device 7022\n\n") + READ_FAILED,
     "0x0020", {}},
    {"vendor ID read fails without carry", {{"status-no-carry"}, {"read-fail", "02:00.0", "0x00"}},
     READ_FAILED, "0x0020", {}},
    {"a record byte unreadable", {{"read-fail", "02:04.0", "0x3c"}},
     std::string(DEFAULT_SCAN) + READ_FAILED, "0x0020", {}},
};

TEST_P(KepmoraFailures, ConsoleLogAndSaveFile)
{
    const FailureRow &row = GetParam();
    fixture({"init"});
    for (auto args : row.faults) {
        args.insert(args.begin(), "fault");
        fixture(args);
    }
    RunResult r = kepmora();
    bool stored = std::string(row.log) == "0x0000";
    EXPECT_EQ(row.console + (stored ? "" : NOTHING_STORED), after_banner(r.out));
    EXPECT_EQ(row.log, file("kepmora.log"));
    EXPECT_EQ(stored ? 0 : 1, r.status);
    EXPECT_EQ(stored, testkit::file_exists(dir.file("shed.txt")));
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
    if (stored) {
        std::vector<int> devfns;
        for (const Record &rec : parse_save_file(file("shed.txt")))
            devfns.push_back(rec.devfn);
        EXPECT_EQ(row.records, devfns);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, KepmoraFailures, ::testing::ValuesIn(failure_rows),
                         [](const ::testing::TestParamInfo<FailureRow> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique. "first bridge's secondary bus
                             // unreadable" becomes "first_bridge_s_secondary_bus_unreadable", so
                             // two rows must not differ in punctuation alone.
                             std::string name = info.param.what;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });


// The help options print the usage page and touch no file: not the log,
// not a save file of that name, not the previous store.
TEST_F(Kepmora, HelpWritesNothing)
{
    fixture({"init"});
    testkit::write_file(dir.file("shed.txt"), "previous store\r\n");
    testkit::write_file(dir.file("kepmora.log"), "0x0000");
    for (const char *option : {"/?", "-?", "/h", "/H", "-h", "-H", "--help"}) {
        SCOPED_TRACE(option);
        std::remove(dir.file("trace.txt").c_str());
        RunResult r = kepmora({option}, dir.file("trace.txt"));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(kepmora_texts::HELP, after_banner(r.out));
        EXPECT_EQ("previous store\r\n", file("shed.txt"));
        EXPECT_EQ("0x0000", file("kepmora.log"));
        EXPECT_FALSE(testkit::file_exists(dir.file("shed.bak")));
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("fixture.txt", 0) != 0)
                left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ((std::vector<std::string>{"kepmora.log", "shed.txt", "trace.txt"}), left);
        // The banner's presence check, and no configuration access.
        std::vector<std::string> calls = testkit::trace_calls(testkit::read_trace(dir.file("trace.txt")), 0x1A);
        ASSERT_EQ(1u, calls.size()) << file("trace.txt");
        EXPECT_EQ(0u, calls[0].rfind("int 1a eax=0000b101 ", 0)) << calls[0];
    }
    // Anything else that begins with '-' is no save file name on the host:
    // refused with the usage, nothing opened.
    for (const char *option : {"-x", "-v", "--verbose", "-", "--"}) {
        SCOPED_TRACE(option);
        RunResult r = kepmora({option});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string("Unknown option ") + option + " (a save file of that name is ./" + option + ")\n\n" +
                      kepmora_texts::HELP,
                  after_banner(r.out));
        EXPECT_FALSE(testkit::file_exists(dir.file(option)));
        EXPECT_EQ("0x0000", file("kepmora.log"));
        EXPECT_EQ("previous store\r\n", file("shed.txt"));
    }
}

// A bridge whose secondary bus is 0, or not above its own bus (the second
// bridge after the power cycle, before the restore): no card record is
// saved, and the line says which bridge and what to do.
TEST_F(Kepmora, UnconfiguredBridgeIsNotStoredThrough)
{
    struct Row {
        const char *what;
        std::string from, to;  // an edit of the fixture file
        std::string append;    // functions added to it
        std::string console;
    } rows[] = {
        {"second bridge's secondary bus 0",
         "10: 00 00 00 00 00 00 00 00 01 02 02 40", "10: 00 00 00 00 00 00 00 00 00 00 00 40", "",
         "The 2nd bridge (bus 1) has secondary bus 0: store before the power cycle !!\n"},
        {"second bridge's secondary bus its own",
         "10: 00 00 00 00 00 00 00 00 01 02 02 40", "10: 00 00 00 00 00 00 00 00 01 01 02 40", "",
         "The 2nd bridge (bus 1) has secondary bus 1: store before the power cycle !!\n"},
        // A second bridge of the pair on bus 0 lets the search find two.
        {"first bridge's secondary bus 0",
         "10: 00 00 00 00 00 00 00 00 00 01 02 40", "10: 00 00 00 00 00 00 00 00 00 00 00 40",
         "function 09.0 slot 0\n"
         "00: 11 10 24 00 00 00 00 00 00 00 04 06 00 00 01 00\n",
         "The 1st bridge (bus 0) has secondary bus 0: store before the power cycle !!\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(fixture_path.c_str());
        fixture({"init"});
        std::string text = file("fixture.txt");
        size_t at = text.find(row.from);
        ASSERT_NE(std::string::npos, at);
        testkit::write_file(fixture_path, text.replace(at, row.from.size(), row.to) + row.append);
        RunResult r = kepmora();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(row.console + NOTHING_STORED, after_banner(r.out));
        EXPECT_EQ("0x0012", file("kepmora.log"));
        EXPECT_FALSE(testkit::file_exists(dir.file("shed.txt")));
    }
}

// The pair behind `upstream` bridges of another identity (1b36:000a at
// 03.0, then at 04.0 behind it), numbered depth first, its bridges at 05.0
// and 08.0, and one card function, an e1000 at 01.0. Registers read-only.
std::string deep_fixture(int upstream)
{
    const char *const places[] = {"03.0", "04.0"};
    std::string text = "controller COM1\npower 1 on\npower 2 off\n", path;
    int last_bus = upstream + 2;
    for (int level = 0; level < upstream + 2; level++) {
        bool pair = level >= upstream;
        path += std::string(path.empty() ? "" : "/") + (pair ? (level == upstream ? "05.0" : "08.0") : places[level]);
        char rows[200];
        snprintf(rows, sizeof rows,
                 "00: %s 00 00 00 00 00 00 04 06 00 00 01 00\n"
                 "10: 00 00 00 00 00 00 00 00 %02x %02x %02x 00 00 00 00 00\n",
                 pair ? "11 10 24 00" : "36 1b 0a 00", level, level + 1, last_bus);
        text += "function " + path + " slot " + (pair ? "1" : "0") + "\n" + rows;
    }
    return text + "function " + path + "/01.0 slot 1\n00: 86 80 0e 10 00 00 00 00 00 00 00 02 00 00 00 00\n";
}

// A PCI BIOS whose device search looks at buses 0 and 1 only (Bochs'), with
// the pair deeper: the bridge the search did not find is named after the
// line of the search that failed, in place of the line about the slot's
// power. Where the search sees the pair, or the pair is not there at all
// (the failure rows above), nothing is added.
TEST_F(Kepmora, NamesTheBridgeTheSearchDoesNotFind)
{
    struct Row {
        const char *what;
        int upstream;  // -1: the default fixture
        bool shallow;
        std::string console;
        const char *log;
        std::vector<int> records;
    } rows[] = {
        {"the pair on buses 2 and 3", 2, true,
         "The first bridge is not present !!\n"
         "The PCI BIOS's device search does not find the bridge at Bus=2 Device=5 Function=0 !!\n",
         "0x0010", {}},
        {"the second bridge on bus 2", 1, true,
         "The 2nd bridge is not present !!\n"
         "The PCI BIOS's device search does not find the bridge at Bus=2 Device=8 Function=0 !!\n",
         "0x0011", {}},
        {"the pair on buses 2 and 3, every bus searched", 2, false,
         "The device found: Bus=4 Device=1 Function=0\nStore the configuration of device 100e\n\n", "0x0000",
         {0x28, 0x40, 0x08}},
        {"the pair on buses 0 and 1", -1, true, DEFAULT_SCAN, "0x0000", {0x28, 0x40, 0x00, 0x01, 0x03, 0x20}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(fixture_path.c_str());
        if (row.upstream < 0)
            fixture({"init"});
        else
            testkit::write_file(fixture_path, deep_fixture(row.upstream));
        if (row.shallow)
            fixture({"fault", "shallow-search"});
        RunResult r = kepmora();
        bool stored = std::string(row.log) == "0x0000";
        EXPECT_EQ(row.console + (stored ? "" : NOTHING_STORED), after_banner(r.out));
        EXPECT_EQ(row.log, file("kepmora.log"));
        EXPECT_EQ(stored ? 0 : 1, r.status);
        std::vector<int> devfns;
        if (stored)
            for (const Record &rec : parse_save_file(file("shed.txt")))
                devfns.push_back(rec.devfn);
        EXPECT_EQ(row.records, devfns);
        std::remove(dir.file("shed.txt").c_str());
    }
}

// A store that succeeds puts its file in place of the save file and keeps
// the previous one as NAME.BAK, the extension replaced (an older backup
// replaced); a name whose extension is BAK gets no backup.
TEST_F(Kepmora, KeepsThePreviousSaveFileAsItsBackup)
{
    fixture({"init"});
    ASSERT_EQ(0, system(("mkdir " + dir.file("sub.d")).c_str()));
    struct Row {
        std::string name, backup;  // backup empty: none is kept
    } rows[] = {
        {"shed.txt", "shed.bak"}, {"SAVE1.TXT", "SAVE1.BAK"}, {"card.sav", "card.bak"}, {"noext", "noext.bak"},
        {"two.dots.txt", "two.dots.bak"}, {"sub.d/save", "sub.d/save.bak"}, {"old.bak", ""},
        {"shed.bakx", "shed.bak"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testkit::write_file(dir.file(row.name), "previous\r\n");
        if (!row.backup.empty())
            testkit::write_file(dir.file(row.backup), "older\r\n");
        RunResult r = kepmora({row.name});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(3144u, file(row.name).size());
        if (!row.backup.empty()) {
            EXPECT_EQ("previous\r\n", file(row.backup));
        }
        EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
        EXPECT_FALSE(testkit::file_exists(dir.file("sub.d/kepmora.$$$")));
    }
}

// The first slip: a good store, the slot switched off, then the
// store run again and again (0x0010, then 0x0011 once the slot is back on
// unrestored): the good save file and its backup stay as they were, and
// each run says so with their times.
TEST_F(Kepmora, FailedStoresLoseNoSaveFile)
{
    fixture({"init"});
    ASSERT_EQ(0, kepmora().status);
    const std::string good = file("shed.txt");
    testkit::write_file(dir.file("shed.bak"), "older\r\n");
    std::string when = testkit::set_file_time(dir.file("shed.txt"), "2024-05-01 10:12");
    std::string before = testkit::set_file_time(dir.file("shed.bak"), "2024-04-30 09:05");
    const std::string kept = "Nothing was stored: shed.txt is as it was, written " + when +
                             "; shed.bak is as it was, written " + before + ".\n";
    fixture({"power", "1", "off"});
    for (int run = 0; run < 2; run++) {
        RunResult r = kepmora();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string("The first bridge is not present !!\n") + CHECK_THE_SLOT + kept, after_banner(r.out));
        EXPECT_EQ("0x0010", file("kepmora.log"));
    }
    fixture({"power", "1", "on"});
    RunResult r = kepmora();
    EXPECT_EQ(std::string("The 2nd bridge is not present !!\n") + CHECK_THE_SLOT + kept, after_banner(r.out));
    EXPECT_EQ("0x0011", file("kepmora.log"));
    EXPECT_EQ(good, file("shed.txt"));
    EXPECT_EQ("older\r\n", file("shed.bak"));
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
    // The restore brings the pair back, and the next store takes its place.
    ASSERT_EQ(0, sim().run("relanto").status);
    ASSERT_EQ(0, kepmora().status);
    EXPECT_EQ(good, file("shed.bak"));
}

// shed.txt a symbolic link or a second hard link to shed.bak, or shed.bak a
// symbolic link to shed.txt: a failed store changes neither; one that
// succeeds makes shed.txt a file of its own and leaves the previous store
// whole as shed.bak.
TEST_F(Kepmora, LinksToTheBackupAreNotRenamedOverIt)
{
    fixture({"init"});
    ASSERT_EQ(0, kepmora().status);
    const std::string good = file("shed.txt");
    for (const char *kind : {"symbolic link", "hard link", "backup a link to the file"}) {
        SCOPED_TRACE(kind);
        std::remove(dir.file("shed.bak").c_str());
        ASSERT_EQ(0, rename(dir.file("shed.txt").c_str(), dir.file("shed.bak").c_str()));
        if (std::string(kind) == "symbolic link") {
            ASSERT_EQ(0, symlink("shed.bak", dir.file("shed.txt").c_str()));
        } else if (std::string(kind) == "hard link") {
            ASSERT_EQ(0, link(dir.file("shed.bak").c_str(), dir.file("shed.txt").c_str()));
        } else {
            ASSERT_EQ(0, rename(dir.file("shed.bak").c_str(), dir.file("shed.txt").c_str()));
            ASSERT_EQ(0, symlink("shed.txt", dir.file("shed.bak").c_str()));
        }
        fixture({"fault", "no-first-bridge"});
        RunResult r = kepmora();
        EXPECT_EQ(1, r.status);
        // One file: it is named once.
        EXPECT_NE(std::string::npos, r.out.find("Nothing was stored: shed.txt is as it was, written ")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("; shed.bak")) << r.out;
        EXPECT_EQ(good, file("shed.txt"));
        EXPECT_EQ(good, file("shed.bak"));
        fixture({"clear"});
        ASSERT_EQ(0, kepmora().status);
        // Two files of their own: the new store, and the previous one.
        for (const char *name : {"shed.txt", "shed.bak"}) {
            struct stat st;
            ASSERT_EQ(0, lstat(dir.file(name).c_str(), &st)) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(1u, st.st_nlink) << name;
        }
        EXPECT_EQ(good, file("shed.bak"));
        EXPECT_EQ(3144u, file("shed.txt").size());
    }
}

// Why a save file cannot be written, named once, before anything is read
// from the fixture; the files stay as they were.
TEST_F(Kepmora, SaveFilesThatCannotBeWrittenSayWhy)
{
    fixture({"init"});
    testkit::write_file(dir.file("ro.txt"), "read-only\r\n");
    ASSERT_EQ(0, chmod(dir.file("ro.txt").c_str(), 0444));
    std::string ro_time = testkit::set_file_time(dir.file("ro.txt"), "2024-05-01 10:12");
    ASSERT_EQ(0, system(("mkdir " + dir.file("folder") + " " + dir.file("keep.bak")).c_str()));
    testkit::write_file(dir.file("keep.txt"), "previous\r\n");
    std::string keep_time = testkit::set_file_time(dir.file("keep.txt"), "2024-05-01 10:14");
    struct Row {
        std::string name, console;
    } rows[] = {
        {"ro.txt", "\n cannot open file : ro.txt\n\nReason: the file is read-only.\n"
                   "Nothing was stored: ro.txt is as it was, written " + ro_time + "; there is no ro.bak.\n"},
        {"folder", "\n cannot open file : folder\n\nReason: that is the name of a folder.\n"
                   "Nothing was stored: folder is as it was; there is no folder.bak.\n"},
        {"keep.txt", "\n cannot keep the previous keep.txt as keep.bak\nReason: that is the name of a folder.\n"
                     "Nothing was stored: keep.txt is as it was, written " + keep_time + "; keep.bak is as it was.\n"},
        {"kepmora.$$$", "\n cannot open file : kepmora.$$$\n\nReason: that is the name of kepmora's temporary file.\n"
                        "Nothing was stored: there is no kepmora.$$$; there is no kepmora.bak.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(dir.file("trace.txt").c_str());
        RunResult r = kepmora({row.name}, dir.file("trace.txt"));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(row.console, after_banner(r.out));
        EXPECT_EQ("0x0002", file("kepmora.log"));
        EXPECT_EQ(std::string::npos, file("trace.txt").find("eax=0000b102")) << "a search with nowhere to store";
    }
    EXPECT_EQ("read-only\r\n", file("ro.txt"));
    EXPECT_EQ("previous\r\n", file("keep.txt"));
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));

    // A temporary file that a killed store left behind is taken anew; a link
    // there is removed, never written through.
    testkit::write_file(dir.file("target"), "untouched\r\n");
    ASSERT_EQ(0, symlink("target", dir.file("kepmora.$$$").c_str()));
    ASSERT_EQ(0, kepmora().status);
    EXPECT_EQ("untouched\r\n", file("target"));
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
    EXPECT_EQ(3144u, file("shed.txt").size());
}

// A disk that fills up during the store: the write failure is named, and
// the previous save file stays. The file size limit stands in for a full
// disk (EFBIG), the fixture file unchanged by a second store.
TEST_F(Kepmora, FullDiskDuringTheStoreKeepsThePreviousFile)
{
    fixture({"init"});
    ASSERT_EQ(0, kepmora().status);
    const std::string good = file("shed.txt");
    std::string when = testkit::set_file_time(dir.file("shed.txt"), "2024-05-01 10:12");
    testkit::RunOptions options = sim().options();
    RunResult r = testkit::run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\"", testkit::sim_program("kepmora")},
                               options);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(std::string(DEFAULT_SCAN) + READ_FAILED + "Reason: the disk is full.\n" +
                  "Nothing was stored: shed.txt is as it was, written " + when + "; there is no shed.bak.\n",
              after_banner(r.out));
    EXPECT_EQ("0x0020", file("kepmora.log"));
    EXPECT_EQ(good, file("shed.txt"));
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
}

// build/sim/kepmora started in `folder` and killed `delay_us` later (or
// reaped when it ended first); true when the kill ended it.
bool killed_store(const testkit::SimFolder &folder, long delay_us)
{
    testkit::RunOptions options = folder.options();
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; ++e)
        env_strings.push_back(*e);
    for (const auto &kv : options.env)
        env_strings.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (std::string &e : env_strings)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = testkit::sim_program("kepmora");
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(options.cwd.c_str()) != 0)
            _exit(126);
        char *argv[] = {&program[0], nullptr};
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    usleep((useconds_t)delay_us);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

bool whole_store(const std::string &path)
{
    if (!testkit::file_exists(path))
        return false;
    std::string text = testkit::read_file(path);
    std::vector<saveformat::Record> records;
    saveformat::Error error;
    return text.size() == 3144u && saveformat::parse_save_file(text, &records, &error) && records.size() == 6u;
}

// Stores killed at random moments, one after another (the seed is printed
// for a rerun): at every kill shed.txt or shed.bak holds a whole store.
TEST_F(Kepmora, KilledStoresAlwaysLeaveAWholeStore)
{
    fixture({"init"});
    ASSERT_EQ(0, kepmora().status);
    // The span of a run: the kills fall all over it, and past its end.
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(0, kepmora().status);
    long run_us = (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                      .count() / 5;
    unsigned seed = (unsigned)std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, run_us * 3 / 2);
    int killed = 0;
    const int runs = 300;
    for (int i = 0; i < runs; i++) {
        long us = delay(random);
        killed += killed_store(sim(), us);
        ASSERT_TRUE(whole_store(dir.file("shed.txt")) || whole_store(dir.file("shed.bak")))
            << "run " << i << " killed after " << us << " us (seed " << seed << ")";
    }
    // Many of them died on the way (the others ended first).
    EXPECT_GT(killed, runs / 4) << "a run took " << run_us << " us";
    RecordProperty("killed", killed);
    RunResult r = kepmora();
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_FALSE(testkit::file_exists(dir.file("kepmora.$$$")));
}

// A device is written as it is: no temporary file, no backup beside it.
TEST_F(Kepmora, DevicesAreWrittenAsTheyAre)
{
    fixture({"init"});
    RunResult r = kepmora({"/dev/null"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(DEFAULT_SCAN, after_banner(r.out));
    r = kepmora({"/dev/full"});
    EXPECT_EQ(std::string(DEFAULT_SCAN) + READ_FAILED + "Reason: the disk is full.\n", after_banner(r.out));
    EXPECT_EQ("0x0020", file("kepmora.log"));
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(testkit::file_exists("/dev/null.bak"));
}

// A log that cannot be opened ends the run before the save file is looked
// at: a store without its outcome is no store.
TEST_F(Kepmora, LogThatCannotBeOpened)
{
    fixture({"init"});
    ASSERT_EQ(0, system(("mkdir " + dir.file("kepmora.log")).c_str()));
    RunResult r = kepmora();
    EXPECT_EQ(std::string("cannot open log file! \nReason: that is the name of a folder.\n") + NOTHING_STORED,
              after_banner(r.out));
    EXPECT_FALSE(testkit::file_exists(dir.file("shed.txt")));
    EXPECT_EQ(1, r.status);
}

// A log on a full disk: a store that did its job is in place, still exits
// 1, and says why.
TEST_F(Kepmora, LogThatCannotBeWritten)
{
    fixture({"init"});
    ASSERT_EQ(0, symlink("/dev/full", dir.file("kepmora.log").c_str()));
    RunResult r = kepmora();
    EXPECT_EQ(std::string(DEFAULT_SCAN) + "cannot write log file! \nReason: the disk is full.\n", after_banner(r.out));
    EXPECT_EQ(3144u, file("shed.txt").size());
    EXPECT_EQ(1, r.status);
}

// Card layouts that only a fixture file describes.
TEST_F(Kepmora, MultiFunctionRules)
{
    struct Row {
        const char *what;
        // Two hex digits that go in at register 0x0E. 80h sets the multi-function bit over type 0;
        // 81h and 82h set the same bit over another type, and the scan then stops after function
        // 0.
        const char *header_type;     // of function 0 of device 31
        bool function0;              // device 31 function 0 present
        std::string console;
    } rows[] = {
        {"header type 80h reaches function 7", "80", true,
         "The device found: Bus=2 Device=31 Function=0\nStore the configuration of device 5501\n\n"
         "The device found: Bus=2 Device=31 Function=7\nStore the configuration of device 5507\n\n"},
        {"header type 81h ends the device", "81", true,
         "The device found: Bus=2 Device=31 Function=0\nStore the configuration of device 5501\n\n"},
        {"header type 82h ends the device", "82", true,
         "The device found: Bus=2 Device=31 Function=0\nStore the configuration of device 5501\n\n"},
        {"no function 0 hides function 7", "80", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(fixture_path.c_str());
        fixture({"init"});
        // The function lines give vendor and device IDs low byte first: `34 12 01 55` is vendor
        // 1234h, device 5501h, which the console prints as 5501. Device 31 is written as 1f in the
        // path.
        std::string text;
        if (row.function0)
            text += std::string("function 05.0/08.0/1f.0 slot 1\n00: 34 12 01 55 00 00 00 00 00 00 00 ff 00 00 ") +
                    row.header_type + " 00\n";
        // Function 7 is present in all rows, so whether it is stored depends on function 0 alone.
        text += "function 05.0/08.0/1f.7 slot 1\n00: 34 12 07 55 00 00 00 00 00 00 00 ff 00 00 00 00\n";
        append_to_fixture(text);
        RunResult r = kepmora();
        EXPECT_EQ(DEFAULT_SCAN + row.console, after_banner(r.out));
        EXPECT_EQ("0x0000", file("kepmora.log"));
        std::vector<Record> records = parse_save_file(file("shed.txt"));
        // Six default records and two more make eight; the last devfn is 31 * 8 + 7 = 255.
        if (row.function0 && std::string(row.header_type) == "80") {
            ASSERT_EQ(8u, records.size());
            EXPECT_EQ(255, records[7].devfn);
        }
    }
}

TEST_F(Kepmora, BridgesFoundOnOneBusAreNotACascade)
{
    // A second bridge of the pair on bus 0 rather than behind the first.
    fixture({"init"});
    append_to_fixture(
        "function 09.0 slot 0\n"
        "00: 11 10 24 00 00 00 00 00 00 00 04 06 00 00 01 00\n"
        "10: 00 00 00 00 00 00 00 00 00 05 05 00 00 00 00 00\n");
    RunResult r = kepmora();
    // Index 1 now finds 00:09.0; the bridge behind the first is still at
    // device 8, so the cascade holds and is stored.
    EXPECT_EQ(DEFAULT_SCAN, after_banner(r.out));
    fixture({"fault", "no-second-bridge"});
    r = kepmora();
    EXPECT_EQ(0u, after_banner(r.out).rfind("The second bridge is not present !!\nNothing was stored: ", 0)) << r.out;
    EXPECT_EQ("0x0011", file("kepmora.log"));
    EXPECT_EQ(3144u, file("shed.txt").size());
}

TEST_F(Kepmora, EveryConfigurationAccessHappensWithInterruptsMasked)
{
    fixture({"init"});
    RunResult r = kepmora({}, dir.file("trace.txt"));
    ASSERT_EQ(0, r.status);
    // The run, the object's cli, then calls and the files opened, its sti,
    // the exit.
    std::vector<host::TraceEntry> trace = testkit::read_trace(dir.file("trace.txt"));
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(host::TraceEntry::RUN, trace.front().kind);
    EXPECT_EQ("kepmora", trace.front().text);
    EXPECT_EQ(host::TraceEntry::CLI, trace[1].kind);
    EXPECT_EQ(host::TraceEntry::STI, trace[trace.size() - 2].kind);
    EXPECT_EQ(host::TraceEntry::EXIT, trace.back().kind);
    EXPECT_EQ(0u, trace.back().number);
    int calls = 0;
    std::vector<std::string> opened;
    for (size_t i = 2; i + 2 < trace.size(); ++i) {
        const host::TraceEntry &e = trace[i];
        if (e.kind == host::TraceEntry::OPEN) {
            opened.push_back(e.detail + " " + e.text);
            continue;
        }
        std::string line = host::format_trace_entry(e);
        EXPECT_EQ(host::TraceEntry::CALL, e.kind) << line;
        EXPECT_EQ(0x1A, e.vector) << line;
        EXPECT_FALSE(e.interrupts_enabled) << line;
        ++calls;
    }
    // The store goes to its temporary file, renamed into place at the end.
    EXPECT_EQ((std::vector<std::string>{"w kepmora.log", "w kepmora.$$$"}), opened);
    // The searches, the checks and one byte read per stored register.
    EXPECT_GT(calls, 2 * 256 + 4 * 64);
}

TEST_F(Kepmora, MalformedFixtureIsReportedAndLeftAlone)
{
    fixture({"init"});
    std::string text = file("fixture.txt");
    size_t at = text.find("\n00: 11 10 24 00");
    ASSERT_NE(std::string::npos, at);
    // Cuts just after the line feed, so the bad row becomes a line of its own in front of the
    // valid one; `zz` is not a hex byte.
    std::string broken = text.substr(0, at + 1) + "00: 11 10 zz 00\n" + text.substr(at + 1);
    testkit::write_file(fixture_path, broken);
    RunResult r = kepmora();
    EXPECT_NE(0, r.status);
    EXPECT_EQ("", r.out);  // not even the banner
    EXPECT_NE(std::string::npos, r.err.find("fixture.txt:")) << r.err;
    // The program must not rewrite a fixture it could not read.
    EXPECT_EQ(broken, file("fixture.txt"));
    EXPECT_FALSE(testkit::file_exists(dir.file("shed.txt")));
}

}  // namespace
