// The Linux backend of the host seam: configuration space through libpci,
// COM1 and COM2 through tty devices.
#ifndef PLATFORM_LINUX_LINUX_H
#define PLATFORM_LINUX_LINUX_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend.h"

struct pci_access;
struct pci_dev;

namespace linuxhw {

// An identity (device ID << 16 | vendor ID, as double word 0 reads) that
// functions answer with in place of their own.
struct IdentityAlias {
    uint32_t from = 0;
    uint32_t to = 0;
};

// KIT_PCI_ALIAS's form: a comma-separated list of VVVV:DDDD=VVVV:DDDD, one
// to four hex digits each, in either case; empty for none. On false,
// *error says what is wrong and *aliases is left alone.
bool parse_aliases(const std::string &text, std::vector<IdentityAlias> *aliases,
                   std::string *error);
const IdentityAlias *find_alias(const std::vector<IdentityAlias> &aliases, uint32_t identity);
// What a read of `width` bytes at `reg` (below 4) gives of identity `to`.
uint32_t aliased_read(uint32_t to, uint8_t reg, int width);

// Domain 0 as libpci finds it when the configuration space is first used.
// Functions the scan did not find read all ones and take no writes, as a
// master abort does. Without root, Linux gives the first 64 bytes of a
// function only: a read or write that reaches beyond them fails with 87h,
// and the first such access says so once on stderr, as does the first
// write that libpci cannot make for a user other than root. When libpci has no
// working access method or finds no function, the installation check fails
// as on a machine without a PCI BIOS.
//
// KIT_PCI_ALIAS makes functions of one identity answer reads of their
// identity registers, and so the device search, with another; writes and
// every other register stay as they are. A malformed value ends the
// program with status 2 before anything is read.
class LibpciSpace : public host::ConfigSpace {
public:
    ~LibpciSpace() override;
    uint8_t last_bus() override;
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override;
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override;
    host::FirmwareFaults firmware_faults() override;

private:
    bool open();
    pci_dev *find(uint8_t bus, uint8_t devfn);
    bool reachable(uint8_t reg, int width);
    void load_aliases();

    bool tried_ = false;
    bool usable_ = false;
    bool warned_ = false;
    bool write_warned_ = false;
    pci_access *pacc_ = nullptr;
    std::map<unsigned, pci_dev *> functions_;  // bus << 8 | devfn
    uint8_t last_bus_ = 0;
    unsigned reach_ = 256;  // bytes of each function this process may access
    std::vector<IdentityAlias> aliases_;
};

// COM1 and COM2 on the tty devices named by KIT_COM1 and KIT_COM2 (default
// /dev/ttyS0 and /dev/ttyS1). A port exists when its device opens and is a
// tty; it is opened on first use and set to raw mode with the line
// parameters of int 14h's initialisation byte. A receive waits up to a
// second for a byte.
class TtyLine : public host::SerialLine {
public:
    ~TtyLine() override;
    bool exists(int port) override;
    void init(int port, uint8_t params) override;
    void send(int port, uint8_t ch) override;
    bool receive(int port, uint8_t *ch) override;

    static std::string device(int port);

private:
    int fd(int port);

    bool tried_[2] = {false, false};
    int fd_[2] = {-1, -1};
};

}  // namespace linuxhw

#endif
