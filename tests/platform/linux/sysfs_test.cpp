// The sysfs access method on a fake tree, a folder the test makes in the
// kernel's layout (devices/DDDD:BB:DD.F a link to the function's folder,
// its file `config`): what a scan finds, reads and writes at each width and
// offset, the reach, and the method chosen by KIT_PCI_METHOD; kepmora and
// relanto store and restore a machine made of such files. The table of
// methods and KIT_PCI_METHOD's form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>

#include "configspace.h"
#include "pcidump.h"
#include "saveformat.h"
#include "settings.h"
#include "testkit.h"

namespace {

const std::string CFGDUMP = KIT_BINARY_DIR "/tests/platform/linux/linux_cfgdump";

// A tree of functions as /sys/bus/pci lays them out.
class FakeSysfs {
public:
    FakeSysfs() { std::filesystem::create_directories(dir_.file("devices")); }

    const std::string &root() const { return dir_.path(); }
    std::string config(const std::string &name) const { return dir_.file("devices/" + name + "/config"); }

    // The function's folder where the kernel keeps it, reached through a
    // link in devices/.
    void add(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string folder = dir_.file("pci0000:00/" + name);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink("../pci0000:00/" + name, dir_.file("devices/" + name));
        testkit::write_file(folder + "/config", std::string(bytes.begin(), bytes.end()));
    }

    std::vector<uint8_t> bytes(const std::string &name) const
    {
        std::string text = testkit::read_file(config(name));
        return std::vector<uint8_t>(text.begin(), text.end());
    }

private:
    testkit::TempDir dir_;
};

// Byte i is i plus `seed`, so that every offset reads apart.
std::vector<uint8_t> pattern(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i + seed);
    return bytes;
}

TEST(SysfsMethod, ScanReadsWritesAndReachOnAFakeTree)
{
    FakeSysfs tree;
    tree.add("0000:00:00.0", pattern(256, 0));
    tree.add("0000:00:1f.7", pattern(256, 0x40));
    tree.add("0000:02:04.1", pattern(4096, 0x80));  // a PCI Express function's 4 KiB
    tree.add("0001:00:00.0", pattern(256, 1));      // another domain
    tree.add("0000:00:20.0", pattern(256, 2));      // no device 20h
    tree.add("0000:00:00.8", pattern(256, 3));      // no function 8
    std::filesystem::create_directories(tree.root() + "/devices/junk");

    std::string why;
    ASSERT_TRUE(linuxhw::sysfs_detect(tree.root(), &why)) << why;
    std::unique_ptr<linuxhw::AccessMethod> method = linuxhw::sysfs_method(tree.root());
    std::vector<unsigned> functions;
    ASSERT_TRUE(method->scan(&functions));
    EXPECT_EQ(functions, (std::vector<unsigned>{0x0000, 0x00FF, 0x0221}));
    EXPECT_EQ(method->name(), "sysfs " + tree.root() + "/devices");
    EXPECT_EQ(method->reach(0x0000), 256u);

    EXPECT_EQ(method->read(0x00FF, 0x00, 4), 0x43424140u);
    EXPECT_EQ(method->read(0x00FF, 0x3E, 2), 0x7F7Eu);
    EXPECT_EQ(method->read(0x00FF, 0xFF, 1), 0x3Fu);
    EXPECT_EQ(method->read(0x0221, 0xFC, 4), 0x7F7E7D7Cu);
    EXPECT_EQ(method->read(0x0000, 0x41, 1), 0x41u);

    // A write changes its own bytes and no others, and reads back.
    std::vector<uint8_t> want = pattern(256, 0);
    ASSERT_TRUE(method->write(0x0000, 0x3C, 4, 0xA1B2C3D4u));
    ASSERT_TRUE(method->write(0x0000, 0x06, 2, 0xBEEF));
    ASSERT_TRUE(method->write(0x0000, 0x41, 1, 0x01));
    want[0x3C] = 0xD4, want[0x3D] = 0xC3, want[0x3E] = 0xB2, want[0x3F] = 0xA1;
    want[0x06] = 0xEF, want[0x07] = 0xBE, want[0x41] = 0x01;
    EXPECT_EQ(tree.bytes("0000:00:00.0"), want);
    EXPECT_EQ(method->read(0x0000, 0x3C, 4), 0xA1B2C3D4u);
    EXPECT_EQ(tree.bytes("0000:00:1f.7"), pattern(256, 0x40)) << "another function written";

    // A function gone since the scan reads all ones and takes no write.
    std::filesystem::remove(tree.config("0000:00:1f.7"));
    EXPECT_EQ(method->read(0x00FF, 0x00, 4), 0xFFFFFFFFu);
    EXPECT_EQ(method->read(0x00FF, 0x00, 2), 0xFFFFu);
    EXPECT_FALSE(method->write(0x00FF, 0x04, 2, 0));
}

// A file of 64 bytes is what the kernel gives a user other than root.
TEST(SysfsMethod, SixtyFourBytesAreTheReachOfAUserOtherThanRoot)
{
    FakeSysfs tree;
    tree.add("0000:00:03.0", pattern(64, 0));
    std::unique_ptr<linuxhw::AccessMethod> method = linuxhw::sysfs_method(tree.root());
    std::vector<unsigned> functions;
    ASSERT_TRUE(method->scan(&functions));
    EXPECT_EQ(method->reach(0x0018), 64u);
}

TEST(SysfsMethod, DetectSaysWhyItCannotRun)
{
    testkit::TempDir dir;
    std::string why;
    EXPECT_FALSE(linuxhw::sysfs_detect(dir.file("none"), &why));
    EXPECT_EQ(why, dir.file("none") + "/devices cannot be read (No such file or directory)");
    testkit::write_file(dir.file("devices"), "");
    EXPECT_FALSE(linuxhw::sysfs_detect(dir.path(), &why));
    EXPECT_EQ(why, dir.file("devices") + " is not a folder this user may read");
}

TEST(AccessMethods, KitPciMethodNamesARowOfTheTable)
{
    ASSERT_GE(linuxhw::ACCESS_METHOD_COUNT, 1u);
    const std::string first = linuxhw::ACCESS_METHODS[0].name;
    EXPECT_EQ(std::string(linuxhw::ACCESS_METHODS[linuxhw::ACCESS_METHOD_COUNT - 1].name), "sysfs");
    struct {
        const char *value;
        const char *row;     // null: refused
        const char *option;  // or why it is refused
    } rows[] = {
        {"", first.c_str(), ""},
        {"sysfs", "sysfs", ""},
        {"sysfs:/tmp/fake", "sysfs", "/tmp/fake"},
        {"sysfs:a:b", "sysfs", "a:b"},
        {"sysfs:", nullptr, "sysfs: names no DIR"},
        {"SYSFS", nullptr, "not an access method"},
        {"sysf", nullptr, "not an access method"},
        {"libpci:x", nullptr, linuxhw::ACCESS_METHOD_COUNT > 1 ? "libpci takes no option" : "not an access method"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        linuxhw::MethodChoice choice;
        std::string why;
        bool ok = linuxhw::parse_method(row.value, &choice, &why);
        EXPECT_EQ(ok, row.row != nullptr) << why;
        if (ok) {
            EXPECT_STREQ(choice.row->name, row.row);
            EXPECT_EQ(choice.option, row.option);
        } else {
            EXPECT_EQ(why.rfind(row.option, 0), 0u) << why;
        }
    }
}

// The refusal names every method of the build with its help line.
TEST(AccessMethods, AMethodOfAnotherNameIsRefusedBeforeAnyRead)
{
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["KIT_PCI_METHOD"] = "sysf";
    testkit::RunResult r = testkit::run({KIT_BINARY_DIR "/linux/kepmora"}, options);
    EXPECT_EQ(r.status, host::SETTING_REFUSED);
    std::string want = "KIT_PCI_METHOD=sysf: not an access method of these programs, which have ";
    for (size_t i = 0; i < linuxhw::ACCESS_METHOD_COUNT; ++i)
        EXPECT_NE(r.err.find(linuxhw::ACCESS_METHODS[i].help), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// linux_cfgdump through KIT_PCI_METHOD=sysfs:ROOT reads the fake tree's
// bytes at every width; with 64-byte files, the first 64 bytes, then 87h
// and the warning; with a ROOT that is not there, no PCI BIOS and why.
TEST(SysfsMethod, ChosenByTheSetting)
{
    FakeSysfs tree;
    tree.add("0000:00:00.0", pattern(256, 0x11));
    tree.add("0000:03:1f.2", pattern(256, 0x22));
    for (int width : {1, 2, 4}) {
        SCOPED_TRACE(width);
        testkit::RunOptions options;
        options.env["KIT_PCI_METHOD"] = "sysfs:" + tree.root();
        testkit::RunResult r = testkit::run({CFGDUMP, std::to_string(width)}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        pcidump::Dump dump;
        std::string error;
        ASSERT_TRUE(pcidump::parse(r.out, &dump, &error)) << error;
        EXPECT_EQ(dump.last_bus, 3);
        ASSERT_EQ(dump.functions.size(), 2u);
        EXPECT_EQ(dump.functions["00:00.0"].bytes, pattern(256, 0x11));
        EXPECT_EQ(dump.functions["03:1f.2"].bytes, pattern(256, 0x22));
    }

    FakeSysfs user;
    user.add("0000:00:00.0", pattern(64, 0x11));
    testkit::RunOptions options;
    options.env["KIT_PCI_METHOD"] = "sysfs:" + user.root();
    testkit::RunResult r = testkit::run({CFGDUMP, "4"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Only the first 64 bytes of each PCI function are accessible without root;"
                     " accesses beyond them fail.\n");
    pcidump::Dump dump;
    std::string error;
    ASSERT_TRUE(pcidump::parse(r.out, &dump, &error)) << error;
    EXPECT_EQ(dump.functions["00:00.0"].bytes, pattern(64, 0x11));
    EXPECT_EQ(dump.functions["00:00.0"].fail_reg, 0x40);
    EXPECT_EQ(dump.functions["00:00.0"].fail_status, 0x87);

    options.env["KIT_PCI_METHOD"] = "sysfs:" + user.root() + "/none";
    r = testkit::run({CFGDUMP, "4"}, options);
    EXPECT_EQ(r.status, 3) << "the installation check";
    EXPECT_EQ(r.err, "sysfs: " + user.root() + "/none/devices cannot be read (No such file or directory)\n");
}

// The machine of the guests' layout (tests/savefile/data: QEMU's bridges
// 1b36:0001 at 00:05.0 and 01:08.0, the card on bus 2) as a fake tree:
// kepmora stores what fixkit-savefile makes of its dump, and after the
// card's registers were cleared (a power cycle), relanto writes them back
// through the files.
TEST(SysfsMethod, StoreAndRestoreOnAFakeTree)
{
    std::string dump_text = testkit::read_file(KIT_SOURCE_DIR "/tests/savefile/data/lspci-xxx-bridges.txt");
    std::vector<saveformat::Record> functions;
    saveformat::Error error;
    ASSERT_TRUE(saveformat::parse_dump(dump_text, &functions, &error)) << error.message;
    FakeSysfs tree;
    std::vector<std::string> card;
    for (const saveformat::Record &f : functions) {
        std::string name = "0000:" + saveformat::address_text(f.bus, f.devfn);
        tree.add(name, f.bytes);
        if (f.bus == 2)
            card.push_back(name);
    }
    ASSERT_FALSE(card.empty());

    testkit::TempDir work;
    testkit::RunOptions options;
    options.cwd = work.path();
    options.env["KIT_PCI_METHOD"] = "sysfs:" + tree.root();
    options.env["KIT_PCI_ALIAS"] = "1b36:0001=1011:0024";
    options.env["PCIFIX_WAITS"] = "record";
    testkit::RunResult r = testkit::run({KIT_BINARY_DIR "/linux/kepmora"}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testkit::read_file(work.file("kepmora.log")), "0x0000");

    // fixkit-savefile's view of the same machine, the bridges as the alias
    // shows them.
    std::string aliased = dump_text;
    for (size_t at = 0; (at = aliased.find("00: 36 1b 01 00 ", at)) != std::string::npos; ++at)
        aliased.replace(at, 16, "00: 11 10 24 00 ");
    testkit::write_file(work.file("machine.lspci"), aliased);
    testkit::RunResult made = testkit::run(
        {KIT_SIM_DIR "/fixkit-savefile", "from-lspci", work.file("machine.lspci"), "-o", work.file("want.txt")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(testkit::read_file(work.file("shed.txt")), testkit::read_file(work.file("want.txt")));

    std::map<std::string, std::vector<uint8_t>> before;
    for (const saveformat::Record &f : functions)
        before["0000:" + saveformat::address_text(f.bus, f.devfn)] = f.bytes;
    for (const std::string &name : card) {
        std::vector<uint8_t> cleared = before[name];
        std::fill(cleared.begin() + 4, cleared.begin() + 0x40, 0);
        cleared[0x0E] = before[name][0x0E];  // the header type stays
        testkit::write_file(tree.config(name), std::string(cleared.begin(), cleared.end()));
    }
    r = testkit::run({KIT_BINARY_DIR "/linux/relanto"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testkit::read_file(work.file("relanto.log")), "0x0000");
    for (const auto &f : before) {
        const std::string &name = f.first;
        SCOPED_TRACE(name);
        std::vector<uint8_t> got = tree.bytes(name);
        ASSERT_EQ(got.size(), f.second.size());
        // Every byte as it was; a file keeps the write of a bridge's
        // identity register, which a device ignores: the alias's.
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()),
                  std::vector<uint8_t>(f.second.begin() + 4, f.second.end()));
        bool bridge = f.second[0] == 0x36 && f.second[1] == 0x1b && f.second[2] == 0x01 && f.second[3] == 0x00;
        std::vector<uint8_t> identity(f.second.begin(), f.second.begin() + 4);
        if (bridge)
            identity = {0x11, 0x10, 0x24, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), identity);
    }
}

// The Linux programs built without libpci (cmake -DKIT_LIBPCI=OFF, as on a
// machine where pkg-config finds none): they need no libpci, have the
// sysfs method alone and take it by default, refuse KIT_PCI_METHOD=libpci,
// and store and restore the fake tree as the programs of this build do.
TEST(SysfsMethod, ProgramsBuildAndRunWithoutLibpci)
{
    std::string readelf = testkit::find_on_path("readelf");
    if (readelf.empty())
        GTEST_SKIP() << "readelf is not installed (package binutils)";
    testkit::TempDir build;
    testkit::RunOptions slow;
    slow.timeout_seconds = 600;
    testkit::RunResult r = testkit::run({KIT_CMAKE, "-S", KIT_SOURCE_DIR, "-B", build.path(), "-DKIT_LIBPCI=OFF",
                                         "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"},
                                        slow);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("reach configuration space through sysfs alone"), std::string::npos) << r.out;
    r = testkit::run({KIT_CMAKE, "--build", build.path(), "-j4", "--target", "linux_kepmora", "linux_relanto",
                      "linux_dorvik"},
                     slow);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bin = build.file("linux/");
    for (const char *program : {"kepmora", "relanto", "dorvik"}) {
        r = testkit::run({readelf, "-d", bin + program});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos);
        EXPECT_EQ(r.out.find("libpci"), std::string::npos) << program << " needs libpci:\n" << r.out;
    }

    testkit::TempDir work;
    testkit::RunOptions options;
    options.cwd = work.path();
    options.env["KIT_PCI_METHOD"] = "libpci";
    r = testkit::run({bin + "kepmora"}, options);
    EXPECT_EQ(r.status, host::SETTING_REFUSED);
    EXPECT_EQ(r.err, "KIT_PCI_METHOD=libpci: not an access method of these programs, which have sysfs[:DIR] ("
                     "the kernel's files /sys/bus/pci/devices/*/config, or DIR/devices/*/config with sysfs:DIR);"
                     " nothing was read.\n");
    // Unset: sysfs on this machine (its help page: the banner and the
    // installation check, reads only).
    options.env.erase("KIT_PCI_METHOD");
    options.env["PCIFIX_TRACE"] = work.file("trace.txt");
    r = testkit::run({bin + "kepmora", "/?"}, options);
    std::string trace = testkit::read_file(work.file("trace.txt"));
    EXPECT_TRUE(trace.find("\nsysfs /sys/bus/pci/devices: ") != std::string::npos ||
                r.err.rfind("sysfs: /sys/bus/pci/devices cannot be read", 0) == 0)
        << trace << r.err;

    std::string dump_text = testkit::read_file(KIT_SOURCE_DIR "/tests/savefile/data/lspci-xxx-bridges.txt");
    std::vector<saveformat::Record> functions;
    saveformat::Error error;
    ASSERT_TRUE(saveformat::parse_dump(dump_text, &functions, &error)) << error.message;
    FakeSysfs tree;
    for (const saveformat::Record &f : functions)
        tree.add("0000:" + saveformat::address_text(f.bus, f.devfn), f.bytes);
    options.env.erase("PCIFIX_TRACE");
    options.env["KIT_PCI_METHOD"] = "sysfs:" + tree.root();
    options.env["KIT_PCI_ALIAS"] = "1b36:0001=1011:0024";
    options.env["PCIFIX_WAITS"] = "record";
    std::string stores[2];
    for (int i = 0; i < 2; ++i) {
        std::string kepmora = i == 0 ? bin + "kepmora" : KIT_BINARY_DIR "/linux/kepmora";
        std::string name = "shed" + std::to_string(i) + ".txt";
        r = testkit::run({kepmora, name}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        stores[i] = testkit::read_file(work.file(name));
    }
    EXPECT_EQ(stores[0], stores[1]);
    r = testkit::run({bin + "relanto", "0", "shed0.txt"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testkit::read_file(work.file("relanto.log")), "0x0000");
}

}  // namespace
