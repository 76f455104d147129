// The `fixkit-savefile` command: save files to and from lspci dumps, and compared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "savefile.h"
#include "saveformat.h"

namespace {

using saveformat::write_all;

// Goes to standard output with status 0 when help is asked for, and to standard error with status
// 2 when the command is missing or unknown. The list of commands is written by hand, so a new
// entry in kCommands needs a line here too.
const char *kUsage =
    "Usage: fixkit-savefile COMMAND ARGS\n"
    "Read, convert and compare the save files that kepmora writes and relanto reads.\n"
    "\n"
    "Commands:\n"
    "  lspci SAVEFILE [-o DUMP]     the save file as an lspci -xxx dump, which\n"
    "                               lspci -F DUMP -vvv decodes\n"
    "  from-lspci DUMP [--bridges BB:DD.F] [--full-space] [-o SAVEFILE]\n"
    "                               the save file kepmora would write on the machine\n"
    "                               of an lspci -xxx dump\n"
    "  diff A B                     compare two save files register by register\n"
    "\n"
    "A file named - is standard input. COMMAND --help describes one command;\n"
    "fixkit-savefile --version prints its version.\n"
    "Exit status: 0 done (diff: no differences), 1 diff: differences, 2 bad\n"
    "arguments, an input that cannot be read or is malformed, or an output that\n"
    "cannot be written; nothing is written then.\n";

const char *kLspciHelp =
    "Usage: fixkit-savefile lspci SAVEFILE [-o DUMP]\n"
    "Print the save file as an lspci -xxx dump: for each record a title line\n"
    "(BB:DD.F, class and IDs as numbers), its 256 or 64 bytes in rows of 16, and\n"
    "an empty line. Debian's lspci decodes it: lspci -F DUMP -vvv.\n"
    "\n"
    "  -o, --output DUMP   write the dump to DUMP (a regular file, replaced whole,\n"
    "                      only when all went well) instead of standard output\n"
    "\n"
    "Exit status: 0 done, 2 SAVEFILE cannot be read or is malformed (the message\n"
    "names its line), or DUMP cannot be written.\n";

// The two bridge identities are spelled out here, while the messages of records_from_dump build
// theirs from KIT_BRIDGE_IDENTITIES. A change to that table has to be repeated in this text.
const char *kFromLspciHelp =
    "Usage: fixkit-savefile from-lspci DUMP [--bridges BB:DD.F] [--full-space]\n"
    "                                  [-o SAVEFILE]\n"
    "Write the save file that kepmora would write on the machine of DUMP, the\n"
    "output of lspci -xxx (taken as root) or of fixkit-savefile lspci: the first\n"
    "bridge and the second bridge (device 8, function 0 on the first one's\n"
    "secondary bus) with 256 bytes each, then every function on the second\n"
    "bridge's secondary bus, in kepmora's scan order, with 64 bytes each (256\n"
    "with --full-space).\n"
    "\n"
    "  --bridges BB:DD.F      the first bridge, where the bridges are not of the\n"
    "                         kit's identities (1011:0024, 8086:b152); the second\n"
    "                         must then be a PCI-to-PCI bridge of any identity\n"
    "  --full-space           all 256 bytes of each card function too, so that\n"
    "                         relanto 2 restores what lies past the standard\n"
    "                         header (capabilities: MSI, power management)\n"
    "  -o, --output SAVEFILE  write to SAVEFILE (a regular file, replaced whole,\n"
    "                         only when all went well) instead of standard output\n"
    "\n"
    "Without --bridges the pair is found as kepmora finds it: two bridges of one of\n"
    "the kit's identities, the one on the lower bus first. Functions of PCI domains\n"
    "other than 0 are left out, as the kit reaches domain 0 only. A dump that lacks\n"
    "bytes the save file needs (lspci -x of a bridge, or of a card function with\n"
    "--full-space) is refused.\n"
    "\n"
    "Exit status: 0 done, 2 DUMP cannot be read, is malformed or does not hold the\n"
    "bridge pair (the message names the line or function), or SAVEFILE cannot be\n"
    "written.\n";

const char *kDiffHelp =
    "Usage: fixkit-savefile diff A B\n"
    "Compare two save files record by record (functions matched by address) and\n"
    "register by register, the registers of the standard headers (and 40h-43h of\n"
    "the kit's bridges) by name, each difference as 'BB:DD.F RR name: A's value ->\n"
    "B's value'. Records that only one file holds, records of different lengths\n"
    "and records in another order count as differences. Error bits of the status\n"
    "and secondary status registers and bridge control's discard timer status\n"
    "(write-1-to-clear: no write puts them back, so a restore cannot) are listed\n"
    "apart and not counted; cmp tells whether two files are byte for byte the same.\n"
    "\n"
    "Exit status: 0 no differences, 1 differences, 2 A or B cannot be read or is\n"
    "malformed (the message names the line).\n";

// Returns the exit status for bad arguments, so that a command can report and leave in one
// statement and parse_args can store the result in its status.
int usage_error(const std::string &command, const std::string &message)
{
    fprintf(stderr, "fixkit-savefile %s: %s (fixkit-savefile %s --help)\n", command.c_str(), message.c_str(),
            command.c_str());
    return 2;
}

// For messages and the diff report only; reading and writing take the path as given, where "-"
// keeps its meaning.
std::string display_name(const std::string &path)
{
    return path == "-" ? "<stdin>" : path;
}

// A line of 0 stands for an error that belongs to no single line, such as a dump without
// functions, and is left out of the prefix. Otherwise the form is file:line: message.
int input_error(const std::string &path, const savefile::Error &error)
{
    if (error.line > 0)
        fprintf(stderr, "%s:%d: %s\n", display_name(path).c_str(), error.line, error.message.c_str());
    else
        fprintf(stderr, "%s: %s\n", display_name(path).c_str(), error.message.c_str());
    return 2;
}

// Prints the failure itself, so callers just return 2. The path is not added here: the text from
// saveformat::read_input follows "cannot read" directly and has to name the file.
bool read_input(const std::string &path, std::string *text)
{
    std::string error;
    if (saveformat::read_input(path, text, &error))
        return true;
    fprintf(stderr, "fixkit-savefile: cannot read %s\n", error.c_str());
    return false;
}

// Callers pass the path as the user typed it, not the link target or the temporary name that the
// failing call worked on.
int output_error(const std::string &path, const std::string &why)
{
    fprintf(stderr, "fixkit-savefile: cannot write %s: %s\n", path.c_str(), why.c_str());
    return 2;
}

// Standard output (no path, or "-"), or `path` replaced whole through a
// temporary file beside it. As the fixture file: a symbolic link stands for
// its target, which is replaced (the link stays), where the kernel would
// follow it (saveformat::follow_links); only a regular file is
// replaced, and not one made read-only; the new file keeps the old one's
// mode and, where it may, its owner.
int write_output(const std::string &path, const std::string &bytes)
{
    if (path.empty() || path == "-") {
        // The flush belongs to the check: fwrite may merely fill the buffer, and a full disk would
        // then show up after this function had already returned 0.
        if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || fflush(stdout) != 0) {
            fprintf(stderr, "fixkit-savefile: cannot write standard output: %s\n", strerror(errno));
            return 2;
        }
        return 0;
    }
    std::string target, why;
    if (!saveformat::follow_links(path, &target, &why))
        return output_error(path, why);
    struct stat st;
    // Looks at the target itself, since follow_links has already resolved what may be followed. A
    // link still found here is refused below with the ELOOP text. ENOENT means a new file is to be
    // made; other errors end the attempt before anything is created.
    bool replacing = lstat(target.c_str(), &st) == 0;
    if (!replacing && errno != ENOENT)
        return output_error(path, strerror(errno));
    if (replacing && !S_ISREG(st.st_mode))
        return output_error(path, S_ISLNK(st.st_mode) ? strerror(ELOOP)
                                                      : "not a regular file; -o replaces a regular file only "
                                                        "(- is standard output)");
    // A rename needs write permission on the directory, not on the file, so without this test a
    // read-only file would be replaced. The owner's write bit is tested separately because root
    // passes faccessat even on a file of mode 0444. AT_EACCESS asks for the effective user, the
    // one the later calls run as.
    if (replacing && (!(st.st_mode & S_IWUSR) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return output_error(path, "read-only; it is left as it was");
    // The temporary file lies in the target's own directory, because rename cannot cross file
    // systems. mkstemp writes the chosen name into this string, which is then used for the rename
    // or the removal.
    std::string tmp = target + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return output_error(path, strerror(errno));
    // The mask can be read only by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file with mode 0600, so the wanted mode must be set explicitly. A new
    // file gets what an ordinary creation would give, 0644 under a mask of 022; a replaced one
    // passes on its nine permission bits, without set-user-ID, set-group-ID or sticky.
    mode_t mode = replacing ? st.st_mode & 0777 : 0666 & ~mask;
    // Root may hand the file back to its owner; others keep their own.
    bool ok = !replacing || fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM;
    // The chain stops at the first failure, leaving its errno for the next line. The data is
    // synced before the rename so that a crash does not leave the target's name on a file whose
    // contents had not reached the disk.
    ok = ok && fchmod(fd, mode) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    // Saved now because close and unlink may change errno. After an fchown refused with EPERM it
    // can hold a stale value even though ok is true; that does no harm, as each later failure
    // overwrites err.
    int err = errno;
    // The descriptor is closed after a failure as well, but the first error is the one reported. A
    // close that fails after a good write still counts, as it can deliver a delayed write error.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Up to this step the old file is untouched; the rename swaps in the complete new one at once,
    // so a reader sees either the old contents or the new.
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return output_error(path, strerror(err));
    }
    return 0;
}

// A command's operands and the options it takes.
struct Args {
    // In the order given, with "-" and empty arguments among them; each command checks the number
    // itself.
    std::vector<std::string> operands;
    // Empty means that no -o was given, which write_output takes as standard output.
    std::string output;
    int first_bridge = -1;   // --bridges: bus << 8 | devfn
    bool full_space = false; // --full-space
};

// On false the message has been printed and the status set; on true the status is left alone. An
// option that the command does not take is reported as unknown. When an option is repeated, the
// last value stands.
bool parse_args(const std::string &command, const std::vector<std::string> &argv, bool takes_output,
                bool takes_bridges, Args *args, int *status)
{
    bool options = true;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &a = argv[i];
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            args->operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        // from-lspci's options: --bridges and --full-space.
        if (takes_bridges && a == "--full-space") {
            args->full_space = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        size_t eq = a.find('=');
        // Only long options are split at "=": --output=x becomes name and value, while -o=x stays
        // whole and is refused as unknown. The same goes for --full-space=1, which is no longer
        // the plain flag matched above.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        bool output = takes_output && (name == "-o" || name == "--output");
        if (!output && !(takes_bridges && name == "--bridges")) {
            *status = usage_error(command, "unknown option '" + a + "'");
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argv.size()) {
                *status = usage_error(command, name + " needs a value");
                return false;
            }
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // increment keeps the loop from reading it again as an option or operand.
            value = argv[++i];
        }
        // An empty value, as from --output=, must not pass: in args->output it would mean standard
        // output.
        if (value.empty()) {
            *status = usage_error(command, name + " needs a value");
            return false;
        }
        uint8_t bus, devfn;
        if (output) {
            args->output = value;
        } else if (saveformat::parse_address(value, &bus, &devfn)) {
            // 00:05.0 has devfn 5 << 3 = 0x28 and gives 0x0028. A parsed address is never
            // negative, so -1 remains free for "not given".
            args->first_bridge = bus << 8 | devfn;
        } else {
            *status = usage_error(command, "bad address '" + value + "' for --bridges (BB:DD.F, as 00:05.0)");
            return false;
        }
    }
    return true;
}

// The arguments of a command that converts one input file to -o or standard
// output, and the input's text; false with an exit status.
bool read_conversion(const std::string &command, const std::vector<std::string> &argv, bool takes_bridges,
                     Args *args, std::string *text, int *status)
{
    if (!parse_args(command, argv, true, takes_bridges, args, status))
        return false;
    if (args->operands.size() != 1) {
        *status = usage_error(command, "expected one input file");
        return false;
    }
    *status = 2;
    // The status was set to 2 beforehand for a read that fails. It still holds 2 on success, so
    // callers may use it only after false.
    return read_input(args->operands[0], text);
}

int cmd_lspci(const std::vector<std::string> &argv)
{
    Args args;
    std::string text;
    int status = 0;
    if (!read_conversion("lspci", argv, false, &args, &text, &status))
        return status;
    const std::string &path = args.operands[0];
    std::vector<savefile::Record> records;
    savefile::Error error;
    // The whole input is parsed before write_output is called, so a malformed save file leaves an
    // existing DUMP as it was.
    if (!saveformat::parse_save_file(text, &records, &error))
        return input_error(path, error);
    return write_output(args.output, saveformat::format_dump(records));
}

int cmd_from_lspci(const std::vector<std::string> &argv)
{
    Args args;
    std::string text;
    int status = 0;
    if (!read_conversion("from-lspci", argv, true, &args, &text, &status))
        return status;
    const std::string &path = args.operands[0];
    std::vector<savefile::Record> dump, records;
    savefile::Error error;
    // The records are worked out only from a dump that parsed. Both steps fill the same error, so
    // one return serves a syntax error with its line and a missing bridge pair without one.
    if (!saveformat::parse_dump(text, &dump, &error) ||
        !savefile::records_from_dump(dump, args.first_bridge, &records, &error, args.full_space))
        return input_error(path, error);
    return write_output(args.output, saveformat::format_save_file(records));
}

int cmd_diff(const std::vector<std::string> &argv)
{
    Args args;
    int status = 0;
    // With both switches false every option is refused, so what remains are operands.
    if (!parse_args("diff", argv, false, false, &args, &status))
        return status;
    if (args.operands.size() != 2)
        return usage_error("diff", "expected two save files, A and B");
    // Standard input read twice is a file compared with nothing.
    if (args.operands[0] == "-" && args.operands[1] == "-")
        return usage_error("diff", "standard input (-) can be only one of A and B");
    std::vector<savefile::Record> files[2];
    // A is read and parsed before B is opened, so when both are bad the message is about A.
    for (int i = 0; i < 2; ++i) {
        const std::string &path = args.operands[i];
        std::string text;
        if (!read_input(path, &text))
            return 2;
        savefile::Error error;
        if (!saveformat::parse_save_file(text, &files[i], &error))
            return input_error(path, error);
    }
    std::string report;
    int count = savefile::diff_records(files[0], display_name(args.operands[0]), files[1],
                                       display_name(args.operands[1]), &report);
    // A report that could not be written yields 2, ahead of the result of the comparison;
    // otherwise a script would take a lost report for a plain 0 or 1.
    if (int rc = write_output("", report))
        return rc;
    // The count itself cannot be the exit status: the system keeps eight bits of it, and 256
    // differences would read as 0.
    return count ? 1 : 0;
}

// The name is matched exactly against the first argument. run receives the arguments after the
// name and returns the exit status of the process.
struct Command {
    const char *name;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
};

const Command kCommands[] = {
    {"lspci", kLspciHelp, cmd_lspci},
    {"from-lspci", kFromLspciHelp, cmd_from_lspci},
    {"diff", kDiffHelp, cmd_diff},
};

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    for (const Command &c : kCommands) {
        if (args[0] != c.name)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // Help is looked for before the command parses anything, so it works beside missing or
        // wrong arguments and even in the place of an option's value. After "--" the word is an
        // operand, which allows a file named --help.
        for (const std::string &a : rest) {
            if (a == "--")
                break;
            if (a == "--help" || a == "-h") {
                fputs(c.help, stdout);
                return 0;
            }
        }
        return c.run(rest);
    }
    fprintf(stderr, "fixkit-savefile: unknown command '%s'\n\n%s", args[0].c_str(), kUsage);
    return 2;
}
