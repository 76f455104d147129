// The address text of a function, "BB:DD.F", as lspci writes it.
#include <cstdio>

#include "saveformat.h"

namespace saveformat {

// Turns a bus and devfn into address text and back, devfn holding the device above its low three
// bits and the function in them.
std::string address_text(uint8_t bus, uint8_t devfn)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02x:%02x.%u", bus, devfn >> 3, devfn & 7);
    return buf;
}

bool parse_address(const std::string &text, uint8_t *bus, uint8_t *devfn)
{
    unsigned b, d, f;
    char tail;
    std::string t = text;
    if (t.size() > 5 && t.compare(0, 5, "0000:") == 0 && t.find(':', 5) != std::string::npos)
        t = t.substr(5);
    // A fourth conversion would mean text after the function digit, so exactly 3 is asked for.
    if (sscanf(t.c_str(), "%2x:%2x.%1u%c", &b, &d, &f, &tail) != 3)
        return false;
    // %2x also takes a single digit, so the length turns away 0:5.0.
    if (t.size() != 7 || d > 31 || f > 7)
        return false;
    *bus = (uint8_t)b;
    *devfn = (uint8_t)(d << 3 | f);
    return true;
}

}  // namespace saveformat
