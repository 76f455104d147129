// rs232Write and rs232Read against a scripted line.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dorvik_api.h"
#include "fake_seam.h"

namespace {

// One write scenario. The expected bytes are compared whole, so a missing, extra or reordered byte
// fails the row.
struct WriteCase {
    const char *name;
    int port;
    char stop;
    std::string command;
    std::string line;  // bytes expected on the port
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing row would
// print as raw bytes.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

// The last row changes the stop character, so a terminator fixed at 6 would fail: AB must go out
// as AB#. An empty command still sends one byte.
const WriteCase kWriteCases[] = {
    {"PowerCommand", 0, 6, "P1S1", "\x50\x31\x53\x31\x06"},
    {"EmptyString", 0, 6, "", "\x06"},
    {"StatusRequestOnCom2", 1, 6, "RR3", "RR3\x06"},
    {"StopCharacterFromGlobal", 0, '#', "AB", "AB#"},
};

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTest, PutsCommandAndStopCharacterOnTheLine)
{
    const WriteCase &c = GetParam();
    fake::reset();
    portnum = uint16_t(c.port);
    stopchar = c.stop;
    std::vector<char> cmd(c.command.begin(), c.command.end());
    cmd.push_back('\0');

    EXPECT_EQ(1, rs232Write(cmd.data()));

    EXPECT_EQ(c.line, fake::seam().sent[c.port]);
    // 1 - c.port is the other port, which must stay silent.
    EXPECT_EQ("", fake::seam().sent[1 - c.port]);
    EXPECT_EQ(0, fake::seam().receive_calls[0] + fake::seam().receive_calls[1]);
}

// GoogleTest wants test names unique and free of spaces and punctuation, hence the CamelCase names
// in the table.
INSTANTIATE_TEST_SUITE_P(SerialLink, WriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ReadCase {
    const char *name;
    std::string line;                  // bytes the line delivers
    fake::WhenEmpty when_empty;        // after they are used up
    // Runs parallel to calls, one entry per read; a shorter calls would be indexed past its end.
    std::vector<std::string> replies;  // what successive reads leave (and return the length of)
    std::vector<int> calls;            // receive calls each read makes
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// Must stay above kReadCases, whose initializers concatenate it: within a file, such objects are
// initialized in order of definition.
const std::string kSixteen = "ABCDEFGHIJKLMNOP";

// A read stores at most 16 characters, stop character included, but discarded grave accents still
// cost receive calls: 16 stored plus 3 accents make 19. A time-out costs one call too, so R4 and
// then silence takes 3. With endless accents each read gives up after 1024 calls, stored
// characters included.
const ReadCase kReadCases[] = {
    {"ReplyWithStopCharacter", "R44\x06", fake::WhenEmpty::timeout, {"R44\x06"}, {4}},
    {"GraveAccentsAnywhere", "``R`4``4`\x06", fake::WhenEmpty::timeout, {"R44\x06"}, {10}},
    {"GraveAccentsNotCounted", "`A`BCDEFGHIJKLM`NO\x06`Z\x06", fake::WhenEmpty::timeout,
     {"ABCDEFGHIJKLMNO\x06", "Z\x06"}, {19, 3}},
    {"TwentyCharactersWithoutStop", kSixteen + "QRS\x06", fake::WhenEmpty::timeout,
     {kSixteen, "QRS\x06"}, {16, 4}},
    {"StopCharacterAsSixteenth", "ABCDEFGHIJKLMNO\x06Z\x06", fake::WhenEmpty::timeout,
     {"ABCDEFGHIJKLMNO\x06", "Z\x06"}, {16, 2}},
    // A time-out ends the read at once, and its AL is no character.
    {"SilentLine", "", fake::WhenEmpty::timeout, {"", ""}, {1, 1}},
    {"SilentAfterPartReply", "R4", fake::WhenEmpty::timeout, {"R4"}, {3}},
    {"ReceivedNulCounts", std::string("\0K\x06", 3), fake::WhenEmpty::timeout, {std::string("\0K\x06", 3)}, {3}},
    {"EndlessGraveAccents", "", fake::WhenEmpty::filler, {"", ""}, {1024, 1024}},
    {"PartReplyThenEndlessGraveAccents", "R4", fake::WhenEmpty::filler, {"R4"}, {1024}},
};

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, LeavesReplyAsString)
{
    const ReadCase &c = GetParam();
    fake::reset();
    fake::Seam &s = fake::seam();
    portnum = 1;
    stopchar = 6;
    s.rx[1].assign(c.line.begin(), c.line.end());
    s.when_empty = c.when_empty;
    // Non-zero, so a time-out's AL wrongly stored as a character would show up in the reply.
    s.timeout_byte = 'T';

    for (size_t i = 0; i < c.replies.size(); i++) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        char buf[40];
        memset(buf, 0x55, sizeof buf);
        // The counter runs on across the reads of a row, so each read is measured by difference.
        int before = s.receive_calls[1];

        int stored = rs232Read(buf);

        // Fatal on mismatch, because stored then serves as a length and an index into buf.
        ASSERT_EQ(int(c.replies[i].size()), stored);
        EXPECT_EQ(c.replies[i], std::string(buf, size_t(stored)));
        EXPECT_EQ(0, buf[stored]) << "no NUL after the reply";
        // 16 characters and the NUL fill bytes 0 to 16; from 17 on the 0x55 pattern must survive.
        for (size_t k = 17; k < sizeof buf; k++)
            ASSERT_EQ(0x55, buf[k]) << "byte " << k << " written";
        EXPECT_EQ(c.calls[i], s.receive_calls[1] - before);
    }
    EXPECT_EQ(0, s.receive_calls[0]);
    EXPECT_EQ("", s.sent[0] + s.sent[1]);
}

INSTANTIATE_TEST_SUITE_P(SerialLink, ReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ConvCase {
    const char *name;
    std::string reply;
    unsigned status;
};

void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

// Only positions 1 and 2 count: 7A4FF gives A4. A single digit before the stop is the low one, so
// R4 gives 04, while a non-digit at position 1 gives 0 whatever follows. The split literal keeps
// \0 from absorbing 44 as an octal escape.
const ConvCase kConvCases[] = {
    {"TwoDigits", "R44\x06", 0x44},
    {"LowerCaseDigits", "Rc4\x06", 0xC4},
    {"OnlyPositionsOneAndTwo", "7A4FF\x06", 0xA4},
    {"OneDigitThenStop", "R4\x06", 0x04},
    {"NonHexPositionOne", "RZ4\x06", 0x00},
    {"OneCharacterReply", "\x06", 0x00},
    {"NulAtPositionOne", std::string("R\0" "44", 4), 0x00},
};

class ConvTest : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvTest, ReadsStatusByte)
{
    const ConvCase &c = GetParam();
    char buf[17];
    memset(buf, 'F', sizeof buf);  // hex digits past the end must not count
    // The extra byte copies the terminating NUL; memcpy also carries a NUL inside the reply, where
    // strcpy would stop.
    memcpy(buf, c.reply.c_str(), c.reply.size() + 1);
    EXPECT_EQ(c.status, Orvex_Com_Conv(buf));
}

INSTANTIATE_TEST_SUITE_P(StatusByte, ConvTest, ::testing::ValuesIn(kConvCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
