// The backend of the simulated tools, installed before main() runs: the
// fixture file is locked for the whole run, loaded (so that a malformed
// fixture file is reported before the program prints anything) and saved
// when the program exits, if the run changed the fixture or the file did not
// exist.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "backend.h"
#include "fixture_file.h"
#include "model.h"
#include "controller_line.h"
#include "model_config_space.h"

namespace {

struct SimRun {
    explicit SimRun(const std::string &path) : file(path), config(&fixture), serial(&fixture) {}
    sim::FixtureFile file;
    sim::Fixture fixture;
    sim::ModelConfigSpace config;
    sim::ControllerLine serial;
    host::Backend backend;
    bool created = false;
    unsigned long loaded_revision = 0;
};

SimRun *run = nullptr;

// A run whose fixture cannot be saved did not happen as far as the fixture
// goes: it ends with exit status 2, whatever the tool reported.
void save_at_exit()
{
    if (!run->created && run->fixture.revision() == run->loaded_revision) {
        run->file.unlock();
        return;
    }
    std::string error;
    bool saved = run->file.save(run->fixture, &error);
    run->file.unlock();
    if (!saved) {
        fflush(NULL);
        fprintf(stderr, "%s; this run's changes to the simulated fixture are lost\n", error.c_str());
        _exit(2);
    }
}

// The fixture of this run, locked and loaded, or the default when there is
// no file; the run ends with status 2 when neither can be had.
host::Backend *open_fixture()
{
    SimRun *r = new SimRun(sim::fixture_path());
    std::string error;
    if (!r->file.lock(&error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(2);
    }
    switch (r->file.load(&r->fixture, &error)) {
    case sim::FixtureFile::Loaded:
        break;
    case sim::FixtureFile::Missing:
        r->fixture = sim::default_fixture();
        r->created = true;
        break;
    case sim::FixtureFile::Malformed:
    case sim::FixtureFile::Unreadable:
        fprintf(stderr, "%s\n", error.c_str());
        exit(2);
    }
    r->loaded_revision = r->fixture.revision();
    r->backend.config = &r->config;
    r->backend.serial = &r->serial;
    run = r;
    atexit(save_at_exit);
    return &run->backend;
}

struct Start {
    Start() { host::install_backend(open_fixture()); }
};

Start start;

}  // namespace
