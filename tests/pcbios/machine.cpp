/*
 * Boots FreeDOS in QEMU from two floppy images, runs a list of DOS commands there and turns what
 * the guest wrote to the debug console into structured results. Machine makes scratch copies of
 * the floppies; its boot() puts AUTOEXEC.BAT on A:, builds the QEMU command line, waits for QEMU
 * to end and has parse_debug() fill a Boot. Running holds a live QEMU child and drives it over its
 * QMP socket; boot() uses it for Bochs' BIOS, which needs a key press. Set-up problems are kept as
 * text and come back in Boot::failure. Files on B: carry over from one boot to the next.
 */
#include "machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "kitpci.h"
#include "saveformat.h"
#include "testkit.h"

namespace pcbios {

namespace {

// Starts a marker in the debug output; the marker runs to the next newline, and bytes outside
// markers are console text.
const char MARKER = '\x1e';

// A variable that is set but empty counts as unset.
std::string env_or(const char *name, const std::string &fallback)
{
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

// Asks for a regular file, so a folder of that name is refused even though access() alone would
// accept it.
bool readable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Absolute form of a path for messages. weakly_canonical also takes paths whose tail does not
// exist, which is the usual case when reporting a missing file.
std::string shown(const std::string &path)
{
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// DOS text: CR LF line ends.
std::string dos_text(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// "key=value" of a marker's words.
std::string field(const std::vector<std::string> &w, const std::string &key)
{
    // The first word that starts with the key and "=" wins. A missing key and an empty value both
    // give "", so callers cannot tell them apart.
    for (const std::string &s : w)
        if (s.rfind(key + "=", 0) == 0)
            return s.substr(key.size() + 1);
    return "";
}

// Reads hex without needing a 0x prefix and stops at the first character that is no hex digit;
// empty text gives 0, so an absent field reads as zero.
uint32_t hex_value(const std::string &s)
{
    return s.empty() ? 0 : uint32_t(strtoul(s.c_str(), nullptr, 16));
}

// Takes the word "call" and nine hex fields after it. With another word count, as in a marker cut
// short, the default Call is returned and still gets recorded by parse_debug().
Call parse_call(const std::vector<std::string> &w)
{
    Call c;
    if (w.size() != 10)
        return c;
    c.t_in = hex_value(w[1]);
    c.t_out = hex_value(w[2]);
    c.ax = uint16_t(hex_value(w[3]));
    c.bx = uint16_t(hex_value(w[4]));
    c.di = uint16_t(hex_value(w[5]));
    c.data_in = hex_value(w[6]);
    c.data_out = hex_value(w[7]);
    c.ah = uint8_t(hex_value(w[8]));
    c.flags = uint8_t(hex_value(w[9]));
    return c;
}

// CONFIG.SYS of the FreeDOS floppy with JemmEx loaded first.
const char *const CONFIG_V86[] = {
    "SWITCHES=/N", "DOS=HIGH", "DEVICE=A:\\JEMMEX.EXE", "FILES=20", "BUFFERS=20",
    "SHELL=A:\\COMMAND.COM /E:512 /MSG /P"};

}  // namespace

// PM_HZ ticks make 1000 ms. The product is taken in double, so large tick counts do not overflow.
double pm_ms(uint32_t ticks)
{
    return ticks * 1000.0 / PM_HZ;
}

// How far the BIOS tick count fell behind the PM timer between two readings: PM time passed minus
// tick time passed. Positive means ticks were lost, negative that the tick count ran ahead.
double clock_behind_ms(uint32_t t_from, uint32_t ticks_from, uint32_t t_to, uint32_t ticks_to)
{
    const uint32_t TICKS_PER_DAY = 0x1800B0;
    // The tick count restarts at midnight, so a day is added before subtracting: from 0x1800AF to
    // 1 gives 2 ticks. This holds for spans under a day. The PM difference on the next line wraps
    // by itself in unsigned 32-bit arithmetic, so it stands for less than one turn of the counter.
    uint32_t ticks = (ticks_to + TICKS_PER_DAY - ticks_from) % TICKS_PER_DAY;
    return pm_ms(t_to - t_from) - ticks * TICK_MS;
}

// Milliseconds that should lie between call i - 1 and call i, judged by the calls themselves; 0
// where no pause is asked for, and for the first call or an index past the end.
int asked_wait_ms(const std::vector<Call> &calls, size_t i)
{
    if (i == 0 || i >= calls.size())
        return 0;
    const Call &prev = calls[i - 1], &cur = calls[i];
    bool same_dword = cur.bx == prev.bx && cur.di == prev.di;
    // A pause follows a reset, or a PCI BIOS word write (B10Ch) to register 3Eh, the bridge
    // control register, whatever the next call is.
    if (prev.reset() || (prev.ax == 0xB10C && prev.di == 0x3E))
        return 100;
    // A dword write (B10Dh) to register 0 right after a word read (B109h) of the same register and
    // function: the pause belongs between that read and the repeated write.
    if (cur.ax == 0xB10D && cur.di == 0 && prev.ax == 0xB109 && same_dword)
        return 100;
    // Write, read back, write again on one dword: for B10Dh, B10Ah, B10Dh with equal BX and DI the
    // third call gives 10. The i >= 2 test must come before calls[i - 2] is looked at.
    if (cur.ax == 0xB10D && prev.ax == 0xB10A && same_dword && i >= 2 && calls[i - 2].ax == 0xB10D &&
        calls[i - 2].bx == cur.bx && calls[i - 2].di == cur.di)
        return 10;
    return 0;
}

const char *bios_name(Bios bios)
{
    return bios == Bios::Bochs ? "Bochs' BIOS" : "SeaBIOS";
}

// Gathers the paths without checking that the files exist; Platform::missing() does that, so a
// caller can skip a test with a reason.
Platform platform()
{
    Platform p;
    p.qemu = testkit::find_on_path("qemu-system-x86_64");
    p.mcopy = testkit::find_on_path("mcopy");
    p.freedos = testkit::test_setting_or(testkit::KIT_FREEDOS_IMAGE, PCBIOS_FREEDOS_IMAGE);
    p.jemmex = testkit::test_setting_or(testkit::KIT_JEMMEX, PCBIOS_JEMMEX);
    p.bochs_bios = testkit::test_setting_or(testkit::KIT_BOCHS_BIOS, "/usr/share/bochs/BIOS-bochs-latest");
    p.kit_image = KIT_BINARY_DIR "/dos/KIT.IMG";
    p.dos_dir = PCBIOS_DOS_DIR;
    return p;
}

// Says what is lacking for this kind of boot, or "" when nothing is. The first gap found is
// reported, and the memory manager and Bochs' BIOS count only when v86 or bios asks for them.
std::string Platform::missing(bool v86, Bios bios) const
{
    if (qemu.empty())
        return "qemu-system-x86_64 is not installed (tools/setup.sh --test installs qemu-system-x86)";
    if (mcopy.empty())
        return "mtools is not installed (tools/setup.sh installs it)";
    if (!readable(freedos))
        return "no FreeDOS boot floppy at " + shown(freedos) +
               " (KIT_FREEDOS_IMAGE names one; the README says where one comes from)";
    if (v86 && !readable(jemmex))
        return "no memory manager for V86 mode at " + shown(jemmex) + " (KIT_JEMMEX names one)";
    if (bios == Bios::Bochs && !readable(bochs_bios))
        return "no Bochs BIOS at " + shown(bochs_bios) +
               " (tools/setup.sh --test installs bochsbios; KIT_BOCHS_BIOS names another)";
    if (!readable(kit_image))
        return "no kit floppy at " + kit_image + " (the build makes it with mtools)";
    for (const char *name : {"QBRIDGE.COM", "QTOOL.COM"})
        if (!readable(dos_dir + "/" + name))
            return std::string("no ") + name + " in " + dos_dir;
    return "";
}

// A command that boot() wraps in QTOOL BEGIN and DONE, so that it gets its own Step in the
// results.
Command step(const std::string &line)
{
    return Command{line, true};
}

// A command put into AUTOEXEC.BAT as it stands; its output goes to Boot::console, and to a Step
// only if one is still open.
Command plain(const std::string &line)
{
    return Command{line, false};
}

// Text for a test's failure message. The firmware log is added only for a failed boot, and marker
// bytes are made visible as ^.
std::string Boot::report() const
{
    std::string text = "--- debug console (markers start with ^) ---\n";
    for (char c : debug)
        text += c == MARKER ? '^' : c;
    if (!qemu_errors.empty())
        text += "\n--- QEMU ---\n" + qemu_errors;
    if (!failure.empty() && !firmware.empty())
        text += "\n--- firmware (port 402h) ---\n" + firmware;
    if (!failure.empty())
        text += "\n--- " + failure + "\n";
    return text;
}

// Splits the debug text into console output and markers and adds both to boot. Markers between a
// "begin" and the next "ticks" describe one step; the text is read once, front to back, with
// current pointing at the open step.
void parse_debug(const std::string &debug, const std::vector<Command> &commands, Boot *boot)
{
    // The guest numbers steps from 1 and skips plain commands. This list numbers them the same
    // way, so "begin 2" finds its command at index 1.
    std::vector<std::string> step_commands;
    for (const Command &c : commands)
        if (c.step)
            step_commands.push_back(c.line);
    Step *current = nullptr;
    size_t i = 0;
    while (i < debug.size()) {
        // Console text runs up to the next marker. It goes to the whole boot and, while a step is
        // open, to that step as well.
        if (debug[i] != MARKER) {
            size_t next = debug.find(MARKER, i);
            if (next == std::string::npos)
                next = debug.size();
            std::string text = debug.substr(i, next - i);
            boot->console += text;
            if (current)
                current->console += text;
            i = next;
            continue;
        }
        // A marker without a newline, as when QEMU was killed halfway through a line, runs to the
        // end of the text.
        size_t end = debug.find('\n', i);
        if (end == std::string::npos)
            end = debug.size();
        std::string text = debug.substr(i + 1, end - i - 1);
        // Skips the newline too, so it does not show up as console text. At the end of the text i
        // may pass the size by one, which ends the loop.
        i = end + 1;
        boot->markers.push_back(text);
        std::vector<std::string> w = words(text);
        if (w.empty())
            continue;
        const std::string &kind = w[0];
        if (kind == "int1a") {
            boot->int1a.emplace_back(w.begin() + 1, w.end());
        } else if (kind == "cf8" && w.size() > 2) {
            std::vector<int> &bytes = boot->cf8[w[1]];
            // A second dump under the same name replaces the first instead of growing it.
            bytes.clear();
            for (size_t k = 2; k < w.size(); k++)
                bytes.push_back(int(hex_value(w[k])));
        } else if (kind == "begin" && w.size() > 1) {
            // Growing the vector may move the steps, so current is taken again right after it and
            // no older pointer is used.
            boot->steps.emplace_back();
            current = &boot->steps.back();
            size_t n = size_t(atoi(w[1].c_str()));
            // A number that matches no step command leaves the command text empty, but the step
            // itself is still recorded.
            if (n >= 1 && n <= step_commands.size())
                current->command = step_commands[n - 1];
            current->t_begin = hex_value(field(w, "t"));
            current->ticks_begin = hex_value(field(w, "ticks"));
            current->v86 = field(w, "pe") == "1";
        } else if (!current) {
            // From here on a marker needs an open step; outside one it stays in boot->markers
            // alone.
            continue;
        } else if (kind == "exit" && w.size() > 1) {
            // QTOOL runs around the command under test, so its own exit is not counted among the
            // command's.
            if (w[1] == "QTOOL")
                continue;
            Exit e;
            e.name = w[1];
            e.code = int(hex_value(field(w, "code")));
            e.interrupts = field(w, "if") == "1";
            e.t = hex_value(field(w, "t"));
            e.ticks = hex_value(field(w, "ticks"));
            current->exits.push_back(e);
        } else if (kind == "done") {
            std::string level = field(w, "errorlevel");
            // -1 stands for an error level the guest could not tell: no field, or a literal "?".
            // The value is read as decimal, unlike the hex fields around it.
            current->errorlevel = level.empty() || level == "?" ? -1 : atoi(level.c_str());
            current->t_done = hex_value(field(w, "t"));
            current->ticks_done = hex_value(field(w, "ticks"));
        } else if (kind == "call") {
            Call c = parse_call(w);
            // Flag bit 3 marks a DOS call. It comes in the same ten words as a PCI BIOS call, with
            // data_in carrying CX and data_out the AX returned.
            if (!(c.flags & 8)) {
                current->calls.push_back(c);
                continue;
            }
            DosCall d;
            d.t_in = c.t_in;
            d.t_out = c.t_out;
            d.ax = c.ax;
            d.bx = c.bx;
            d.cx = uint16_t(c.data_in);
            d.ax_out = uint16_t(c.data_out);
            d.carry = c.carry();
            current->dos_calls.push_back(d);
        } else if (kind == "calls") {
            current->lost_calls = int(hex_value(field(w, "lost")));
        } else if (kind == "ticks") {
            current->ticks_counted = int(hex_value(field(w, "n")));
            // Average length of a tick by the PM timer, left at its default when no tick was
            // counted, which also avoids a division by zero.
            if (current->ticks_counted > 0)
                current->ms_per_tick = pm_ms(hex_value(field(w, "pm"))) / current->ticks_counted;
            current = nullptr;  // a step ends with its clock check
        } else {
            // Markers of other kinds are kept with the step as plain text.
            current->markers.push_back(text);
        }
    }
}

// Turns an lspci hex dump of the QEMU machine into a fixture for the simulator. It first writes a
// skeleton that names the functions and their places, then has the fixture program import each
// function's registers from the dump. On false, *why tells what went wrong.
bool simulated_fixture(const std::string &dump, const std::string &fixture, std::string *why)
{
    std::vector<saveformat::Record> functions;
    saveformat::Error bad;
    if (!saveformat::parse_dump(dump, &functions, &bad)) {
        *why = "line " + std::to_string(bad.line) + ": " + bad.message;
        return false;
    }
    const std::vector<std::string> lines = saveformat::split_lines(dump);
    // QEMU's bridge (1b36:0001) as the kit's first identity.
    const uint8_t qemu_bridge[4] = {0x36, 0x1b, 0x01, 0x00};
    // Low byte first, as the IDs lie in configuration space, so four bytes at offset 0 can be
    // compared and replaced at once.
    const uint8_t kit_identity[4] = {KIT_VENDOR_ID & 0xFF, KIT_VENDOR_ID >> 8, KIT_DEVICE_ID & 0xFF,
                                     KIT_DEVICE_ID >> 8};
    // Path prefix for each bus reached so far; bus 0 is the root and has none. A bridge must stand
    // in the dump before the functions behind it, or their bus is still unknown.
    std::map<int, std::string> path_of_bus = {{0, ""}};
    std::string skeleton = "controller COM1\npower 1 on\npower 2 off\n", aliased;
    for (saveformat::Record &f : functions) {
        std::string address = saveformat::address_text(f.bus, f.devfn);
        if (f.bytes.size() != 256 || !path_of_bus.count(f.bus)) {
            *why = address + ": not 256 bytes (lspci -xxx), or on a bus no bridge reaches";
            return false;
        }
        // Changes the record itself, so the bridge test below, the skeleton and the rewritten dump
        // see the kit's identity.
        if (std::equal(qemu_bridge, qemu_bridge + 4, f.bytes.begin()))
            std::copy(kit_identity, kit_identity + 4, f.bytes.begin());
        bool kit_bridge = std::equal(kit_identity, kit_identity + 4, f.bytes.begin());
        char here[8];
        // devfn holds the device in its upper five bits and the function in the lower three: 0x28
        // gives 05.0.
        snprintf(here, sizeof here, "%02x.%x", f.devfn >> 3, f.devfn & 7);
        std::string path = path_of_bus[f.bus] + here;
        // Opens the bus behind the bridge. A bridge at 05.0 with secondary bus 1 gives bus 1 the
        // prefix "05.0/", so its device 08.0 becomes "05.0/08.0". Other bridges open none, and a
        // function behind one is refused above.
        if (kit_bridge)
            path_of_bus[f.bytes[KIT_REG_SECONDARY_BUS]] = path + "/";
        std::string rows = saveformat::lspci_rows(f.bytes.data(), (int)f.bytes.size());
        // The skeleton takes the first row of registers only; the import below brings the rest.
        // Slot 0 goes to functions on bus 0 that are no kit bridge, slot 1 to the others.
        skeleton += "function " + path + " slot " + (f.bus == 0 && !kit_bridge ? "0" : "1") + "\n" +
                    rows.substr(0, rows.find('\n') + 1);
        // Keeps the dump's own heading line, found by its 1-based number, and puts the changed
        // bytes under it.
        aliased += lines[(size_t)f.line - 1] + "\n" + rows + "\n";
    }
    if (functions.empty()) {
        *why = "no function in the dump";
        return false;
    }
    std::string dump_file = fixture + ".lspci";
    testkit::write_file(fixture, skeleton);
    testkit::write_file(dump_file, aliased);
    // The skeleton must be on disk by now, since each import works on that file. The first failure
    // stops the loop.
    for (const saveformat::Record &f : functions) {
        std::string address = saveformat::address_text(f.bus, f.devfn);
        testkit::RunResult r =
            testkit::run({testkit::sim_program("fixture"), "--file", fixture, "import", address, dump_file});
        if (r.status != 0) {
            *why = "fixture import " + address + ": " + r.out + r.err;
            return false;
        }
    }
    unlink(dump_file.c_str());
    return true;
}

// The part of QEMU's command line that depends on BIOS and board; boot() adds the program and the
// floppies in front.
std::vector<std::string> machine_arguments(const Platform &platform, const std::string &debug_path,
                                           unsigned com1_port, Bios bios, Board board,
                                           const std::string &firmware_log)
{
    std::vector<std::string> args = {
        "-M", board == Board::NoPci ? "isapc" : "pc", "-accel", "tcg", "-m", "256", "-nodefaults", "-no-reboot",
        "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=1", "-debugcon", "file:" + debug_path};
    // Both cases run on a processor without a local APIC.
    if (bios == Bios::Bochs || board == Board::NoApicPair)
        args.insert(args.end(), {"-cpu", "qemu64,-apic"});
    if (bios == Bios::Bochs) {
        args.insert(args.end(), {"-bios", platform.bochs_bios});
        // Port 402h is given its own debug console here, apart from the guest's -debugcon file.
        // run_qemu() watches this log to time its key press.
        if (!firmware_log.empty())
            args.insert(args.end(), {"-chardev", "file,id=firmware,path=" + firmware_log, "-device",
                                     "isa-debugcon,iobase=0x402,chardev=firmware"});
    }
    // Four bridges one behind another, with a card at the end. QEMU creates devices in the order
    // given, so a bridge has to come before whatever names it as its bus.
    if (board == Board::DeepPair)
        args.insert(args.end(),
                    {"-device", "pci-bridge-seat,id=upstream1,bus=pci.0,addr=03.0,chassis_nr=3",
                     "-device", "pci-bridge-seat,id=upstream2,bus=upstream1,addr=04.0,chassis_nr=4",
                     "-device", "pci-bridge,id=bridge1,bus=upstream2,addr=05.0,chassis_nr=1",
                     "-device", "pci-bridge,id=bridge2,bus=bridge1,addr=08.0,chassis_nr=2",
                     "-device", "e1000,id=card-e1000,bus=bridge2,addr=01.0"});
    if (board == Board::Pair || board == Board::NoApicPair) {
        // The edu card is used on SeaBIOS with the APIC on; the other combinations get an rtl8139
        // in the same place, so the number of functions stays the same.
        bool edu = board == Board::Pair && bios == Bios::SeaBios;
        args.insert(args.end(),
                    {"-device", "pci-bridge,id=bridge1,bus=pci.0,addr=05.0,chassis_nr=1",
                     "-device", "pci-bridge,id=bridge2,bus=bridge1,addr=08.0,chassis_nr=2",
                     "-device", "e1000,id=card-e1000,bus=bridge2,addr=01.0",
                     "-device", edu ? "edu,id=card-edu,bus=bridge2,addr=02.0" : "rtl8139,id=card-rtl8139,bus=bridge2,addr=02.0",
                     "-device", "pci-testdev,id=card-testdev,bus=bridge2,addr=04.0,multifunction=on",
                     "-device", "e1000,id=card-e1000-fn1,bus=bridge2,addr=04.1"});
    }
    // QEMU connects as a client here, so something must already listen on the port when it starts.
    // Port 0 leaves the machine without COM1, as -nodefaults adds none.
    if (com1_port)
        args.insert(args.end(), {"-serial", "tcp:127.0.0.1:" + std::to_string(com1_port) + ",nodelay=on"});
    return args;
}

namespace {

// A command of a few hundred bytes goes out whole on a blocking socket.
bool send_line(int fd, const std::string &line)
{
    std::string bytes = line + "\n";
    // A short write counts as failure; the rest is not sent.
    return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// The QMP name of the key that types c, and whether it needs shift.
std::string qcode(char c, bool *shift)
{
    *shift = false;
    if (c >= 'a' && c <= 'z')
        return std::string(1, c);
    if (c >= 'A' && c <= 'Z') {
        *shift = true;
        return std::string(1, char(c - 'A' + 'a'));
    }
    if (c >= '0' && c <= '9')
        return std::string(1, c);
    switch (c) {
    case ' ': return "spc";
    case '/': return "slash";
    case '\\': return "backslash";
    case '.': return "dot";
    case ':': *shift = true; return "semicolon";
    case '\n': return "ret";
    }
    // No key known for this character; Running::type() gives up on it.
    return "";
}

}  // namespace

// Starts QEMU and returns once its protocol answers or has failed to. A failure leaves error() set
// on a finished object, so callers check that first.
Running::Running(const std::string &qemu, const std::vector<std::string> &args, const std::string &scratch)
    : scratch_(scratch), qmp_path_(scratch + "/qmp"), errors_path_(scratch + "/qemu.err")
{
    std::vector<std::string> all = {qemu, "-qmp", "unix:" + qmp_path_ + ",server=on,wait=off"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of all, which must stay unchanged until execv() has
    // used them.
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A socket left by an earlier run would make connect_qmp() meet a dead address.
    unlink(qmp_path_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
        // Has the kernel kill QEMU when the test that started it dies, as the destructor would not
        // run then.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = open(errors_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        // Reached only if execv() failed. _exit() leaves the parent's exit handlers and buffered
        // output alone in this forked copy.
        _exit(127);
    }
    if (pid_ < 0 || !connect_qmp())
        error_ = "QEMU's machine protocol does not answer: " + qemu_errors();
}

// pid_ is positive only while the child has not been reaped, so the kill cannot hit another
// process that got the same number later.
Running::~Running()
{
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// QEMU makes its socket some time after the fork, so connecting is tried up to 200 times, 50 ms
// apart: about 10 s.
bool Running::connect_qmp()
{
    for (int tries = 0; tries < 200; tries++) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", qmp_path_.c_str());
        // The greeting comes first, and QMP refuses other commands until qmp_capabilities has been
        // sent.
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return execute("") && execute("{\"execute\":\"qmp_capabilities\"}");
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        // A QEMU that has already ended, say over a bad argument, will not answer; this saves the
        // remaining tries.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        usleep(50000);
    }
    return false;
}

// Sends a command (none: reads the greeting) and reads up to its answer;
// events on the way are passed over.
bool Running::execute(const std::string &json, std::string *reply)
{
    if (fd_ < 0 || (!json.empty() && !send_line(fd_, json)))
        return false;
    for (;;) {
        size_t end;
        // pending_ keeps what was read beyond a line, so a message split over two reads, or two in
        // one read, come out whole.
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string message = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (message.find("\"event\"") != std::string::npos)
                continue;
            if (reply)
                *reply = message;
            // An error answer lacks "return" and so gives false; *reply still holds its text.
            return json.empty() ? message.find("\"QMP\"") != std::string::npos
                                : message.find("\"return\"") != std::string::npos;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        // The 10 s limit is on silence, not on the whole wait: events that keep arriving start it
        // anew.
        if (poll(&p, 1, 10000) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, size_t(n));
    }
}

bool Running::press(const std::string &key)
{
    return execute("{\"execute\":\"send-key\",\"arguments\":{\"keys\":[{\"type\":\"qcode\",\"data\":\"" + key +
                   "\"}]}}");
}

// True once QEMU is gone. *status is written only by the call that reaps it; later calls return
// true and leave it alone. Death by a signal gives 128 plus its number, so SIGKILL reads as 137.
bool Running::ended(int *status)
{
    if (pid_ <= 0)
        return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return true;
}

// Types the text key by key, stopping at the first character without a key or the first refused
// command; keys sent before that stay typed.
bool Running::type(const std::string &text)
{
    for (char c : text) {
        bool shift;
        std::string key = qcode(c, &shift);
        if (key.empty())
            return false;
        std::string keys = "{\"type\":\"qcode\",\"data\":\"" + key + "\"}";
        // Shift goes first in the list, so it is down when the key itself is pressed.
        if (shift)
            keys = "{\"type\":\"qcode\",\"data\":\"shift\"}," + keys;
        if (!execute("{\"execute\":\"send-key\",\"arguments\":{\"keys\":[" + keys + "],\"hold-time\":20}}"))
            return false;
        usleep(40000);  // the key's release, and the BIOS's time to take it
    }
    return true;
}

// The 25 text rows of the screen without trailing blanks, or no rows if QEMU could not save its
// memory. Address 753664 is B8000h, the colour text buffer, and 4000 bytes are 80 * 25 cells of
// two bytes.
std::vector<std::string> Running::screen()
{
    std::string path = scratch_ + "/screen.bin";
    unlink(path.c_str());
    std::vector<std::string> lines;
    if (!execute("{\"execute\":\"pmemsave\",\"arguments\":{\"val\":753664,\"size\":4000,\"filename\":\"" +
                 path + "\"}}") ||
        !readable(path))
        return lines;
    std::string text = testkit::read_file(path);
    for (size_t row = 0; row < 25 && text.size() >= (row + 1) * 160; row++) {
        std::string line;
        // The character is the first byte of a cell and its colours the second, hence col * 2.
        for (size_t col = 0; col < 80; col++)
            line += text[row * 160 + col * 2];
        // On a blank row nothing is found, and npos + 1 is 0, so the whole row is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

// Looks 20 times a second for the end. The answer to "quit" is ignored, since the exit is what
// counts; after a false the destructor still kills QEMU.
bool Running::quit(int seconds)
{
    execute("{\"execute\":\"quit\"}");
    for (int i = 0; i < seconds * 20 && pid_ > 0; i++) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        else
            usleep(50000);
    }
    return pid_ < 0;
}

std::string Running::qemu_errors() const
{
    return readable(errors_path_) ? testkit::read_file(errors_path_) : "";
}

// Builds the scratch folder with copies of both floppies and puts the helper programs on A:. An
// early return leaves error_ set, which boot() then reports instead of starting QEMU.
Machine::Machine(const Platform &platform, bool v86) : platform_(platform), v86_(v86)
{
    error_ = platform.missing(v86);
    if (!error_.empty())
        return;
    std::string base = env_or("TMPDIR", "/tmp");
    std::string pattern = base + "/kitpcbios-XXXXXX";
    // mkdtemp() writes the chosen name into its argument, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        error_ = "cannot make a scratch folder in " + base;
        return;
    }
    dir_ = buf.data();
    a_ = dir_ + "/A.IMG";
    b_ = dir_ + "/B.IMG";
    std::error_code ec;
    std::filesystem::copy_file(platform.freedos, a_, ec);
    if (!ec)
        std::filesystem::copy_file(platform.kit_image, b_, ec);
    if (ec) {
        error_ = "cannot copy the floppy images: " + ec.message();
        return;
    }
    // copy_file carries the source's mode over, and a read-only image would give a copy that mcopy
    // and QEMU could not write.
    std::filesystem::permissions(a_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::filesystem::permissions(b_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::vector<std::string> files = {platform.dos_dir + "/QBRIDGE.COM", platform.dos_dir + "/QTOOL.COM"};
    if (v86) {
        std::string config = dir_ + "/CONFIG.SYS";
        testkit::write_file(config, dos_text(std::vector<std::string>(std::begin(CONFIG_V86), std::end(CONFIG_V86))));
        std::string jemmex = dir_ + "/JEMMEX.EXE";
        std::filesystem::copy_file(platform.jemmex, jemmex, ec);
        files.push_back(config);
        files.push_back(jemmex);
    }
    // -o overwrites without asking, which lets the V86 CONFIG.SYS replace the floppy's; "::" is
    // the root folder of the image after -i.
    std::vector<std::string> args = {"-o", "-i", a_};
    args.insert(args.end(), files.begin(), files.end());
    args.push_back("::");
    int status;
    std::string out = mtools(args, &status);
    if (status != 0)
        error_ = "mcopy onto A: failed: " + out;
}

Machine::~Machine()
{
    // An empty dir_ means the constructor stopped before making the folder. The keep setting
    // leaves the images and logs for a look afterwards.
    if (dir_.empty() || testkit::test_setting(testkit::KIT_KEEP_TMP))
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string Machine::mtools(const std::vector<std::string> &args, int *status) const
{
    std::vector<std::string> argv = {platform_.mcopy};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions options;
    // mtools refuses images whose geometry it doubts unless told not to.
    options.env["MTOOLS_SKIP_CHECK"] = "1";
    testkit::RunResult r = testkit::run(argv, options);
    *status = r.status;
    return r.out + r.err;
}

// Copies the file out to a probe and goes by mcopy's status; the copy itself is thrown away.
bool Machine::has_file(const std::string &name) const
{
    int status;
    mtools({"-n", "-i", b_, "::" + name, dir_ + "/.probe"}, &status);
    unlink((dir_ + "/.probe").c_str());
    return status == 0;
}

// A missing file and an empty one both give ""; has_file() tells them apart.
std::string Machine::read_file(const std::string &name) const
{
    std::string to = dir_ + "/.out";
    unlink(to.c_str());
    int status;
    mtools({"-n", "-i", b_, "::" + name, to}, &status);
    if (status != 0)
        return "";
    std::string bytes = testkit::read_file(to);
    unlink(to.c_str());
    return bytes;
}

// Puts the bytes on B: by way of a file of the same name in the scratch folder, overwriting an
// older one on the floppy.
bool Machine::write_file(const std::string &name, const std::string &bytes)
{
    std::string from = dir_ + "/" + name;
    testkit::write_file(from, bytes);
    int status;
    mtools({"-o", "-i", b_, from, "::" + name}, &status);
    unlink(from.c_str());
    return status == 0;
}

long Machine::free_bytes() const
{
    // mdir is taken from mcopy's folder. Without a slash, npos + 1 is 0 and the bare name remains.
    std::string mdir = platform_.mcopy.substr(0, platform_.mcopy.rfind('/') + 1) + "mdir";
    testkit::RunOptions options;
    options.env["MTOOLS_SKIP_CHECK"] = "1";
    testkit::RunResult r = testkit::run({mdir, "-i", b_, "::"}, options);
    size_t at = r.out.find(" bytes free");
    if (r.status != 0 || at == std::string::npos)
        return -1;
    size_t start = r.out.rfind('\n', at);
    std::string digits;
    // mdir groups the digits, so they are collected from that line up to " bytes free": "1 457
    // 664" becomes 1457664.
    for (size_t i = start == std::string::npos ? 0 : start; i < at; i++)
        if (r.out[i] >= '0' && r.out[i] <= '9')
            digits += r.out[i];
    return digits.empty() ? -1 : std::stol(digits);
}

namespace {

// QEMU run to its end, as testkit::run does; on Bochs' BIOS with a key
// pressed to end its wait for F12. The wait starts after its 32-bit set-up
// (whose last debug line names the BIOS tables) and ends at "Booting from";
// a key pressed before the wait is dropped by it, so one goes every 20 ms in
// between. At most the last one reaches DOS, which reads no keys here.
testkit::RunResult run_qemu(const std::vector<std::string> &cmd, Bios bios, const std::string &firmware_log,
                            const std::string &scratch, int timeout_seconds)
{
    if (bios != Bios::Bochs) {
        testkit::RunOptions run;
        run.timeout_seconds = timeout_seconds;
        return testkit::run(cmd, run);
    }
    testkit::RunResult r;
    // The constructor may spend up to about 10 s on connecting, and that comes before the clock
    // below starts.
    Running qemu(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), scratch);
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    bool waiting = true;
    while (!qemu.ended(&r.status)) {
        if (elapsed() > timeout_seconds) {
            // Same words as testkit::run uses for a time-out, because boot() searches the error
            // text for them on either BIOS.
            r.err = qemu.qemu_errors() + "[testkit: killed after time-out]";
            return r;  // killed by the destructor
        }
        // Without a working protocol no key can be sent, but the loop still waits for QEMU to end
        // or run out of time.
        if (waiting && qemu.error().empty()) {
            std::string log = readable(firmware_log) ? testkit::read_file(firmware_log) : "";
            if (log.find("Booting from") != std::string::npos || elapsed() > 10)
                waiting = false;
            else if (log.find("bios_table_cur_addr") != std::string::npos)
                qemu.press("f11");
        }
        usleep(20000);
    }
    r.err = qemu.qemu_errors();
    return r;
}

}  // namespace

// Can be called again on the same Machine: AUTOEXEC.BAT and the logs are made anew while B: keeps
// its files. Either ended is true or failure says why not.
Boot Machine::boot(const BootOptions &options)
{
    Boot boot;
    std::string missing = error_.empty() ? platform_.missing(v86_, options.bios) : error_;
    if (!missing.empty()) {
        boot.failure = missing;
        return boot;
    }
    // B: becomes the current drive, so commands find the kit's files without a path while the
    // helpers are called from A:.
    std::vector<std::string> lines = {"@ECHO OFF", std::string("A:\\QBRIDGE.COM") +
                                                       (options.configure_bridges ? " /B" : "") + " > NUL",
                                      "B:"};
    int n = 0;
    for (const Command &c : options.commands) {
        if (!c.step) {
            lines.push_back(c.line);
            continue;
        }
        n++;
        lines.push_back("A:\\QTOOL BEGIN " + std::to_string(n));
        lines.push_back(c.line);
        // COMMAND.COM fills in %ERRORLEVEL% when it reaches this line, so nothing may stand
        // between the command and it.
        lines.push_back("A:\\QTOOL DONE " + std::to_string(n) + " %ERRORLEVEL%");
    }
    lines.push_back("A:\\QTOOL END");
    std::string autoexec = dir_ + "/AUTOEXEC.BAT";
    testkit::write_file(autoexec, dos_text(lines));
    int status;
    std::string out = mtools({"-o", "-i", a_, autoexec, "::AUTOEXEC.BAT"}, &status);
    if (status != 0) {
        boot.failure = "mcopy of AUTOEXEC.BAT failed: " + out;
        return boot;
    }

    std::string debug_path = dir_ + "/debug.txt", firmware_log = dir_ + "/firmware.txt";
    // If QEMU fails to start, old logs would otherwise be read below as the result of this boot.
    unlink(debug_path.c_str());
    unlink(firmware_log.c_str());
    std::vector<std::string> cmd = {
        platform_.qemu,
        "-drive", "file=" + a_ + ",if=floppy,index=0,format=raw",
        "-drive", "file=" + b_ + ",if=floppy,index=1,format=raw" + (options.b_read_only ? ",readonly=on" : ""),
        "-display", "none", "-monitor", "none"};
    std::vector<std::string> rest =
        machine_arguments(platform_, debug_path, options.com1_port, options.bios, options.board, firmware_log);
    cmd.insert(cmd.end(), rest.begin(), rest.end());
    // A shift of n makes an instruction take 2^n ns of guest time, with sleep=off not waiting for
    // real time to catch up. A negative shift leaves instruction counting off.
    if (options.icount_shift >= 0)
        cmd.insert(cmd.end(), {"-icount", "shift=" + std::to_string(options.icount_shift) + ",sleep=off"});

    auto start = std::chrono::steady_clock::now();
    testkit::RunResult r = run_qemu(cmd, options.bios, firmware_log, dir_, options.timeout_seconds);
    boot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    boot.qemu_errors = r.err;
    if (readable(debug_path))
        boot.debug = testkit::read_file(debug_path);
    if (readable(firmware_log))
        boot.firmware = testkit::read_file(firmware_log);
    if (!options.log.empty())
        testkit::write_file(options.log, boot.debug);
    parse_debug(boot.debug, options.commands, &boot);

    // QTOOL END leaves "end" as the last marker, then isa-debug-exit ends
    // QEMU with 2 * 0 + 1: QEMU's own failures end with 1 too.
    bool said_end = !boot.markers.empty() && boot.markers.back() == "end";
    // The time-out is looked at first, as the status then says nothing about the guest.
    if (r.err.find("[testkit: killed after time-out]") != std::string::npos)
        boot.failure = "QEMU was stopped after " + std::to_string(options.timeout_seconds) + " s";
    else if (r.status == 1 && said_end)
        boot.ended = true;
    else
        boot.failure = "QEMU ended with status " + std::to_string(r.status) +
                       (said_end ? "" : " before AUTOEXEC.BAT's end");
    return boot;
}

}  // namespace pcbios
