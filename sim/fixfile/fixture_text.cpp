/*
 * Turns a Fixture into the text of its file and back. Writing goes through append_fixture, which
 * format_fixture uses for one whole string and write_fixture for text handed out in parts. Reading
 * goes through a FixtureReader: feed cuts the incoming bytes into lines, take reads one line into
 * fx_, and finish links the functions and hands over the fixture, or the line number and reason of
 * an error. Register rows take a quick path when they have exactly the written layout and a
 * tolerant one otherwise. Rows and traced lines belong to the last function line before them, so
 * their order matters.
 */
#include "fixture_text.h"

#include <cstring>

#include "saveformat.h"

namespace sim {

namespace {

// The reader drops all of this, since each line starts with '#', and the writer puts it back.
// Comments that someone adds to the file are therefore lost at the next save.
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

// Writes the lowest `digits` hex digits, highest first: 0x3f with 2 digits shifts by 4 for '3',
// then by 0 for 'f'. Higher digits are dropped.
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

// The cast keeps the index in 0 to 255: char may be signed, and a byte such as 0xe9 would then
// index before the table.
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
    // A column is 47 characters: 16 bytes of two digits and 15 spaces. With the leading space a
    // row is 48 long for one column and 198 for four (1 + 188 + 9), so the length alone tells the
    // count.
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
            // A later mismatch leaves these bytes stored. The general reader then stores the same
            // columns again or fails the line, so they do not last.
            targets[c][k] = (uint8_t)(high << 4 | low);
        }
        // Each byte moved p by 3, which is one too many after the last, as no space belongs to it.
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

std::string register_ranges(const std::bitset<256> &registers)
{
    std::string out;
    for (int r = 0; r < 256; ++r) {
        if (!registers[(size_t)r])
            continue;
        // Finds the end of the run that starts at r: with 00 to 3f and 41 set, the text is
        // 00-3f,41. An empty set gives an empty string, which parse_register_ranges refuses, so
        // append_fixture writes no traced line for it.
        int last = r;
        while (last + 1 < 256 && registers[(size_t)last + 1])
            ++last;
        if (!out.empty())
            out += ',';
        append_hex(&out, (unsigned)r, 2);
        if (last > r) {
            out += '-';
            append_hex(&out, (unsigned)last, 2);
        }
        r = last;
    }
    return out;
}

bool parse_register_ranges(const std::string &text, std::bitset<256> *registers)
{
    // Bits are added to the set, so several traced lines for one function add up, and a failure
    // keeps the bits set before it. In 00-3f,41 the first piece moves `at` to 5, the comma to 6
    // and the second piece to 8, the end. A comma must be followed by another piece.
    size_t at = 0;
    do {
        uint8_t first = 0, last = 0;
        if (at + 2 > text.size() || !parse_hex_byte(&text[at], 2, &first))
            return false;
        last = first;
        at += 2;
        if (at < text.size() && text[at] == '-') {
            if (at + 3 > text.size() || !parse_hex_byte(&text[at + 1], 2, &last) || last < first)
                return false;
            at += 3;
        }
        // The counter is wider than `last`: a uint8_t would wrap from ff to 00 and the loop would
        // not end.
        for (unsigned r = first; r <= last; ++r)
            registers->set(r);
    } while (at < text.size() && text[at] == ',' && ++at);
    return at == text.size();
}

std::string lspci_title(const Fixture &fx, int index)
{
    uint8_t header[16];
    for (int r = 0; r < 16; ++r)
        header[r] = fx.peek(index, (uint8_t)r);
    return saveformat::lspci_title(header);
}

namespace {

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
    for (const std::string &note : fx.trace_notes)
        *out += "trace " + note + "\n";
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
        if (f.traced.any())
            *out += "traced " + register_ranges(f.traced) + "\n";
        // All 16 rows are written, zero or not, with four columns each, in the layout
        // parse_written_row expects.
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

}  // namespace

// `flush` sees the text after the opening lines and after each function. It may take the text and
// clear it, or leave it to grow as FixtureFile::save does below 64 KiB, so the caller still has to
// write what remains in `out` at the end.
bool write_fixture(const Fixture &fx, std::string *out, const std::function<bool(std::string *)> &flush)
{
    return append_fixture(fx, out, flush);
}

std::string format_fixture(const Fixture &fx)
{
    std::string out;
    out.reserve(strlen(kHeading) + 1024 + 80 * fx.faults.size() + kFunctionText * fx.functions.size());
    append_fixture(fx, &out, [](std::string *) { return true; });
    return out;
}

// Reads one line, without its newline, into fx_. The line loses a final carriage return and its
// comment, is tried as a register row, and only then is split into words, so that rows, the bulk
// of a written file, need no word list. Nothing is rolled back on an error; finish hands out no
// fixture then.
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
        // One bit for each of the 16 rows: row 30 in hex is 48, and 48 / 16 is 3, so the mask is
        // 0x0008. The last mask is the current function's, since each function line adds one.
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
                // Words past the sixteenth are counted but not stored, which keeps the arrays in
                // bounds and lets the message give the real number.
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
        // Both lists grow in step with fx.functions: the index that link reports finds its line
        // number in function_lines_, and the back of rows_seen_ is the current function's.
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
    } else if (what == "traced") {
        if (fx.functions.empty())
            return fail("'traced' before any 'function' line");
        if (words.size() != 2 || !parse_register_ranges(words[1], &fx.functions.back().traced))
            return fail("expected 'traced RR[-RR],...' (register numbers in hex, as 00-3f,41)");
    } else if (what == "trace") {
        if (words.size() < 2)
            return fail("expected 'trace TEXT'");
        // The note is cut from the line, not joined from the words, so that spaces inside it
        // survive; 5 is the length of "trace". A second word was found above, so the trimmed note
        // is not empty.
        std::string note(p + 5, end);
        while (!note.empty() && is_space(note[0]))
            note.erase(0, 1);
        while (!note.empty() && is_space(note.back()))
            note.pop_back();
        fx.trace_notes.push_back(note);
    } else if (what == "fault") {
        Fault f;
        std::string message;
        if (!parse_fault(std::vector<std::string>(words.begin() + 1, words.end()), &f, &message))
            return fail(message);
        fx.faults.push_back(f);
    } else {
        return fail("unknown line '" + words[0] + "' (expected controller, power, fault, trace, function, "
                    "traced or a register row)");
    }
    return true;
}

bool FixtureReader::finish(Fixture *out, int *line_no, std::string *error)
{
    // The last line may have no newline; feed left it in partial_.
    if (!partial_.empty()) {
        line(partial_.data(), partial_.size());
        partial_.clear();
    }
    std::string message;
    size_t bad = 0;
    // Linking waits until every function is read and is skipped after a text error, whose line and
    // reason are reported instead. `bad` is an index into the functions, turned into a line number
    // here.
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
    // fx_ has been moved out, so a reader serves one text only.
    return true;
}

void FixtureReader::feed(const char *p, const char *end)
{
    // A line that lies whole within this call is read in place. One cut by the end of a buffer
    // waits in partial_: after "power 1" the next call's " on" and newline complete "power 1 on".
    while (const char *newline = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)))) {
        if (partial_.empty()) {
            line(p, (size_t)(newline - p));
        } else {
            partial_.append(p, newline);
            line(partial_.data(), partial_.size());
            partial_.clear();
        }
        p = newline + 1;
    }
    partial_.append(p, end);
}

bool parse_fixture(const std::string &text, Fixture *out, int *line_no, std::string *error)
{
    // Counts function lines that start in the first column; the first line of the text has no
    // newline before it and is tested apart. An indented one is missed here but still read: the
    // reader needs no exact number, as FixtureFile::load gives it an estimate.
    size_t functions = text.compare(0, 9, "function ") == 0;
    for (size_t at = text.find("\nfunction "); at != std::string::npos; at = text.find("\nfunction ", at + 1))
        ++functions;
    FixtureReader reader(functions);
    reader.feed(text.data(), text.data() + text.size());
    return reader.finish(out, line_no, error);
}

}  // namespace sim
