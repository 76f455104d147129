// What the serve says on its console and writes to its call log, and the
// log refused when it is one of the fixture file's own files.
#include "server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "saveformat.h"

namespace sim {

namespace {

// `path` with its links followed and its folder made absolute.
std::string resolved(const std::string &path)
{
    std::string p, why;
    if (!saveformat::follow_links(path, &p, &why))
        p = path;
    size_t slash = p.rfind('/');
    char *real = realpath(saveformat::folder_of(p).c_str(), nullptr);
    if (!real)
        return p;
    std::string out = std::string(real) + "/" + (slash == std::string::npos ? p : p.substr(slash + 1));
    free(real);
    return out;
}

// Whether two paths name one file: the same inode where both exist, else the
// same name once resolved.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved(a) == resolved(b);
}

// The fixture file's own files, which no log may be.
struct OwnFile {
    std::string path;
    const char *what;
};

std::vector<OwnFile> own_files(const std::string &target)
{
    return {{target, "the fixture file"},
            {target + ".lock", "the fixture file's lock"},
            {target + ".tmp", "the fixture file's temporary file"}};
}

int refuse_log(const std::string &log, const OwnFile &own)
{
    fprintf(stderr, "fixture serve: --log %s is %s (%s); the log needs a file of its own\n", log.c_str(), own.what,
            own.path.c_str());
    return 1;
}

}  // namespace

void Server::say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

// "+MS ENTRY": the milliseconds since the previous entry.
void Server::log_entry(host::TraceEntry entry)
{
    if (!log_)
        return;
    Clock::time_point now = Clock::now();
    entry.time.form = host::TraceTime::SINCE;
    entry.time.ms = logged_ ? std::chrono::duration<double, std::milli>(now - last_entry_).count() : 0.0;
    logged_ = true;
    last_entry_ = now;
    fprintf(log_, "%s\n", host::format_trace_entry(entry).c_str());
    fflush(log_);
}

// Opening the log truncates it: one that is the fixture file, its lock or
// its temporary file is refused before anything is opened.
int Server::check_log() const
{
    // At a link that is not followed, the fixture file is refused next.
    const std::string &target = held_.file().target();
    if (options_.log.empty() || target.empty())
        return 0;
    for (const OwnFile &own : own_files(target))
        if (same_file(options_.log, own.path))
            return refuse_log(options_.log, own);
    return 0;
}

// The log, opened once the fixture file is held. Its name may have come to
// be one of the fixture's own files (a link, a hard link) since
// check_log(), while the lock was waited for: what was opened is held
// against them before it is truncated or written.
int Server::open_log()
{
    if (options_.log.empty())
        return 0;
    int fd = open(options_.log.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "fixture serve: cannot write the log %s: %s\n", options_.log.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    for (const OwnFile &own : own_files(held_.file().target())) {
        struct stat o;
        if (lstat(own.path.c_str(), &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino) {
            close(fd);
            return refuse_log(options_.log, own);
        }
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        fprintf(stderr, "fixture serve: cannot write the log %s: %s\n", options_.log.c_str(), strerror(errno));
        close(fd);
        return 1;
    }
    log_ = fdopen(fd, "w");
    if (!log_) {
        fprintf(stderr, "fixture serve: cannot write the log %s: %s\n", options_.log.c_str(), strerror(errno));
        close(fd);
        return 1;
    }
    return 0;
}

}  // namespace sim
