// Line reads of DOS text files, one table for both platforms: RTTEST.COM
// reads each file through the DOS runtime, the host test through
// open_text_file, and both print what each fgets returned as
// "[line]\r\n" (LF as \n, CR as \r, up to the first NUL), then
// "NULL feof=1 ferror=0\r\n"; then the same again after going back to the
// start of the file with fseek (reading()).
#ifndef TESTS_SUPPORT_TEXT_READ_CASES_H
#define TESTS_SUPPORT_TEXT_READ_CASES_H

#include <string>
#include <vector>

namespace textcases {

struct LineReadCase {
    const char *what;
    std::string file;
    int limit;             // fgets size
    std::string expected;  // the lines as printed, before the NULL line
};

inline std::vector<LineReadCase> line_read_cases()
{
    // Lines that fill the DOS runtime's 4096-byte file buffer so that the
    // CR LF of the last one is split at its boundary.
    std::string lines, lines_read;
    for (int i = 0; i < 7; i++) {
        lines += std::string(510, 'a' + i) + "\r\n";
        lines_read += "[" + std::string(510, 'a' + i) + "\\n]\r\n";
    }
    const std::string long_line(511, 'x');
    return {
        {"lines end at LF", "ab\r\ncd\r\n", 10, "[ab\\n]\r\n[cd\\n]\r\n"},
        {"limit leaves room for the LF", "abc\r\n", 5, "[abc\\n]\r\n"},
        {"limit one short of the LF", "abc\r\n", 4, "[abc]\r\n[\\n]\r\n"},
        {"limit over the line", "abcdef\r\n", 3, "[ab]\r\n[cd]\r\n[ef]\r\n[\\n]\r\n"},
        {"last line without line end", "ab\r\ncd", 10, "[ab\\n]\r\n[cd]\r\n"},
        {"empty lines", "\r\n\r\nx\r\n", 10, "[\\n]\r\n[\\n]\r\n[x\\n]\r\n"},
        {"lone CR stays, LF alone ends a line", "a\rb\nc\r\n", 10, "[a\\rb\\n]\r\n[c\\n]\r\n"},
        {"CR before CR LF stays", "a\r\r\nb\r\r\r\n", 10, "[a\\r\\n]\r\n[b\\r\\r\\n]\r\n"},
        {"Ctrl-Z ends the file", "ab\r\n\x1a" "cd\r\n", 10, "[ab\\n]\r\n"},
        {"Ctrl-Z after the last line", "ab\r\ncd\r\n\x1a", 10, "[ab\\n]\r\n[cd\\n]\r\n"},
        {"Ctrl-Z inside a line", "ab\x1a" "cd\r\nef\r\n", 10, "[ab]\r\n"},
        {"CR before Ctrl-Z stays", "ab\r\x1a\n", 10, "[ab\\r]\r\n"},
        {"Ctrl-Z alone", "\x1a", 10, ""},
        {"NUL cuts the line short", std::string("a\0b\r\ncd\r\n", 9), 10, "[a]\r\n[cd\\n]\r\n"},
        {"empty file", "", 10, ""},
        {"CR LF split by the buffer", lines + long_line + "\r\nnext\r\n", 600,
         lines_read + "[" + long_line + "\\n]\r\n[next\\n]\r\n"},
    };
}

// What a case prints: the lines, then once more after the fseek.
inline std::string reading(const LineReadCase &c)
{
    const std::string pass = c.expected + "NULL feof=1 ferror=0\r\n";
    return pass + "fseek=0\r\n" + pass;
}

}  // namespace textcases

#endif
