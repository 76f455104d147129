// The save file, written as the store tool writes it.
#include <cstdio>

#include "savefile.h"

namespace savefile {

std::string format_save_file(const std::vector<Record> &records)
{
    std::string out;
    char buf[16];
    for (const Record &rec : records) {
        snprintf(buf, sizeof buf, "%4d%4d", rec.bus, rec.devfn);
        out += buf;
        out += "\r\n";
        for (uint8_t b : rec.bytes) {
            snprintf(buf, sizeof buf, "%4d", b);
            out += buf;
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace savefile
