// The fixkit-savefile command end to end: its dumps read by Debian's lspci,
// round trips through kepmora, lspci dumps and fixture import, diff, and the
// refusals of bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "fixture_text.h"
#include "model.h"
#include "savefile.h"
#include "testkit.h"

namespace {

using savefile::Record;
using testkit::RunResult;

// The test process reads this file itself through read_file, and fixkit-savefile and lspci get the
// same path while running in the scratch folder. A relative path would therefore not serve both.
const std::string kSample = std::string(SAVEFILE_TEST_DATA) + "/lspci-xxx-bridges.txt";

// Uses the library's own splitter, so the line numbers that the edits below count by are those of
// saveformat. Dumps end their lines in LF and kepmora's files in CR LF.
std::vector<std::string> lines_of(const std::string &text)
{
    return saveformat::split_lines(text);
}

// Puts `end` after each line, the last one included, so the result is a text whose final line is
// closed. No lines at all give an empty string, which is how the EmptyDump refusal gets its empty
// input file.
std::string join(const std::vector<std::string> &lines, const char *end)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + end;
    return out;
}

// Parses a save file that the test expects to be well formed. gtest's ASSERT macros work only in
// functions returning void, so a parse failure is recorded with EXPECT and the caller carries on
// with whatever was filled in. Callers therefore assert the number of records before they index
// into them.
std::vector<Record> records_of(const std::string &save_file)
{
    std::vector<Record> records;
    savefile::Error error;
    EXPECT_TRUE(saveformat::parse_save_file(save_file, &records, &error)) << error.line << ": " << error.message;
    return records;
}

// A dump's title lines and rows by address: {"00:05.0", {title, "00: ...", ...}}.
std::map<std::string, std::vector<std::string>> blocks_of(const std::string &dump)
{
    std::map<std::string, std::vector<std::string>> out;
    // The address of the block being read, empty between blocks. An empty line closes a block, and
    // the next line that is not empty is then taken as a title, with its first 7 characters
    // ("00:05.0") as the key. Titles that start with a domain would give keys cut in the wrong
    // place, so pass only dumps without domains.
    std::string at;
    for (const std::string &line : lines_of(dump)) {
        if (line.empty())
            at.clear();
        else if (at.empty())
            out[at = line.substr(0, 7)].push_back(line);
        else
            out[at].push_back(line);
    }
    return out;
}

// Base of the suites here. gtest builds a new object for each test, so each one starts with an
// empty scratch folder of its own. The programs run in that folder, which is why the tests pass
// bare names such as "shed.txt" to them but go through dir.file() when they open the same file
// themselves.
class Savefile : public ::testing::Test {
protected:
    // A program of the host (lspci) or of build/sim in the scratch folder.
    RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv, testkit::SimFolder{dir.path()}.options(input));
    }
    // `input` becomes the program's standard input, which it reads where an argument is "-". The
    // method has the same name as the namespace savefile; in savefile::Error the lookup before the
    // :: passes over functions, so tests can use both.
    RunResult savefile(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run(testkit::sim_program("fixkit-savefile"), args, input);
    }
    RunResult sim(const std::string &name, const std::vector<std::string> &args)
    {
        return run(testkit::sim_program(name), args);
    }
    // kepmora's save file of the default fixture with these faults.
    std::string store(const std::vector<std::vector<std::string>> &faults = {})
    {
        // Each entry holds the words that follow `fixture fault`, such as {"absent", "02:00.1"},
        // and they are applied in order. The faults stay in the scratch folder's fixture, so a
        // later store() without arguments still saves the faulty machine.
        for (const auto &f : faults) {
            std::vector<std::string> args = {"fault"};
            args.insert(args.end(), f.begin(), f.end());
            RunResult r = sim("fixture", args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        // kepmora leaves the save file in shed.txt, and many tests go on to name that file in
        // their commands. The returned text is the same file byte for byte, CR LF line ends
        // included.
        RunResult r = sim("kepmora", {"shed.txt"});
        EXPECT_EQ(r.status, 0) << r.out;
        return testkit::read_file(dir.file("shed.txt"));
    }
    // The sample's save file, as from-lspci makes it with --bridges 00:05.0.
    std::string sample_save_file()
    {
        // The sample's bridges are 1b36:0001, not one of the kit's identities, so the first bridge
        // has to be named. The save file comes back from standard output only; a test that needs
        // it on disk writes it there itself.
        RunResult r = savefile({"from-lspci", kSample, "--bridges", "00:05.0"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Removed with the fixture object, so nothing that a test leaves here reaches the next one.
    testkit::TempDir dir;
};

// Checks the exported dump against a reader that shares no code with the kit: if byte order, row
// labels or titles were wrong, lspci would miss functions or decode other values than the fixture
// holds.
TEST_F(Savefile, DebiansLspciDecodesTheDefaultFixturesSaveFile)
{
    std::string lspci = testkit::lspci_path();
    // A missing lspci fails the test instead of skipping it, so a machine set up without pciutils
    // cannot pass by leaving the check out.
    ASSERT_FALSE(lspci.empty()) << "lspci (Debian's pciutils) is not installed; tools/setup.sh installs it";
    std::vector<Record> records = records_of(store());
    ASSERT_EQ(records.size(), 6u);
    RunResult r = savefile({"lspci", "shed.txt", "-o", "dump.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // -F makes lspci take its registers from the file in place of the host's own devices. -nn
    // prints names together with the numeric IDs in brackets, which the searches below rely on.
    r = run(lspci, {"-F", "dump.txt", "-vvv", "-nn"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<std::string, std::string> shown;   // address -> lspci's block
    // Joins each block back into one text, so that a search covers the title and the decoded lines
    // alike.
    for (const auto &block : blocks_of(r.out))
        shown[block.first] = join(block.second, "\n");
    // One block for each record: lspci neither dropped a function nor saw one that was not saved.
    ASSERT_EQ(shown.size(), records.size()) << r.out;
    for (const Record &rec : records) {
        std::string at = saveformat::address_text(rec.bus, rec.devfn);
        char ids[16];
        // Configuration space is little-endian, with the vendor in bytes 0-1 and the device in
        // bytes 2-3. The high byte is printed first, so 11 10 24 00 becomes "[1011:0024]", 11
        // characters and a NUL, which fits in the 16 bytes.
        snprintf(ids, sizeof ids, "[%02x%02x:%02x%02x]", rec.bytes[1], rec.bytes[0], rec.bytes[3], rec.bytes[2]);
        // Asserted before shown[at] is used, because operator[] would quietly add an empty block
        // for a missing address and the failure would then show nothing useful.
        ASSERT_TRUE(shown.count(at)) << at << " missing from\n" << r.out;
        EXPECT_NE(shown[at].find(ids), std::string::npos) << shown[at];
    }
    EXPECT_NE(shown["00:05.0"].find("PCI bridge [0604]: "), std::string::npos);
    EXPECT_NE(shown["00:05.0"].find("[1011:0024]"), std::string::npos);
    // Decoded from registers 18h, 19h and 1Ah. The first bridge leads to bus 1 and covers
    // everything up to bus 2, and the second, on bus 1, leads to bus 2, where the card's functions
    // sit.
    EXPECT_NE(shown["00:05.0"].find("Bus: primary=00, secondary=01, subordinate=02"), std::string::npos);
    EXPECT_NE(shown["01:08.0"].find("Bus: primary=01, secondary=02, subordinate=02"), std::string::npos);
    // A bridge's memory window has a granularity of 1 MB. A limit register of FE90h stands for all
    // addresses up to the end of that megabyte, so the window ends at fe9fffff.
    EXPECT_NE(shown["01:08.0"].find("Memory behind bridge: fe800000-fe9fffff"), std::string::npos);
    EXPECT_NE(shown["02:00.0"].find("Region 0: Memory at fe800000 (32-bit, non-prefetchable)"), std::string::npos);
    // Bit 0 of a base address register tells I/O from memory and is not part of the address, so
    // lspci shows the port without it.
    EXPECT_NE(shown["02:04.0"].find("Region 1: I/O ports at d100"), std::string::npos);
}

// Pins the exact text of the dump: a title, the rows and an empty line for each record, with 16
// rows for a 256-byte bridge record and 4 rows for a 64-byte card record.
TEST_F(Savefile, LspciPrintsTitlesAndRowsOfEveryRecord)
{
    // Kept so that the same bytes can be given again through standard input at the end of the
    // test.
    std::string saved = store();
    RunResult r = savefile({"lspci", "shed.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Two bridges of 1 + 16 + 1 lines, four card functions of 1 + 4 + 1.
    ASSERT_EQ(lines.size(), 2 * 18u + 4 * 6u);
    EXPECT_EQ(lines[0], "00:05.0 PCI bridge: Device 1011:0024 (rev 03)");
    // The title above is drawn from these bytes: vendor 1011h and device 0024h at 00h-03h,
    // revision 03h at 08h, and class 0604h, a PCI bridge, at 0Ah-0Bh. The header type at 0Eh is
    // 01h.
    EXPECT_EQ(lines[1], "00: 11 10 24 00 07 00 80 02 03 00 04 06 08 40 01 00");
    EXPECT_EQ(lines[16], "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(lines[17], "");
    // The second bridge starts at index 18, after the 18 lines of the first, and the card
    // functions start at 2 * 18 = 36.
    EXPECT_EQ(lines[18], "01:08.0 PCI bridge: Device 1011:0024 (rev 03)");
    EXPECT_EQ(lines[36].substr(0, 8), "02:00.0 ");
    EXPECT_EQ(lines[40].substr(0, 4), "30: ");
    EXPECT_EQ(lines[41], "");
    // Each card function takes 6 lines, so the fourth one starts at 36 + 3 * 6 = 54.
    EXPECT_EQ(lines[54].substr(0, 8), "02:04.0 ");
    // The same from standard input.
    RunResult piped = savefile({"lspci", "-"}, saved);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, r.out);
}

// Card functions beyond the default fixture's, in the fixture file's form:
// function 0 of device 3 is of header type 81h (single-function for the
// store tool), device 5 has no function 0, device 31 has functions 0 and 7.
const char *const kMoreCardFunctions =
    "function 05.0/08.0/03.0 slot 1\n"
    "00: 34 12 01 55 00 00 00 00 00 00 00 ff 00 00 81 00\n"
    "function 05.0/08.0/03.1 slot 1\n"
    "00: 34 12 02 55 00 00 00 00 00 00 00 ff 00 00 00 00\n"
    "function 05.0/08.0/05.1 slot 1\n"
    "00: 34 12 03 55 00 00 00 00 00 00 00 ff 00 00 00 00\n"
    "function 05.0/08.0/1f.0 slot 1\n"
    "00: 34 12 04 55 00 00 00 00 00 00 00 ff 00 00 80 00\n"
    "function 05.0/08.0/1f.7 slot 1\n"
    "00: 34 12 05 55 00 00 00 00 00 00 00 ff 00 00 00 00\n";

// One machine for the round trip: the default fixture, with functions added to its file and then
// faults applied.
struct StoreCase {
    const char *name;
    // Each inner list is one `fixture fault` command without its first two words; store() runs
    // them in order.
    std::vector<std::vector<std::string>> faults;
    const char *more_functions;   // appended to the default fixture file
    // How many functions kepmora saves, the two bridges included. MoreCardFunctions adds 3 to the
    // default 6: device 3 gives function 0 only, device 5 gives nothing, and device 31 gives
    // functions 0 and 7.
    size_t records;
    bool shown;   // `fixture show` lists what kepmora finds (no absent functions)
};

// gtest finds this overload through the parameter's type and prints the case's name in its
// messages; without it, it would dump the raw bytes of the struct.
void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the scratch folder helpers of Savefile with gtest's parameter interface, so that a test
// body can call both store() and GetParam().
class StoreRoundTrip : public Savefile, public ::testing::WithParamInterface<StoreCase> {};

// Follows one machine along two paths to the same save file: from kepmora's file through a dump
// and back, and from the registers shown by the fixture tool. Both must give kepmora's bytes
// exactly, since a record that differed would be written back to the hardware differently.
TEST_P(StoreRoundTrip, SavesWhatKepmoraSaves)
{
    const StoreCase &c = GetParam();
    // Writes fixture.txt, so that there is a file to which the next line can append functions.
    ASSERT_EQ(sim("fixture", {"init"}).status, 0);
    testkit::write_file(dir.file("fixture.txt"), testkit::read_file(dir.file("fixture.txt")) + c.more_functions);
    // A second store starts with the master abort bits that the first one's
    // scan set, so the fixture shown afterwards is what it read.
    store(c.faults);
    // No faults are passed this time: those of the first call are still in the fixture, and giving
    // them again is not needed.
    std::string saved = store();
    ASSERT_EQ(records_of(saved).size(), c.records);

    // kepmora's file -> fixkit-savefile lspci -> from-lspci: the same bytes.
    RunResult dump = savefile({"lspci", "shed.txt"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // No --bridges here: the dump shows bridges of the kit's identities, and from-lspci finds the
    // pair by them. The SecondIdentityPair case puts this to the test with the other pair.
    RunResult back = savefile({"from-lspci", "-"}, dump.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, saved);

    // The dump of the whole fixture (its registers as `fixture show` prints
    // them): from-lspci finds what kepmora found there.
    if (!c.shown)
        return;
    RunResult show = sim("fixture", {"show"});
    ASSERT_EQ(show.status, 0) << show.err;
    // The output of `fixture show` has a part before its first empty line that is not register
    // text. The cut falls just after the two line feeds, so that what is left begins with a
    // function's title.
    std::string registers = show.out.substr(show.out.find("\n\n") + 2);
    RunResult found = savefile({"from-lspci", "-"}, registers);
    ASSERT_EQ(found.status, 0) << found.err;
    // The fixture shows more functions than kepmora saves in the MoreCardFunctions case, such as
    // 02:03.1 and 02:05.1. Equal text proves that from-lspci leaves out the same ones and keeps
    // the same order.
    EXPECT_EQ(found.out, saved);

    // --full-space: the same records, each card record with all 256 bytes
    // of its function as shown, its first 64 those kepmora saved.
    RunResult full = savefile({"from-lspci", "-", "--full-space"}, registers);
    ASSERT_EQ(full.status, 0) << full.err;
    // `kept` holds kepmora's records, with 64 bytes for a card function, and `whole` those of
    // --full-space. The size check that follows lets the loop index both lists together.
    std::vector<Record> kept = records_of(saved), whole = records_of(full.out);
    ASSERT_EQ(whole.size(), kept.size());
    std::vector<Record> shown;
    savefile::Error error;
    // Reads the shown registers in this process, so that the expected bytes do not come from the
    // command under test.
    ASSERT_TRUE(saveformat::parse_dump(registers, &shown, &error)) << error.message;
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(saveformat::address_text(whole[i].bus, whole[i].devfn));
        EXPECT_EQ(whole[i].bus, kept[i].bus);
        EXPECT_EQ(whole[i].devfn, kept[i].devfn);
        // Asserted before the comparison below, which reads as many bytes from whole[i] as kept[i]
        // has and would otherwise run past the end of a shorter record.
        ASSERT_EQ(whole[i].bytes.size(), 256u);
        EXPECT_TRUE(std::equal(kept[i].bytes.begin(), kept[i].bytes.end(), whole[i].bytes.begin()));
        // Looks the function up by address, because the shown list also holds functions that no
        // record was made for, so the indexes of the two lists need not agree.
        for (const Record &f : shown) {
            if (f.bus == whole[i].bus && f.devfn == whole[i].devfn) {
                EXPECT_EQ(whole[i].bytes, f.bytes);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StoreRoundTrip,
    ::testing::Values(StoreCase{"Default", {}, "", 6, true},
                      StoreCase{"SecondIdentityPair", {{"bridges-second-pair"}}, "", 6, true},
                      StoreCase{"MoreCardFunctions", {}, kMoreCardFunctions, 9, true},
                      StoreCase{"NoCard", {{"no-card"}}, "", 2, false},
                      StoreCase{"AbsentFunction", {{"absent", "02:00.1"}}, "", 5, false}),
    [](const ::testing::TestParamInfo<StoreCase> &info) { return info.param.name; });

// Runs the build for the Linux host on the same save file as the build/sim program, and expects
// the same dump, the same save file back and no difference between the two files.
TEST_F(Savefile, TheLinuxProgramIsTheSameTool)
{
    std::string program = std::string(KIT_LINUX_DIR) + "/fixkit-savefile";
    // That build is optional, so its absence skips the test instead of failing it.
    if (!testkit::file_exists(program))
        GTEST_SKIP() << "build/linux is not built (no libpci)";
    std::string saved = store();
    RunResult dump = run(program, {"lspci", "shed.txt"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, savefile({"lspci", "shed.txt"}).out);
    RunResult back = run(program, {"from-lspci", "-"}, dump.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, saved);
    // The "-" stands for file B, read from standard input, and exit status 0 means that the two
    // files do not differ.
    EXPECT_EQ(run(program, {"diff", "shed.txt", "-"}, back.out).status, 0);
}

// The sample (bridges 1b36:0001) -> from-lspci --bridges 00:05.0 -> lspci:
// the bridges' 16 rows and the first 4 rows of each function behind them.
TEST_F(Savefile, SampleDumpRoundTripsThroughASaveFile)
{
    // The helper returns only text, and the lspci command below needs a file to read.
    testkit::write_file(dir.file("shed.txt"), sample_save_file());
    std::vector<Record> records = records_of(testkit::read_file(dir.file("shed.txt")));
    ASSERT_EQ(records.size(), 6u);
    // The device-and-function byte holds the device in its upper five bits and the function in the
    // lower three: device 8, function 0 is 8 * 8 + 0 = 40h, the second bridge.
    EXPECT_EQ(records[1].devfn, 0x40);
    RunResult r = savefile({"lspci", "shed.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto sample = blocks_of(testkit::read_file(kSample));
    auto got = blocks_of(r.out);
    // The addresses with their number of rows: 16 for a bridge record of 256 bytes, 4 for a card
    // record of 64. The sample's 00:00.0 is not listed, as it is neither one of the two bridges
    // nor behind them.
    std::vector<std::pair<std::string, size_t>> expected = {{"00:05.0", 16}, {"01:08.0", 16}, {"02:01.0", 4},
                                                            {"02:02.0", 4},  {"02:04.0", 4},  {"02:04.1", 4}};
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    for (const auto &e : expected) {
        // The title counts as one line, so a card function's block has 5 lines and a bridge's has
        // 17.
        ASSERT_EQ(got[e.first].size(), 1 + e.second) << e.first;
        // Starts at 1 to pass over the title, which is not compared with the sample's. The failure
        // message subtracts the title again, so row 0 in it is the row labelled "00:".
        for (size_t row = 1; row <= e.second; ++row)
            EXPECT_EQ(got[e.first][row], sample[e.first][row]) << e.first << " row " << row - 1;
    }
    // The title of a class without a name in the tool: the class number in hex stands in its
    // place.
    EXPECT_EQ(got["02:04.0"][0], "02:04.0 Class 00ff: Device 1b36:0005");

    // --full-space: the card functions' 16 rows too (edu's MSI capability
    // at 40h among them).
    r = savefile({"from-lspci", kSample, "--bridges", "00:05.0", "--full-space", "-o", "full.txt"});
    // With -o the save file goes to full.txt, which the next command reads back.
    ASSERT_EQ(r.status, 0) << r.err;
    r = savefile({"lspci", "full.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    got = blocks_of(r.out);
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    for (const auto &e : expected) {
        // A title and 16 rows for each function now, card functions included, so 256 bytes
        // survived the trip through the save file.
        ASSERT_EQ(got[e.first].size(), 17u) << e.first;
        for (size_t row = 1; row <= 16; ++row)
            EXPECT_EQ(got[e.first][row], sample[e.first][row]) << e.first << " row " << row - 1;
    }
}

// What lspci prints with -vvv (decoded lines between title and rows) and -D
// (domains) reads as the plain dump does.
TEST_F(Savefile, ReadsVerboseLspciOutputWithDomains)
{
    std::string lspci = testkit::lspci_path();
    ASSERT_FALSE(lspci.empty()) << "lspci (Debian's pciutils) is not installed; tools/setup.sh installs it";
    // lspci reads the stored sample instead of the host, so the text does not depend on the
    // machine that runs the test.
    RunResult verbose = run(lspci, {"-F", kSample, "-vvv", "-xxx", "-D"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // These two checks make sure that the input really has the domain prefix and the decoded,
    // tab-indented lines. Without them, an lspci that printed neither would let the test pass
    // without testing anything.
    ASSERT_NE(verbose.out.find("\n0000:01:08.0 PCI bridge"), std::string::npos);
    ASSERT_NE(verbose.out.find("\tBus: primary=01, secondary=02, subordinate=02"), std::string::npos);
    // The address given to --bridges has no domain, yet it must match the titles that start with
    // "0000:". The BridgeInAnotherDomain refusal below covers the other side: a function in domain
    // 0001 does not match.
    RunResult r = savefile({"from-lspci", "-", "--bridges", "00:05.0"}, verbose.out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample_save_file());
}

// An exported record imported into the fixture: the function's registers are
// the record's bytes.
TEST_F(Savefile, FixtureImportOfAnExportedRecordGivesItsRegisters)
{
    // These records serve twice: written out as the file that gets imported, and as the expected
    // bytes at the end.
    std::vector<Record> records = records_of(sample_save_file());
    testkit::write_file(dir.file("shed.txt"), saveformat::format_save_file(records));
    ASSERT_EQ(savefile({"lspci", "shed.txt", "-o", "dump.txt"}).status, 0);
    ASSERT_EQ(sim("fixture", {"init"}).status, 0);
    // Functions 1 and 3 of device 0 before function 0, whose header type
    // the import makes single-function.
    const std::vector<std::pair<std::string, std::string>> imports = {
        {"02:00.1", "02:02.0"}, {"02:00.3", "02:04.1"}, {"02:00.0", "02:01.0"},
        {"02:04.0", "02:04.0"}, {"01:08.0", "01:08.0"}, {"00:05.0", "00:05.0"}};
    // The first address of a pair is the fixture's function to overwrite, and the second is the
    // function in the dump that supplies the bytes. Most card functions get their registers from
    // another address, so an import that ignored --from would show up.
    for (const auto &imp : imports) {
        RunResult r = sim("fixture", {"import", imp.first, "dump.txt", "--from", imp.second});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    sim::Fixture fx;
    int line = 0;
    std::string error;
    // Loads the file that the imports left behind into the simulator's own model, so the check is
    // on the stored registers and not on any printed form of them.
    ASSERT_TRUE(sim::parse_fixture(testkit::read_file(dir.file("fixture.txt")), &fx, &line, &error)) << error;
    for (const auto &imp : imports) {
        uint8_t bus, devfn, from_bus, from_devfn;
        ASSERT_TRUE(saveformat::parse_address(imp.first, &bus, &devfn));
        ASSERT_TRUE(saveformat::parse_address(imp.second, &from_bus, &from_devfn));
        // Points into `records`, which is not changed after this, so the pointer stays valid for
        // the rest of the pass.
        const Record *rec = nullptr;
        for (const Record &r : records)
            if (r.bus == from_bus && r.devfn == from_devfn)
                rec = &r;
        ASSERT_NE(rec, nullptr) << imp.second;
        // Asks the model which function answers at this bus address; a negative index means none
        // does, and is ruled out before it is used to index the functions.
        int index = fx.route(bus, devfn).target;
        ASSERT_GE(index, 0) << imp.first;
        // Takes only as many bytes as the record has, 64 for a card function and 256 for a bridge.
        // The card records say nothing about the registers from 40h up, so those are not compared.
        std::vector<uint8_t> live(fx.functions[index].value.begin(),
                                  fx.functions[index].value.begin() + rec->bytes.size());
        EXPECT_EQ(live, rec->bytes) << imp.first << " from " << imp.second;
    }
}

// A save file that has lost its carriage returns on the way must still read as the same file, both
// for the export and for diff.
TEST_F(Savefile, ReadsSaveFilesWithBareLineFeeds)
{
    std::string saved = store();
    std::string lf = saved;
    // Erasing one character at the position found takes out the CR and leaves the LF, so each pass
    // removes one pair and the search ends when none is left.
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;)
        lf.erase(p, 1);
    testkit::write_file(dir.file("lf.txt"), lf);
    EXPECT_EQ(savefile({"lspci", "lf.txt"}).out, savefile({"lspci", "shed.txt"}).out);
    RunResult r = savefile({"diff", "shed.txt", "lf.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Both spellings of the option are used, --output=FILE and -o FILE. The exported dump is then
// turned back into a save file, so the file that was replaced is shown to be complete and without
// remains of the old text.
TEST_F(Savefile, OutputReplacesAFileWhole)
{
    store();
    testkit::write_file(dir.file("out.txt"), "an older dump, longer than nothing\n");
    RunResult r = savefile({"lspci", "shed.txt", "--output=out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(dir.file("out.txt")), savefile({"lspci", "shed.txt"}).out);
    r = savefile({"from-lspci", "out.txt", "-o", "again.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(dir.file("again.txt")), testkit::read_file(dir.file("shed.txt")));
    // A folder that does not exist is a failure to write, with status 2 and the path named as the
    // user gave it.
    r = savefile({"lspci", "shed.txt", "-o", "no/such/folder/out.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write no/such/folder/out.txt"), std::string::npos) << r.err;
}

// Where -o writes: "-" is standard output; a symbolic link stands for its
// target; anything but a regular file, and a read-only file, is refused with
// exit status 2 and left as it was.
struct OutputCase {
    // Shown through SCOPED_TRACE when a check of this case fails.
    const char *name;
    const char *output;                                 // the -o value
    // Runs in the case's own folder, after shed.txt is written there and before the tool is
    // started.
    std::function<void(const testkit::TempDir &)> make; // what is there before
    // Null means that the command has to succeed. Otherwise the message must match to its end, and
    // nothing may appear on standard output.
    const char *error;                                  // after "cannot write OUTPUT: ", or null
    // Runs last and looks at what is left in the folder. `dump` is the text that the same command
    // prints without -o, so it is what a file that was written must hold.
    std::function<void(const testkit::TempDir &, const std::string &dump)> check;
};

// Uses lstat, so a symbolic link is reported as a link and not as the file it points to. A missing
// path gives 0, which equals none of the file types the tests compare with.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(Savefile, OutputGoesOnlyWhereItShould)
{
    // Compares only the type bits, so permissions play no part. The cases below capture it by
    // reference, which holds because they live in the same function.
    auto is = [](mode_t mode, mode_t type) { return (mode & S_IFMT) == type; };
    const OutputCase cases[] = {
        {"standard output", "-", [](const testkit::TempDir &) {}, nullptr,
         [](const testkit::TempDir &d, const std::string &) { EXPECT_FALSE(testkit::file_exists(d.file("-"))); }},
        {"link to a file", "link.txt",
         [](const testkit::TempDir &d) {
             testkit::write_file(d.file("real.txt"), "old\n");
             // The target is a relative name, which counts from the link's own folder. An
             // assertion that fails inside one of these lambdas returns from that lambda only, and
             // the loop goes on.
             ASSERT_EQ(symlink("real.txt", d.file("link.txt").c_str()), 0);
         },
         nullptr,
         [&](const testkit::TempDir &d, const std::string &dump) {
             // The link must still be a link: a tool that renamed its new file over the path it
             // was given would have put a regular file in the link's place and left real.txt old.
             EXPECT_TRUE(is(mode_of(d.file("link.txt")), S_IFLNK));
             EXPECT_EQ(testkit::read_file(d.file("real.txt")), dump);
         }},
        {"link to a link in another folder", "sub/link",
         [](const testkit::TempDir &d) {
             testkit::write_file(d.file("real.txt"), "old\n");
             ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
             // The first link leads out of `sub` and the second one is found beside it, so each
             // step has to be resolved from the folder of the link it was read from. Resolving
             // "../link.txt" from the working folder would end outside the scratch folder.
             ASSERT_EQ(symlink("../link.txt", d.file("sub/link").c_str()), 0);
             ASSERT_EQ(symlink("real.txt", d.file("link.txt").c_str()), 0);
         },
         nullptr,
         [&](const testkit::TempDir &d, const std::string &dump) {
             EXPECT_TRUE(is(mode_of(d.file("sub/link")), S_IFLNK));
             EXPECT_TRUE(is(mode_of(d.file("link.txt")), S_IFLNK));
             EXPECT_EQ(testkit::read_file(d.file("real.txt")), dump);
         }},
        {"link to nothing yet", "link.txt",
         [](const testkit::TempDir &d) { ASSERT_EQ(symlink("made.txt", d.file("link.txt").c_str()), 0); }, nullptr,
         [&](const testkit::TempDir &d, const std::string &dump) {
             // The missing target is created and the link stays; the dump must not land in a file
             // that replaces the link.
             EXPECT_TRUE(is(mode_of(d.file("link.txt")), S_IFLNK));
             EXPECT_EQ(testkit::read_file(d.file("made.txt")), dump);
         }},
        {"a file's mode kept", "out.txt",
         [](const testkit::TempDir &d) {
             testkit::write_file(d.file("out.txt"), "old\n");
             // 0640 differs from the usual 0644 for new files, so a replacement that took the
             // default mode would be noticed.
             ASSERT_EQ(chmod(d.file("out.txt").c_str(), 0640), 0);
         },
         nullptr,
         [&](const testkit::TempDir &d, const std::string &dump) {
             EXPECT_EQ(mode_of(d.file("out.txt")) & 07777, 0640u);
             EXPECT_EQ(testkit::read_file(d.file("out.txt")), dump);
         }},
        {"read-only file", "out.txt",
         [](const testkit::TempDir &d) {
             testkit::write_file(d.file("out.txt"), "old\n");
             // The case also runs for root, whom permission bits do not keep from writing, so the
             // tool has to look at the mode itself and cannot leave the refusal to a failed open.
             ASSERT_EQ(chmod(d.file("out.txt").c_str(), 0444), 0);
         },
         "read-only; it is left as it was",
         [&](const testkit::TempDir &d, const std::string &) {
             EXPECT_EQ(mode_of(d.file("out.txt")) & 07777, 0444u);
             EXPECT_EQ(testkit::read_file(d.file("out.txt")), "old\n");
         }},
        {"link to a read-only file", "link.txt",
         [](const testkit::TempDir &d) {
             testkit::write_file(d.file("real.txt"), "old\n");
             // The mode that counts is the target's: Linux does not use the permissions of a
             // symbolic link.
             ASSERT_EQ(chmod(d.file("real.txt").c_str(), 0444), 0);
             ASSERT_EQ(symlink("real.txt", d.file("link.txt").c_str()), 0);
         },
         "read-only; it is left as it was",
         [&](const testkit::TempDir &d, const std::string &) {
             EXPECT_EQ(testkit::read_file(d.file("real.txt")), "old\n");
         }},
        {"FIFO", "fifo",
         [](const testkit::TempDir &d) { ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0); },
         "not a regular file; -o replaces a regular file only (- is standard output)",
         [&](const testkit::TempDir &d, const std::string &) { EXPECT_TRUE(is(mode_of(d.file("fifo")), S_IFIFO)); }},
        {"link to a device", "null",
         [](const testkit::TempDir &d) { ASSERT_EQ(symlink("/dev/null", d.file("null").c_str()), 0); },
         "not a regular file; -o replaces a regular file only (- is standard output)",
         [&](const testkit::TempDir &d, const std::string &) {
             // Run as root, a tool that replaced whatever the link leads to could put a regular
             // file where the device was. Both the device and the link to it must be as before.
             EXPECT_TRUE(is(mode_of("/dev/null"), S_IFCHR));
             EXPECT_TRUE(is(mode_of(d.file("null")), S_IFLNK));
         }},
        {"folder", "sub", [](const testkit::TempDir &d) { ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0); },
         "not a regular file; -o replaces a regular file only (- is standard output)",
         [&](const testkit::TempDir &d, const std::string &) { EXPECT_TRUE(is(mode_of(d.file("sub")), S_IFDIR)); }},
        {"link loop", "loop",
         [](const testkit::TempDir &d) {
             // The two links point at each other, so following them never reaches a file. The
             // expected text is the system's own message for that error.
             ASSERT_EQ(symlink("loop2", d.file("loop").c_str()), 0);
             ASSERT_EQ(symlink("loop", d.file("loop2").c_str()), 0);
         },
         "Too many levels of symbolic links", [&](const testkit::TempDir &, const std::string &) {}},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, apart from the fixture's `dir`, because several cases use the
        // same names, such as out.txt and link.txt, and the search for leftover files must see
        // this case only.
        testkit::TempDir where;
        testkit::write_file(where.file("shed.txt"), store());
        c.make(where);
        testkit::SimFolder sim{where.path()};
        // Runs with -o first and then without it. The second run gives the text to compare with
        // and writes no file, so it does not disturb what the check looks at.
        RunResult r = sim.run("fixkit-savefile", {"lspci", "shed.txt", "-o", c.output});
        RunResult plain = sim.run("fixkit-savefile", {"lspci", "shed.txt"});
        ASSERT_EQ(plain.status, 0);
        if (c.error) {
            // A refusal is status 2 with nothing on standard output: the dump must not be printed
            // in place of the file that could not be written.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("fixkit-savefile: cannot write ") + c.output + ": " + c.error + "\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            // The dump goes to one place only, so standard output is empty unless it was named
            // with "-".
            EXPECT_EQ(r.out, std::string(c.output) == "-" ? plain.out : "");
        }
        c.check(where, plain.out);
        // No temporary file is left beside the target.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(where.path()))
            EXPECT_EQ(entry.path().filename().string().find(".txt."), std::string::npos) << entry.path();
    }
}

// Root's -o follows another user's link in a sticky world-writable folder
// no more than the kernel's fs.protected_symlinks lets a shell's > follow
// it: refused with exit status 2, and nothing is replaced or made where it
// points. Root's own link there is followed.
TEST_F(Savefile, OutputFollowsNoOtherUsersLinkInAStickyFolder)
{
    // The helper prepares the links, the folder `pub` that holds them and the file
    // private/root.txt with this text. It reports false where it cannot, and the test is then
    // skipped.
    if (!testkit::plant_other_users_links(dir, "root's own\n"))
        GTEST_SKIP() << "needs root, to give a link another owner";
    store();
    // One link leads to an existing file and the other to a name that does not exist yet, so the
    // test covers both replacing a file and creating one.
    for (const char *link : {"pub/link", "pub/dangling"}) {
        SCOPED_TRACE(link);
        RunResult r = savefile({"lspci", "shed.txt", "-o", link});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("fixkit-savefile: cannot write ") + link + ": " + link +
                             " is another user's symbolic link in the sticky world-writable folder pub: "
                             "not followed\n");
        // mode_of does not follow links, so this shows that the link itself was not replaced by a
        // regular file either.
        EXPECT_EQ(mode_of(dir.file(link)) & S_IFMT, (mode_t)S_IFLNK);
    }
    EXPECT_EQ(testkit::read_file(dir.file("private/root.txt")), "root's own\n");
    std::vector<std::string> in_private;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("private")))
        in_private.push_back(entry.path().filename().string());
    // Only root.txt is there, so nothing was created through the dangling link and no temporary
    // file stayed behind.
    EXPECT_EQ(in_private, std::vector<std::string>{"root.txt"});

    // lchown changes the owner of the link and not of its target. The owner is the only thing that
    // differs from the refused run, so it must be what decides.
    ASSERT_EQ(lchown(dir.file("pub/link").c_str(), 0, 0), 0);
    RunResult r = savefile({"lspci", "shed.txt", "-o", "pub/link"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The target now holds the dump, so the link was followed and its file replaced.
    EXPECT_EQ(testkit::read_file(dir.file("private/root.txt")), savefile({"lspci", "shed.txt"}).out);
}

// --- diff ---

struct DiffCase {
    // Also the last part of the test's name through the generator at the end of the suite, so it
    // may hold only letters and digits and must be unique there.
    const char *name;
    // Gets the parsed records of file A and changes them in place; the result is formatted again
    // as file B.
    std::function<void(std::vector<Record> &)> edit;   // makes B from A
    // 0 if nothing that counts differs and 1 if something does. Status 2 is for files that cannot
    // be read or parsed, which have a test of their own.
    int status;
    const char *report;                                // the whole report
};

void PrintTo(const DiffCase &c, std::ostream *os)
{
    *os << c.name;
}

class SavefileDiff : public Savefile, public ::testing::WithParamInterface<DiffCase> {};

// Compares kepmora's own file with one that was parsed, edited and formatted again. The Identical
// case thereby also checks that parsing and formatting alone bring in no difference.
TEST_P(SavefileDiff, Reports)
{
    std::string saved = store();
    testkit::write_file(dir.file("a.txt"), saved);
    std::vector<Record> b = records_of(saved);
    GetParam().edit(b);
    testkit::write_file(dir.file("b.txt"), saveformat::format_save_file(b));
    RunResult r = savefile({"diff", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // The whole output is compared, so an extra line, a wrong order of lines or a wrong count
    // fails as well.
    EXPECT_EQ(r.out, GetParam().report);
}

// The default fixture's save file: 00:05.0, 01:08.0, 02:00.0, 02:00.1, 02:00.3, 02:04.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavefileDiff,
    ::testing::Values(
        DiffCase{"Identical", [](std::vector<Record> &) {}, 0, "No differences\n"},
        DiffCase{"CommandRegister", [](std::vector<Record> &b) { b[2].bytes[0x04] = 0; }, 1,
                 "02:00.0 0x04 command: 0x0006 -> 0x0000\n1 difference(s)\n"},
        DiffCase{"BarAsOneRegister",
                 [](std::vector<Record> &b) {
                     // BAR 0 is little-endian, bytes 00 00 80 fe for fe800000. Setting its first
                     // byte to 08 and its last to fd gives fd800008. Two bytes change, but the
                     // report counts one register.
                     b[2].bytes[0x10] = 0x08;
                     b[2].bytes[0x13] = 0xfd;
                 },
                 1, "02:00.0 0x10 BAR 0: 0xfe800000 -> 0xfd800008\n1 difference(s)\n"},
        DiffCase{"BridgeBusNumberAndControl",
                 [](std::vector<Record> &b) {
                     // Byte 1Ah is a register of its own, so it is shown with two digits. Bridge
                     // control at 3Eh is 16 bits wide, and setting 40h in its low byte turns 0003
                     // into 0043.
                     b[0].bytes[0x1a] = 3;
                     b[1].bytes[0x3e] |= 0x40;
                 },
                 1 /* two differences */,
                 "00:05.0 0x1a subordinate bus: 0x02 -> 0x03\n"
                 "01:08.0 0x3e bridge control: 0x0003 -> 0x0043\n2 difference(s)\n"},
        DiffCase{"KitBridgesChipReset", [](std::vector<Record> &b) { b[0].bytes[0x41] = 1; }, 1,
                 "00:05.0 0x41 diagnostic control: 0x00 -> 0x01\n1 difference(s)\n"},
        DiffCase{"DiscardTimerStatusApart", [](std::vector<Record> &b) { b[0].bytes[0x3f] |= 0x04; }, 0,
                 "Error bits of status registers, write-1-to-clear, which no write puts back (not counted):\n"
                 "00:05.0 0x3e bridge control: 0x0003 -> 0x0403\nNo differences\n"},
        DiffCase{"MissingRecord", [](std::vector<Record> &b) { b.pop_back(); }, 1,
                 "02:04.0: only in a.txt (line 11)\n1 difference(s)\n"},
        DiffCase{"ExtraRecord",
                 [](std::vector<Record> &b) {
                     b.push_back(b.back());
                     b.back().devfn = 0xff;
                 },
                 1, "02:1f.7: only in b.txt (line 13)\n1 difference(s)\n"},
        DiffCase{"OtherOrder", [](std::vector<Record> &b) { std::swap(b[3], b[4]); }, 1,
                 "the records that both files hold come in another order (relanto writes them back in file "
                 "order)\n1 difference(s)\n"},
        DiffCase{"LongerCardRecord", [](std::vector<Record> &b) { b[2].bytes.resize(256, 0); }, 1,
                 "02:00.0: 64 registers in a.txt, 256 in b.txt; the first 64 compared\n1 difference(s)\n"},
        DiffCase{"StatusErrorBitsApart",
                 [](std::vector<Record> &b) {
                     // Byte 1Fh is the high half of the secondary status, so 20h there is bit 13
                     // of the register and clearing it turns 2280 into 0280. The cast brings the
                     // int that ~ yields back to the byte DFh.
                     b[1].bytes[0x1f] &= (uint8_t)~0x20;   // received master abort
                     // 80h in the high byte is bit 15, which turns 0280 into 8280. Both changes
                     // are listed, yet the status stays 0, because bits that are cleared by
                     // writing 1 cannot be restored from a file.
                     b[2].bytes[0x07] |= 0x80;             // detected parity error
                 },
                 0,
                 "Error bits of status registers, write-1-to-clear, which no write puts back (not counted):\n"
                 "01:08.0 0x1e secondary status: 0x2280 -> 0x0280\n"
                 "02:00.0 0x06 status: 0x0280 -> 0x8280\nNo differences\n"},
        DiffCase{"StatusBitThatCounts", [](std::vector<Record> &b) { b[2].bytes[0x06] = 0x90; }, 1,
                 "02:00.0 0x06 status: 0x0280 -> 0x0290\n1 difference(s)\n"}),
    [](const ::testing::TestParamInfo<DiffCase> &info) { return info.param.name; });

// Failures must be told apart from differences: status 2 and not 1, with an empty report and the
// message on standard error.
TEST_F(Savefile, DiffOfUnreadableOrMalformedFiles)
{
    testkit::write_file(dir.file("a.txt"), store());
    // The header holds bus 0 and 40, which is 5 * 8 + 0, the address 00:05.0 of the first bridge.
    // A bridge record needs 256 fields, and the data line has a single one.
    testkit::write_file(dir.file("bad.txt"), "   0  40\r\n  17\r\n");
    struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"diff", "a.txt", "missing.txt"}, "fixkit-savefile: cannot read missing.txt: No such file or directory\n"},
        {{"diff", "missing.txt", "a.txt"}, "fixkit-savefile: cannot read missing.txt: No such file or directory\n"},
        {{"diff", "a.txt", "."}, "fixkit-savefile: cannot read .: Is a directory\n"},
        {{"diff", "bad.txt", "a.txt"},
         "bad.txt:2: record 1 (a bridge record) needs a data line of 256 fields of 4 characters (1024 "
         "characters), found 4 characters\n"},
    };
    for (const auto &c : cases) {
        RunResult r = savefile(c.args);
        EXPECT_EQ(r.status, 2) << c.args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
    }
}

// --- refusals ---

struct Refusal {
    // Becomes part of the test's name, so it has to be made of letters and digits and be unique
    // within its suite.
    const char *name;
    const char *command;     // lspci reads kepmora's file, from-lspci the sample
    // Changes the lines of a good input in place, so that the fault it brings in is the only one.
    std::function<void(std::vector<std::string> &)> edit;   // on the input's lines
    std::vector<std::string> extra;                         // more arguments
    // Counted from 1, in the input as it is after the edit.
    int line;                                               // 0: the message names none
    // Compared as a beginning: the tool's message may go on after this text.
    const char *message;                                    // what follows "in.txt:LINE: "
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class SavefileRefuses : public Savefile, public ::testing::WithParamInterface<Refusal> {};

// Bad input: a message naming the file (and line), exit status 2, stdout
// empty and the output file untouched.
TEST_P(SavefileRefuses, BadInput)
{
    // The command decides the good input to start from: the stored sample for from-lspci, and a
    // file fresh from kepmora for lspci.
    const Refusal &c = GetParam();
    bool dump = std::string(c.command) == "from-lspci";
    std::vector<std::string> lines = lines_of(dump ? testkit::read_file(kSample) : store());
    c.edit(lines);
    // Puts back the line ends of the format in question, so that the edit stays the only change to
    // the input.
    testkit::write_file(dir.file("in.txt"), join(lines, dump ? "\n" : "\r\n"));
    testkit::write_file(dir.file("out.txt"), "kept\n");
    std::vector<std::string> args = {c.command, "in.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = savefile(args);
    // The same command again, now with an output file. The input has to be found bad before the
    // file is touched, which the last check confirms.
    args.insert(args.end(), {"-o", "out.txt"});
    RunResult to_file = savefile(args);
    std::string where = c.line ? "in.txt:" + std::to_string(c.line) + ": " : "in.txt: ";
    for (const RunResult &res : {r, to_file}) {
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(res.out, "");
        // Cuts the error text to the length of the expected beginning. A message that is shorter
        // simply compares unequal, as substr from 0 accepts any length.
        EXPECT_EQ(res.err.substr(0, where.size() + strlen(c.message)), where + c.message) << res.err;
    }
    EXPECT_EQ(testkit::read_file(dir.file("out.txt")), "kept\n");
}

// Line numbers count from 1, as in the tool's messages. The lambda copies both arguments, because
// it is kept in the test's parameters and runs long after this call has returned.
std::function<void(std::vector<std::string> &)> set_line(size_t line, std::string text)
{
    return [=](std::vector<std::string> &l) { l[line - 1] = text; };
}

std::function<void(std::vector<std::string> &)> erase_lines(size_t first, size_t last)
{
    return [=](std::vector<std::string> &l) { l.erase(l.begin() + (first - 1), l.begin() + last); };
}

// The new line gets the number `before`, and the lines from there on move down by one.
std::function<void(std::vector<std::string> &)> insert_line(size_t before, std::string text)
{
    return [=](std::vector<std::string> &l) { l.insert(l.begin() + (before - 1), text); };
}

// Overwrites as many characters as `text` has, so the line keeps its length. `pos` counts from 0:
// in a data line, position 16 is field 5, register 04h. In a dump row, position 31 is 4 for the
// label plus 9 * 3, the tenth byte; on the row labelled 10 that is register 19h, the secondary
// bus.
std::function<void(std::vector<std::string> &)> replace_in(size_t line, size_t pos, std::string text)
{
    return [=](std::vector<std::string> &l) { l[line - 1].replace(pos, text.size(), text); };
}

// For the cases built on the sample, whose bridges do not have the kit's identities. Cases about
// finding the bridges by identity pass nothing instead.
const std::vector<std::string> kBridges = {"--bridges", "00:05.0"};

// kepmora's file of the default fixture: headers on lines 1, 3, 5, 7, 9, 11.
INSTANTIATE_TEST_SUITE_P(
    SaveFiles, SavefileRefuses,
    ::testing::Values(
        Refusal{"ShortHeader", "lspci", set_line(3, "   1  6"), {}, 3,
                "not a header line: expected the bus and the device-and-function number in two fields of 4 "
                "characters, 8 characters in all, found 7"},
        Refusal{"LetterInHeader", "lspci", set_line(1, "   0  4x"), {}, 1,
                "device-and-function number '  4x' is not a number 0-255"},
        Refusal{"FieldOver255", "lspci", replace_in(2, 16, " 256"), {}, 2,
                "field 5 (register 0x04) ' 256' is not a number 0-255"},
        Refusal{"BlankField", "lspci", replace_in(6, 0, "    "), {}, 6,
                "field 1 (register 0x00) '    ' is not a number 0-255"},
        Refusal{"FieldWithoutLeadingBlank", "lspci", replace_in(6, 4, "0016"), {}, 6,
                "field 2 (register 0x01) '0016' is not a number 0-255"},
        Refusal{"ShortBridgeRecord", "lspci", [](std::vector<std::string> &l) { l[3].resize(256); }, {}, 4,
                "record 2 (a bridge record) needs a data line of 256 fields"},
        Refusal{"CardRecordOf65Fields", "lspci", [](std::vector<std::string> &l) { l[5] += "   0"; }, {}, 6,
                "record 3 (a card record) needs a data line of 64 or 256 fields"},
        Refusal{"HeaderWithoutDataLine", "lspci", erase_lines(12, 12), {}, 11, "record 6 has no data line"},
        Refusal{"EmptyLinesAfterAHeaderWithoutDataLine", "lspci",
                [](std::vector<std::string> &l) { l.back() = ""; l.push_back(""); }, {}, 11,
                "record 6 has no data line"},
        // The next header line where a data line belongs.
        Refusal{"DataLineMissingBeforeTheNextRecord", "lspci", erase_lines(4, 4), {}, 4,
                "record 2 has no data line"},
        // A NUL or a CR is a character of its line (CR CR LF leaves one).
        Refusal{"NulInAHeaderLine", "lspci", replace_in(3, 4, std::string("\0", 1)), {}, 3,
                "a NUL character in column 5"},
        Refusal{"NulInADataLine", "lspci", replace_in(6, 199, std::string("\0", 1)), {}, 6,
                "a NUL character in column 200"},
        Refusal{"HeaderLineEndingCrCrLf", "lspci", [](std::vector<std::string> &l) { l[0] += "\r"; }, {}, 1,
                "a CR in column 9, not in a CR LF line end"},
        Refusal{"DataLineEndingCrCrLf", "lspci", [](std::vector<std::string> &l) { l[5] += "\r"; }, {}, 6,
                "a CR in column 257, not in a CR LF line end"},
        Refusal{"EmptyLine", "lspci", insert_line(5, ""), {}, 5, "empty line where a header line belongs"},
        Refusal{"FunctionSavedTwice", "lspci", set_line(7, "   2   0"), {}, 7,
                "02:00.0 is saved twice (first at line 5)"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// The sample: titles of 00:00.0 on line 1, 00:05.0 on 73, 01:08.0 on 91,
// 02:01.0 on 109, 18 lines to a function.
INSTANTIATE_TEST_SUITE_P(
    Dumps, SavefileRefuses,
    ::testing::Values(
        // A pair not configured (after a power cycle), as kepmora's 0x0012.
        Refusal{"SecondBridgeWithSecondaryBusZero", "from-lspci", replace_in(93, 31, "00"), kBridges, 91,
                "01:08.0, the second bridge, has secondary bus 0, not above its own bus 1: it is not configured"},
        Refusal{"FirstBridgeWithSecondaryBusZero", "from-lspci", replace_in(75, 31, "00"), kBridges, 73,
                "00:05.0, the first bridge, has secondary bus 0, not above its own bus 0: it is not configured"},
        Refusal{"RowBeforeAnyTitle", "from-lspci",
                insert_line(1, "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), kBridges, 1,
                "register row 00 outside a function"},
        Refusal{"RowOf15Bytes", "from-lspci", [](std::vector<std::string> &l) { l[1].resize(l[1].size() - 3); },
                kBridges, 2, "register row 00 of 00:00.0 has 15 bytes, not 16"},
        Refusal{"NotAHexByte", "from-lspci", replace_in(3, 4, "zz"), kBridges, 3,
                "register row 10 of 00:00.0: 'zz' is not a two-digit hex byte"},
        Refusal{"RowLeftOut", "from-lspci", erase_lines(3, 3), kBridges, 3,
                "register row 20 of 00:00.0 out of place: expected row 10"},
        Refusal{"TruncatedFunction", "from-lspci", erase_lines(118, 180), kBridges, 109,
                "02:01.0 has 8 register rows; lspci -x prints 4, -xxx 16 and -xxxx 256"},
        Refusal{"TitleWithoutRows", "from-lspci", erase_lines(110, 125), kBridges, 109,
                "02:01.0 has no register rows"},
        Refusal{"FunctionTwice", "from-lspci", replace_in(109, 0, "01:08.0"), kBridges, 109,
                "01:08.0 is in the dump twice (first at line 91)"},
        Refusal{"LineOfAnotherKind", "from-lspci", set_line(18, "hello"), kBridges, 18,
                "not a line of an lspci dump"},
        Refusal{"IndentedLineOutsideAFunction", "from-lspci", insert_line(19, "\tControl: I/O+"), kBridges, 19,
                "an indented line outside a function"},
        Refusal{"BridgeOfLspciX", "from-lspci", erase_lines(78, 89), kBridges, 73,
                "00:05.0, the first bridge, has 64 bytes in the dump; its bridge record needs all 256"},
        Refusal{"SecondBridgeOfLspciX", "from-lspci", erase_lines(96, 107), kBridges, 91,
                "01:08.0, the second bridge, has 64 bytes in the dump"},
        Refusal{"CardFunctionOfLspciXInFullSpace", "from-lspci", erase_lines(114, 125),
                {"--bridges", "00:05.0", "--full-space"}, 109,
                "02:01.0, a card function, has 64 bytes in the dump; --full-space needs all 256 (lspci -xxx, as "
                "root)"},
        Refusal{"NoBridgeOfTheKit", "from-lspci", [](std::vector<std::string> &) {}, {}, 0,
                "no bridge of the kit's identities (1011:0024 or 8086:b152) in the dump; name the first bridge "
                "with --bridges BB:DD.F"},
        Refusal{"OneBridgeOfTheKit", "from-lspci", replace_in(74, 4, "11 10 24 00"), {}, 0,
                "only one bridge of the kit's identities in the dump (00:05.0, 1011:0024)"},
        Refusal{"SecondBridgeOfAnotherIdentity", "from-lspci",
                [](std::vector<std::string> &l) {
                    // Kit bridges at 00:05.0 and 02:02.0; 01:08.0 keeps QEMU's identity.
                    l[73].replace(4, 11, "11 10 24 00");
                    l[127].replace(4, 11, "11 10 24 00");
                },
                {}, 91, "01:08.0, behind the first bridge, is 1b36:0001, not a bridge of the kit's identities"},
        Refusal{"BridgesNamesNoBridge", "from-lspci", [](std::vector<std::string> &) {}, {"--bridges", "02:01.0"},
                109, "02:01.0 (--bridges) is not a PCI-to-PCI bridge (header type 0x00)"},
        Refusal{"BridgesNamesNoFunction", "from-lspci", [](std::vector<std::string> &) {},
                {"--bridges", "03:00.0"}, 0, "no function 03:00.0 (--bridges) in the dump"},
        Refusal{"BridgeInAnotherDomain", "from-lspci",
                [](std::vector<std::string> &l) { l[72].insert(0, "0001:"); }, kBridges, 0,
                "no function 00:05.0 (--bridges) in the dump"},
        Refusal{"NoSecondBridge", "from-lspci", replace_in(91, 0, "01:09.0"), kBridges, 73,
                "no second bridge at 01:08.0, device 8 function 0 on the secondary bus of the first bridge 00:05.0"},
        Refusal{"SecondBridgeNotABridge", "from-lspci", replace_in(92, 46, "00"), kBridges, 91,
                "01:08.0, behind the first bridge, is not a PCI-to-PCI bridge (header type 0x00)"},
        Refusal{"EmptyDump", "from-lspci", [](std::vector<std::string> &l) { l.clear(); }, kBridges, 0,
                "no function in the dump"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// Covers the command line itself: each mistake ends in status 2, an empty standard output and a
// message that names the subcommand where one was recognised.
TEST_F(Savefile, RefusesBadArguments)
{
    // An empty file is enough, because the cases that name it have to fail on their arguments and
    // not on its content. In the address 00:20.0 the device is 20h = 32, one more than the highest
    // device number on a bus.
    testkit::write_file(dir.file("x.txt"), "");
    struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"convert"}, "fixkit-savefile: unknown command 'convert'\n"},
        {{"lspci"}, "fixkit-savefile lspci: expected one input file (fixkit-savefile lspci --help)\n"},
        {{"lspci", "x.txt", "x.txt"},
         "fixkit-savefile lspci: expected one input file (fixkit-savefile lspci --help)\n"},
        {{"lspci", "x.txt", "--bridges", "00:05.0"},
         "fixkit-savefile lspci: unknown option '--bridges' (fixkit-savefile lspci --help)\n"},
        {{"lspci", "x.txt", "-o"}, "fixkit-savefile lspci: -o needs a value (fixkit-savefile lspci --help)\n"},
        {{"from-lspci", "x.txt", "--bridges"},
         "fixkit-savefile from-lspci: --bridges needs a value (fixkit-savefile from-lspci --help)\n"},
        {{"from-lspci", "x.txt", "--bridges", "5"},
         "fixkit-savefile from-lspci: bad address '5' for --bridges (BB:DD.F, as 00:05.0) "
         "(fixkit-savefile from-lspci --help)\n"},
        {{"from-lspci", "x.txt", "--bridges", "00:20.0"},
         "fixkit-savefile from-lspci: bad address '00:20.0' for --bridges (BB:DD.F, as 00:05.0) "
         "(fixkit-savefile from-lspci --help)\n"},
        {{"diff", "x.txt"}, "fixkit-savefile diff: expected two save files, A and B (fixkit-savefile diff --help)\n"},
        {{"diff", "x.txt", "x.txt", "-o", "y.txt"},
         "fixkit-savefile diff: unknown option '-o' (fixkit-savefile diff --help)\n"},
        {{"lspci", "missing.txt"}, "fixkit-savefile: cannot read missing.txt: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        RunResult r = savefile(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        // Only the beginning is compared, so the tool may print more after the message.
        EXPECT_EQ(r.err.substr(0, strlen(c.error)), c.error);
    }
    // With no command at all the usage text goes to standard error and the status is 2, unlike
    // --help, which prints to standard output with status 0.
    RunResult r = savefile({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("Usage: fixkit-savefile COMMAND ARGS\n"), 0u) << r.err;
    // The refused `diff ... -o y.txt` must not have created its file.
    EXPECT_FALSE(testkit::file_exists(dir.file("y.txt")));
}

// Help that was asked for is a success, so it goes to standard output with status 0, and each
// command's text also has to explain the exit status.
TEST_F(Savefile, HelpForEachCommand)
{
    for (const char *command : {"lspci", "from-lspci", "diff"}) {
        RunResult r = savefile({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find(std::string("Usage: fixkit-savefile ") + command + " "), 0u) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    }
    RunResult r = savefile({"--help"});
    EXPECT_EQ(r.status, 0);
    // The two blanks in front match the list of commands, and they keep "  lspci " from being
    // found inside the "from-lspci" entry.
    for (const char *command : {"  lspci ", "  from-lspci ", "  diff "})
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

}  // namespace
