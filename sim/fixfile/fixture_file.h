// The fixture file's storage: where it is, its lock, its load and its
// atomic replacement.
#ifndef SIM_FIXFILE_FIXTURE_FILE_H
#define SIM_FIXFILE_FIXTURE_FILE_H

#include <cstddef>
#include <string>

#include "model.h"

namespace sim {

// The fixture file named by $PCIFIX_FIXTURE, else ./fixture.txt.
std::string fixture_path();

// A fixture needs, beyond its text, at least one function and a tree of
// bridges that links; false with the reason otherwise.
bool fixture_loads(const Fixture &fixture, std::string *error);

// A fixture file is a regular file of at most this many bytes.
constexpr size_t kFixtureFileLimit = 16u << 20;

// A fixture file held under an exclusive lock from open to close. A path
// that is a symbolic link stands for its target: the target is read, locked
// ("<target>.lock", a regular file of its own, never taken through a link)
// and replaced. A link the kernel would not follow (another user's in a
// sticky world-writable folder: saveformat::follow_links) is not followed:
// the file is neither locked, read nor saved. Saves write "<target>.tmp" under the lock
// and rename it over the target; a stale one, left by a run that was
// killed, is removed when the lock is taken.
class FixtureFile {
public:
    explicit FixtureFile(std::string path);
    ~FixtureFile() { unlock(); }
    FixtureFile(const FixtureFile &) = delete;
    FixtureFile &operator=(const FixtureFile &) = delete;

    const std::string &path() const { return path_; }
    // The path, its links followed; empty at a link that is not followed.
    const std::string &target() const { return target_; }
    bool lock(std::string *error);   // blocks until no other run holds it
    void unlock();

    enum Load { Loaded, Missing, Malformed, Unreadable };
    // On Malformed, `error` is "path:line: message". Anything but a regular
    // file, or one beyond kFixtureFileLimit, is Unreadable.
    Load load(Fixture *fixture, std::string *error) const;
    // Refuses, leaving the file as it was, a fixture that would not load,
    // a target that is not a regular file, and a file made read-only (its
    // owner's write bit clear) or that this process may not write. The new
    // file keeps the mode, and where it may, the owner, of the one it
    // replaces; it is flushed to disk before it is renamed over it.
    bool save(const Fixture &fixture, std::string *error) const;

private:
    std::string path_;    // as given, for messages
    std::string target_;  // path_ with its symbolic links followed
    std::string target_error_;  // "path: why" at a link that is not followed
    int lock_fd_ = -1;
};

}  // namespace sim

#endif
