// The libpci (pciutils) access method: domain 0 of this machine as libpci
// scans it, with whichever of its own methods works here.
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

extern "C" {
#include <pci/pci.h>
}

#include "configspace.h"

namespace linuxhw {

namespace {

// libpci's error callback must not return: pci_init and pci_scan_bus are
// run under a jump buffer that it returns through.
jmp_buf *pci_error_jump = nullptr;
// Static storage, because scan() prints the text after longjmp has discarded the callback's frame.
char pci_error_text[256];

// While scan() has a jump buffer set, control goes back there. At other times the process ends
// through _exit, which runs no destructors and flushes no buffered output.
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

// libpci set up, with its methods' choice made (pci_init) and, when
// `scan`, domain 0 scanned: null when libpci gave an error, with its text
// in pci_error_text (the access is left as libpci left it).
pci_access *start_libpci(bool scan)
{
    pci_access *pacc = pci_alloc();
    pacc->error = on_pci_error;
    pacc->warning = on_pci_warning;
    pacc->debug = on_pci_debug;
    jmp_buf jump;
    pci_error_jump = &jump;
    if (setjmp(jump)) {
        pci_error_jump = nullptr;
        return nullptr;
    }
    pci_init(pacc);
    if (scan)
        pci_scan_bus(pacc);
    pci_error_jump = nullptr;
    return pacc;
}

class LibpciMethod : public AccessMethod {
public:
    ~LibpciMethod() override
    {
        // pacc_ is set only once a scan has worked, so it is null if none did.
        if (pacc_)
            pci_cleanup(pacc_);
    }

    bool scan(std::vector<unsigned> *functions) override
    {
        pci_access *pacc = start_libpci(true);
        if (!pacc) {
            fprintf(stderr, "libpci: %s\n", pci_error_text);
            return false;
        }
        pacc_ = pacc;
        for (pci_dev *dev = pacc->devices; dev; dev = dev->next) {
            if (dev->domain != 0)
                continue;
            unsigned function = unsigned(dev->bus) << 8 | unsigned(dev->dev) << 3 | dev->func;
            devices_[function] = dev;
            functions->push_back(function);
        }
        return true;
    }

    std::string name() override { return std::string("libpci ") + pci_get_method_name(pacc_->method); }

    unsigned reach(unsigned function) override
    {
        uint8_t byte;
        // Tries the first byte past the 64 that any user may read; pci_read_block returns 0 when
        // it could not be read.
        return pci_read_block(devices_.at(function), 0x40, &byte, 1) ? 256 : 64;
    }

    uint32_t read(unsigned function, uint8_t reg, int width) override
    {
        // at() throws for a function the scan did not list, so callers must check first, as
        // LinuxConfigSpace does with found().
        pci_dev *dev = devices_.at(function);
        switch (width) {
        case 1: return pci_read_byte(dev, reg);
        case 2: return pci_read_word(dev, reg);
        default: return pci_read_long(dev, reg);
        }
    }

    bool write(unsigned function, uint8_t reg, int width, uint32_t value) override
    {
        pci_dev *dev = devices_.at(function);
        // The casts keep the low bytes of value. libpci returns nonzero for a write that was made,
        // which becomes true here.
        switch (width) {
        case 1: return pci_write_byte(dev, reg, uint8_t(value));
        case 2: return pci_write_word(dev, reg, uint16_t(value));
        default: return pci_write_long(dev, reg, value);
        }
    }

private:
    pci_access *pacc_ = nullptr;
    // The devices belong to pacc_, so these pointers are dead after pci_cleanup.
    std::map<unsigned, pci_dev *> devices_;  // bus << 8 | devfn
};

}  // namespace

// libpci can run when one of its own methods can: pci_init finds one.
bool libpci_detect(const std::string &, std::string *why)
{
    pci_access *pacc = start_libpci(false);
    if (!pacc) {
        *why = pci_error_text;
        return false;
    }
    pci_cleanup(pacc);
    return true;
}

std::unique_ptr<AccessMethod> libpci_method(const std::string &)
{
    return std::make_unique<LibpciMethod>();
}

}  // namespace linuxhw
