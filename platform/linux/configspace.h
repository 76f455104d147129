// Configuration space of the Linux programs: the layers every access method
// gets (the function list, the identity aliases, the reach of a user other
// than root and the messages about it) above a small access-method interface
// that only scans and moves bytes. The methods are the rows of one table
// (methods.cpp, as pciutils' pci_methods), one file each: libpci
// (libpci.cpp) when the build has it, and sysfs (sysfs.cpp); KIT_PCI_METHOD
// chooses one.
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

// A row of the table of access methods.
struct AccessMethodRow {
    const char *name;    // as KIT_PCI_METHOD names it
    const char *option;  // what "NAME:OPTION" takes ("DIR"), null: nothing
    const char *help;    // one line: what it reaches configuration space through
    // Whether it can run here, with `option` ("" when none is given); false
    // with why.
    bool (*detect)(const std::string &option, std::string *why);
    std::unique_ptr<AccessMethod> (*make)(const std::string &option);
};

// The methods of this build, the default first.
extern const AccessMethodRow ACCESS_METHODS[];
extern const size_t ACCESS_METHOD_COUNT;

// A method as KIT_PCI_METHOD names it.
struct MethodChoice {
    const AccessMethodRow *row = nullptr;
    std::string option;
};

// KIT_PCI_METHOD's form: NAME or NAME:OPTION of a row that takes one;
// null or empty: the first row. False with why, which names the methods.
bool parse_method(const char *value, MethodChoice *choice, std::string *why);
// The method KIT_PCI_METHOD chooses (a value it does not take has ended
// the program).
MethodChoice chosen_method();

bool libpci_detect(const std::string &option, std::string *why);
std::unique_ptr<AccessMethod> libpci_method(const std::string &option);
// /sys/bus/pci/devices/*/config, or OPTION/devices/*/config: pread and
// pwrite at the register's offset and width.
bool sysfs_detect(const std::string &option, std::string *why);
std::unique_ptr<AccessMethod> sysfs_method(const std::string &option);

// Domain 0 as the chosen method finds it when the configuration space is
// first used: a method that cannot run here says why on stderr ("sysfs:
// ..."), as one whose scan fails does. Functions the scan did not find read all ones and take no writes,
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
    // The method KIT_PCI_METHOD chooses, read at the first use, or `choice`.
    LinuxConfigSpace() = default;
    explicit LinuxConfigSpace(MethodChoice choice);
    uint8_t last_bus() override;
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override;
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override;
    host::FirmwareFaults firmware_faults() override;

private:
    bool open();
    bool found(unsigned function);
    bool reachable(uint8_t reg, int width);
    void load_aliases();

    MethodChoice choice_;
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
