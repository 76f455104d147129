// The table of access methods (configspace.h), as pciutils keeps its
// pci_methods: a row each, the default first, and KIT_PCI_METHOD's choice
// among them.
#include <cstring>

#include "configspace.h"
#include "settings.h"

namespace linuxhw {

const AccessMethodRow ACCESS_METHODS[] = {
#ifdef KIT_WITH_LIBPCI
    {"libpci", nullptr, "pciutils' library, with whichever of its own methods works here", libpci_detect,
     libpci_method},
#endif
    {"sysfs", "DIR", "the kernel's files /sys/bus/pci/devices/*/config, or DIR/devices/*/config with sysfs:DIR",
     sysfs_detect, sysfs_method},
};

const size_t ACCESS_METHOD_COUNT = sizeof ACCESS_METHODS / sizeof ACCESS_METHODS[0];

namespace {

// "libpci (...) and sysfs[:DIR] (...)"
std::string methods_text()
{
    std::string text;
    for (size_t i = 0; i < ACCESS_METHOD_COUNT; ++i) {
        const AccessMethodRow &row = ACCESS_METHODS[i];
        if (i > 0)
            text += i + 1 == ACCESS_METHOD_COUNT ? " and " : ", ";
        text += row.name;
        if (row.option)
            text += std::string("[:") + row.option + "]";
        text += std::string(" (") + row.help + ")";
    }
    return text;
}

bool check_method(const char *value, std::string *why)
{
    MethodChoice choice;
    return parse_method(value, &choice, why);
}

__attribute__((constructor(101))) void install_method_check()
{
    host::install_setting_check(host::KIT_PCI_METHOD, check_method);
}

}  // namespace

bool parse_method(const char *value, MethodChoice *choice, std::string *why)
{
    if (!value || !*value) {
        choice->row = &ACCESS_METHODS[0];
        choice->option.clear();
        return true;
    }
    const char *colon = strchr(value, ':');
    std::string name = colon ? std::string(value, colon) : std::string(value);
    for (size_t i = 0; i < ACCESS_METHOD_COUNT; ++i) {
        const AccessMethodRow &row = ACCESS_METHODS[i];
        if (name != row.name)
            continue;
        if (colon && !row.option) {
            *why = name + " takes no option";
            return false;
        }
        if (colon && !colon[1]) {
            *why = name + ": names no " + row.option;
            return false;
        }
        choice->row = &row;
        choice->option = colon ? colon + 1 : "";
        return true;
    }
    *why = "not an access method of these programs, which have " + methods_text();
    return false;
}

MethodChoice chosen_method()
{
    MethodChoice choice;
    std::string why;
    parse_method(host::setting(host::KIT_PCI_METHOD), &choice, &why);  // refused when it fails
    return choice;
}

}  // namespace linuxhw
