// The `fixture` command: create, show and change the simulated fixture.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixcmd.h"
#include "fixfile.h"
#include "model.h"
#include "saveformat.h"
#include "serve.h"

namespace {

using sim::Fixture;
using sim::FixtureFile;

// Goes to stdout with status 0 when asked for, and to stderr with status 1 when the command is
// missing or unknown.
const char *kUsage =
    "Usage: fixture [--file FIXTURE] COMMAND [ARGS]\n"
    "Create, show and change the simulated PCI fixture that the simulated tools run on.\n"
    "The fixture file is FIXTURE, else $PCIFIX_FIXTURE, else ./fixture.txt; it is created\n"
    "with the default fixture when it does not exist.\n"
    "\n"
    "Commands:\n"
    "  init [--force]              write the default fixture\n"
    "  show [--topology]           the topology and every function's registers\n"
    "  fault NAME [ARGS]           inject a fault (fixture fault --help lists them)\n"
    "  clear [NAME]                remove every fault, or those named NAME\n"
    "  import BUS:DEV.FN FILE [--from BUS:DEV.FN]\n"
    "                              take a function's registers from an lspci -xxx dump\n"
    "  power SLOT on|off           switch slot 1, 2 or A (both) as the controller does\n"
    "  diff SAVEFILE               compare the live registers with a save file\n"
    "  serve [--firmware 127.0.0.1:PORT] [--controller 127.0.0.1:PORT] [--log FILE]\n"
    "        [--idle SECONDS] [--once]\n"
    "                              serve the PCI BIOS and the controller over TCP\n"
    "  controller --listen 127.0.0.1:PORT [--once]\n"
    "                              serve the slot power controller over TCP\n"
    "\n"
    "COMMAND --help describes one command. Exit status: 0 done, 1 refused or bad\n"
    "arguments, 2 the fixture file cannot be read, is malformed or cannot be saved.\n";

struct Command {
    const char *name;
    // Null means that the text is built when asked for, by fault_help().
    const char *help;
    // Gets the arguments after the command's name; its result becomes the exit status of the
    // program.
    int (*run)(const std::string &path, const std::vector<std::string> &args);
};

// Prints the message and returns status 2, so that a caller can report and leave in one statement.
// Meant for trouble with the fixture file itself.
int fixture_error(const std::string &message)
{
    fprintf(stderr, "fixture: %s\n", message.c_str());
    return 2;
}

// The counterpart for bad arguments, with status 1; it points the user to the command's own help.
int usage_error(const char *command, const std::string &message)
{
    fprintf(stderr, "fixture %s: %s (fixture %s --help)\n", command, message.c_str(), command);
    return 1;
}

// Opens, locks and loads the fixture for a command; creates the default
// one when the file is missing.
class Session {
public:
    explicit Session(const std::string &path) : file_(path) {}

    // Returns 0 with the fixture ready, or an exit status once the reason has been printed, hence
    // the `if (int rc = s.open())` in the commands. The lock is held from here until the Session
    // is destroyed, so the load, the change and the save are one step to other runs that take it.
    int open()
    {
        std::string error;
        if (!file_.lock(&error))
            return fixture_error(error);
        switch (file_.load(&fixture, &error)) {
        case FixtureFile::Loaded:
            loaded_revision_ = fixture.revision();
            return 0;
        case FixtureFile::Missing:
            // The default exists in memory alone until close() writes it. A command that returns
            // early therefore creates no fixture file.
            fixture = sim::default_fixture();
            created_ = true;
            return 0;
        default:
            // The message from load() already starts with the path, and with the line for a
            // malformed text, so no prefix is added.
            fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    // Saves when asked to, when the fixture's operations changed it, or
    // when the file was just created; prints what was done only once it is
    // saved.
    int close(bool changed, const std::string &done = "")
    {
        // `changed` is for edits made straight to the members, which the revision does not count.
        // For a created fixture loaded_revision_ was not set, but created_ alone forces the save.
        if (changed || created_ || fixture.revision() != loaded_revision_) {
            std::string error;
            if (!file_.save(fixture, &error))
                return fixture_error(error);
        }
        fputs(done.c_str(), stdout);
        return 0;
    }

    // Public because the commands work on it directly between open() and close().
    Fixture fixture;

private:
    FixtureFile file_;
    bool created_ = false;
    unsigned long loaded_revision_ = 0;
};

// Works on a FixtureFile without a Session, because Session::open() gives up on a malformed file
// while `init --force` must be able to replace one.
int cmd_init(const std::string &path, const std::vector<std::string> &args)
{
    bool force = false;
    for (const std::string &a : args) {
        if (a == "--force")
            force = true;
        else
            return usage_error("init", "unexpected argument '" + a + "'");
    }
    FixtureFile file(path);
    std::string error;
    if (!file.lock(&error))
        return fixture_error(error);
    // Loaded just to learn the state of the file; its content is not used.
    Fixture existing;
    FixtureFile::Load state = file.load(&existing, &error);
    // Tested before --force is considered, so a path that is a folder, or a file that cannot be
    // opened, is refused either way.
    if (state == FixtureFile::Unreadable)
        return fixture_error(error);
    // A malformed file counts as existing too, so that a fixture with a typing error is not
    // overwritten unless asked for.
    if (state != FixtureFile::Missing && !force) {
        fprintf(stderr, "fixture init: %s exists; --force replaces it\n", path.c_str());
        return 1;
    }
    if (!file.save(sim::default_fixture(), &error))
        return fixture_error(error);
    printf("%s: default fixture written\n", path.c_str());
    return 0;
}

int cmd_show(const std::string &path, const std::vector<std::string> &args)
{
    bool topology_only = false;
    for (const std::string &a : args) {
        if (a == "--topology")
            topology_only = true;
        else
            return usage_error("show", "unexpected argument '" + a + "'");
    }
    Session s(path);
    // `rc` is non-zero just when opening failed, and is then the exit status.
    if (int rc = s.open())
        return rc;
    fputs(sim::show_fixture(s.fixture, path, !topology_only).c_str(), stdout);
    // Nothing was changed, so this normally writes nothing; it creates the file when the default
    // fixture was shown.
    return s.close(false);
}

int cmd_fault(const std::string &path, const std::vector<std::string> &args)
{
    sim::Fault fault;
    std::string error;
    // The arguments are parsed before the Session opens, so a mistyped fault neither waits for the
    // lock nor creates a file.
    if (!sim::parse_fault(args, &fault, &error))
        return usage_error("fault", error);
    Session s(path);
    if (int rc = s.open())
        return rc;
    s.fixture.add_fault(fault);
    // Passing false leaves the decision to the revision, which add_fault() has to move for the
    // fault to reach the file.
    return s.close(false, "fault " + sim::fault_text(fault) + "\n");
}

int cmd_clear(const std::string &path, const std::vector<std::string> &args)
{
    if (args.size() > 1)
        return usage_error("clear", "unexpected argument '" + args[1] + "'");
    // Stays null when no name is given, which below stands for every fault.
    const sim::FaultInfo *only = nullptr;
    if (!args.empty()) {
        for (const sim::FaultInfo &info : sim::fault_table())
            if (args[0] == info.name)
                only = &info;
        // An unknown name is refused rather than reported as 0 faults cleared, so a typing error
        // does not pass for success.
        if (!only)
            return usage_error("clear", "unknown fault '" + args[0] + "'");
    }
    Session s(path);
    if (int rc = s.open())
        return rc;
    std::vector<sim::Fault> kept;
    // Collects what stays: without a name nothing does, with one the faults of other kinds do. Of
    // three faults, two of the named kind, one is kept and 3 - 1 = 2 are reported as cleared.
    for (const sim::Fault &f : s.fixture.faults)
        if (only && f.kind != only->kind)
            kept.push_back(f);
    size_t cleared = s.fixture.faults.size() - kept.size();
    std::string done = std::to_string(cleared) + " fault(s) cleared\n";
    s.fixture.faults = kept;
    // The list was assigned directly, so close() must be told of the change. When none matched, an
    // existing file is not rewritten, but the count of 0 is still printed.
    return s.close(cleared > 0, done);
}

int cmd_import(const std::string &path, const std::vector<std::string> &args)
{
    uint8_t bus, devfn, from_bus, from_devfn;
    // Either two arguments, or four with --from in third place; the option is not accepted before
    // FILE.
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--from"))
        return usage_error("import", "expected BUS:DEV.FN FILE [--from BUS:DEV.FN]");
    if (!saveformat::parse_address(args[0], &bus, &devfn))
        return usage_error("import", "bad address '" + args[0] + "' (BUS:DEV.FN, as 02:00.1)");
    // Without --from, the block looked up in the dump has the same address as the function that
    // receives it.
    from_bus = bus;
    from_devfn = devfn;
    if (args.size() == 4 && !saveformat::parse_address(args[3], &from_bus, &from_devfn))
        return usage_error("import", "bad address '" + args[3] + "' (BUS:DEV.FN, as 02:00.1)");
    std::string text, error;
    // The dump is read and checked before the Session opens, so other runs are not kept waiting
    // while it is read.
    if (!saveformat::read_input(args[1], &text, &error)) {
        fprintf(stderr, "fixture import: cannot read %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (!sim::dump_registers(text, from_bus, from_devfn, &bytes, &error)) {
        fprintf(stderr, "fixture import: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    Session s(path);
    if (int rc = s.open())
        return rc;
    // The address is resolved through the current bus numbering, not through the PATH in the
    // fixture file. A negative target means that no function answers there.
    int index = s.fixture.route(bus, devfn).target;
    if (index < 0) {
        fprintf(stderr, "fixture import: no function answers at %s\n", args[0].c_str());
        return 1;
    }
    // This alters the fixture in memory alone. The refusal below returns without close(), which is
    // what leaves the file as it was.
    sim::import_registers(&s.fixture.functions[index], bytes);
    // A dump whose header type makes a bridge with functions behind it a
    // plain function (or the reverse) leaves a fixture that does not load.
    if (!sim::fixture_loads(s.fixture, &error)) {
        fprintf(stderr, "fixture import: refused, the fixture would not load: %s; %s is left as it was\n",
                error.c_str(), path.c_str());
        return 1;
    }
    // True is passed because the registers were written into the function directly, and the save
    // must not depend on the revision having moved.
    return s.close(true, saveformat::address_text(bus, devfn) + ": " + std::to_string(bytes.size()) +
                             " registers imported from " + args[1] + "\n");
}

int cmd_power(const std::string &path, const std::vector<std::string> &args)
{
    if (args.size() != 2)
        return usage_error("power", "expected SLOT on|off");
    const std::string &slot = args[0];
    // Once this has passed, the slot is "1", "2", "A" or "a", which the loop below relies on.
    if (slot != "1" && slot != "2" && slot != "A" && slot != "a")
        return usage_error("power", "bad slot '" + slot + "' (1, 2 or A)");
    if (args[1] != "on" && args[1] != "off")
        return usage_error("power", "expected on or off, not '" + args[1] + "'");
    bool on = args[1] == "on";
    Session s(path);
    if (int rc = s.open())
        return rc;
    std::string done;
    // For "A" atoi() gives 0, which matches neither slot, so the letter is tested by itself. Slot
    // 1 is switched before slot 2. A slot for which set_slot_power() returns false is reported as
    // "off: power fault", and the exit status does not reflect it.
    for (int n = 1; n <= 2; ++n)
        if (slot == "A" || slot == "a" || atoi(slot.c_str()) == n)
            done += "slot " + std::to_string(n) +
                    (s.fixture.set_slot_power(n, on) ? (on ? " on\n" : " off\n") : " off: power fault\n");
    // The revision decides on the save, so switching a slot to the state it already has need not
    // rewrite the file.
    return s.close(false, done);
}

int cmd_diff(const std::string &path, const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return usage_error("diff", "expected SAVEFILE");
    std::string text, why;
    if (!saveformat::read_input(args[0], &text, &why)) {
        fprintf(stderr, "fixture diff: cannot read %s\n", why.c_str());
        // Status 2, where the import command gives 1 for an unreadable file, because here 1 means
        // that differences were found.
        return 2;
    }
    std::vector<saveformat::Record> records;
    saveformat::Error error;
    if (!saveformat::parse_save_file(text, &records, &error)) {
        if (error.line)
            fprintf(stderr, "fixture diff: %s:%d: %s\n", args[0].c_str(), error.line, error.message.c_str());
        else
            fprintf(stderr, "fixture diff: %s: %s\n", args[0].c_str(), error.message.c_str());
        return 2;
    }
    Session s(path);
    if (int rc = s.open())
        return rc;
    std::string report;
    bool same = sim::diff_records(s.fixture, records, &report);
    // The report goes out before close(), so it is seen even if saving a newly created fixture
    // then fails.
    fputs(report.c_str(), stdout);
    // A failed save gives status 2 and takes precedence over the outcome of the comparison.
    if (int rc = s.close(false))
        return rc;
    return same ? 0 : 1;
}

int cmd_serve(const std::string &path, const std::vector<std::string> &args)
{
    sim::ServeOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option that stands last without its value matches none of the branches that need one,
        // and ends up as an unexpected argument. When an option is repeated, the last value
        // counts.
        bool has_value = i + 1 < args.size();
        if (args[i] == "--firmware" && has_value)
            options.firmware = args[++i];
        else if (args[i] == "--controller" && has_value)
            options.controller = args[++i];
        else if (args[i] == "--log" && has_value)
            options.log = args[++i];
        else if (args[i] == "--idle" && has_value) {
            const std::string &text = args[++i];
            char *end = nullptr;
            unsigned long seconds = strtoul(text.c_str(), &end, 10);
            // strtoul() by itself would accept leading blanks and a sign, so the first character
            // must be a digit: " 5" and "-5" are refused. "60s" fails on *end, and a number too
            // large for the type comes back as its maximum, which is above 86400.
            if (text.empty() || !isdigit((unsigned char)text[0]) || *end || seconds > 86400)
                return usage_error("serve", "--idle takes seconds, 0 to 86400, not '" + text + "'");
            options.idle_limit_s = (unsigned)seconds;
        } else if (args[i] == "--once")
            options.once = true;
        else
            return usage_error("serve", "unexpected argument '" + args[i] + "'");
    }
    // Either service may run alone, but with neither there would be nothing to serve.
    if (options.firmware.empty() && options.controller.empty())
        return usage_error("serve", "expected --firmware 127.0.0.1:PORT, --controller 127.0.0.1:PORT or both");
    // The path is passed on as it is; no Session is opened here, so this function itself holds no
    // lock.
    return sim::serve(path, options);
}

// The controller alone, as `serve --controller` with the log lines unnamed.
int cmd_controller(const std::string &path, const std::vector<std::string> &args)
{
    sim::ServeOptions options;
    options.bare_names = true;
    for (size_t i = 0; i < args.size(); ++i) {
        // --listen fills the same option as `serve --controller`; options.firmware is left as it
        // was constructed.
        if (args[i] == "--listen" && i + 1 < args.size())
            options.controller = args[++i];
        else if (args[i] == "--once")
            options.once = true;
        else
            return usage_error("controller", "unexpected argument '" + args[i] + "'");
    }
    if (options.controller.empty())
        return usage_error("controller", "expected --listen 127.0.0.1:PORT");
    return sim::serve(path, options);
}

// main() compares the names exactly and in this order. A new command needs an entry here for
// dispatch and its own help, and a line in kUsage to be listed.
const Command kCommands[] = {
    {"init", "Usage: fixture init [--force]\n"
             "Write the default fixture to the fixture file. An existing file is kept\n"
             "unless --force is given.\n",
     cmd_init},
    {"show", "Usage: fixture show [--topology]\n"
             "Print the slots, the faults, the topology (live addresses, bus numbers,\n"
             "slots) and every function's registers as lspci -xxx prints them; with\n"
             "--topology, no registers.\n",
     cmd_show},
    {"fault", nullptr, cmd_fault},
    {"clear", "Usage: fixture clear [NAME]\n"
              "Remove every injected fault, or only the faults named NAME.\n",
     cmd_clear},
    {"import", "Usage: fixture import BUS:DEV.FN FILE [--from BUS:DEV.FN]\n"
               "Take the registers of the function BUS:DEV.FN (or of the one given with\n"
               "--from) from FILE, an lspci -xxx (256 bytes) or lspci -x (64 bytes) dump,\n"
               "into the function that answers at the live address BUS:DEV.FN. Its\n"
               "read-only bytes take the dump's values also as power-on values; write\n"
               "masks are kept.\n",
     cmd_import},
    {"power", "Usage: fixture power SLOT on|off\n"
              "Switch the power of slot 1, 2 or A (both), as the slot power controller does.\n"
              "A slot without power makes its functions absent; power brings them back at\n"
              "their power-on values.\n",
     cmd_power},
    {"diff", "Usage: fixture diff SAVEFILE\n"
             "Compare the live registers of every function in SAVEFILE (as kepmora writes\n"
             "it) with the saved values and print each difference. Write-1-to-clear bits,\n"
             "which no write can put back, are listed apart and do not count.\n"
             "Exit status: 0 no difference, 1 differences, 2 SAVEFILE cannot be read,\n"
             "is malformed or holds no record.\n",
     cmd_diff},
    {"serve", "Usage: fixture serve [--firmware 127.0.0.1:PORT] [--controller 127.0.0.1:PORT]\n"
              "                     [--log FILE] [--idle SECONDS] [--once]\n"
              "Hold the fixture file (and its lock) and serve on TCP ports of the loopback\n"
              "address, one connection each at a time: with --firmware the PCI BIOS for\n"
              "PCILINK.COM (each request one int 1Ah call, answered by the handlers of the\n"
              "simulated tools, faults included), with --controller the slot power\n"
              "controller as on COM1 of the simulated tools. PORT 0 takes a free port; the\n"
              "ports are printed. The fixture is saved after every call or frame that\n"
              "changed it, before the answer goes out. --log FILE writes each call with\n"
              "its registers in and out, each frame and each refused request, after the\n"
              "milliseconds since the entry before it; it must not be the fixture file or\n"
              "its lock. A second client of a service is told it is busy and closed;\n"
              "one that has sent nothing for SECONDS (--idle, default 60; 0: never)\n"
              "gives way to a new client. A client that does not read what it is sent\n"
              "is closed once 64 KiB of it wait. Ends on SIGINT or SIGTERM, or with\n"
              "--once when the last connection closes. A DOSBox serial port of type\n"
              "nullmodem (server:127.0.0.1 port:PORT transparent:1) connects to a port.\n",
     cmd_serve},
    {"controller", "Usage: fixture controller --listen 127.0.0.1:PORT [--once]\n"
                   "Serve the fixture's slot power controller on a TCP port of the loopback\n"
                   "address, one connection at a time (a second client is told it is busy),\n"
                   "until stopped (with --once, until the first connection ends), holding\n"
                   "the fixture file as `fixture serve --controller` does, with its limits.\n"
                   "Each frame is acted on as on COM1 of the simulated tools and logged; PORT\n"
                   "0 takes a free port. A DOSBox serial port of type nullmodem\n"
                   "(server:127.0.0.1 port:PORT transparent:1) connects to it.\n",
     cmd_controller},
};

// Built from fault_table(), the table that `clear` searches for names, so a fault added there
// shows up in this help without a change here.
std::string fault_help()
{
    std::string out =
        "Usage: fixture fault NAME [ARGS]\n"
        "Inject a fault; it stays in the fixture file until `fixture clear`.\n"
        "BUS:DEV.FN is a live address (02:00.1), REG and STATUS are hex (0x0e or 0e).\n\n";
    for (const sim::FaultInfo &info : sim::fault_table()) {
        // A space is added just when the fault takes arguments. info.args is dereferenced, so a
        // fault without arguments needs an empty string there, not null.
        std::string synopsis = std::string(info.name) + (*info.args ? " " : "") + info.args;
        char line[256];
        // The synopsis is padded to 36 characters to align the descriptions; a longer one pushes
        // its description to the right. snprintf() cuts a line that would exceed the buffer.
        snprintf(line, sizeof line, "  %-36s %s\n", synopsis.c_str(), info.help);
        out += line;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string path;
    // The file option is recognised before the command alone; after it, the words belong to the
    // command. Given more than once, the last one counts.
    while (!args.empty() && (args[0] == "--file" || args[0] == "-f")) {
        if (args.size() < 2) {
            fputs(kUsage, stderr);
            return 1;
        }
        path = args[1];
        // Removes the option and its value, so that args[0] is again the next word to examine.
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        fputs(kUsage, stderr);
        return 1;
    }
    // Answered before the fixture path is worked out, so help needs neither a file nor the
    // environment.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    // An empty path given with --file is treated like none at all.
    if (path.empty())
        path = sim::fixture_path();
    for (const Command &c : kCommands) {
        if (args[0] != c.name)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // A help flag anywhere among the arguments wins over running the command, so `power 1 off
        // --help` switches nothing.
        for (const std::string &a : rest)
            if (a == "--help" || a == "-h") {
                // The temporary string from fault_help() lives until the end of this statement, so
                // its c_str() stays valid throughout the fputs() call.
                fputs(c.help ? c.help : fault_help().c_str(), stdout);
                return 0;
            }
        return c.run(path, rest);
    }
    fprintf(stderr, "fixture: unknown command '%s'\n\n%s", args[0].c_str(), kUsage);
    return 1;
}
