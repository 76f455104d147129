// Traces (trace.h): the entries written as lines and read back, and the
// host seam's own trace, appended to the file named by PCIFIX_TRACE: a run
// line when it is opened, then what the program did, and its exit.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "backend.h"
#include "settings.h"

namespace host {

namespace {

const char HEX[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, with leading zeros: 3F8h in 4 digits gives
// "03f8". Bits above the requested digits are dropped.
void append_hex(std::string *out, uint32_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out += HEX[(value >> shift) & 15];
}

void append_escaped_byte(std::string *out, unsigned char c)
{
    *out += '<';
    *out += (char)toupper(HEX[c >> 4]);
    *out += (char)toupper(HEX[c & 15]);
    *out += '>';
}

// A name or a command line as the format writes it: <HH> for what could not
// be read back as it is. `blanks` false: a blank anywhere is escaped.
std::string escaped(const std::string &text, bool blanks)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        // A blank at either end is escaped even when blanks are allowed, because the parser
        // refuses a field with a bare blank at its edge. "a b" stays as it is with `blanks` and
        // becomes "a<20>b" without.
        bool edge = i == 0 || i + 1 == text.size();
        if (c < 0x20 || c > 0x7E || c == '<' || (c == ' ' && (edge || !blanks)))
            append_escaped_byte(&out, c);
        else
            out += (char)c;
    }
    return out;
}

// Takes both cases, since registers are written in lower case and escaped bytes in upper case.
// Answers -1 for anything else.
int hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                                          : -1;
}

// The text of an escaped field; false when it is not as the writer makes it.
bool unescaped(const std::string &field, std::string *out, std::string *error)
{
    // The output is built up as the field is read, so after a failure it holds the part before the
    // bad byte and should not be used.
    out->clear();
    for (size_t i = 0; i < field.size(); ++i) {
        unsigned char c = (unsigned char)field[i];
        if (c < 0x20 || c > 0x7E) {
            *error = "a byte outside 20h-7Eh not written as <HH>";
            return false;
        }
        if (c != '<') {
            *out += (char)c;
            continue;
        }
        // The length test comes first so that the three characters after the '<' can be indexed.
        // In "<41>" i + 3 is 3, below the size of 4, and the result is 'A'; "<41" is refused.
        if (i + 3 >= field.size() || hex_value(field[i + 1]) < 0 || hex_value(field[i + 2]) < 0 ||
            field[i + 3] != '>') {
            *error = "a '<' that does not start <HH>";
            return false;
        }
        *out += (char)(hex_value(field[i + 1]) << 4 | hex_value(field[i + 2]));
        // Skips the two digits and the '>'; the loop's own step skips the '<'.
        i += 3;
    }
    return true;
}

// What a note or a comment may hold as it is: printable ASCII and tabs.
bool is_text_byte(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
}

bool is_blank_edge(const std::string &s)
{
    return !s.empty() && (s.front() == ' ' || s.back() == ' ');
}

// The order is part of the line format, and reg_at and reg_value must list the registers in the
// same one: a change in only one of the three would put values under the wrong names.
const char *const REG_NAMES[6] = {"eax", "ebx", "ecx", "edx", "esi", "edi"};

// The index must be 0 to 5. Gives the address of the field so that parse_regs can fill it;
// reg_value is the counterpart for a constant set.
uint32_t *reg_at(bios_regs *r, int i)
{
    uint32_t *regs[6] = {&r->eax, &r->ebx, &r->ecx, &r->edx, &r->esi, &r->edi};
    return regs[i];
}

uint32_t reg_value(const bios_regs &r, int i)
{
    const uint32_t regs[6] = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi};
    return regs[i];
}

void append_regs(std::string *out, const bios_regs &r)
{
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            *out += ' ';
        *out += REG_NAMES[i];
        *out += '=';
        append_hex(out, reg_value(r, i), 8);
    }
}

// A cursor over one line.
struct Cursor {
    // A reference, not a copy: the string must outlive the cursor and must not change while it is
    // in use.
    const std::string &s;
    size_t at = 0;
    explicit Cursor(const std::string &text, size_t from = 0) : s(text), at(from) {}

    bool done() const { return at == s.size(); }
    // Moves on only when the text matches, so callers can try one alternative after another from
    // the same place. At the end of the line, any text that is not empty fails.
    bool literal(const char *text)
    {
        size_t n = strlen(text);
        if (s.compare(at, n, text) != 0)
            return false;
        at += n;
        return true;
    }
    // Needs exactly `digits` hex digits and leaves both position and value alone on failure. At
    // most 8 digits fit the 32-bit result.
    bool hex(int digits, uint32_t *value)
    {
        if (at + (size_t)digits > s.size())
            return false;
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
            int d = hex_value(s[at + (size_t)k]);
            if (d < 0)
                return false;
            v = v << 4 | (uint32_t)d;
        }
        at += (size_t)digits;
        *value = v;
        return true;
    }
    // A decimal number of at most `digits` digits, no sign.
    bool decimal(int digits, unsigned long *value)
    {
        // Unlike hex and literal, this moves the position even when it fails, so a caller must
        // give up then and not try something else.
        size_t start = at;
        unsigned long v = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < (size_t)digits)
            v = v * 10 + (unsigned long)(s[at++] - '0');
        // A further digit after the permitted number is an error, not the start of the next field:
        // with 3 digits allowed, "1234" is refused instead of being read as 123.
        if (at == start || (at < s.size() && s[at] >= '0' && s[at] <= '9'))
            return false;
        *value = v;
        return true;
    }
    std::string rest() const { return s.substr(at); }
};

// Accepts only the exact layout that append_regs writes: six names in order, one blank apart, 8
// digits each. On failure the registers before the bad one are already filled.
bool parse_regs(Cursor *c, bios_regs *r)
{
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && !c->literal(" "))
            return false;
        if (!c->literal(REG_NAMES[i]) || !c->literal("=") || !c->hex(8, reg_at(r, i)))
            return false;
    }
    return true;
}

bool parse_flag(Cursor *c, const char *name, bool *value)
{
    if (!c->literal(name))
        return false;
    if (c->literal("0"))
        *value = false;
    else if (c->literal("1"))
        *value = true;
    else
        return false;
    return true;
}

// The first word of an entry, up to a blank or the end.
std::string first_word(const std::string &s, size_t at)
{
    // A blank at the starting position gives an empty word, which parse_trace_line then refuses as
    // an entry that begins with a blank.
    size_t end = s.find(' ', at);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The false result lets a parser store its message and give up in a single return statement.
bool fail(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

// A time is optional: without '+' or '@' this succeeds, consumes nothing and leaves the time as it
// was. Otherwise the cursor ends on the entry's first character.
bool parse_time(Cursor *c, TraceTime *time, std::string *error)
{
    if (c->literal("+")) {
        unsigned long whole = 0, part = 0;
        if (!c->decimal(12, &whole))
            return fail(error, "a time '+MS' needs the milliseconds, decimal");
        double ms = (double)whole;
        if (c->literal(".")) {
            size_t digits_at = c->at;
            if (!c->decimal(6, &part))
                return fail(error, "a time '+MS.FFF' needs digits after its point");
            // The scale comes from the number of digits read, since leading zeros are lost in the
            // number itself: ".05" gives part 5 and scale 100, hence 0.05, and "12.500" gives 12 +
            // 500 / 1000.
            double scale = 1;
            for (size_t k = digits_at; k < c->at; ++k)
                scale *= 10;
            ms += (double)part / scale;
        }
        time->form = TraceTime::SINCE;
        time->ms = ms;
    } else if (c->literal("@")) {
        uint32_t ticks = 0, pit = 0;
        if (!c->hex(8, &ticks) || !c->literal(":") || !c->hex(4, &pit))
            return fail(error, "a time '@TTTTTTTT:PPPP' needs 8 and 4 hex digits");
        time->form = TraceTime::CLOCK;
        time->ticks = ticks;
        time->pit = (uint16_t)pit;
    } else {
        return true;
    }
    // Refuses a time that stands alone, so the caller can rely on at least one character being
    // left after it.
    if (!c->literal(" ") || c->done())
        return fail(error, "a time needs an entry after it, one blank apart");
    return true;
}

bool parse_call(Cursor *c, TraceEntry *e, std::string *error)
{
    uint32_t vector = 0;
    if (!c->hex(2, &vector) || !c->literal(" "))
        return fail(error, "'int' needs the vector, 2 hex digits, then the registers");
    e->vector = (uint8_t)vector;
    bool carry = false;
    // The order of these tests is the order of the line. The final done() refuses anything after
    // the interrupt flag.
    if (!parse_regs(c, &e->in) || !c->literal(" -> ") || !parse_regs(c, &e->out) || !c->literal(" ") ||
        !parse_flag(c, "cf=", &carry) || !c->literal(" ") || !parse_flag(c, "if=", &e->interrupts_enabled) ||
        !c->done())
        return fail(error, "a call needs 'eax=HHHHHHHH' ... 'edi=HHHHHHHH -> eax=...' ... 'edi=... cf=0|1 "
                           "if=0|1', each register 8 hex digits");
    // The line has no carry for the incoming registers. Setting it to 0, as trace_call does, makes
    // an entry read back equal to the one recorded.
    e->in.carry = 0;
    e->out.carry = carry ? 1 : 0;
    return true;
}

}  // namespace

// The carry is reduced to 0 or 1 on the way out and cleared on the way in, because the line format
// can hold no more than that.
TraceEntry trace_call(uint8_t vector, const bios_regs &in, const bios_regs &out, bool interrupts_enabled)
{
    TraceEntry e;
    e.kind = TraceEntry::CALL;
    e.vector = vector;
    e.in = in;
    e.in.carry = 0;
    e.out = out;
    e.out.carry = out.carry ? 1 : 0;
    e.interrupts_enabled = interrupts_enabled;
    return e;
}

TraceEntry trace_run(const std::string &program, const std::string &args)
{
    TraceEntry e;
    e.kind = TraceEntry::RUN;
    e.text = program;
    e.detail = args;
    return e;
}

// Here the file name goes into text and the mode into detail; the formatter and the parser rely on
// this assignment.
TraceEntry trace_open(const std::string &mode, const std::string &name)
{
    TraceEntry e;
    e.kind = TraceEntry::OPEN;
    e.detail = mode;
    e.text = name;
    return e;
}

// What number and value mean depends on the kind: for BDA the offset and the word read, for WAIT
// the milliseconds, for EXIT the status. CLI and STI use neither.
TraceEntry trace_simple(TraceEntry::Kind kind, unsigned number, uint16_t value)
{
    TraceEntry e;
    e.kind = kind;
    e.number = number;
    e.value = value;
    return e;
}

TraceEntry trace_note(const std::string &text)
{
    TraceEntry e;
    e.kind = TraceEntry::NOTE;
    e.text = text;
    return e;
}

// The counterpart of parse_trace_line: a change to one of these layouts has to be made in both.
// The result has no line end; the callers add it.
std::string format_trace_entry(const TraceEntry &e)
{
    std::string out;
    if (e.time.form == TraceTime::SINCE) {
        char buf[48];
        // A negative time is written as 0, because parse_time accepts no sign after the '+'.
        snprintf(buf, sizeof buf, "+%.3f ", e.time.ms < 0 ? 0.0 : e.time.ms);
        out += buf;
    } else if (e.time.form == TraceTime::CLOCK) {
        out += '@';
        append_hex(&out, e.time.ticks, 8);
        out += ':';
        append_hex(&out, e.time.pit, 4);
        out += ' ';
    }
    switch (e.kind) {
    case TraceEntry::CALL:
        out += "int ";
        append_hex(&out, e.vector, 2);
        out += ' ';
        append_regs(&out, e.in);
        out += " -> ";
        append_regs(&out, e.out);
        out += e.out.carry ? " cf=1" : " cf=0";
        out += e.interrupts_enabled ? " if=1" : " if=0";
        break;
    case TraceEntry::RUN:
        // Blanks in the program's name are escaped because the first bare blank separates it from
        // its arguments. "my tool" with "-v" becomes "run my<20>tool -v".
        out += "run " + escaped(e.text, false);
        if (!e.detail.empty())
            out += " " + escaped(e.detail, true);
        break;
    case TraceEntry::OPEN:
        out += "open " + e.detail + " " + escaped(e.text, true);
        break;
    case TraceEntry::EXIT:
        out += "exit " + std::to_string(e.number);
        break;
    case TraceEntry::FULL:
        out += "full " + std::to_string(e.number) + " calls not kept";
        break;
    case TraceEntry::CLI:
        out += "cli";
        break;
    case TraceEntry::STI:
        out += "sti";
        break;
    case TraceEntry::WAIT:
        out += "wait " + std::to_string(e.number);
        break;
    case TraceEntry::BDA:
        out += "bda ";
        append_hex(&out, e.number, 4);
        out += " -> ";
        append_hex(&out, e.value, 4);
        break;
    case TraceEntry::COMMENT:
    case TraceEntry::NOTE:
        if (e.kind == TraceEntry::COMMENT)
            out += e.text.empty() ? "#" : "# ";
        // Escapes control and non-ASCII bytes, so a line feed becomes "<0A>" and the entry stays
        // on one line. A '<' is left alone, and the parser keeps such escapes in notes and
        // comments as plain text.
        for (unsigned char c : e.text) {
            if (!is_text_byte(c))
                append_escaped_byte(&out, c);
            else
                out += (char)c;
        }
        break;
    }
    return out;
}

// Builds the entry in a local variable and hands it over only on success, so the caller's entry is
// unchanged when a line is refused.
bool parse_trace_line(const std::string &line, int number, TraceEntry *entry, std::string *error)
{
    TraceEntry e;
    e.line = number;
    Cursor c(line);
    if (!parse_time(&c, &e.time, error))
        return false;
    const std::string word = first_word(line, c.at);
    // True when something follows the word, and that can only be a blank, as first_word stops at
    // nothing else.
    const bool more = c.at + word.size() < line.size();
    std::string field;
    if (word == "int") {
        e.kind = TraceEntry::CALL;
        // Steps over "int " with its blank. For a bare "int" this lands past the end, so `more`
        // has to be tested before the cursor is used again.
        c.at += 4;
        if (!more || !parse_call(&c, &e, error))
            return more ? false : fail(error, "'int' needs the vector and the registers");
    } else if (word == "run") {
        e.kind = TraceEntry::RUN;
        // Two cases lack a name: "run" alone, and "run " with nothing after its blank.
        if (!more || line.size() == c.at + 4)
            return fail(error, "'run' needs the program's name");
        std::string rest = line.substr(c.at + 4);
        // The split comes before the unescaping, so an escaped blank in the program's name cannot
        // be taken for the separator.
        size_t blank = rest.find(' ');
        std::string program = rest.substr(0, blank);
        std::string args = blank == std::string::npos ? "" : rest.substr(blank + 1);
        if (program.empty() || (blank != std::string::npos && (args.empty() || is_blank_edge(args))))
            return fail(error, "'run PROGRAM[ ARGS]': one blank between them, blanks at either end as <20>");
        if (!unescaped(program, &e.text, error) || !unescaped(args, &e.detail, error))
            return false;
    } else if (word == "open") {
        e.kind = TraceEntry::OPEN;
        std::string rest = more ? line.substr(c.at + 5) : "";
        size_t blank = rest.find(' ');
        std::string mode = rest.substr(0, blank);
        std::string name = blank == std::string::npos ? "" : rest.substr(blank + 1);
        // A second blank between mode and name would show up as a blank at the name's start, and
        // is refused by the edge test.
        if ((mode != "r" && mode != "w" && mode != "rw") || name.empty() || is_blank_edge(name))
            return fail(error, "'open r|w|rw NAME': the mode, one blank, the name (blanks at either end as <20>)");
        e.detail = mode;
        if (!unescaped(name, &e.text, error))
            return false;
    } else if (word == "exit") {
        e.kind = TraceEntry::EXIT;
        unsigned long status = 0;
        c.at += 4;
        // Three digits would allow up to 999, hence the separate test against 255.
        if (!c.literal(" ") || !c.decimal(3, &status) || !c.done() || status > 255)
            return fail(error, "'exit STATUS': the exit status, 0 to 255");
        e.number = (unsigned)status;
    } else if (word == "full") {
        e.kind = TraceEntry::FULL;
        unsigned long lost = 0;
        c.at += 4;
        // Nine digits are at most 999999999, which fits a 32-bit unsigned number, so the
        // conversion below loses nothing.
        if (!c.literal(" ") || !c.decimal(9, &lost) || !c.literal(" calls not kept") || !c.done())
            return fail(error, "'full N calls not kept': the number of calls lost");
        e.number = (unsigned)lost;
    } else if (word == "cli" || word == "sti") {
        e.kind = word == "cli" ? TraceEntry::CLI : TraceEntry::STI;
        if (more)
            return fail(error, "'" + word + "' stands alone");
    } else if (word == "wait") {
        e.kind = TraceEntry::WAIT;
        unsigned long ms = 0;
        c.at += 4;
        if (!c.literal(" ") || !c.decimal(9, &ms) || !c.done())
            return fail(error, "'wait MS': the milliseconds, decimal");
        e.number = (unsigned)ms;
    } else if (word == "bda") {
        e.kind = TraceEntry::BDA;
        uint32_t offset = 0, value = 0;
        c.at += 3;
        if (!c.literal(" ") || !c.hex(4, &offset) || !c.literal(" -> ") || !c.hex(4, &value) || !c.done())
            return fail(error, "'bda OOOO -> VVVV': offset and value, 4 hex digits each");
        e.number = offset;
        e.value = (uint16_t)value;
    } else if (word == "#" || (!word.empty() && word[0] == '#')) {
        e.kind = TraceEntry::COMMENT;
        std::string rest = line.substr(c.at + 1);
        // One blank after the '#' belongs to the format, as the writer puts it there: "#x" and "#
        // x" both give "x", while "#  x" keeps one blank.
        e.text = rest.compare(0, 1, " ") == 0 ? rest.substr(1) : rest;
        for (unsigned char ch : e.text)
            if (!is_text_byte(ch))
                return fail(error, "a byte other than a tab or 20h-7Eh in a comment");
    } else {
        // Whatever starts with no known word is a note. A misspelt keyword such as "wiat 5" is
        // therefore accepted as text, not reported.
        e.kind = TraceEntry::NOTE;
        e.text = line.substr(c.at);
        for (unsigned char ch : e.text)
            if (!is_text_byte(ch))
                return fail(error, "a byte other than a tab or 20h-7Eh in a note");
        if (e.text.empty() || e.text[0] == ' ')
            return fail(error, "an entry after its time, one blank apart");
    }
    *entry = e;
    return true;
}

// Stops at the first line that is refused. The entries before it stay in the vector, and the error
// names the line by its number in the text.
bool parse_trace(const std::string &text, std::vector<TraceEntry> *entries, TraceError *error)
{
    entries->clear();
    // A Ctrl-Z ends the text as in a DOS file; what follows is not parsed.
    size_t end = text.find('\x1a');
    if (end == std::string::npos)
        end = text.size();
    int number = 0;
    for (size_t at = 0; at < end;) {
        size_t newline = text.find('\n', at);
        // The last line may lack a line feed, and a line feed behind the Ctrl-Z does not count; in
        // both cases the line ends where the text does.
        if (newline == std::string::npos || newline > end)
            newline = end;
        std::string line = text.substr(at, newline - at);
        at = newline + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines yield no entry, but they have been counted above, so reported numbers agree
        // with what an editor shows.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        TraceEntry e;
        std::string message;
        if (!parse_trace_line(line, number, &e, &message)) {
            error->line = number;
            error->message = message;
            return false;
        }
        entries->push_back(std::move(e));
    }
    return true;
}

// The runs hold pointers into `entries`, so they are valid only while that vector exists and is
// not changed. Each run covers the indices from begin up to, but not including, end.
std::vector<TraceRun> trace_runs(const std::vector<TraceEntry> &entries)
{
    std::vector<TraceRun> runs;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TraceEntry &e = entries[i];
        // Entries ahead of the first run line form a run with a null start. For cli, run, int,
        // exit the result is two runs: 0 to 1 without a start, and 1 to 4.
        if (e.kind == TraceEntry::RUN || runs.empty()) {
            TraceRun r;
            r.begin = i;
            r.start = e.kind == TraceEntry::RUN ? &e : nullptr;
            runs.push_back(r);
        }
        TraceRun &r = runs.back();
        r.end = i + 1;
        // The first exit of a run is kept; a later one still belongs to the run but does not
        // replace it.
        if (e.kind == TraceEntry::EXIT && !r.exit)
            r.exit = &e;
        if (e.kind == TraceEntry::FULL)
            r.full = true;
    }
    return runs;
}

std::string trace_call_name(const TraceEntry &call)
{
    char buf[96];
    uint8_t ah = (uint8_t)(call.in.eax >> 8), al = (uint8_t)call.in.eax;
    if (call.vector == 0x1A && ah == 0xB1) {
        // Indexed by AL, with null for functions that get no name. The length test below must
        // precede the access, since AL can be up to FFh.
        static const char *const names[] = {
            nullptr, "PCI BIOS present", "find device", "find class code", nullptr, nullptr, nullptr, nullptr,
            "read byte", "read word", "read double word", "write byte", "write word", "write double word"};
        const char *name = al < sizeof names / sizeof names[0] ? names[al] : nullptr;
        if (al >= 0x08 && al <= 0x0D)
            snprintf(buf, sizeof buf, "B1%02Xh (%s %02x:%02x.%x register %02Xh)", al, name,
                     (unsigned)(call.in.ebx >> 8) & 0xFF, (unsigned)(call.in.ebx >> 3) & 0x1F,
                     (unsigned)call.in.ebx & 7, (unsigned)call.in.edi & 0xFFFF);
        else if (name)
            snprintf(buf, sizeof buf, "B1%02Xh (%s)", al, name);
        else
            snprintf(buf, sizeof buf, "B1%02Xh", al);
    } else if (call.vector == 0x14) {
        static const char *const names[] = {"initialise", "send", "receive", "status"};
        // DX counts ports from 0, so DX = 0 is printed as COM1. The table has four names, and a
        // higher AH gives "unknown".
        snprintf(buf, sizeof buf, "int 14h AH=%02Xh (%s COM%u)", ah, ah < 4 ? names[ah] : "unknown",
                 (unsigned)(call.in.edx & 0xFFFF) + 1);
    } else {
        snprintf(buf, sizeof buf, "int %02Xh AX=%04Xh", call.vector, (unsigned)call.in.eax & 0xFFFF);
    }
    return buf;
}

// ---- The host seam's own trace ---------------------------------------------

namespace {

// Null while nothing is being traced. Either open_trace or trace_file sets it, depending on
// whether the file already existed.
FILE *trace_out = nullptr;

// "exit N" once the program ends.
void trace_exit(int status, void *)
{
    if (!trace_out)
        return;
    // Cut to the low 8 bits, which is what a parent process sees and the most the parser accepts:
    // exit(-1) is written as "exit 255".
    fprintf(trace_out, "%s\n", format_trace_entry(trace_simple(TraceEntry::EXIT, (unsigned)status & 0xFF)).c_str());
    fflush(trace_out);
}

// The program's name and arguments, from the kernel's copy of them.
TraceEntry this_run()
{
    std::string args, program;
    if (FILE *f = fopen("/proc/self/cmdline", "rb")) {
        std::string all;
        int ch;
        while ((ch = getc(f)) != EOF)
            all += (char)ch;
        fclose(f);
        // The kernel separates the arguments by NUL bytes; the first piece is the program, cut to
        // what follows its last slash. "/opt/x", "-v" and "a b" give the name x and the arguments
        // "-v a b", where the original division no longer shows.
        size_t nul = all.find('\0');
        program = all.substr(0, nul);
        size_t slash = program.rfind('/');
        if (slash != std::string::npos)
            program = program.substr(slash + 1);
        for (size_t at = nul == std::string::npos ? all.size() : nul + 1; at < all.size();) {
            size_t next = all.find('\0', at);
            if (next == std::string::npos)
                next = all.size();
            args += (args.empty() ? "" : " ") + all.substr(at, next - at);
            at = next + 1;
        }
    }
    // The format demands a name, so "?" stands in when the kernel's copy cannot be read or is
    // empty.
    return trace_run(program.empty() ? "?" : program, args);
}

// PCIFIX_TRACE's check, made once: a trace there is opened for appending;
// one that is not there yet is made at the program's first entry, in a
// folder this process may write to, so that a run that traces nothing
// leaves no file. (Made on first use: the check runs before this file's
// static objects are.)
std::string &trace_to_make()
{
    static std::string path;
    return path;
}

bool open_trace(const char *path, std::string *why)
{
    // setting runs this check on each read, so the attempt and its error are remembered: later
    // calls answer from the first result and neither open the file twice nor report a different
    // reason.
    static bool tried = false;
    static int error = 0;
    if (!*path)
        return true;
    if (!tried) {
        tried = true;
        // Without O_CREAT, so a missing file is reported as ENOENT and only noted for later.
        // O_CLOEXEC keeps the descriptor from programs this one starts.
        int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 && !(trace_out = fdopen(fd, "a")))
            close(fd);
        error = errno;
        if (fd < 0 && error == ENOENT) {
            std::string folder = path;
            size_t slash = folder.rfind('/');
            // The folder the file would be made in: "t.log" gives ".", "/t.log" gives "/", and
            // "logs/t.log" gives "logs".
            folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
            if (access(folder.c_str(), W_OK | X_OK) == 0)
                trace_to_make() = path;
            // From here the reason is that of the folder test, so a missing folder or missing
            // rights to it appear in the message.
            error = errno;
        }
    }
    if (trace_out || !trace_to_make().empty())
        return true;
    *why = std::string("cannot be opened for appending (") + strerror(error) + ")";
    return false;
}

// The priority makes this run before the version entries at 102, which judge the settings; without
// it check_of would find no check and stop the program.
__attribute__((constructor(101))) void install_trace_check()
{
    install_setting_check(PCIFIX_TRACE, open_trace);
}

// The gate for all of the seam's own tracing. The first call settles whether there is a trace and
// writes the run line, which therefore precedes every other entry of this run; later calls only
// return the stream.
FILE *trace_file()
{
    static bool started = false;
    if (!started) {
        // Set before the attempt, so a file that cannot be made is not tried again: tracing then
        // stays off for the rest of the run.
        started = true;
        // Called for its check, not its value: open_trace either opens the file or notes its path.
        // A program that has not named itself gets its trace this way too.
        setting(PCIFIX_TRACE);
        if (!trace_out && !trace_to_make().empty())
            trace_out = fopen(trace_to_make().c_str(), "a");
        if (trace_out) {
            fprintf(trace_out, "%s\n", format_trace_entry(this_run()).c_str());
            fflush(trace_out);
            // Registered only after the run line is written, so an exit line never appears without
            // one. on_exit is used because its handler receives the exit status, which atexit does
            // not pass.
            on_exit(trace_exit, nullptr);
        }
    }
    return trace_out;
}

}  // namespace

// Not a plain query: the first call may create the file and write the run line.
bool tracing()
{
    return trace_file() != nullptr;
}

void trace_entry(const TraceEntry &entry)
{
    FILE *out = trace_file();
    if (!out)
        return;
    fprintf(out, "%s\n", format_trace_entry(entry).c_str());
    // Flushed after each entry, so the trace is complete up to the last call even when the program
    // is killed or crashes.
    fflush(out);
}

void trace(const char *fmt, ...)
{
    // Tested first so that nothing is formatted when there is no trace.
    if (!trace_file())
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut off, not written past the buffer.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    trace_entry(trace_note(text));
}

}  // namespace host
