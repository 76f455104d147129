// The DOS programs as a fixture PC runs them: from the kit's floppy
// (B:, a copy of build/dos/KIT.IMG) on FreeDOS, over the PCI BIOS and
// serial services of SeaBIOS and of Bochs' BIOS in QEMU's PC machine, with
// QEMU's bridges and card functions (machine.h). Every case runs on each
// BIOS of its row, in real mode and again in V86 mode (JemmEx). Checked in
// every step besides each case's own checks: every
// PCI BIOS call was made with interrupts masked, each tool ended with them
// enabled, the BIOS clock ticks afterwards at its rate, and each of
// RELANTO's waits lasted at least its time on QEMU's clock (the PM timer,
// read by QBRIDGE.COM at each call's entry and return).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dorvik_texts.h"
#include "machine.h"
#include "saveformat.h"
#include "serve_process.h"
#include "testkit.h"

namespace {

using pcbios::Boot;
using pcbios::Call;
using pcbios::Command;
using pcbios::Step;
using pcbios::plain;
using pcbios::step;

const std::string LOGS = KIT_BINARY_DIR "/tests/pcbios/logs/";
const std::string REFERENCE = KIT_BINARY_DIR "/tests/pcbios/reference/";

// ---- Save files -----------------------------------------------------------

struct Record {
    int bus = 0, devfn = 0;
    std::vector<int> bytes;
    std::string address() const { return saveformat::address_text(uint8_t(bus), uint8_t(devfn)); }
    uint32_t dword(int reg) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = v << 8 | uint32_t(bytes.at(size_t(reg + i)));
        return v;
    }
};

// The records of a save file as kepmora writes it, read by saveformat.
std::vector<saveformat::Record> saved_records(const std::string &text)
{
    std::vector<saveformat::Record> read;
    saveformat::Error error;
    EXPECT_TRUE(saveformat::parse_save_file(text, &read, &error)) << "line " << error.line << ": " << error.message;
    return read;
}

std::vector<Record> records(const std::string &text)
{
    std::vector<Record> out;
    for (const saveformat::Record &saved : saved_records(text)) {
        Record r;
        r.bus = saved.bus;
        r.devfn = saved.devfn;
        r.bytes.assign(saved.bytes.begin(), saved.bytes.end());
        out.push_back(r);
    }
    return out;
}

std::string layout(const std::vector<Record> &recs)
{
    std::string s;
    for (const Record &r : recs)
        s += (s.empty() ? "" : " ") + r.address() + "/" + std::to_string(r.bytes.size());
    return s;
}

// The save file with one byte of one record changed, as kepmora writes it.
std::string with_byte(const std::string &text, const std::string &address, int reg, int value)
{
    std::vector<saveformat::Record> saved = saved_records(text);
    for (saveformat::Record &r : saved)
        if (saveformat::address_text(r.bus, r.devfn) == address)
            r.bytes.at(size_t(reg)) = uint8_t(value);
    return saveformat::format_save_file(saved);
}

std::string lf(const std::string &crlf_text)
{
    std::string out;
    for (size_t i = 0; i < crlf_text.size(); i++)
        if (!(crlf_text[i] == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n'))
            out += crlf_text[i];
    return out;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// ---- The checks of every step ---------------------------------------------

bool is_tool(const std::string &name)
{
    return name == "KEPMORA" || name == "RELANTO" || name == "DORVIK";
}

struct Waits {
    int long_waits = 0;  // the 100 ms waits seen
    int retries = 0;     // retry writes, each after 10 ms
};

// RELANTO's waits (pcbios::asked_wait_ms) on the PM timer, between one
// call's return and the next call's entry.
Waits check_waits(const std::vector<Call> &calls)
{
    // The two clocks' resolution (the PIT's 0.84 us, the PM timer's 0.28 us).
    const double slack_ms = 0.01;
    Waits w;
    for (size_t i = 1; i < calls.size(); i++) {
        int asked = pcbios::asked_wait_ms(calls, i);
        if (asked == 0)
            continue;
        const Call &prev = calls[i - 1], &cur = calls[i];
        EXPECT_GE(pcbios::pm_ms(cur.t_in - prev.t_out), asked - slack_ms)
            << "the wait between call " << i - 1 << " (AX " << std::hex << prev.ax << " BX " << prev.bx << " DI "
            << prev.di << ") and call " << std::dec << i << " (AX " << std::hex << cur.ax << " BX " << cur.bx
            << " DI " << cur.di << ")";
        (asked == 100 ? w.long_waits : w.retries)++;
    }
    return w;
}

// The chip resets of a step that reset the bus behind a bridge.
int bus_resets(const Step &s)
{
    int n = 0;
    for (const Call &c : s.calls)
        n += c.reset();
    return n;
}

struct StepCheck {
    bool help_exit = false;  // the tool ends through exit(), its destructor skipped
    // A step may make more calls than QBRIDGE's log keeps (CYCLE's many
    // cycles): those it kept are checked.
    bool log_may_fill = false;
};

Waits check_step(const Step &s, bool v86, const StepCheck &c = StepCheck())
{
    SCOPED_TRACE("step " + s.command);
    EXPECT_EQ(s.v86, v86) << "the processor's PE bit";
    if (!c.log_may_fill) {
        EXPECT_EQ(s.lost_calls, 0) << "calls that did not fit QBRIDGE's log";
    }
    int masked = 0;
    for (const Call &call : s.calls)
        masked += !call.interrupts();
    EXPECT_EQ(masked, int(s.calls.size())) << "PCI BIOS calls made with interrupts masked";
    bool tool = false;
    for (const pcbios::Exit &e : s.exits) {
        if (!is_tool(e.name))
            continue;
        tool = true;
        if (!c.help_exit) {
            EXPECT_TRUE(e.interrupts) << e.name << " ended with interrupts masked";
        }
    }
    EXPECT_TRUE(tool) << "no tool ended in this step";
    EXPECT_EQ(s.ticks_counted, 4) << "the BIOS clock stopped after the step";
    // Bounds that a lost tick or two of a busy host leave room for.
    EXPECT_GT(s.ms_per_tick, 45.0) << "the BIOS clock's tick (54.9 ms)";
    EXPECT_LT(s.ms_per_tick, 100.0) << "the BIOS clock's tick (54.9 ms)";
    return check_waits(s.calls);
}

// The programs a step ran, in order.
std::vector<std::string> ran(const Step &s)
{
    std::vector<std::string> names;
    for (const pcbios::Exit &e : s.exits)
        names.push_back(e.name);
    return names;
}

// ---- A case's machine -----------------------------------------------------

// A case's name on a BIOS and in a mode: "restore_real" on SeaBIOS,
// "restore_bochs_real" on Bochs' BIOS.
std::string case_name(const std::string &name, pcbios::Bios bios, bool v86)
{
    return name + (bios == pcbios::Bios::Bochs ? "_bochs" : "") + (v86 ? "_v86" : "_real");
}

class Context {
public:
    // The boots to come on this BIOS, on the bridge pair with the card. On
    // Bochs' BIOS QBRIDGE first configures the bridges and what is behind
    // them, as SeaBIOS does, unless the case says otherwise (use()).
    Context(const std::string &name, bool v86, pcbios::Bios bios = pcbios::Bios::SeaBios)
        : name_(case_name(name, bios, v86)), v86_(v86), machine_(pcbios::platform(), v86)
    {
        mkdir(LOGS.c_str(), 0755);
        use(bios);
        if (machine_.error().empty())
            error_ = pcbios::platform().missing(v86, bios);
        else
            error_ = machine_.error();
    }

    const std::string &error() const { return error_; }
    bool v86() const { return v86_; }
    pcbios::Bios bios() const { return hardware_.bios; }
    bool bochs() const { return hardware_.bios == pcbios::Bios::Bochs; }
    pcbios::Machine &machine() { return machine_; }

    // The firmware and board of the boots to come, and whether QBRIDGE
    // configures the bridges (QBRIDGE /B) before their first step.
    void use(pcbios::Bios bios, pcbios::Board board = pcbios::Board::Pair)
    {
        use(bios, board, bios == pcbios::Bios::Bochs);
    }
    void use(pcbios::Bios bios, pcbios::Board board, bool configure_bridges)
    {
        hardware_.bios = bios;
        hardware_.board = board;
        hardware_.configure_bridges = configure_bridges;
    }
    // QEMU's time counted in instructions for the boots to come
    // (BootOptions::icount_shift), each given `seconds`.
    void instruction_time(int shift, int seconds)
    {
        hardware_.icount_shift = shift;
        hardware_.timeout_seconds = seconds;
    }

    // A slot power controller on COM1 for the boots to come, with these
    // faults injected ("power-fault 1", ...).
    void controller(const std::vector<std::vector<std::string>> &faults = {})
    {
        fixture_ = dir_.file("fixture.txt");
        for (const auto &fault : faults) {
            std::vector<std::string> argv = {testkit::sim_program("fixture"), "--file", fixture_, "fault"};
            argv.insert(argv.end(), fault.begin(), fault.end());
            testkit::RunResult r = testkit::run(argv);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
    }

    // One boot; fails the test unless it ran to its end, then checks every
    // step as check_step does.
    Boot boot(const std::vector<Command> &commands, const StepCheck &check = StepCheck())
    {
        pcbios::BootOptions options = hardware_;
        options.commands = commands;
        options.b_read_only = write_protected_;
        options.log = LOGS + name_ + "." + std::to_string(++boots_) + ".log";
        std::unique_ptr<ServeProcess> serve;
        if (!fixture_.empty()) {
            serve = std::make_unique<ServeProcess>(
                fixture_, std::vector<std::string>{"serve", "--controller", "127.0.0.1:0", "--once"});
            EXPECT_TRUE(serve->started()) << serve->error();
            options.com1_port = serve->port("controller");
        }
        Boot b = machine_.boot(options);
        EXPECT_TRUE(b.ended) << b.report() << "(kept in " << options.log << ")";
        if (serve)
            controller_log_ = serve->finish();
        size_t steps = 0;
        for (const Command &c : commands)
            steps += c.step;
        if (b.ended) {
            EXPECT_EQ(b.steps.size(), steps) << b.report();
        }
        waits_.clear();
        for (const Step &s : b.steps)
            waits_.push_back(check_step(s, v86_, check));
        return b;
    }

    // The boots to come with B: write-protected, or not.
    void write_protect(bool on) { write_protected_ = on; }

    // The frames the controller saw in the last boot, "frame P0S1 reply OK<06>".
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        std::istringstream in(controller_log_);
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("frame ");
            if (at != std::string::npos)
                out.push_back(line.substr(at));
        }
        return out;
    }
    const std::string &controller_log() const { return controller_log_; }
    // What check_waits counted in step I of the last boot.
    Waits waits(size_t i) const { return i < waits_.size() ? waits_[i] : Waits(); }
    const testkit::TempDir &dir() const { return dir_; }

private:
    std::string name_, error_;
    bool v86_;
    pcbios::Machine machine_;
    pcbios::BootOptions hardware_;  // bios, board, configure_bridges, icount_shift, timeout_seconds
    testkit::TempDir dir_;
    std::string fixture_, controller_log_;
    std::vector<Waits> waits_;
    int boots_ = 0;
    bool write_protected_ = false;
};

testkit::RunResult savefile_diff(Context &ctx, const std::string &a_text, const std::string &b_text)
{
    std::string a = ctx.dir().file("a.txt"), b = ctx.dir().file("b.txt");
    testkit::write_file(a, a_text);
    testkit::write_file(b, b_text);
    return testkit::run({testkit::sim_program("fixkit-savefile"), "diff", a, b});
}

std::string reference_missing()
{
    for (const char *name : {"SHED.TXT", "KEPMORA.LOG", "LSPCI.TXT"})
        if (!testkit::file_exists(REFERENCE + name))
            return "no Linux reference in " + REFERENCE +
                   " (the test pcbios.linux_reference makes it, in a tests/vm guest)";
    return "";
}

// ---- The cases ------------------------------------------------------------

const std::string STORE_LAYOUT = "00:05.0/256 01:08.0/256 02:01.0/64 02:02.0/64 02:04.0/64 02:04.1/64";

// KEPMORA from B: finds QEMU's bridges through QBRIDGE and writes the file
// that build/linux/kepmora writes in a Linux guest of the same machine.
void store(Context &ctx)
{
    Boot b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 0);
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0000");
    std::string shed = ctx.machine().read_file("SHED.TXT");
    EXPECT_EQ(layout(records(shed)), STORE_LAYOUT);
    // 2 searches, 512 bridge bytes, 256 card bytes, the scan's reads.
    EXPECT_GT(s.calls.size(), 800u);
    std::string missing = reference_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    EXPECT_EQ(shed, testkit::read_file(REFERENCE + "SHED.TXT"))
        << "the DOS store differs from the Linux guest's";
    EXPECT_EQ(testkit::read_file(REFERENCE + "KEPMORA.LOG"), "0x0000");
}

// Where two save files differ, byte by byte: "00:05.0 1f 00 -> 20".
std::vector<std::string> byte_differences(const std::string &a_text, const std::string &b_text)
{
    std::vector<Record> a = records(a_text), b = records(b_text);
    std::vector<std::string> out;
    if (layout(a) != layout(b))
        return {"layouts " + layout(a) + " and " + layout(b)};
    for (size_t i = 0; i < a.size(); i++)
        for (size_t reg = 0; reg < a[i].bytes.size(); reg++)
            if (a[i].bytes[reg] != b[i].bytes[reg]) {
                char d[48];
                snprintf(d, sizeof d, "%s %02zx %02x -> %02x", a[i].address().c_str(), reg, a[i].bytes[reg],
                         b[i].bytes[reg]);
                out.push_back(d);
            }
    return out;
}

// build/sim/kepmora on that fixture: the console, log and save file of
// KEPMORA.COM on the machine itself. QEMU's bridges do not set "received
// master abort" (secondary status bit 13) when a read they forward finds
// nobody, and the fixture's copies of them, read-only as the dump shows
// them, do not either: a simulated bridge records it only where its
// secondary status has the bit write-1-to-clear.
void store_simulated(Context &ctx)
{
    std::string missing = reference_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    Boot b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    std::string fixture = ctx.dir().file("sim-fixture.txt"), why;
    ASSERT_TRUE(pcbios::simulated_fixture(testkit::read_file(REFERENCE + "LSPCI.TXT"), fixture, &why)) << why;
    std::string work = ctx.dir().file("sim");
    mkdir(work.c_str(), 0755);
    testkit::RunResult r = testkit::SimFolder(work, fixture).run("kepmora");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lf(b.steps[0].console)) << "console";
    EXPECT_EQ(testkit::read_file(work + "/kepmora.log"), ctx.machine().read_file("KEPMORA.LOG")) << "log";
    std::string dos = ctx.machine().read_file("SHED.TXT"), sim = testkit::read_file(work + "/shed.txt");
    EXPECT_EQ(byte_differences(dos, sim), std::vector<std::string>{}) << "save file, DOS -> simulated";
    testkit::RunResult d = savefile_diff(ctx, dos, sim);
    EXPECT_EQ(d.status, 0) << d.out << d.err;
}

// Registers of both bridges and of card functions scrambled after a store;
// RELANTO puts them back. Then, in a fresh boot, a save file of the two
// bridge records alone: the bridges' resets leave the card's functions at
// their reset values.
void restore(Context &ctx)
{
    struct Scramble {
        const char *address, *reg, *width, *value, *diff;  // diff: the diff line's start
    };
    const Scramble scrambles[] = {
        {"00:05.0", "20", "4", "0000FFF0", "00:05.0 0x20 memory base"},       // a bridge window
        {"01:08.0", "1B", "1", "80", "01:08.0 0x1b secondary latency"},       // a latency timer
        {"01:08.0", "24", "4", "0000FFF0", "01:08.0 0x24 prefetchable memory base"},  // a bridge window
        {"02:01.0", "10", "4", "E0000000", "02:01.0 0x10 BAR 0"},              // a BAR
        {"02:02.0", "04", "2", "0000", "02:02.0 0x04 command"},               // the command register
        {"02:04.1", "3C", "1", "05", "02:04.1 0x3c interrupt line"},          // an interrupt line
    };
    std::vector<Command> commands = {step("KEPMORA")};
    for (const Scramble &s : scrambles)
        commands.push_back(plain(std::string("A:\\QTOOL POKE ") + s.address + " " + s.reg + " " + s.width +
                                 " " + s.value));
    commands.push_back(step("KEPMORA SCRAMBLE.TXT"));
    commands.push_back(step("RELANTO"));
    commands.push_back(step("KEPMORA AFTER.TXT"));
    Boot b = ctx.boot(commands);
    ASSERT_EQ(b.steps.size(), 4u);
    std::string shed = ctx.machine().read_file("SHED.TXT");
    std::string scrambled = ctx.machine().read_file("SCRAMBLE.TXT");
    std::string after = ctx.machine().read_file("AFTER.TXT");
    EXPECT_EQ(layout(records(shed)), STORE_LAYOUT);

    testkit::RunResult d = savefile_diff(ctx, shed, scrambled);
    EXPECT_EQ(d.status, 1) << d.out << d.err;
    for (const Scramble &s : scrambles)
        EXPECT_NE(("\n" + d.out).find(std::string("\n") + s.diff), std::string::npos)
            << "scrambling " << s.address << " " << s.reg << " did not show:\n" << d.out;

    const Step &relanto = b.steps[2];
    EXPECT_EQ(relanto.errorlevel, 0);
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG"), "0x0000");
    EXPECT_NE(relanto.console.find("Restore 4 device(s) configuration \r\n"), std::string::npos)
        << relanto.console;
    int resets = 0;
    for (const Call &c : relanto.calls)
        resets += c.reset();
    EXPECT_EQ(resets, 2) << "chip resets that reset a bus";
    Waits w = ctx.waits(2);
    EXPECT_EQ(w.long_waits, 2 * 2 + 4) << "two waits per bridge, one per card function";
    EXPECT_EQ(w.retries, 0);
    double took = pcbios::pm_ms(relanto.t_done - relanto.t_begin);
    EXPECT_GE(took, 800.0) << "RELANTO's step took less than its waits";

    d = savefile_diff(ctx, shed, after);
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "No differences\n");

    // A fresh boot: the two bridge records alone.
    ASSERT_TRUE(ctx.machine().write_file("BRIDGES.TXT", shed.substr(0, 2 * 1036)));
    b = ctx.boot({step("KEPMORA BEFORE.TXT"), step("RELANTO 0 BRIDGES.TXT"), step("KEPMORA RESET.TXT")});
    ASSERT_EQ(b.steps.size(), 3u);
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG"), "0x0000");
    std::vector<Record> before = records(ctx.machine().read_file("BEFORE.TXT"));
    std::vector<Record> reset = records(ctx.machine().read_file("RESET.TXT"));
    ASSERT_EQ(layout(reset), STORE_LAYOUT);
    ASSERT_EQ(layout(before), STORE_LAYOUT);
    for (size_t i = 2; i < reset.size(); i++) {
        SCOPED_TRACE(reset[i].address());
        EXPECT_NE(before[i].dword(0x04) & 0xFFFF, 0u) << "the firmware left the command register at 0";
        EXPECT_EQ(reset[i].dword(0x04) & 0xFFFF, 0u) << "command register";
        for (int bar = 0x10; bar <= 0x24; bar += 4) {
            uint32_t v = reset[i].dword(bar);
            EXPECT_EQ(v & ((v & 1) ? ~3u : ~15u), 0u) << "BAR at " << bar;
        }
        EXPECT_EQ(reset[i].dword(0), before[i].dword(0)) << "identity";
    }
}

// e1000's latency timer is read-only on QEMU: a save file that holds
// another value gets the register failure line (wbflag 0, ERRORLEVEL 2)
// after 50 retries, 10 ms apart; wbflag 1 logs nothing of it (ERRORLEVEL 0).
void read_only_register(Context &ctx)
{
    Boot b = ctx.boot({step("KEPMORA")});
    std::string shed = ctx.machine().read_file("SHED.TXT");
    std::vector<Record> recs = records(shed);
    ASSERT_EQ(layout(recs), STORE_LAYOUT);
    const Record &e1000 = recs[2];
    ASSERT_EQ(e1000.address(), "02:01.0");
    ASSERT_NE(e1000.bytes[0x0D], 0x40);
    std::string edited = with_byte(shed, "02:01.0", 0x0D, 0x40);
    ASSERT_TRUE(ctx.machine().write_file("STUCK.TXT", edited));
    uint32_t written = (e1000.dword(0x0C) & 0xFFFF00FFu) | 0x4000u;
    uint32_t read = e1000.dword(0x0C);

    b = ctx.boot({step("RELANTO 0 STUCK.TXT"), plain("COPY RELANTO.LOG LOGGED.LOG > NUL"),
                  step("RELANTO 1 STUCK.TXT")});
    ASSERT_EQ(b.steps.size(), 2u);
    char message[80], line[120];
    snprintf(message, sizeof message, "Register Offset  c (%8xh,%8xh) Error\r\n", written, read);
    snprintf(line, sizeof line, "0x2000 0x02 0x01 0x00 0x0c 0x%08X 0x%08X\r\n", written, read);
    for (size_t i = 0; i < b.steps.size(); i++) {
        const Step &s = b.steps[i];
        SCOPED_TRACE(s.command);
        EXPECT_EQ(s.errorlevel, i == 0 ? 2 : 0);
        EXPECT_NE(s.console.find(std::string(message) + std::string(50, '.') + "\r\n"), std::string::npos)
            << s.console;
        EXPECT_EQ(count(s.console, "Error\r\n"), 1) << s.console;
        Waits w = ctx.waits(i);
        EXPECT_EQ(w.retries, 50);
        EXPECT_EQ(w.long_waits, 2 * 2 + 4);
    }
    EXPECT_EQ(ctx.machine().read_file("LOGGED.LOG"), line) << "wbflag 0";
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG"), "0x0000") << "wbflag 1";
}

// DORVIK through the BIOS's int 14h to the simulated controller on COM1.
void dorvik(Context &ctx)
{
    ctx.controller();
    Boot b = ctx.boot({step("DORVIK /C1 /S1 /OFF"), step("DORVIK /C1 /S1 /ON"), step("DORVIK /C2 /S1 /ON")});
    ASSERT_EQ(b.steps.size(), 3u);
    EXPECT_EQ(b.steps[0].errorlevel, 0);
    EXPECT_EQ(b.steps[0].console, "Slot[1] OFF --> OK\x06\r\n");
    EXPECT_EQ(b.steps[1].errorlevel, 0);
    EXPECT_EQ(b.steps[1].console, "Slot[1] ON --> OK\x06\r\nSlot[1] Power On OK\r\n");
    EXPECT_EQ(b.steps[2].errorlevel, 255) << "no COM2";
    EXPECT_EQ(b.steps[2].console, "");
    EXPECT_EQ(ctx.frames(), (std::vector<std::string>{"frame P0S1 reply OK<06>", "frame RR3 reply R10<06>",
                                                      "frame P1S1 reply OK<06>", "frame RR3 reply R14<06>"}))
        << ctx.controller_log();
}

void dorvik_power_fault(Context &ctx)
{
    ctx.controller({{"power-fault", "1"}});
    Boot b = ctx.boot({step("DORVIK /C1 /S1 /ON")});
    ASSERT_EQ(b.steps.size(), 1u);
    EXPECT_EQ(b.steps[0].errorlevel, 1);
    EXPECT_EQ(b.steps[0].console, "Slot[1] ON --> OK\x06\r\nSlot[1] Power On Fail\r\n");
    EXPECT_EQ(ctx.frames(), (std::vector<std::string>{"frame P1S1 reply OK<06>", "frame RR3 reply R18<06>"}))
        << ctx.controller_log();
}

void dorvik_card_missing(Context &ctx)
{
    ctx.controller({{"empty-slot", "1"}});
    Boot b = ctx.boot({step("DORVIK /C1 /S1 /ON")});
    ASSERT_EQ(b.steps.size(), 1u);
    EXPECT_EQ(b.steps[0].errorlevel, 0);
    EXPECT_EQ(b.steps[0].console, "Slot[1] ON --> OK\x06\r\nSlot[1] Power On OK\r\nNo Card on Slot 1\r\n");
}

// Nothing answers on COM1: each DORVIK waits out one receive's time-out
// (SeaBIOS's 0.6 s; sixteen took ten seconds), says so and ends with
// ERRORLEVEL 2, and CYCLE stops at the off.
void dorvik_silent(Context &ctx)
{
    ctx.controller({{"controller-silent"}});
    Boot b = ctx.boot({step("DORVIK /C1 /S1 /OFF"), step("DORVIK /C1 /S1 /ON"), step("CALL CYCLE")});
    ASSERT_EQ(b.steps.size(), 3u);
    const std::string no_answer = testkit::crlf(dorvik_texts::no_answer(1));
    EXPECT_EQ(b.steps[0].errorlevel, 2);
    EXPECT_EQ(b.steps[0].console, "Slot[1] OFF --> \r\n" + no_answer);
    EXPECT_EQ(b.steps[1].errorlevel, 2);
    EXPECT_EQ(b.steps[1].console, "Slot[1] ON --> \r\n" + no_answer);
    for (size_t i = 0; i < 2; i++)
        EXPECT_LT(pcbios::pm_ms(b.steps[i].t_done - b.steps[i].t_begin), 4000.0)
            << b.steps[i].command << ": more than one time-out";
    const Step &cycle = b.steps[2];
    EXPECT_EQ(cycle.errorlevel, 2) << cycle.console;
    EXPECT_NE(cycle.console.find(no_answer + "CYCLE: the slot could not be switched off; SHED.TXT holds the store\r\n"),
              std::string::npos)
        << cycle.console;
    EXPECT_EQ(ran(cycle), (std::vector<std::string>{"CYCLOG", "KEPMORA", "CYCLOG", "DORVIK", "CYCLOG", "CYCLOG"}));
    EXPECT_EQ(ctx.frames(), (std::vector<std::string>{"frame P0S1 reply none", "frame P1S1 reply none",
                                                      "frame P0S1 reply none"}))
        << ctx.controller_log();
}

// Typos are refused before COM1 is touched: the argument named, the usage,
// ERRORLEVEL 1, no frame sent.
void dorvik_typos(Context &ctx)
{
    ctx.controller();
    struct Typo {
        const char *command;
        std::string out;
    } typos[] = {
        {"DORVIK /C1 /S12 /OFF", dorvik_texts::not_understood("/S12")},
        {"DORVIK /C12 /S1 /OFF", dorvik_texts::not_understood("/C12")},
        {"DORVIK /C1 /S1 /ONF", dorvik_texts::not_understood("/ONF")},
        {"DORVIK /C1 /S1 /OFN", dorvik_texts::not_understood("/OFN")},
        {"DORVIK /C1 /S1 /ON /OFF", dorvik_texts::disagrees("/OFF", "/ON")},
        {"DORVIK /C1 /S1 /X /OFF", dorvik_texts::not_understood("/X")},
        {"DORVIK /C1 /S1 /OFF /E /V", dorvik_texts::too_many("/V")},
    };
    std::vector<Command> commands;
    for (const Typo &t : typos)
        commands.push_back(step(t.command));
    Boot b = ctx.boot(commands);
    ASSERT_EQ(b.steps.size(), commands.size());
    for (size_t i = 0; i < b.steps.size(); i++) {
        SCOPED_TRACE(typos[i].command);
        EXPECT_EQ(b.steps[i].errorlevel, 1);
        EXPECT_EQ(b.steps[i].console, testkit::crlf(typos[i].out));
    }
    EXPECT_EQ(ctx.frames(), std::vector<std::string>{}) << ctx.controller_log();
}

// CYCLE.LOG's lines of a whole cycle N, slot 1 through COM1.
std::string cycle_logged(int n)
{
    const std::string c = "cycle " + std::to_string(n) + ": ";
    return c + "DORVIK /C1 /S1 /OFF (ERRORLEVEL 0)\r\n" + c + "DORVIK /C1 /S1 /ON /N (ERRORLEVEL 0)\r\n" + c +
           "0x0000 RELANTO (ERRORLEVEL 0)\r\n";
}

// The controller's frames of N whole cycles of slot 1.
std::vector<std::string> cycle_frames(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.insert(out.end(), {"frame P0S1 reply OK<06>", "frame RR3 reply R10<06>", "frame P1S1 reply OK<06>",
                               "frame RR3 reply R14<06>"});
    return out;
}

// CYCLE.BAT from B: under FreeCOM: store, slot off and on through COM1,
// restore; a second store finds nothing changed.
void cycle(Context &ctx)
{
    ctx.controller();
    Boot b = ctx.boot({step("CALL CYCLE"), step("KEPMORA AGAIN.TXT")});
    ASSERT_EQ(b.steps.size(), 2u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 0) << s.console;
    EXPECT_EQ(ran(s), (std::vector<std::string>{"CYCLOG", "KEPMORA", "CYCLOG", "DORVIK", "DORVIK", "RELANTO",
                                                "CYCLOG", "CYCLOG"}));
    EXPECT_NE(s.console.find("CYCLE: done; the configuration came back as it was stored\r\n"), std::string::npos)
        << s.console;
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG"), "0x0000");
    EXPECT_EQ(ctx.machine().read_file("CYCLE.LOG"),
              "CYCLE (slot 1, COM1)\r\n"
              "0x0000 KEPMORA (ERRORLEVEL 0)\r\n" +
                  cycle_logged(1) + "CYCLE: 1 of 1 cycle ran: 1 whole\r\n");
    EXPECT_EQ(ctx.waits(0).long_waits, 2 * 2 + 4);
    testkit::RunResult d =
        savefile_diff(ctx, ctx.machine().read_file("SHED.TXT"), ctx.machine().read_file("AGAIN.TXT"));
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(ctx.frames(), (std::vector<std::string>{"frame P0S1 reply OK<06>", "frame RR3 reply R10<06>",
                                                      "frame P1S1 reply OK<06>", "frame RR3 reply R14<06>"}))
        << ctx.controller_log();
}

// CYCLE COM1 1 5 under FreeCOM: one store, then five cycles of off, on and
// restore, each in CYCLE.LOG with its number, the counts last, ERRORLEVEL
// 0; a store after them finds the configuration as it was stored.
void cycle_count(Context &ctx)
{
    ctx.controller();
    StepCheck check;
    check.log_may_fill = true;
    Boot b = ctx.boot({step("CALL CYCLE COM1 1 5"), step("KEPMORA AGAIN.TXT")}, check);
    ASSERT_EQ(b.steps.size(), 2u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 0) << s.console;
    std::vector<std::string> programs = {"CYCLOG", "KEPMORA", "CYCLOG"};
    std::string log = "CYCLE (slot 1, COM1, 5 cycles)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n";
    for (int i = 1; i <= 5; i++) {
        programs.insert(programs.end(), {"DORVIK", "DORVIK", "RELANTO", "CYCLOG"});
        log += cycle_logged(i);
        EXPECT_NE(s.console.find("CYCLE: cycle " + std::to_string(i) + " of 5\r\n"), std::string::npos) << s.console;
    }
    programs.push_back("CYCLOG");
    EXPECT_EQ(ran(s), programs);
    EXPECT_EQ(count(s.console, "CYCLE: done; the configuration came back as it was stored\r\n"), 5) << s.console;
    EXPECT_NE(s.console.find("CYCLE: 5 of 5 cycles ran: 5 whole\r\n"), std::string::npos) << s.console;
    EXPECT_EQ(ctx.machine().read_file("CYCLE.LOG"), log + "CYCLE: 5 of 5 cycles ran: 5 whole\r\n");
    EXPECT_FALSE(ctx.machine().has_file("CYCLE.$$$"));
    EXPECT_EQ(ctx.frames(), cycle_frames(5)) << ctx.controller_log();
    testkit::RunResult d =
        savefile_diff(ctx, ctx.machine().read_file("SHED.TXT"), ctx.machine().read_file("AGAIN.TXT"));
    EXPECT_EQ(d.status, 0) << d.out << d.err;
}

// The same with the third power-on failing (the controller's flaky power
// fault, whose seed strikes the third of its power-ons): the run stops
// there, before that cycle's restore, with the counts and DORVIK's
// ERRORLEVEL.
void cycle_count_power_fault(Context &ctx)
{
    ctx.controller({{"flaky-power", "1", "3", "--seed", "12"}});
    StepCheck check;
    check.log_may_fill = true;
    Boot b = ctx.boot({step("CALL CYCLE COM1 1 5")}, check);
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 1) << s.console;
    const std::string counts =
        "CYCLE: 3 of 5 cycles ran: 2 whole, stopped at cycle 3: the slot did not power on (ERRORLEVEL 1)\r\n";
    EXPECT_NE(s.console.find("Slot[1] Power On Fail\r\n"
                             "CYCLE: the slot did not power on; the configuration was not restored\r\n" +
                             counts),
              std::string::npos)
        << s.console;
    EXPECT_EQ(ran(s), (std::vector<std::string>{"CYCLOG", "KEPMORA", "CYCLOG", "DORVIK", "DORVIK", "RELANTO",
                                                "CYCLOG", "DORVIK", "DORVIK", "RELANTO", "CYCLOG", "DORVIK",
                                                "DORVIK", "CYCLOG", "CYCLOG"}));
    EXPECT_EQ(ctx.machine().read_file("CYCLE.LOG"),
              "CYCLE (slot 1, COM1, 5 cycles)\r\n0x0000 KEPMORA (ERRORLEVEL 0)\r\n" + cycle_logged(1) +
                  cycle_logged(2) +
                  "cycle 3: DORVIK /C1 /S1 /OFF (ERRORLEVEL 0)\r\n"
                  "cycle 3: DORVIK /C1 /S1 /ON /N (ERRORLEVEL 1)\r\n" +
                  counts);
    std::vector<std::string> frames = cycle_frames(2);
    frames.insert(frames.end(), {"frame P0S1 reply OK<06>", "frame RR3 reply R10<06>", "frame P1S1 reply OK<06>",
                                 "frame RR3 reply R18<06>"});
    EXPECT_EQ(ctx.frames(), frames) << ctx.controller_log();
}

// With a power fault the cycle stops at the power-on, before any restore.
void cycle_power_fault(Context &ctx)
{
    ctx.controller({{"power-fault", "1"}});
    Boot b = ctx.boot({step("CALL CYCLE")});
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 1) << s.console;
    EXPECT_NE(s.console.find("CYCLE: the slot did not power on; the configuration was not restored\r\n"),
              std::string::npos)
        << s.console;
    EXPECT_EQ(count(s.console, "Slot[1] Power On Fail\r\n"), 1) << s.console;
    EXPECT_EQ(ran(s), (std::vector<std::string>{"CYCLOG", "KEPMORA", "CYCLOG", "DORVIK", "DORVIK", "CYCLOG",
                                                "CYCLOG"}));
    EXPECT_FALSE(ctx.machine().has_file("RELANTO.LOG"));
}

// The card is in slot 1, the cycle switches slot 2: no card was
// power-cycled, so CYCLE stops before the restore with DORVIK's
// ERRORLEVEL 3.
void cycle_empty_slot(Context &ctx)
{
    ctx.controller();
    Boot b = ctx.boot({step("CALL CYCLE COM1 2")});
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 3) << s.console;
    EXPECT_NE(s.console.find("Slot[2] Power On OK\r\nNo Card on Slot 2\r\n"
                             "CYCLE: no card in slot 2, so no card was power-cycled; nothing was restored\r\n"),
              std::string::npos)
        << s.console;
    EXPECT_EQ(ran(s), (std::vector<std::string>{"CYCLOG", "KEPMORA", "CYCLOG", "DORVIK", "DORVIK", "CYCLOG",
                                                "CYCLOG"}));
    EXPECT_FALSE(ctx.machine().has_file("RELANTO.LOG"));
    EXPECT_EQ(ctx.machine().read_file("CYCLE.LOG"),
              "CYCLE (slot 2, COM1)\r\n"
              "0x0000 KEPMORA (ERRORLEVEL 0)\r\n"
              "cycle 1: DORVIK /C1 /S2 /OFF (ERRORLEVEL 0)\r\n"
              "cycle 1: DORVIK /C1 /S2 /ON /N (ERRORLEVEL 3)\r\n"
              "CYCLE: 1 of 1 cycle ran: 0 whole, stopped at cycle 1: no card in the slot (ERRORLEVEL 3)\r\n");
    EXPECT_EQ(ctx.frames(), (std::vector<std::string>{"frame P0S2 reply OK<06>", "frame RR3 reply R14<06>",
                                                      "frame P1S2 reply OK<06>", "frame RR3 reply R54<06>"}))
        << ctx.controller_log();
}

// The first slip on a fixture PC: a cycle whose power-on failed, then
// CYCLE twice more with the pair unconfigured (the second bridge's
// secondary bus poked to 0, as a power cycle leaves it): each store fails,
// says that SHED.TXT is as it was, and the first cycle's store is still
// there, with no SHED.BAK made of anything.
void cycle_failed_store(Context &ctx)
{
    ctx.controller({{"power-fault", "1"}});
    Boot b = ctx.boot({step("CALL CYCLE"), plain("COPY SHED.TXT FIRST.TXT > NUL"),
                       plain("A:\\QTOOL POKE 01:08.0 19 1 00"), step("CALL CYCLE"), step("CALL CYCLE")});
    ASSERT_EQ(b.steps.size(), 3u);
    EXPECT_NE(b.steps[0].console.find("CYCLE: the slot did not power on; the configuration was not restored\r\n"),
              std::string::npos)
        << b.steps[0].console;
    for (size_t i = 1; i < 3; i++) {
        const Step &s = b.steps[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.errorlevel, 1) << s.console;
        EXPECT_NE(s.console.find("The 2nd bridge (bus 1) has secondary bus 0: store before the power cycle !!\r\n"
                                 "Nothing was stored: shed.txt is as it was, written "),
                  std::string::npos)
            << s.console;
        EXPECT_NE(s.console.find("CYCLE: the store failed (see KEPMORA.LOG); the slot was not switched\r\n"),
                  std::string::npos)
            << s.console;
    }
    std::string shed = ctx.machine().read_file("SHED.TXT");
    EXPECT_EQ(layout(records(shed)), STORE_LAYOUT);
    EXPECT_EQ(shed, ctx.machine().read_file("FIRST.TXT"));
    EXPECT_FALSE(ctx.machine().has_file("SHED.BAK"));
    EXPECT_FALSE(ctx.machine().has_file("KEPMORA.$$$"));
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0012");
}

// B: write-protected: DOS meets a critical error, which the kit's handler
// fails at once instead of asking "Abort, Retry, Fail?". KEPMORA stops at
// its log, saying why, and leaves SHED.TXT as it was; RELANTO restores
// without a log and says that only the log is missing.
void write_protected_disk(Context &ctx)
{
    Boot b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    ASSERT_EQ(b.steps[0].errorlevel, 0);
    std::string shed = ctx.machine().read_file("SHED.TXT");
    ctx.write_protect(true);
    b = ctx.boot({step("KEPMORA"), step("RELANTO")});
    ASSERT_EQ(b.steps.size(), 2u);
    const std::string reason = "Reason: the disk is write-protected or read-only.\r\n";
    EXPECT_EQ(b.steps[0].errorlevel, 1);
    EXPECT_NE(b.steps[0].console.find("cannot open log file! \r\n" + reason +
                                      "Nothing was stored: shed.txt is as it was, written "),
              std::string::npos)
        << b.steps[0].console;
    EXPECT_EQ(b.steps[1].errorlevel, 1);
    EXPECT_NE(b.steps[1].console.find("cannot open log file! \r\n" + reason), std::string::npos)
        << b.steps[1].console;
    EXPECT_NE(b.steps[1].console.find("Restore 4 device(s) configuration \r\n"
                                      "Every record was restored; only the log relanto.log was not written.\r\n"),
              std::string::npos)
        << b.steps[1].console;
    ctx.write_protect(false);
    EXPECT_EQ(ctx.machine().read_file("SHED.TXT"), shed);
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0000");
    EXPECT_FALSE(ctx.machine().has_file("RELANTO.LOG"));
}

// B: full but for one cluster: the store's file fills it, the write comes
// up short, KEPMORA says the disk is full and leaves the previous SHED.TXT.
void full_disk(Context &ctx)
{
    Boot b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    ASSERT_EQ(b.steps[0].errorlevel, 0);
    std::string shed = ctx.machine().read_file("SHED.TXT");
    long free = ctx.machine().free_bytes();
    ASSERT_GT(free, 4096) << "no room on B: to fill";
    ASSERT_TRUE(ctx.machine().write_file("FILL.BIN", std::string((size_t)(free - 512), 'x')));
    ASSERT_EQ(ctx.machine().free_bytes(), 512);
    b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    EXPECT_EQ(s.errorlevel, 1);
    EXPECT_NE(s.console.find("A configuration read or a save file write failed !!\r\n"
                             "Reason: the disk is full.\r\n"
                             "Nothing was stored: shed.txt is as it was, written "),
              std::string::npos)
        << s.console;
    EXPECT_EQ(ctx.machine().read_file("SHED.TXT"), shed);
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0020");
    EXPECT_FALSE(ctx.machine().has_file("KEPMORA.$$$"));
}

// RELANTO's help page ends through exit(), so interrupts stay as its
// object's constructor left them, masked; the BIOS clock ticks again once
// DOS has the machine back.
void relanto_help(Context &ctx)
{
    StepCheck help;
    help.help_exit = true;
    Boot b = ctx.boot({step("RELANTO X")}, help);
    ASSERT_EQ(b.steps.size(), 1u);
    EXPECT_EQ(b.steps[0].errorlevel, 1);
    EXPECT_NE(b.steps[0].console.find("Usage: relanto wbflag filename\r\n"), std::string::npos)
        << b.steps[0].console;
}

// ---- What a second BIOS shows -------------------------------------------

const char *const PAIR_ADDRESSES[] = {"00:05.0", "01:08.0", "02:01.0", "02:02.0", "02:04.0", "02:04.1"};
const std::vector<int> QEMU_BRIDGE_IDENTITY = {0x36, 0x1b, 0x01, 0x00}, KIT_IDENTITY = {0x11, 0x10, 0x24, 0x00};

std::vector<int> bytes_of(const Record &r, size_t from, size_t n)
{
    return std::vector<int>(r.bytes.begin() + long(from), r.bytes.begin() + long(from + n));
}

// What comes after the banner's product line.
std::string after_banner(const std::string &console)
{
    const std::string product = "Velmira - Kepmora (DOS/V86 version) ver 3.10\r\n\r\n";
    size_t at = console.find(product);
    return at == std::string::npos ? console : console.substr(at + product.size());
}

// The store as configuration space holds it: KEPMORA's save file byte for
// byte what QTOOL reads through ports CF8h/CFCh right after it, the
// bridges' identity aside (QBRIDGE gives QEMU's bridges the kit's). On
// Bochs' BIOS, once QBRIDGE has configured the bridges, the store equals
// SeaBIOS's of the same machine but for the registers a BIOS programs,
// listed below: the BARs and expansion ROMs (addresses of its choosing;
// Bochs' BIOS leaves 00:05.0's 64-bit BAR 0 unassigned), the bridges'
// windows, and the interrupt lines (each BIOS routes the PIIX's PIRQs to
// interrupts of its own).
void store_direct(Context &ctx)
{
    ctx.use(ctx.bios(), pcbios::Board::NoApicPair);
    std::vector<Command> commands = {step("KEPMORA")};
    for (const char *address : PAIR_ADDRESSES)
        commands.push_back(plain(std::string("A:\\QTOOL CF8 ") + address));
    Boot b = ctx.boot(commands);
    ASSERT_EQ(b.steps.size(), 1u);
    EXPECT_EQ(b.steps[0].errorlevel, 0);
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0000");
    std::string shed = ctx.machine().read_file("SHED.TXT");
    std::vector<Record> recs = records(shed);
    ASSERT_EQ(layout(recs), STORE_LAYOUT);
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(recs[i].address());
        ASSERT_EQ(b.cf8[recs[i].address()].size(), 256u) << b.report();
        std::vector<int> direct = b.cf8[recs[i].address()];
        direct.resize(recs[i].bytes.size());
        if (i < 2) {
            EXPECT_EQ(bytes_of(recs[i], 0, 4), KIT_IDENTITY);
            EXPECT_EQ(std::vector<int>(direct.begin(), direct.begin() + 4), QEMU_BRIDGE_IDENTITY);
            std::copy(KIT_IDENTITY.begin(), KIT_IDENTITY.end(), direct.begin());
        }
        EXPECT_EQ(recs[i].bytes, direct);
    }
    if (!ctx.bochs())
        return;

    struct Programmed {
        bool bridge;
        int from, to;  // registers
        const char *what;
    };
    const Programmed programmed[] = {
        {true, 0x10, 0x17, "BARs"},
        {true, 0x1C, 0x1D, "I/O window"},
        {true, 0x20, 0x2F, "memory and prefetchable windows"},
        {true, 0x30, 0x33, "I/O window's upper halves"},
        {true, 0x3C, 0x3C, "interrupt line"},
        {false, 0x10, 0x27, "BARs"},
        {false, 0x30, 0x33, "expansion ROM"},
        {false, 0x3C, 0x3C, "interrupt line"},
    };
    ctx.use(pcbios::Bios::SeaBios, pcbios::Board::NoApicPair);
    b = ctx.boot({step("KEPMORA SEABIOS.TXT")});
    ASSERT_EQ(b.steps.size(), 1u);
    std::vector<Record> seabios = records(ctx.machine().read_file("SEABIOS.TXT"));
    ASSERT_EQ(layout(seabios), STORE_LAYOUT);
    int differ = 0;
    for (size_t i = 0; i < recs.size(); i++)
        for (int reg = 0; reg < int(recs[i].bytes.size()); reg++) {
            if (recs[i].bytes[size_t(reg)] == seabios[i].bytes[size_t(reg)])
                continue;
            differ++;
            bool listed = false;
            for (const Programmed &p : programmed)
                listed |= p.bridge == (i < 2) && reg >= p.from && reg <= p.to;
            EXPECT_TRUE(listed) << recs[i].address() << " register " << std::hex << reg << ": SeaBIOS "
                                << seabios[i].bytes[size_t(reg)] << ", Bochs' BIOS " << recs[i].bytes[size_t(reg)];
        }
    EXPECT_GT(differ, 0) << "the two BIOSes chose the same addresses and lines";
}

// A deep power cycle: stored from the configured machine, then a fresh boot
// as Bochs' BIOS leaves it, which configures bus 0 only: both bridges at
// their power-on values (secondary bus 0, no windows), as a fixture's are
// after a power-on, and nothing behind the first answers. KEPMORA there:
// the search finds the first bridge only, 0x0011, ERRORLEVEL 1, no save
// file made. RELANTO brings all six functions back, the first bridge first
// so that the second answers again: a store afterwards is the first. Then
// with the second bridge's bus numbers gone again (its slot's power cycle,
// on a fixture) the search finds both but the second's secondary bus is 0:
// 0x0012, the two bridge records, no card record.
void deep_power_cycle(Context &ctx)
{
    Boot b = ctx.boot({step("KEPMORA")});
    ASSERT_EQ(b.steps.size(), 1u);
    std::string shed = ctx.machine().read_file("SHED.TXT");
    ASSERT_EQ(layout(records(shed)), STORE_LAYOUT);

    ctx.use(pcbios::Bios::Bochs, pcbios::Board::Pair, false);
    b = ctx.boot({plain("A:\\QTOOL CF8 00:05.0"), plain("A:\\QTOOL CF8 02:01.0"), step("KEPMORA FIRST.TXT"),
                  plain("COPY KEPMORA.LOG FIRST.LOG > NUL"), step("RELANTO"), step("KEPMORA AFTER.TXT"),
                  plain("A:\\QTOOL POKE 01:08.0 18 4 00000001"), step("KEPMORA PAIR.TXT")});
    ASSERT_EQ(b.steps.size(), 4u);
    ASSERT_EQ(b.cf8["00:05.0"].size(), 256u) << b.report();
    EXPECT_EQ(b.cf8["00:05.0"][0x19], 0) << "the first bridge's secondary bus at power-on";
    EXPECT_EQ(std::vector<int>(b.cf8["02:01.0"].begin(), b.cf8["02:01.0"].begin() + 4),
              (std::vector<int>{0xff, 0xff, 0xff, 0xff}))
        << "bus 2 at power-on";

    const Step &first = b.steps[0], &relanto = b.steps[1], &after = b.steps[2], &pair = b.steps[3];
    EXPECT_EQ(first.errorlevel, 1);
    EXPECT_EQ(after_banner(first.console).find("The 2nd bridge is not present !!\r\n"), 0u) << first.console;
    EXPECT_EQ(first.console.find("The PCI BIOS's device search"), std::string::npos) << first.console;
    EXPECT_EQ(ctx.machine().read_file("FIRST.LOG"), "0x0011");
    EXPECT_FALSE(ctx.machine().has_file("FIRST.TXT")) << "a failed store made a save file";

    EXPECT_EQ(relanto.errorlevel, 0) << relanto.console;
    EXPECT_EQ(count(relanto.console, "initialize pcitopci bridge ok!\r\n"), 2) << relanto.console;
    EXPECT_NE(relanto.console.find("Restore 4 device(s) configuration \r\n"), std::string::npos) << relanto.console;
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG"), "0x0000");
    EXPECT_EQ(bus_resets(relanto), 2) << "chip resets that reset a bus";
    EXPECT_EQ(ctx.waits(1).long_waits, 2 * 2 + 4);
    EXPECT_EQ(after.errorlevel, 0);
    testkit::RunResult d = savefile_diff(ctx, shed, ctx.machine().read_file("AFTER.TXT"));
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "No differences\n");

    EXPECT_EQ(pair.errorlevel, 1);
    EXPECT_EQ(after_banner(pair.console),
              "The 2nd bridge (bus 1) has secondary bus 0: store before the power cycle !!\r\n"
              "Nothing was stored: there is no PAIR.TXT; there is no PAIR.BAK.\r\n");
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0012");
    EXPECT_FALSE(ctx.machine().has_file("PAIR.TXT"));
}

// One int 1Ah call of QTOOL INT1A: its registers, carry and interrupt flag.
struct Answer {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool carry = false, interrupts = false;
    uint8_t ah() const { return uint8_t(eax >> 8); }
    uint16_t bx() const { return uint16_t(ebx); }
};

Answer answer(const Boot &b, size_t i)
{
    Answer a;
    if (i >= b.int1a.size() || b.int1a[i].size() != 8) {
        ADD_FAILURE() << "no answer " << i << "\n" << b.report();
        return a;
    }
    const std::vector<std::string> &w = b.int1a[i];
    a.eax = uint32_t(strtoul(w[0].c_str(), nullptr, 16));
    a.ebx = uint32_t(strtoul(w[1].c_str(), nullptr, 16));
    a.ecx = uint32_t(strtoul(w[2].c_str(), nullptr, 16));
    a.edx = uint32_t(strtoul(w[3].c_str(), nullptr, 16));
    a.carry = w[6] == "cf=1";
    a.interrupts = w[7] == "if=1";
    return a;
}

// The pair deeper than bus 1 (Board::DeepPair), and what each BIOS answers
// a program that calls with interrupts enabled. SeaBIOS's device search
// walks every bus: KEPMORA stores the pair and its card. Bochs' looks at
// buses 0 and 1 only, and says bus 0 is the last: KEPMORA finds no bridge
// of the pair (0x0010) and names the one the search missed, found by its
// own reads. Bochs' BIOS also returns from a call that succeeds with
// interrupts masked, and answers a search for FFFF:FFFF with a function
// that is not there; the kit masks interrupts for its whole run and never
// searches for vendor FFFFh, so neither changes what it does.
void deep_pair(Context &ctx)
{
    ctx.use(ctx.bios(), pcbios::Board::DeepPair);
    Boot b = ctx.boot({step("KEPMORA"), plain("A:\\QTOOL INT1A B101"),
                       plain("A:\\QTOOL INT1A B102 0 100E 8086 0"),   // the e1000 at 04:01.0
                       plain("A:\\QTOOL INT1A B102 0 000A 1B36 1"),   // the second upstream bridge, 01:04.0
                       plain("A:\\QTOOL INT1A B102 0 FFFF FFFF 0")});
    ASSERT_EQ(b.steps.size(), 1u);
    const Step &s = b.steps[0];
    ASSERT_EQ(b.int1a.size(), 4u) << b.report();
    Answer present = answer(b, 0), card = answer(b, 1), upstream = answer(b, 2), ffff = answer(b, 3);
    EXPECT_FALSE(present.carry);
    EXPECT_EQ(present.edx, 0x20494350u);
    EXPECT_FALSE(upstream.carry);
    EXPECT_EQ(upstream.bx(), 0x0120) << "a search of bus 1";
    if (!ctx.bochs()) {
        EXPECT_EQ(s.errorlevel, 0) << s.console;
        EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0000");
        EXPECT_EQ(layout(records(ctx.machine().read_file("SHED.TXT"))), "02:05.0/256 03:08.0/256 04:01.0/64");
        EXPECT_EQ(present.ecx & 0xFF, 4u) << "the last bus";
        EXPECT_TRUE(present.interrupts) << "the caller's interrupt flag";
        EXPECT_FALSE(card.carry);
        EXPECT_EQ(card.bx(), 0x0408);
        EXPECT_TRUE(ffff.carry) << "a search for vendor FFFFh";
        return;
    }
    EXPECT_EQ(s.errorlevel, 1);
    EXPECT_EQ(after_banner(s.console).find("The first bridge is not present !!\r\n"
                                           "The PCI BIOS's device search does not find the bridge at Bus=2 "
                                           "Device=5 Function=0 !!\r\n"),
              0u)
        << s.console;
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0010");
    EXPECT_EQ(ctx.machine().read_file("SHED.TXT"), "");
    EXPECT_EQ(present.ecx & 0xFF, 0u) << "the last bus, with buses 1 to 4 behind the bridges";
    EXPECT_FALSE(present.interrupts) << "a call that succeeded";
    EXPECT_TRUE(card.carry);
    EXPECT_EQ(card.ah(), 0x86);
    EXPECT_TRUE(card.interrupts) << "a call that failed";
    EXPECT_FALSE(upstream.interrupts);
    EXPECT_FALSE(ffff.carry) << "a search for vendor FFFFh";
    EXPECT_EQ(ffff.ah(), 0);
    EXPECT_EQ(ffff.bx(), 0x0001) << "00:00.1, which is not there";
}

// QEMU's ISA PC, which has no PCI bus: Bochs' BIOS answers B101h with AH =
// FFh and the carry set (SeaBIOS cannot be made to). KEPMORA: both messages,
// 0x0100, no save file made. RELANTO: both bridges absent, nothing
// restored.
void no_pci_bios(Context &ctx)
{
    ctx.use(pcbios::Bios::Bochs, pcbios::Board::NoPci, false);
    std::vector<saveformat::Record> saved(3);
    const uint8_t at[3][2] = {{0, 0x28}, {1, 0x40}, {2, 0x08}};
    for (size_t i = 0; i < saved.size(); i++) {
        saved[i].bus = at[i][0];
        saved[i].devfn = at[i][1];
        saved[i].bytes.assign(i < 2 ? 256 : 64, 0);
        const std::vector<int> &identity = i < 2 ? KIT_IDENTITY : std::vector<int>{0x86, 0x80, 0x0e, 0x10};
        std::copy(identity.begin(), identity.end(), saved[i].bytes.begin());
        if (i < 2) {  // a bridge, buses 0/1/2 and 1/2/2
            saved[i].bytes[0x0E] = 0x01;
            saved[i].bytes[0x18] = uint8_t(i);
            saved[i].bytes[0x19] = uint8_t(i + 1);
            saved[i].bytes[0x1A] = 2;
        }
    }
    ASSERT_TRUE(ctx.machine().write_file("SAVED.TXT", saveformat::format_save_file(saved)));
    Boot b = ctx.boot({plain("A:\\QTOOL INT1A B101"), step("KEPMORA"), step("RELANTO 0 SAVED.TXT")});
    ASSERT_EQ(b.steps.size(), 2u);
    ASSERT_EQ(b.int1a.size(), 1u) << b.report();
    Answer present = answer(b, 0);
    EXPECT_TRUE(present.carry);
    EXPECT_EQ(present.ah(), 0xFF);

    const Step &kepmora = b.steps[0], &relanto = b.steps[1];
    EXPECT_EQ(kepmora.errorlevel, 1);
    EXPECT_EQ(after_banner(kepmora.console), "PCI BIOS not present\r\n\r\nThe pci bios is not present !!\r\n"
                                             "Nothing was stored: there is no shed.txt; there is no shed.bak.\r\n");
    EXPECT_EQ(ctx.machine().read_file("KEPMORA.LOG"), "0x0100");
    EXPECT_FALSE(ctx.machine().has_file("SHED.TXT"));
    EXPECT_NE(relanto.console.find("PCI BIOS not present\r\n"), std::string::npos) << relanto.console;
    for (const char *line : {"Card (Bus:0 Dev:5 Func:0) is absent now !!\r\n",
                             "Card (Bus:1 Dev:8 Func:0) is absent now !!\r\n"})
        EXPECT_EQ(count(relanto.console, line), 1) << relanto.console;
    EXPECT_EQ(count(relanto.console, "initialize pcitopci bridge ok!"), 0) << relanto.console;
    EXPECT_EQ(ctx.machine().read_file("RELANTO.LOG").rfind("0x2001 0x00 0x05 0x00\r\n0x2001 0x01 0x08 0x00\r\n", 0),
              0u)
        << ctx.machine().read_file("RELANTO.LOG");
    EXPECT_EQ(relanto.errorlevel, 1) << "nothing restored";
}

// Twenty RELANTO runs, each with its 800 ms of waits masked: the BIOS clock
// (0040:006Ch) keeps QEMU's time, the PM timer, over all of them (on the
// host's time it fell 137 ticks behind when the masked time was lost). A
// count read at any moment is up to a tick short, so two ticks either way.
// QEMU's time is counted in instructions, 256 ns each (a 386's pace): on the
// host's time a busy host makes QEMU raise the timer's interrupts late or
// drop them, and stalls its processor for longer than the timer's period,
// which tools/measure-pcbios.sh shows.
void bios_clock(Context &ctx)
{
    const int RUNS = 20;
    ctx.instruction_time(8, 240);
    std::vector<Command> commands = {plain("KEPMORA > NUL")};
    for (int i = 0; i < RUNS; i++)
        commands.push_back(step("RELANTO"));
    Boot b = ctx.boot(commands);
    ASSERT_EQ(b.steps.size(), size_t(RUNS));
    for (const Step &s : b.steps)
        EXPECT_EQ(s.errorlevel, 0) << s.console;
    const Step &first = b.steps.front(), &last = b.steps.back();
    double pm = pcbios::pm_ms(last.t_done - first.t_begin);
    double behind =
        pcbios::clock_behind_ms(first.t_begin, first.ticks_begin, last.t_done, last.ticks_done) / pcbios::TICK_MS;
    EXPECT_GT(behind, -2.0) << "the BIOS clock went ahead of QEMU's by " << -behind << " ticks over " << pm
                            << " ms";
    EXPECT_LT(behind, 2.0) << "the BIOS clock fell behind QEMU's by " << behind << " ticks over " << pm << " ms";
}

// The BIOSes a case runs on: every one (a row that names none), unless it
// depends on one BIOS's own behaviour.
enum Bioses { EVERY_BIOS, SEABIOS_ONLY, BOCHS_ONLY };

// ---- PCITRACE.COM: a field trace -----------------------------------------

// The number of the run of the trace whose program's name ends in `program`
// (1 the first), or 0.
int run_of(const std::vector<host::TraceEntry> &trace, const std::string &program, int nth = 1)
{
    std::vector<host::TraceRun> runs = host::trace_runs(trace);
    for (size_t i = 0; i < runs.size(); i++) {
        std::string name = runs[i].start ? runs[i].start->text : "";
        if (name.size() >= program.size() && name.compare(name.size() - program.size(), program.size(), program) == 0 &&
            --nth == 0)
            return int(i) + 1;
    }
    return 0;
}

// A file of B: kept in the case's folder.
std::string from_b(Context &ctx, const std::string &name)
{
    std::string path = ctx.dir().file(name);
    testkit::write_file(path, ctx.machine().read_file(name));
    return path;
}

// `fixture replay` of run `number` of `trace` in `desk`, a fresh folder.
testkit::RunResult replayed(Context &ctx, const std::string &trace, int number, const std::string &desk,
                            const std::vector<std::string> &program)
{
    mkdir(ctx.dir().file(desk).c_str(), 0755);
    testkit::RunOptions o;
    o.cwd = ctx.dir().file(desk);
    std::vector<std::string> argv = {testkit::sim_program("fixture"), "replay", trace, "--run", std::to_string(number),
                                     "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return testkit::run(argv, o);
}

// PCITRACE from B: keeps a store, a restore of a save file that holds 40h
// for e1000's read-only latency timer, and DORVIK off and on; each run,
// replayed on the host, prints and writes what it did on the PC; the store's
// and the restore's traces make a fixture on which build/sim's kepmora
// writes the PC's save file and relanto the PC's log, its stuck register
// line with it.
void field_trace(Context &ctx)
{
    ctx.controller();
    Boot b = ctx.boot({plain("PCITRACE"), step("KEPMORA"), plain("PCITRACE /W STORE.TRC")});
    ASSERT_EQ(b.steps.size(), 1u);
    ASSERT_NE(b.console.find("PCITRACE: 821 calls of "), std::string::npos) << b.console;
    std::string shed = ctx.machine().read_file("SHED.TXT");
    ASSERT_EQ(layout(records(shed)), STORE_LAYOUT);
    if (!ctx.bochs() && reference_missing().empty()) {
        EXPECT_EQ(shed, testkit::read_file(REFERENCE + "SHED.TXT")) << "the store under PCITRACE and Linux's";
    }
    ASSERT_TRUE(ctx.machine().write_file("STUCK.TXT", with_byte(shed, "02:01.0", 0x0D, 0x40)));
    Boot r = ctx.boot({plain("PCITRACE"), step("RELANTO 0 STUCK.TXT"), plain("PCITRACE /W RESTORE.TRC"),
                       step("DORVIK /C1 /S1 /OFF"), step("DORVIK /C1 /S1 /ON"), plain("PCITRACE /W DORVIK.TRC /U")});
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_NE(r.console.find("PCITRACE unloaded"), std::string::npos) << r.console;
    EXPECT_EQ(r.steps[0].errorlevel, 2);
    EXPECT_EQ(ctx.waits(0).retries, 50);
    EXPECT_EQ(r.steps[2].console, "Slot[1] ON --> OK\x06\r\nSlot[1] Power On OK\r\n");

    // Each run on the host as on the PC.
    std::string store_trace = from_b(ctx, "STORE.TRC"), restore_trace = from_b(ctx, "RESTORE.TRC"),
                dorvik_trace = from_b(ctx, "DORVIK.TRC");
    std::vector<host::TraceEntry> store = testkit::read_trace(store_trace);
    std::vector<host::TraceEntry> restore = testkit::read_trace(restore_trace);
    std::vector<host::TraceEntry> dorvik = testkit::read_trace(dorvik_trace);
    EXPECT_EQ(testkit::trace_calls(store, 0x1A).size(), b.steps[0].calls.size()) << "QBRIDGE's log and the trace";
    testkit::RunResult t = replayed(ctx, store_trace, run_of(store, "KEPMORA.COM"), "store", {"kepmora"});
    EXPECT_EQ(t.status, b.steps[0].errorlevel) << t.err;
    EXPECT_EQ(t.out, lf(b.steps[0].console));
    EXPECT_EQ(testkit::read_file(ctx.dir().file("store/shed.txt")), shed);
    EXPECT_EQ(testkit::read_file(ctx.dir().file("store/kepmora.log")), "0x0000");

    const std::string logged = ctx.machine().read_file("RELANTO.LOG");
    ASSERT_NE(logged.find("0x2000 0x02 0x01 0x00 0x0c "), std::string::npos) << logged;
    mkdir(ctx.dir().file("restore").c_str(), 0755);
    testkit::write_file(ctx.dir().file("restore/STUCK.TXT"), ctx.machine().read_file("STUCK.TXT"));
    t = replayed(ctx, restore_trace, run_of(restore, "RELANTO.COM"), "restore", {"relanto", "0", "STUCK.TXT"});
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_EQ(t.out, lf(r.steps[0].console));
    EXPECT_EQ(testkit::read_file(ctx.dir().file("restore/relanto.log")), logged);

    for (int nth = 1; nth <= 2; nth++) {
        std::vector<std::string> args = {"dorvik", "/C1", "/S1", nth == 1 ? "/OFF" : "/ON"};
        t = replayed(ctx, dorvik_trace, run_of(dorvik, "DORVIK.COM", nth), "dorvik", args);
        EXPECT_EQ(t.status, r.steps[(size_t)nth].errorlevel) << t.err;
        EXPECT_EQ(t.out, lf(r.steps[(size_t)nth].console));
    }

    // The lab's machine as a simulated fixture.
    std::string fixture = ctx.dir().file("traced.txt");
    t = testkit::run({testkit::sim_program("fixture"), "--file", fixture, "import-trace", store_trace, restore_trace});
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    t = testkit::run({testkit::sim_program("fixture"), "--file", fixture, "show", "--topology"});
    EXPECT_NE(t.out.find("  stuck 02:01.0 0x0d\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("02:01.0 Ethernet controller: Device 8086:100e (rev 03)  [slot 1, registers 00-3f from the "
                         "trace]"),
              std::string::npos)
        << t.out;
    std::string work = ctx.dir().file("sim");
    mkdir(work.c_str(), 0755);
    t = testkit::SimFolder(work, fixture).run("kepmora");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, lf(b.steps[0].console));
    EXPECT_EQ(testkit::read_file(work + "/shed.txt"), shed) << "the simulated store of the traced machine";
    testkit::write_file(work + "/STUCK.TXT", ctx.machine().read_file("STUCK.TXT"));
    t = testkit::SimFolder(work, fixture).run("relanto", {"0", "STUCK.TXT"});
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_EQ(testkit::read_file(work + "/relanto.log"), logged) << "the simulated restore of the traced machine";
}

struct Case {
    const char *name;
    void (*run)(Context &);
    Bioses bioses = EVERY_BIOS;
};

const Case CASES[] = {
    {"store", store, SEABIOS_ONLY},  // the Linux guest's store is SeaBIOS's machine
    {"store_simulated", store_simulated, SEABIOS_ONLY},  // made from that guest's dump
    {"restore", restore},
    {"read_only_register", read_only_register},
    {"dorvik", dorvik},
    {"dorvik_power_fault", dorvik_power_fault},
    {"dorvik_card_missing", dorvik_card_missing},
    {"dorvik_silent", dorvik_silent},
    {"dorvik_typos", dorvik_typos},
    {"cycle", cycle},
    {"cycle_power_fault", cycle_power_fault},
    {"cycle_empty_slot", cycle_empty_slot},
    {"cycle_failed_store", cycle_failed_store},
    {"cycle_count", cycle_count},
    {"cycle_count_power_fault", cycle_count_power_fault, SEABIOS_ONLY},  // CYCLE's own stop, cycle_count's path
    {"write_protected_disk", write_protected_disk},
    {"full_disk", full_disk},
    {"relanto_help", relanto_help},
    {"store_direct", store_direct},
    {"deep_power_cycle", deep_power_cycle, BOCHS_ONLY},
    {"deep_pair", deep_pair},
    {"no_pci_bios", no_pci_bios, BOCHS_ONLY},
    {"field_trace", field_trace},
    {"bios_clock", bios_clock, SEABIOS_ONLY},  // 8 s a boot, 30 s in V86 mode: the figure is SeaBIOS's
};

// Each case on each of its BIOSes, in real mode and in V86 mode.
struct CaseRun {
    const Case *c;
    pcbios::Bios bios;
    bool v86;
};

std::vector<CaseRun> runs()
{
    std::vector<CaseRun> out;
    for (const Case &c : CASES)
        for (pcbios::Bios bios : {pcbios::Bios::SeaBios, pcbios::Bios::Bochs})
            if (c.bioses == EVERY_BIOS || (c.bioses == SEABIOS_ONLY) == (bios == pcbios::Bios::SeaBios))
                for (bool v86 : {false, true})
                    out.push_back(CaseRun{&c, bios, v86});
    return out;
}

class PcBios : public ::testing::TestWithParam<CaseRun> {};

TEST_P(PcBios, Runs)
{
    const CaseRun &r = GetParam();
    Context ctx(r.c->name, r.v86, r.bios);
    if (!ctx.error().empty())
        GTEST_SKIP() << ctx.error();
    r.c->run(ctx);
}

INSTANTIATE_TEST_SUITE_P(Machine, PcBios, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<CaseRun> &p) {
                             return case_name(p.param.c->name, p.param.bios, p.param.v86);
                         });

}  // namespace
