/*
 * Checks PCIViewer against scripted firmware: a test installs an answer, calls a method, then
 * compares the returned status, the output variables and the registers that reached int 1Ah. The
 * logs and the answer are globals, so the fixture resets them before each test. Tests of single
 * calls start from make(), which drops the construction's own entries; the two construction tests
 * build the object directly, because those entries and the printed text are what they examine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fake_firmware.h"
#include "pciview.h"

namespace {

// The characters "PCI " as the presence call returns them in EDX, with P (50h) in the low byte.
const uint32_t SIGNATURE = 0x20494350;

class PCIViewerTest : public ::testing::Test {
protected:
    // Besides emptying the logs, this replaces an answer left by the previous test, whose captured
    // locals no longer exist.
    void SetUp() override { fake::reset(); }

    // An object built quietly, with the calls of its construction forgotten.
    PCIViewer *make()
    {
        // The default answer sets the carry, so an object made before the test installs its own
        // answer has found no BIOS; its methods are still expected to issue their calls.
        testing::internal::CaptureStdout();
        PCIViewer *v = new PCIViewer;
        // Capture works below stdio, so text still in the buffer would otherwise come out after
        // the capture ends.
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        // With the presence call of the constructor gone, calls[0] is the first call the test
        // makes.
        fake::calls.clear();
        fake::events.clear();
        return v;
    }
};

// Comparisons use the low 16 bits, so the tests demand nothing of the upper half of EAX.
uint16_t ax(const bios_regs &r) { return (uint16_t)r.eax; }

TEST_F(PCIViewerTest, PresenceCheck)
{
    // Each signature row flips one bit in a different byte, so a comparison that skipped a byte
    // would fail one row. Failures here give 1 even when AH holds a status, unlike the searches,
    // which hand the status back.
    struct Row {
        const char *what;
        uint8_t carry, status;
        uint32_t edx;
        int16_t result;
    } rows[] = {
        {"carry set, status 0", 1, 0x00, SIGNATURE, 1},
        {"good answer", 0, 0x00, SIGNATURE, 0},
        {"signature byte 0 differs", 0, 0x00, SIGNATURE ^ 0x00000001, 1},
        {"signature byte 1 differs", 0, 0x00, SIGNATURE ^ 0x00000100, 1},
        {"signature byte 2 differs", 0, 0x00, SIGNATURE ^ 0x00010000, 1},
        {"signature byte 3 differs", 0, 0x00, SIGNATURE ^ 0x01000000, 1},
        {"status 81h without carry", 0, 0x81, SIGNATURE, 1},
    };
    PCIViewer *v = make();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        fake::calls.clear();
        // Captures the row by reference, so it is installed anew on each pass.
        fake::answer = [&](bios_regs *r) {
            r->carry = row.carry;
            r->eax = ((uint32_t)row.status << 8) | 0x01;
            r->ebx = 0x0210;
            // CH holds ABh to show that the last bus comes from CL alone: AB05h must give 05h.
            r->ecx = 0xAB05;
            r->edx = row.edx;
        };
        // EEh matches no value in the answer, so a variable that was written on failure shows.
        byte mech = 0xEE, last = 0xEE;
        word level = 0xEEEE;
        EXPECT_EQ(row.result, v->pci_bios_present(&mech, &level, &last));
        ASSERT_EQ(1u, fake::calls.size());
        EXPECT_EQ(0x1A, fake::calls[0].vector);
        EXPECT_EQ(0xB101, ax(fake::calls[0].in));
        if (row.result == 0) {
            EXPECT_EQ(0x01, mech);
            EXPECT_EQ(0x0210, level);
            EXPECT_EQ(0x05, last);
        } else {
            EXPECT_EQ(0xEE, mech);
            EXPECT_EQ(0xEEEE, level);
            EXPECT_EQ(0xEE, last);
        }
    }
    delete v;
}

TEST_F(PCIViewerTest, PresenceCheckSkipsNullPointers)
{
    PCIViewer *v = make();
    fake::answer = [](bios_regs *r) {
        r->carry = 0;
        r->eax = 0x0001;
        r->ebx = 0x0210;
        r->ecx = 0x0003;
        r->edx = SIGNATURE;
    };
    word level = 0;
    byte last = 0;
    // A null pointer skips its own value and leaves the other two to be filled.
    EXPECT_EQ(0, v->pci_bios_present(nullptr, &level, &last));
    EXPECT_EQ(0x0210, level);
    EXPECT_EQ(0x03, last);
    EXPECT_EQ(0, v->pci_bios_present(nullptr, nullptr, nullptr));
    delete v;
}

TEST_F(PCIViewerTest, Searches)
{
    struct Row {
        const char *what;
        uint8_t carry, status;
        int16_t result;
        bool null_bus;
    } rows[] = {
        {"found", 0, 0x00, 0, false},
        {"carry set with 86h gives 1", 1, 0x86, 1, false},
        {"86h without carry gives 86h", 0, 0x86, 0x86, false},
        {"found, no bus pointer", 0, 0x00, 0, true},
    };
    PCIViewer *v = make();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        fake::answer = [&](bios_regs *r) {
            r->carry = row.carry;
            // AL keeps the function number and AH takes the row's status. Carry wins over that
            // status: 86h with carry gives 1, without carry 86h.
            r->eax = (r->eax & 0xFF) | ((uint32_t)row.status << 8);
            // BH is the bus and BL the device and function: 0328h is bus 3, devfn 28h, that is
            // device 5, function 0.
            r->ebx = 0x0328;
        };
        // Both searches follow the same result rules, so each row runs once for the device and
        // once for the class.
        for (int cls = 0; cls < 2; ++cls) {
            fake::calls.clear();
            byte bus = 0xEE, devfn = 0xEE;
            int16_t result = cls ? v->find_pci_class_code(0xAA060400, 3, row.null_bus ? nullptr : &bus, &devfn)
                                 : v->find_pci_device(0x0024, 0x1011, 1, row.null_bus ? nullptr : &bus, &devfn);
            EXPECT_EQ(row.result, result);
            ASSERT_EQ(1u, fake::calls.size());
            const bios_regs &in = fake::calls[0].in;
            if (cls) {
                EXPECT_EQ(0xB103, ax(in));
                EXPECT_EQ(0xAA060400u, in.ecx);  // all 32 bits, as passed
                EXPECT_EQ(3u, in.esi & 0xFFFF);
            } else {
                EXPECT_EQ(0xB102, ax(in));
                EXPECT_EQ(0x0024u, in.ecx & 0xFFFF);
                EXPECT_EQ(0x1011u, in.edx & 0xFFFF);
                EXPECT_EQ(1u, in.esi & 0xFFFF);
            }
            // Without a bus pointer the local keeps EEh, while devfn is still filled in.
            EXPECT_EQ(row.result == 0 && !row.null_bus ? 0x03 : 0xEE, bus);
            EXPECT_EQ(row.result == 0 ? 0x28 : 0xEE, devfn);
        }
    }
    delete v;
}

TEST_F(PCIViewerTest, ReadsTakeTheirWidthOfEcx)
{
    PCIViewer *v = make();
    fake::answer = [](bios_regs *r) {
        r->carry = 0;
        // Clears AH, the status, so the call counts as successful.
        r->eax &= 0xFF;
        r->ecx = 0x12345678;
    };
    byte b = 0;
    word w = 0;
    dword d = 0;
    EXPECT_EQ(0, v->read_configuration_byte(2, 0x41, 0x3C, &b));
    EXPECT_EQ(0, v->read_configuration_word(2, 0x41, 0x3C, &w));
    EXPECT_EQ(0, v->read_configuration_dword(2, 0x41, 0x3C, &d));
    EXPECT_EQ(0x78, b);
    EXPECT_EQ(0x5678, w);
    EXPECT_EQ(0x12345678u, d);
    ASSERT_EQ(3u, fake::calls.size());
    const uint16_t functions[] = {0xB108, 0xB109, 0xB10A};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(functions[i], ax(fake::calls[i].in));
        // Bus 2 goes into BH and devfn 41h into BL, giving 0241h.
        EXPECT_EQ(0x0241u, fake::calls[i].in.ebx & 0xFFFF);
        EXPECT_EQ(0x003Cu, fake::calls[i].in.edi & 0xFFFF);
    }
    delete v;
}

TEST_F(PCIViewerTest, FailedReadLeavesTheVariableAlone)
{
    PCIViewer *v = make();
    for (int carry = 0; carry < 2; ++carry) {
        fake::answer = [&](bios_regs *r) {
            r->carry = (uint8_t)carry;
            r->eax = (r->eax & 0xFF) | 0x8700;  // bad register number
            r->ecx = 0x12345678;
        };
        byte b = 0x11;
        word w = 0x2222;
        dword d = 0x33333333;
        // The same status 87h is returned as it stands without carry, but becomes 1 with it.
        int16_t expected = carry ? 1 : 0x87;
        EXPECT_EQ(expected, v->read_configuration_byte(0, 0, 0, &b));
        EXPECT_EQ(expected, v->read_configuration_word(0, 0, 0, &w));
        EXPECT_EQ(expected, v->read_configuration_dword(0, 0, 0, &d));
        EXPECT_EQ(0x11, b);
        EXPECT_EQ(0x2222, w);
        EXPECT_EQ(0x33333333u, d);
    }
    delete v;
}

TEST_F(PCIViewerTest, WritesHandTheDataZeroExtended)
{
    PCIViewer *v = make();
    fake::answer = [](bios_regs *r) {
        r->carry = 0;
        r->eax &= 0xFF;
    };
    // The top bit is set in the byte and the word, so sign extension would show: 80h would arrive
    // as FFFFFF80h instead of 00000080h.
    EXPECT_EQ(0, v->write_configuration_byte(1, 0x40, 0x04, 0x80));
    EXPECT_EQ(0, v->write_configuration_word(1, 0x40, 0x3E, 0x8000));
    EXPECT_EQ(0, v->write_configuration_dword(1, 0x40, 0x10, 0xFEDCBA98));
    ASSERT_EQ(3u, fake::calls.size());
    struct {
        uint16_t ax;
        uint32_t ecx;
        uint16_t di;
    } expected[] = {{0xB10B, 0x00000080, 0x04}, {0xB10C, 0x00008000, 0x3E}, {0xB10D, 0xFEDCBA98, 0x10}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].ax, ax(fake::calls[i].in));
        EXPECT_EQ(expected[i].ecx, fake::calls[i].in.ecx);
        EXPECT_EQ(0x0140u, fake::calls[i].in.ebx & 0xFFFF);
        EXPECT_EQ(expected[i].di, fake::calls[i].in.edi & 0xFFFF);
    }
    fake::answer = [](bios_regs *r) {
        r->carry = 0;
        r->eax = (r->eax & 0xFF) | 0x8800;
    };
    EXPECT_EQ(0x88, v->write_configuration_dword(1, 0x40, 0x10, 0));
    // AH still holds B1h from the request here; the carry alone must decide the result, 1.
    fake::answer = [](bios_regs *r) { r->carry = 1; };
    EXPECT_EQ(1, v->write_configuration_byte(1, 0x40, 0x10, 0));
    delete v;
}

TEST_F(PCIViewerTest, ConstructionWithoutBiosPrintsBannerAndMasksFirst)
{
    fake::answer = [](bios_regs *r) {
        r->carry = 1;
        r->eax = (r->eax & 0xFF) | 0x8100;
    };
    testing::internal::CaptureStdout();
    PCIViewer *v = new PCIViewer;
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, v->bios_present);
    EXPECT_EQ(nullptr, v->fp);
    // Maker line, product line, then the missing BIOS.
    ASSERT_EQ('\n', out[0]);
    // The maker line is checked only for not being empty; the text after it must match exactly.
    size_t maker_end = out.find('\n', 1);
    ASSERT_NE(std::string::npos, maker_end);
    EXPECT_GT(maker_end, 1u);
    EXPECT_EQ("Velmira - Kepmora (DOS/V86 version) ver 3.10\n\nPCI BIOS not present\n\n",
              out.substr(maker_end + 1));
    // Exactly two events: interrupts are masked before the presence call, and construction leaves
    // them masked until the destructor's "sti".
    ASSERT_EQ(2u, fake::events.size());
    EXPECT_EQ("cli", fake::events[0]);
    EXPECT_EQ("int", fake::events[1]);
    EXPECT_EQ(0xB101, ax(fake::calls[0].in));
    EXPECT_TRUE(fake::calls[0].masked);
    delete v;
}

TEST_F(PCIViewerTest, ConstructionWithBiosSetsPresentAndPrintsNoWarning)
{
    // EBX and ECX stay as requested; the signature, a zero status and a clear carry are enough for
    // the BIOS to count as present.
    fake::answer = [](bios_regs *r) {
        r->carry = 0;
        r->eax = 0x0001;
        r->edx = SIGNATURE;
    };
    testing::internal::CaptureStdout();
    PCIViewer *v = new PCIViewer;
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, v->bios_present);
    EXPECT_EQ(std::string::npos, out.find("not present"));
    delete v;
}

TEST_F(PCIViewerTest, DestructorClosesTheStreamAndUnmasks)
{
    PCIViewer *v = make();
    delete v;  // null stream: nothing to close
    ASSERT_EQ(1u, fake::events.size());
    EXPECT_EQ("sti", fake::events[0]);
    EXPECT_TRUE(fake::calls.empty());

    v = make();
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    // The object takes over the stream, so the test does not close it itself.
    v->fp = f;
    delete v;
    EXPECT_EQ("sti", fake::events.back());
}

}  // namespace
