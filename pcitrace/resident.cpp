// The resident part of PCITRACE.COM: each call handed on to the handler it
// replaced and kept in the buffer with the time, a run record when a
// program's first event comes, its opens and its end. It runs inside
// interrupt handlers with interrupts masked: it calls no DOS function and
// nothing of the C runtime (that memory is given back to DOS), and reaches
// the BIOS only through pt_bios.
#include "linkframe.h"
#include "pcitrace.h"
#include "pit.h"

extern "C" {
pt_state pt_st;
bios_regs pt_call;  // the caller's registers in, the answer out
uint16_t pt_caller_flags, pt_caller_cs, pt_caller_ds, pt_caller_es;
extern uint8_t pt_vector;
void pt_handle_call(void);
void pt_handle_dos(void);
void pt_bios(bios_regs *regs);
}

static_assert(__builtin_offsetof(pt_state, old_1a) == PT_STATE_OLD_1A, "entry.S's offsets");
static_assert(__builtin_offsetof(pt_state, old_14) == PT_STATE_OLD_14, "entry.S's offsets");
static_assert(__builtin_offsetof(pt_state, old_21) == PT_STATE_OLD_21, "entry.S's offsets");
static_assert(__builtin_offsetof(pt_state, nested) == PT_STATE_NESTED, "entry.S's offsets");

namespace {

const uint16_t FLAGS_IF = 0x0200;
const uint16_t BDA_SEGMENT = 0x40, BDA_TICKS = 0x6C;
const uint16_t PSP_ENVIRONMENT = 0x2C, PSP_TAIL = 0x80;

uint8_t far_byte(uint16_t segment, uint16_t offset)
{
    uint8_t v;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=q"(v)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return v;
}

uint16_t far_word(uint16_t segment, uint16_t offset)
{
    return (uint16_t)(far_byte(segment, offset) | far_byte(segment, (uint16_t)(offset + 1)) << 8);
}

// The record being made, in the resident's own segment.
uint8_t *at;

// Room for a record of `size` bytes; a full buffer keeps nothing more.
bool begin(uint16_t size)
{
    if (pt_st.full || pt_st.size - pt_st.used < size) {
        pt_st.full = 1;
        return false;
    }
    at = (uint8_t *)(uintptr_t)(pt_st.buffer + pt_st.used);
    return true;
}

void put(uint8_t v)
{
    *at++ = v;
}

void put_word(uint16_t v)
{
    put((uint8_t)v);
    put((uint8_t)(v >> 8));
}

void end()
{
    pt_st.used = (uint16_t)((uint16_t)(uintptr_t)at - pt_st.buffer);
}

// The time now: the BIOS tick count, then the PIT's count.
uint32_t ticks;
uint16_t pit;

void take_time()
{
    ticks = 0;
    for (int i = 3; i >= 0; i--)
        ticks = ticks << 8 | far_byte(BDA_SEGMENT, (uint16_t)(BDA_TICKS + i));
    pit = pit_read_counter();
}

void put_time()
{
    put_word((uint16_t)ticks);
    put_word((uint16_t)(ticks >> 16));
    put_word(pit);
}

// A program's PSP: the memory block before it is its own.
bool is_psp(uint16_t segment)
{
    uint16_t mcb = (uint16_t)(segment - 1);
    uint8_t first = far_byte(mcb, 0);
    return (first == 'M' || first == 'Z') && far_word(mcb, 1) == segment;
}

// The program DOS runs now: its PSP from DOS's own data, else the caller's
// CS when that is a PSP (a .COM program), else 0.
uint16_t current_psp()
{
    if (pt_st.sda_segment)
        return far_word(pt_st.sda_segment, pt_st.sda_offset);
    return is_psp(pt_caller_cs) ? pt_caller_cs : 0;
}

// A length byte and up to `max` characters from far memory, ending at NUL or
// CR; `skip_blanks` leaves out those at its start.
void put_text(uint16_t segment, uint16_t offset, uint8_t max, bool skip_blanks)
{
    uint8_t *length = at++;
    uint8_t n = 0;
    for (uint8_t i = 0; i < max; i++) {
        uint8_t c = far_byte(segment, (uint16_t)(offset + i));
        if (c == 0 || c == '\r')
            break;
        if (skip_blanks && n == 0 && (c == ' ' || c == '\t'))
            continue;
        put(c);
        n++;
    }
    *length = n;
}

// The program's path, after the strings of its environment (DOS 3 and
// later), else its name in its memory block.
void put_program_name(uint16_t psp)
{
    uint16_t env = far_word(psp, PSP_ENVIRONMENT);
    if (env != 0) {
        uint16_t off = 0;
        while (off < 0x7FFF && (far_byte(env, off) != 0 || far_byte(env, (uint16_t)(off + 1)) != 0))
            off++;
        if (off < 0x7FFF && far_word(env, (uint16_t)(off + 2)) != 0) {
            put_text(env, (uint16_t)(off + 4), PT_NAME_MAX, false);
            return;
        }
    }
    put_text((uint16_t)(psp - 1), 8, 8, false);
}

// The run of `psp` begins, unless it has.
bool in_run(uint16_t psp)
{
    if (psp == pt_st.run_psp)
        return true;
    if (!begin(1 + PT_TIME_SIZE + 4 + 1 + PT_NAME_MAX + 1 + PT_TAIL_MAX))
        return false;
    put(PT_RUN);
    put_time();
    put_word(far_word(BDA_SEGMENT, 0));
    put_word(far_word(BDA_SEGMENT, 2));
    put_program_name(psp);
    uint8_t tail = far_byte(psp, PSP_TAIL);
    put_text(psp, PSP_TAIL + 1, tail > PT_TAIL_MAX ? PT_TAIL_MAX : tail, true);
    end();
    pt_st.runs++;
    pt_st.run_psp = psp;
    return true;
}

// Whether the events of `psp` are kept: not those of a PCITRACE itself.
bool kept(uint16_t psp)
{
    if (pt_st.paused || psp == pt_st.own_psp)
        return false;
    return psp == 0 || psp != pt_st.ignore_psp;
}

uint8_t *call_bytes(bios_regs *r)
{
    return (uint8_t *)r;
}

void put_masked(bios_regs *r, uint32_t mask)
{
    uint8_t *b = call_bytes(r);
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++, mask >>= 1)
        if (mask & 1)
            put(b[k]);
}

void keep_call(bios_regs *in, bios_regs *out, uint8_t type)
{
    bool int14 = pt_vector == 0x14;
    uint32_t in_mask = int14 ? PT_INT14_IN_MASK : link_request_mask(call_bytes(in)[0]);
    uint32_t out_mask = int14 ? PT_INT14_OUT_MASK : link_answer_mask(call_bytes(in)[0]);
    uint8_t *i = call_bytes(in), *o = call_bytes(out);
    if (in_mask == 0)
        type |= PT_FULL_IN;
    for (uint8_t k = 0; k < LINK_REGS_SIZE; k++) {
        uint32_t bit = 1UL << k;
        uint8_t base = int14 ? 0 : link_base_byte(k);
        if (!(in_mask & bit) && i[k] != base)
            type |= PT_FULL_IN;
        if (!(out_mask & bit) && o[k] != i[k])
            type |= PT_FULL_OUT;
    }
    if (int14)
        type |= PT_INT14;
    uint16_t size = 1 + PT_TIME_SIZE;
    size += (uint16_t)link_mask_size((type & PT_FULL_IN) ? LINK_ALL_BYTES : in_mask);
    size += (uint16_t)link_mask_size((type & PT_FULL_OUT) ? LINK_ALL_BYTES : out_mask);
    if (!begin(size)) {
        if (pt_st.lost != 0xFFFF)
            pt_st.lost++;
        return;
    }
    put(type);
    put_time();
    put_masked(in, (type & PT_FULL_IN) ? LINK_ALL_BYTES : in_mask);
    put_masked(out, (type & PT_FULL_OUT) ? LINK_ALL_BYTES : out_mask);
    end();
    pt_st.calls++;
}

}  // namespace

void pt_handle_call(void)
{
    take_time();
    bios_regs in = pt_call;
    pt_bios(&pt_call);
    uint16_t psp = current_psp();
    if (!kept(psp))
        return;
    if (pt_st.full) {
        if (pt_st.lost != 0xFFFF)
            pt_st.lost++;
        return;
    }
    if (psp != 0 && !in_run(psp)) {
        if (pt_st.lost != 0xFFFF)
            pt_st.lost++;
        return;
    }
    uint8_t type = PT_CALL;
    if (pt_caller_flags & FLAGS_IF)
        type |= PT_IF;
    if (pt_call.carry)
        type |= PT_CF;
    keep_call(&in, &pt_call, type);
}

// An open or a program's end, before DOS acts on it. A program that has
// made no call begins its run here when it is a .COM program (its CS its
// PSP): the shell's reading of its batch files is not kept.
void pt_handle_dos(void)
{
    take_time();
    uint16_t psp = current_psp();
    if (!kept(psp)) {
        uint8_t ah = (uint8_t)(pt_call.eax >> 8);
        if (psp != 0 && psp == pt_st.ignore_psp && (ah == 0x00 || ah == 0x31 || ah == 0x4C))
            pt_st.ignore_psp = 0;
        return;
    }
    if (psp == 0 || (psp != pt_st.run_psp && pt_caller_cs != psp))
        return;
    if (pt_st.full || !in_run(psp))
        return;
    uint8_t ah = (uint8_t)(pt_call.eax >> 8), al = (uint8_t)pt_call.eax;
    if (ah == 0x00 || ah == 0x31 || ah == 0x4C) {
        if (!begin(1 + PT_TIME_SIZE + 1))
            return;
        put(PT_EXIT);
        put_time();
        put(ah == 0x00 ? 0 : al);
        end();
        pt_st.run_psp = 0;
        return;
    }
    // The mode: read, written (created or truncated) or both; 6Ch names the
    // access in BL, what to do in DL (bit 1: truncate, bit 4: create).
    uint8_t mode = 'w';
    uint16_t name = (uint16_t)pt_call.edx;
    if (ah == 0x3D) {
        mode = (al & 3) == 0 ? 'r' : 'b';
    } else if (ah == 0x6C) {
        name = (uint16_t)pt_call.esi;
        uint8_t access = (uint8_t)pt_call.ebx & 3, action = (uint8_t)pt_call.edx;
        mode = (action & 0x02) ? 'w' : access == 0 ? 'r' : 'b';
    }
    if (!begin(1 + PT_TIME_SIZE + 1 + 1 + PT_NAME_MAX))
        return;
    put(PT_OPEN);
    put_time();
    put(mode);
    put_text(pt_caller_ds, name, PT_NAME_MAX, false);
    end();
}
