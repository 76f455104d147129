/*
 * Reads and writes the fixture's text form, and keeps that text in a file that several processes
 * may share. parse_fixture and format_fixture are the two halves of the format; load and save wrap
 * them with file checks, and both pass the fixture through fixture_loads, so save refuses what
 * load would reject. Neither takes the lock itself: a caller that loads, changes and saves must
 * hold lock() across the three steps, or another process's change can be lost. A second parser
 * picks one function's bytes out of an lspci dump.
 */
#include "fixfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

// Written at the top of each saved file. The parser drops comments and a save rebuilds the text
// from the Fixture, so comments added by hand do not survive a save.
const char *kHeading =
    "# Simulated PCI fixture: loaded and saved by every run of the simulated tools.\n"
    "#\n"
    "#   controller COM1|COM2|none    the port the slot power controller hangs on\n"
    "#   power SLOT on|off            slot 1 or 2 (slot 0, the motherboard, is always on)\n"
    "#   fault NAME [ARGS]            an injected fault, as `fixture fault` takes it\n"
    "#   function PATH slot N         a PCI function: PATH is DD.F (device in hex) on bus 0,\n"
    "#                                or a bridge's PATH, '/', DD.F behind that bridge\n"
    "#   RR: <value> | <power-on value> | <write mask> | <write-1-to-clear mask>\n"
    "#                                register row RR (00 to f0) of the function above,\n"
    "#                                16 hex bytes per column; a row of values alone is\n"
    "#                                read-only with those values at power-on; rows left\n"
    "#                                out are zero\n"
    "# '#' starts a comment.\n";

std::string hex_bytes(const uint8_t *b, int count)
{
    std::string out;
    char buf[4];
    for (int i = 0; i < count; ++i) {
        snprintf(buf, sizeof buf, "%02x", b[i]);
        if (i)
            out += ' ';
        out += buf;
    }
    return out;
}

std::vector<std::string> words_of(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

bool parse_hex_byte(const std::string &w, uint8_t *out)
{
    // Exactly two digits are required, so "5" and "0x5" both fail. The casts matter because
    // isxdigit is undefined for negative char values.
    if (w.size() != 2 || !isxdigit((unsigned char)w[0]) || !isxdigit((unsigned char)w[1]))
        return false;
    *out = (uint8_t)strtoul(w.c_str(), nullptr, 16);
    return true;
}

// "RR:" at the start of a line: the row's offset, or -1.
int row_offset(const std::string &line, size_t *after)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // For "  40: 86" the digits start at index 2, the result is 0x40 and `*after` is 5, just past
    // the colon. The length test comes first so that the later indexing stays inside the line.
    if (i + 3 > line.size() || line[i + 2] != ':' || !isxdigit((unsigned char)line[i]) ||
        !isxdigit((unsigned char)line[i + 1]))
        return -1;
    if (after)
        *after = i + 3;
    return (int)strtoul(line.substr(i, 2).c_str(), nullptr, 16);
}

// Takes the base class and subclass as one 16-bit code, such as 0x0604. An unlisted code gives
// nullptr, and lspci_title prints the number instead.
const char *class_name(uint32_t cls)
{
    struct Entry {
        uint16_t code;
        const char *name;
    };
    static const Entry names[] = {
        {0x0100, "SCSI storage controller"}, {0x0101, "IDE interface"}, {0x0106, "SATA controller"},
        {0x0180, "Mass storage controller"}, {0x0200, "Ethernet controller"},
        {0x0300, "VGA compatible controller"}, {0x0600, "Host bridge"}, {0x0601, "ISA bridge"},
        {0x0604, "PCI bridge"}, {0x0680, "Bridge"}, {0x0780, "Communication controller"},
        {0x0880, "System peripheral"}, {0x0c03, "USB controller"}, {0x0c05, "SMBus"},
        {0x0c80, "Serial bus controller"}, {0x1180, "Signal processing controller"},
    };
    for (const Entry &e : names)
        if (e.code == cls)
            return e.name;
    return nullptr;
}

}  // namespace

// `count` must be a multiple of 16, since a full row is read from `bytes` in each pass.
std::string lspci_rows(const uint8_t *bytes, int count)
{
    std::string out;
    char buf[16];
    for (int row = 0; row < count; row += 16) {
        snprintf(buf, sizeof buf, "%02x: ", row);
        out += buf + hex_bytes(bytes + row, 16) + "\n";
    }
    return out;
}

std::string lspci_title(const Fixture &fx, int index)
{
    uint8_t b[16];
    for (int r = 0; r < 16; ++r)
        b[r] = fx.peek(index, (uint8_t)r);
    // PCI stores these fields low byte first, so the higher offset goes in front: bytes 86 80 at
    // offset 0 print as vendor 8086.
    uint32_t cls = (uint32_t)b[0x0B] << 8 | b[0x0A];
    char buf[96];
    const char *name = class_name(cls);
    std::string out;
    if (name) {
        out = name;
    } else {
        snprintf(buf, sizeof buf, "Class %04x", cls);
        out = buf;
    }
    snprintf(buf, sizeof buf, ": Device %02x%02x:%02x%02x", b[1], b[0], b[3], b[2]);
    out += buf;
    // Revision 0 is left out of the title.
    if (b[8]) {
        snprintf(buf, sizeof buf, " (rev %02x)", b[8]);
        out += buf;
    }
    return out;
}

std::string format_fixture(const Fixture &fx)
{
    std::string out = kHeading;
    out += "\n";
    out += std::string("controller ") +
           (fx.controller == Port::Com1 ? "COM1" : fx.controller == Port::Com2 ? "COM2" : "none") + "\n";
    for (int s = 1; s <= 2; ++s)
        out += "power " + std::to_string(s) + (fx.slot_power[s] ? " on\n" : " off\n");
    for (const Fault &f : fx.faults)
        out += "fault " + fault_text(f) + "\n";
    for (size_t i = 0; i < fx.functions.size(); ++i) {
        const Function &f = fx.functions[i];
        // The title follows a '#', so it is there for the reader and is dropped on load.
        out += "\nfunction " + f.path + " slot " + std::to_string(f.slot) + "   # " +
               lspci_title(fx, (int)i) + "\n";
        char buf[16];
        for (int row = 0; row < 256; row += 16) {
            snprintf(buf, sizeof buf, "%02x: ", row);
            // Rows go out with the full four columns, even when zero, so a reload does not depend
            // on the rules for missing rows or single columns.
            out += buf + hex_bytes(&f.value[row], 16) + " | " + hex_bytes(&f.power_on[row], 16) + " | " +
                   hex_bytes(&f.wmask[row], 16) + " | " + hex_bytes(&f.w1c[row], 16) + "\n";
        }
    }
    return out;
}

// Builds the fixture in a local and copies it to `*out` after the links check out, so on failure
// `*out` is unchanged and `*line_no` and `*error` are set. Problems stop the parse at the first
// one found.
bool parse_fixture(const std::string &text, Fixture *out, int *line_no, std::string *error)
{
    Fixture fx;
    // Slots are powered and the controller is on COM1 unless the file says
    // otherwise.
    fx.slot_power[2] = true;
    std::vector<int> function_lines;
    std::vector<std::vector<bool>> rows_seen;
    // Indexed by slot number. Entry 0 just fills the place, as a power line accepts slots 1 and 2.
    bool seen_power[3] = {true, false, false};
    bool seen_controller = false;
    std::istringstream in(text);
    std::string raw;
    int n = 0;
    auto fail = [&](const std::string &message) {
        *line_no = n;
        *error = message;
        return false;
    };
    while (std::getline(in, raw)) {
        ++n;
        std::string line = raw;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The cut is made at the first '#' wherever it stands, so no path or fault argument can
        // contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line = line.substr(0, hash);
        std::vector<std::string> words = words_of(line);
        if (words.empty())
            continue;
        size_t after = 0;
        // Rows are recognized by their colon before the keywords are looked at. No keyword has a
        // colon as its third character, so the two cannot be confused.
        int row = row_offset(line, &after);
        if (row >= 0) {
            if (fx.functions.empty())
                return fail("register row before any 'function' line");
            // Offset 48 is 72 in decimal and leaves 8, so it is refused. What passes is 00 to f0,
            // which keeps row / 16 below 16 and the 16 bytes inside the register arrays. The 10 in
            // the message is hex.
            if (row % 16)
                return fail("register row offset " + line.substr(0, after - 1) + " is not a multiple of 10");
            // rows_seen grows together with fx.functions, so its last entry belongs to the
            // function this row is for.
            if (rows_seen.back()[row / 16])
                return fail("register row " + line.substr(after - 3, 2) + " given twice");
            rows_seen.back()[row / 16] = true;
            Function &f = fx.functions.back();
            std::vector<std::string> columns;
            std::string rest = line.substr(after);
            size_t pos = 0;
            // Splits at each bar and keeps empty pieces. A bar at the end of a line therefore adds
            // an empty column, which fails the column count or the check for 16 bytes.
            for (;;) {
                size_t bar = rest.find('|', pos);
                columns.push_back(rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
                if (bar == std::string::npos)
                    break;
                pos = bar + 1;
            }
            if (columns.size() != 1 && columns.size() != 4)
                return fail("register row needs 1 column (values) or 4 (value | power-on | write mask | "
                            "write-1-to-clear), not " + std::to_string(columns.size()));
            uint8_t *targets[4] = {&f.value[row], &f.power_on[row], &f.wmask[row], &f.w1c[row]};
            static const char *column_names[4] = {"value", "power-on", "write mask", "write-1-to-clear"};
            for (size_t c = 0; c < columns.size(); ++c) {
                std::vector<std::string> bytes = words_of(columns[c]);
                if (bytes.size() != 16)
                    return fail(std::string("register row ") + line.substr(after - 3, 2) + ": " +
                                column_names[c] + " column has " + std::to_string(bytes.size()) +
                                " bytes, not 16");
                for (int k = 0; k < 16; ++k)
                    if (!parse_hex_byte(bytes[k], &targets[c][k]))
                        return fail(std::string("register row ") + line.substr(after - 3, 2) + ": '" +
                                    bytes[k] + "' in the " + column_names[c] +
                                    " column is not a two-digit hex byte");
            }
            // A lone column also sets the power-on values; both masks keep what a new Function
            // starts with.
            if (columns.size() == 1)
                for (int k = 0; k < 16; ++k)
                    f.power_on[row + k] = f.value[row + k];
            continue;
        }
        const std::string &what = words[0];
        if (what == "function") {
            if (words.size() != 4 || words[2] != "slot" || (words[3] != "0" && words[3] != "1" && words[3] != "2"))
                return fail("expected 'function PATH slot 0|1|2'");
            Function f;
            f.path = words[1];
            // Lower case makes "1F.0" and "1f.0" the same path.
            for (char &c : f.path)
                c = (char)tolower((unsigned char)c);
            f.slot = atoi(words[3].c_str());
            fx.functions.push_back(f);
            // Kept in step with fx.functions, so that a function's index finds its line when
            // link() fails after the reading is over.
            function_lines.push_back(n);
            rows_seen.emplace_back(16, false);
        } else if (what == "power") {
            if (words.size() != 3 || (words[1] != "1" && words[1] != "2") || (words[2] != "on" && words[2] != "off"))
                return fail("expected 'power 1|2 on|off'");
            int slot = atoi(words[1].c_str());
            if (seen_power[slot])
                return fail("power of slot " + words[1] + " given twice");
            seen_power[slot] = true;
            fx.slot_power[slot] = words[2] == "on";
        } else if (what == "controller") {
            if (words.size() != 2 || (words[1] != "COM1" && words[1] != "COM2" && words[1] != "none"))
                return fail("expected 'controller COM1|COM2|none'");
            if (seen_controller)
                return fail("controller given twice");
            seen_controller = true;
            fx.controller = words[1] == "COM1" ? Port::Com1 : words[1] == "COM2" ? Port::Com2 : Port::None;
        } else if (what == "fault") {
            Fault f;
            std::string message;
            if (!parse_fault(std::vector<std::string>(words.begin() + 1, words.end()), &f, &message))
                return fail(message);
            fx.faults.push_back(f);
        } else {
            return fail("unknown line '" + words[0] + "' (expected controller, power, fault, function or a "
                        "register row)");
        }
    }
    std::string message;
    size_t bad = 0;
    // Runs after the last line, when the whole list of functions is known. On failure `bad` is the
    // index of the function at fault, which is turned back into its line; without functions the
    // last line read is reported.
    if (!fx.link(&message, &bad)) {
        n = function_lines.empty() ? n : function_lines[bad];
        return fail(message);
    }
    *out = fx;
    return true;
}

// Looks for the line whose first word is the wanted address, then collects the rows directly below
// it. `*bytes` is written on success alone.
bool parse_lspci_block(const std::string &text, uint8_t bus, uint8_t devfn, std::vector<uint8_t> *bytes,
                       std::string *error)
{
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    std::vector<uint8_t> got;
    std::string wanted = address_text(bus, devfn);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t after = 0;
        int row = row_offset(line, &after);
        // A title such as "00:1f.0" also looks like row 00 to row_offset, so rows count only once
        // the wanted title has been found.
        if (inside && row >= 0) {
            // The offset must equal the number of bytes collected so far: 00 first, then 10, then
            // 20. This catches missing, repeated and swapped rows alike.
            if (row != (int)got.size()) {
                *error = "rows of " + wanted + " are out of order";
                return false;
            }
            std::vector<std::string> ws = words_of(line.substr(after));
            if (ws.size() != 16) {
                *error = "a row of " + wanted + " has " + std::to_string(ws.size()) + " bytes, not 16";
                return false;
            }
            for (const std::string &w : ws) {
                uint8_t b;
                if (!parse_hex_byte(w, &b)) {
                    *error = "'" + w + "' in a row of " + wanted + " is not a hex byte";
                    return false;
                }
                got.push_back(b);
            }
            // Stops after the first 256 bytes, so the extended rows of a longer dump are not read.
            if (got.size() >= 256)
                break;
            continue;
        }
        // A blank line or other text ends the block, so the rows must follow the title without a
        // gap.
        if (inside)
            break;
        std::vector<std::string> ws = words_of(line);
        uint8_t b, df;
        if (!ws.empty() && parse_address(ws[0], &b, &df) && b == bus && df == devfn)
            inside = true;
    }
    if (!inside) {
        *error = "no function " + wanted + " in the dump";
        return false;
    }
    // A dump cut off after 5 rows has 80 bytes and is refused, rather than imported in part.
    if (got.size() != 64 && got.size() != 256) {
        *error = "the dump of " + wanted + " has " + std::to_string(got.size() / 16) +
                 " rows; expected 4 (lspci -x) or 16 (lspci -xxx)";
        return false;
    }
    *bytes = got;
    return true;
}

std::string fixture_path()
{
    const char *env = getenv("PCIFIX_FIXTURE");
    // An empty variable counts as unset. The default name is relative, so it depends on the
    // current folder.
    return env && *env ? env : "fixture.txt";
}

namespace {

// `path` with every symbolic link of its last part followed; a loop is left
// to open() to report.
std::string follow_links(std::string path)
{
    // The limit ends a loop of links. A path that does not exist also ends the walk, so a dangling
    // link yields its missing target, and a save creates that file instead of replacing the link.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        // Some file systems report a link size of 0, hence the fallback of 255. The spare room
        // shows truncation: a result that fills the buffer may be cut short and is not used.
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0 || (size_t)n >= buf.size())
            break;
        std::string link(buf.data(), (size_t)n);
        size_t slash = path.rfind('/');
        // A relative link counts from the folder of the link itself: "/a/x" pointing to "b/y"
        // becomes "/a/b/y".
        if (link[0] != '/' && slash != std::string::npos)
            link = path.substr(0, slash + 1) + link;
        path = link;
    }
    return path;
}

std::string folder_of(const std::string &path)
{
    // "x.txt" gives ".", "/x.txt" gives "/" and "d/x.txt" gives "d".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char *kNotAFile = "not a regular file; the fixture is kept in a regular file";

std::string too_large(const std::string &path)
{
    return path + ": larger than " + std::to_string(kFixtureFileLimit >> 20) +
           " MiB; not a fixture file";
}

}  // namespace

bool fixture_loads(const Fixture &fixture, std::string *error)
{
    // An empty file parses without an error, so the lack of functions has to be caught here.
    if (fixture.functions.empty()) {
        *error = "no PCI function (an empty fixture file? `fixture init --force` writes the default)";
        return false;
    }
    // link() works on a copy because it is not const and the caller's fixture must stay as it is.
    Fixture linked = fixture;
    return linked.link(error);
}

// Reads path_ after the argument was moved into it, so path_ must be declared before target_.
// Links are resolved once here, so lock, load and save work on the same name even if a link
// changes later.
FixtureFile::FixtureFile(std::string path) : path_(std::move(path)), target_(follow_links(path_)) {}

// Waits until other holders let go. The lock is not counted: a second call returns true at once,
// and a single unlock() releases it.
bool FixtureFile::lock(std::string *error)
{
    if (lock_fd_ >= 0)
        return true;
    // The lock sits on a file of its own because save() replaces the target by a rename; a lock on
    // the target would stay with the old file.
    std::string name = target_ + ".lock";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = name + ": " + strerror(errno);
        return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
        // A signal can interrupt the wait, which is then started again.
        if (errno != EINTR) {
            *error = name + ": " + strerror(errno);
            close(fd);
            return false;
        }
    }
    lock_fd_ = fd;
    // Only a save that was cut short leaves one, and no save runs now.
    unlink((target_ + ".tmp").c_str());
    return true;
}

void FixtureFile::unlock()
{
    if (lock_fd_ >= 0) {
        // Closing the descriptor releases the flock. The lock file stays: if it were removed, a
        // waiting process could lock the old file while a newcomer created and locked another.
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

// Missing leaves `*error` untouched, so a caller can treat it apart from the failures. Messages
// name path_, as the user gave it, while target_ is what gets opened.
FixtureFile::Load FixtureFile::load(Fixture *fixture, std::string *error) const
{
    // Non-blocking, so that a FIFO is refused rather than waited on.
    int fd = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Missing;
        *error = path_ + ": " + strerror(errno);
        return Unreadable;
    }
    struct stat st;
    // Checked on the open descriptor, so the answer is about the very file that is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path_ + ": " + kNotAFile;
        return Unreadable;
    }
    if ((uint64_t)st.st_size > kFixtureFileLimit) {
        close(fd);
        *error = too_large(path_);
        return Unreadable;
    }
    std::string text;
    char buf[65536];
    ssize_t got = 0;
    // The file can grow after the size check, so the limit is applied again here; reading stops
    // soon after it is passed.
    while (text.size() <= kFixtureFileLimit && (got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buf, (size_t)got);
    }
    // Saved because close() may overwrite errno before the message is built.
    int read_errno = errno;
    close(fd);
    if (got < 0) {
        *error = path_ + ": " + strerror(read_errno);
        return Unreadable;
    }
    if (text.size() > kFixtureFileLimit) {
        *error = too_large(path_);
        return Unreadable;
    }
    int line = 0;
    std::string message;
    if (!parse_fixture(text, fixture, &line, &message)) {
        *error = path_ + ":" + std::to_string(line) + ": " + message;
        return Malformed;
    }
    // By now parse_fixture has filled `*fixture`, so on this failure the caller's object has
    // already changed.
    if (!fixture_loads(*fixture, &message)) {
        *error = path_ + ": " + message;
        return Malformed;
    }
    return Loaded;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old text or the new, whole. The temporary name is fixed, which is one more reason to
// hold the lock.
bool FixtureFile::save(const Fixture &fixture, std::string *error) const
{
    std::string why;
    if (!fixture_loads(fixture, &why)) {
        *error = path_ + ": not saved, it would not load: " + why;
        return false;
    }
    struct stat st;
    // lstat shows a link as a link. The name was resolved earlier, so one found here means a loop
    // or a later change, and it is refused rather than replaced.
    bool replacing = lstat(target_.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        *error = path_ + ": not saved: " + (S_ISLNK(st.st_mode) ? strerror(ELOOP) : kNotAFile);
        return false;
    }
    // A rename needs write permission on the folder, not on the file, so a read-only fixture would
    // be replaced without this test. The mode bit is looked at as well because root passes the
    // access check regardless.
    if (replacing && (!(st.st_mode & S_IWUSR) || faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)) {
        *error = path_ + ": read-only; the change is not saved";
        return false;
    }
    std::string text = format_fixture(fixture);
    if (text.size() > kFixtureFileLimit) {
        *error = path_ + ": not saved, it would not load: " + too_large(path_);
        return false;
    }
    std::string tmp = target_ + ".tmp";
    // Clears a leftover, since O_EXCL makes the open fail if the name exists.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = path_ + ": cannot save: " + tmp + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    if (replacing) {
        // Root may hand the file back to its owner; others keep their own.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            ok = false;
        // Comes after fchown, which can clear the set-id bits. For a new file the umask decides
        // the mode instead.
        if (fchmod(fd, st.st_mode & 07777) != 0)
            ok = false;
    }
    const char *p = text.data();
    size_t left = text.size();
    while (ok && left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (ok && fsync(fd) != 0)
        ok = false;
    // Some file systems report a failed write as late as close(), so its result counts too.
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), target_.c_str()) != 0)
        ok = false;
    if (!ok) {
        *error = path_ + ": cannot save: " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here does not fail the save.
    int dfd = open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace sim
