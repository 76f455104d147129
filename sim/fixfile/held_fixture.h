// The one way a program holds the fixture file: the simulated tools for a
// run, the `fixture` command for one of its commands, the serve while it
// serves.
#ifndef SIM_FIXFILE_HELD_FIXTURE_H
#define SIM_FIXFILE_HELD_FIXTURE_H

#include <string>

#include "fixture_file.h"
#include "model.h"

namespace sim {

// The fixture file locked from open() until release() (or the end), its
// fixture loaded, or the default one when there is no file, and saved only
// when the fixture changed: when the file did not exist, or the fixture's
// revision moved since it was loaded or last saved.
class HeldFixture {
public:
    explicit HeldFixture(std::string path) : file_(std::move(path)) {}

    enum Open { Held, NotLocked, NotLoaded };
    // Blocks until no other program holds the file. On NotLocked or
    // NotLoaded, `error` says why (a malformed file as "path:line: message").
    Open open(std::string *error);
    void release() { file_.unlock(); }

    bool changed() const { return created_ || fixture.revision() != saved_revision_; }
    // Saves when changed(); true when nothing needed saving.
    bool save_if_changed(std::string *error) { return !changed() || save(error); }
    // Saves whatever changed, also what the revision does not count (the
    // members changed directly).
    bool save(std::string *error);

    const FixtureFile &file() const { return file_; }

    Fixture fixture;

private:
    FixtureFile file_;
    bool created_ = false;
    unsigned long saved_revision_ = 0;  // as loaded or last saved
};

}  // namespace sim

#endif
