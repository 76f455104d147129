// PCILINK.COM's resident part (pcilink/resident.cpp, the source the DOS
// build takes) built for the host on a simulated machine: COM3's UART and
// PIT channel 0 behind the ports of platform/dos/pit.h, the serial line to
// a firmware of the harness's own that reads the requests and writes the
// answers with the serve's frame reader and encoder (firmlink), and faults
// on the way back: answer bytes late, doubled, dropped or stray, the
// firmware stalled (for as long as a minute and more, its requests waiting)
// or restarted (what it had not answered lost).
//
// What must hold: every answer a call takes is the whole answer the
// firmware sent to that very call's request, and gives the caller exactly
// its registers and carry; any other end of a call is a link failure (carry,
// AH E0h or E1h, the other registers the caller's), and a time-out comes at
// the link's bound and no later. With no fault every call is answered. Once
// the faults stop, a call after fewer than 32 failed ones in a row is, and
// any call is when no answer was lost on the way; but a start byte and a
// HEAD of the call's sequence number among the bytes before its answer end
// it with E1h, as a corrupted answer would. A line that makes up a frame
// with a good check (stray bytes can) is beyond what a check can tell: from
// then on the run only goes on.
//
// The input: a byte of settings (bit 0 the PIT in mode 3, not 2; bits 1-2
// how far the simulated time may jump while the program waits; bits 3-4 the
// line's speed, 9600, 19200, 38400 or 115200 baud), then steps, each an
// opcode byte and its arguments:
//   0-3  a call: AL's choice (a byte), DI's low byte, flags (bit 0 the
//        caller's IF, bit 1 ESI set, so sent in full, bit 2 DI above 255,
//        bits 3-7 the time before it in 5 ms)
//   4    the firmware stalls for a byte's worth of half seconds from now
//   5    the firmware restarts: its requests and answers not yet sent are lost
//   6    faults for the next answer bytes: a count byte, then that many codes
//        (bits 0-2: 0-3 the byte as sent, 4 dropped, 5 doubled, 6 a stray
//        byte before it, the next code its value, 7 late by bits 3-7 × 10 ms)
//   7    the program does nothing for a byte's worth of 10 ms
// After the steps the faults stop, and three calls follow. With
// PCILINK_FUZZ_TRACE=1 each call is printed, with 2 the bytes it read too,
// each with the answer (in sending order) and byte it comes from.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "firmlink.h"
#include "pcilink.h"
#include "pit.h"
#include "support.h"
#include "test_settings.h"

namespace {

const uint16_t COM3 = 0x3E8;
const uint16_t UART_DATA = 0, UART_LINE_STATUS = 5;
const uint16_t PIT_COUNTER0 = 0x40, PIT_CONTROL = 0x43;
const uint64_t ACCESS_CLOCKS = 2;  // each port access
const uint64_t MS = PIT_CLOCKS_PER_MS;
const size_t MAX_CALLS = 80;
const size_t TAIL_CALLS = 3;

// Where a byte on the line back comes from: byte `offset` of the firmware's
// answer `frame`, or (frame -1) made up by the line.
struct Tag {
    int frame;
    size_t offset;
};

struct LineByte {
    uint64_t at;  // received from then on
    uint8_t value;
    Tag tag;
};

struct RequestByte {
    uint64_t at;  // arrives then
    uint8_t value;
    size_t call;  // whose request it is part of
};

struct Sent {
    size_t call;  // the call whose request it answers
    std::string bytes;
};

struct Call {
    bios_regs regs;
    bool interrupts;
    size_t requests = 0;  // how many the firmware read for it
};

[[noreturn]] void failf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void failf(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    fuzz::fail(text);
}

uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352DU;
    x ^= x >> 15;
    x *= 0x846CA68BU;
    return x ^ (x >> 16);
}

uint8_t reg_byte(const bios_regs &r, int k)
{
    const uint32_t regs[] = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi};
    return (uint8_t)(regs[k / 4] >> (8 * (k % 4)));
}

void set_reg_byte(bios_regs *r, int k, uint8_t v)
{
    uint32_t *regs[] = {&r->eax, &r->ebx, &r->ecx, &r->edx, &r->esi, &r->edi};
    int shift = 8 * (k % 4);
    *regs[k / 4] = (*regs[k / 4] & ~(0xFFU << shift)) | (uint32_t)v << shift;
}

bool same_regs(const bios_regs &a, const bios_regs &b)
{
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx && a.esi == b.esi &&
           a.edi == b.edi && a.carry == b.carry;
}

// The firmware: the serve's reading of the link, a PCI BIOS of its own
// whose answers depend on every register of the request.
bios_regs firmware_answer(const bios_regs &in)
{
    bios_regs out = in;
    uint8_t al = (uint8_t)in.eax;
    uint32_t h = mix(in.eax ^ mix(in.ebx ^ mix(in.ecx ^ mix(in.edx ^ mix(in.esi ^ mix(in.edi))))));
    uint32_t mask = link_answer_mask(al);
    if (link_request_mask(al) == 0) {
        set_reg_byte(&out, 1, 0x81);  // function not supported
        out.carry = 1;
        return out;
    }
    for (int k = 0; k < LINK_REGS_SIZE; ++k)
        if (k != 1 && ((mask >> k) & 1))
            set_reg_byte(&out, k, (uint8_t)mix(h + (uint32_t)k));
    bool fails = (h & 15) == 0;
    set_reg_byte(&out, 1, fails ? 0x86 : 0x00);
    out.carry = fails;
    if (((h >> 4) & 7) == 0)
        out.esi ^= 0x00010000U;  // beyond what a compact answer carries
    return out;
}

class Machine {
public:
    // Settings.
    int pit_mode = 2;
    uint64_t idle_step = MS;
    uint64_t byte_clocks = 104;  // a byte of 10 bits on the line, both ways

    uint64_t now = 1;
    bool waiting = false;  // the program's last look at the UART found nothing to read
    bool faulty = false;  // a fault was in the input
    bool lossy = false;   // one that can lose an answer: a byte dropped, doubled or stray, a restart
    bool forged = false;  // the line made up an answer with a good check
    bool excused = false;  // the last call failed its check on a false start of its own number

    std::vector<Call> calls;
    size_t current = 0;  // the call under way

    // Faults still to come, one code an answer byte.
    std::string codes;
    size_t next_code = 0;
    uint64_t stalled_until = 0;

    void stall(uint64_t until)
    {
        stalled_until = until;
        next_event_ = 0;
    }

    void advance(uint64_t to)
    {
        if (to > now)
            now = to;
        if (now < next_event_)
            return;
        while (!tx_.empty() && tx_.front().at <= now) {
            firmware_in_ += (char)tx_.front().value;
            firmware_in_calls_.push_back(tx_.front().call);
            tx_.pop_front();
            firmware_due_ = true;
        }
        if (firmware_due_ && now >= stalled_until) {
            firmware_due_ = false;
            firmware_work();
        }
        next_event_ = tx_.empty() ? UINT64_MAX : tx_.front().at;
        if (firmware_due_)
            next_event_ = std::min(next_event_, stalled_until);
    }

    // Time moves on while the program polls and nothing has arrived: to
    // the next event, but never farther than the settings' jump.
    void idle()
    {
        uint64_t next = now + idle_step;
        if (!line_.empty() && line_.front().at > now)
            next = std::min(next, line_.front().at);
        if (!tx_.empty())
            next = std::min(next, tx_.front().at);
        if (stalled_until > now)
            next = std::min(next, stalled_until);
        if (!transmitter_empty())
            next = std::min(next, tx_free_ - byte_clocks);
        advance(next);
    }

    // The transmitter holds a byte while the one before is on the line.
    bool transmitter_empty() const { return tx_free_ <= now + byte_clocks; }

    bool received() const { return !line_.empty() && line_.front().at <= now; }

    uint8_t read_data()
    {
        if (!received())
            fuzz::fail("PCILINK read the UART's data with nothing received");
        LineByte b = line_.front();
        line_.pop_front();
        reads_.push_back(b);
        look_for_forgery();
        return b.value;
    }

    void send(uint8_t v)
    {
        if (!transmitter_empty())
            fuzz::fail("PCILINK wrote the UART's data with the transmitter full");
        tx_free_ = std::max(tx_free_, now) + byte_clocks;
        tx_.push_back({tx_free_, v, current});
        next_event_ = std::min(next_event_, tx_free_);
    }

    uint16_t pit_counter() const
    {
        // Mode 2 counts down by one from 65536, mode 3 by two, twice a period.
        return pit_mode == 3 ? (uint16_t)(0 - 2 * (now % 32768)) : (uint16_t)(0 - now);
    }

    void pit_control(uint8_t v)
    {
        if (v == 0x00) {
            latch_ = pit_counter();
            latched_bytes_ = 2;
        } else if (v == 0xE2) {
            status_ready_ = true;
        } else {
            failf("PCILINK wrote %02Xh to the PIT's control port", v);
        }
    }

    uint8_t pit_read()
    {
        if (status_ready_) {
            status_ready_ = false;
            return (uint8_t)(0x30 | pit_mode << 1);  // low byte then high byte, the mode
        }
        if (latched_bytes_ == 0)
            fuzz::fail("PCILINK read PIT channel 0 without a latch");
        return (uint8_t)(latch_ >> (8 * (2 - latched_bytes_--)));
    }

    void restart_firmware()
    {
        firmware_in_.clear();
        firmware_in_calls_.clear();
        tx_.clear();
        std::deque<LineByte> kept;
        for (const LineByte &b : line_)
            if (b.at <= now)
                kept.push_back(b);
        line_ = kept;
        line_free_ = now;
        firmware_due_ = false;
    }

    // Until everything sent has arrived and been answered, the program idle.
    void drain()
    {
        stall(0);
        for (;;) {
            advance(now);
            uint64_t last = 0;
            if (!tx_.empty())
                last = tx_.back().at;
            if (!line_.empty())
                last = std::max(last, line_.back().at);
            if (last <= now)
                return;
            advance(last);
        }
    }

    // One call through PCILINK, checked.
    bool call(const bios_regs &regs, bool interrupts);

private:
    void firmware_work();
    void put(const std::string &frame, size_t call);
    void deliver(uint8_t value, Tag tag, uint64_t delay);
    bool whole_frame(size_t end, size_t size, int *frame) const;
    void look_for_forgery();

    // Request bytes on their way.
    std::deque<RequestByte> tx_;
    uint64_t tx_free_ = 0;
    std::string firmware_in_;
    std::vector<size_t> firmware_in_calls_;
    bool firmware_due_ = false;  // bytes came that the firmware has not read
    uint64_t next_event_ = 0;    // when a request byte arrives or the firmware goes on
    // Answer bytes on their way back, in order.
    std::deque<LineByte> line_;
    uint64_t line_free_ = 0;
    std::vector<Sent> sent_;
    // What PCILINK read during the call under way.
    std::vector<LineByte> reads_;
    // PIT channel 0.
    uint16_t latch_ = 0;
    int latched_bytes_ = 0;
    bool status_ready_ = false;
};

Machine *machine;

void Machine::firmware_work()
{
    while (!firmware_in_.empty()) {
        firmlink::LinkRequest request;
        size_t used = 0;
        firmlink::LinkRead result =
            firmlink::read_request((const uint8_t *)firmware_in_.data(), firmware_in_.size(), &request, &used);
        if (result == firmlink::LinkRead::Incomplete)
            return;
        size_t call = firmware_in_calls_[0];
        bool from_one_call = true;
        for (size_t i = 0; i < used; ++i)
            from_one_call = from_one_call && firmware_in_calls_[i] == call;
        firmware_in_.erase(0, used);
        firmware_in_calls_.erase(firmware_in_calls_.begin(), firmware_in_calls_.begin() + (long)used);
        switch (result) {
        case firmlink::LinkRead::Idle:
            continue;
        case firmlink::LinkRead::Frame:
            break;
        default:
            failf("the firmware read a request it cannot take (%d), %zu bytes", (int)result, used);
        }
        if (!from_one_call || call >= calls.size())
            fuzz::fail("a request of bytes of more than one call");
        Call &c = calls[call];
        if (++c.requests > 1)
            failf("call %zu sent a second request", call);
        if (!same_regs(request.regs, bios_regs{c.regs.eax, c.regs.ebx, c.regs.ecx, c.regs.edx, c.regs.esi,
                                               c.regs.edi, 0}) ||
            request.interrupts_enabled != c.interrupts)
            failf("call %zu's request does not carry its registers and IF", call);
        put(firmlink::encode_answer(request, firmware_answer(request.regs)), call);
    }
}

void Machine::put(const std::string &frame, size_t call)
{
    int id = (int)sent_.size();
    sent_.push_back({call, frame});
    for (size_t i = 0; i < frame.size(); ++i) {
        uint8_t code = next_code < codes.size() ? (uint8_t)codes[next_code++] : 0;
        Tag tag = {id, i};
        switch (code & 7) {
        case 4:
            faulty = lossy = true;
            break;
        case 5:
            faulty = lossy = true;
            deliver((uint8_t)frame[i], tag, 0);
            deliver((uint8_t)frame[i], tag, 0);
            break;
        case 6: {
            faulty = lossy = true;
            uint8_t stray = next_code < codes.size() ? (uint8_t)codes[next_code++] : 0;
            deliver(stray, {-1, 0}, 0);
            deliver((uint8_t)frame[i], tag, 0);
            break;
        }
        case 7:
            faulty = true;
            deliver((uint8_t)frame[i], tag, (code >> 3) * 10 * MS);
            break;
        default:
            deliver((uint8_t)frame[i], tag, 0);
        }
    }
}

void Machine::deliver(uint8_t value, Tag tag, uint64_t delay)
{
    line_free_ = std::max(line_free_, now) + delay + byte_clocks;
    line_.push_back({line_free_, value, tag});
}

// Whether reads_[end - size, end) are the whole of one answer the firmware
// sent, in order; which one.
bool Machine::whole_frame(size_t end, size_t size, int *frame) const
{
    if (end < size)
        return false;
    int id = reads_[end - size].tag.frame;
    if (id < 0 || sent_[(size_t)id].bytes.size() != size)
        return false;
    for (size_t i = 0; i < size; ++i)
        if (reads_[end - size + i].tag.frame != id || reads_[end - size + i].tag.offset != i)
            return false;
    *frame = id;
    return true;
}

// Any answer frame with a good check that ends with the byte just read,
// and is not one the firmware sent as it sent it, was made up by the line.
void Machine::look_for_forgery()
{
    static const size_t sizes[] = {5, 6, 7, 9, 13, LINK_FRAME_MAX};
    size_t end = reads_.size();
    for (size_t size : sizes) {
        if (end < size || reads_[end - size].value != LINK_ANSWER_START)
            continue;
        uint8_t bytes[LINK_FRAME_MAX];
        for (size_t i = 0; i < size; ++i)
            bytes[i] = reads_[end - size + i].value;
        uint8_t kind = (uint8_t)(bytes[1] >> LINK_KIND_SHIFT);
        bool fits = kind == LINK_COMPACT ? size != LINK_FRAME_MAX
                    : kind == LINK_FULL  ? size == LINK_FRAME_MAX
                                         : kind == LINK_REFUSED && size == 5;
        uint16_t check = link_crc16(bytes + 1, (int)size - 3);
        int id;
        if (fits && bytes[size - 2] == (uint8_t)check && bytes[size - 1] == (uint8_t)(check >> 8) &&
            !whole_frame(end, size, &id))
            forged = true;
    }
}

bool Machine::call(const bios_regs &regs, bool interrupts)
{
    current = calls.size();
    calls.push_back({regs, interrupts});
    reads_.clear();
    pcilink_call = regs;
    pcilink_call.carry = 7;
    pcilink_caller_flags = interrupts ? 0x0202 : 0x0002;
    uint64_t start = now;
    pcilink_forward();
    uint64_t took = now - start;
    bios_regs out = pcilink_call;
    const char *trace = testkit::test_setting(testkit::PCILINK_FUZZ_TRACE);
    if (trace && *trace)
        fprintf(stderr, "call %zu at %.3f ms: eax %08X -> eax %08X ecx %08X cf %d, %.3f ms, %zu bytes read, "
                "seq %u late %u\n", current, start / (double)MS, regs.eax, out.eax, out.ecx, out.carry,
                took / (double)MS, reads_.size(), pcilink_seq, pcilink_late);
    if (trace && atoi(trace) > 1) {
        for (const LineByte &b : reads_)
            fprintf(stderr, " %02X(%d.%zu)", b.value, b.tag.frame, b.tag.offset);
        fprintf(stderr, "\n");
    }

    bios_regs failed = regs;
    failed.carry = 1;
    uint8_t status = reg_byte(out, 1);
    set_reg_byte(&failed, 1, status);
    bool link_failure = (status == LINK_STATUS_TIMEOUT || status == LINK_STATUS_BAD_CHECK) && same_regs(out, failed);
    uint64_t limit = pit_clocks(LINK_TIMEOUT_MS);
    // A request begun at the bound goes out whole first.
    if (took > limit + idle_step + (LINK_FRAME_MAX + 1) * byte_clocks + 64 * ACCESS_CLOCKS)
        failf("call %zu took %.1f ms", current, took / (double)MS);
    if (link_failure && status == LINK_STATUS_TIMEOUT && took < limit)
        failf("call %zu timed out after %.1f ms", current, took / (double)MS);
    // A start byte and a HEAD of this call's number among the bytes of
    // another answer, or stray ones, end it as an answer that fails its
    // check would.
    excused = false;
    if (link_failure && status == LINK_STATUS_BAD_CHECK)
        for (size_t i = 0; i + 1 < reads_.size(); ++i)
            if (reads_[i].value == LINK_ANSWER_START && (reads_[i + 1].value & LINK_SEQ_MASK) == pcilink_seq)
                excused = true;
    if (link_failure || forged)
        return !link_failure;

    // An answer was taken: it ends with the last byte read.
    int id = -1;
    size_t end = reads_.size();
    if (end == 0 || reads_[end - 1].tag.frame < 0 ||
        !whole_frame(end, sent_[(size_t)reads_[end - 1].tag.frame].bytes.size(), &id))
        failf("call %zu took an answer that is not one the firmware sent", current);
    const Sent &s = sent_[(size_t)id];
    if (s.call != current)
        failf("call %zu (AL %02Xh) took the answer to call %zu (AL %02Xh)", current, (unsigned)(uint8_t)regs.eax,
              s.call, (unsigned)(uint8_t)calls[s.call].regs.eax);
    firmlink::LinkAnswer answer;
    size_t used = 0;
    bios_regs caller = regs;
    caller.carry = 0;
    if (firmlink::read_answer((const uint8_t *)s.bytes.data(), s.bytes.size(), caller, &answer, &used) !=
            firmlink::LinkRead::Frame ||
        !same_regs(out, answer.regs))
        failf("call %zu: the registers are not its answer's", current);
    return true;
}

}  // namespace

// The ports of platform/dos/pit.h on the simulated machine.
uint8_t pit_in8(uint16_t port)
{
    Machine &m = *machine;
    m.advance(m.now + ACCESS_CLOCKS);
    switch (port) {
    case PIT_COUNTER0:
        return m.pit_read();
    case COM3 + UART_LINE_STATUS:
        // A program that looks again without having read or sent a byte
        // waits: its time goes by to what it may be waiting for.
        if (!m.received() && m.waiting)
            m.idle();
        m.waiting = !m.received();
        return (uint8_t)((m.transmitter_empty() ? 0x20 : 0x00) | (m.received() ? 0x01 : 0x00));
    case COM3 + UART_DATA:
        m.waiting = false;
        return m.read_data();
    default:
        failf("PCILINK read port %Xh", port);
    }
}

void pit_out8(uint16_t port, uint8_t v)
{
    Machine &m = *machine;
    m.advance(m.now + ACCESS_CLOCKS);
    switch (port) {
    case PIT_CONTROL:
        m.pit_control(v);
        break;
    case COM3 + UART_DATA:
        m.waiting = false;
        m.send(v);
        break;
    default:
        failf("PCILINK wrote port %Xh", port);
    }
}

namespace {

// The input from its front; 0 once it has ended.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, size_ - at_);
        std::string out((const char *)data_ + at_, n);
        at_ += n;
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint8_t ALS[] = {0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x81};
    static const uint64_t STEPS[] = {MS, MS / 4, 4 * MS, 20};
    static const uint64_t BYTES[] = {1243, 621, 311, 104};  // 9600, 19200, 38400, 115200 baud
    Input in(data, size);
    Machine m;
    machine = &m;
    uint8_t settings = in.byte();
    m.pit_mode = (settings & 1) ? 3 : 2;
    m.idle_step = STEPS[(settings >> 1) & 3];
    m.byte_clocks = BYTES[(settings >> 3) & 3];
    // PCILINK as loaded.
    pcilink_port = COM3;
    pcilink_seq = pcilink_late = 0;
    std::fill(pcilink_sent_al, pcilink_sent_al + LINK_SEQ_MASK + 1, 0);

    size_t failed_in_a_row = 0;
    auto one_call = [&](uint8_t al_choice, uint8_t di, uint8_t flags) {
        uint8_t al = ALS[al_choice % sizeof ALS];
        uint32_t h = mix((uint32_t)m.calls.size() * 0x9E3779B9U);
        bios_regs regs = {0xB100U | al, 0, 0, 0, 0, 0, 0};
        uint32_t mask = link_request_mask(al);
        for (int k = 2; k < LINK_REGS_SIZE; ++k)
            if ((mask >> k) & 1)
                set_reg_byte(&regs, k, (uint8_t)mix(h + (uint32_t)k));
        if (mask & LINK_DI_LOW)
            regs.edi = di;
        if (flags & 2)
            regs.esi |= 0x00010000U;
        if (flags & 4)
            regs.edi |= 0x0100U;
        bool answered = m.call(regs, flags & 1);
        if (!m.faulty && !answered)
            failf("call %zu failed with no fault on the line", m.current);
        failed_in_a_row = answered ? 0 : failed_in_a_row + 1;
    };
    while (in.more() && m.calls.size() < MAX_CALLS) {
        uint8_t op = in.byte() & 7;
        if (op < 4) {
            uint8_t al_choice = in.byte(), di = in.byte(), flags = in.byte();
            m.advance(m.now + (uint64_t)(flags >> 3) * 5 * MS);
            one_call(al_choice, di, flags);
        } else if (op == 4) {
            m.faulty = true;
            m.stall(m.now + (uint64_t)in.byte() * 500 * MS);
        } else if (op == 5) {
            m.faulty = m.lossy = true;
            m.restart_firmware();
        } else if (op == 6) {
            size_t n = 1 + in.byte() % 64;
            m.codes += in.bytes(n);
        } else {
            m.advance(m.now + (uint64_t)in.byte() * 10 * MS);
        }
    }

    // The faults stop; what is on its way arrives.
    m.codes.clear();
    m.next_code = 0;
    m.drain();
    // With an answer lost, the calls after fewer than 32 failed ones still
    // have a sequence number to take; with none, the late answers give them
    // one.
    for (size_t k = 0; k < TAIL_CALLS; ++k) {
        bool room = failed_in_a_row < LINK_SEQ_MASK + 1 || !m.lossy;
        bool answered = m.call({0xB10AU, 0x0228U, 0, 0, 0, 0x40U + 4 * (uint32_t)k, 0}, false);
        if (room && !answered && !m.forged && !m.excused)
            failf("call %zu on a quiet line failed after %zu failed calls", m.current, failed_in_a_row);
        failed_in_a_row = answered ? 0 : failed_in_a_row + 1;
    }
    machine = nullptr;
    return 0;
}
