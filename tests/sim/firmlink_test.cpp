// The frames of the firmware link: their check, and reading them back from
// a stream of bytes.
#include <gtest/gtest.h>

#include <string>

#include "firmlink.h"

namespace {

// The pointer reaches into s and is valid only while s lives; a temporary passed here lasts to the
// end of the full expression, which covers the read call around it.
const uint8_t *bytes(const std::string &s)
{
    return (const uint8_t *)s.data();
}

sim::LinkRequest sample_request()
{
    sim::LinkRequest r;
    r.seq = 0xC3;
    r.interrupts_enabled = true;
    // Six 32-bit registers, the 24 bytes that the tests compare, followed by carry. Values with
    // the top bit set would show a byte that was lost or sign-extended.
    r.regs = {0x0000B10A, 0x00000228, 0x12345678, 0xFFFFFFFF, 0x80000001, 0x0000003C, 0};
    return r;
}

TEST(FirmLink, CheckIsTheStandardCrc16Ccitt)
{
    // 0x29B1 is the published check value of this CRC, with start value 0xFFFF, for the nine
    // digits.
    EXPECT_EQ(0x29B1, link_crc16((const uint8_t *)"123456789", 9));
    // With no bytes the start value comes back unchanged, and the null pointer is not read.
    EXPECT_EQ(0xFFFF, link_crc16(nullptr, 0));
}

TEST(FirmLink, RequestsAndAnswersReadBackAsWritten)
{
    sim::LinkRequest in = sample_request();
    std::string frame = sim::encode_request(in);
    ASSERT_EQ((size_t)LINK_FRAME_SIZE, frame.size());
    EXPECT_EQ('Q', frame[0]);
    EXPECT_EQ('\x0A', frame[3]);  // EAX, low byte first
    sim::LinkRequest out;
    size_t used = 0;
    ASSERT_EQ(sim::LinkRead::Frame, sim::read_request(bytes(frame), frame.size(), &out, &used));
    EXPECT_EQ((size_t)LINK_FRAME_SIZE, used);
    EXPECT_EQ(in.seq, out.seq);
    EXPECT_TRUE(out.interrupts_enabled);
    EXPECT_EQ(0, memcmp(&in.regs, &out.regs, 24));

    // Carry lies outside the 24 compared bytes, so both its values are checked on their own.
    for (uint8_t carry : {0, 1}) {
        bios_regs regs = in.regs;
        regs.carry = carry;
        std::string answer = sim::encode_answer(0x7F, regs);
        sim::LinkAnswer a;
        ASSERT_EQ(sim::LinkRead::Frame, sim::read_answer(bytes(answer), answer.size(), &a, &used));
        EXPECT_EQ(0x7F, a.seq);
        EXPECT_FALSE(a.refused);
        EXPECT_EQ(carry, a.regs.carry);
        EXPECT_EQ(0, memcmp(&regs, &a.regs, 24));
    }

    std::string refusal = sim::encode_refusal(0x11, LINK_STATUS_BAD_CHECK);
    sim::LinkAnswer a;
    ASSERT_EQ(sim::LinkRead::Frame, sim::read_answer(bytes(refusal), refusal.size(), &a, &used));
    EXPECT_TRUE(a.refused);
    EXPECT_EQ(1, a.regs.carry);
    EXPECT_EQ(0x11, a.seq);
    // Bits 8 to 15 of EAX are AH, where a refusal puts its error code, with carry set as after a
    // failed BIOS call.
    EXPECT_EQ(0xE1u, (a.regs.eax >> 8) & 0xFF);
    // A request is not an answer: its start byte differs.
    EXPECT_EQ(sim::LinkRead::Stray, sim::read_answer(bytes(sim::encode_request(in)), LINK_FRAME_SIZE, &a, &used));
}

// Any one byte changed after the start byte fails the check.
TEST(FirmLink, EveryChangedByteFailsTheCheck)
{
    std::string good = sim::encode_request(sample_request());
    // Starts at 1 because a changed start byte would make the frame stray instead. A 16-bit CRC
    // catches every error confined to one byte, so no flip can slip through.
    for (size_t i = 1; i < good.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::string bad = good;
            bad[i] = (char)(bad[i] ^ flip);
            sim::LinkRequest r;
            size_t used = 0;
            EXPECT_EQ(sim::LinkRead::BadCheck, sim::read_request(bytes(bad), bad.size(), &r, &used))
                << "byte " << i << " ^ " << (int)flip;
            // A frame that fails its check is still consumed whole, so reading can go on behind
            // it.
            EXPECT_EQ((size_t)LINK_FRAME_SIZE, used);
            // The sequence number is filled in even for a bad frame. Byte 1 is that number, so it
            // differs when it is itself the changed byte.
            if (i != 1) {
                EXPECT_EQ(0xC3, r.seq);
            }
        }
    }
}

TEST(FirmLink, StrayAndIncompleteBytes)
{
    std::string frame = sim::encode_request(sample_request());
    struct Case {
        std::string data;
        sim::LinkRead result;
        size_t used;
    };
    // An incomplete frame uses nothing, so its bytes can be offered again once more have arrived.
    // Stray bytes are used up to the next Q: 3 for xyz, and all 13 where no capital Q follows.
    // Bytes behind a full frame are left alone.
    const Case cases[] = {
        {"", sim::LinkRead::Incomplete, 0},
        {frame.substr(0, LINK_FRAME_SIZE - 1), sim::LinkRead::Incomplete, 0},
        {"xyz" + frame, sim::LinkRead::Stray, 3},
        {"no start byte", sim::LinkRead::Stray, 13},
        {frame + "Q", sim::LinkRead::Frame, LINK_FRAME_SIZE},
    };
    for (const Case &c : cases) {
        sim::LinkRequest r;
        // Starts at a value no case expects, so a used of 0 must have been written by the call.
        size_t used = 99;
        EXPECT_EQ(c.result, sim::read_request(bytes(c.data), c.data.size(), &r, &used)) << c.data.size();
        EXPECT_EQ(c.used, used) << c.data.size();
    }
}

}  // namespace
