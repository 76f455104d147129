// lspci dumps, read and written.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "kitpci.h"
#include "saveformat.h"

namespace saveformat {

namespace {

bool fail(Error *error, int line, const std::string &message)
{
    error->line = line;
    error->message = message;
    return false;
}

// Both length limits are inclusive. The check comes before strtoul, which by itself would accept
// signs, leading spaces or a 0x prefix. The cast matters because isxdigit is undefined for
// negative char values.
bool all_hex(const std::string &s, size_t min, size_t max)
{
    if (s.size() < min || s.size() > max)
        return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

// The first word of a title line: "BB:DD.F" or "DDDD:BB:DD.F".
bool parse_title(const std::string &word, unsigned long *domain, uint8_t *bus, uint8_t *devfn)
{
    std::string rest = word;
    *domain = 0;
    // A domain is present only when there is a second colon: 0001:02:08.0 has one, 02:08.0 does
    // not and keeps domain 0.
    size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
        if (!all_hex(rest.substr(0, colon), 4, 8))
            return false;
        *domain = strtoul(rest.substr(0, colon).c_str(), nullptr, 16);
        rest = rest.substr(colon + 1);
    }
    if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.' || !all_hex(rest.substr(0, 2), 2, 2) ||
        !all_hex(rest.substr(3, 2), 2, 2) || rest[6] < '0' || rest[6] > '7')
        return false;
    // The device number has five bits, so 1f is the highest and 20 is refused. 02:08.0 becomes bus
    // 2 and devfn 8 << 3 | 0 = 0x40.
    unsigned long dev = strtoul(rest.substr(3, 2).c_str(), nullptr, 16);
    if (dev > 31)
        return false;
    *bus = (uint8_t)strtoul(rest.substr(0, 2).c_str(), nullptr, 16);
    *devfn = (uint8_t)(dev << 3 | (unsigned)(rest[6] - '0'));
    return true;
}

// True for an empty line too, so parse_dump may look at line[0] once this has returned false.
bool blank(const std::string &line)
{
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

std::string address(const Record &r)
{
    return address_text(r.bus, r.devfn);
}

const char kHexDigits[] = "0123456789abcdef";

// Writes exactly that many digits, with leading zeros; higher bits of the value are dropped.
void append_hex(std::string *out, unsigned value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out += kHexDigits[(value >> shift) & 15];
}

// The names lspci gives the classes (class and subclass) the kit meets.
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

// Reads exactly 16 bytes. Each takes three characters, and the last space is left off, so 47 are
// appended without a newline.
void append_row_bytes(std::string *out, const uint8_t *b)
{
    char buf[16 * 3];
    char *p = buf;
    for (int k = 0; k < 16; ++k) {
        *p++ = kHexDigits[b[k] >> 4];
        *p++ = kHexDigits[b[k] & 15];
        *p++ = ' ';
    }
    out->append(buf, sizeof buf - 1);
}

// The count must be a multiple of 16, as each step reads a whole row. Two offset digits reach row
// f0, the last one of 256 bytes.
std::string lspci_rows(const uint8_t *bytes, int count)
{
    std::string out;
    // A row is 52 characters: 4 for "00: ", 47 for the bytes and the newline. 256 bytes therefore
    // reserve 16 * 52 = 832.
    out.reserve((size_t)count / 16 * 52);
    for (int row = 0; row < count; row += 16) {
        append_hex(&out, (unsigned)row, 2);
        out += ": ";
        append_row_bytes(&out, bytes + row);
        out += '\n';
    }
    return out;
}

// Takes the raw start of a header, so multi-byte values are put together from little-endian bytes:
// subclass 04 below base class 06 gives 0x0604, "PCI bridge". A class outside the table is printed
// as a number.
std::string lspci_title(const uint8_t *b)
{
    // The class code's base class and subclass, its upper two bytes.
    uint32_t cls = (uint32_t)b[KIT_REG_CLASS_CODE + 2] << 8 | b[KIT_REG_CLASS_CODE + 1];
    const char *name = class_name(cls);
    std::string out;
    if (name) {
        out = name;
    } else {
        out = "Class ";
        append_hex(&out, cls, 4);
    }
    out += ": Device ";
    append_hex(&out, (unsigned)b[KIT_REG_VENDOR_ID + 1] << 8 | b[KIT_REG_VENDOR_ID], 4);
    out += ':';
    append_hex(&out, (unsigned)b[KIT_REG_DEVICE_ID + 1] << 8 | b[KIT_REG_DEVICE_ID], 4);
    // A revision of 0 is left out, as lspci does.
    if (b[KIT_REG_REVISION_ID]) {
        out += " (rev ";
        append_hex(&out, b[KIT_REG_REVISION_ID], 2);
        out += ')';
    }
    return out;
}

std::string format_dump(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &rec : records) {
        // Named by its header as `fixture show` names a function.
        uint8_t header[16] = {};
        // The copy is zero-filled, so a record shorter than 16 bytes is not read past its end for
        // the title.
        std::copy(rec.bytes.begin(), rec.bytes.begin() + std::min<size_t>(rec.bytes.size(), sizeof header),
                  header);
        out += address(rec) + " " + lspci_title(header) + "\n" +
               lspci_rows(rec.bytes.data(), (int)rec.bytes.size()) + "\n";
    }
    return out;
}

// A title opens a function, rows extend it, and an empty line, the next title or the end of the
// text closes it through finish. The caller's vector is assigned only when the whole dump is good.
bool parse_dump(const std::string &text, std::vector<Record> *functions, Error *error)
{
    std::vector<std::string> lines = split_lines(text);
    std::vector<Record> out;
    std::map<unsigned long long, int> seen;   // domain, bus, devfn -> title line
    bool open = false;      // a function's title read, its block not ended
    bool keep = false;      // that function is in domain 0
    Record cur;
    // Closes the current function and checks its size. With none open it does nothing and
    // succeeds, so several empty lines in a row, or one before the first title, are accepted.
    auto finish = [&]() {
        if (!open)
            return true;
        open = false;
        size_t rows = cur.bytes.size() / 16;
        if (rows == 0)
            return fail(error, cur.line,
                        address(cur) + " has no register rows; take the dump with lspci -xxx (as root)");
        // These are 64, 256 and 4096 bytes; another number means a block cut short or run
        // together.
        if (rows != 4 && rows != 16 && rows != 256)
            return fail(error, cur.line,
                        address(cur) + " has " + std::to_string(rows) +
                            " register rows; lspci -x prints 4, -xxx 16 and -xxxx 256");
        // The extended space of -xxxx is dropped, as a record holds at most the first 256 bytes.
        if (cur.bytes.size() > 256)
            cur.bytes.resize(256);
        // Functions of other domains pass through the same checks and are then left out, so a
        // malformed one still fails the dump.
        if (keep)
            out.push_back(cur);
        return true;
    };
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        int line_no = (int)n + 1;
        if (blank(line)) {
            if (!finish())
                return false;
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // What lspci -v decodes, between a title and its rows.
            if (!open)
                return fail(error, line_no, "an indented line outside a function (no title line above it)");
            continue;
        }
        std::string first = line.substr(0, line.find_first_of(" \t"));
        unsigned long domain;
        uint8_t bus, devfn;
        // Tried before the row form; a row label such as 10: cannot match, as a title needs the
        // full BB:DD.F.
        if (parse_title(first, &domain, &bus, &devfn)) {
            if (!finish())
                return false;
            // Widened before the shift, since a domain of eight digits plus 16 bits needs 48.
            // 0001:02:08.0 gives 0x10240 and so does not clash with 02:08.0 at 0x0240.
            auto dup = seen.emplace((unsigned long long)domain << 16 | bus << 8 | devfn, line_no);
            if (!dup.second)
                return fail(error, line_no,
                            first + " is in the dump twice (first at line " + std::to_string(dup.first->second) +
                                ")");
            cur = Record();
            cur.line = line_no;
            cur.bus = bus;
            cur.devfn = devfn;
            open = true;
            keep = domain == 0;
            continue;
        }
        // Labels have two digits up to f0 and three from 100 to ff0, the last row of -xxxx.
        if (first.size() < 3 || first.back() != ':' || !all_hex(first.substr(0, first.size() - 1), 2, 3))
            return fail(error, line_no,
                        "not a line of an lspci dump: expected a function's title (BB:DD.F ...), a register "
                        "row (RR: and 16 hex bytes) or an empty line");
        std::string row = first.substr(0, first.size() - 1);
        if (!open)
            return fail(error, line_no, "register row " + row + " outside a function (no title line above it)");
        unsigned long offset = strtoul(row.c_str(), nullptr, 16);
        char want[8];
        snprintf(want, sizeof want, "%02zx", cur.bytes.size());
        // The bytes read so far are the offset the next row must carry: after two rows, 20. This
        // catches missing, repeated and swapped rows, and so lets each byte's index serve as its
        // register offset.
        if (offset != cur.bytes.size())
            return fail(error, line_no,
                        "register row " + row + " of " + address(cur) + " out of place: expected row " + want +
                            " (rows run 00, 10, 20, ... with none left out)");
        std::vector<std::string> bytes;
        std::istringstream row_bytes(line.substr(first.size()));
        for (std::string b; row_bytes >> b;)
            bytes.push_back(b);
        if (bytes.size() != 16)
            return fail(error, line_no,
                        "register row " + row + " of " + address(cur) + " has " + std::to_string(bytes.size()) +
                            " bytes, not 16");
        for (const std::string &b : bytes) {
            if (!all_hex(b, 2, 2))
                return fail(error, line_no,
                            "register row " + row + " of " + address(cur) + ": '" + b +
                                "' is not a two-digit hex byte");
            cur.bytes.push_back((uint8_t)strtoul(b.c_str(), nullptr, 16));
        }
    }
    // The last function need not be followed by an empty line, so it is closed here.
    if (!finish())
        return false;
    *functions = out;
    return true;
}

}  // namespace saveformat
