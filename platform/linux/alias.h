// Identity aliases (KIT_PCI_ALIAS): functions of one identity that answer
// with another.
#ifndef PLATFORM_LINUX_ALIAS_H
#define PLATFORM_LINUX_ALIAS_H

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace linuxhw

#endif
