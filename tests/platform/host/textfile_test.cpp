#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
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
// the same file reads the same on the host, and again from its start.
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
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1)
                printed += "fseek=" + std::to_string(fseek(f, 0L, SEEK_SET)) + "\r\n";
            while (fgets(buf.data(), c.limit, f) != nullptr) {
                printed += "[";
                for (const char *p = buf.data(); *p != '\0'; p++)
                    printed += *p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p);
                printed += "]\r\n";
            }
            printed += "NULL feof=" + std::to_string(feof(f) != 0) + " ferror=" + std::to_string(ferror(f) != 0) +
                       "\r\n";
        }
        EXPECT_EQ(textcases::reading(c), printed) << c.what;
        EXPECT_EQ(0, fclose(f));
    }
}

TEST(TextFile, ReportsAFullDisk)
{
    FILE *f = open_text_file("/dev/full", "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "0x0000\n");
    EXPECT_NE(0, fclose(f));
}

// A file to read must be a regular file, as on DOS: a folder, a FIFO (with
// no writer: opened without waiting for one) and a device are refused.
TEST(TextFile, ReadsOnlyRegularFiles)
{
    testkit::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    testkit::write_file(dir.file("file"), "ab\r\n");
    ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
    struct {
        std::string name;
        int error;  // 0: it opens
    } cases[] = {{dir.path(), EISDIR},      {dir.file("fifo"), EINVAL}, {"/dev/null", EINVAL},
                 {dir.file("zero"), EINVAL}, {dir.file("file"), 0},     {dir.file("link"), 0}};
    for (const auto &c : cases) {
        errno = 0;
        FILE *f = open_text_file(c.name.c_str(), "r");
        if (c.error) {
            EXPECT_EQ(nullptr, f) << c.name;
            EXPECT_EQ(c.error, errno) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, f) << c.name;
        char line[8];
        ASSERT_NE(nullptr, fgets(line, sizeof line, f)) << c.name;
        EXPECT_STREQ("ab\n", line);
        EXPECT_EQ(0, fclose(f));
    }
}

// A read that fails is an error, not the end of the file: /proc/self/mem
// is a regular file whose first page is never mapped.
TEST(TextFile, AReadErrorIsNoEndOfFile)
{
    FILE *f = open_text_file("/proc/self/mem", "r");
    ASSERT_NE(nullptr, f);
    char line[16];
    EXPECT_EQ(nullptr, fgets(line, sizeof line, f));
    EXPECT_NE(0, ferror(f));
    EXPECT_EQ(0, feof(f));
    EXPECT_EQ(nullptr, fgets(line, sizeof line, f));
    EXPECT_EQ(0, feof(f));
    fclose(f);
}

// relanto (the simulated one, over this opener) given a folder for its save
// file logs "cannot be opened", as RELANTO.COM does.
TEST(TextFile, RelantoCannotOpenAFolderAsItsSaveFile)
{
    testkit::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("shed.txt").c_str(), 0755), 0);
    testkit::SimFolder{dir.path()}.run("relanto", {"0", "shed.txt"});
    EXPECT_EQ("0x0002", testkit::read_file(dir.file("relanto.log")));
}

TEST(TextFile, RefusesOtherModesAndMissingFiles)
{
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/dir/x", "w"));
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/x", "r"));
    EXPECT_EQ(nullptr, open_text_file("/tmp/x", "a"));
}

}  // namespace
