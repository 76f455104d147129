// Input files read whole, and the file that an output replaces.
#include <sys/stat.h>
#include <unistd.h>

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
    // The size is tested before each read, so the text can pass the limit by at most one buffer.
    // That excess is what tells a larger file from one of exactly kInputLimit bytes, which is
    // accepted.
    while (text->size() <= kInputLimit && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    // Taken before fclose(), which may change errno. On Linux a folder opens for reading and fails
    // only here, at the first read.
    int err = ferror(f) ? errno : 0;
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

std::string follow_links(std::string path)
{
    // The bound ends a loop of links; the path returned is then still a link.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        // A link whose size is reported as 0 gets 257 bytes.
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        // A full buffer may hold a cut target, so the path stays as it is.
        if (n < 0 || (size_t)n >= buf.size())
            break;
        std::string link(buf.data(), (size_t)n);
        size_t slash = path.rfind('/');
        // A relative target counts from the link's folder: "a/b" pointing to "c" becomes "a/c".
        if (link[0] != '/' && slash != std::string::npos)
            link = path.substr(0, slash + 1) + link;
        path = link;
    }
    return path;
}

}  // namespace saveformat
