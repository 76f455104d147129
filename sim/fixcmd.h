// What the `fixture` command does to a fixture, apart from its command line.
#ifndef SIM_FIXCMD_H
#define SIM_FIXCMD_H

#include <string>
#include <vector>

#include "model.h"
#include "saveformat.h"

namespace sim {

// Slots, faults, topology, then every function's registers as lspci -xxx.
std::string show_fixture(const Fixture &fixture, const std::string &name, bool registers = true);

// An lspci dump's bytes into a function: the values, and the power-on values
// of its read-only bytes.
void import_registers(Function *function, const std::vector<uint8_t> &bytes);

// The registers of the function at `bus:devfn` of an lspci dump: 64 (lspci
// -x) or 256 (-xxx, or the first 256 of -xxxx); false with the reason, which
// names the dump's line where one is at fault.
bool dump_registers(const std::string &dump, uint8_t bus, uint8_t devfn, std::vector<uint8_t> *bytes,
                    std::string *error);

// Compares the live registers with the records; true when nothing but
// write-1-to-clear bits differs.
bool diff_records(const Fixture &fixture, const std::vector<saveformat::Record> &records, std::string *report);

}  // namespace sim

#endif
