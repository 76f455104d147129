// Save files, read and written.
#include <cstdio>
#include <map>

#include "kitpci.h"
#include "saveformat.h"

namespace saveformat {

namespace {

const char kCtrlZ = '\x1a';

// A "%4d" field: at least one blank, then 1 to 3 digits, 0 to 255.
bool parse_field(const std::string &line, size_t k, int *value)
{
    // The line must hold all 4 characters of field k; parse_save_file() checks the line's width
    // before it calls this.
    const char *f = line.c_str() + 4 * k;
    int i = 0;
    while (i < 4 && f[i] == ' ')
        ++i;
    // No blank at all ("1234", or "12  ", which starts with a digit) and nothing but blanks are
    // both refused.
    if (i == 0 || i == 4)
        return false;
    int v = 0;
    for (; i < 4; ++i) {
        // A blank after the first digit fails here too, so "  1 " is no number.
        if (f[i] < '0' || f[i] > '9')
            return false;
        v = v * 10 + (f[i] - '0');
    }
    *value = v;
    // The value is stored even when it is out of range: " 300" leaves 300 in *value and returns
    // false.
    return v <= 255;
}

// Bytes outside printable ASCII become '?', so a damaged field cannot upset the message it is
// quoted in.
std::string quoted_field(const std::string &line, size_t k)
{
    std::string out = "'";
    for (char c : line.substr(4 * k, 4))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out + "'";
}

// Returns false in each case, so that a caller can report and leave in one statement.
bool fail(Error *error, int line, const std::string &message)
{
    error->line = line;
    error->message = message;
    return false;
}

// The lines of a save file up to its first Ctrl-Z, as relanto reads them: a
// line ends at LF, a CR right before it is part of its line end; any other
// CR, a NUL, anything at all is a character of its line. Empty lines at the
// end are no line of the file.
std::vector<std::string> save_file_lines(const std::string &whole)
{
    std::string text = whole.substr(0, whole.find(kCtrlZ));
    std::vector<std::string> lines = split_lines(text);
    // A CR that ends the text ends no line.
    if (!text.empty() && text.back() == '\r')
        lines.back() += '\r';
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// A NUL or a CR in a line refuses it, as relanto does.
bool check_characters(const std::string &line, int number, Error *error)
{
    size_t at = line.find_first_of(std::string("\0\r", 2));
    if (at == std::string::npos)
        return true;
    return fail(error, number,
                line[at] ? "a CR in column " + std::to_string(at + 1) + ", not in a CR LF line end"
                         : "a NUL character in column " + std::to_string(at + 1));
}

}  // namespace

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t len = end - pos;
        // The test of len keeps an empty line from looking at the character before its own start.
        // Only one CR is dropped, also from a last line that has no LF.
        if (len && text[end - 1] == '\r')
            --len;
        lines.push_back(text.substr(pos, len));
        // After a final LF, pos equals the text's size and the loop ends, so no empty line is
        // added. Without one, pos goes one past the size, which ends it as well.
        pos = end + 1;
    }
    return lines;
}

bool parse_save_file(const std::string &text, std::vector<Record> *records, Error *error)
{
    std::vector<std::string> lines = save_file_lines(text);
    if (lines.empty())
        return fail(error, 0, "holds no record (a store that finds no bridge leaves its save file empty)");
    std::vector<Record> out;
    std::map<int, int> seen;   // bus << 8 | devfn -> header line
    for (size_t n = 0; n < lines.size(); n += 2) {
        int line = (int)n + 1;
        size_t number = out.size() + 1;
        const std::string &head = lines[n];
        int bus = 0, devfn = 0;
        if (!check_characters(head, line, error))
            return false;
        if (head.empty())
            return fail(error, line, "empty line where a header line belongs (a save file has no empty lines)");
        if (head.size() != 8)
            return fail(error, line,
                        "not a header line: expected the bus and the device-and-function number in two "
                        "fields of 4 characters, 8 characters in all, found " +
                            std::to_string(head.size()));
        for (size_t k = 0; k < 2; ++k)
            if (!parse_field(head, k, k ? &devfn : &bus))
                return fail(error, line,
                            std::string(k ? "device-and-function" : "bus") + " number " + quoted_field(head, k) +
                                " is not a number 0-255 right-aligned in 4 characters");
        if (n + 1 >= lines.size())
            return fail(error, line, "record " + std::to_string(number) + " has no data line");
        const std::string &data = lines[n + 1];
        if (!check_characters(data, line + 1, error))
            return false;
        // A header line's length where the data line belongs, and a data line
        // after it: that was the next record's header line.
        if (data.size() == 8 && n + 2 < lines.size() && lines[n + 2].size() > 8)
            return fail(error, line + 1, "record " + std::to_string(number) + " has no data line");
        bool bridge = number <= 2;
        size_t fields = data.size() / 4;
        if (data.size() % 4 ||
            (fields != KIT_BRIDGE_RECORD_BYTES && (bridge || fields != KIT_CARD_RECORD_BYTES)))
            return fail(error, line + 1,
                        "record " + std::to_string(number) +
                            (bridge ? " (a bridge record) needs a data line of 256 fields of 4 characters "
                                      "(1024 characters)"
                                    : " (a card record) needs a data line of 64 or 256 fields of 4 characters "
                                      "(256 or 1024 characters)") +
                            ", found " + std::to_string(data.size()) + " characters");
        Record rec;
        rec.line = line;
        rec.bus = (uint8_t)bus;
        rec.devfn = (uint8_t)devfn;
        for (size_t k = 0; k < fields; ++k) {
            int v;
            if (!parse_field(data, k, &v)) {
                char reg[24];
                snprintf(reg, sizeof reg, "0x%02zx", k);
                return fail(error, line + 1,
                            "field " + std::to_string(k + 1) + " (register " + reg + ") " + quoted_field(data, k) +
                                " is not a number 0-255 right-aligned in 4 characters");
            }
            rec.bytes.push_back((uint8_t)v);
        }
        auto first = seen.emplace(bus << 8 | devfn, line);
        if (!first.second)
            return fail(error, line,
                        address_text(rec.bus, rec.devfn) + " is saved twice (first at line " +
                            std::to_string(first.first->second) + ")");
        out.push_back(rec);
    }
    *records = out;
    return true;
}

// Values are bytes, at most 255, so each field keeps the leading blank that parse_field() demands.
// Bus 0, devfn 240 becomes "   0 240", and 64 registers make a line of 256 characters. The number
// of registers is not checked here.
std::string format_save_file(const std::vector<Record> &records)
{
    std::string out;
    char buf[16];
    for (const Record &rec : records) {
        snprintf(buf, sizeof buf, "%4d%4d", rec.bus, rec.devfn);
        out += buf;
        out += "\r\n";
        for (uint8_t b : rec.bytes) {
            snprintf(buf, sizeof buf, "%4d", b);
            out += buf;
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace saveformat
