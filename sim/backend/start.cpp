// The backend of the simulated tools, installed before main() runs: the
// fixture file is held for the whole run (so that a malformed fixture file
// is reported before the program prints anything) and saved when the
// program exits, if the run changed the fixture or the file did not exist;
// or, for a run that `fixture replay` started, the trace it replays.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "backend.h"
#include "controller_line.h"
#include "held_fixture.h"
#include "model_config_space.h"
#include "replay.h"

namespace {

struct SimRun {
    explicit SimRun(const std::string &path) : held(path), config(&held.fixture), serial(&held.fixture) {}
    sim::HeldFixture held;
    sim::ModelConfigSpace config;
    sim::ControllerLine serial;
    host::Backend backend;
};

SimRun *run = nullptr;

// A run whose fixture cannot be saved did not happen as far as the fixture
// goes: it ends with exit status 2, whatever the tool reported.
void save_at_exit()
{
    std::string error;
    bool saved = run->held.save_if_changed(&error);
    run->held.release();
    if (!saved) {
        fflush(NULL);
        fprintf(stderr, "%s; this run's changes to the simulated fixture are lost\n", error.c_str());
        _exit(2);
    }
}

// The fixture of this run, or the default when there is no file; the run
// ends with status 2 when neither can be had.
host::Backend *open_fixture()
{
    SimRun *r = new SimRun(sim::fixture_path());
    std::string error;
    if (r->held.open(&error) != sim::HeldFixture::Held) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(2);
    }
    r->backend.config = &r->config;
    r->backend.serial = &r->serial;
    run = r;
    atexit(save_at_exit);
    return &run->backend;
}

// A replayed run answers from its trace and holds no fixture.
struct Start {
    Start()
    {
        host::Backend *replayed = sim::replay_backend();
        host::install_backend(replayed ? replayed : open_fixture());
    }
};

Start start;

}  // namespace
