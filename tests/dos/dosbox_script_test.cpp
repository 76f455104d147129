// tools/dosbox.sh's own choices: without --drive, drive C: is a folder of
// its own in the current folder, named on the script's first line, and the
// programs' files land there, not among the built programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dosbox.h"
#include "testkit.h"

namespace {

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DosboxScript, DefaultDriveIsAFolderOfItsOwnInTheCurrentFolder)
{
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["BUILD_DIR"] = KIT_BINARY_DIR;
    options.env["PCIFIX_FIXTURE"] = "";
    options.timeout_seconds = 180;
    testkit::RunResult r = testkit::run({std::string(KIT_SOURCE_DIR) + "/tools/dosbox.sh", "-c", "KEPMORA"}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string drive = std::filesystem::canonical(dir.path()).string() + "/dosdrive";
    EXPECT_EQ(r.err, "tools/dosbox.sh: drive C: is " + drive + "\n");
    EXPECT_NE(r.out.find("Store the configuration of device 7030\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(drive), std::vector<std::string>({"KEPMORA.LOG", "SHED.TXT"}));
    EXPECT_EQ(testkit::read_file(drive + "/KEPMORA.LOG"), "0x0000");
    EXPECT_TRUE(testkit::file_exists(dir.file("fixture.txt")));
}

}  // namespace
