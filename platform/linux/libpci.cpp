// Configuration space over libpci (pciutils): domain 0 of this machine.
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

#include "linux.h"

namespace linuxhw {

namespace {

// libpci's error callback must not return: pci_init and pci_scan_bus are
// run under a jump buffer that it returns through.
jmp_buf *pci_error_jump = nullptr;
char pci_error_text[256];

__attribute__((noreturn)) void on_pci_error(char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vsnprintf(pci_error_text, sizeof pci_error_text, msg, ap);
    va_end(ap);
    if (pci_error_jump)
        longjmp(*pci_error_jump, 1);
    fprintf(stderr, "libpci: %s\n", pci_error_text);
    _exit(2);
}

void on_pci_warning(char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    fputs("libpci: ", stderr);
    vfprintf(stderr, msg, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void on_pci_debug(char *, ...) {}

// Bytes of a function readable here: 256, or 64 where the kernel keeps
// the rest to privileged processes.
unsigned probe_reach(pci_dev *dev)
{
    uint8_t byte;
    return pci_read_block(dev, 0x40, &byte, 1) ? 256 : 64;
}

}  // namespace

LibpciSpace::~LibpciSpace()
{
    if (pacc_)
        pci_cleanup(pacc_);
}

void LibpciSpace::load_aliases()
{
    const char *text = getenv("KIT_PCI_ALIAS");
    if (!text)
        return;
    std::string error;
    if (!parse_aliases(text, &aliases_, &error)) {
        fflush(stdout);
        fprintf(stderr, "KIT_PCI_ALIAS=%s: %s; nothing was read.\n", text, error.c_str());
        exit(2);
    }
    for (const IdentityAlias &a : aliases_)
        host::trace("alias %04x:%04x as %04x:%04x", unsigned(a.from & 0xFFFF),
                    unsigned(a.from >> 16), unsigned(a.to & 0xFFFF), unsigned(a.to >> 16));
}

bool LibpciSpace::open()
{
    if (tried_)
        return usable_;
    tried_ = true;
    load_aliases();
    pci_access *pacc = pci_alloc();
    pacc->error = on_pci_error;
    pacc->warning = on_pci_warning;
    pacc->debug = on_pci_debug;
    jmp_buf jump;
    pci_error_jump = &jump;
    if (setjmp(jump)) {
        pci_error_jump = nullptr;
        fprintf(stderr, "libpci: %s\n", pci_error_text);
        return false;  // pacc is left as libpci left it
    }
    pci_init(pacc);
    pci_scan_bus(pacc);
    pci_error_jump = nullptr;
    pacc_ = pacc;
    for (pci_dev *dev = pacc->devices; dev; dev = dev->next) {
        if (dev->domain != 0)
            continue;
        functions_[unsigned(dev->bus) << 8 | unsigned(dev->dev) << 3 | dev->func] = dev;
        if (dev->bus > last_bus_)
            last_bus_ = dev->bus;
    }
    if (functions_.empty())
        return false;
    reach_ = probe_reach(functions_.begin()->second);
    host::trace("libpci %s: %zu functions, last bus %02x, %u bytes each",
                pci_get_method_name(pacc->method), functions_.size(), last_bus_, reach_);
    usable_ = true;
    return true;
}

pci_dev *LibpciSpace::find(uint8_t bus, uint8_t devfn)
{
    if (!open())
        return nullptr;
    auto it = functions_.find(unsigned(bus) << 8 | devfn);
    return it == functions_.end() ? nullptr : it->second;
}

bool LibpciSpace::reachable(uint8_t reg, int width)
{
    if (unsigned(reg) + unsigned(width) <= reach_)
        return true;
    if (!warned_) {
        warned_ = true;
        fprintf(stderr,
                "Only the first %u bytes of each PCI function are accessible without root;"
                " accesses beyond them fail.\n",
                reach_);
    }
    return false;
}

host::FirmwareFaults LibpciSpace::firmware_faults()
{
    host::FirmwareFaults faults;
    faults.no_bios = !open();
    return faults;
}

uint8_t LibpciSpace::last_bus()
{
    open();
    return last_bus_;
}

uint8_t LibpciSpace::read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value)
{
    pci_dev *dev = find(bus, devfn);
    if (!dev) {
        *value = 0xFFFFFFFFUL;
        return host::PCI_SUCCESSFUL;
    }
    if (!reachable(reg, width))
        return host::PCI_BAD_REGISTER_NUMBER;
    switch (width) {
    case 1: *value = pci_read_byte(dev, reg); break;
    case 2: *value = pci_read_word(dev, reg); break;
    default: *value = pci_read_long(dev, reg); break;
    }
    if (reg < 4 && !aliases_.empty()) {
        // The identity as it reads now: a function that has gone away
        // (all ones) answers as absent, not with its alias.
        uint32_t identity = width == 4 ? *value : pci_read_long(dev, 0x00);
        if (const IdentityAlias *alias = find_alias(aliases_, identity))
            *value = aliased_read(alias->to, reg, width);
    }
    return host::PCI_SUCCESSFUL;
}

uint8_t LibpciSpace::write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value)
{
    pci_dev *dev = find(bus, devfn);
    if (!dev)
        return host::PCI_SUCCESSFUL;
    if (!reachable(reg, width))
        return host::PCI_BAD_REGISTER_NUMBER;
    int done;
    switch (width) {
    case 1: done = pci_write_byte(dev, reg, uint8_t(value)); break;
    case 2: done = pci_write_word(dev, reg, uint16_t(value)); break;
    default: done = pci_write_long(dev, reg, value); break;
    }
    if (!done && geteuid() != 0 && !write_warned_) {
        write_warned_ = true;
        fprintf(stderr, "Writing PCI configuration needs root; the write was refused.\n");
    }
    return done ? host::PCI_SUCCESSFUL : host::PCI_SET_FAILED;
}

}  // namespace linuxhw
