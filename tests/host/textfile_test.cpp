/*
 * Checks open_text_file, whose stream turns LF into CR LF when writing and CR LF into LF when
 * reading. The raw bytes are read or written through testkit, so both directions are held against
 * exact contents. The other tests cover the table of line reads, a full device and refused opens.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "testkit.h"
#include "text_read_cases.h"

namespace {

TEST(TextFile, WritesCrLfAndReadsItBackAsLf)
{
    testkit::TempDir dir;
    std::string path = dir.file("t.txt");
    FILE *f = open_text_file(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "%4d%4d\n", 0, 255);
    fprintf(f, "a\n\nb\rc");
    EXPECT_EQ(0, fclose(f));
    EXPECT_EQ("   0 255\r\na\r\n\r\nb\rc", testkit::read_file(path));

    f = open_text_file(path.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // Nine characters and the NUL fit: the eight of "   0 255" and one LF. A CR left in would push
    // the LF into the next read.
    char line[10];
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("   0 255\n", line);  // exactly fills the buffer
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("a\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("b\rc", line);  // a lone CR is kept
    EXPECT_EQ(nullptr, fgets(line, sizeof line, f));
    fclose(f);
}

// The DOS runtime's table of line reads (Ctrl-Z, NUL, lone CR, limits):
// the same file reads the same on the host.
TEST(TextFile, LineReadsAsOnDos)
{
    testkit::TempDir dir;
    std::string path = dir.file("in.txt");
    for (const textcases::LineReadCase &c : textcases::line_read_cases()) {
        testkit::write_file(path, c.file);
        FILE *f = open_text_file(path.c_str(), "r");
        ASSERT_NE(nullptr, f) << c.what;
        std::vector<char> buf((size_t)c.limit);
        std::string printed;
        // Each read prints as one bracketed piece, so the expected text also shows where the limit
        // split a line.
        while (fgets(buf.data(), c.limit, f) != nullptr) {
            printed += "[";
            for (const char *p = buf.data(); *p != '\0'; p++)
                printed += *p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p);
            printed += "]\r\n";
        }
        printed += "NULL feof=" + std::to_string(feof(f) != 0) + " ferror=" + std::to_string(ferror(f) != 0) +
                   "\r\n";
        EXPECT_EQ(c.expected + "NULL feof=1 ferror=0\r\n", printed) << c.what;
        EXPECT_EQ(0, fclose(f));
    }
}

TEST(TextFile, ReportsAFullDisk)
{
    FILE *f = open_text_file("/dev/full", "w");
    ASSERT_NE(nullptr, f);
    // So little text can wait in the stream's buffer, so the error is looked for at fclose, which
    // has to flush it.
    fprintf(f, "0x0000\n");
    EXPECT_NE(0, fclose(f));
}

TEST(TextFile, RefusesOtherModesAndMissingFiles)
{
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/dir/x", "w"));
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/x", "r"));
    // /tmp exists, so here it is the mode that is refused.
    EXPECT_EQ(nullptr, open_text_file("/tmp/x", "a"));
}

}  // namespace
