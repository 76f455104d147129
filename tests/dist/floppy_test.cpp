// build/dos/KIT.IMG: what mtools sees on the host, the README for the
// fixture PC's screen, and the floppy in DOSBox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dosbox.h"
#include "kitfiles.h"
#include "testkit.h"

namespace {

const std::string IMAGE = std::string(KIT_DOS_DIR) + "/KIT.IMG";

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The names in the image's root folder, as mdir lists them.
std::vector<std::string> mdir(const std::string &image)
{
    std::vector<std::string> names;
    std::string out = kitfiles::run_ok({"/usr/bin/mdir", "-b", "-i", image, "::"});
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.rfind("::/", 0) == 0)
            names.push_back(line.substr(3));
    }
    return sorted(names);
}

std::string mtype(const std::string &image, const std::string &name)
{
    return kitfiles::run_ok({"/usr/bin/mtype", "-i", image, "::" + name});
}

// "KEPMORA  COM   7,228 ..." rows of a DOS DIR listing, as NAME.EXT.
std::vector<std::string> dir_names(const std::string &listing)
{
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = listing.substr(start, end - start);
        if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory of", 0) == 0)
            continue;
        std::string base = line.substr(0, 8), ext = line.substr(9, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        names.push_back(ext.empty() ? base : base + "." + ext);
    }
    return sorted(names);
}

std::vector<std::string> lines_of(const std::string &text, const std::string &end)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t e; (e = text.find(end, start)) != std::string::npos; start = e + end.size())
        lines.push_back(text.substr(start, e - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The part of the README from the line that starts with `from` up to the
// next line that starts with `to` (or the end).
std::string section(const std::string &text, const std::string &from, const std::string &to)
{
    size_t begin = text.find("\r\n" + from);
    if (begin == std::string::npos)
        return "";
    size_t end = to.empty() ? std::string::npos : text.find("\r\n" + to, begin + 2);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(Floppy, IsA144MbFat12ImageHoldingTheKitAndNoSystemFiles)
{
    ASSERT_TRUE(testkit::file_exists(IMAGE)) << IMAGE << " is missing: mtools (tools/setup.sh)";
    EXPECT_EQ(std::filesystem::file_size(IMAGE), 1474560u);
    const std::string boot = testkit::read_file(IMAGE).substr(0, 512);
    EXPECT_EQ(boot.substr(0x36, 8), "FAT12   ");
    EXPECT_EQ(boot.substr(0x2B, 11), "FIXTURE KIT");
    EXPECT_EQ(static_cast<unsigned char>(boot[0x13]) | static_cast<unsigned char>(boot[0x14]) << 8,
              2880);
    // Exactly the kit: no IO.SYS, COMMAND.COM or other system file.
    EXPECT_EQ(mdir(IMAGE), sorted(kitfiles::FLOPPY));
    for (const std::string &name : kitfiles::FLOPPY)
        EXPECT_EQ(mtype(IMAGE, name), testkit::read_file(std::string(KIT_DOS_DIR) + "/" + name))
            << name << " on the floppy differs from build/dos";
}

TEST(Floppy, ReadmeIsAPlainDosTextForAnEightyColumnScreen)
{
    const std::string text = mtype(IMAGE, "README.TXT");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line has no line end";
    std::vector<std::string> lines = lines_of(text, "\r\n");
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        EXPECT_LT(line.size(), 80u) << "line " << i + 1 << ": " << line;
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E)
                << "line " << i + 1 << " holds byte " << static_cast<int>(c) << ": " << line;
    }
    EXPECT_NE(lines[0].find("FIXTURE KIT " KIT_VERSION), std::string::npos) << lines[0];

    // Each program's command line, and the codes a user meets.
    struct Section {
        std::string from, to;
        std::vector<std::string> codes;
    };
    const std::vector<Section> sections = {
        {"KEPMORA [SAVEFILE]", "RELANTO [WBFLAG",
         {"0x0000", "0x0002", "0x0010", "0x0011", "0x0012", "0x0020", "0x0100", "SHED.BAK", "KEPMORA /?"}},
        {"RELANTO [WBFLAG [SAVEFILE]]", "DORVIK ",
         {"0x2001", "0x2002", "0x2000", "0x0000", "0x0002", "0x0003", "0x0004", "0x1000", "ERRORLEVEL 0",
          "             2", "             1"}},
        {"DORVIK /Cn /Sx /ON|/OFF", "THE CYCLE", {"ERRORLEVEL 0", "255", "Power On OK"}},
        {"THE CYCLE", "", {"CYCLE [COM1|COM2] [1|2|A]", "KEPMORA\r\n", "DORVIK /C1 /S1 /OFF\r\n",
                           "DORVIK /C1 /S1 /ON /N\r\n", "RELANTO\r\n", "CYCLE.LOG", "ERRORLEVEL 3"}},
        {"PCITRACE [/B KB]", "", {"PCITRACE /W FILE", "PCITRACE /U", "/B 1 to 56", "ERRORLEVEL 1"}},
    };
    for (const Section &s : sections) {
        const std::string part = section(text, s.from, s.to);
        ASSERT_FALSE(part.empty()) << "no section " << s.from;
        for (const std::string &code : s.codes)
            EXPECT_NE(part.find(code), std::string::npos) << s.from << " lacks " << code;
    }
}

// A fixture PC's DOS: the floppy on A:, its listing, its README, KEPMORA and
// CYCLE run from it (DOSBox has no PCI BIOS), the log written to the floppy.
TEST(Floppy, InDosbox)
{
    testkit::TempDir dir;
    const std::string copy = dir.file("KIT.IMG");
    std::filesystem::copy_file(IMAGE, copy);
    std::filesystem::create_directory(dir.file("c"));
    dosbox::Options options;
    options.autoexec = {"imgmount a \"" + copy + "\" -t floppy", "a:"};
    std::vector<dosbox::Result> results =
        dosbox::run_commands(dir.file("c"), {"DIR", "TYPE README.TXT", "KEPMORA", "DEL KEPMORA.LOG", "CALL CYCLE"}, options);
    for (const dosbox::Result &r : results)
        ASSERT_TRUE(r.finished) << r.log;

    EXPECT_EQ(dir_names(results[0].console), mdir(IMAGE)) << results[0].console;
    EXPECT_EQ(results[1].console, testkit::read_file(std::string(KIT_DOS_DIR) + "/README.TXT"));
    EXPECT_EQ(results[2].console,
              kitfiles::banner("Kepmora", "\r\n") + "PCI BIOS not present\r\n\r\n" +
                  "The pci bios is not present !!\r\n" +
                  "Nothing was stored: there is no shed.txt; there is no shed.bak.\r\n");
    EXPECT_EQ(results[2].exit_code, 1);
    // CYCLE runs KEPMORA from the floppy (the log comes back) and stops at
    // the failed store with its ERRORLEVEL, before DORVIK (which would leave
    // 255: COM1 is absent). A called batch file's output is not redirected.
    EXPECT_EQ(results[4].exit_code, 1);

    // The failed stores made no save file (and left no temporary one);
    // CYCLE.LOG records the step that ran.
    std::vector<std::string> after = sorted(kitfiles::FLOPPY);
    for (const char *name : {"KEPMORA.LOG", "CYCLE.LOG"})
        after.push_back(name);
    EXPECT_EQ(mdir(copy), sorted(after));
    EXPECT_EQ(mtype(copy, "KEPMORA.LOG"), "0x0100");
    EXPECT_EQ(mtype(copy, "CYCLE.LOG"), "CYCLE (slot 1, COM1)\r\n0x0100 KEPMORA (ERRORLEVEL 1)\r\n"
                                        "CYCLE: 0 of 1 cycle ran: the store failed (ERRORLEVEL 1)\r\n");
    EXPECT_TRUE(kitfiles::files_under(dir.file("c")).empty()) << "KEPMORA wrote to C:";
}

}  // namespace
