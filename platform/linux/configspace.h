// Configuration space of the Linux programs: the layers every access method
// gets (the function list, the identity aliases, the reach of a user other
// than root and the messages about it) above a small access-method interface
// that only scans and moves bytes. libpci (libpci.cpp) is the one method.
#ifndef PLATFORM_LINUX_CONFIGSPACE_H
#define PLATFORM_LINUX_CONFIGSPACE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alias.h"
#include "backend.h"

namespace linuxhw {

// One way to reach domain 0 of this machine's configuration space. A
// function is named by bus << 8 | devfn; reads and writes are made only on
// functions the scan found, within the reach of this process.
class AccessMethod {
public:
    virtual ~AccessMethod() = default;
    // Scans domain 0 once: true with the functions found (none is allowed),
    // false when the method does not work here (it has said why on stderr).
    virtual bool scan(std::vector<unsigned> *functions) = 0;
    // How the trace names the method, as "libpci linux-sysfs"; after a scan
    // that worked.
    virtual std::string name() = 0;
    // Bytes of `function` this process may access: 256, or 64 where the
    // kernel keeps the rest to privileged processes.
    virtual unsigned reach(unsigned function) = 0;
    // `width` is 1, 2 or 4 and `reg` aligned to it; a write is false when it
    // was not made.
    virtual uint32_t read(unsigned function, uint8_t reg, int width) = 0;
    virtual bool write(unsigned function, uint8_t reg, int width, uint32_t value) = 0;
};

std::unique_ptr<AccessMethod> libpci_method();

// Domain 0 as the method finds it when the configuration space is first
// used. Functions the scan did not find read all ones and take no writes,
// as a master abort does. Without root, Linux gives the first 64 bytes of a
// function only: a read or write that reaches beyond them fails with 87h,
// and the first such access says so once on stderr, as does the first
// write that the method cannot make for a user other than root. When the
// method does not work or finds no function, the installation check fails
// as on a machine without a PCI BIOS.
//
// KIT_PCI_ALIAS makes functions of one identity answer reads of their
// identity registers, and so the device search, with another; writes and
// every other register stay as they are. A malformed value is refused as
// the settings refuse one (settings.h), before anything is read.
class LinuxConfigSpace : public host::ConfigSpace {
public:
    explicit LinuxConfigSpace(std::unique_ptr<AccessMethod> method);
    uint8_t last_bus() override;
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override;
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override;
    host::FirmwareFaults firmware_faults() override;

private:
    bool open();
    bool found(unsigned function);
    bool reachable(uint8_t reg, int width);
    void load_aliases();

    std::unique_ptr<AccessMethod> method_;
    bool tried_ = false;
    bool usable_ = false;
    bool warned_ = false;
    bool write_warned_ = false;
    std::set<unsigned> functions_;  // bus << 8 | devfn
    uint8_t last_bus_ = 0;
    unsigned reach_ = 256;  // bytes of each function this process may access
    std::vector<IdentityAlias> aliases_;
};

}  // namespace linuxhw

#endif
