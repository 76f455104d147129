// The write-back of one function against a small fake configuration space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fake_pci.h"
#include "restore_support.h"
#include "testkit.h"

using fakepci::ALWAYS;
using fakepci::fn;
using fakepci::reg;

namespace {

// The low byte packs device and function as device * 8 + function: 0x1A is 26, which is 3 * 8 + 2.
const uint16_t CARD = fn(1, 0x1A);    // bus 1, device 3, function 2
const uint16_t BRIDGE = fn(0, 0x08);  // bus 0, device 1, function 0
// Bit 0 is set beforehand so that a case can tell an untouched flag, 0x2001, from the 0x2000 that
// a logged failure leaves.
const word ERRORFLAG_BEFORE = 0x2001;

// One dot is printed for each retry, so this is the console line of a register that is still wrong
// after 50 retries.
const std::string DOTS(50, '.');

struct Result {
    int16_t status;
    std::string console;
    std::string log;
    word errorflag;
};

class WritebackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake must hold both functions before the viewer is built. The events are cleared
        // last, so what the constructor prints or does to the fake is not counted in a test.
        fakepci::reset();
        fakepci::space().add(CARD);
        fakepci::space().add(BRIDGE);
        capture_console(dir.file("banner.txt"), [&] { viewer = new PCIViewer(); });
        fakepci::space().events.clear();
    }
    void TearDown() override
    {
        viewer->fp = nullptr;
        delete viewer;
    }

    // Runs writeback once and gathers its four results. The bus comes from the high byte of
    // function and the device-and-function number from the low byte, so CARD splits into 0x01 and
    // 0x1A. The log is a temporary file that is gone once closed.
    Result call(uint16_t function, const char *stream, int16_t config_index, int16_t devcp,
                int16_t noerror)
    {
        Result r;
        r.errorflag = ERRORFLAG_BEFORE;
        FILE *log = tmpfile();
        r.console = restoretest::capture_console(dir.file("console.txt"), [&] {
            r.status = writeback(*viewer, (byte)(function >> 8), (byte)function, stream,
                                 config_index, devcp, noerror, log, &r.errorflag);
        });
        fflush(log);
        rewind(log);
        char buf[4096];
        size_t n = fread(buf, 1, sizeof buf, log);
        r.log.assign(buf, n);
        fclose(log);
        return r;
    }

    std::string capture_console(const std::string &path, const std::function<void()> &body)
    {
        return restoretest::capture_console(path, body);
    }

    testkit::TempDir dir;
    PCIViewer *viewer = nullptr;
};

std::vector<int> offsets_up_to(int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(4 * i);
    return out;
}

struct WritebackCase {
    const char *name;
    uint16_t function;
    // The rows pair 0 and 1 with BRIDGE and higher values with CARD. A dropped write at 0x1C
    // passes silently in the bridge rows, while CARD is retried 50 times.
    int16_t config_index;
    // With 0 a card gets its first 64 registers even from a 256-field line, 16 double words; with
    // 1 it gets as many whole double words as the line holds.
    int16_t devcp;
    // With 1 a lasting mismatch is still retried and shown on the console, but nothing is logged
    // and errorflag keeps its value.
    int16_t noerror;
    int fields;  // in the data line
    std::function<void(fakepci::Space &)> setup;
    std::string console;
    std::string log;
    int retries;  // 10 ms waits
    int16_t result;
    word errorflag;
    // A refused write counts as well: the refusal at 0x20, the ninth double word, gives 9. An
    // incomplete one does not: 63 fields give 15 and 7 fields give 1.
    int dwords;         // double words written, from 0x00 up
    bool command_last;  // the saved command byte is the last write
};

// GoogleTest finds PrintTo by argument type and prints the name in its messages in place of the
// raw bytes of the struct.
void PrintTo(const WritebackCase &c, std::ostream *os) { *os << c.name; }

void none(fakepci::Space &) {}

// data_line puts k in field k, so the double word at 0x10 is built from fields 16 to 19, low byte
// first: 0x13121110. A console line gives the register, the saved value and the value read back,
// then a line of dots for the retries. A log line gives 0x2000, bus, device, function, register
// and the same two values. Register 4 shows 07060500 rather than 07060504 because the command byte
// is held back as 0 until the end.
const WritebackCase WRITEBACK_CASES[] = {
    {"EveryDoubleWordReadsBack", CARD, 2, 0, 0, 64, none, "", "", 0, 0, ERRORFLAG_BEFORE, 16,
     true},
    {"RightOnTheFirstRetry", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x10)] = 1; },
     "Register Offset 10 (13121110h,       0h) Error\n.\n", "", 1, 0, ERRORFLAG_BEFORE, 16, true},
    {"NeverReadsBack", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x10)] = ALWAYS; },
     "Register Offset 10 (13121110h,       0h) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x10 0x13121110 0x00000000\n", 50, 0, 0x2000, 16, true},
    {"LogsTheValueReadAfterTheFirstWrite", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) {
         // The writes never land, and the reads are scripted to give 0xBEEF first. The expected
         // texts hold beef, so the value reported must be kept from the read after the first write
         // and not taken from a later retry.
         s.drop_writes[reg(CARD, 0x10)] = ALWAYS;
         s.read_values[reg(CARD, 0x10)] = {0xBEEF, 0x1234};
     },
     "Register Offset 10 (13121110h,    beefh) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x10 0x13121110 0x0000BEEF\n", 50, 0, 0x2000, 16, true},
    {"ErrorLogOff", CARD, 2, 0, 1, 64,
     [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x10)] = ALWAYS; },
     "Register Offset 10 (13121110h,       0h) Error\n" + DOTS + "\n", "", 50, 0,
     ERRORFLAG_BEFORE, 16, true},
    {"FirstBridgeDword1CIsSilent", BRIDGE, 0, 0, 0, 256,
     [](fakepci::Space &s) { s.drop_writes[reg(BRIDGE, 0x1C)] = ALWAYS; }, "", "", 0, 0,
     ERRORFLAG_BEFORE, 64, true},
    {"SecondBridgeDword1CIsSilent", BRIDGE, 1, 0, 0, 256,
     [](fakepci::Space &s) { s.drop_writes[reg(BRIDGE, 0x1C)] = ALWAYS; }, "", "", 0, 0,
     ERRORFLAG_BEFORE, 64, true},
    {"BridgeDword18IsRetried", BRIDGE, 0, 0, 0, 256,
     [](fakepci::Space &s) { s.drop_writes[reg(BRIDGE, 0x18)] = 1; },
     "Register Offset 18 (1b1a1918h,       0h) Error\n.\n", "", 1, 0, ERRORFLAG_BEFORE, 64, true},
    {"CardDword1CIsRetried", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x1C)] = ALWAYS; },
     "Register Offset 1c (1f1e1d1ch,       0h) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x1c 0x1F1E1D1C 0x00000000\n", 50, 0, 0x2000, 16, true},
    {"CommandBit7ReadsBackAsOne", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.command_bit7_stuck.insert(CARD); },
     "Register Offset  4 ( 7060500h, 7060580h) Error\n", "", 0, 0, ERRORFLAG_BEFORE, 16, true},
    {"CommandByteLastAfterAFailure", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x08)] = ALWAYS; },
     "Register Offset  8 ( b0a0908h,       0h) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x08 0x0B0A0908 0x00000000\n", 50, 0, 0x2000, 16, true},
    {"RefusedWriteEndsAtOnce", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.refuse_writes[reg(CARD, 0x20)] = ALWAYS; },
     "Fatal Error:Couldn't Restore Configuration Successfully !!", "", 0, 1, ERRORFLAG_BEFORE,
     9, false},
    {"FailedReadBackIsAMismatch", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.fail_reads[reg(CARD, 0x10)] = ALWAYS; },
     "Register Offset 10 (13121110h,ffffffffh) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x10 0x13121110 0xFFFFFFFF\n", 50, 0, 0x2000, 16, true},
    {"FailedReadBackOnce", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.fail_reads[reg(CARD, 0x10)] = 1; },
     "Register Offset 10 (13121110h,ffffffffh) Error\n.\n", "", 1, 0, ERRORFLAG_BEFORE, 16, true},
    {"FailedReadBackOfTheCommandIsRetried", CARD, 2, 0, 0, 64,
     [](fakepci::Space &s) { s.fail_reads[reg(CARD, 0x04)] = ALWAYS; },
     "Register Offset  4 ( 7060500h,ffffffffh) Error\n" + DOTS + "\n",
     "0x2000 0x01 0x03 0x02 0x04 0x07060500 0xFFFFFFFF\n", 50, 0, 0x2000, 16, true},
    {"FailedReadBackOfBridgeDword1CIsReported", BRIDGE, 0, 0, 0, 256,
     [](fakepci::Space &s) { s.fail_reads[reg(BRIDGE, 0x1C)] = ALWAYS; },
     "Register Offset 1c (1f1e1d1ch,ffffffffh) Error\n" + DOTS + "\n",
     "0x2000 0x00 0x01 0x00 0x1c 0x1F1E1D1C 0xFFFFFFFF\n", 50, 0, 0x2000, 64, true},
    {"CardRecordTakesTheHeaderOnly", CARD, 2, 0, 0, 256, none, "", "", 0, 0, ERRORFLAG_BEFORE,
     16, true},
    {"CardRecordFullSpace", CARD, 5, 1, 0, 256, none, "", "", 0, 0, ERRORFLAG_BEFORE, 64, true},
    {"FullSpaceStopsAtTheEndOfAHeaderLine", CARD, 2, 1, 0, 64, none, "", "", 0, 0,
     ERRORFLAG_BEFORE, 16, true},
    {"FullSpaceSkipsAnIncompleteDoubleWord", CARD, 2, 1, 0, 63, none, "", "", 0, 0,
     ERRORFLAG_BEFORE, 15, true},
    {"ShortBridgeLine", BRIDGE, 1, 0, 0, 64, none, "", "", 0, 0, ERRORFLAG_BEFORE, 16, true},
    {"LineWithoutTheCommandRegister", CARD, 2, 0, 0, 7, none, "", "", 0, 0, ERRORFLAG_BEFORE,
     1, false},
};

class WritebackCases : public WritebackTest,
                       public ::testing::WithParamInterface<WritebackCase> {};

TEST_P(WritebackCases, ConsoleLogWaitsAndWrites)
{
    const WritebackCase &c = GetParam();
    c.setup(fakepci::space());
    std::string line = restoretest::data_line(c.fields);
    Result r = call(c.function, line.c_str(), c.config_index, c.devcp, c.noerror);

    EXPECT_EQ(r.status, c.result);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.errorflag, c.errorflag);
    EXPECT_EQ(fakepci::waits(), std::vector<unsigned>(c.retries, 10u));
    EXPECT_EQ(fakepci::dword_offsets(c.function), offsets_up_to(c.dwords));

    std::vector<std::string> writes = fakepci::writes(c.function);
    // False for two rows: a refused write ends the run early, and a line of 7 fields has no
    // complete double word at 4.
    if (c.command_last) {
        // Written as 0 with its double word, then alone with its saved value.
        EXPECT_NE(std::find(writes.begin(), writes.end(), "W4 04 07060500"), writes.end());
        EXPECT_EQ(writes.back(), "W1 04 04");
    } else if (!writes.empty()) {
        EXPECT_EQ(writes.back().substr(0, 2), "W4");
    }
    // Every double word without a fault now holds its four fields.
    const fakepci::Space &s = fakepci::space();
    // After a refused write the last counted double word never got its value, so memory is
    // compared for status 0 alone.
    if (c.result == 0)
        for (int i = 0; i < c.dwords; ++i) {
            uint8_t offset = (uint8_t)(4 * i);
            if (s.drop_writes.count(reg(c.function, offset)) ||
                (offset == 4 && s.command_bit7_stuck.count(c.function)))
                continue;
            // Going up one double word adds 4 to each of its bytes with no carry: i = 4 gives
            // 0x13121110 and i = 63 gives 0xFFFEFDFC.
            EXPECT_EQ(s.dword_at(c.function, offset), 0x03020100u + 0x04040404u * i)
                << "double word " << 4 * i;
        }
}

INSTANTIATE_TEST_SUITE_P(Table, WritebackCases, ::testing::ValuesIn(WRITEBACK_CASES),
                         [](const ::testing::TestParamInfo<WritebackCase> &info) {
                             // This becomes part of the test name, so a row's name must be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// The line buffer still holds a longer line read earlier; nothing after the
// terminator of the current one may reach a register.
TEST_F(WritebackTest, TextLeftOverFromALongerLineIsNotWritten)
{
    fakepci::space().add(CARD, 0xAA);
    char stream[1029];
    // 255 - k equals the fill 0xAA in one field only, k = 85, so a double word written from this
    // text could not pass for the fill.
    strcpy(stream, restoretest::data_line(256, [](int k) { return 255 - k; }).c_str());
    // The shorter copy ends after 258 bytes with its terminator; the tail of the longer line stays
    // behind it in the buffer.
    strcpy(stream, restoretest::data_line(64).c_str());
    // With devcp 1 the 64-register limit is off, so the end of the text alone must stop the writes
    // at 16 double words.
    Result r = call(CARD, stream, 3, 1, 0);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(fakepci::dword_offsets(CARD), offsets_up_to(16));
    for (int offset = 0x40; offset < 0x100; offset += 4)
        EXPECT_EQ(fakepci::space().dword_at(CARD, (uint8_t)offset), 0xAAAAAAAAu) << offset;
}

struct FieldCase {
    // Exactly 16 characters, or the fields after it would shift.
    const char *fields;  // four fields for double word 0x10
    uint32_t dword;
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << '"' << c.fields << '"'; }

class FieldConversion : public WritebackTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldConversion, DoubleWordFromFourFields)
{
    std::string line = restoretest::data_line(64);
    line.replace(4 * 0x10, 16, GetParam().fields);
    Result r = call(CARD, line.c_str(), 2, 0, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(fakepci::space().dword_at(CARD, 0x10), GetParam().dword);
}

// A field is read as a decimal number at its start and cut to 8 bits: blank gives 0, 300 gives
// 0x2C, -1 gives 0xFF, 1000 gives 0xE8. In the third row the text splits as '0012', ' 12x', 'x 12'
// and '  +5', which gives 12, 12, 0 and 5.
INSTANTIATE_TEST_SUITE_P(Table, FieldConversion,
                         ::testing::Values(FieldCase{"   0  17 255   1", 0x01FF1100u},
                                           FieldCase{"     300  -1   7", 0x07FF2C00u},
                                           FieldCase{"0012 12xx 12  +5", 0x05000C0Cu},
                                           FieldCase{"1000 256 511-256", 0x00FF00E8u}));

struct VerifiedWriteCase {
    const char *name;
    int width;  // 1: writeagain, 4: writeagaindw
    std::function<void(fakepci::Space &)> setup;
    int16_t result;
    const char *write;  // as the fake recorded it
};

void PrintTo(const VerifiedWriteCase &c, std::ostream *os) { *os << c.name; }

class VerifiedWrites : public WritebackTest,
                       public ::testing::WithParamInterface<VerifiedWriteCase> {};

TEST_P(VerifiedWrites, WaitWriteAndCompare)
{
    const VerifiedWriteCase &c = GetParam();
    c.setup(fakepci::space());
    int16_t status;
    std::string console = restoretest::capture_console(dir.file("console.txt"), [&] {
        // The register number 0x110 goes beyond 8 bits, and the writes are expected at 10: only
        // its low byte takes effect.
        status = c.width == 4 ? writeagaindw(*viewer, 1, 0x1A, 0xCAFEF00Du, 0x110)
                              : writeagain(*viewer, 1, 0x1A, 0x5A, 0x110);
    });
    EXPECT_EQ(status, c.result);
    EXPECT_EQ(console, "");
    // One wait and one write in each row: unlike writeback, these functions do not repeat a failed
    // write.
    EXPECT_EQ(fakepci::waits(), std::vector<unsigned>{c.width == 4 ? 10u : 1u});
    EXPECT_EQ(fakepci::writes(CARD), std::vector<std::string>{c.write});
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifiedWrites,
    ::testing::Values(
        VerifiedWriteCase{"DwordHolds", 4, none, 0, "W4 10 cafef00d"},
        VerifiedWriteCase{"DwordNotKept", 4,
                          [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x10)] = 1; }, 1, "W4 10 cafef00d"},
        VerifiedWriteCase{"DwordReadFails", 4,
                          [](fakepci::Space &s) { s.fail_reads[reg(CARD, 0x10)] = 1; }, 1, "W4 10 cafef00d"},
        VerifiedWriteCase{"DwordRefusedButAlreadyThere", 4,
                          [](fakepci::Space &s) {
                              // The register already holds 0xCAFEF00D, low byte first, and the
                              // write is refused. Result 0 shows that the comparison after the
                              // write decides, not whether the write was accepted.
                              s.functions[CARD][0x10] = 0x0D;
                              s.functions[CARD][0x11] = 0xF0;
                              s.functions[CARD][0x12] = 0xFE;
                              s.functions[CARD][0x13] = 0xCA;
                              s.refuse_writes[reg(CARD, 0x10)] = 1;
                          },
                          0, "W4 10 cafef00d refused"},
        VerifiedWriteCase{"ByteHolds", 1, none, 0, "W1 10 5a"},
        VerifiedWriteCase{"ByteNotKept", 1,
                          [](fakepci::Space &s) { s.drop_writes[reg(CARD, 0x10)] = 1; }, 1, "W1 10 5a"},
        VerifiedWriteCase{"ByteReadFails", 1,
                          [](fakepci::Space &s) { s.fail_reads[reg(CARD, 0x10)] = 1; }, 1, "W1 10 5a"}),
    [](const ::testing::TestParamInfo<VerifiedWriteCase> &info) {
        return std::string(info.param.name);
    });

}  // namespace
