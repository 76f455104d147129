// The parts of a simulated run, each timed in one process over repeated
// runs, for the measurement scripts:
//
//   simbench calls FIXTURE TRACE [RUNS]   the int 1Ah calls of a PCIFIX_TRACE
//                                         trace, made again on the fixture
//   simbench parse FIXTURE [RUNS]         reading the fixture file's text
//   simbench format FIXTURE [RUNS]        writing it
//   simbench save FIXTURE [RUNS]          saving it beside itself, flushed to
//                                         disk, as a run that changed it does
//   simbench show FIXTURE [RUNS]          what `fixture show` prints
//   simbench diff FIXTURE SAVEFILE [RUNS] what `fixture diff` compares
//   simbench waits MS COUNT [RUNS]        COUNT waits of MS milliseconds
//
// Each prints "min=... median=... max=..." in milliseconds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "backend.h"
#include "diff.h"
#include "firmware.h"
#include "fixture_file.h"
#include "fixture_text.h"
#include "model.h"
#include "model_config_space.h"
#include "show.h"
#include "trace.h"

namespace {

host::Backend the_backend;

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "simbench: cannot read %s\n", path.c_str());
        exit(2);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

sim::Fixture load(const std::string &path)
{
    sim::Fixture fx;
    int line = 0;
    std::string error;
    if (!sim::parse_fixture(read_all(path), &fx, &line, &error)) {
        fprintf(stderr, "simbench: %s:%d: %s\n", path.c_str(), line, error.c_str());
        exit(2);
    }
    return fx;
}

// `prepare` (untimed) then `timed`, `runs` times; prints the figures.
void measure(int runs, const std::function<void()> &prepare, const std::function<void()> &timed)
{
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        prepare();
        double start = now_ms();
        timed();
        took.push_back(now_ms() - start);
    }
    std::sort(took.begin(), took.end());
    printf("min=%.3f median=%.3f max=%.3f\n", took.front(), took[took.size() / 2], took.back());
}

struct Call {
    bios_regs in, out;
};

// The int 1Ah calls of a trace, with the registers they came back with.
std::vector<Call> trace_calls(const std::string &path)
{
    std::vector<host::TraceEntry> entries;
    host::TraceError error;
    if (!host::parse_trace(read_all(path), &entries, &error)) {
        fprintf(stderr, "simbench: %s:%d: %s\n", path.c_str(), error.line, error.message.c_str());
        exit(2);
    }
    std::vector<Call> calls;
    for (const host::TraceEntry &e : entries)
        if (e.kind == host::TraceEntry::CALL && e.vector == 0x1A)
            calls.push_back({e.in, e.out});
    return calls;
}

int usage()
{
    fputs("usage: simbench calls FIXTURE TRACE | parse FIXTURE | format FIXTURE | save FIXTURE |\n"
          "                show FIXTURE | diff FIXTURE SAVEFILE | waits MS COUNT   [RUNS]\n",
          stderr);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    host::install_backend(&the_backend);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string what = args[0];
    size_t operands = what == "calls" || what == "diff" || what == "waits" ? 2 : 1;
    if (args.size() < 1 + operands || args.size() > 2 + operands)
        return usage();
    int runs = args.size() > 1 + operands ? atoi(args.back().c_str()) : 30;
    if (runs < 1)
        return usage();
    auto nothing = [] {};

    if (what == "waits") {
        unsigned ms = (unsigned)atoi(args[1].c_str());
        int count = atoi(args[2].c_str());
        unsetenv("PCIFIX_WAITS");
        measure(runs, nothing, [&] {
            for (int i = 0; i < count; ++i)
                host::wait_ms(ms);
        });
        return 0;
    }
    const sim::Fixture loaded = load(args[1]);
    if (what == "calls") {
        std::vector<Call> calls = trace_calls(args[2]);
        if (calls.empty()) {
            fprintf(stderr, "simbench: no int 1a calls in %s\n", args[2].c_str());
            return 2;
        }
        sim::Fixture fx;
        sim::ModelConfigSpace config(&fx);
        the_backend.config = &config;
        size_t differ = 0;
        measure(runs, [&] { fx = loaded; }, [&] {
            differ = 0;
            for (const Call &c : calls) {
                bios_regs r = c.in;
                host::handle_int1a(&r);
                differ += r.eax != c.out.eax || r.ebx != c.out.ebx || r.ecx != c.out.ecx || r.edx != c.out.edx ||
                          r.esi != c.out.esi || r.edi != c.out.edi || r.carry != c.out.carry;
            }
        });
        if (differ) {
            fprintf(stderr, "simbench: %zu of %zu calls answered otherwise than in the trace\n", differ,
                    calls.size());
            return 1;
        }
        return 0;
    }
    if (what == "parse") {
        std::string text = read_all(args[1]);
        measure(runs, nothing, [&] {
            sim::Fixture fx;
            int line;
            std::string error;
            sim::parse_fixture(text, &fx, &line, &error);
        });
    } else if (what == "format") {
        measure(runs, nothing, [&] { sim::format_fixture(loaded); });
    } else if (what == "save") {
        sim::FixtureFile file(args[1] + ".bench");
        std::string error;
        bool saved = true;
        measure(runs, nothing, [&] { saved = saved && file.save(loaded, &error); });
        unlink((args[1] + ".bench").c_str());
        if (!saved) {
            fprintf(stderr, "simbench: %s\n", error.c_str());
            return 2;
        }
    } else if (what == "show") {
        sim::Fixture fx;
        measure(runs, [&] { fx = loaded; }, [&] { sim::show_fixture(fx, args[1]); });
    } else if (what == "diff") {
        std::string text = read_all(args[2]);
        sim::Fixture fx;
        measure(runs, [&] { fx = loaded; }, [&] {
            std::vector<saveformat::Record> records;
            saveformat::Error error;
            std::string report;
            if (saveformat::parse_save_file(text, &records, &error))
                sim::diff_records(fx, records, &report);
        });
    } else {
        return usage();
    }
    return 0;
}
