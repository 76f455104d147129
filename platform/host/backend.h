// The backend of the host seam: what it needs from the machine below it (a
// configuration space, the serial ports and the firmware's misbehaviours),
// installed by each program at its start (the simulated fixture, this
// machine's hardware, or a test's fakes).
#ifndef PLATFORM_HOST_BACKEND_H
#define PLATFORM_HOST_BACKEND_H

#include <cstdint>
#include <string>

#include "platform.h"

namespace host {

// PCI BIOS status codes.
enum PciStatus : uint8_t {
    PCI_SUCCESSFUL = 0x00,
    PCI_FUNC_NOT_SUPPORTED = 0x81,
    PCI_BAD_VENDOR_ID = 0x83,
    PCI_DEVICE_NOT_FOUND = 0x86,
    PCI_BAD_REGISTER_NUMBER = 0x87,
    PCI_SET_FAILED = 0x88,
};

// Ways the firmware itself can be made to misbehave.
struct FirmwareFaults {
    bool no_bios = false;               // B101h answers with carry set, AH = 81h
    bool bad_signature = false;         // B101h answers with EDX other than "PCI "
    bool status_without_carry = false;  // error statuses come back with carry clear
    // The device search looks at buses 0 and 1 only, and B101h reports last
    // bus 0, whatever lies behind the bridges (Bochs' BIOS).
    bool shallow_search = false;
};

// Configuration space as the firmware sees it. An absent function reads as
// all ones. width is 1, 2 or 4; reg is aligned to it by the caller.
class ConfigSpace {
public:
    virtual ~ConfigSpace() = default;
    virtual uint8_t last_bus() = 0;
    // PCI_SUCCESSFUL, or a status the firmware reports (an injected fault).
    virtual uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) = 0;
    virtual uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) = 0;
    // A read made by the firmware's own device search. Injected read
    // failures are meant for the configuration read services, so a backend
    // may leave them out here.
    virtual uint8_t search_read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value)
    {
        return read(bus, devfn, reg, width, value);
    }
    virtual FirmwareFaults firmware_faults() { return FirmwareFaults(); }
};

// Serial ports COM1 (0) and COM2 (1) as int 14h sees them.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    virtual bool exists(int port) = 0;
    virtual void init(int port, uint8_t params) = 0;
    virtual void send(int port, uint8_t ch) = 0;
    // Receive one byte; false on a time-out (after the backend's own wait).
    virtual bool receive(int port, uint8_t *ch) = 0;
};

// Answers whole interrupt calls in place of the emulated firmware: a
// replayed trace.
class Firmware {
public:
    virtual ~Firmware() = default;
    virtual void interrupt(uint8_t vector, bios_regs *regs) = 0;
};

struct Backend {
    ConfigSpace *config = nullptr;  // null: no PCI BIOS on this machine
    SerialLine *serial = nullptr;   // null: no serial ports
    Firmware *firmware = nullptr;   // set: every interrupt goes to it
};

// Makes `backend` the one the emulated firmware works on, until another is
// installed; returns the one it replaces (null when there was none). A
// program installs its own before its first BIOS call: the simulated tools'
// and the Linux programs' start-up objects, the serve while it runs.
Backend *install_backend(Backend *backend);

// The installed backend. Without one the program is incomplete: it stops
// with a message on stderr (abort).
Backend &backend();

// Host seam services that backends may use too.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool tracing();  // PCIFIX_TRACE names a file that could be opened
void wait_ms(unsigned ms);  // traced; slept unless PCIFIX_WAITS=record
bool interrupts_masked();

}  // namespace host

#endif
