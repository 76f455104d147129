// The emulated PCI BIOS over each access method of the build (libpci,
// sysfs) against what lspci shows of this machine's own PCI functions.
// Reads only: nothing here writes to a configuration register.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "backend.h"
#include "configspace.h"
#include "pcidump.h"
#include "platform.h"
#include "testkit.h"

namespace {

const std::string CFGDUMP = KIT_BINARY_DIR "/tests/platform/linux/linux_cfgdump";
const char *const NOT_ROOT_WARNING =
    "Only the first 64 bytes of each PCI function are accessible without root;"
    " accesses beyond them fail.\n";

// lspci's view of domain 0: all 256 bytes as root, 64 otherwise.
struct Lspci {
    pcidump::Dump dump;
    std::string skip;  // why there is nothing to compare with
};

const Lspci &lspci()
{
    static Lspci result = [] {
        Lspci l;
        std::string path = testkit::lspci_path();
        if (path.empty()) {
            l.skip = "lspci is not installed";
            return l;
        }
        testkit::RunResult r = testkit::run({path, "-D", geteuid() == 0 ? "-xxx" : "-x"});
        std::string error;
        if (r.status != 0 || !pcidump::parse(r.out, &l.dump, &error)) {
            l.skip = "lspci gave nothing to compare with: " + r.err + error;
            return l;
        }
        if (l.dump.functions.empty())
            l.skip = "lspci finds no PCI function in domain 0 (a container?)";
        return l;
    }();
    return result;
}

int lspci_last_bus()
{
    int last = 0;
    for (const auto &f : lspci().dump.functions)
        last = std::max(last, std::stoi(f.first.substr(0, 2), nullptr, 16));
    return last;
}

uint16_t word_at(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

std::string hex(const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    std::string s;
    char buf[4];
    for (size_t i = from; i < to && i < bytes.size(); ++i) {
        snprintf(buf, sizeof buf, "%02x ", bytes[i]);
        s += buf;
    }
    return s;
}

// Each function's bytes, 16 to a row, so that a mismatch names its row.
void expect_same_rows(const std::string &address, const std::vector<uint8_t> &got,
                      const std::vector<uint8_t> &want, size_t count)
{
    ASSERT_GE(want.size(), count) << address;
    ASSERT_EQ(got.size(), count) << address;
    for (size_t row = 0; row < count; row += 16)
        EXPECT_EQ(hex(got, row, row + 16), hex(want, row, row + 16))
            << address << " row " << std::hex << row;
}

// The access methods of this build, by name.
std::vector<std::string> methods()
{
    std::vector<std::string> names;
    for (size_t i = 0; i < linuxhw::ACCESS_METHOD_COUNT; ++i)
        names.push_back(linuxhw::ACCESS_METHODS[i].name);
    return names;
}

pcidump::Dump run_cfgdump(const std::string &method, const std::vector<std::string> &argv, std::string *err,
                          testkit::RunOptions options = testkit::RunOptions())
{
    options.env["KIT_PCI_METHOD"] = method;
    testkit::RunResult r = testkit::run(argv, options);
    *err = r.err;
    pcidump::Dump dump;
    std::string error;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pcidump::parse(r.out, &dump, &error)) << error;
    return dump;
}

class ConfigReads : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override
    {
        if (!lspci().skip.empty())
            GTEST_SKIP() << lspci().skip;
    }
};

// Every function through B108h, B109h or B10Ah, byte for byte as lspci
// shows it; the same functions, and the installation check's last bus.
TEST_P(ConfigReads, MatchLspci)
{
    std::string err;
    pcidump::Dump got =
        run_cfgdump(std::get<0>(GetParam()), {CFGDUMP, std::to_string(std::get<1>(GetParam()))}, &err);
    const pcidump::Dump &want = lspci().dump;
    EXPECT_EQ(got.last_bus, lspci_last_bus());
    std::set<std::string> got_addresses, want_addresses;
    for (const auto &f : got.functions)
        got_addresses.insert(f.first);
    for (const auto &f : want.functions)
        want_addresses.insert(f.first);
    ASSERT_EQ(got_addresses, want_addresses);
    bool root = geteuid() == 0;
    for (const auto &f : got.functions) {
        SCOPED_TRACE(f.first);
        expect_same_rows(f.first, f.second.bytes, want.functions.at(f.first).bytes, root ? 256 : 64);
        EXPECT_EQ(f.second.fail_reg, root ? -1 : 0x40);
        EXPECT_EQ(f.second.fail_status, root ? -1 : 0x87);
    }
    EXPECT_EQ(err, root ? "" : NOT_ROOT_WARNING);
}

INSTANTIATE_TEST_SUITE_P(Widths, ConfigReads,
                         ::testing::Combine(::testing::ValuesIn(methods()), ::testing::Values(1, 2, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>> &p) {
                             return std::get<0>(p.param) + "_width" + std::to_string(std::get<1>(p.param));
                         });

// KIT_PCI_ALIAS on the first function lspci lists: its identity reads as
// the alias at every width, every other byte as lspci shows it, and the
// other functions are untouched.
TEST(IdentityAliasOnThisMachine, AliasedIdentityAtEveryWidth)
{
    if (!lspci().skip.empty())
        GTEST_SKIP() << lspci().skip;
    const auto &want = lspci().dump.functions;
    const auto &first = *want.begin();
    char alias[64];
    snprintf(alias, sizeof alias, "%04x:%04x=1011:0024", word_at(first.second.bytes, 0),
             word_at(first.second.bytes, 2));
    testkit::RunOptions options;
    options.env["KIT_PCI_ALIAS"] = alias;
    size_t count = geteuid() == 0 ? 256 : 64;
    for (const std::string &method : methods()) {
        for (int width : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << method << " " << alias << " width " << width);
            std::string err;
            pcidump::Dump got = run_cfgdump(method, {CFGDUMP, std::to_string(width)}, &err, options);
            for (const auto &f : want) {
                ASSERT_TRUE(got.functions.count(f.first)) << f.first;
                std::vector<uint8_t> expected = f.second.bytes;
                bool same_identity = word_at(expected, 0) == word_at(first.second.bytes, 0) &&
                                     word_at(expected, 2) == word_at(first.second.bytes, 2);
                if (same_identity) {
                    const uint8_t aliased[4] = {0x11, 0x10, 0x24, 0x00};
                    std::copy(aliased, aliased + 4, expected.begin());
                }
                expect_same_rows(f.first, got.functions.at(f.first).bytes, expected, count);
            }
        }
    }
}

// Run by an unprivileged user, the same program reaches the first 64 bytes
// of each function, fails beyond them with 87h and says why, once.
TEST(ConfigReadsWithoutRoot, FirstSixtyFourBytesThenFailure)
{
    if (!lspci().skip.empty())
        GTEST_SKIP() << lspci().skip;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a program as another user (ConfigReads covers this user)";
    std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0)
        GTEST_SKIP() << "setpriv is not installed";
    testkit::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string helper = dir.file("linux_cfgdump");
    testkit::write_file(helper, testkit::read_file(CFGDUMP));
    ASSERT_EQ(chmod(helper.c_str(), 0755), 0);

    for (const std::string &method : methods()) {
        SCOPED_TRACE(method);
        std::string err;
        pcidump::Dump got = run_cfgdump(
            method, {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", helper, "4"}, &err);
        const pcidump::Dump &want = lspci().dump;
        EXPECT_EQ(got.functions.size(), want.functions.size());
        for (const auto &f : got.functions) {
            SCOPED_TRACE(f.first);
            ASSERT_TRUE(want.functions.count(f.first));
            expect_same_rows(f.first, f.second.bytes, want.functions.at(f.first).bytes, 64);
            EXPECT_EQ(f.second.fail_reg, 0x40);
            EXPECT_EQ(f.second.fail_status, 0x87);
        }
        EXPECT_EQ(err, NOT_ROOT_WARNING);
    }
}

bios_regs pci_call(uint8_t function, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t esi,
                   uint32_t edi)
{
    bios_regs r;
    memset(&r, 0, sizeof r);
    r.eax = 0xB100u | function;
    r.ebx = ebx;
    r.ecx = ecx;
    r.edx = edx;
    r.esi = esi;
    r.edi = edi;
    bios_interrupt(0x1A, &r);
    return r;
}

// The emulated PCI BIOS in this process, over the Linux programs'
// configuration space through each access method.
class FirmwareOnThisMachine : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!lspci().skip.empty())
            GTEST_SKIP() << lspci().skip;
        std::string why;
        ASSERT_TRUE(linuxhw::parse_method(GetParam().c_str(), &choice_, &why)) << why;
        config_ = std::make_unique<linuxhw::LinuxConfigSpace>(choice_);
        backend_.config = config_.get();
        outer_ = host::install_backend(&backend_);
    }
    void TearDown() override
    {
        if (config_)
            host::install_backend(outer_);
    }

private:
    linuxhw::MethodChoice choice_;
    std::unique_ptr<linuxhw::LinuxConfigSpace> config_;
    host::Backend backend_;
    host::Backend *outer_ = nullptr;
};

// B102h finds each function lspci lists by its identity, the SI-th match in
// the firmware's order; one index past the last gives 86h. Functions 1-7 of
// a device whose function 0 is not multi-function are not searched.
TEST_P(FirmwareOnThisMachine, FindDeviceForEveryIdentity)
{
    const auto &functions = lspci().dump.functions;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<std::string>> by_identity;
    for (const auto &f : functions) {  // map order is bus, device, function
        const std::string &a = f.first;
        if (a.back() != '0') {
            auto fn0 = functions.find(a.substr(0, 6) + "0");
            if (fn0 == functions.end() || !(fn0->second.bytes[0x0E] & 0x80))
                continue;
        }
        by_identity[{word_at(f.second.bytes, 0), word_at(f.second.bytes, 2)}].push_back(a);
    }
    ASSERT_FALSE(by_identity.empty());
    for (const auto &id : by_identity) {
        SCOPED_TRACE(testing::Message() << std::hex << id.first.first << ":" << id.first.second);
        for (size_t si = 0; si <= id.second.size(); ++si) {
            bios_regs r = pci_call(0x02, 0, id.first.second, id.first.first, uint32_t(si), 0);
            if (si == id.second.size()) {
                EXPECT_EQ(r.carry, 1);
                EXPECT_EQ((r.eax >> 8) & 0xFF, 0x86u);
                continue;
            }
            ASSERT_EQ(r.carry, 0) << "index " << si;
            char found[16];
            snprintf(found, sizeof found, "%02x:%02x.%x", (r.ebx >> 8) & 0xFF, (r.ebx >> 3) & 0x1F,
                     r.ebx & 7);
            EXPECT_EQ(found, id.second[si]) << "index " << si;
        }
    }
}

// A function that lspci does not list reads all ones at every width, with
// success, as a master abort does.
TEST_P(FirmwareOnThisMachine, AbsentFunctionReadsAllOnes)
{
    const auto &functions = lspci().dump.functions;
    unsigned devfn = 0;
    while (devfn < 256) {
        char a[16];
        snprintf(a, sizeof a, "00:%02x.%x", devfn >> 3, devfn & 7);
        if (!functions.count(a))
            break;
        ++devfn;
    }
    ASSERT_LT(devfn, 256u) << "bus 0 is full";
    struct Case {
        uint8_t function;
        uint8_t reg;
        uint32_t ones;
    } cases[] = {{0x08, 0x0E, 0xFF}, {0x09, 0x00, 0xFFFF}, {0x0A, 0x00, 0xFFFFFFFFu},
                 {0x0A, 0x3C, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        bios_regs r = pci_call(c.function, devfn, 0, 0, 0, c.reg);
        EXPECT_EQ(r.carry, 0) << std::hex << int(c.function);
        EXPECT_EQ(r.ecx, c.ones) << std::hex << int(c.function);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, FirmwareOnThisMachine, ::testing::ValuesIn(methods()),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });

}  // namespace
