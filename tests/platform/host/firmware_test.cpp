/*
 * Calls bios_interrupt(0x1A) with hand-filled registers over a simulated configuration space and
 * checks the status, carry and results that come back. Each FirmwareTest case first shapes the
 * FakeSpace (functions, last bus, faults, read status), then makes its calls, which reach that
 * space through the backend SetUp installed. TearDown puts back whatever install_backend returned,
 * so cases do not affect each other. The last test stands outside the fixture because it needs no
 * backend installed at all.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "backend.h"
#include "firmware.h"

namespace {

// Functions at fixed addresses; anything else reads all ones. Records every
// access.
class FakeSpace : public host::ConfigSpace {
public:
    // Keyed by bus and by device << 3 | function, the same packing the BIOS calls use in BL; each
    // value holds the function's 256 register bytes, lowest byte first.
    std::map<std::pair<int, int>, std::vector<uint8_t>> functions;
    host::FirmwareFaults faults;
    uint8_t last = 0;
    // Anything but PCI_SUCCESSFUL makes read() return it with *value left untouched.
    uint8_t read_status = host::PCI_SUCCESSFUL;
    // Filled before the status or the address is looked at, so failed and absent accesses count
    // too; "r4" is a dword read.
    std::vector<std::string> log;

    // Adding at an address already in use replaces that function. The class code goes in low byte
    // first: 0x060400 puts 00 at 09h, 04 at 0Ah and 06 at 0Bh.
    void add(int bus, int dev, int fn, uint16_t vendor, uint16_t device, uint8_t header = 0,
             uint32_t class_code = 0)
    {
        std::vector<uint8_t> regs(256, 0);
        regs[0] = vendor & 0xFF;
        regs[1] = vendor >> 8;
        regs[2] = device & 0xFF;
        regs[3] = device >> 8;
        regs[0x09] = class_code & 0xFF;
        regs[0x0A] = (class_code >> 8) & 0xFF;
        regs[0x0B] = (class_code >> 16) & 0xFF;
        regs[0x0E] = header;
        functions[{bus, dev << 3 | fn}] = regs;
    }

    uint8_t last_bus() override { return last; }
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override
    {
        log.push_back("r" + std::to_string(width));
        if (read_status != host::PCI_SUCCESSFUL)
            return read_status;
        auto it = functions.find({bus, devfn});
        uint32_t v = 0;
        // Works from the top byte down so the lowest register ends in the low byte: DD CC BB AA
        // reads as 0xAABBCCDD. The index is not checked, so reg + width must stay within 256.
        for (int i = width - 1; i >= 0; --i)
            v = v << 8 | (it == functions.end() ? 0xFF : it->second[reg + i]);
        *value = v;
        return host::PCI_SUCCESSFUL;
    }
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override
    {
        log.push_back("w" + std::to_string(width));
        auto it = functions.find({bus, devfn});
        // A write to an absent function is dropped but still succeeds.
        if (it != functions.end())
            for (int i = 0; i < width; ++i)
                it->second[reg + i] = (uint8_t)(value >> (8 * i));
        return host::PCI_SUCCESSFUL;
    }
    host::FirmwareFaults firmware_faults() override { return faults; }
};

class FirmwareTest : public ::testing::Test {
protected:
    FakeSpace fs;
    host::Backend backend{&fs, nullptr};
    host::Backend *outer = nullptr;
    void SetUp() override { outer = host::install_backend(&backend); }
    void TearDown() override { host::install_backend(outer); }

    // Carry starts at 0, so a set carry comes from the call. Registers the call leaves alone come
    // back as passed in, which some tests rely on.
    bios_regs call(uint16_t ax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
                   uint32_t esi = 0, uint32_t edi = 0)
    {
        bios_regs r = {ax, ebx, ecx, edx, esi, edi, 0};
        bios_interrupt(0x1A, &r);
        return r;
    }
    static uint8_t ah(const bios_regs &r) { return (uint8_t)(r.eax >> 8); }
    static uint16_t bx(const bios_regs &r) { return (uint16_t)r.ebx; }

    // Raises the index in SI until the carry says there are no more matches. Not for use with
    // status_without_carry: "not found" would then leave the carry clear and the loop would not
    // end.
    std::vector<uint16_t> find_all(uint16_t device, uint16_t vendor)
    {
        std::vector<uint16_t> hits;
        for (uint16_t index = 0;; ++index) {
            bios_regs r = call(0xB102, 0, device, vendor, index);
            if (r.carry)
                break;
            hits.push_back(bx(r));
        }
        return hits;
    }
};

TEST_F(FirmwareTest, InstallationCheck)
{
    fs.last = 5;
    bios_regs r = call(0xB101);
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0x0001, (uint16_t)r.eax);
    EXPECT_EQ(0x0210, bx(r));
    EXPECT_EQ(5, (uint8_t)r.ecx);
    EXPECT_EQ(0x20494350u, r.edx);

    // The call still succeeds with a bad signature; only EDX shows it.
    fs.faults.bad_signature = true;
    r = call(0xB101);
    EXPECT_EQ(0, r.carry);
    EXPECT_NE(0x20494350u, r.edx);

    fs.faults = host::FirmwareFaults();
    fs.faults.no_bios = true;
    r = call(0xB101);
    EXPECT_EQ(1, r.carry);
    r = call(0xB10A);
    EXPECT_EQ(1, r.carry);
    EXPECT_TRUE(fs.log.empty());  // no BIOS: nothing reaches configuration space
}

TEST_F(FirmwareTest, FindDeviceSearchesInBusDeviceFunctionOrder)
{
    fs.last = 3;
    fs.add(3, 0, 0, 0x1011, 0x0024);
    fs.add(0, 9, 0, 0x1011, 0x0024);
    fs.add(0, 2, 0, 0x1011, 0x0024, 0x80);
    fs.add(0, 2, 5, 0x1011, 0x0024);
    fs.add(1, 4, 0, 0x8086, 0xB152);
    // Bus in the high byte, device and function in the low one: 2 << 3 | 5 gives 0x0015. Function
    // 5 is found because function 0 of device 2 has header 80h.
    std::vector<uint16_t> expected = {0x0010, 0x0015, 0x0048, 0x0300};
    EXPECT_EQ(expected, find_all(0x0024, 0x1011));
}

// As Bochs' BIOS: buses 0 and 1 searched, last bus 0 reported; reads reach
// every bus.
TEST_F(FirmwareTest, ShallowSearchLooksAtBusesZeroAndOne)
{
    fs.last = 3;
    fs.add(0, 9, 0, 0x1011, 0x0024);
    fs.add(1, 4, 0, 0x1011, 0x0024);
    fs.add(2, 5, 0, 0x1011, 0x0024);
    fs.faults.shallow_search = true;
    EXPECT_EQ((std::vector<uint16_t>{0x0048, 0x0120}), find_all(0x0024, 0x1011));
    EXPECT_EQ(0, (uint8_t)call(0xB101).ecx);
    // Bus 2, device 5: the function the search passed over still answers a direct read.
    bios_regs r = call(0xB109, 0x0228, 0, 0, 0, 0x00);
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0x1011u, r.ecx & 0xFFFF);
}

TEST_F(FirmwareTest, FunctionsAboveZeroOnlyBehindAMultiFunctionDevice)
{
    struct Row {
        const char *what;
        bool fn0_present;
        uint8_t header;
        bool fn3_found;
    } rows[] = {
        {"header 80h", true, 0x80, true},
        {"header 81h: bit 7 counts", true, 0x81, true},
        {"header 00h", true, 0x00, false},
        {"no function 0", false, 0x80, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Without this, function 0 of an earlier row would still be there for the last one.
        fs.functions.clear();
        if (row.fn0_present)
            fs.add(0, 7, 0, 0x1234, 0x0001, row.header);
        // Its own device ID keeps function 0 from matching in its place; 7 << 3 | 3 is 0x3B. In
        // the last row the absent function 0 reads its header as FFh, bit 7 set, so the header
        // alone cannot decide.
        fs.add(0, 7, 3, 0x1234, 0x0002);
        bios_regs r = call(0xB102, 0, 0x0002, 0x1234, 0);
        EXPECT_EQ(row.fn3_found ? 0 : 1, r.carry);
        if (row.fn3_found)
            EXPECT_EQ(0x003B, bx(r));
        else
            EXPECT_EQ(0x86, ah(r));
    }
}

TEST_F(FirmwareTest, FindClassCode)
{
    fs.last = 1;
    fs.add(0, 0, 0, 0x8086, 0x1237, 0, 0x060000);
    fs.add(0, 5, 0, 0x1011, 0x0024, 1, 0x060400);
    fs.add(1, 8, 0, 0x1011, 0x0024, 1, 0x060400);
    bios_regs r = call(0xB103, 0, 0xFF060400, 0, 1);  // the high byte is not part of the class
    EXPECT_EQ(0, r.carry);
    // Index 1 is the second match: 00:05.0 is index 0, 01:08.0 is index 1, and index 2 runs past
    // the end.
    EXPECT_EQ(0x0140, bx(r));
    r = call(0xB103, 0, 0x060400, 0, 2);
    EXPECT_EQ(1, r.carry);
    EXPECT_EQ(0x86, ah(r));
}

TEST_F(FirmwareTest, StatusCodesComeWithTheCarry)
{
    fs.add(0, 1, 0, 0x1234, 0x5678);
    struct Row {
        const char *what;
        uint16_t ax;
        uint16_t di;
        uint8_t status;
    } rows[] = {
        {"device not found", 0xB102, 0, 0x86},
        {"word read at an odd register", 0xB109, 0x03, 0x87},
        {"dword read at register 2", 0xB10A, 0x02, 0x87},
        {"register above 255", 0xB108, 0x100, 0x87},
        {"dword write at register 6", 0xB10D, 0x06, 0x87},
        {"unknown subfunction", 0xB1FF, 0, 0x81},
    };
    for (int without_carry = 0; without_carry < 2; ++without_carry) {
        fs.faults.status_without_carry = without_carry;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            // One register set serves every row: BX names the function added above, CX and DX an
            // ID pair that matches nothing, and DI the register.
            bios_regs r = call(row.ax, 0x0008, 0xFFFF, 0x1111, 0, row.di);
            EXPECT_EQ(row.status, ah(r));
            EXPECT_EQ(without_carry ? 0 : 1, r.carry);
        }
    }
}

TEST_F(FirmwareTest, ReadsAndWritesOfEachWidth)
{
    // No function 0 beside it and a bus above the reported last one: direct accesses do not follow
    // the search's rules.
    fs.add(2, 0, 1, 0x1234, 0x5678);
    bios_regs r = call(0xB10D, 0x0201, 0xAABBCCDD, 0, 0, 0x10);
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0, ah(r));
    r = call(0xB108, 0x0201, 0x11111111, 0, 0, 0x11);
    EXPECT_EQ(0xCCu, r.ecx & 0xFF);
    r = call(0xB109, 0x0201, 0, 0, 0, 0x12);
    EXPECT_EQ(0xAABBu, r.ecx & 0xFFFF);
    r = call(0xB10A, 0x0201, 0, 0, 0, 0x10);
    EXPECT_EQ(0xAABBCCDDu, r.ecx);
    call(0xB10B, 0x0201, 0x1FF, 0, 0, 0x10);  // a byte write takes CL only
    r = call(0xB10A, 0x0201, 0, 0, 0, 0x10);
    EXPECT_EQ(0xAABBCCFFu, r.ecx);
    // Only CX is written, so 0x12345 stores 0x2345 at 12h and the two bytes below keep CCFF.
    call(0xB10C, 0x0201, 0x12345, 0, 0, 0x12);
    r = call(0xB10A, 0x0201, 0, 0, 0, 0x10);
    EXPECT_EQ(0x2345CCFFu, r.ecx);
}

TEST_F(FirmwareTest, AbsentFunctionReadsAllOnes)
{
    bios_regs r = call(0xB10A, 0x0548, 0, 0, 0, 0x00);
    EXPECT_EQ(0, r.carry);
    EXPECT_EQ(0xFFFFFFFFu, r.ecx);
    // A word read replaces CX and keeps the upper half of ECX.
    r = call(0xB109, 0x0548, 0x12340000, 0, 0, 0x02);
    EXPECT_EQ(0x1234FFFFu, r.ecx);
}

TEST_F(FirmwareTest, BackendReadFailureIsReported)
{
    fs.add(0, 1, 0, 0x1234, 0x5678);
    fs.read_status = host::PCI_BAD_REGISTER_NUMBER;
    // A byte read at register 4 is valid in itself, so the 87h comes from the backend's status.
    bios_regs r = call(0xB108, 0x0008, 0x55, 0, 0, 0x04);
    EXPECT_EQ(1, r.carry);
    EXPECT_EQ(0x87, ah(r));
    EXPECT_EQ(0x55u, r.ecx);  // nothing delivered
}

// A program that installed no backend stops at its first BIOS call and says
// why, rather than answering as some machine.
TEST(BackendInstallation, NoneInstalledStopsAtTheFirstCall)
{
    // EXPECT_DEATH runs this in a child process, so removing the backend does not reach the other
    // tests.
    auto installation_check = [] {
        host::install_backend(nullptr);
        bios_regs r = {0xB101, 0, 0, 0, 0, 0, 0};
        bios_interrupt(0x1A, &r);
    };
    EXPECT_DEATH(installation_check(), "host seam: no backend installed");
}

}  // namespace
