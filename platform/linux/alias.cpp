// Identity aliases: KIT_PCI_ALIAS=VVVV:DDDD=VVVV:DDDD[,...].
#include <cctype>
#include <cstdio>

#include "alias.h"

namespace linuxhw {

namespace {

// One to four hex digits, as lspci -d takes them.
bool parse_hex16(const std::string &text, uint16_t *value)
{
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        if (!isxdigit((unsigned char)c))
            return false;
        // Letters give 10 to 15, so "1a" becomes 1 and then 1 * 16 + 10 = 26. The limit of four
        // digits keeps v within 0xFFFF.
        v = v * 16 + unsigned(isdigit((unsigned char)c) ? c - '0' : tolower(c) - 'a' + 10);
    }
    *value = uint16_t(v);
    return true;
}

bool parse_identity(const std::string &text, uint32_t *identity)
{
    // Splits at the first colon; a second one ends up in the device part and fails the hex check
    // there.
    size_t colon = text.find(':');
    uint16_t vendor, device;
    if (colon == std::string::npos || !parse_hex16(text.substr(0, colon), &vendor) ||
        !parse_hex16(text.substr(colon + 1), &device))
        return false;
    *identity = uint32_t(device) << 16 | vendor;
    return true;
}

std::string identity_text(uint32_t identity)
{
    char buf[16];
    // The vendor is the low half but is printed first: 0x56781234 gives 1234:5678, the order the
    // variable uses.
    snprintf(buf, sizeof buf, "%04x:%04x", unsigned(identity & 0xFFFF), unsigned(identity >> 16));
    return buf;
}

}  // namespace

bool parse_aliases(const std::string &text, std::vector<IdentityAlias> *aliases,
                   std::string *error)
{
    std::vector<IdentityAlias> parsed;
    size_t start = 0;
    // text never changes here, so this condition only skips an empty string; otherwise the break
    // or a return ends the loop. A trailing comma leaves an empty last entry, which is refused.
    while (!text.empty()) {
        size_t comma = text.find(',', start);
        std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
        size_t equals = entry.find('=');
        IdentityAlias alias;
        if (equals == std::string::npos || !parse_identity(entry.substr(0, equals), &alias.from) ||
            !parse_identity(entry.substr(equals + 1), &alias.to)) {
            *error = "\"" + entry + "\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)";
            return false;
        }
        // An exact repeat passes and is stored again. Refusing two targets for one identity keeps
        // the first match in find_alias unambiguous.
        for (const IdentityAlias &earlier : parsed)
            if (earlier.from == alias.from && earlier.to != alias.to) {
                *error = identity_text(alias.from) + " is given two identities";
                return false;
            }
        parsed.push_back(alias);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *aliases = parsed;
    return true;
}

// The result points into the caller's vector and is good only until that vector changes. The
// lookup is a single step: the new identity is not looked up again.
const IdentityAlias *find_alias(const std::vector<IdentityAlias> &aliases, uint32_t identity)
{
    for (const IdentityAlias &alias : aliases)
        if (alias.from == identity)
            return &alias;
    return nullptr;
}

uint32_t aliased_read(uint32_t to, uint8_t reg, int width)
{
    // With to = 0x56781234, reg 2 and width 2, the shift leaves 0x5678, the device ID. Width 4
    // skips the mask, as shifting a 32-bit unsigned long by 32 is undefined.
    uint32_t value = to >> (8 * reg);
    return width == 4 ? value : value & ((1UL << (8 * width)) - 1);
}

}  // namespace linuxhw
