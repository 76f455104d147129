/*
 * Opens a fixture under its file's lock, with the default one in place of a missing file, and
 * notes the revision whenever memory and file agree.
 */
#include "held_fixture.h"

namespace sim {

HeldFixture::Open HeldFixture::open(std::string *error)
{
    if (!file_.lock(error))
        return NotLocked;
    switch (file_.load(&fixture, error)) {
    case FixtureFile::Loaded:
        break;
    case FixtureFile::Missing:
        fixture = default_fixture();
        created_ = true;
        break;
    case FixtureFile::Malformed:
    case FixtureFile::Unreadable:
        // The lock stays held here, until release() or destruction.
        return NotLoaded;
    }
    saved_revision_ = fixture.revision();
    return Held;
}

bool HeldFixture::save(std::string *error)
{
    if (!file_.save(fixture, error))
        return false;
    created_ = false;
    saved_revision_ = fixture.revision();
    return true;
}

}  // namespace sim
