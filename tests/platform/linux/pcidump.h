// Configuration dumps in the layout `lspci -x` prints, as lspci itself and
// linux_cfgdump write them, read into one form for comparing.
#ifndef TESTS_PLATFORM_LINUX_PCIDUMP_H
#define TESTS_PLATFORM_LINUX_PCIDUMP_H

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

// Read by saveformat's reader of lspci dumps (functions of other domains
// left out), with linux_cfgdump's "last bus BB" and "fail RR SS" lines
// taken out first.
bool parse(const std::string &text, Dump *dump, std::string *error);

}  // namespace pcidump

#endif
