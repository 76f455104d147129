#include <cstdint>
#include <cstdio>

#include "pcidump.h"
#include "saveformat.h"

namespace pcidump {

bool parse(const std::string &text, Dump *dump, std::string *error)
{
    // linux_cfgdump's own lines become empty ones, which end a function's
    // rows and keep the others' line numbers; the rest is read as lspci's
    // dumps are read.
    struct Failure {
        int line, reg, status;
    };
    std::vector<Failure> failures;
    std::string rows;
    int lineno = 0;
    for (const std::string &line : saveformat::split_lines(text)) {
        ++lineno;
        unsigned value = 0, reg = 0, status = 0;
        if (sscanf(line.c_str(), "last bus %x", &value) == 1) {
            dump->last_bus = int(value);
        } else if (line.compare(0, 5, "fail ") == 0) {
            if (sscanf(line.c_str(), "fail %x %x", &reg, &status) != 2) {
                *error = "line " + std::to_string(lineno) + ": " + line;
                return false;
            }
            failures.push_back({lineno, int(reg), int(status)});
        } else {
            rows += line;
        }
        rows += '\n';
    }
    std::vector<saveformat::Record> functions;
    saveformat::Error bad;
    if (!saveformat::parse_dump(rows, &functions, &bad)) {
        *error = "line " + std::to_string(bad.line) + ": " + bad.message;
        return false;
    }
    for (const saveformat::Record &f : functions)
        dump->functions[saveformat::address_text(f.bus, f.devfn)].bytes = f.bytes;
    // A failed read ends the rows of the function above it.
    for (const Failure &fail : failures) {
        const saveformat::Record *above = nullptr;
        for (const saveformat::Record &f : functions)
            if (f.line < fail.line)
                above = &f;
        if (!above) {
            *error = "line " + std::to_string(fail.line) + ": a failed read before an address";
            return false;
        }
        Function &function = dump->functions[saveformat::address_text(above->bus, above->devfn)];
        function.fail_reg = fail.reg;
        function.fail_status = fail.status;
    }
    return true;
}

}  // namespace pcidump
