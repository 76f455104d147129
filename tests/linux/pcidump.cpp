/*
 * Reads a configuration dump line by line into a Dump. A line is tried as the last bus, a failure,
 * a hex row and then an address; rows and failures go to the function that the latest address
 * selected. The first line that does not fit ends the reading with its number in the error, and
 * what was stored before it stays.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "pcidump.h"

namespace pcidump {

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_row(const std::string &line)
{
    // "00:1f.3" also starts with two hex digits and a colon; the blank or line end after the colon
    // is what marks a row.
    return line.size() >= 3 && is_hex(line[0]) && is_hex(line[1]) && line[2] == ':' &&
           (line.size() == 3 || line[3] == ' ');
}

}  // namespace

bool parse(const std::string &text, Dump *dump, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    Function *current = nullptr;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::string where = "line " + std::to_string(lineno) + ": ";
        if (line.empty())
            continue;
        unsigned value = 0, reg = 0, status = 0;
        if (sscanf(line.c_str(), "last bus %x", &value) == 1) {
            dump->last_bus = int(value);
        } else if (line.compare(0, 5, "fail ") == 0) {
            if (!current || sscanf(line.c_str(), "fail %x %x", &reg, &status) != 2) {
                *error = where + line;
                return false;
            }
            current->fail_reg = int(reg);
            current->fail_status = int(status);
        } else if (is_row(line)) {
            if (!current) {
                *error = where + "row before an address";
                return false;
            }
            reg = unsigned(strtoul(line.substr(0, 2).c_str(), nullptr, 16));
            // A row's offset must equal the bytes held so far: after one row of 16, the next has
            // to be "10:".
            if (reg != current->bytes.size()) {
                *error = where + "row out of order";
                return false;
            }
            std::istringstream row(line.substr(3));
            std::string byte;
            while (row >> byte)
                current->bytes.push_back(uint8_t(strtoul(byte.c_str(), nullptr, 16)));
        } else {
            std::string address = line.substr(0, line.find(' '));
            if (address.size() == 12) {
                current = nullptr;
                if (address.compare(0, 5, "0000:") != 0)
                    continue;  // another domain
                // "0000:00:1f.3" has 12 characters; without the domain, the 7 of "00:1f.3" remain.
                address = address.substr(5);
            }
            if (address.size() != 7 || address[2] != ':' || address[5] != '.') {
                *error = where + "not an address: " + line;
                return false;
            }
            // Makes the entry, or finds it again if the address repeats. Map entries do not move,
            // so the pointer stays good while others are added.
            current = &dump->functions[address];
        }
    }
    return true;
}

}  // namespace pcidump
