// Save files as kepmora writes them, lspci dumps, and the conversions and
// comparison of the `fixkit-savefile` command.
#ifndef SAVEFILE_SAVEFILE_H
#define SAVEFILE_SAVEFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace savefile {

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

// The lines of a text without their line ends (LF or CR LF); a last line
// without a line end counts as a line.
std::vector<std::string> split_lines(const std::string &text);

// A save file: records 1 and 2 (the bridges) carry 256 registers, later ones
// 64 or 256. Refuses anything the restore tool would misread, and a function
// saved twice.
bool parse_save_file(const std::string &text, std::vector<Record> *records, Error *error);
// The records as the store tool writes them ("%4d" fields, CR LF).
std::string format_save_file(const std::vector<Record> &records);

// The functions of an `lspci -x`, `-xxx` or `-xxxx` dump (with or without
// -v), at most 256 bytes of each; functions outside PCI domain 0 are left out.
bool parse_dump(const std::string &text, std::vector<Record> *functions, Error *error);
// The records as an lspci -xxx dump: a title line, the rows, an empty line.
std::string format_dump(const std::vector<Record> &records);

// The records the store tool would save on the machine of the dump: the
// bridge pair found by the kit's identities, or with `first_bridge` (a
// bus << 8 | devfn, -1 for none) named, then the card behind it, 64 bytes
// of each function, or with `full_space` all 256.
bool records_from_dump(const std::vector<Record> &dump, int first_bridge, std::vector<Record> *records,
                       Error *error, bool full_space = false);

// Compares two save files record by record and register by register. The
// report lists each difference, error bits of status registers apart (they
// are not counted: no write puts them back), and a count; returns the count.
int diff_records(const std::vector<Record> &a, const std::string &name_a, const std::vector<Record> &b,
                 const std::string &name_b, std::string *report);

}  // namespace savefile

#endif
