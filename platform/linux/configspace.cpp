// The layers of the Linux configuration space above its access method.
#include "configspace.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "settings.h"

namespace linuxhw {

namespace {

bool check_aliases(const char *value, std::string *why)
{
    std::vector<IdentityAlias> aliases;
    return parse_aliases(value, &aliases, why);
}

__attribute__((constructor(101))) void install_alias_check()
{
    host::install_setting_check(host::KIT_PCI_ALIAS, check_aliases);
}

}  // namespace

LinuxConfigSpace::LinuxConfigSpace(MethodChoice choice) : choice_(std::move(choice))
{
}

void LinuxConfigSpace::load_aliases()
{
    // Judged as it is read: a malformed value has ended the program.
    const char *text = host::setting(host::KIT_PCI_ALIAS);
    std::string error;
    if (!text || !parse_aliases(text, &aliases_, &error))
        return;
    for (const IdentityAlias &a : aliases_)
        host::trace("alias %04x:%04x as %04x:%04x", unsigned(a.from & 0xFFFF),
                    unsigned(a.from >> 16), unsigned(a.to & 0xFFFF), unsigned(a.to >> 16));
}

bool LinuxConfigSpace::open()
{
    if (tried_)
        return usable_;
    tried_ = true;
    load_aliases();
    if (!choice_.row)
        choice_ = chosen_method();
    std::string why;
    if (!choice_.row->detect(choice_.option, &why)) {
        fprintf(stderr, "%s: %s\n", choice_.row->name, why.c_str());
        return false;
    }
    method_ = choice_.row->make(choice_.option);
    std::vector<unsigned> scanned;
    if (!method_->scan(&scanned))
        return false;
    for (unsigned function : scanned) {
        functions_.insert(function);
        if ((function >> 8) > last_bus_)
            last_bus_ = uint8_t(function >> 8);
    }
    if (functions_.empty())
        return false;
    reach_ = method_->reach(*functions_.begin());
    host::trace("%s: %zu functions, last bus %02x, %u bytes each", method_->name().c_str(),
                functions_.size(), last_bus_, reach_);
    usable_ = true;
    return true;
}

bool LinuxConfigSpace::found(unsigned function)
{
    return open() && functions_.count(function) != 0;
}

bool LinuxConfigSpace::reachable(uint8_t reg, int width)
{
    // With a reach of 64, four bytes at 3Ch end exactly at 64 and pass, while one byte at 40h
    // gives 65 and fails.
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

host::FirmwareFaults LinuxConfigSpace::firmware_faults()
{
    host::FirmwareFaults faults;
    faults.no_bios = !open();
    return faults;
}

uint8_t LinuxConfigSpace::last_bus()
{
    // The result can be ignored: last_bus_ is still 0 when opening fails.
    open();
    return last_bus_;
}

uint8_t LinuxConfigSpace::read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value)
{
    unsigned function = unsigned(bus) << 8 | devfn;
    // All 32 bits are set whatever the width, so a one-byte read gets 0xFFFFFFFF too.
    if (!found(function)) {
        *value = 0xFFFFFFFFUL;
        return host::PCI_SUCCESSFUL;
    }
    // *value is left unwritten on this return.
    if (!reachable(reg, width))
        return host::PCI_BAD_REGISTER_NUMBER;
    *value = method_->read(function, reg, width);
    // A read of one or two bytes does not show the whole identity, so matching an alias then takes
    // a second, full read of double word 0. Without aliases that cost is avoided.
    if (reg < 4 && !aliases_.empty()) {
        // The identity as it reads now: a function that has gone away
        // (all ones) answers as absent, not with its alias.
        uint32_t identity = width == 4 ? *value : method_->read(function, 0x00, 4);
        if (const IdentityAlias *alias = find_alias(aliases_, identity))
            *value = aliased_read(alias->to, reg, width);
    }
    return host::PCI_SUCCESSFUL;
}

uint8_t LinuxConfigSpace::write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value)
{
    unsigned function = unsigned(bus) << 8 | devfn;
    if (!found(function))
        return host::PCI_SUCCESSFUL;
    if (!reachable(reg, width))
        return host::PCI_BAD_REGISTER_NUMBER;
    bool done = method_->write(function, reg, width, value);
    // Only a user other than root gets the message, and once; root sees just the PCI_SET_FAILED
    // code.
    if (!done && geteuid() != 0 && !write_warned_) {
        write_warned_ = true;
        fprintf(stderr, "Writing PCI configuration needs root; the write was refused.\n");
    }
    return done ? host::PCI_SUCCESSFUL : host::PCI_SET_FAILED;
}

}  // namespace linuxhw
