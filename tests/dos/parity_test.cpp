// The same job on two identical fresh fixtures: once by the simulated tool
// of build/sim, once by the .COM file in DOSBox through PCILINK and `fixture
// serve` (tools/dosbox.sh). Console (line ends aside), the files it wrote,
// its exit status, the fixture afterwards and every int 1Ah call with its
// registers in and out and the interrupt flag must be the same; for dorvik,
// every frame the controller got and its reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace {

using Commands = std::vector<std::vector<std::string>>;

struct Case {
    const char *name;
    const char *tool;  // "kepmora", "relanto" or "dorvik"
    // Fixture commands after `fixture init`; {"edit", FROM, TO} changes the
    // fixture file's text instead.
    Commands setup;
    std::string args;
    // relanto: the store before it (kepmora with these arguments), then
    // slot 1 off and on. Then, for either tool, these fixture commands;
    // {"save-cut", N} cuts N characters off the save file's last line,
    // {"save-append", TEXT} adds TEXT to its end, {"save-line", N, TEXT}
    // puts TEXT in place of its line N, {"save-insert", N, COLUMN, TEXT}
    // puts TEXT in line N before COLUMN, {"save-field", N, K, VALUE} sets
    // field K of line N, {"save-drop", N} leaves out line N,
    // {"work-file", NAME, TEXT} writes a file of the tool's folder (written
    // at WORK_FILE_TIME, so that both runs print the same time),
    // {"work-folder", NAME} makes a folder there.
    std::string store_args;
    Commands before_restore;
    std::vector<std::string> files;  // what the tool writes, compared byte for byte
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> STORE_FILES = {"shed.txt", "kepmora.log"};
const char *const WORK_FILE_TIME = "2024-05-01 10:12";
const std::vector<std::string> RESTORE_FILES = {"relanto.log"};

const Case CASES[] = {
    {"StoreDefault", "kepmora", {}, "", "", {}, STORE_FILES},
    {"StoreNoBios", "kepmora", {{"fault", "no-bios"}}, "", "", {}, STORE_FILES},
    {"StoreBadSignature", "kepmora", {{"fault", "bad-signature"}}, "", "", {}, STORE_FILES},
    {"StoreNoFirstBridge", "kepmora", {{"fault", "no-first-bridge"}}, "", "", {}, STORE_FILES},
    {"StoreNoSecondBridge", "kepmora", {{"fault", "no-second-bridge"}}, "", "", {}, STORE_FILES},
    {"StoreSecondBridgeElsewhere", "kepmora", {{"fault", "second-bridge-dev", "9"}}, "", "", {}, STORE_FILES},
    {"StoreSecondPairBridges", "kepmora", {{"fault", "bridges-second-pair"}}, "", "", {}, STORE_FILES},
    {"StoreMixedPairBridges", "kepmora", {{"fault", "bridges-mixed-pair"}}, "", "", {}, STORE_FILES},
    {"StoreNoCard", "kepmora", {{"fault", "no-card"}}, "", "", {}, STORE_FILES},
    {"StoreReadFails", "kepmora", {{"fault", "read-fail", "02:00.1", "0x2c"}}, "", "", {}, STORE_FILES},
    {"StoreStatusWithoutCarry", "kepmora",
     {{"fault", "status-no-carry"}, {"fault", "read-fail", "02:00.0", "0x0e"}}, "", "", {}, STORE_FILES},
    {"StoreAbsentFunctionZero", "kepmora", {{"fault", "absent", "02:00.0"}}, "", "", {}, STORE_FILES},
    // A device with functions 0, 1, 3 and 7, and nothing else on the bus.
    {"StoreMultiFunctionCard", "kepmora", {{"edit", "function 05.0/08.0/04.0 ", "function 05.0/08.0/00.7 "}}, "",
     "", {}, STORE_FILES},
    {"StoreNamedSaveFile", "kepmora", {}, "SAVE1.TXT IGNORED.TXT", "", {}, {"SAVE1.TXT", "kepmora.log"}},
    {"StoreHelp", "kepmora", {}, "/H", "", {}, {}},
    {"StoreKeepsThePreviousSaveFile", "kepmora", {}, "", "", {{"work-file", "shed.txt", "previous\r\n"}},
     {"shed.txt", "shed.bak", "kepmora.log"}},
    {"StoreSecondBridgeNotConfigured", "kepmora",
     {{"edit", "10: 00 00 00 00 00 00 00 00 01 02 02 40", "10: 00 00 00 00 00 00 00 00 00 00 00 40"}}, "", "",
     {}, STORE_FILES},
    // A search of buses 0 and 1 only, the pair on buses 0 and 2: the second
    // bridge is named as the one the search does not find.
    {"StoreSecondBridgeBeyondTheSearch", "kepmora",
     {{"fault", "shallow-search"},
      {"edit", "10: 00 00 00 00 00 00 00 00 00 01 02 40", "10: 00 00 00 00 00 00 00 00 00 02 03 40"},
      {"edit", "10: 00 00 00 00 00 00 00 00 01 02 02 40", "10: 00 00 00 00 00 00 00 00 02 03 03 40"}},
     "", "", {}, STORE_FILES},
    // A store that fails leaves the save file and its backup as they were,
    // and says so with their times.
    {"StoreFailedKeepsTheFiles", "kepmora", {{"fault", "no-first-bridge"}}, "", "",
     {{"work-file", "shed.txt", "previous\r\n"}, {"work-file", "shed.bak", "older\r\n"}},
     {"shed.txt", "shed.bak", "kepmora.log"}},
    {"StoreNotConfiguredKeepsTheFile", "kepmora",
     {{"edit", "10: 00 00 00 00 00 00 00 00 01 02 02 40", "10: 00 00 00 00 00 00 00 00 00 00 00 40"}}, "", "",
     {{"work-file", "shed.txt", "previous\r\n"}}, STORE_FILES},
    // Save files that cannot be written: the reason, and no search.
    {"StoreIntoAFolder", "kepmora", {}, "SAVES", "", {{"work-folder", "SAVES"}}, {"kepmora.log"}},
    {"StoreIntoAMissingFolder", "kepmora", {}, "NODIR/X.TXT", "", {}, {"kepmora.log"}},
    {"StoreWithABackupThatIsAFolder", "kepmora", {}, "KEEP.TXT", "",
     {{"work-file", "KEEP.TXT", "previous\r\n"}, {"work-folder", "KEEP.BAK"}}, {"KEEP.TXT", "kepmora.log"}},
    {"StoreLogThatCannotBeOpened", "kepmora", {}, "", "", {{"work-folder", "kepmora.log"}}, {}},

    {"RestoreDefault", "relanto", {}, "", "", {}, RESTORE_FILES},
    {"RestoreWbflag0", "relanto", {}, "0", "", {}, RESTORE_FILES},
    {"RestoreWbflag1StuckNotLogged", "relanto", {}, "1", "", {{"fault", "stuck", "02:00.0", "0x3c"}},
     RESTORE_FILES},
    {"RestoreWbflag2FullSpace", "relanto", {}, "2", "", {}, RESTORE_FILES},
    {"RestoreWbflag3FullSpace", "relanto", {}, "3", "", {}, RESTORE_FILES},
    {"RestoreBadWbflag", "relanto", {}, "4", "", {}, RESTORE_FILES},
    {"RestoreStuckRegister", "relanto", {}, "", "", {{"fault", "stuck", "02:00.0", "0x3c"}}, RESTORE_FILES},
    {"RestoreStuckForTwoWrites", "relanto", {}, "", "", {{"fault", "stuck", "01:08.0", "0x3c", "2"}},
     RESTORE_FILES},
    {"RestoreAbsentFunction", "relanto", {}, "", "", {{"fault", "absent", "02:00.1"}}, RESTORE_FILES},
    {"RestorePresenceReadFails", "relanto", {}, "", "", {{"fault", "presence-fail", "02:04.0"}}, RESTORE_FILES},
    {"RestoreRefusedWrite", "relanto", {}, "", "", {{"fault", "write-fail", "02:00.0", "0x10"}}, RESTORE_FILES},
    {"RestoreCommandBit7", "relanto", {}, "", "", {{"fault", "command-bit7", "02:00.3"}}, RESTORE_FILES},
    {"RestoreNoBios", "relanto", {}, "", "", {{"fault", "no-bios"}}, RESTORE_FILES},
    {"RestoreStatusWithoutCarry", "relanto", {}, "", "",
     {{"fault", "status-no-carry"}, {"fault", "write-fail", "02:04.0", "0x3c", "0x88"}}, RESTORE_FILES},
    {"RestoreNamedSaveFile", "relanto", {}, "0 SAVE1.TXT", "SAVE1.TXT", {}, RESTORE_FILES},
    {"RestoreShortDataLine", "relanto", {}, "", "", {{"save-cut", "102"}}, RESTORE_FILES},
    {"RestoreCtrlZAfterTheLastLine", "relanto", {}, "", "", {{"save-append", "\x1a 255 255\r\n"}}, RESTORE_FILES},
    {"RestoreMissingSaveFile", "relanto", {}, "0 NONE.TXT", "", {}, RESTORE_FILES},
    {"RestoreSlotStillOff", "relanto", {}, "", "", {{"power", "1", "off"}}, RESTORE_FILES},
    // Files that are not save files: refused, nothing written.
    {"RestoreRefusedTextFile", "relanto", {}, "0 JUNK.TXT", "", {{"work-file", "JUNK.TXT", "hello world\r\n"}},
     RESTORE_FILES},
    {"RestoreRefusedCardOffItsBus", "relanto", {}, "", "", {{"save-line", "5", "   0   0"}}, RESTORE_FILES},
    {"RestoreRefusedHostBridge", "relanto", {}, "", "", {{"save-line", "1", "   0   0"}}, RESTORE_FILES},
    // The second bridge stored unconfigured, the VGA controller as a card function.
    {"RestoreRefusedUnconfiguredSecondBridge", "relanto", {}, "", "",
     {{"save-field", "4", "26", "0"}, {"save-line", "5", "   0  16"}}, RESTORE_FILES},
    // A NUL in a bridge line of 1,033 characters; lines ending CR CR LF.
    {"RestoreRefusedNulInALongLine", "relanto", {}, "", "", {{"save-insert", "2", "200", std::string("\0   1   2", 9)}},
     RESTORE_FILES},
    {"RestoreRefusedHeaderLineEndingCrCrLf", "relanto", {}, "", "", {{"save-insert", "1", "9", "\r"}},
     RESTORE_FILES},
    {"RestoreRefusedDataLineEndingCrCrLf", "relanto", {}, "", "", {{"save-insert", "6", "257", "\r"}},
     RESTORE_FILES},
    {"RestoreRefusedMissingDataLine", "relanto", {}, "", "", {{"save-drop", "4"}}, RESTORE_FILES},
    {"RestoreEmptyLinesAtTheEnd", "relanto", {}, "", "", {{"save-append", "\r\n\r\n"}}, RESTORE_FILES},
    // Nothing behind a second bridge that did not come back.
    {"RestoreSecondBridgeAbsent", "relanto", {}, "", "", {{"fault", "absent", "01:08.0"}}, RESTORE_FILES},
    // Header type 81h: a bridge all the same.
    {"RestoreMultiFunctionBridge", "relanto",
     {{"edit", "08 40 01 00 | 11 10 24 00 00 00 80 02 03 00 04 06 00 00 01 00",
       "08 40 81 00 | 11 10 24 00 00 00 80 02 03 00 04 06 00 00 81 00"}},
     "", "", {}, RESTORE_FILES},

    {"DorvikOffConfirmed", "dorvik", {}, "/C1 /S1 /OFF", "", {}, {}},
    {"DorvikOnWithoutCard", "dorvik", {}, "/C1 /S2 /ON /N", "", {}, {}},
    {"DorvikSilentController", "dorvik", {{"fault", "controller-silent"}}, "/C1 /S1 /OFF", "", {}, {}},
    {"DorvikRefusedFrame", "dorvik", {{"fault", "controller-refuses"}}, "/C1 /SA /ON", "", {}, {}},
    {"DorvikSlotStaysOn", "dorvik", {{"fault", "stays-on", "1"}}, "/C1 /S1 /OFF", "", {}, {}},
    {"DorvikTypo", "dorvik", {}, "/C1 /S12 /OFF", "", {}, {}},
    {"DorvikHelp", "dorvik", {}, "/?", "", {}, {}},
};

// A fixture file and a folder for the tool's files.
class World {
public:
    World() { fs::create_directory(work()); }
    std::string fixture_file() const { return dir_.file("fixture.txt"); }
    std::string work() const { return dir_.file("work"); }
    std::string file(const std::string &name) const { return dir_.file(name); }

    void fixture(const std::vector<std::string> &args)
    {
        if (args[0] == "edit") {
            std::string text = testkit::read_file(fixture_file());
            size_t at = text.find(args[1]);
            ASSERT_NE(std::string::npos, at) << args[1];
            text.replace(at, args[1].size(), args[2]);
            testkit::write_file(fixture_file(), text);
            return;
        }
        std::vector<std::string> argv{testkit::sim_program("fixture"), "--file", fixture_file()};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunResult r = testkit::run(argv);
        ASSERT_EQ(0, r.status) << testing::PrintToString(args) << r.err;
    }

    // A simulated tool in work/, its calls traced to `trace` when not empty.
    testkit::RunResult tool(const std::string &name, const std::string &args, const std::string &trace = "")
    {
        std::vector<std::string> argv;
        std::istringstream words(args);
        std::string w;
        while (words >> w)
            argv.push_back(w);
        return testkit::SimFolder{work(), fixture_file(), trace}.run(name, argv);
    }

    // The case's fixture: set up, and for a restore, stored and power cycled.
    void prepare(const Case &c)
    {
        fixture({"init"});
        for (const auto &command : c.setup)
            fixture(command);
        if (std::string(c.tool) == "relanto") {
            testkit::RunResult store = tool("kepmora", c.store_args);
            ASSERT_EQ(0, store.status) << store.out;
            fixture({"power", "1", "off"});
            fixture({"power", "1", "on"});
        }
        for (const auto &command : c.before_restore) {
            if (command[0] == "work-file") {
                testkit::write_file(work() + "/" + command[1], command[2]);
                testkit::set_file_time(work() + "/" + command[1], WORK_FILE_TIME);
            } else if (command[0] == "work-folder")
                fs::create_directory(work() + "/" + command[1]);
            else if (command[0].rfind("save-", 0) == 0)
                edit_save(c.store_args.empty() ? "shed.txt" : c.store_args, command);
            else
                fixture(command);
        }
    }

    void edit_save(const std::string &name, const std::vector<std::string> &command)
    {
        std::string path = work() + "/" + name, text = testkit::read_file(path);
        if (command[0] == "save-cut") {
            size_t cut = std::stoul(command[1]);
            ASSERT_GT(text.size(), cut + 2);
            text.erase(text.size() - 2 - cut, cut);  // the CR LF stays
        } else if (command[0] == "save-line" || command[0] == "save-insert" || command[0] == "save-field" ||
                   command[0] == "save-drop") {
            size_t at = 0;
            for (unsigned long n = std::stoul(command[1]); n > 1; --n)
                at = text.find("\r\n", at) + 2;
            size_t end = text.find("\r\n", at);
            if (command[0] == "save-line") {
                text.replace(at, end - at, command[2]);
            } else if (command[0] == "save-insert") {
                text.insert(at + std::stoul(command[2]) - 1, command[3]);
            } else if (command[0] == "save-field") {
                char field[8];
                snprintf(field, sizeof field, "%4d", std::stoi(command[3]));
                text.replace(at + 4 * (std::stoul(command[2]) - 1), 4, field);
            } else {
                text.erase(at, end + 2 - at);
            }
        } else {
            text += command[1];
        }
        testkit::write_file(path, text);
    }

private:
    testkit::TempDir dir_;
};

// A file of `dir` by its name in any case, as DOS names it.
std::string find_file(const std::string &dir, const std::string &name)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return (char)std::tolower(ch); });
        return s;
    };
    for (const auto &entry : fs::directory_iterator(dir))
        if (lower(entry.path().filename().string()) == lower(name))
            return entry.path().string();
    return "";
}

// The names of a folder's files and folders, in lower case, sorted.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return (char)std::tolower(ch); });
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Parity : public ::testing::TestWithParam<Case> {};

TEST_P(Parity, SimulatedToolAndDosProgramMakeTheSameCalls)
{
    const Case &c = GetParam();
    World sim, dos;
    sim.prepare(c);
    dos.prepare(c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(testkit::read_file(sim.fixture_file()), testkit::read_file(dos.fixture_file()));

    testkit::RunResult host = sim.tool(c.tool, c.args, sim.file("trace.txt"));
    std::string command = c.tool;
    std::transform(command.begin(), command.end(), command.begin(), ::toupper);
    if (!c.args.empty())
        command += " " + c.args;
    dosbox::Served run = dosbox::run_served(dos.fixture_file(), dos.work(), dos.file("serve.log"), {command});
    ASSERT_EQ("", run.errors);

    EXPECT_EQ(testkit::crlf(host.out), run.console);
    EXPECT_EQ(host.status, run.status);
    // The same files, whatever their case, but for the README.TXT that
    // tools/dosbox.sh puts on C:; a file that a failed store never made is
    // missing from both.
    std::vector<std::string> dos_names = names_in(dos.work());
    dos_names.erase(std::remove(dos_names.begin(), dos_names.end(), "readme.txt"), dos_names.end());
    EXPECT_EQ(names_in(sim.work()), dos_names);
    for (const std::string &name : c.files) {
        std::string sim_file = find_file(sim.work(), name), dos_file = find_file(dos.work(), name);
        EXPECT_EQ(sim_file.empty(), dos_file.empty()) << name;
        if (!sim_file.empty() && !dos_file.empty() && fs::is_regular_file(sim_file)) {
            EXPECT_EQ(testkit::read_file(sim_file), testkit::read_file(dos_file)) << name;
        }
    }
    EXPECT_EQ(testkit::read_file(sim.fixture_file()), testkit::read_file(dos.fixture_file()))
        << "the fixtures differ afterwards";

    // (A run that made no call leaves no trace.)
    std::vector<host::TraceEntry> sim_trace;
    if (testkit::file_exists(sim.file("trace.txt")))
        sim_trace = testkit::read_trace(sim.file("trace.txt"));
    std::vector<host::TraceEntry> served = testkit::read_trace(dos.file("serve.log"));
    if (std::string(c.tool) == "dorvik") {
        // "frame P0S1 reply OK<06>": the controller's side of each.
        std::vector<std::string> sim_frames, dos_frames;
        for (const host::TraceEntry &e : sim_trace)
            if (e.kind == host::TraceEntry::NOTE && e.text.rfind("controller frame ", 0) == 0)
                sim_frames.push_back(e.text.substr(11));
        for (const host::TraceEntry &e : served)
            if (e.kind == host::TraceEntry::NOTE && e.text.rfind("frame ", 0) == 0)
                dos_frames.push_back(e.text);
        EXPECT_EQ(sim_frames, dos_frames);
        return;
    }
    std::vector<std::string> sim_calls = testkit::trace_calls(sim_trace, 0x1A);
    std::vector<std::string> dos_calls = testkit::trace_calls(served, 0x1A);
    ASSERT_FALSE(sim_calls.empty());
    EXPECT_EQ(served.size(), dos_calls.size()) << "the serve logged more than calls";
    ASSERT_EQ(sim_calls.size(), dos_calls.size());
    for (size_t i = 0; i < sim_calls.size(); ++i) {
        ASSERT_EQ(sim_calls[i], dos_calls[i]) << "call " << i;
        ASSERT_NE(std::string::npos, dos_calls[i].find(" if=0")) << "call " << i << " with interrupts enabled";
    }
}

INSTANTIATE_TEST_SUITE_P(Parity, Parity, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
