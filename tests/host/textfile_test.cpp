#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "testkit.h"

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

TEST(TextFile, ReportsAFullDisk)
{
    FILE *f = open_text_file("/dev/full", "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "0x0000\n");
    EXPECT_NE(0, fclose(f));
}

TEST(TextFile, RefusesOtherModesAndMissingFiles)
{
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/dir/x", "w"));
    EXPECT_EQ(nullptr, open_text_file("/nonexistent/x", "r"));
    EXPECT_EQ(nullptr, open_text_file("/tmp/x", "a"));
}

}  // namespace
