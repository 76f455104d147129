// KIT_PCI_ALIAS: its form, what an aliased function answers, and a
// malformed value refused before the programs read anything.
#include <gtest/gtest.h>

#include "alias.h"
#include "settings.h"
#include "testkit.h"

namespace {

using linuxhw::IdentityAlias;

struct ParseCase {
    const char *text;
    // Pairs are {from, to}, each laid out as the 32-bit read of register 0: device in the high
    // half, vendor in the low half. "1b36:0001" is therefore 0x00011b36.
    std::vector<std::pair<uint32_t, uint32_t>> aliases;  // empty with an error
    const char *error;                                    // nullptr when it parses
};

// An empty value is valid and means no aliases. Numbers may be short ("24" is 0024h) and of either
// case, but a fifth digit is refused even when it is a leading zero. A stray comma at either end
// makes an empty item, which the error quotes as "". The same alias given twice is kept twice;
// only two different targets for one identity conflict.
const ParseCase PARSE_CASES[] = {
    {"", {}, nullptr},
    {"1b36:0001=1011:0024", {{0x00011b36, 0x00241011}}, nullptr},
    {"1B36:0001=8086:B152,8086:244e=1011:24",
     {{0x00011b36, 0xB1528086}, {0x244e8086, 0x00241011}},
     nullptr},
    {"1b36:1=1011:24,1b36:0001=1011:0024", {{0x00011b36, 0x00241011}, {0x00011b36, 0x00241011}},
     nullptr},
    {"1b36:0001", {}, "\"1b36:0001\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=", {}, "\"1b36:0001=\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36=1011:0024", {}, "\"1b36=1011:0024\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:00001=1011:0024", {}, "\"1b36:00001=1011:0024\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=1011:002g", {}, "\"1b36:0001=1011:002g\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=1011:0024=8086:b152", {}, "\"1b36:0001=1011:0024=8086:b152\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {" 1b36:0001=1011:0024", {}, "\" 1b36:0001=1011:0024\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=1011:0024,", {}, "\"\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {",1b36:0001=1011:0024", {}, "\"\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=1011:0024;8086:244e=1011:0024", {}, "\"1b36:0001=1011:0024;8086:244e=1011:0024\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
    {"1b36:0001=1011:0024,1b36:0001=8086:b152", {}, "1b36:0001 is given two identities"},
};

TEST(IdentityAlias, ParseTable)
{
    for (const ParseCase &c : PARSE_CASES) {
        SCOPED_TRACE(c.text);
        // The vector starts with a marker entry: a refused value must leave it in place, and a
        // valid one must replace it, even when the new list is empty.
        std::vector<IdentityAlias> aliases{{1, 2}};
        std::string error;
        bool ok = linuxhw::parse_aliases(c.text, &aliases, &error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            ASSERT_EQ(aliases.size(), 1u);  // left alone
            EXPECT_EQ(aliases[0].from, 1u);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(aliases.size(), c.aliases.size());
        for (size_t i = 0; i < aliases.size(); ++i) {
            EXPECT_EQ(aliases[i].from, c.aliases[i].first) << i;
            EXPECT_EQ(aliases[i].to, c.aliases[i].second) << i;
        }
    }
}

// Every read that lies within the identity registers, at each width.
TEST(IdentityAlias, ReadsOfTheIdentityRegisters)
{
    // width is in bytes, and the registers are little-endian: of 0x00241011, register 0 holds 11h,
    // 1 holds 10h, 2 holds 24h and 3 holds 00h. A 2-byte read at register 2 thus gives 0024h.
    struct Case {
        uint8_t reg;
        int width;
        uint32_t value;
    } cases[] = {{0, 4, 0x00241011}, {0, 2, 0x1011}, {2, 2, 0x0024}, {0, 1, 0x11},
                 {1, 1, 0x10},       {2, 1, 0x24},   {3, 1, 0x00}};
    for (const Case &c : cases)
        EXPECT_EQ(linuxhw::aliased_read(0x00241011, c.reg, c.width), c.value)
            << "reg " << int(c.reg) << " width " << c.width;

    std::vector<IdentityAlias> aliases{{0x00011b36, 0x00241011}, {0x244e8086, 0xB1528086}};
    // The lookup compares the whole 32-bit identity and must get past the first entry to find this
    // one. The null check comes first because the next line dereferences the result.
    ASSERT_NE(linuxhw::find_alias(aliases, 0x244e8086), nullptr);
    EXPECT_EQ(linuxhw::find_alias(aliases, 0x244e8086)->to, 0xB1528086u);
    EXPECT_EQ(linuxhw::find_alias(aliases, 0x00051b36), nullptr);  // same vendor, other device
    EXPECT_EQ(linuxhw::find_alias(aliases, 0xFFFFFFFFu), nullptr); // gone: stays absent
}

// Both PCI tools stop as a refused setting does, with the reason, before
// the PCI BIOS is asked anything: no log written, nothing read through
// libpci.
TEST(IdentityAlias, MalformedValueRefusedBeforeAnyRead)
{
    for (const char *tool : {"kepmora", "relanto"}) {
        SCOPED_TRACE(tool);
        testkit::TempDir dir;
        testkit::RunOptions options;
        options.cwd = dir.path();
        // The target has a vendor but no device, so the value fails on its form.
        options.env["KIT_PCI_ALIAS"] = "1b36:0001=1011";
        // A trace is asked for so that a PCI BIOS call or a libpci access made before the refusal
        // would leave a mark to find.
        options.env["PCIFIX_TRACE"] = dir.file("trace");
        testkit::RunResult r = testkit::run({KIT_BINARY_DIR "/linux/" + std::string(tool)}, options);
        EXPECT_EQ(r.status, host::SETTING_REFUSED);
        // The whole of stderr is compared. The value appears twice: once as the setting, once as
        // the quoted item that failed, which here is all of it.
        EXPECT_EQ(r.err, "KIT_PCI_ALIAS=1b36:0001=1011: \"1b36:0001=1011\" is not "
                         "VENDOR:DEVICE=VENDOR:DEVICE (hex); nothing was read.\n");
        EXPECT_FALSE(testkit::file_exists(dir.file(std::string(tool) + ".log")));
        // The tool may stop before it makes a trace file; that counts as an empty trace, in which
        // neither search finds anything.
        std::string trace = testkit::file_exists(dir.file("trace")) ? testkit::read_file(dir.file("trace")) : "";
        EXPECT_EQ(trace.find("libpci"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("int 1a"), std::string::npos) << trace;
    }
}

}  // namespace
