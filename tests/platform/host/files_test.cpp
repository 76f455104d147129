// The host seam's file services: what a name holds, one file or two, a file
// put in the place of another with the previous one kept, links and second
// names included, and why a file call failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform.h"
#include "testkit.h"

namespace {

// What a name leads to: its bytes, "link->TARGET" for a symbolic link
// (followed), "none".
std::string holds(const std::string &path)
{
    char target[256];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    std::string link = n > 0 ? "link->" + std::string(target, (size_t)n) + ":" : "";
    if (!testkit::file_exists(path))
        return link + "none";
    return link + testkit::read_file(path);
}

TEST(Files, ReplaceKeepsThePreviousFileAsTheBackup)
{
    struct Row {
        const char *what;
        // Set up in a fresh folder beside new.tmp ("new"): shed.txt holds
        // "old" and shed.bak "older" unless a row says otherwise.
        void (*setup)(const testkit::TempDir &);
        bool backup;                 // replace_file is given shed.bak
        std::string name, bak;       // afterwards
        std::string other;           // other.txt afterwards, when the row made one
    } rows[] = {
        {"plain", [](const testkit::TempDir &) {}, true, "new", "old", ""},
        {"no previous file",
         [](const testkit::TempDir &d) { std::remove(d.file("shed.txt").c_str()); }, true, "new", "older", ""},
        {"no backup wanted", [](const testkit::TempDir &) {}, false, "new", "older", ""},
        {"no older backup",
         [](const testkit::TempDir &d) { std::remove(d.file("shed.bak").c_str()); }, true, "new", "old", ""},
        // shed.txt a symbolic link to shed.bak: the backup is the file.
        {"link to the backup",
         [](const testkit::TempDir &d) {
             std::remove(d.file("shed.txt").c_str());
             testkit::write_file(d.file("shed.bak"), "old");
             ASSERT_EQ(0, symlink("shed.bak", d.file("shed.txt").c_str()));
         },
         true, "new", "old", ""},
        {"second hard link to the backup",
         [](const testkit::TempDir &d) {
             std::remove(d.file("shed.txt").c_str());
             testkit::write_file(d.file("shed.bak"), "old");
             ASSERT_EQ(0, link(d.file("shed.bak").c_str(), d.file("shed.txt").c_str()));
         },
         true, "new", "old", ""},
        // shed.bak a link to shed.txt: the previous file takes its place.
        {"backup a link to the file",
         [](const testkit::TempDir &d) {
             std::remove(d.file("shed.bak").c_str());
             ASSERT_EQ(0, symlink("shed.txt", d.file("shed.bak").c_str()));
         },
         true, "new", "old", ""},
        // shed.txt a link elsewhere: the link becomes the backup, its
        // target untouched.
        {"link to another file",
         [](const testkit::TempDir &d) {
             std::remove(d.file("shed.txt").c_str());
             testkit::write_file(d.file("other.txt"), "old");
             ASSERT_EQ(0, symlink("other.txt", d.file("shed.txt").c_str()));
         },
         true, "new", "link->other.txt:old", "old"},
        {"a dangling link",
         [](const testkit::TempDir &d) {
             std::remove(d.file("shed.txt").c_str());
             ASSERT_EQ(0, symlink("missing.txt", d.file("shed.txt").c_str()));
         },
         true, "new", "link->missing.txt:none", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testkit::TempDir dir;
        testkit::write_file(dir.file("new.tmp"), "new");
        testkit::write_file(dir.file("shed.txt"), "old");
        testkit::write_file(dir.file("shed.bak"), "older");
        row.setup(dir);
        ASSERT_FALSE(HasFatalFailure());
        std::string bak = dir.file("shed.bak");
        EXPECT_EQ(0, replace_file(dir.file("new.tmp").c_str(), dir.file("shed.txt").c_str(),
                                  row.backup ? bak.c_str() : nullptr));
        EXPECT_EQ(row.name, holds(dir.file("shed.txt")));
        EXPECT_EQ(row.bak, holds(bak));
        EXPECT_FALSE(testkit::file_exists(dir.file("new.tmp")));
        if (!row.other.empty()) {
            EXPECT_EQ(row.other, holds(dir.file("other.txt")));
        }
    }
}

// A backup name that cannot be taken: the previous file stays, and so does
// the new one, for its caller to remove.
TEST(Files, ReplaceThatFailsLeavesTheFiles)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("new.tmp"), "new");
    testkit::write_file(dir.file("shed.txt"), "old");
    ASSERT_EQ(0, mkdir(dir.file("shed.bak").c_str(), 0755));
    EXPECT_EQ(-1, replace_file(dir.file("new.tmp").c_str(), dir.file("shed.txt").c_str(),
                               dir.file("shed.bak").c_str()));
    EXPECT_EQ(FILE_ERROR_FOLDER, file_error());
    EXPECT_EQ("old", holds(dir.file("shed.txt")));
    EXPECT_EQ("new", holds(dir.file("new.tmp")));

    EXPECT_EQ(-1, replace_file(dir.file("gone.tmp").c_str(), dir.file("shed.txt").c_str(), nullptr));
    EXPECT_EQ(FILE_ERROR_NO_FILE, file_error());
    EXPECT_EQ("old", holds(dir.file("shed.txt")));
}

TEST(Files, InfoAndSameFile)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("file"), "x");
    testkit::write_file(dir.file("ro"), "x");
    ASSERT_EQ(0, chmod(dir.file("ro").c_str(), 0444));
    ASSERT_EQ(0, symlink("file", dir.file("link").c_str()));
    ASSERT_EQ(0, symlink("missing", dir.file("dangling").c_str()));
    ASSERT_EQ(0, link(dir.file("file").c_str(), dir.file("second").c_str()));
    struct tm when = {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 1;
    when.tm_hour = 10;
    when.tm_min = 12;
    when.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.file("file").c_str(), times, 0));

    struct {
        std::string name;
        int kind, read_only;
    } rows[] = {
        {dir.file("file"), FILE_REGULAR, 0},       {dir.file("ro"), FILE_REGULAR, 1},
        {dir.file("link"), FILE_REGULAR, 0},       {dir.file("dangling"), FILE_ABSENT, 0},
        {dir.path(), FILE_FOLDER, 0},              {"/dev/null", FILE_DEVICE, 0},
        {dir.file("none"), FILE_ABSENT, 0},        {dir.file("none/x"), FILE_ABSENT, 0},
    };
    for (const auto &row : rows) {
        file_info info;
        get_file_info(row.name.c_str(), &info);
        EXPECT_EQ(row.kind, info.kind) << row.name;
        EXPECT_EQ(row.read_only, info.read_only) << row.name;
    }
    file_info info;
    get_file_info(dir.file("link").c_str(), &info);
    EXPECT_EQ((std::vector<int>{2024, 5, 1, 10, 12}),
              (std::vector<int>{info.year, info.month, info.day, info.hour, info.minute}));

    EXPECT_EQ(1, same_file(dir.file("file").c_str(), dir.file("link").c_str()));
    EXPECT_EQ(1, same_file(dir.file("file").c_str(), dir.file("second").c_str()));
    EXPECT_EQ(1, same_file(dir.file("file").c_str(), (dir.path() + "/./file").c_str()));
    EXPECT_EQ(0, same_file(dir.file("file").c_str(), dir.file("ro").c_str()));
    EXPECT_EQ(0, same_file(dir.file("none").c_str(), dir.file("none").c_str()));
}

// "wx" makes a new file and nothing else: not through a link, not over a
// file; and each failure says why.
TEST(Files, NewFilesAndWhyOpensFail)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("there"), "kept");
    testkit::write_file(dir.file("target"), "kept");
    ASSERT_EQ(0, symlink("target", dir.file("link").c_str()));
    ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755));
    testkit::write_file(dir.file("ro"), "kept");
    ASSERT_EQ(0, chmod(dir.file("ro").c_str(), 0444));
    struct {
        std::string name;
        const char *mode;
        int error;  // FILE_ERROR_NONE: it opens
    } rows[] = {
        {dir.file("new"), "wx", FILE_ERROR_NONE},
        {dir.file("there"), "wx", FILE_ERROR_EXISTS},
        {dir.file("link"), "wx", FILE_ERROR_EXISTS},
        {dir.file("folder"), "wx", FILE_ERROR_EXISTS},
        {dir.file("folder"), "w", FILE_ERROR_FOLDER},
        {dir.file("folder"), "r", FILE_ERROR_FOLDER},
        {dir.file("none/x"), "wx", FILE_ERROR_NO_FOLDER},
        {dir.file("none/x"), "r", FILE_ERROR_NO_FOLDER},
        {dir.file("there/x"), "w", FILE_ERROR_NO_FOLDER},
        {dir.file("none"), "r", FILE_ERROR_NO_FILE},
        {"/dev/null", "r", FILE_ERROR_NOT_REGULAR},
        {dir.file(std::string(300, 'n')), "w", FILE_ERROR_NAME_TOO_LONG},
    };
    for (const auto &row : rows) {
        FILE *f = open_text_file(row.name.c_str(), row.mode);
        if (row.error == FILE_ERROR_NONE) {
            ASSERT_NE(nullptr, f) << row.name;
            EXPECT_EQ(0, fclose(f));
            continue;
        }
        EXPECT_EQ(nullptr, f) << row.name << " " << row.mode;
        EXPECT_EQ(row.error, file_error()) << row.name << " " << row.mode << ": " << file_error_text(file_error());
    }
    EXPECT_EQ("kept", testkit::read_file(dir.file("there")));
    EXPECT_EQ("kept", testkit::read_file(dir.file("target")));

    // A write that fails: the disk is full.
    FILE *f = open_text_file("/dev/full", "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "0x0000\n");
    EXPECT_NE(0, fclose(f));
    EXPECT_EQ(FILE_ERROR_FULL, file_error());
    EXPECT_STREQ("the disk is full", file_error_text(file_error()));
}

}  // namespace
