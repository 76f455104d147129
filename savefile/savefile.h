// What the `fixkit-savefile` command makes of save files and lspci dumps
// (which saveformat reads and writes): a dump's save file, and two save
// files compared.
#ifndef SAVEFILE_SAVEFILE_H
#define SAVEFILE_SAVEFILE_H

#include <string>
#include <vector>

#include "saveformat.h"

namespace savefile {

using saveformat::Error;
using saveformat::Record;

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
