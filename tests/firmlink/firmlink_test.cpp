// The frames of the firmware link: their kinds and sizes, their check, and
// reading them back from a stream of bytes; an answer gives the caller the
// registers the firmware left, whatever it carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmlink.h"

namespace {

const uint8_t *bytes(const std::string &s)
{
    return (const uint8_t *)s.data();
}

uint8_t kind(const std::string &frame)
{
    return (uint8_t)((uint8_t)frame[1] >> LINK_KIND_SHIFT);
}

std::string hex(const bios_regs &r)
{
    char text[96];
    snprintf(text, sizeof text, "%08x %08x %08x %08x %08x %08x cf=%d", r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi,
             r.carry);
    return text;
}

firmlink::LinkRequest request(const bios_regs &regs, uint8_t seq = 0x13, bool interrupts = false)
{
    firmlink::LinkRequest r;
    r.seq = seq;
    r.interrupts_enabled = interrupts;
    r.regs = regs;
    return r;
}

TEST(FirmLink, CheckIsTheStandardCrc16Ccitt)
{
    EXPECT_EQ(0x29B1, link_crc16((const uint8_t *)"123456789", 9));
    EXPECT_EQ(0xFFFF, link_crc16(nullptr, 0));
}

// The calls of the PCI tools (every register the subfunction does not read
// at 0) go compact, each with its own size; anything else in full. Each
// reads back as the very registers.
TEST(FirmLink, RequestsAreCompactWhenTheirOtherRegistersAreZero)
{
    struct Case {
        bios_regs regs;
        size_t size;  // 0: full
    };
    const Case cases[] = {
        {{0xB101, 0, 0, 0, 0, 0, 0}, 5},
        {{0xB102, 0, 0x0024, 0x1011, 1, 0, 0}, 11},
        {{0xB103, 0, 0x00060400, 0, 0, 0, 0}, 11},
        {{0xB108, 0x0228, 0, 0, 0, 0x3C, 0}, 8},
        {{0xB109, 0x0228, 0, 0, 0, 0x3E, 0}, 8},
        {{0xB10A, 0xFF28, 0, 0, 0, 0xFC, 0}, 8},
        {{0xB10B, 0x0228, 0x80, 0, 0, 0x0D, 0}, 9},
        {{0xB10C, 0x0228, 0x8000, 0, 0, 0x04, 0}, 10},
        {{0xB10D, 0x0228, 0xFFFFFFFF, 0, 0, 0x10, 0}, 12},
        // Outside the subfunction's registers, or another function: full.
        {{0xB10A, 0x0228, 0x12345678, 0, 0, 0x3C, 0}, 0},      // ECX not cleared
        {{0xB108, 0x0228, 0, 0, 0, 0x013C, 0}, 0},             // DI above 255
        {{0xB10B, 0x0228, 0x180, 0, 0, 0x0D, 0}, 0},           // a byte write with more in ECX
        {{0xB102, 0, 0x0024, 0x1011, 0x10000, 0, 0}, 0},        // ESI's top half
        {{0x0001B101, 0, 0, 0, 0, 0, 0}, 0},                    // EAX's top half
        {{0xB101, 0, 0, 0, 0, 0x80000000, 0}, 0},
        {{0xB10E, 0, 0, 0, 0, 0, 0}, 0},                        // no such subfunction
        {{0xB100, 0, 0, 0, 0, 0, 0}, 0},
        {{0x0200, 0, 0, 0, 0, 0, 0}, 0},                        // not the PCI BIOS
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.regs));
        for (bool interrupts : {false, true}) {
            firmlink::LinkRequest in = request(c.regs, 0x1E, interrupts);
            std::string frame = firmlink::encode_request(in);
            EXPECT_EQ('Q', frame[0]);
            if (c.size) {
                EXPECT_EQ(LINK_COMPACT, kind(frame));
                EXPECT_EQ(c.size, frame.size());
                EXPECT_EQ((char)(uint8_t)c.regs.eax, frame[2]) << "AL first";
            } else {
                EXPECT_EQ(LINK_FULL, kind(frame));
                EXPECT_EQ((size_t)LINK_FRAME_MAX, frame.size());
            }
            for (const std::string &f : {frame, firmlink::encode_request(in, true)}) {
                firmlink::LinkRequest out;
                size_t used = 0;
                ASSERT_EQ(firmlink::LinkRead::Frame, firmlink::read_request(bytes(f), f.size(), &out, &used));
                EXPECT_EQ(f.size(), used);
                EXPECT_EQ(0x1E, out.seq);
                EXPECT_EQ(interrupts, out.interrupts_enabled);
                EXPECT_EQ(hex(c.regs), hex(out.regs));
            }
        }
    }
}

// The caller's registers after the call, from the answer and its own, are
// exactly those the firmware left: compact when it changed nothing outside
// the subfunction's mask, so that a register not carried keeps the caller's
// value; in full otherwise.
TEST(FirmLink, AnswersGiveTheCallerTheFirmwaresRegisters)
{
    struct Case {
        bios_regs in, out;
        size_t size;  // of the answer; 0: full
    };
    const Case cases[] = {
        {{0xB101, 0x5555AAAA, 0x12345678, 0, 0x77777777, 0x66666666, 1},
         {0x0001, 0x55550210, 0x12345602, 0x20494350, 0x77777777, 0x66666666, 0}, 13},
        {{0xB102, 0xFFFF0000, 0x0024, 0x1011, 1, 0x3C, 0}, {0x0002, 0xFFFF0140, 0x0024, 0x1011, 1, 0x3C, 0}, 7},
        {{0xB102, 0, 0x0024, 0x1011, 7, 0, 0}, {0x8602, 0, 0x0024, 0x1011, 7, 0, 1}, 7},
        {{0xB103, 0, 0x00060400, 0x9999, 0, 0, 0}, {0x0003, 0x0028, 0x00060400, 0x9999, 0, 0, 0}, 7},
        // A byte read sets CL: the rest of ECX stays the caller's.
        {{0xB108, 0x0028, 0xAABBCCDD, 0x11, 0x22, 0x3C, 0}, {0x0008, 0x0028, 0xAABBCC0B, 0x11, 0x22, 0x3C, 0}, 6},
        {{0xB109, 0x0028, 0xAABBCCDD, 0, 0, 0, 0}, {0x0009, 0x0028, 0xAABB1011, 0, 0, 0, 0}, 7},
        {{0xB10A, 0x0028, 0xAABBCCDD, 0, 0, 0, 0}, {0x000A, 0x0028, 0x00241011, 0, 0, 0, 0}, 9},
        {{0xB10A, 0x0028, 0, 0, 0, 0x3D, 0}, {0x870A, 0x0028, 0, 0, 0, 0x3D, 1}, 9},
        {{0xB10B, 0x0028, 0xFFFFFF5A, 0x44, 0x55, 0x3C, 0}, {0x000B, 0x0028, 0xFFFFFF5A, 0x44, 0x55, 0x3C, 0}, 5},
        {{0xB10D, 0x0228, 0x12345678, 0, 0, 0x10, 1}, {0x000D, 0x0228, 0x12345678, 0, 0, 0x10, 0}, 5},
        {{0xB10E, 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0F0F, 0}, {0x810E, 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0F0F, 1}, 5},
        // More changed than the subfunction sets: in full.
        {{0xB10A, 0x0028, 0, 0, 0, 0, 0}, {0x000A, 0x0028, 0x00241011, 0, 1, 0, 0}, 0},
        {{0xB10A, 0x0028, 0, 0, 0, 0, 0}, {0x000B, 0x0028, 0x00241011, 0, 0, 0, 0}, 0},
        {{0xB108, 0x0028, 0, 0, 0, 0x3C, 0}, {0x0008, 0x0028, 0x1100, 0, 0, 0x3C, 0}, 0},
        {{0xB10D, 0x0228, 0x12345678, 0, 0, 0x10, 0}, {0x000D, 0x0228, 0, 0, 0, 0x10, 0}, 0},
        {{0xB101, 0, 0, 0, 0, 0, 0}, {0x0001, 0x0210, 0x0002, 0x20494350, 0, 0x000FD000, 0}, 0},
        {{0xB10E, 0, 0, 0, 0, 0, 0}, {0x810E, 0, 0, 0, 0, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.in) + " -> " + hex(c.out));
        std::string answer = firmlink::encode_answer(request(c.in, 0x07), c.out);
        EXPECT_EQ('A', answer[0]);
        EXPECT_EQ(c.size ? LINK_COMPACT : LINK_FULL, kind(answer));
        EXPECT_EQ(c.size ? c.size : (size_t)LINK_FRAME_MAX, answer.size());
        firmlink::LinkAnswer got;
        size_t used = 0;
        ASSERT_EQ(firmlink::LinkRead::Frame, firmlink::read_answer(bytes(answer), answer.size(), c.in, &got, &used));
        EXPECT_EQ(answer.size(), used);
        EXPECT_EQ(0x07, got.seq);
        EXPECT_FALSE(got.refused);
        EXPECT_EQ(hex(c.out), hex(got.regs));
    }
}

TEST(FirmLink, RefusalsKeepTheCallersRegistersButAh)
{
    const bios_regs caller = {0x1234B10A, 0x0028, 0x5555, 0x6666, 0x7777, 0x3C, 0};
    std::string refusal = firmlink::encode_refusal(0x11 | 0xC0, LINK_STATUS_BAD_CHECK);
    EXPECT_EQ(LINK_REFUSED, kind(refusal));
    EXPECT_EQ(5u, refusal.size());
    firmlink::LinkAnswer a;
    size_t used = 0;
    ASSERT_EQ(firmlink::LinkRead::Frame, firmlink::read_answer(bytes(refusal), refusal.size(), caller, &a, &used));
    EXPECT_TRUE(a.refused);
    EXPECT_EQ(0x11, a.seq);
    EXPECT_EQ("1234e10a 00000028 00005555 00006666 00007777 0000003c cf=1", hex(a.regs));
}

// Any one byte changed after the start byte fails the check, or, in HEAD
// or AL, makes a frame of another kind or size: never a good frame.
TEST(FirmLink, EveryChangedByteFailsTheFrame)
{
    const bios_regs caller = {0xB10D, 0x0228, 0xCAFEF00D, 0, 0, 0x10, 0};
    const std::string frames[] = {
        firmlink::encode_request(request(caller)),
        firmlink::encode_request(request(caller), true),
        firmlink::encode_answer(request(caller), {0x000D, 0x0228, 0xCAFEF00D, 0, 0, 0x10, 0}),
        firmlink::encode_answer(request(caller), {0x000D, 0x0228, 0xCAFEF00D, 9, 0, 0x10, 0}),
        firmlink::encode_refusal(3, LINK_STATUS_BAD_CHECK),
    };
    for (const std::string &good : frames) {
        for (size_t i = 1; i < good.size(); ++i) {
            for (uint8_t flip : {0x01, 0x20, 0x80, 0xFF}) {
                std::string bad = good + std::string(LINK_FRAME_MAX, '\x5A');
                bad[i] = (char)(bad[i] ^ flip);
                size_t used = 0;
                firmlink::LinkRead r;
                if (good[0] == 'Q') {
                    firmlink::LinkRequest q;
                    r = firmlink::read_request(bytes(bad), bad.size(), &q, &used);
                } else {
                    firmlink::LinkAnswer a;
                    r = firmlink::read_answer(bytes(bad), bad.size(), caller, &a, &used);
                }
                EXPECT_NE(firmlink::LinkRead::Frame, r) << good.size() << " bytes, byte " << i << " ^ " << (int)flip;
                EXPECT_GT(used, 0u);
            }
        }
    }
}

TEST(FirmLink, IdleStrayIncompleteAndUnknownBytes)
{
    std::string frame = firmlink::encode_request(request({0xB108, 0x0228, 0, 0, 0, 0x3C, 0}));
    std::string full = firmlink::encode_request(request({0xB108, 0x0228, 0, 0, 0, 0x3C, 0}), true);
    struct Case {
        std::string data;
        firmlink::LinkRead result;
        size_t used;
    };
    const Case cases[] = {
        {"", firmlink::LinkRead::Incomplete, 0},
        {"Q", firmlink::LinkRead::Incomplete, 0},
        {frame.substr(0, 2), firmlink::LinkRead::Incomplete, 0},
        {frame.substr(0, frame.size() - 1), firmlink::LinkRead::Incomplete, 0},
        {full.substr(0, full.size() - 1), firmlink::LinkRead::Incomplete, 0},
        {std::string(3, '\0') + frame, firmlink::LinkRead::Idle, 3},
        {std::string("xy\0z", 4) + frame, firmlink::LinkRead::Stray, 4},
        {"no start byte", firmlink::LinkRead::Stray, 13},
        {frame + "Q", firmlink::LinkRead::Frame, frame.size()},
        {frame + std::string(2, '\0'), firmlink::LinkRead::Frame, frame.size()},
        // HEAD of kind 2 (an answer's) or 3; a compact request of no known AL.
        {std::string("Q\x85\x08", 3) + frame, firmlink::LinkRead::Unknown, 2},
        {std::string("Q\xC5\x08", 3) + frame, firmlink::LinkRead::Unknown, 2},
        {std::string("Q\x05\x05", 3) + frame, firmlink::LinkRead::Unknown, 3},
        {std::string("Q\x05\x00", 3) + frame, firmlink::LinkRead::Unknown, 3},
    };
    for (const Case &c : cases) {
        firmlink::LinkRequest r;
        size_t used = 99;
        EXPECT_EQ(c.result, firmlink::read_request(bytes(c.data), c.data.size(), &r, &used))
            << testing::PrintToString(c.data);
        EXPECT_EQ(c.used, used) << testing::PrintToString(c.data);
        if (c.result == firmlink::LinkRead::Unknown) {
            EXPECT_EQ(5, r.seq);
        }
    }
    // An answer of kind 3 is of no known kind either.
    firmlink::LinkAnswer a;
    size_t used = 0;
    const std::string kind3("A\xC1\0\0\0", 5);
    EXPECT_EQ(firmlink::LinkRead::Unknown,
              firmlink::read_answer(bytes(kind3), kind3.size(), bios_regs{0xB108, 0, 0, 0, 0, 0, 0}, &a, &used));
    EXPECT_EQ(2u, used);
    // A request is not an answer: its start byte differs.
    EXPECT_EQ(firmlink::LinkRead::Stray, firmlink::read_answer(bytes(frame), frame.size(), bios_regs{}, &a, &used));
}

}  // namespace
