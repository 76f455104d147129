// The default fixture: a small PC's bus 0, the bridge pair in slot 1 and a
// card behind it, as the firmware left them after enumeration.
#include <cstdio>
#include <cstdlib>

#include "model.h"
#include "saveformat.h"

namespace sim {

namespace {

class Builder {
public:
    Builder(const char *path, int slot)
    {
        f_.path = path;
        f_.slot = slot;
    }

    // A register of kitpci.h's vocabulary at `reg`, of this function's
    // header (its identity and header type given first): its value now,
    // after a reset, and its write mask; its write-1-to-clear bits are the
    // vocabulary's.
    Builder &field(int reg, uint32_t value, uint32_t power_on, uint32_t wmask = 0)
    {
        const kit_register &r = vocabulary_row(reg);
        for (int k = 0; k < r.width; ++k) {
            f_.value[reg + k] = (uint8_t)(value >> (8 * k));
            f_.power_on[reg + k] = (uint8_t)(power_on >> (8 * k));
            f_.wmask[reg + k] = (uint8_t)(wmask >> (8 * k));
            f_.w1c[reg + k] = (uint8_t)(r.w1c >> (8 * k));
        }
        return *this;
    }
    Builder &fixed(int reg, uint32_t value) { return field(reg, value, value); }

    Builder &identity(uint16_t vendor, uint16_t device, uint8_t rev, uint32_t class_code, uint8_t header)
    {
        fixed(KIT_REG_VENDOR_ID, vendor);
        fixed(KIT_REG_DEVICE_ID, device);
        fixed(KIT_REG_REVISION_ID, rev);
        fixed(KIT_REG_CLASS_CODE, class_code);
        return fixed(KIT_REG_HEADER_TYPE, header);
    }
    Builder &command(uint16_t value) { return field(KIT_REG_COMMAND, value, 0, 0x0547); }
    // Its error bits write-1-to-clear.
    Builder &status(uint16_t value) { return field(KIT_REG_STATUS, value, value & ~KIT_STATUS_ERRORS); }
    Builder &timers()
    {
        field(KIT_REG_CACHE_LINE_SIZE, 0x08, 0, 0xFF);
        return field(KIT_REG_LATENCY_TIMER, 0x40, 0, 0xF8);
    }
    Builder &bar_mem(int bar, uint32_t address, uint32_t size, bool prefetchable = false)
    {
        uint32_t type = prefetchable ? 0x08 : 0x00;
        return field(KIT_REG_BAR0 + 4 * bar, address | type, type, ~(size - 1) & 0xFFFFFFF0u);
    }
    Builder &bar_io(int bar, uint32_t address, uint32_t size)
    {
        return field(KIT_REG_BAR0 + 4 * bar, address | 1, 1, ~(size - 1) & 0x0000FFFCu);
    }
    Builder &subsystem(uint16_t vendor, uint16_t device)
    {
        fixed(KIT_REG_SUBSYSTEM_VENDOR_ID, vendor);
        return fixed(KIT_REG_SUBSYSTEM_ID, device);
    }
    Builder &interrupt(uint8_t line, uint8_t pin)
    {
        field(KIT_REG_INTERRUPT_LINE, line, 0, 0xFF);
        return fixed(KIT_REG_INTERRUPT_PIN, pin);
    }
    // The registers of a type 1 header, windows open for the card behind.
    Builder &bridge(uint8_t primary, uint8_t secondary, uint8_t subordinate)
    {
        field(KIT_REG_PRIMARY_BUS, primary, 0, 0xFF);
        field(KIT_REG_SECONDARY_BUS, secondary, 0, 0xFF);
        field(KIT_REG_SUBORDINATE_BUS, subordinate, 0, 0xFF);
        field(KIT_REG_SECONDARY_LATENCY_TIMER, 0x40, 0, 0xF8);
        // I/O base and limit, 32-bit I/O decoding in the read-only low nibble.
        field(KIT_REG_IO_BASE, 0xD1, 0x01, 0xF0);
        field(KIT_REG_IO_LIMIT, 0xD1, 0x01, 0xF0);
        // Secondary status: received master abort left set by the bus scan.
        field(KIT_REG_SECONDARY_STATUS, 0x2280, 0x0280);
        field(KIT_REG_MEMORY_BASE, 0xFE80, 0x0000, 0xFFF0);
        field(KIT_REG_MEMORY_LIMIT, 0xFE90, 0x0000, 0xFFF0);
        // Prefetchable window closed, 64-bit capable.
        field(KIT_REG_PREFETCHABLE_BASE, 0xFFF1, 0x0001, 0xFFF0);
        field(KIT_REG_PREFETCHABLE_LIMIT, 0x0001, 0x0001, 0xFFF0);
        field(KIT_REG_PREFETCHABLE_BASE_UPPER, 0, 0, 0xFFFFFFFF);
        field(KIT_REG_PREFETCHABLE_LIMIT_UPPER, 0, 0, 0xFFFFFFFF);
        field(KIT_REG_IO_BASE_UPPER, 0, 0, 0xFFFF);
        field(KIT_REG_INTERRUPT_LINE, 0, 0, 0xFF);
        // Bridge control: parity error response and SERR# forwarding; bit 10
        // the discard timer status.
        field(KIT_REG_BRIDGE_CONTROL, 0x0003, 0x0000, 0x0BFF);
        // The kit's bridges: chip control, diagnostic control (bit 0 chip
        // reset), arbiter control.
        field(KIT_REG_CHIP_CONTROL, 0x00, 0x00, 0xFF);
        field(KIT_REG_DIAGNOSTIC_CONTROL, 0x00, 0x00, KIT_CHIP_RESET);
        return field(KIT_REG_ARBITER_CONTROL, 0x0200, 0x0200, 0x03FF);
    }
    // Motherboard functions are never reset: their power-on values are the
    // ones the firmware left.
    Builder &settled()
    {
        f_.power_on = f_.value;
        return *this;
    }
    Function done() const { return f_; }

private:
    const kit_register &vocabulary_row(int reg) const
    {
        unsigned place = saveformat::register_place(f_.value.data(), f_.value.size());
        for (const kit_register &r : KIT_REGISTER_TABLE)
            if (r.offset == reg && (r.where & place))
                return r;
        fprintf(stderr, "default fixture: register %02x of %s is not in kitpci.h's vocabulary\n", reg,
                f_.path.c_str());
        abort();
    }

    Function f_;
};

Function bridge_2x(const char *path, uint8_t primary, uint8_t secondary, uint8_t subordinate)
{
    return Builder(path, 1)
        .identity(KIT_VENDOR_ID, KIT_DEVICE_ID, 0x03, 0x060400, KIT_BRIDGE_LAYOUT)
        .command(0x0007)
        .status(0x0280)
        .timers()
        .bridge(primary, secondary, subordinate)
        .done();
}

}  // namespace

Fixture default_fixture()
{
    Fixture fx;
    std::vector<Function> &fs = fx.functions;
    fs.push_back(Builder("00.0", 0).identity(0x8086, 0x1237, 0x02, 0x060000, 0x00)
                     .command(0x0006).status(0x0280).settled().done());
    // Header type 0x80 has the multi-function bit set, which tells a bus scan to look for 01.1 as
    // well.
    fs.push_back(Builder("01.0", 0).identity(0x8086, 0x7000, 0x00, 0x060100, 0x80)
                     .command(0x0007).status(0x0200).settled().done());
    fs.push_back(Builder("01.1", 0).identity(0x8086, 0x7010, 0x00, 0x010180, 0x00)
                     .command(0x0005).status(0x0280).timers().bar_io(4, 0xC000, 16).settled().done());
    fs.push_back(Builder("02.0", 0).identity(0x1234, 0x1111, 0x02, 0x030000, 0x00)
                     .command(0x0003).status(0x0000).bar_mem(0, 0xF0000000, 0x1000000, true)
                     .bar_mem(2, 0xFEBF0000, 0x1000).subsystem(0x1AF4, 0x1100).settled().done());
    // Outer bridge from bus 0 to 1, inner from 1 to 2. The subordinate number 2 in both lets
    // configuration cycles for the card's bus pass.
    fs.push_back(bridge_2x("05.0", 0, 1, 2));
    fs.push_back(bridge_2x("05.0/08.0", 1, 2, 2));
    const char *card = "05.0/08.0/";
    fs.push_back(Builder((std::string(card) + "00.0").c_str(), 1)
                     .identity(0x10EE, 0x7021, 0x01, 0x118000, 0x80)
                     .command(0x0006).status(0x0280).timers()
                     .bar_mem(0, 0xFE800000, 0x1000).bar_io(1, 0xD000, 0x100)
                     .subsystem(0x10EE, 0x0007).interrupt(0x0B, 0x01).done());
    fs.push_back(Builder((std::string(card) + "00.1").c_str(), 1)
                     .identity(0x10EE, 0x7022, 0x01, 0x078000, 0x80)
                     .command(0x0006).status(0x0280).timers()
                     .bar_mem(0, 0xFE801000, 0x1000)
                     .subsystem(0x10EE, 0x0007).interrupt(0x0A, 0x02).done());
    // Function number 2 is left out, so a scan must not stop at the first gap.
    fs.push_back(Builder((std::string(card) + "00.3").c_str(), 1)
                     .identity(0x10EE, 0x7024, 0x01, 0x088000, 0x80)
                     .command(0x0006).status(0x0280).timers()
                     .bar_mem(0, 0xFE802000, 0x1000)
                     .subsystem(0x10EE, 0x0007).interrupt(0x05, 0x04).done());
    // A second device on bus 2. Its ranges start clear of device 00's: memory at 0xFE810000 after
    // 0xFE802FFF, I/O at 0xD100 after 0xD0FF.
    fs.push_back(Builder((std::string(card) + "04.0").c_str(), 1)
                     .identity(0x10EE, 0x7030, 0x00, 0x0C8000, 0x00)
                     .command(0x0006).status(0x0280).timers()
                     .bar_mem(0, 0xFE810000, 0x10000).bar_io(1, 0xD100, 0x20)
                     .subsystem(0x10EE, 0x0008).interrupt(0x0B, 0x01).done());
    std::string error;
    // Runs last, when the list of functions is complete.
    fx.link(&error);
    return fx;
}

}  // namespace sim
