#include "fixture_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "saveformat.h"

namespace sim {

namespace {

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

const char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string *out, unsigned value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out += kHexDigits[(value >> shift) & 15];
}

// White space as isspace() has it in the "C" locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a hex digit, or -1.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9' ? (int8_t)(c - '0')
                       : c >= 'a' && c <= 'f' ? (int8_t)(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? (int8_t)(c - 'A' + 10)
                                              : (int8_t)-1;
    }
};
constexpr HexDigits kHexValue;

int hex_digit(char c) { return kHexValue.value[(unsigned char)c]; }

// The next word of [*p, end), white space around it skipped; false at the
// end.
bool next_word(const char **p, const char *end, const char **word, size_t *size)
{
    const char *q = *p;
    while (q < end && is_space(*q))
        ++q;
    if (q == end)
        return false;
    *word = q;
    while (q < end && !is_space(*q))
        ++q;
    *size = (size_t)(q - *word);
    *p = q;
    return true;
}

// The words of [p, end) into `out`.
void split_words(const char *p, const char *end, std::vector<std::string> *out)
{
    out->clear();
    const char *word;
    size_t size;
    while (next_word(&p, end, &word, &size))
        out->emplace_back(word, size);
}

// A row as this file writes it, " xx xx ... xx" after the colon for one
// column, with " | " between four: the bytes into `targets`, the columns into
// `columns`. False for anything else, which the general reader then takes.
bool parse_written_row(const char *p, const char *end, uint8_t *const targets[4], size_t *columns)
{
    const size_t column_size = 16 * 3 - 1;
    size_t size = (size_t)(end - p);
    size_t count = size == 1 + column_size ? 1 : size == 1 + 4 * column_size + 3 * 3 ? 4 : 0;
    if (count == 0 || *p++ != ' ')
        return false;
    for (size_t c = 0; c < count; ++c) {
        if (c > 0) {
            if (p[0] != ' ' || p[1] != '|' || p[2] != ' ')
                return false;
            p += 3;
        }
        for (int k = 0; k < 16; ++k, p += 3) {
            int high = hex_digit(p[0]), low = hex_digit(p[1]);
            if (high < 0 || low < 0 || (k < 15 && p[2] != ' '))
                return false;
            targets[c][k] = (uint8_t)(high << 4 | low);
        }
        --p;
    }
    *columns = count;
    return true;
}

bool parse_hex_byte(const char *w, size_t size, uint8_t *out)
{
    int high = size == 2 ? hex_digit(w[0]) : -1;
    int low = size == 2 ? hex_digit(w[1]) : -1;
    if (high < 0 || low < 0)
        return false;
    *out = (uint8_t)(high << 4 | low);
    return true;
}

// "RR:" at the start of the line [line, end): the row's offset, or -1; `after`
// is set to the character after the colon.
int row_offset(const char *line, const char *end, const char **after)
{
    const char *p = line;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (end - p < 3 || p[2] != ':' || hex_digit(p[0]) < 0 || hex_digit(p[1]) < 0)
        return -1;
    *after = p + 3;
    return hex_digit(p[0]) << 4 | hex_digit(p[1]);
}

}  // namespace

std::string lspci_title(const Fixture &fx, int index)
{
    uint8_t header[16];
    for (int r = 0; r < 16; ++r)
        header[r] = fx.peek(index, (uint8_t)r);
    return saveformat::lspci_title(header);
}

namespace {

// A function takes 16 rows of 4 + 4 * 47 + 3 * 3 + 1 characters and a line
// of its own.
constexpr size_t kFunctionText = 3328;

// Appends the text of a fixture file to `out`, and hands `out` to `flush`
// after the lines before the functions and after each function; false as
// soon as `flush` is.
template <typename Flush>
bool append_fixture(const Fixture &fx, std::string *out, Flush flush)
{
    *out += kHeading;
    *out += "\ncontroller ";
    *out += fx.controller == Port::Com1 ? "COM1" : fx.controller == Port::Com2 ? "COM2" : "none";
    *out += '\n';
    for (int s = 1; s <= 2; ++s) {
        *out += "power ";
        *out += (char)('0' + s);
        *out += fx.slot_power[s] ? " on\n" : " off\n";
    }
    for (const Fault &f : fx.faults) {
        *out += "fault ";
        *out += fault_text(f);
        *out += '\n';
    }
    if (!flush(out))
        return false;
    for (size_t i = 0; i < fx.functions.size(); ++i) {
        const Function &f = fx.functions[i];
        *out += "\nfunction ";
        *out += f.path;
        *out += " slot ";
        *out += std::to_string(f.slot);
        *out += "   # ";
        *out += lspci_title(fx, (int)i);
        *out += '\n';
        for (int row = 0; row < 256; row += 16) {
            append_hex(out, (unsigned)row, 2);
            *out += ": ";
            saveformat::append_row_bytes(out, &f.value[row]);
            *out += " | ";
            saveformat::append_row_bytes(out, &f.power_on[row]);
            *out += " | ";
            saveformat::append_row_bytes(out, &f.wmask[row]);
            *out += " | ";
            saveformat::append_row_bytes(out, &f.w1c[row]);
            *out += '\n';
        }
        if (!flush(out))
            return false;
    }
    return true;
}

bool write_all(int fd, const char *p, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

}  // namespace

std::string format_fixture(const Fixture &fx)
{
    std::string out;
    out.reserve(strlen(kHeading) + 1024 + 80 * fx.faults.size() + kFunctionText * fx.functions.size());
    append_fixture(fx, &out, [](std::string *) { return true; });
    return out;
}

namespace {

// Reads a fixture file a line at a time, so that it can be fed as it is
// read; the first malformed line ends it.
class FixtureReader {
public:
    // `functions` is room to keep for the functions, so that they are not
    // moved as they are read.
    explicit FixtureReader(size_t functions)
    {
        // Slots are powered and the controller is on COM1 unless the file
        // says otherwise.
        fx_.slot_power[2] = true;
        fx_.functions.reserve(functions);
    }
    // One line, without its '\n'.
    void line(const char *line, size_t size)
    {
        ++n_;
        if (ok_)
            ok_ = take(line, size);
    }
    bool finish(Fixture *out, int *line_no, std::string *error);

private:
    bool take(const char *line, size_t size);
    bool fail(const std::string &message)
    {
        error_ = message;
        bad_line_ = n_;
        return false;
    }

    Fixture fx_;
    std::vector<int> function_lines_;
    std::vector<uint16_t> rows_seen_;  // a bit for each row of each function
    bool seen_power_[3] = {true, false, false};
    bool seen_controller_ = false;
    std::vector<std::string> words_;
    int n_ = 0;  // lines so far
    bool ok_ = true;
    int bad_line_ = 0;
    std::string error_;
};

bool FixtureReader::take(const char *line, size_t size)
{
    Fixture &fx = fx_;
    std::vector<std::string> &words = words_;
    if (size > 0 && line[size - 1] == '\r')
        --size;
    if (const char *hash = static_cast<const char *>(memchr(line, '#', size)))
        size = (size_t)(hash - line);
    const char *const end = line + size;
    const char *p = line;
    while (p < end && is_space(*p))
        ++p;
    if (p == end)
        return true;
    const char *after = nullptr;
    int row = row_offset(line, end, &after);
    if (row >= 0) {
        std::string offset(after - 3, 2);
        if (fx.functions.empty())
            return fail("register row before any 'function' line");
        if (row % 16)
            return fail("register row offset " + std::string(line, after - 1) + " is not a multiple of 10");
        uint16_t bit = (uint16_t)(1u << (row / 16));
        if (rows_seen_.back() & bit)
            return fail("register row " + offset + " given twice");
        rows_seen_.back() |= bit;
        Function &f = fx.functions.back();
        uint8_t *const targets[4] = {&f.value[row], &f.power_on[row], &f.wmask[row], &f.w1c[row]};
        size_t columns = 1;
        if (!parse_written_row(after, end, targets, &columns)) {
            columns = 1;
            for (const char *c = after; c < end; ++c)
                columns += *c == '|';
            if (columns != 1 && columns != 4)
                return fail("register row needs 1 column (values) or 4 (value | power-on | write mask | "
                            "write-1-to-clear), not " + std::to_string(columns));
            static const char *column_names[4] = {"value", "power-on", "write mask", "write-1-to-clear"};
            const char *column = after;
            for (size_t c = 0; c < columns; ++c) {
                const char *column_end = static_cast<const char *>(memchr(column, '|', (size_t)(end - column)));
                if (!column_end)
                    column_end = end;
                const char *byte_at[16], *word;
                size_t byte_size[16], size;
                size_t count = 0;
                for (const char *q = column; next_word(&q, column_end, &word, &size); ++count)
                    if (count < 16) {
                        byte_at[count] = word;
                        byte_size[count] = size;
                    }
                if (count != 16)
                    return fail("register row " + offset + ": " + column_names[c] + " column has " +
                                std::to_string(count) + " bytes, not 16");
                for (int k = 0; k < 16; ++k)
                    if (!parse_hex_byte(byte_at[k], byte_size[k], &targets[c][k]))
                        return fail("register row " + offset + ": '" + std::string(byte_at[k], byte_size[k]) +
                                    "' in the " + column_names[c] + " column is not a two-digit hex byte");
                column = column_end + 1;
            }
        }
        if (columns == 1)
            memcpy(&f.power_on[row], &f.value[row], 16);
        return true;
    }
    split_words(p, end, &words);
    const std::string &what = words[0];
    if (what == "function") {
        if (words.size() != 4 || words[2] != "slot" || (words[3] != "0" && words[3] != "1" && words[3] != "2"))
            return fail("expected 'function PATH slot 0|1|2'");
        fx.functions.emplace_back();
        Function &f = fx.functions.back();
        f.path = words[1];
        for (char &c : f.path)
            c = (char)tolower((unsigned char)c);
        f.slot = words[3][0] - '0';
        function_lines_.push_back(n_);
        rows_seen_.push_back(0);
    } else if (what == "power") {
        if (words.size() != 3 || (words[1] != "1" && words[1] != "2") || (words[2] != "on" && words[2] != "off"))
            return fail("expected 'power 1|2 on|off'");
        int slot = words[1][0] - '0';
        if (seen_power_[slot])
            return fail("power of slot " + words[1] + " given twice");
        seen_power_[slot] = true;
        fx.slot_power[slot] = words[2] == "on";
    } else if (what == "controller") {
        if (words.size() != 2 || (words[1] != "COM1" && words[1] != "COM2" && words[1] != "none"))
            return fail("expected 'controller COM1|COM2|none'");
        if (seen_controller_)
            return fail("controller given twice");
        seen_controller_ = true;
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
    return true;
}

bool FixtureReader::finish(Fixture *out, int *line_no, std::string *error)
{
    std::string message;
    size_t bad = 0;
    if (ok_ && !fx_.link(&message, &bad)) {
        ok_ = false;
        error_ = message;
        bad_line_ = function_lines_.empty() ? n_ : function_lines_[bad];
    }
    if (!ok_) {
        *line_no = bad_line_;
        *error = error_;
        return false;
    }
    *out = std::move(fx_);
    return true;
}

// Feeds `reader` the lines of [p, end) and keeps in `partial` a last line
// that the next part of the text goes on with.
void feed_lines(FixtureReader *reader, const char *p, const char *end, std::string *partial)
{
    while (const char *newline = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)))) {
        if (partial->empty()) {
            reader->line(p, (size_t)(newline - p));
        } else {
            partial->append(p, newline);
            reader->line(partial->data(), partial->size());
            partial->clear();
        }
        p = newline + 1;
    }
    partial->append(p, end);
}

}  // namespace

bool parse_fixture(const std::string &text, Fixture *out, int *line_no, std::string *error)
{
    size_t functions = text.compare(0, 9, "function ") == 0;
    for (size_t at = text.find("\nfunction "); at != std::string::npos; at = text.find("\nfunction ", at + 1))
        ++functions;
    FixtureReader reader(functions);
    std::string partial;
    feed_lines(&reader, text.data(), text.data() + text.size(), &partial);
    if (!partial.empty())
        reader.line(partial.data(), partial.size());
    return reader.finish(out, line_no, error);
}

std::string fixture_path()
{
    const char *env = getenv("PCIFIX_FIXTURE");
    return env && *env ? env : "fixture.txt";
}

namespace {

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char *kNotAFile = "not a regular file; the fixture is kept in a regular file";
const char *kLockNotAFile = "not a regular file; the fixture's lock is a regular file, never a link";

std::string too_large(const std::string &path)
{
    return path + ": larger than " + std::to_string(kFixtureFileLimit >> 20) +
           " MiB; not a fixture file";
}

}  // namespace

bool fixture_loads(const Fixture &fixture, std::string *error)
{
    if (fixture.functions.empty()) {
        *error = "no PCI function (an empty fixture file? `fixture init --force` writes the default)";
        return false;
    }
    return fixture.links(error);
}

FixtureFile::FixtureFile(std::string path) : path_(std::move(path)), target_(saveformat::follow_links(path_)) {}

bool FixtureFile::lock(std::string *error)
{
    if (lock_fd_ >= 0)
        return true;
    // The lock is a regular file of its own: a link planted in its place
    // is never followed (a run as root would create its target anywhere),
    // and nothing else is opened.
    std::string name = target_ + ".lock";
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = name + ": " + kLockNotAFile;
        return false;
    }
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = name + ": " + (errno == ELOOP ? kLockNotAFile : strerror(errno));
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = name + ": " + kLockNotAFile;
        close(fd);
        return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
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
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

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
    // Read as it is parsed, a part at a time, so that the text is never held
    // whole: fresh pages cost more than the parse. A written function takes
    // some 3 KiB.
    FixtureReader reader((size_t)st.st_size / 2048 + 16);
    std::string partial;
    char buf[65536];
    size_t size = 0;
    ssize_t got = 0;
    while (size <= kFixtureFileLimit && (got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        size += (size_t)got;
        feed_lines(&reader, buf, buf + got, &partial);
    }
    int read_errno = errno;
    close(fd);
    if (got < 0) {
        *error = path_ + ": " + strerror(read_errno);
        return Unreadable;
    }
    if (size > kFixtureFileLimit) {
        *error = too_large(path_);
        return Unreadable;
    }
    if (!partial.empty())
        reader.line(partial.data(), partial.size());
    int line = 0;
    std::string message;
    if (!reader.finish(fixture, &line, &message)) {
        *error = path_ + ":" + std::to_string(line) + ": " + message;
        return Malformed;
    }
    if (!fixture_loads(*fixture, &message)) {
        *error = path_ + ": " + message;
        return Malformed;
    }
    return Loaded;
}

bool FixtureFile::save(const Fixture &fixture, std::string *error) const
{
    std::string why;
    if (!fixture_loads(fixture, &why)) {
        *error = path_ + ": not saved, it would not load: " + why;
        return false;
    }
    struct stat st;
    bool replacing = lstat(target_.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        *error = path_ + ": not saved: " + (S_ISLNK(st.st_mode) ? strerror(ELOOP) : kNotAFile);
        return false;
    }
    if (replacing && (!(st.st_mode & S_IWUSR) || faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)) {
        *error = path_ + ": read-only; the change is not saved";
        return false;
    }
    std::string tmp = target_ + ".tmp";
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
        if (fchmod(fd, st.st_mode & 07777) != 0)
            ok = false;
    }
    // Written as it is made, a part of some 64 KiB at a time, so that the
    // text is never held whole.
    std::string part;
    part.reserve(64 * 1024 + kFunctionText);
    size_t size = 0;
    bool large = false;
    auto put = [&](const std::string &text) {
        size += text.size();
        large = size > kFixtureFileLimit;
        return !large && write_all(fd, text.data(), text.size());
    };
    ok = ok && append_fixture(fixture, &part, [&](std::string *text) {
             if (text->size() < 64 * 1024)
                 return true;
             bool written = put(*text);
             text->clear();
             return written;
         }) && put(part);
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), target_.c_str()) != 0)
        ok = false;
    if (!ok) {
        *error = large ? path_ + ": not saved, it would not load: " + too_large(path_)
                       : path_ + ": cannot save: " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace sim
