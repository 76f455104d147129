// The pcbios machine (machine.h) by hand and for tools/measure-pcbios.sh:
//
//   pcbios_run boot [--v86] [--bochs] [--board pair|noapic|deep|nopci]
//                   [--configure] [--controller] [--icount SHIFT] [--keep DIR] STEP...
//       One boot running each STEP (a DOS command line) from B:, a copy of
//       build/dos/KIT.IMG; a STEP that starts with '+' is a plain command
//       line, between the steps. --bochs boots Bochs' BIOS instead of
//       SeaBIOS, --board names the layout (machine.h's Board), --configure
//       has QBRIDGE configure the bridges behind bus 0 (QBRIDGE /B);
//       --controller puts the simulated slot power controller (a default
//       fixture) on COM1; --icount counts QEMU's time in instructions,
//       2^SHIFT ns each (BootOptions::icount_shift); --keep copies B:, the debug console and the
//       firmware's debug lines into DIR. Prints the figures of each step, one
//       "NAME VALUE..." a line, times on QEMU's clock (the PM timer) in ms:
//         step N COMMAND
//         errorlevel E
//         program P     from the end of the QTOOL before it to the tool's end
//         load L        of that, before the tool's first output or PCI BIOS
//                       call: the shell's batch file and DOS loading it
//         run R         the rest, which is all of the following:
//         span S        of it, from its first PCI BIOS call to its last
//         bios B        inside the PCI BIOS calls (the BIOS and QBRIDGE)
//         waits W       the mandated waits, as asked
//         dos_KIND N MS the DOS calls (console, open, read, write, close,
//                       seek), how many and how long
//         own O         the tool's own code between all these, its waits'
//                       overshoot included
//         wait W MS AX BX DI   each wait's window (the DOS calls inside left
//                       out), before the call named
//         wait_overshoot MS    their sum less the waits asked
//         gap_median US        the median gap between two PCI BIOS calls
//         clock_behind D how much less the BIOS clock counted over the step
//         marker TEXT   QTOOL's other markers in the step
//       and once "autoexec A", QEMU's clock when AUTOEXEC.BAT's first step
//       began, and "clock_behind_boot D", how much less the BIOS clock
//       counted from the first step's begin to the last step's end.
//   pcbios_run fixture DUMP FILE
//       The simulated fixture of the machine of an lspci -xxx dump.
//
// Exit status 0, 1 when the boot did not run to its end, 2 bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: pcbios_run boot [--v86] [--bochs] [--board pair|noapic|deep|nopci] [--configure]\n"
                    "                       [--controller] [--icount SHIFT] [--keep DIR] STEP...\n"
                    "       pcbios_run fixture DUMP FILE\n");
    return 2;
}

// A tool's time on QEMU's clock, every instant of its run in one part: the
// PCI BIOS calls, the DOS calls by kind, the mandated waits (as asked), and
// the rest, the tool's own code with its waits' overshoot. A wait's window
// is the gap between two PCI BIOS calls less the DOS calls inside it.
void report(const pcbios::Step &s, int n)
{
    printf("step %d %s\n", n, s.command.c_str());
    printf("errorlevel %d\n", s.errorlevel);
    uint32_t end = s.t_done, start = s.t_begin;
    for (const pcbios::Exit &e : s.exits)
        end = e.t;
    // The tool's start: its first output or PCI BIOS call; before it the
    // shell reads its batch file and DOS loads the program.
    uint32_t tool = end;
    if (!s.calls.empty())
        tool = s.calls.front().t_in;
    for (const pcbios::DosCall &d : s.dos_calls)
        if (d.function() == 0x40 && (d.bx == 1 || d.bx == 2) && d.t_in < tool) {
            tool = d.t_in;
            break;
        }
    double run = pcbios::pm_ms(end - tool);
    printf("program %.3f\nload %.3f\nrun %.3f\n", pcbios::pm_ms(end - start), pcbios::pm_ms(tool - start), run);
    printf("calls %zu\n", s.calls.size());
    if (!s.calls.empty())
        printf("span %.3f\n", pcbios::pm_ms(s.calls.back().t_out - s.calls.front().t_in));

    struct Part {
        const char *name;
        int n = 0;
        double ms = 0;
    };
    Part dos[] = {{"dos_console"}, {"dos_open"}, {"dos_read"}, {"dos_write"}, {"dos_close"}, {"dos_seek"}};
    double dos_total = 0;
    for (const pcbios::DosCall &d : s.dos_calls) {
        if (d.t_in < tool || d.t_out > end)
            continue;
        uint8_t f = d.function();
        int k = f == 0x40 && (d.bx == 1 || d.bx == 2) ? 0
                : f == 0x3C || f == 0x3D              ? 1
                : f == 0x3F                           ? 2
                : f == 0x40 || f == 0x41              ? 3
                : f == 0x3E                           ? 4
                                                      : 5;
        dos[k].n++;
        dos[k].ms += pcbios::pm_ms(d.t_out - d.t_in);
        dos_total += pcbios::pm_ms(d.t_out - d.t_in);
    }
    double bios = 0, asked = 0, over = 0;
    for (size_t i = 0; i < s.calls.size(); i++) {
        bios += pcbios::pm_ms(s.calls[i].t_out - s.calls[i].t_in);
        int wait = pcbios::asked_wait_ms(s.calls, i);
        if (!wait)
            continue;
        uint32_t from = s.calls[i - 1].t_out, to = s.calls[i].t_in;
        double window = pcbios::pm_ms(to - from);
        for (const pcbios::DosCall &d : s.dos_calls)
            if (d.t_in >= from && d.t_out <= to)
                window -= pcbios::pm_ms(d.t_out - d.t_in);
        asked += wait;
        over += window - wait;
        printf("wait %d %.3f %04X %04X %02X\n", wait, window, s.calls[i].ax, s.calls[i].bx, s.calls[i].di);
    }
    printf("bios %.3f\nwaits %.3f\nwait_overshoot %.3f\n", bios, asked, over);
    std::vector<double> gaps;
    for (size_t i = 1; i < s.calls.size(); i++)
        gaps.push_back(pcbios::pm_ms(s.calls[i].t_in - s.calls[i - 1].t_out) * 1000);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
        printf("gap_median %.2f\n", gaps[gaps.size() / 2]);
    for (const Part &p : dos)
        printf("%s %d %.3f\n", p.name, p.n, p.ms);
    printf("own %.3f\n", run - bios - asked - dos_total);
    for (const std::string &m : s.markers)
        printf("marker %s\n", m.c_str());
    printf("clock_behind %.1f\n", pcbios::clock_behind_ms(s.t_begin, s.ticks_begin, s.t_done, s.ticks_done));
}

int boot(int argc, char **argv)
{
    bool v86 = false, controller = false;
    std::string keep;
    pcbios::BootOptions options;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "--v86") == 0) {
            v86 = true;
        } else if (strcmp(argv[i], "--bochs") == 0) {
            options.bios = pcbios::Bios::Bochs;
        } else if (strcmp(argv[i], "--configure") == 0) {
            options.configure_bridges = true;
        } else if (strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
            std::string board = argv[++i];
            if (board == "pair")
                options.board = pcbios::Board::Pair;
            else if (board == "noapic")
                options.board = pcbios::Board::NoApicPair;
            else if (board == "deep")
                options.board = pcbios::Board::DeepPair;
            else if (board == "nopci")
                options.board = pcbios::Board::NoPci;
            else
                return usage();
        } else if (strcmp(argv[i], "--controller") == 0) {
            controller = true;
        } else if (strcmp(argv[i], "--icount") == 0 && i + 1 < argc) {
            char *end;
            long shift = strtol(argv[++i], &end, 10);
            if (*end != '\0' || shift < 0 || shift > 10)
                return usage();
            options.icount_shift = int(shift);
        } else if (strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        } else {
            return usage();
        }
    }
    for (; i < argc; i++)
        options.commands.push_back(argv[i][0] == '+' ? pcbios::plain(argv[i] + 1) : pcbios::step(argv[i]));
    pcbios::Machine machine(pcbios::platform(), v86);
    if (!machine.error().empty()) {
        fprintf(stderr, "pcbios_run: %s\n", machine.error().c_str());
        return 1;
    }
    std::unique_ptr<ServeProcess> serve;
    if (controller) {
        serve = std::make_unique<ServeProcess>(machine.scratch() + "/fixture.txt",
                                               std::vector<std::string>{"serve", "--controller", "127.0.0.1:0"});
        if (!serve->started()) {
            fprintf(stderr, "pcbios_run: %s\n", serve->error().c_str());
            return 1;
        }
        options.com1_port = serve->port("controller");
    }
    pcbios::Boot b = machine.boot(options);
    if (!keep.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy_file(machine.scratch() + "/B.IMG", keep + "/B.IMG",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        testkit::write_file(keep + "/debug.txt", b.debug);
        testkit::write_file(keep + "/firmware.txt", b.firmware);
    }
    if (!b.ended) {
        fprintf(stderr, "pcbios_run: %s\n%s", b.failure.c_str(), b.report().c_str());
        return 1;
    }
    if (!b.steps.empty())
        printf("autoexec %.3f\n", pcbios::pm_ms(b.steps.front().t_begin));
    for (size_t n = 0; n < b.steps.size(); n++)
        report(b.steps[n], int(n + 1));
    if (!b.steps.empty()) {
        const pcbios::Step &first = b.steps.front(), &last = b.steps.back();
        printf("clock_behind_boot %.1f\n",
               pcbios::clock_behind_ms(first.t_begin, first.ticks_begin, last.t_done, last.ticks_done));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "boot") == 0)
        return boot(argc - 2, argv + 2);
    if (argc == 4 && strcmp(argv[1], "fixture") == 0) {
        std::string why;
        if (!pcbios::simulated_fixture(testkit::read_file(argv[2]), argv[3], &why)) {
            fprintf(stderr, "pcbios_run: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
