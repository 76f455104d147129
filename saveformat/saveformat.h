// The readers of the kit's text formats: save files as kepmora writes them
// and lspci dumps. Every host command that reads one of them reads it here,
// so that they all take and refuse the same files.
#ifndef SAVEFORMAT_SAVEFORMAT_H
#define SAVEFORMAT_SAVEFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace saveformat {

// One function's registers: a record of a save file, or a function of an
// lspci dump.
struct Record {
    int line = 0;   // its first line in the text it came from
    uint8_t bus = 0, devfn = 0;
    std::vector<uint8_t> bytes;
};

// What is wrong with an input text; line 0 when no one line is at fault.
struct Error {
    int line = 0;
    std::string message;
};

// The whole of an input file, "-" standard input, of at most
// kInputLimit bytes; false with "PATH: reason" (a folder, a read error, a
// larger file).
bool read_input(const std::string &path, std::string *text, std::string *error);
// A save file is below 300 KB, a dump of a large machine a few MB.
constexpr size_t kInputLimit = 64u << 20;

// The lines of a text without their line ends (LF or CR LF); a last line
// without a line end counts as a line.
std::vector<std::string> split_lines(const std::string &text);

// A save file, read up to its first Ctrl-Z (1Ah), as DOS's text mode reads
// it, with CR LF or bare LF line ends. Records 1 and 2 (the bridges) carry
// 256 registers, later ones 64 or 256. Refuses anything the restore tool
// would misread (a field without its leading blank, a line of another
// width, an empty line), a function saved twice, and a file that holds no
// record (what a store that found no bridge leaves): there is nothing in it
// to convert or compare.
bool parse_save_file(const std::string &text, std::vector<Record> *records, Error *error);

// The functions of an `lspci -x`, `-xxx` or `-xxxx` dump, with or without
// -v (the indented lines it decodes between a title and its rows are
// skipped) and -D, at most 256 bytes of each; functions outside PCI domain 0
// are left out.
bool parse_dump(const std::string &text, std::vector<Record> *functions, Error *error);

// "BB:DD.F" of a function, as lspci writes it.
std::string address_text(uint8_t bus, uint8_t devfn);

}  // namespace saveformat

#endif
