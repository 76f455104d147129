// The replay's backend (replay.h): each interrupt call checked against the
// trace's next call of the run and answered with its registers out; the
// serial ports as the run found them in the BIOS data area.
#include "replay.h"
#include "settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {


// Answers a program's interrupts from one run of a recorded trace, strictly in the trace's order.
// load_replay_run() parses the file and collects the run's calls. replay_backend() hands them to a
// Replayer and registers an exit handler. Each interrupt must equal the next recorded call and
// gets that call's registers back; at exit, the handler checks for calls left over and for a
// different exit status. The first difference ends the process with REPLAY_DIFFERS, and either
// outcome goes to the report descriptor if there is one.
std::string ReplayRun::name() const
{
    std::string out = "run " + std::to_string(number);
    if (run.start) {
        host::TraceEntry start = *run.start;
        // The time is cleared so that none is formatted into the name; substr(4) then cuts the
        // entry's first four characters, as the name already begins with "run ".
        start.time = host::TraceTime();
        out += " (line " + std::to_string(start.line) + ": " + host::format_trace_entry(start).substr(4) + ")";
    } else {
        out += " (no run line: the calls before the first)";
    }
    return out;
}

// Builds the run in a local, so *out is untouched on failure and only *error is set.
bool load_replay_run(const std::string &path, int number, ReplayRun *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    ReplayRun r;
    r.path = path;
    r.number = number;
    host::TraceError bad;
    if (!host::parse_trace(text.str(), &r.entries, &bad)) {
        *error = path + ":" + std::to_string(bad.line) + ": " + bad.message;
        return false;
    }
    std::vector<host::TraceRun> runs = host::trace_runs(r.entries);
    // Runs count from 1, and the test for less than 1 comes before the cast, which would turn a
    // negative number into a huge one. With 2 runs, 0 and 3 are both refused.
    if (number < 1 || (size_t)number > runs.size()) {
        *error = path + " has " + std::to_string(runs.size()) + " run(s), no run " + std::to_string(number);
        return false;
    }
    r.run = runs[(size_t)number - 1];
    // These pointers go into r.entries, which must not grow or be reallocated from here on. Moving
    // a ReplayRun keeps them good; a copy's would still point into the source's entries.
    for (size_t i = r.run.begin; i < r.run.end; ++i)
        if (r.entries[i].kind == host::TraceEntry::CALL)
            r.calls.push_back(&r.entries[i]);
    *out = std::move(r);  // the entries keep their places
    return true;
}

namespace {

std::string without_time(const host::TraceEntry &e)
{
    host::TraceEntry copy = e;
    copy.time = host::TraceTime();
    return host::format_trace_entry(copy);
}

// A call as the program made it: the registers in and its interrupt flag.
std::string call_made(const host::TraceEntry &e)
{
    std::string line = without_time(e);
    // Cuts the registers out: for a call just made they are only a copy of those in. Without an
    // arrow, find() gives npos and the whole line stays.
    return line.substr(0, line.find(" -> ")) + (e.interrupts_enabled ? " if=1" : " if=0");
}

// Registers out, carry, time and line number take no part in the comparison.
bool same_call(const host::TraceEntry &a, const host::TraceEntry &b)
{
    return a.vector == b.vector && a.in.eax == b.in.eax && a.in.ebx == b.in.ebx && a.in.ecx == b.in.ecx &&
           a.in.edx == b.in.edx && a.in.esi == b.in.esi && a.in.edi == b.in.edi &&
           a.interrupts_enabled == b.interrupts_enabled;
}

// The serial ports of the run: as its BIOS data area lines have them, else
// the ports its calls went to.
class ReplaySerial : public host::SerialLine {
public:
    explicit ReplaySerial(const ReplayRun &r)
    {
        for (size_t i = r.run.begin; i < r.run.end; ++i) {
            const host::TraceEntry &e = r.entries[i];
            // Numbers 0 and 2 become ports 0 and 1, and the first line for each port wins. A line
            // with number 2 and value 0 settles that port 1 is absent.
            if (e.kind == host::TraceEntry::BDA && (e.number == 0 || e.number == 2) && !known_[e.number / 2]) {
                known_[e.number / 2] = true;
                exists_[e.number / 2] = e.value != 0;
            }
        }
        for (const host::TraceEntry *c : r.calls) {
            unsigned port = c->in.edx & 0xFFFF;
            // A call shows a port only where no data area line settled it, so a port recorded as
            // absent stays absent even if the run called it.
            if (c->vector == 0x14 && port < 2 && !known_[port])
                exists_[port] = true;
        }
    }
    bool exists(int port) override { return port >= 0 && port < 2 && exists_[port]; }
    // Never called: the replay answers the interrupt itself.
    void init(int, uint8_t) override {}
    void send(int, uint8_t) override {}
    bool receive(int, uint8_t *) override { return false; }

private:
    bool known_[2] = {false, false};
    bool exists_[2] = {false, false};
};

class Replayer : public host::Firmware {
public:
    // serial_ is built from the member run_, not from the parameter, which has been moved from by
    // then. This relies on run_ being declared before serial_.
    Replayer(ReplayRun run, int report) : run_(std::move(run)), serial_(run_), report_(report)
    {
        backend_.serial = &serial_;
        backend_.firmware = this;
    }
    host::Backend *backend() { return &backend_; }

    void interrupt(uint8_t vector, bios_regs *regs) override
    {
        host::TraceEntry made = host::trace_call(vector, *regs, *regs, !host::interrupts_masked());
        // Counted before the checks, so messages number the calls from 1 and include the one that
        // fails.
        ++made_;
        if (next_ >= run_.calls.size()) {
            stop("call " + std::to_string(made_) + ", " + host::trace_call_name(made) + ", is past the end of " +
                 run_.name() + " of " + run_.path + ": it has " + std::to_string(run_.calls.size()) + " call(s)" +
                 (run_.run.full ? ", and its recorder's buffer was full" : "") + "\n  program: " +
                 call_made(made));
        }
        const host::TraceEntry &expected = *run_.calls[next_];
        if (!same_call(made, expected)) {
            stop("call " + std::to_string(made_) + ", " + host::trace_call_name(made) + ", is not the trace's: " +
                 run_.path + " line " + std::to_string(expected.line) + " has " +
                 host::trace_call_name(expected) + "\n  program: " + call_made(made) +
                 "\n  trace:   " + without_time(expected));
        }
        ++next_;
        regs->eax = expected.out.eax;
        regs->ebx = expected.out.ebx;
        regs->ecx = expected.out.ecx;
        regs->edx = expected.out.edx;
        regs->esi = expected.out.esi;
        regs->edi = expected.out.edi;
        regs->carry = expected.out.carry;
    }

    // At the program's end: every call of the run made, the exit status the
    // run ended with.
    void finished(int status)
    {
        // Checked before the exit status, so a program that ended early is reported by the call it
        // did not reach.
        if (next_ < run_.calls.size()) {
            const host::TraceEntry &expected = *run_.calls[next_];
            stop("the program ended after " + std::to_string(made_) + " call(s); " + run_.name() + " of " +
                 run_.path + " has " + std::to_string(run_.calls.size()) + ", the next at line " +
                 std::to_string(expected.line) + ": " + host::trace_call_name(expected));
        }
        // A run with no recorded exit accepts whatever status the program ends with.
        if (run_.run.exit && (unsigned)status != run_.run.exit->number) {
            stop("the program ended with exit status " + std::to_string(status) + ", " + run_.name() +
                 " with " + std::to_string(run_.run.exit->number) + " (" + run_.path + " line " +
                 std::to_string(run_.run.exit->line) + ")");
        }
        tell("replayed " + std::to_string(made_) + "\n");
    }

private:
    [[noreturn]] void stop(const std::string &why)
    {
        // _exit() flushes no stdio buffers, so the program's own output is written out here, ahead
        // of the message.
        fflush(NULL);
        fprintf(stderr, "replay: %s\n", why.c_str());
        tell("differs\n");
        // _exit() rather than exit(): the exit handler must not run and judge the run again.
        _exit(REPLAY_DIFFERS);
    }
    void tell(const std::string &what)
    {
        if (report_ < 0)
            return;
        ssize_t n = write(report_, what.data(), what.size());
        (void)n;
        close(report_);
        // With the descriptor forgotten, a later call does nothing, so at most one outcome is
        // sent.
        report_ = -1;
    }

    ReplayRun run_;
    ReplaySerial serial_;
    host::Backend backend_;
    int report_;
    size_t next_ = 0, made_ = 0;
};

Replayer *replayer = nullptr;

// on_exit() passes the exit status, which atexit() would not. If finished() finds a difference,
// its _exit() replaces the program's status with REPLAY_DIFFERS.
void replay_finished(int status, void *)
{
    replayer->finished(status);
}

}  // namespace

host::Backend *replay_backend()
{
    const char *path = host::setting(host::PCIFIX_REPLAY);
    if (!path || !*path)
        return nullptr;
    int number = atoi(host::setting_or(host::PCIFIX_REPLAY_RUN, "1").c_str());
    int report = atoi(host::setting_or(host::PCIFIX_REPLAY_REPORT, "-1").c_str());
    ReplayRun r;
    std::string error;
    if (!load_replay_run(path, number, &r, &error)) {
        fprintf(stderr, "replay: %s\n", error.c_str());
        // The exit handler is not registered yet, so this exit does not reach the null replayer.
        exit(2);
    }
    // Not deleted here, since both the returned backend and the exit handler go on using it.
    replayer = new Replayer(std::move(r), report);
    on_exit(replay_finished, nullptr);
    return replayer->backend();
}

}  // namespace sim
