// A PC of QEMU's `-M pc` machine, its firmware SeaBIOS or Bochs' BIOS, booting
// FreeDOS from a copy of a FreeDOS boot floppy as A:, with a copy of the
// kit's floppy build/dos/KIT.IMG as B:, QEMU's bridges at 00:05.0 and
// 01:08.0 and the card's functions on bus 2 as in tests/vm (02:01.0 e1000,
// 02:02.0 edu, 02:04.0 pci-testdev, 02:04.1 e1000), COM1 on a loopback
// socket or absent (Board has the other layouts). In V86 mode, A:'s
// CONFIG.SYS loads JemmEx first.
//
// A:'s AUTOEXEC.BAT installs QBRIDGE.COM (qbridge.h), makes B: current and
// runs the commands of a boot, each step between "QTOOL BEGIN N" and
// "QTOOL DONE N %ERRORLEVEL%", then "QTOOL END", which ends QEMU through
// isa-debug-exit. What the boot printed and the markers come back from the
// debug console (port E9h); the files it wrote, from B: with mtools.
#ifndef TESTS_PCBIOS_MACHINE_H
#define TESTS_PCBIOS_MACHINE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pcbios {

// The PC's firmware.
enum class Bios {
    SeaBios,  // QEMU's own
    // Bochs' BIOS (Debian's bochsbios), on a processor without a local APIC,
    // with which it hangs. It configures bus 0 only, waits about 3 s for F12
    // before it boots (a key pressed ends the wait: Machine::boot presses
    // F11 once the BIOS's debug port says its set-up is done), and writes
    // its debug lines to port 402h.
    Bochs,
};
const char *bios_name(Bios bios);  // "SeaBIOS", "Bochs' BIOS"

// What sits on the PC's buses.
enum class Board {
    // The bridges at 00:05.0 and 01:08.0 and the card on bus 2: 02:01.0
    // e1000, 02:02.0 edu (on Bochs' BIOS an rtl8139: without a local APIC
    // there is no MSI, which edu needs), 02:04.0 pci-testdev, 02:04.1 e1000.
    Pair,
    // As on Bochs' BIOS on either BIOS: the rtl8139 at 02:02.0, a processor
    // without a local APIC (so QEMU's bridges have no MSI capability).
    NoApicPair,
    // The pair deeper: behind two bridges of another identity
    // (pci-bridge-seat, 1b36:000a) at 00:03.0 and 01:04.0, the pair at
    // 02:05.0 and 03:08.0, an e1000 at 04:01.0.
    DeepPair,
    NoPci,  // `-M isapc`: no PCI bus, so no PCI BIOS
};

// What the machine is made from.
struct Platform {
    std::string qemu;       // qemu-system-x86_64, empty when not installed
    std::string mcopy;      // mtools' mcopy, empty when not installed
    std::string freedos;    // KIT_FREEDOS_IMAGE, else ../shared/freedos/boot-1440k.img
    std::string jemmex;     // KIT_JEMMEX, else JEMMEX.EXE beside the default image
    std::string bochs_bios; // KIT_BOCHS_BIOS, else bochsbios' /usr/share/bochs/BIOS-bochs-latest
    std::string kit_image;  // build/dos/KIT.IMG
    std::string dos_dir;    // QBRIDGE.COM and QTOOL.COM
    // Why no machine (of this mode, on this BIOS) can run here, or empty.
    std::string missing(bool v86, Bios bios = Bios::SeaBios) const;
};
Platform platform();

// The ACPI PM timer's rate, the clock of every time the markers carry.
constexpr double PM_HZ = 3579545.0;
double pm_ms(uint32_t ticks);

// The BIOS clock's tick (0040:006Ch), 65536 periods of the PIT's input clock.
constexpr double TICK_MS = 65536.0 * 1000.0 / 1193182.0;
// How much less the BIOS clock counted than the PM timer from one reading of
// both to a later one, in ms; the tick count starts again at midnight.
double clock_behind_ms(uint32_t t_from, uint32_t ticks_from, uint32_t t_to, uint32_t ticks_to);

// One PCI BIOS call as QBRIDGE saw it.
struct Call {
    uint32_t t_in = 0, t_out = 0;  // PM timer at its entry and return
    uint16_t ax = 0, bx = 0, di = 0;
    uint32_t data_in = 0, data_out = 0;
    uint8_t ah = 0, flags = 0;
    uint8_t function() const { return uint8_t(ax); }
    uint8_t reg() const { return uint8_t(di); }
    bool interrupts() const { return flags & 1; }
    bool carry() const { return flags & 2; }
    bool reset() const { return flags & 4; }
};

// One DOS file or console call (int 21h AH = 3Ch to 42h) as QBRIDGE saw it.
struct DosCall {
    uint32_t t_in = 0, t_out = 0;
    uint16_t ax = 0, bx = 0, cx = 0;  // as passed: the function, the handle, the count
    uint16_t ax_out = 0;
    bool carry = false;
    uint8_t function() const { return uint8_t(ax >> 8); }
};

// The wait RELANTO must make between calls[i - 1]'s return and calls[i]'s
// entry, in ms: 100 after a bridge's chip reset and after its secondary bus
// left reset (3Eh written), 100 between a function's presence read and its
// first write, 10 before each retry's write; 0 for none.
int asked_wait_ms(const std::vector<Call> &calls, size_t i);

// A program's end (int 21h AH = 00h, 31h or 4Ch).
struct Exit {
    std::string name;  // from its memory block, e.g. "KEPMORA"
    int code = -1;
    bool interrupts = false;  // the caller's interrupt flag
    uint32_t t = 0, ticks = 0;
};

// One step: a command between QTOOL BEGIN and QTOOL DONE.
struct Step {
    std::string command;
    std::string console;  // what it printed, bytes as written (CR LF)
    int errorlevel = -1;
    bool v86 = false;  // PE was set at its begin
    uint32_t t_begin = 0, t_done = 0, ticks_begin = 0, ticks_done = 0;
    std::vector<Exit> exits;  // the programs it ran, QTOOL's own ends left out
    std::vector<Call> calls;  // PCI BIOS calls
    std::vector<DosCall> dos_calls;
    int lost_calls = -1;  // calls that found QBRIDGE's log full; -1: no count
    int ticks_counted = -1;  // BIOS clock ticks counted after the step (of 4)
    double ms_per_tick = 0;
    std::vector<std::string> markers;  // other markers (poke, peek, mark, error)
};

// A line of AUTOEXEC.BAT: a step, or a plain command.
struct Command {
    std::string line;
    bool step = true;
};
Command step(const std::string &line);
Command plain(const std::string &line);

struct Boot {
    bool ended = false;    // QTOOL END was reached and QEMU ended with its status
    std::string failure;   // why not
    std::string debug;     // the debug console, bytes as written
    std::string console;   // all of it but the markers
    std::vector<Step> steps;
    std::vector<std::string> markers;  // every marker, in order
    // QTOOL INT1A's answers, the words of each "int1a" marker after the
    // first; QTOOL CF8's reads by address "BB:DD.F", the last of each.
    std::vector<std::vector<std::string>> int1a;
    std::map<std::string, std::vector<int>> cf8;
    std::string qemu_errors;
    std::string firmware;  // Bochs' BIOS's debug lines (port 402h)
    double seconds = 0;  // QEMU's start to its end
    // The debug console and QEMU's messages, for a failed test's report.
    std::string report() const;
};

struct BootOptions {
    std::vector<Command> commands;
    unsigned com1_port = 0;  // a TCP port on 127.0.0.1 for COM1; 0: no serial port
    int timeout_seconds = 120;
    std::string log;  // the debug console is copied here, if set
    Bios bios = Bios::SeaBios;
    Board board = Board::Pair;
    // QBRIDGE /B before the first step: the bridges behind bus 0 and the
    // functions behind them configured as a BIOS does (qbridge.h).
    bool configure_bridges = false;
    bool b_read_only = false;  // B: write-protected, as a floppy with its tab open
    // QEMU's time counted in instructions, 2^icount_shift ns each (-icount,
    // no sleeping), instead of the host's: the same on a busy host as on an
    // idle one. -1: the host's time.
    int icount_shift = -1;
};

// The markers and console of a debug console's bytes, as a Boot.
void parse_debug(const std::string &debug, const std::vector<Command> &commands, Boot *boot);

// A simulated fixture of this machine (build/sim/fixture's file) from an
// lspci -xxx dump of it, with QEMU's bridges given the kit's identity: a
// skeleton of the functions in their places, each then filled by `fixture
// import` of the dump. False, and why, when the dump does not make one.
bool simulated_fixture(const std::string &dump, const std::string &fixture, std::string *why);

// QEMU's arguments for the machine's devices and firmware (no drives): the
// board's bridges and functions, isa-debug-exit, the debug console into
// `debug_path`, COM1 on a TCP port of 127.0.0.1 or none; for Bochs' BIOS its
// debug port 402h into `firmware_log`.
std::vector<std::string> machine_arguments(const Platform &platform, const std::string &debug_path,
                                           unsigned com1_port, Bios bios = Bios::SeaBios,
                                           Board board = Board::Pair, const std::string &firmware_log = "");

// A machine run in the background as a person uses it: keys typed on its
// keyboard and its VGA text screen read through QEMU's machine protocol
// (QMP, on a unix socket in `scratch`).
class Running {
public:
    Running(const std::string &qemu, const std::vector<std::string> &args, const std::string &scratch);
    ~Running();  // QEMU killed if it still runs
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    const std::string &error() const { return error_; }
    // Each character as a key press: a-z, A-Z, 0-9, blank, '/', '\\', ':',
    // '.', '\n' (Enter).
    bool type(const std::string &text);
    // One key by its QMP name ("f11").
    bool press(const std::string &qcode);
    // Whether QEMU has ended, and with what exit status.
    bool ended(int *status);
    // The 25 lines of the text screen, trailing blanks dropped.
    std::vector<std::string> screen();
    // QEMU asked to quit; true once it has ended.
    bool quit(int seconds);
    std::string qemu_errors() const;

private:
    bool execute(const std::string &json, std::string *reply = nullptr);
    bool connect_qmp();

    std::string scratch_, qmp_path_, errors_path_, error_;
    int pid_ = -1, fd_ = -1;
    std::string pending_;
};

class Machine {
public:
    // Copies of the images in a scratch folder: A: with QBRIDGE.COM,
    // QTOOL.COM and (V86 mode) JemmEx and a CONFIG.SYS that loads it.
    Machine(const Platform &platform, bool v86);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Why the machine could not be made, or empty.
    const std::string &error() const { return error_; }
    bool v86() const { return v86_; }

    Boot boot(const BootOptions &options);

    // Files of B: (names as DOS has them, upper case).
    bool has_file(const std::string &name) const;
    std::string read_file(const std::string &name) const;
    bool write_file(const std::string &name, const std::string &bytes);
    // The bytes free on B:, as mdir counts them; -1 when mdir fails.
    long free_bytes() const;
    const std::string &scratch() const { return dir_; }

private:
    std::string mtools(const std::vector<std::string> &args, int *status) const;

    Platform platform_;
    bool v86_;
    std::string dir_, a_, b_, error_;
};

}  // namespace pcbios

#endif
