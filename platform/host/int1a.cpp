// Emulated PCI BIOS, int 1Ah AH = B1h: one handler per function over the
// backend's configuration space.
#include "backend.h"
#include "firmware.h"

namespace host {
namespace {

const uint8_t PCI_FUNCTION_ID = 0xB1;
const uint32_t PCI_SIGNATURE = 0x20494350UL;  // "PCI "
const uint16_t PCI_INTERFACE_LEVEL = 0x0210;  // version 2.10
const uint8_t CONFIG_MECHANISM_1 = 0x01;

uint8_t ah(const bios_regs *regs) { return (uint8_t)(regs->eax >> 8); }
uint8_t al(const bios_regs *regs) { return (uint8_t)regs->eax; }
uint8_t bh(const bios_regs *regs) { return (uint8_t)(regs->ebx >> 8); }
uint8_t bl(const bios_regs *regs) { return (uint8_t)regs->ebx; }
uint16_t cx(const bios_regs *regs) { return (uint16_t)regs->ecx; }
uint16_t dx(const bios_regs *regs) { return (uint16_t)regs->edx; }
uint16_t si(const bios_regs *regs) { return (uint16_t)regs->esi; }
uint16_t di(const bios_regs *regs) { return (uint16_t)regs->edi; }

// Replaces bits 8 to 15 of EAX and leaves AL and the upper half as they are, so a status can be
// stored without losing what the caller holds in the rest of the register.
void set_ah(bios_regs *regs, uint8_t value)
{
    regs->eax = (regs->eax & 0xFFFF00FFUL) | ((uint32_t)value << 8);
}

void set_bx(bios_regs *regs, uint8_t high, uint8_t low)
{
    regs->ebx = (regs->ebx & 0xFFFF0000UL) | ((uint32_t)high << 8) | low;
}

// Status and carry flag set together; the carry goes with every error
// status unless the backend asks for a firmware that forgets it.
void succeed(bios_regs *regs)
{
    set_ah(regs, PCI_SUCCESSFUL);
    regs->carry = 0;
}

// The one exit for an error status that honours status_without_carry: with that fault on, the
// caller gets the status in AH but a clear carry, and can tell the failure only from AH.
void fail(bios_regs *regs, uint8_t status, const FirmwareFaults &faults)
{
    set_ah(regs, status);
    regs->carry = faults.status_without_carry ? 0 : 1;
}

// Turns a failed read into all ones, the value an empty slot gives, so that search and the class
// match need no error path of their own: a function that cannot be read simply counts as absent.
uint32_t search_or_ones(ConfigSpace *cfg, uint8_t bus, uint8_t devfn, uint8_t reg, int width)
{
    uint32_t value = 0xFFFFFFFFUL;
    if (cfg->search_read(bus, devfn, reg, width, &value) != PCI_SUCCESSFUL)
        return 0xFFFFFFFFUL;
    return value;
}

// Finds the SI-th function (0 the first) for which `match` holds, in the
// order the BIOS searches: bus 0 to the last bus (1 at most for a shallow
// search), device and function ascending, functions 1-7 only behind a
// function 0 whose header type has bit 7 set. Answers with BH/BL, or 86h
// when there is none.
template <typename Match>
void search(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults, Match match)
{
    // Counts the matches still to be skipped. With SI = 1 and matches at devfn 08h and 10h, the
    // first lowers it to 0 and the second is answered.
    unsigned remaining = si(regs);
    unsigned last = cfg->last_bus();
    if (faults.shallow_search && last > 1)
        last = 1;
    for (unsigned bus = 0; bus <= last; ++bus) {
        for (unsigned dev = 0; dev < 32; ++dev) {
            bool multi = false;
            for (unsigned fn = 0; fn < 8; ++fn) {
                if (fn > 0 && !multi)
                    break;
                // Device in bits 3 to 7, function in bits 0 to 2: device 3, function 2 gives 18h |
                // 2 = 1Ah, the form BL carries in the answer and in the read and write calls.
                uint8_t devfn = (uint8_t)(dev << 3 | fn);
                uint32_t ids = search_or_ones(cfg, (uint8_t)bus, devfn, 0x00, 4);
                uint16_t vendor = (uint16_t)ids;
                // Without a function 0 the whole device is skipped. A gap at a higher function
                // only moves on to the next, since functions need not be numbered without holes.
                if (vendor == 0xFFFF || vendor == 0x0000) {
                    if (fn == 0)
                        break;
                    continue;
                }
                // Read once per device, at function 0, before the match is tried: a function 0
                // that does not match must still open the way to functions 1 to 7.
                if (fn == 0)
                    multi = (search_or_ones(cfg, (uint8_t)bus, devfn, 0x0E, 1) & 0x80) != 0;
                if (!match((uint8_t)bus, devfn, ids))
                    continue;
                if (remaining > 0) {
                    --remaining;
                    continue;
                }
                set_bx(regs, (uint8_t)bus, devfn);
                succeed(regs);
                return;
            }
        }
    }
    fail(regs, PCI_DEVICE_NOT_FOUND, faults);
}

// Reached even without a configuration space, because handle_int1a lets function 01h past its own
// test; the null test here has to come before last_bus is called. The carry is set directly, so
// status_without_carry has no effect on this answer.
void handle_1ab101(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults)
{
    if (!cfg || faults.no_bios) {
        set_ah(regs, PCI_FUNC_NOT_SUPPORTED);
        regs->carry = 1;
        return;
    }
    // Writes all of AX at once: AH becomes 0, the success status, and AL the mechanism. BX below
    // likewise gets 02h in BH and 10h in BL.
    regs->eax = (regs->eax & 0xFFFF0000UL) | CONFIG_MECHANISM_1;
    regs->ebx = (regs->ebx & 0xFFFF0000UL) | PCI_INTERFACE_LEVEL;
    // Only CL is replaced. A shallow search reports bus 0 as the last one, although search itself
    // still looks at bus 1 if there is one.
    regs->ecx = (regs->ecx & 0xFFFFFF00UL) | (faults.shallow_search ? 0 : cfg->last_bus());
    regs->edx = faults.bad_signature ? 0x20494351UL : PCI_SIGNATURE;
    regs->carry = 0;
}

void handle_1ab102(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults)
{
    uint16_t device = cx(regs), vendor = dx(regs);
    // Refused before searching: FFFFh is what search reads as an empty slot, so no function could
    // ever match it.
    if (vendor == 0xFFFF) {
        fail(regs, PCI_BAD_VENDOR_ID, faults);
        return;
    }
    // The identity dword holds the vendor in its low word and the device in its high word, so
    // 12345678h matches DX = 5678h with CX = 1234h.
    search(regs, cfg, faults, [&](uint8_t, uint8_t, uint32_t ids) {
        return (uint16_t)ids == vendor && (uint16_t)(ids >> 16) == device;
    });
}

void handle_1ab103(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults)
{
    // The byte above the 24-bit class code is dropped from ECX. In the match, the dword at 08h has
    // the revision in its low byte and the shift removes it: 03000002h becomes 030000h.
    uint32_t class_code = regs->ecx & 0x00FFFFFFUL;
    search(regs, cfg, faults, [&](uint8_t bus, uint8_t devfn, uint32_t) {
        return (search_or_ones(cfg, bus, devfn, 0x08, 4) >> 8) == class_code;
    });
}

// The range test must use the full 16 bits of DI, because the callers then cut it to a byte: 0104h
// would otherwise reach register 04h. A word at 41h or a dword at 42h is refused as unaligned.
bool valid_register(uint16_t reg, int width)
{
    return reg <= 0xFF && reg % width == 0;
}

// Width 4 has its own case because shifting a 32-bit value by 32 bits is undefined. Width 1 gives
// FFh, width 2 gives FFFFh.
uint32_t width_mask(int width)
{
    return width == 4 ? 0xFFFFFFFFUL : (1UL << (8 * width)) - 1;
}

void handle_read(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults, int width)
{
    if (!valid_register(di(regs), width)) {
        fail(regs, PCI_BAD_REGISTER_NUMBER, faults);
        return;
    }
    uint32_t value = 0;
    uint8_t status = cfg->read(bh(regs), bl(regs), (uint8_t)di(regs), width, &value);
    if (status != PCI_SUCCESSFUL) {
        fail(regs, status, faults);
        return;
    }
    uint32_t mask = width_mask(width);
    // Only the bytes read are replaced: a byte read of 12h into ECX = AABBCCDDh leaves AABBCC12h.
    // On the error paths above, ECX is untouched.
    regs->ecx = (regs->ecx & ~mask) | (value & mask);
    succeed(regs);
}

void handle_write(bios_regs *regs, ConfigSpace *cfg, const FirmwareFaults &faults, int width)
{
    if (!valid_register(di(regs), width)) {
        fail(regs, PCI_BAD_REGISTER_NUMBER, faults);
        return;
    }
    // The value is masked to the width, so the backend never sees the unused upper part of ECX.
    uint8_t status =
        cfg->write(bh(regs), bl(regs), (uint8_t)di(regs), width, regs->ecx & width_mask(width));
    if (status != PCI_SUCCESSFUL) {
        fail(regs, status, faults);
        return;
    }
    succeed(regs);
}

// These six differ only in direction and width, and leave register checks and status to
// handle_read and handle_write.
void handle_1ab108(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_read(r, c, f, 1); }
void handle_1ab109(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_read(r, c, f, 2); }
void handle_1ab10a(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_read(r, c, f, 4); }
void handle_1ab10b(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_write(r, c, f, 1); }
void handle_1ab10c(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_write(r, c, f, 2); }
void handle_1ab10d(bios_regs *r, ConfigSpace *c, const FirmwareFaults &f) { handle_write(r, c, f, 4); }

}  // namespace

void handle_int1a(bios_regs *regs)
{
    if (ah(regs) != PCI_FUNCTION_ID) {
        regs->carry = 1;  // other int 1Ah services (the clock) are not modelled
        return;
    }
    ConfigSpace *cfg = backend().config;
    // Without a configuration space there is nobody to ask for faults, so the default ones stand
    // in and the handlers can take a reference either way.
    FirmwareFaults faults = cfg ? cfg->firmware_faults() : FirmwareFaults();
    uint8_t function = al(regs);
    // Past this test the handlers other than 01h may use cfg without checking it for null.
    if (function != 0x01 && (!cfg || faults.no_bios)) {
        set_ah(regs, PCI_FUNC_NOT_SUPPORTED);
        regs->carry = 1;
        return;
    }
    switch (function) {
    case 0x01: handle_1ab101(regs, cfg, faults); break;
    case 0x02: handle_1ab102(regs, cfg, faults); break;
    case 0x03: handle_1ab103(regs, cfg, faults); break;
    case 0x08: handle_1ab108(regs, cfg, faults); break;
    case 0x09: handle_1ab109(regs, cfg, faults); break;
    case 0x0A: handle_1ab10a(regs, cfg, faults); break;
    case 0x0B: handle_1ab10b(regs, cfg, faults); break;
    case 0x0C: handle_1ab10c(regs, cfg, faults); break;
    case 0x0D: handle_1ab10d(regs, cfg, faults); break;
    default: fail(regs, PCI_FUNC_NOT_SUPPORTED, faults); break;
    }
}

}  // namespace host
