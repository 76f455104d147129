// Save files as kepmora writes them, lspci dumps, and the conversions and
// comparison of the `fixkit-savefile` command.
#ifndef SAVEFILE_SAVEFILE_H
#define SAVEFILE_SAVEFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "saveformat.h"

namespace savefile {

// The readers are saveformat's, shared with `fixture`.
using saveformat::Error;
using saveformat::parse_dump;
using saveformat::parse_save_file;
using saveformat::Record;
using saveformat::split_lines;

// The records as the store tool writes them ("%4d" fields, CR LF).
std::string format_save_file(const std::vector<Record> &records);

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
