// Input files read whole.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "saveformat.h"

namespace saveformat {

bool read_input(const std::string &path, std::string *text, std::string *error)
{
    std::string name = path == "-" ? "<stdin>" : path;
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) {
        *error = name + ": " + strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    text->clear();
    // Reading stops once the text is over the limit, so an endless standard input cannot fill
    // memory. A text of exactly kInputLimit bytes goes round once more and ends on a read of 0.
    while (text->size() <= kInputLimit && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    int err = ferror(f) ? errno : 0;
    // Standard input belongs to the process and stays open; only a file opened here is closed.
    if (f != stdin)
        fclose(f);
    if (err) {
        *error = name + ": " + strerror(err);
        return false;
    }
    if (text->size() > kInputLimit) {
        *error = name + ": larger than " + std::to_string(kInputLimit >> 20) +
                 " MiB; not a save file or an lspci dump";
        return false;
    }
    return true;
}

}  // namespace saveformat
