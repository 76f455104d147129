// Configuration dumps in the layout `lspci -x` prints, as lspci itself and
// linux_cfgdump write them, read into one form for comparing.
#ifndef TESTS_LINUX_PCIDUMP_H
#define TESTS_LINUX_PCIDUMP_H

#include <map>
#include <string>
#include <vector>

namespace pcidump {

struct Function {
    std::vector<uint8_t> bytes;  // the rows, in order
    int fail_reg = -1;           // linux_cfgdump: where a read failed
    int fail_status = -1;
};

struct Dump {
    std::map<std::string, Function> functions;  // "BB:DD.F" of domain 0
    int last_bus = -1;                          // linux_cfgdump's "last bus" line
};

// An address line starts a function ("0000:00:1f.3 ..." from lspci -D, or
// "00:1f.3" alone); functions of other domains are left out. Rows are
// "RR: xx xx ...", and must follow each other without gaps.
bool parse(const std::string &text, Dump *dump, std::string *error);

}  // namespace pcidump

#endif
