// A trace replayed: the firmware calls of one of its runs answered as the
// trace has them, to a simulated tool that makes them again. `fixture
// replay` starts the tool with the trace named in its environment; the
// tool's start-up installs the replay's backend in place of the fixture.
#ifndef SIM_REPLAY_REPLAY_H
#define SIM_REPLAY_REPLAY_H

#include <string>
#include <vector>

#include "backend.h"
#include "trace.h"

namespace sim {

// The exit status of a replayed tool that was stopped, or that ended
// otherwise than the trace's run: a call that differs from the trace's next
// one, a call past the trace's end, calls of the trace not made, another
// exit status.
constexpr int REPLAY_DIFFERS = 3;

// One run of a trace file, ready to replay.
struct ReplayRun {
    std::string path;   // the trace file
    int number = 0;     // 1 the first run
    std::vector<host::TraceEntry> entries;
    host::TraceRun run;
    std::vector<const host::TraceEntry *> calls;  // its firmware calls, in order

    // "run 2 (line 14: RELANTO.COM 0 STUCK.TXT)"
    std::string name() const;
};

// Reads the trace and takes its run `number`; false with the reason (the
// file, the line at fault, or the runs it has).
bool load_replay_run(const std::string &path, int number, ReplayRun *run, std::string *error);

// The backend of a replayed tool, from its environment (the settings
// PCIFIX_REPLAY, the trace; PCIFIX_REPLAY_RUN, the run's number, 1 the
// first; PCIFIX_REPLAY_REPORT, the file descriptor that `fixture replay`
// reads the outcome from); null when it is not replayed. A trace that
// cannot be had ends the program with status 2.
host::Backend *replay_backend();

}  // namespace sim

#endif
