// The DOS runtime's C library, built for the host in the DOS data model
// (-m32: int and long 32 bits), against the host's C library on what the
// tools use: printf conversions (to a string and through a text stream),
// strtol, strtoul and atoi, and the text-mode line reader (some lines, then
// the whole file again from its start after fseek), whose host counterpart
// is the host seam's text file over the host's fgets. The same input must
// give the same output on both.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dosrt/dosrt.h"
#include "platform.h"

namespace {

// The abort is what makes libFuzzer count the input as a failure and keep it. As it never returns,
// code after a failed check may rely on what was checked.
[[noreturn]] void differ(const std::string &what)
{
    fprintf(stderr, "DOS runtime and host C library differ: %s\n", what.c_str());
    abort();
}

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        // A backslash is escaped too, as \x5c, so that one in the data cannot be taken for the
        // start of an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += (char)c;
        else
            snprintf(buf, sizeof buf, "\\x%02x", c), out += buf;
    }
    return out;
}

// ---- printf

struct PrintfRun {
    std::string stream_dos;   // what the pieces wrote through dosrt_fprintf
    std::string stream_host;  // the same through the host's snprintf, LF as CR LF
    // Open from before the first piece until all are written, so the pieces follow each other in
    // one stream.
    dos_file *fp = nullptr;
};

// Runs one format and its arguments through both libraries, first into a buffer of `room` bytes,
// then through the stream. `room` must not exceed the 512 bytes of the buffers.
template <typename... Args>
void compare_printf(PrintfRun &run, size_t room, const std::string &format, Args... args)
{
    char dos[512], host[512];
    // Both buffers get the same filler and are compared whole, so a byte written past the
    // terminator or past `room` shows up. With a `room` of 0 nothing may be written.
    memset(dos, 0x5A, sizeof dos);
    memset(host, 0x5A, sizeof host);
    int n_dos = dosrt_snprintf(dos, room, format.c_str(), args...);
    int n_host = snprintf(host, room, format.c_str(), args...);
    // The count is the full length even when the text is cut: "hello" with a room of 3 returns 5
    // and leaves "he" and the terminator.
    if (n_dos != n_host || memcmp(dos, host, sizeof dos) != 0)
        differ("snprintf(" + std::to_string(room) + ", \"" + shown(format) + "\"): " + std::to_string(n_dos) +
               " \"" + shown(std::string(dos, room ? strnlen(dos, room) : 0)) + "\" / " + std::to_string(n_host) +
               " \"" + shown(std::string(host, room ? strnlen(host, room) : 0)) + "\"");
    // Sized from the count and not with strlen, because %c may put a zero byte in the middle. The
    // extra byte is for the terminator, dropped again below.
    std::string whole(n_host + 1, '\0');
    snprintf(&whole[0], whole.size(), format.c_str(), args...);
    whole.pop_back();
    for (char c : whole) {
        if (c == '\n')
            run.stream_host += '\r';
        run.stream_host += c;
    }
    // The stream's count is taken before LF becomes CR LF, so it must equal snprintf's.
    if (dosrt_fprintf(run.fp, format.c_str(), args...) != n_host)
        differ("fprintf(\"" + shown(format) + "\") returned another count");
}

void append_number(std::string *format, int value)
{
    *format += std::to_string(value);
}

// One conversion of the runtime's subset, with the flags, width, precision
// and length that are defined for it, and its argument.
void one_conversion(FuzzedDataProvider &in, PrintfRun &run)
{
    static const char conversions[] = "diuoxXcs%";
    // The array has 9 conversions and a terminator, so sizeof - 2 = 8 is the index of the last
    // one, '%'.
    char conv = conversions[in.ConsumeIntegralInRange<size_t>(0, sizeof conversions - 2)];
    size_t room = in.ConsumeIntegralInRange<size_t>(0, 200);
    std::string format = in.ConsumeBool() ? "" : "<";
    format += '%';
    if (conv == '%') {
        compare_printf(run, room, format + "%");
        return;
    }
    bool integer = strchr("diuoxX", conv) != nullptr;
    bool is_signed = conv == 'd' || conv == 'i';
    // Only flags that C defines for the conversion are offered: a sign flag needs a signed number,
    // '#' needs o, x or X, and %c and %s take '-' alone. Elsewhere the two libraries could differ
    // and both be right.
    std::string flags = is_signed ? "-+ 0" : integer ? (conv == 'u' ? "-0" : "-0#") : "-";
    for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k)
        format += flags[in.ConsumeIntegralInRange<size_t>(0, flags.size() - 1)];
    // Width and precision: none, a number, or '*' with an int argument
    // (a negative width means '-', a negative precision none).
    int width_kind = in.ConsumeIntegralInRange(0, 2);
    // Digits in the format use the absolute value, since a '-' there would be a flag. The '*' form
    // passes the sign on.
    int width = in.ConsumeIntegralInRange(-40, 40);
    if (width_kind == 1)
        append_number(&format, width < 0 ? -width : width);
    else if (width_kind == 2)
        format += '*';
    // C defines no precision for %c.
    int precision_kind = conv == 'c' ? 0 : in.ConsumeIntegralInRange(0, 3);
    int precision = in.ConsumeIntegralInRange(-5, 40);
    // A '.' with no digits means a precision of 0.
    if (precision_kind == 1)
        format += '.';
    else if (precision_kind == 2)
        format += '.', append_number(&format, precision < 0 ? -precision : precision);
    else if (precision_kind == 3)
        format += ".*";
    static const char *const lengths[] = {"", "h", "hh", "l"};
    if (integer)
        format += lengths[in.ConsumeIntegralInRange(0, 3)];
    format += conv;
    if (in.ConsumeBool())
        format += ">\n";

    // The arguments must match the format in number and order: the width for its '*', the
    // precision for its '*', then the value.
    auto call = [&](auto value) {
        if (width_kind == 2 && precision_kind == 3)
            compare_printf(run, room, format, width, precision, value);
        else if (width_kind == 2)
            compare_printf(run, room, format, width, value);
        else if (precision_kind == 3)
            compare_printf(run, room, format, precision, value);
        else
            compare_printf(run, room, format, value);
    };
    if (conv == 's') {
        std::string s = in.ConsumeRandomLengthString(40);
        s = s.substr(0, strlen(s.c_str()));
        // Only the pointer is passed on, so `s` has to live until the call returns.
        call(s.c_str());
    } else if (conv == 'c') {
        // The value may be 0, which puts a zero byte into the output that both libraries must
        // count.
        call((int)in.ConsumeIntegral<uint8_t>());
    } else if (format.find('l') != std::string::npos) {
        if (is_signed)
            call(in.ConsumeIntegral<long>());
        else
            call(in.ConsumeIntegral<unsigned long>());
    } else if (is_signed) {
        // With h and hh the argument is still passed as an int and the conversion narrows it: 300
        // through %hhd prints 44.
        call(in.ConsumeIntegral<int>());
    } else {
        call(in.ConsumeIntegral<unsigned int>());
    }
}

void fuzz_printf(FuzzedDataProvider &in)
{
    PrintfRun run;
    fakedos::set_file("OUT.TXT", "");
    run.fp = dosrt_fopen("OUT.TXT", "w");
    if (!run.fp)
        differ("fopen of a new file failed");
    // All pieces go to the same stream, so what one leaves buffered is there for the next.
    for (int pieces = 0; pieces < 16 && in.remaining_bytes() > 0; ++pieces) {
        if (in.ConsumeBool()) {
            one_conversion(in, run);
        } else {
            std::string text = in.ConsumeRandomLengthString(20);
            text = text.substr(0, strlen(text.c_str()));
            // The text is itself the format, and a '%' in it would ask for arguments that are not
            // passed.
            for (char &c : text)
                if (c == '%')
                    c = '+';
            compare_printf(run, in.ConsumeIntegralInRange<size_t>(0, 200), text);
        }
    }
    // Closed before the comparison, since a stream may hold back output until then.
    if (dosrt_fclose(run.fp) != 0)
        differ("fclose failed");
    if (fakedos::file("OUT.TXT") != run.stream_host)
        differ("text stream \"" + shown(fakedos::file("OUT.TXT")) + "\" / \"" + shown(run.stream_host) + "\"");
}

// ---- numbers

void fuzz_numbers(FuzzedDataProvider &in)
{
    // Ends because choosing the base uses up input in every round.
    while (in.remaining_bytes() > 0) {
        int base = in.ConsumeIntegralInRange(0, 36);
        // Base 1 is not valid in C; 0 is, and lets the prefix decide.
        if (base == 1)
            base = in.ConsumeBool() ? 10 : 16;
        std::string s = in.ConsumeRandomLengthString(40);
        const char *text = s.c_str();
        char *end_dos, *end_host;
        long l_dos = dosrt_strtol(text, &end_dos, base);
        long l_host = strtol(text, &end_host, base);
        // Both end pointers point into the same text, so they compare directly. "0x1g" in base 0
        // must give 1 and stop at the 'g', 3 characters in.
        if (l_dos != l_host || end_dos != end_host)
            differ("strtol(\"" + shown(text) + "\", " + std::to_string(base) + "): " + std::to_string(l_dos) +
                   " at " + std::to_string(end_dos - text) + " / " + std::to_string(l_host) + " at " +
                   std::to_string(end_host - text));
        unsigned long u_dos = dosrt_strtoul(text, &end_dos, base);
        unsigned long u_host = strtoul(text, &end_host, base);
        if (u_dos != u_host || end_dos != end_host)
            differ("strtoul(\"" + shown(text) + "\", " + std::to_string(base) + "): " + std::to_string(u_dos) +
                   " at " + std::to_string(end_dos - text) + " / " + std::to_string(u_host) + " at " +
                   std::to_string(end_host - text));
        if (dosrt_atoi(text) != atoi(text))
            differ("atoi(\"" + shown(text) + "\")");
    }
}

// ---- text-mode line reads

const std::string &scratch_file()
{
    static std::string name;
    // Made once per process; each later run of fuzz_lines writes the same file anew.
    if (name.empty()) {
        const char *tmp = getenv("TMPDIR");
        name = std::string(tmp && *tmp ? tmp : "/tmp") + "/kit-fuzz-lines.XXXXXX";
        // mkstemp writes the final name over the X's, so it needs the string's own buffer.
        int fd = mkstemp(&name[0]);
        if (fd < 0)
            differ("cannot make a scratch file");
        close(fd);
    }
    return name;
}

void fuzz_lines(FuzzedDataProvider &in)
{
    fakedos::set_read_chunk(in.ConsumeIntegralInRange(1, 600));
    int limits[4];
    // A limit counts the terminator: 2 reads one character at a time, and 1100 is the size of the
    // line buffers below.
    for (int &limit : limits)
        limit = in.ConsumeIntegralInRange(2, 1100);
    // Lines read before both go back to the start of the file and read it
    // all again.
    int before_seek = in.ConsumeIntegralInRange(0, 40);
    std::string bytes = in.ConsumeRemainingBytesAsString();

    fakedos::set_file("IN.TXT", bytes);
    // Binary mode, so that the host's reader finds the input's bytes unchanged.
    FILE *raw = fopen(scratch_file().c_str(), "wb");
    // The fclose belongs to the test: it flushes the data, which must be in the file before it is
    // opened for reading.
    if (!raw || fwrite(bytes.data(), 1, bytes.size(), raw) != bytes.size() || fclose(raw) != 0)
        differ("cannot write the scratch file");
    dos_file *dos = dosrt_fopen("IN.TXT", "r");
    FILE *host = open_text_file(scratch_file().c_str(), "r");
    if (!dos || !host)
        differ("cannot open the file for reading");
    static char dos_line[1100], host_line[1100];
    // A limit of 1 leaves room for the terminator alone: nothing is read.
    char *got_dos = dosrt_fgets(dos_line, 1, dos);
    char *got_host = fgets(host_line, 1, host);
    // Both must return the buffer holding an empty string, even when the file is empty.
    if (got_dos != dos_line || got_host != host_line || dos_line[0] || host_line[0])
        differ("fgets with a limit of 1");
    // Pass 0 stops after `before_seek` lines or at the end of the file, wherever that leaves the
    // buffers. Pass 1 has no line count and reads to the end.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; pass == 1 || k < before_seek; ++k) {
            int limit = limits[k % 4];
            memset(dos_line, 0x5A, sizeof dos_line);
            memset(host_line, 0x5A, sizeof host_line);
            got_dos = dosrt_fgets(dos_line, limit, dos);
            got_host = fgets(host_line, limit, host);
            // The whole buffers are compared, so zero bytes inside a line and writes past its
            // terminator are covered, and so is a buffer touched by a read that returns NULL.
            if ((got_dos == nullptr) != (got_host == nullptr) || memcmp(dos_line, host_line, sizeof dos_line) != 0)
                differ("line " + std::to_string(k) + " of pass " + std::to_string(pass) + " (limit " +
                       std::to_string(limit) + ") of \"" + shown(bytes) + "\": " +
                       (got_dos ? "\"" + shown(dos_line) + "\"" : "NULL") + " / " +
                       (got_host ? "\"" + shown(host_line) + "\"" : "NULL"));
            if (!got_dos)
                break;
            // With limits of at least 2 every successful read takes at least one byte, so n bytes
            // need at most n reads. A higher count means that the reader no longer advances, and
            // without this pass 1 would not end.
            if (k > (int)bytes.size() + 2)
                differ("fgets goes on past the end of the file");
        }
        // If pass 0 reached the end, the seek must also clear the end-of-file state, or pass 1
        // would read nothing.
        if (pass == 0 && (dosrt_fseek(dos, 0L, SEEK_SET) != 0 || fseek(host, 0L, SEEK_SET) != 0))
            differ("fseek to the start of the file");
    }
    // Pass 1 ends only on NULL from both readers, which must come from the end of the file and not
    // from an error.
    if (!dosrt_feof(dos) || dosrt_ferror(dos) || !feof(host) || ferror(host))
        differ("end of file or error flag after the last line");
    // Many inputs run in one process, so files left open would add up.
    dosrt_fclose(dos);
    fclose(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // One input drives one of the three tests, which gets all the remaining bytes. Changing the
    // order of the cases changes what a saved input tests.
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        fuzz_printf(in);
        break;
    case 1:
        fuzz_numbers(in);
        break;
    default:
        fuzz_lines(in);
        break;
    }
    return 0;
}
