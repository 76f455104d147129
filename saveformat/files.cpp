// Input files read whole, and the file that an output replaces.
#include <fcntl.h>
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

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

namespace {

// A link the kernel's fs.protected_symlinks does not follow: in a sticky
// folder that anyone may write, owned neither by the follower nor by the
// folder's owner.
bool protected_link(const struct stat &folder, const struct stat &link)
{
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != geteuid() &&
           link.st_uid != folder.st_uid;
}

}  // namespace

bool follow_links(const std::string &path, std::string *target, std::string *error)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        // The link and its folder as they are now, each held open, so that
        // its owner and its text are of the one link.
        const std::string folder = folder_of(at);
        size_t slash = at.rfind('/');
        const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
        int dfd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int lfd = dfd < 0 ? -1 : openat(dfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat dst, lst;
        bool held = lfd >= 0 && fstat(dfd, &dst) == 0 && fstat(lfd, &lst) == 0 && S_ISLNK(lst.st_mode);
        std::vector<char> buf((size_t)(held && lst.st_size > 0 ? lst.st_size : 255) + 2);
        ssize_t n = held ? readlinkat(lfd, "", buf.data(), buf.size()) : -1;
        if (lfd >= 0)
            close(lfd);
        if (dfd >= 0)
            close(dfd);
        // Gone or changed meanwhile: left to open() as it now is.
        if (!held || n <= 0 || (size_t)n >= buf.size())
            break;
        if (protected_link(dst, lst)) {
            *error = at + " is another user's symbolic link in the sticky world-writable folder " + folder +
                     ": not followed";
            return false;
        }
        std::string link(buf.data(), (size_t)n);
        if (link[0] != '/' && slash != std::string::npos)
            link = at.substr(0, slash + 1) + link;
        at = link;
    }
    *target = at;
    return true;
}

}  // namespace saveformat
