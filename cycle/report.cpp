// The command line, relanto.log as fixkit-cycle reads it, the CSV rows and
// the summary.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cycle.h"

namespace cycle {

// Turns the arguments into Options, the steps' exit statuses and relanto's log into a verdict on a
// cycle, and the run's record into text. parse_options comes first; read_restore_log and classify
// produce the log and result that csv_row prints, and goes_on says whether another cycle may
// follow. At the end summary and exit_status judge the same Run. The functions share no state and
// touch no files: text and structs come in, strings and values go out.
const char *const USAGE =
    "Usage: fixkit-cycle [OPTION]... [COM1|COM2 [1|2|A [COUNT]]]\n"
    "Store the PCI configuration once with kepmora, then cycle the slot COUNT\n"
    "times (1 to 999999, default 1): dorvik off, dorvik on, relanto. The port and\n"
    "slot are CYCLE.BAT's, COM1 and slot 1 by default. It stops at the first cycle\n"
    "that fails (the store, the off, the on, an empty slot, a restore that exits\n"
    "1) and at a restore that brought back not all of it (exit status 2), unless\n"
    "told to go on.\n"
    "\n"
    "  -k, --keep-going     go on after a restore that brought back not all of it\n"
    "  -w, --wait SECONDS   wait SECONDS between one cycle's restore and the next\n"
    "                       cycle's off (0; fractions allowed)\n"
    "  -d, --dir FOLDER     the run's files in FOLDER (made if it is not there)\n"
    "                       instead of the current folder\n"
    "      --help           this text\n"
    "      --version        the version\n"
    "\n"
    "The folder gets the tools' shed.txt, kepmora.log and relanto.log, and\n"
    "cycles.csv (a row per cycle: each step's exit status and time, what relanto\n"
    "named), steps.log (what a step that did not end with 0 printed) and\n"
    "summary.txt (also printed at the end). A folder that holds them from an\n"
    "earlier run is refused. On a terminal a line shows the progress.\n"
    "kepmora, dorvik and relanto are the programs beside fixkit-cycle.\n"
    "\n"
    "Exit status: 0 every cycle came back whole, 1 the run stopped (or could not\n"
    "start), 2 it went through with some cycle not whole.\n";

namespace {

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// A whole decimal number of at most 7 digits, or -1.
long decimal(const std::string &s)
{
    // Seven digits keep the value within 9999999, so strtol cannot overflow even a 32-bit long;
    // leading zeros count towards the seven.
    if (s.empty() || s.size() > 7)
        return -1;
    for (char c : s)
        if (c < '0' || c > '9')
            return -1;
    return strtol(s.c_str(), nullptr, 10);
}

// Takes plain decimals such as 5, .5 or 1.5; *out is written only on success, so a refused value
// leaves what the caller had there.
bool seconds(const std::string &s, double *out)
{
    // The character test comes before strtod because strtod would also take signs, exponents, hex,
    // inf and nan; comparing the first and last dot refuses a second one.
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos || s.find('.') != s.rfind('.'))
        return false;
    char *end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (*end != '\0' || !(v >= 0) || v > 86400 || s == ".")
        return false;
    *out = v;
    return true;
}

// "0x02" as a number, or -1.
int hex_field(const std::string &s)
{
    // The size test refuses a bare 0x, which would otherwise pass the digit search and read as 0.
    if (s.size() < 3 || s.compare(0, 2, "0x") != 0 || s.find_first_not_of("0123456789abcdefABCDEF", 2) != s.npos)
        return -1;
    return (int)strtol(s.c_str() + 2, nullptr, 16);
}

std::string address(int bus, int dev, int fn)
{
    char text[16];
    snprintf(text, sizeof text, "%02x:%02x.%x", bus & 0xFF, dev & 0x1F, fn & 7);
    return text;
}

std::string joined(const std::vector<long> &numbers)
{
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i)
        out += (i ? ", " : "") + std::to_string(numbers[i]);
    return out;
}

std::string step_fields(const Step &s)
{
    // A lone comma is two empty columns, so a step that did not run does not shift the ones after
    // it.
    if (s.status < 0)
        return ",";
    char ms[32];
    snprintf(ms, sizeof ms, "%.1f", s.ms);
    return std::to_string(s.status) + "," + ms;
}

}  // namespace

// Walks the arguments once, applying options as they come and collecting operands, which are
// checked by position after the loop. On false *error holds the message, and *o may already hold
// options read before the bad one.
bool parse_options(const std::vector<std::string> &args, Options *o, std::string *error)
{
    std::vector<std::string> operands;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (!options || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        std::string value;
        bool has_value = false;
        size_t eq = a.find('=');
        // Only long options take an attached value, cut at the first equals sign: --dir=a=b gives
        // the folder a=b, while -w=5 stays whole and ends as an unknown option.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_value = true;
        }
        if (a == "--help") {
            o->help = true;
            continue;
        }
        if ((a == "-k" || a == "--keep-going") && !has_value) {
            o->keep_going = true;
            continue;
        }
        bool wait = a == "-w" || a == "--wait", dir = a == "-d" || a == "--dir";
        if (!wait && !dir) {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        // has_value, not an empty value, decides: --wait= must be refused below rather than
        // swallow the next argument.
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so -d -k names the folder -k; the
            // increment keeps the loop from reading it again.
            value = args[++i];
        }
        if (wait && !seconds(value, &o->wait_seconds)) {
            *error = "--wait takes seconds, 0 to 86400 ('" + value + "')";
            return false;
        }
        if (dir) {
            if (value.empty()) {
                *error = "--dir needs a folder";
                return false;
            }
            o->folder = value;
        }
    }
    if (operands.size() > 3) {
        *error = "'" + operands[3] + "': after the port, the slot and the count, nothing more";
        return false;
    }
    if (operands.size() > 0) {
        std::string p = upper(operands[0]);
        if (p != "COM1" && p != "COM2") {
            *error = "'" + operands[0] + "' is no port: COM1 or COM2";
            return false;
        }
        o->port = p[3];
    }
    if (operands.size() > 1) {
        std::string s = upper(operands[1]);
        if (s != "1" && s != "2" && s != "A") {
            *error = "'" + operands[1] + "' is no slot: 1, 2 or A";
            return false;
        }
        o->slot = s[0];
    }
    if (operands.size() > 2) {
        long n = decimal(operands[2]);
        // decimal's -1 for malformed text fails the lower bound too, so one message serves both
        // cases.
        if (n < 1 || n > MAX_COUNT) {
            *error = "'" + operands[2] + "' cycles: the count is 1 to " + std::to_string(MAX_COUNT);
            return false;
        }
        o->count = n;
    }
    return true;
}

// Splits lines on blanks and tells them apart by their first word; a line that fits none of the
// forms is passed over. For example, 0x2000 0x00 0x03 0x00 0x10 becomes 00:03.0 register 10.
RestoreLog read_restore_log(const std::string &text)
{
    RestoreLog log;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches the end of the text only on a last line without a newline, and only such
        // a line can be the status below; a log that ends in a newline gives none.
        bool whole_line = !in.eof();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        // Each field is parsed only if the one before it was good, so fn >= 0 alone proves that
        // the line has four words and that bus, device and function are valid.
        int bus = w.size() > 3 ? hex_field(w[1]) : -1, dev = bus >= 0 ? hex_field(w[2]) : -1,
            fn = dev >= 0 ? hex_field(w[3]) : -1;
        if (w[0] == "0x2000" && fn >= 0 && w.size() > 4 && hex_field(w[4]) >= 0) {
            char reg[8];
            snprintf(reg, sizeof reg, "%02x", hex_field(w[4]) & 0xFF);
            log.named.push_back(address(bus, dev, fn) + " register " + reg);
        } else if (w[0] == "0x2001" && fn >= 0) {
            log.named.push_back(address(bus, dev, fn) + " absent");
        } else if (w[0] == "0x2002" && fn >= 0) {
            log.named.push_back(address(bus, dev, fn) + " short data line");
        } else if (!whole_line && w.size() == 1) {
            log.status = w[0];
        }
    }
    return log;
}

// The switch has no default, so a compiler can warn when a new Result is left out; the return
// after it serves values outside the enum.
const char *result_name(Result r)
{
    switch (r) {
    case Result::Whole:
        return "whole";
    case Result::NotWhole:
        return "not-whole";
    case Result::OffFailed:
        return "off-failed";
    case Result::OnFailed:
        return "on-failed";
    case Result::NoCard:
        return "no-card";
    case Result::RestoreFailed:
        return "restore-failed";
    case Result::Interrupted:
        return "interrupted";
    }
    return "";
}

const char *result_text(Result r)
{
    switch (r) {
    case Result::Whole:
        return "it came back whole";
    case Result::NotWhole:
        return "the restore brought back not all of it";
    case Result::OffFailed:
        return "the slot could not be switched off";
    case Result::OnFailed:
        return "the slot did not power on";
    case Result::NoCard:
        return "no card in the slot, so no card was power-cycled";
    case Result::RestoreFailed:
        return "the restore stopped or restored nothing";
    case Result::Interrupted:
        return "interrupted";
    }
    return "";
}

// Tests the steps in the order they run, so the first one that failed names the result and the
// statuses after it are not looked at. It never gives Interrupted.
Result classify(const Cycle &c)
{
    if (c.off.status != 0)
        return Result::OffFailed;
    // Status 3 must be picked out before the general test for nonzero, or an empty slot would
    // count as a failed power-on.
    if (c.on.status == 3)
        return Result::NoCard;
    if (c.on.status != 0)
        return Result::OnFailed;
    if (c.restore.status == 0)
        return Result::Whole;
    if (c.restore.status == 2)
        return Result::NotWhole;
    return Result::RestoreFailed;
}

// keep_going excuses only a restore that was not whole; the other failures end the run with or
// without it.
bool goes_on(Result r, bool keep_going)
{
    return r == Result::Whole || (r == Result::NotWhole && keep_going);
}

// Eleven columns, in the order csv_row writes them; change the two together.
const char *const CSV_HEADER =
    "cycle,start,off_status,off_ms,on_status,on_ms,restore_status,restore_ms,restore_log,result,named\n";

// Entries in named are parted by semicolons, since a comma would open a new column. If the off
// fails with 1 after 12.3 ms and nothing else ran, the row after its start time reads
// 1,12.3,,,,,,off-failed, and still has eleven columns.
std::string csv_row(const Cycle &c)
{
    std::string named;
    for (const std::string &n : c.log.named)
        named += (named.empty() ? "" : "; ") + n;
    return std::to_string(c.number) + "," + c.start + "," + step_fields(c.off) + "," + step_fields(c.on) + "," +
           step_fields(c.restore) + "," + (c.restore.status >= 0 ? c.log.status : "") + "," +
           result_name(c.result) + "," + named + "\n";
}

std::string duration_text(double seconds)
{
    // Rounding comes before the split, so 59.6 gives 0:01:00 and not 60 seconds; 3725.4 gives
    // 1:02:05. Hours are not cut at 24.
    long s = std::lround(seconds);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string local_time(double epoch_seconds)
{
    time_t t = (time_t)epoch_seconds;
    struct tm tm;
    localtime_r(&t, &tm);
    char text[40], zone[8], ms[8];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
    snprintf(ms, sizeof ms, ".%03d", (int)((epoch_seconds - (double)t) * 1000) % 1000);
    std::string out = text;
    // ISO 8601's extended form has a colon in the offset, which %z leaves out: +0130 is split
    // after three characters into +01:30.
    out += ms + std::string(zone, 3) + ":" + (zone + 3);
    return out;
}

std::string summary(const Run &r)
{
    const Options &o = r.options;
    std::string s = "fixkit-cycle: slot " + std::string(1, o.slot) + " through COM" + o.port + ", " +
                    std::to_string(o.count) + (o.count == 1 ? " cycle" : " cycles") +
                    (o.keep_going ? ", going on after a restore not whole" : "") + "\n";
    s += "started: " + r.started + "\n";
    s += "ran: " + duration_text(r.seconds) + "\n";
    // Only the first line of the store's log is quoted; without a line break find_first_of gives
    // npos and substr takes the whole text.
    std::string store_log = r.store_log.substr(0, r.store_log.find_first_of("\r\n"));
    s += "store: " + (r.store_status < 0 ? std::string("did not run")
                                          : "kepmora exit status " + std::to_string(r.store_status) +
                                                (store_log.empty() ? "" : ", kepmora.log " + store_log)) +
         "\n";
    s += "cycles run: " + std::to_string(r.cycles) + " of " + std::to_string(o.count) + "\n";
    s += "whole: " + std::to_string(r.whole) + "\n";
    s += "not whole: " + std::to_string(r.not_whole.size());
    if (!r.not_whole.empty())
        s += " (" + std::string(r.not_whole.size() == 1 ? "cycle " : "cycles ") + joined(r.not_whole) + ")";
    s += "\n";
    // A cycle that ended the run takes precedence over stop_reason, so at most one stopped line
    // appears.
    if (r.stopped) {
        s += "stopped: at cycle " + std::to_string(r.stopped->number) + ", " + result_text(r.stopped->result);
        if (r.stopped->result == Result::NotWhole)
            s += " (--keep-going goes on)";
        s += "\n";
    } else if (!r.stop_reason.empty()) {
        s += "stopped: " + r.stop_reason + "\n";
    }
    if (!r.named.empty()) {
        s += "not restored:\n";
        for (const auto &n : r.named)
            s += "  " + n.first + ": " + (n.second.size() == 1 ? "cycle " : "cycles ") + joined(n.second) + "\n";
    }
    return s;
}

int exit_status(const Run &r)
{
    // A stop outranks cycles that were not whole, so 1 wins over 2. The count test catches a run
    // that ended short with neither a stopped cycle nor a reason.
    if (r.store_status != 0 || r.stopped || !r.stop_reason.empty() || r.cycles < r.options.count)
        return 1;
    return r.not_whole.empty() ? 0 : 2;
}

}  // namespace cycle
