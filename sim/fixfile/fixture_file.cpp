/*
 * Finds, locks, reads and replaces the fixture's text file. The constructor settles once which
 * file the path stands for; lock, load and save then work on that target or report the stored
 * error. A change runs lock, load, save, unlock: load and save do not look at the lock themselves,
 * and save uses one fixed temporary name. Load streams the file through a FixtureReader, save
 * streams write_fixture's text to the temporary file, and both apply fixture_loads and the size
 * limit, so that what is saved can be loaded again.
 */
#include "fixture_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixture_text.h"
#include "saveformat.h"
#include "settings.h"

namespace sim {

std::string fixture_path()
{
    return host::setting_or(host::PCIFIX_FIXTURE, "fixture.txt");
}

namespace {

const char *kNotAFile = "not a regular file; the fixture is kept in a regular file";
const char *kLockNotAFile = "not a regular file; the fixture's lock is a regular file, never a link";

std::string too_large(const std::string &path)
{
    return path + ": larger than " + std::to_string(kFixtureFileLimit >> 20) +
           " MiB; not a fixture file";
}

}  // namespace

bool fixture_loads(const Fixture &fixture, std::string *error)
{
    if (fixture.functions.empty()) {
        *error = "no PCI function (an empty fixture file? `fixture init --force` writes the default)";
        return false;
    }
    return fixture.links(error);
}

FixtureFile::FixtureFile(std::string path) : path_(std::move(path))
{
    // A constructor has no result to return, so the reason a link is not followed is kept as text
    // for lock, load and save to report.
    std::string why;
    if (!saveformat::follow_links(path_, &target_, &why))
        target_error_ = path_ + ": " + why;
}

bool FixtureFile::lock(std::string *error)
{
    // A second call on a held lock succeeds at once. Opening the file again would give a separate
    // flock, and the process would wait on itself.
    if (lock_fd_ >= 0)
        return true;
    if (!target_error_.empty()) {
        *error = target_error_;
        return false;
    }
    // The lock is a regular file of its own: a link planted in its place
    // is never followed (a run as root would create its target anywhere),
    // and nothing else is opened.
    std::string name = target_ + ".lock";
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = name + ": " + kLockNotAFile;
        return false;
    }
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = name + ": " + (errno == ELOOP ? kLockNotAFile : strerror(errno));
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = name + ": " + kLockNotAFile;
        close(fd);
        return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            *error = name + ": " + strerror(errno);
            close(fd);
            return false;
        }
    }
    lock_fd_ = fd;
    // Only a save that was cut short leaves one, and no save runs now.
    unlink((target_ + ".tmp").c_str());
    return true;
}

void FixtureFile::unlock()
{
    // Closing the descriptor drops the flock. The .lock file stays on disk: if it were removed, a
    // run already waiting on it would hold a file that no longer has the name, while another run
    // locked a new one.
    if (lock_fd_ >= 0) {
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

FixtureFile::Load FixtureFile::load(Fixture *fixture, std::string *error) const
{
    if (!target_error_.empty()) {
        *error = target_error_;
        return Unreadable;
    }
    // Non-blocking, so that a FIFO is refused rather than waited on.
    int fd = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Missing;
        *error = path_ + ": " + strerror(errno);
        return Unreadable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path_ + ": " + kNotAFile;
        return Unreadable;
    }
    if ((uint64_t)st.st_size > kFixtureFileLimit) {
        close(fd);
        *error = too_large(path_);
        return Unreadable;
    }
    // Read as it is parsed, a part at a time, so that the text is never held
    // whole: fresh pages cost more than the parse. A written function takes
    // some 3 KiB.
    FixtureReader reader((size_t)st.st_size / 2048 + 16);
    char buf[65536];
    size_t size = 0;
    ssize_t got = 0;
    // The size is counted again while reading, because the file may grow after fstat. The loop
    // ends with got at 0 at the end of the file, negative on an error, and positive only when the
    // limit is passed.
    while (size <= kFixtureFileLimit && (got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        size += (size_t)got;
        reader.feed(buf, buf + got);
    }
    // close may change errno, so the reason read failed is kept first.
    int read_errno = errno;
    close(fd);
    if (got < 0) {
        *error = path_ + ": " + strerror(read_errno);
        return Unreadable;
    }
    if (size > kFixtureFileLimit) {
        *error = too_large(path_);
        return Unreadable;
    }
    int line = 0;
    std::string message;
    if (!reader.finish(fixture, &line, &message)) {
        *error = path_ + ":" + std::to_string(line) + ": " + message;
        return Malformed;
    }
    // finish has already filled *fixture, so a failure here leaves it changed; the earlier returns
    // leave it as it was.
    if (!fixture_loads(*fixture, &message)) {
        *error = path_ + ": " + message;
        return Malformed;
    }
    return Loaded;
}

bool FixtureFile::save(const Fixture &fixture, std::string *error) const
{
    std::string why;
    if (!fixture_loads(fixture, &why)) {
        *error = path_ + ": not saved, it would not load: " + why;
        return false;
    }
    if (!target_error_.empty()) {
        *error = target_error_;
        return false;
    }
    struct stat st;
    bool replacing = lstat(target_.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        *error = path_ + ": not saved: " + (S_ISLNK(st.st_mode) ? strerror(ELOOP) : kNotAFile);
        return false;
    }
    // rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced. The owner's write bit is tested separately because W_OK succeeds for root
    // whatever that bit says.
    if (replacing && (!(st.st_mode & S_IWUSR) || faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)) {
        *error = path_ + ": read-only; the change is not saved";
        return false;
    }
    std::string tmp = target_ + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = path_ + ": cannot save: " + tmp + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    if (replacing) {
        // Root may hand the file back to its owner; others keep their own.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            ok = false;
        // The mode is set after the owner, because fchown may clear the set-user-ID and
        // set-group-ID bits.
        if (fchmod(fd, st.st_mode & 07777) != 0)
            ok = false;
    }
    // Written as it is made, a part of some 64 KiB at a time, so that the
    // text is never held whole.
    std::string part;
    // The flush test runs only after a whole function's text, so a part can pass 64 KiB by about
    // one function.
    part.reserve(64 * 1024 + kFunctionText);
    size_t size = 0;
    bool large = false;
    auto put = [&](const std::string &text) {
        // Text is counted before it is written, so the write that would pass the limit is not
        // made; `large` then picks the message.
        size += text.size();
        large = size > kFixtureFileLimit;
        return !large && saveformat::write_all(fd, text);
    };
    ok = ok && write_fixture(fixture, &part, [&](std::string *text) {
             if (text->size() < 64 * 1024)
                 return true;
             bool written = put(*text);
             text->clear();
             return written;
         }) && put(part);
    // The data must be on disk before the rename, or a crash could leave the fixture's name on an
    // incomplete file.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), target_.c_str()) != 0)
        ok = false;
    if (!ok) {
        *error = large ? path_ + ": not saved, it would not load: " + too_large(path_)
                       : path_ + ": cannot save: " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    // The rename is a change to the folder, so the folder is flushed too. A failure here does not
    // count: the new file is already in place.
    int dfd = open(saveformat::folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace sim
