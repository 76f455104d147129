// What the fuzz targets share: the backend they hand the host seam, a
// scratch folder for the files a tool opens, and a fixture comparison.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "model.h"

namespace fuzz {

// The backend installed for the host seam; a target points it at its own
// fakes.
host::Backend &backend();

// Once per process: waits recorded instead of slept, no trace, and standard
// output (the tools' console) thrown away.
void quiet_tool_environment();

// The current folder is a scratch folder of this process while one lives
// (libFuzzer's own paths stay relative to the folder it was started in).
class InScratchFolder {
public:
    InScratchFolder();
    ~InScratchFolder();
    InScratchFolder(const InScratchFolder &) = delete;
    InScratchFolder &operator=(const InScratchFolder &) = delete;

private:
    int previous_;
};

std::string text(const uint8_t *data, size_t size);
void write_file(const std::string &name, const std::string &bytes);
std::string read_file(const std::string &name);

// Adds the fault "NAME ARGS..." as `fixture fault` takes it.
void add_fault(sim::Fixture *fixture, const std::vector<std::string> &words);

// Empty when the two fixtures are the same, else what differs first.
std::string fixture_difference(const sim::Fixture &a, const sim::Fixture &b);

// Stops the process with a message that libFuzzer reports with the input.
[[noreturn]] void fail(const std::string &what);

}  // namespace fuzz

#endif
