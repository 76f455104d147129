// The DOS runtime in DOSBox, through RTTEST.COM.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "number_cases.h"
#include "platform.h"
#include "printf_cases.h"
#include "text_read_cases.h"
#include "testkit.h"

namespace {

// Runs a DOS test program under DOSBox with a command tail and checks what comes back: its exit
// code, its console text and the files it leaves in a temporary folder. A test prepares the
// folder, builds one or more tails, and passes them to a helper that also expects the run to have
// finished. Expected text comes from the host's own printf, from case tables in the included
// headers, or from literals in the test. Where several tails share a session they share the folder
// too, so tests use separate file names or count on what earlier tails left. Results are matched
// to tails by index.
dosbox::Result rttest(const testkit::TempDir &dir, const std::string &args,
                      const dosbox::Options &options = dosbox::Options())
{
    dosbox::Result r = dosbox::run(dir.path(), dosbox::program("RTTEST.COM"), args, options);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, so they cannot be
    // used in a function that returns a result. The caller goes on with the unfinished result, and
    // its own checks may fail as well.
    EXPECT_TRUE(r.finished) << r.log;
    return r;
}

// Several runs in one DOSBox session, all in `dir`.
std::vector<dosbox::Result> rttest_each(const testkit::TempDir &dir,
                                        const std::vector<std::string> &tails)
{
    std::vector<dosbox::Result> results =
        dosbox::run_each(dir.path(), dosbox::program("RTTEST.COM"), tails);
    // The tail is put in the message because a shared session gives no other hint of which run
    // stopped.
    for (size_t i = 0; i < results.size(); i++)
        EXPECT_TRUE(results[i].finished) << tails[i] << "\n" << results[i].log;
    return results;
}

// Declared apart from its definition because GCC does not take the attribute on a definition. The
// numbers say that argument 1 is the format and the values start at argument 2, so the compiler
// checks the calls against their formats.
std::string host_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string host_format(const char *format, ...)
{
    // vsnprintf cuts a longer result to 255 characters and its terminator, so a case must stay
    // below that for the comparison to mean anything.
    char buf[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Splits only at CR LF pairs; a lone CR or LF stays inside its line and so fails a comparison.
// "a\r\nb" gives "a" and "b<no CR LF>", "a\r\n" gives just "a", and empty text gives no lines.
std::vector<std::string> lines(const std::string &crlf_text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < crlf_text.size()) {
        size_t end = crlf_text.find("\r\n", start);
        if (end == std::string::npos) {
            // The marker makes a missing last line end visible: without it "b" and "b\r\n" would
            // split alike.
            out.push_back(crlf_text.substr(start) + "<no CR LF>");
            break;
        }
        out.push_back(crlf_text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

TEST(Runtime, PrintfConversionsMatchTheHostLibrary)
{
    struct Case {
        const char *format;
        std::string expected;
    };
    std::vector<Case> cases;
// The host library formats the same arguments here, so the expected text is computed and not
// written by hand. The case list supplies the format and at least one value.
#define HOST_CASE(format, ...) cases.push_back({format, host_format(format, __VA_ARGS__)});
    DOS_PRINTF_CASES(HOST_CASE)
#undef HOST_CASE

    testkit::TempDir dir;
    dosbox::Result r = rttest(dir, "printf");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> got = lines(r.console);
    // Fatal, because the loop below indexes both vectors with one counter. Cases are paired by
    // position, so the program has to print them in the order of the list.
    ASSERT_EQ(got.size(), cases.size()) << r.console;
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], cases[i].expected) << "format \"" << cases[i].format << "\"";
}

TEST(Runtime, StrtolStrtoulAndAtoi)
{
    struct Case {
        const char *call;
        std::string expected;
    };
    std::vector<Case> cases;
// The first string is a label for failure messages, such as strtol("12", 10); function and base
// are turned into text as they are written. The second is the expected line, the value's text, a
// blank and the offset: value "12" and offset 2 give "12 2".
#define EXPECTED_CASE(function, text, base, value, offset)                           \
    cases.push_back({#function "(\"" text "\", " #base ")",                          \
                     std::string(value) + " " + std::to_string(offset)});
    DOS_NUMBER_CASES(EXPECTED_CASE)
#undef EXPECTED_CASE

    testkit::TempDir dir;
    dosbox::Result r = rttest(dir, "numbers");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> got = lines(r.console);
    ASSERT_EQ(got.size(), cases.size()) << r.console;
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].call;
}

TEST(Runtime, ProgramNameAndCommandTailSplitOnBlanksAndTabs)
{
    struct Case {
        std::string tail;
        std::string expected;
    };
    // The first word picks the command and is not counted: "args   two    blanks  " gives 2, then
    // the two words in brackets. Runs of blanks, tabs and trailing blanks add no empty arguments.
    const std::vector<Case> cases = {
        {"name", "[D:\\RTTEST.COM]\r\n"},
        {"args", "0\r\n"},
        {"args one", "1\r\n[one]\r\n"},
        {"args   two    blanks  ", "2\r\n[two]\r\n[blanks]\r\n"},
        {"args a\tb \t c", "3\r\n[a]\r\n[b]\r\n[c]\r\n"},
        {"args C:\\DIR\\A_LONG_NAME.TXT x", "2\r\n[C:\\DIR\\A_LONG_NAME.TXT]\r\n[x]\r\n"},
    };
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.tail);
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(results[i].console, cases[i].expected) << cases[i].tail;
}

TEST(Runtime, TextModeWriteHasCrLfOnDisk)
{
    testkit::TempDir dir;
    dosbox::Result r = rttest(dir, "write OUT.TXT");
    EXPECT_EQ(r.exit_code, 0);
    // The file is compared byte by byte, so an empty line must be a CR LF of its own, and the last
    // text must get no line end that was not written.
    EXPECT_EQ(testkit::read_file(dir.file("OUT.TXT")),
              "   0  64\r\ntwo\r\n\r\nafter an empty line\r\nno line end");
}

TEST(Runtime, TextModeLineReads)
{
    const std::vector<textcases::LineReadCase> cases = textcases::line_read_cases();
    testkit::TempDir dir;
    std::vector<std::string> tails;
    // The runs share one folder, so each case gets its own input file: case 0 reads IN0.TXT with
    // its limit as the last argument.
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string name = "IN" + std::to_string(i) + ".TXT";
        testkit::write_file(dir.file(name), cases[i].file);
        tails.push_back("read " + name + " " + std::to_string(cases[i].limit));
    }
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(results[i].exit_code, 0) << cases[i].what;
        EXPECT_EQ(results[i].console, textcases::reading(cases[i])) << cases[i].what;
    }
}

TEST(Runtime, ReadOfAMissingFileFails)
{
    testkit::TempDir dir;
    EXPECT_EQ(rttest(dir, "read NONE.TXT 10").exit_code, 2);
}

TEST(Runtime, FopenModes)
{
    struct Case {
        const char *args;
        const char *expected;
    };
    // Of the modes tried, only "w" and "r" open. "a" and "r+" must give NULL even though OLD.TXT
    // exists, and "w" must not create a missing folder.
    const std::vector<Case> cases = {
        {"open NEW.TXT w", "open\r\n"},
        {"open OLD.TXT r", "open\r\n"},
        {"open NONE.TXT r", "NULL\r\n"},
        {"open NODIR\\NEW.TXT w", "NULL\r\n"},
        {"open OLD.TXT a", "NULL\r\n"},
        {"open OLD.TXT r+", "NULL\r\n"},
    };
    testkit::TempDir dir;
    testkit::write_file(dir.file("OLD.TXT"), "old\r\n");
    std::vector<std::string> tails;
    for (const Case &c : cases)
        tails.push_back(c.args);
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(results[i].console, cases[i].expected) << cases[i].args;
    // A refused mode must also leave the file alone, neither emptied nor extended.
    EXPECT_EQ(testkit::read_file(dir.file("OLD.TXT")), "old\r\n");
}

// The seam's file services on DOS: a file put in place of another, the
// previous one kept as the backup (DOS's rename replaces nothing, so the
// older backup goes first), names as DOS resolves them, what a name holds,
// and why an open fails.
TEST(Runtime, FileServices)
{
    testkit::TempDir dir;
    // Each file holds its own name, so the checks at the end can tell which file ended up under
    // which name.
    for (const char *name : {"SHED.TXT", "CARD.TXT", "X.BAK", "ONE.BAK"})
        testkit::write_file(dir.file(name), std::string(name) + "\r\n");
    testkit::write_file(dir.file("SHED.BAK"), "older\r\n");
    testkit::write_file(dir.file("LOG.TXT"), "one\r\n");
    // The last byte is Ctrl-Z, the old DOS mark for the end of a text file; an append has to
    // overwrite it.
    testkit::write_file(dir.file("EDITED.TXT"), "two\r\n\x1a");
    for (const char *name : {"NEW1.TMP", "NEW2.TMP", "NEW3.TMP", "NEW4.TMP", "NEW5.TMP"})
        testkit::write_file(dir.file(name), std::string(name) + "\r\n");
    // A folder under the backup's name makes that backup impossible, which is how the failing
    // replace is provoked.
    std::filesystem::create_directory(dir.file("TAKEN.BAK"));
    std::filesystem::create_directory(dir.file("SAVES"));
    std::string at = testkit::set_file_time(dir.file("CARD.TXT"), "2024-05-01 10:12");
    const std::string error = std::to_string(FILE_ERROR_FOLDER);
    // The rows work on one folder, and the final checks depend on their combined effect. A new row
    // should use names of its own or fit in with what the others do to SHED, CARD and X.
    struct {
        std::string args, console;
    } cases[] = {
        {"replace NEW1.TMP SHED.TXT SHED.BAK", "0 0"},
        {"replace NEW2.TMP NONE.TXT NONE.BAK", "0 0"},
        {"replace NEW3.TMP ONE.BAK -", "0 0"},
        {"replace NEW4.TMP CARD.TXT TAKEN.BAK", "-1 " + std::to_string(FILE_ERROR_FOLDER)},
        // X.BAKX is X.BAK: replaced without a backup.
        {"replace NEW5.TMP X.BAKX X.BAK", "0 0"},
        {"same SHED.BAKX SHED.BAK", "1"},
        {"same shed.txt .\\SHED.TXT", "1"},
        {"same SHED.TXT SHED.BAK", "0"},
        {"info CARD.TXT", "kind=1 read_only=0 " + at},
        {"info SAVES", "kind=2 read_only=0 0000-00-00 00:00"},
        {"info NUL", "kind=3 read_only=0 0000-00-00 00:00"},
        {"info NONE.X", "kind=0 read_only=0 0000-00-00 00:00"},
        {"create MADE.TXT wx", "open 0"},
        {"create CARD.TXT wx", "NULL " + std::to_string(FILE_ERROR_EXISTS)},
        {"create NODIR\\X.TXT w", "NULL " + std::to_string(FILE_ERROR_NO_FOLDER)},
        {"create SAVES w", "NULL " + std::to_string(FILE_ERROR_FOLDER)},
        {"create NONE.X r", "NULL " + std::to_string(FILE_ERROR_NO_FILE)},
        // Appended to: after the last line, over an editor's Ctrl-Z, or new.
        {"append LOG.TXT", "open 0"},
        {"append EDITED.TXT", "open 0"},
        {"append NEWLOG.TXT", "open 0"},
        {"append SAVES", "NULL " + std::to_string(FILE_ERROR_DENIED)},
    };
    std::vector<std::string> tails;
    for (const auto &c : cases)
        tails.push_back(c.args);
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < results.size(); i++)
        EXPECT_EQ(results[i].console, cases[i].console + "\r\n") << cases[i].args;
    EXPECT_EQ(testkit::read_file(dir.file("SHED.TXT")), "NEW1.TMP\r\n");
    // The backup now holds the previous SHED.TXT; the text "older" is gone.
    EXPECT_EQ(testkit::read_file(dir.file("SHED.BAK")), "SHED.TXT\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("NONE.TXT")), "NEW2.TMP\r\n");
    // There was no previous NONE.TXT, so there was nothing to keep.
    EXPECT_FALSE(testkit::file_exists(dir.file("NONE.BAK")));
    EXPECT_EQ(testkit::read_file(dir.file("ONE.BAK")), "NEW3.TMP\r\n");
    // After the failed replace both files are still there with their own contents, the new one
    // under its temporary name.
    EXPECT_EQ(testkit::read_file(dir.file("CARD.TXT")), "CARD.TXT\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("NEW4.TMP")), "NEW4.TMP\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("X.BAK")), "NEW5.TMP\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("MADE.TXT")), "made\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("LOG.TXT")), "one\r\nmade\r\n");
    // The new line starts where the Ctrl-Z stood. Had it been left in place, a text reader that
    // stops at Ctrl-Z would never see "made".
    EXPECT_EQ(testkit::read_file(dir.file("EDITED.TXT")), "two\r\nmade\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("NEWLOG.TXT")), "made\r\n");
    // NEW4.TMP is left out because its replace failed and the file stays.
    for (const char *gone : {"NEW1.TMP", "NEW2.TMP", "NEW3.TMP", "NEW5.TMP"})
        EXPECT_FALSE(testkit::file_exists(dir.file(gone))) << gone;
}

// DOSBox passes a host write failure on as a short DOS write: a file that
// is a link to /dev/full fills at once, as a full disk does.
TEST(Runtime, WriteFailureOnAFullDiskReachesFerrorAndFclose)
{
    testkit::TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir.file("FULL.TXT"));
    // The second run is the control: the same amount written to an ordinary file must report no
    // error and leave 16 * 1024 bytes.
    std::vector<dosbox::Result> results =
        rttest_each(dir, {"fill FULL.TXT 16", "fill ROOM.TXT 16"});
    EXPECT_EQ(results[0].console, "ferror=1 fclose=-1 file_error=" + std::to_string(FILE_ERROR_FULL) + "\r\n");
    EXPECT_EQ(results[1].console, "ferror=0 fclose=0 file_error=0\r\n");
    EXPECT_EQ(testkit::read_file(dir.file("ROOM.TXT")).size(), 16u * 1024u);
}

TEST(Runtime, ExitFlushesAndClosesStreamsAndSetsTheCode)
{
    const std::vector<int> codes = {0, 1, 7, 200, 255};
    std::vector<std::string> tails;
    for (int code : codes)
        tails.push_back("exit " + std::to_string(code) + " EXIT" + std::to_string(code) + ".TXT");
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < codes.size(); i++) {
        EXPECT_EQ(results[i].exit_code, codes[i]);
        // The text has no line end, so it shows that exit also writes out console output not yet
        // ended by a newline.
        EXPECT_EQ(results[i].console, "before exit") << codes[i];
        EXPECT_EQ(testkit::read_file(dir.file("EXIT" + std::to_string(codes[i]) + ".TXT")),
                  "left open\r\n")
            << codes[i];
    }
}

TEST(Runtime, ReturnFromMainIsTheExitCode)
{
    // DOS keeps one byte of the exit code, so 256 + 9 = 265 comes back as 265 & 0xFF = 9.
    const std::vector<int> codes = {0, 3, 9, 256 + 9};
    std::vector<std::string> tails;
    for (int code : codes)
        tails.push_back("return " + std::to_string(code));
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < codes.size(); i++)
        EXPECT_EQ(results[i].exit_code, codes[i] & 0xFF) << codes[i];
}

// 18.2 BIOS ticks a second. The bounds catch a delay that does not wait, or
// waits twice or half as long (a wrong counter mode), not its accuracy. The
// BIOS leaves PIT channel 0 in mode 3; some set mode 2.
TEST(Runtime, DelayAgreesWithTheBiosTickCount)
{
    const std::vector<std::string> tails = {"ticks 100 10", "ticks 100 10 2", "ticks 10 100 3"};
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < tails.size(); i++) {
        EXPECT_EQ(results[i].exit_code, 0) << tails[i];
        // Output that is not a number gives 0 and fails the lower bound.
        int ticks = std::atoi(results[i].console.c_str());
        // In each tail the first two numbers multiply to 1000, and 1000 ms are about 18.2 ticks.
        // Half of that is 9.1 and double is 36.4, both outside 13 to 25.
        EXPECT_GE(ticks, 13) << tails[i] << ": " << results[i].console;
        EXPECT_LE(ticks, 25) << tails[i] << ": " << results[i].console;
    }
}

// With interrupts masked the BIOS tick count stands still, so a delay that waited for it to move
// would never return.
TEST(Runtime, DelayReturnsWithInterruptsMasked)
{
    testkit::TempDir dir;
    dosbox::Result r = rttest(dir, "masked 500");
    EXPECT_EQ(r.exit_code, 0);
    // The starting values would fail the checks below, so they cannot pass for a reading.
    unsigned long during = 99, after = 0;
    ASSERT_EQ(std::sscanf(r.console.c_str(), "%lu %lu", &during, &after), 2) << r.console;
    EXPECT_EQ(during, 0u) << "the tick count moved while interrupts were masked";
    EXPECT_GE(after, 1u) << "the pending timer interrupt was not taken after unmasking";
}

// The BIOS takes one of the timer's ticks that come while interrupts are
// masked, at the unmask; unmask_interrupts gives it the others, so from a
// tick edge the count moves by the PIT's whole periods (one more for a
// part of one), with DOS output in the masked time and in either counter
// mode.
TEST(Runtime, MaskedTimeReachesTheBiosClock)
{
    const std::vector<std::string> tails = {"kept 100 10", "kept 100 10 2", "kept 10 100 3", "kept 10 100 2"};
    testkit::TempDir dir;
    std::vector<dosbox::Result> results = rttest_each(dir, tails);
    for (size_t i = 0; i < tails.size(); i++) {
        SCOPED_TRACE(tails[i]);
        EXPECT_EQ(results[i].exit_code, 0);
        // Only the last line holds the two numbers; output from the masked time may come before
        // it.
        std::vector<std::string> got = lines(results[i].console);
        ASSERT_FALSE(got.empty());
        unsigned long ticks = 0, clocks = 0;
        ASSERT_EQ(std::sscanf(got.back().c_str(), "%lu %lu", &ticks, &clocks), 2) << results[i].console;
        // The PIT makes one BIOS tick every 65536 clocks. For example 1193182 clocks are 18.2
        // periods, which allows 17.7 to 19.7, that is 18 or 19 ticks.
        double periods = clocks / 65536.0;
        EXPECT_GE(double(ticks), periods - 0.5) << results[i].console;
        EXPECT_LE(double(ticks), periods + 1.5) << results[i].console;
    }
}

// A file read a character at a time with interrupts masked (as RELANTO
// reads its save file), each line's work shorter than the PIT's period but
// the whole read many periods long: each line feed getc hands out is a look,
// so the ticks of the read reach the BIOS clock.
TEST(Runtime, MaskedTimeOfACharacterReadReachesTheBiosClock)
{
    testkit::TempDir dir;
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "   0  64 255\r\n";
    testkit::write_file(dir.file("SAVED.TXT"), text);
    dosbox::Result r = rttest(dir, "parse SAVED.TXT 30");
    EXPECT_EQ(r.exit_code, 0);
    unsigned long ticks = 0, clocks = 0;
    ASSERT_EQ(std::sscanf(r.console.c_str(), "%lu %lu", &ticks, &clocks), 2) << r.console;
    double periods = clocks / 65536.0;
    // Makes sure the read was long enough to matter: 20 periods are about 1.1 seconds. In a read
    // of a period or two, lost ticks could hide within the tolerance below.
    EXPECT_GT(periods, 20.0) << r.console;
    EXPECT_GE(double(ticks), periods - 0.5) << r.console;
    EXPECT_LE(double(ticks), periods + 1.5) << r.console;
}

// 500 ms masked from 3 ticks before midnight: past it, with the flag set.
TEST(Runtime, MaskedTimePastMidnightSetsTheMidnightFlag)
{
    testkit::TempDir dir;
    dosbox::Result r = rttest(dir, "midnight");
    EXPECT_EQ(r.exit_code, 0);
    unsigned long count = 0, flag = 0;
    ASSERT_EQ(std::sscanf(r.console.c_str(), "%lu %lu", &count, &flag), 2) << r.console;
    // 500 ms are 9.1 ticks.
    EXPECT_GE(count, 5u) << r.console;
    // Three ticks lead to midnight, where the count starts again from 0, so about 6 of the 9
    // remain. A count that ran on without wrapping would be above 1.5 million.
    EXPECT_LE(count, 8u) << r.console;
    EXPECT_EQ(flag, 1u) << r.console;
}

TEST(Runtime, BiosDataAreaHoldsTheSerialPortBases)
{
    struct Case {
        const char *serial1;
        const char *serial2;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"disabled", "disabled", "0000 0000\r\n"},
        {"dummy", "disabled", "03F8 0000\r\n"},
        {"dummy", "dummy", "03F8 02F8\r\n"},
    };
    // The serial ports are set in the DOSBox options, so each case needs a session of its own and
    // cannot go through rttest_each.
    for (const Case &c : cases) {
        testkit::TempDir dir;
        dosbox::Options options;
        options.serial1 = c.serial1;
        options.serial2 = c.serial2;
        EXPECT_EQ(rttest(dir, "bda", options).console, c.expected)
            << c.serial1 << " " << c.serial2;
    }
}

// bios_interrupt against two handlers of our own at vectors 60h and 61h:
// all six registers go in and come back whole, the carry both ways, and the
// vector reaches the INT instruction.
TEST(Runtime, BiosInterruptCarriesAllRegistersAndTheCarry)
{
    // Six register values a row. Bits in the upper halves show a register cut to 16 bits, and bit
    // 0 of the first value decides the expected carry.
    const std::vector<std::vector<uint32_t>> inputs = {
        {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u},
        {0x00000001u, 0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xFFFFFFFFu, 0x80000000u},
        {0xB1010000u, 0x00000210u, 0x20494350u, 0xDEADBEEFu, 0x00010002u, 0x0000FFFFu},
    };
    std::string expected;
    // The vector is the outer loop, so the three lines for 60h come before the three for 61h; the
    // output is compared as one string in that order.
    for (int vector = 0x60; vector <= 0x61; vector++) {
        for (const auto &in : inputs) {
            for (size_t i = 0; i < in.size(); i++) {
                // The handlers answer differently, so a call that reached the wrong vector shows.
                // Adding the index tells registers apart: from zeros, 60h gives 5A5A5A5B for the
                // first and 5A5A5A5C for the second, so swapped registers fail. 61h inverts,
                // turning 00000001 into FFFFFFFE.
                uint32_t out = vector == 0x60 ? in[i] ^ (0x5A5A5A5Bu + (uint32_t)i) : ~in[i];
                expected += host_format("%.8X ", out);
            }
            // The three rows expect carries of 0, 1 and 0, so a carry stuck at either value fails.
            expected += host_format("%d\r\n", (int)(in[0] & 1));
        }
    }
    testkit::TempDir dir;
    EXPECT_EQ(rttest(dir, "regs").console, expected);
}

}  // namespace
