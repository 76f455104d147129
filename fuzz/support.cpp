/*
 * Gives fuzz targets a host backend, a quiet process, a scratch folder for files and a comparison
 * of two fixtures. The backend is one static object: its address goes to the host seam during
 * static initialization, and backend() returns that same object. A setup step that fails, or a
 * refused fault, ends the process through fail().
 */
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fuzz {

namespace {

// Must stay above `install`: objects of one source file are constructed in the order they are
// defined.
host::Backend targets_backend;

// Installed for the host seam before any target runs.
struct Install {
    Install() { host::install_backend(&targets_backend); }
} install;

}  // namespace

host::Backend &backend()
{
    return targets_backend;
}

void quiet_tool_environment()
{
    setenv("PCIFIX_WAITS", "record", 1);
    unsetenv("PCIFIX_TRACE");
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        fail("cannot send standard output to /dev/null");
    // Standard output holds its own duplicate, so this descriptor is no longer needed.
    close(null);
}

InScratchFolder::InScratchFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY))
{
    // Made on first use and shared by later instances, so files stay from one input to the next
    // unless a target removes or overwrites them.
    static std::string folder;
    if (folder.empty()) {
        const char *tmp = getenv("TMPDIR");
        folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kit-fuzz.XXXXXX";
        // mkdtemp replaces the X's in place, leaving the real folder name in the string.
        if (!mkdtemp(&folder[0]))
            fail("cannot make a scratch folder " + folder);
    }
    if (previous_ < 0 || chdir(folder.c_str()) != 0)
        fail("cannot change to the scratch folder " + folder);
}

InScratchFolder::~InScratchFolder()
{
    if (fchdir(previous_) != 0)
        fail("cannot change back from the scratch folder");
    close(previous_);
}

std::string text(const uint8_t *data, size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

void write_file(const std::string &name, const std::string &bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing here brings out a failed open or write, which the stream's destructor would
    // swallow.
    if (!out.flush())
        fail("cannot write " + name);
}

std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void add_fault(sim::Fixture *fixture, const std::vector<std::string> &words)
{
    sim::Fault f;
    std::string error;
    if (!sim::parse_fault(words, &f, &error))
        fail("a fault the target makes is refused: " + error);
    fixture->add_fault(f);
}

std::string fixture_difference(const sim::Fixture &a, const sim::Fixture &b)
{
    if (a.controller != b.controller)
        return "controller";
    for (int s = 1; s <= 2; ++s)
        if (a.slot_power[s] != b.slot_power[s])
            return "power of slot " + std::to_string(s);
    // Equal sizes must be settled before the loop, which indexes both lists by a's size.
    if (a.faults.size() != b.faults.size())
        return "number of faults";
    for (size_t i = 0; i < a.faults.size(); ++i) {
        const sim::Fault &x = a.faults[i], &y = b.faults[i];
        if (!sim::same_fault(x, y))
            return "fault " + std::to_string(i) + " (" + sim::fault_text(x) + " / " + sim::fault_text(y) + ")";
    }
    if (a.functions.size() != b.functions.size())
        return "number of functions";
    for (size_t i = 0; i < a.functions.size(); ++i) {
        const sim::Function &x = a.functions[i], &y = b.functions[i];
        // Identity and place come before registers, so lists out of step are reported as different
        // functions.
        if (x.path != y.path || x.parent != y.parent || x.dev != y.dev || x.fn != y.fn || x.slot != y.slot)
            return "function " + x.path + " / " + y.path;
        if (x.value != y.value || x.power_on != y.power_on || x.wmask != y.wmask || x.w1c != y.w1c)
            return "registers of " + x.path;
    }
    return "";
}

void fail(const std::string &what)
{
    fprintf(stderr, "fuzz target: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

}  // namespace fuzz
