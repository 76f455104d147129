// What the restore tool's unit tests call in restore/pcicopy.cpp (built with
// main renamed relanto_main), and helpers to build save file text and to
// capture the console.
#ifndef TESTS_RESTORE_RESTORE_SUPPORT_H
#define TESTS_RESTORE_RESTORE_SUPPORT_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pciview.h"

int16_t writeback(PCIViewer &pciobject, byte bus_num, byte dev_func, const char *stream,
                  int16_t config_index, int16_t devcp, int16_t noerror, FILE *fplog,
                  word *errorflag);
int16_t writeagaindw(PCIViewer &pciobject, byte bus_num, byte dev_func, dword byte_data,
                     int16_t reg_num);
int16_t writeagain(PCIViewer &pciobject, byte bus_num, byte dev_func, byte byte_data,
                   int16_t reg_num);
void helppage();
int relanto_main(int argc, char *argv[]);

namespace restoretest {

// A data line of `count` fields, "%4d" each, then a line feed; field k holds
// value(k), by default k itself.
std::string data_line(int count, const std::function<int(int)> &value = nullptr);
// A record: the header line, then the data line.
std::string record(int bus, int devfn, int count);
// A bridge record of 256 fields whose register 19h, the secondary bus, holds
// `secondary`.
std::string bridge_record(int bus, int devfn, int secondary);

// Runs `body` with standard output going to `path`; returns what it wrote.
std::string capture_console(const std::string &path, const std::function<void()> &body);
// Sends standard output to `path` for good (for a child that will exit).
void redirect_console(const std::string &path);

// Calls relanto_main with "relanto" and `args`.
int run_main(const std::vector<std::string> &args);

}  // namespace restoretest

#endif
