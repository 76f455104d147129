// What the `fixture` command does to a fixture, apart from its command line.
#ifndef SIM_FIXCMD_H
#define SIM_FIXCMD_H

#include <string>
#include <vector>

#include "model.h"

namespace sim {

// Slots, faults, topology, then every function's registers as lspci -xxx.
std::string show_fixture(const Fixture &fixture, const std::string &name, bool registers = true);

// An lspci dump's bytes into a function: the values, and the power-on values
// of its read-only bytes.
void import_registers(Function *function, const std::vector<uint8_t> &bytes);

// One record of a save file as kepmora writes it.
struct SavedRecord {
    int line = 0;  // the header line's number
    uint8_t bus = 0, devfn = 0;
    std::vector<uint8_t> bytes;
};
bool parse_save_file(const std::string &text, std::vector<SavedRecord> *records, std::string *error);

// Compares the live registers with the records; true when nothing but
// write-1-to-clear bits differs.
bool diff_records(const Fixture &fixture, const std::vector<SavedRecord> &records, std::string *report);

}  // namespace sim

#endif
