// relanto's save file reader, in process: the input is the save file, and
// relanto runs on it once with each wbflag, each time on a fresh default
// fixture. A run must end normally with exit status 0, 1 or 2, leave a log
// of the documented forms and a fixture that would load again; a file it
// refuses (final status 0x0004) is refused before its first write, or, for
// a second bridge that answered only once the first was restored, before
// any write but the first bridge's.
#include <cstring>
#include <set>

#include "fixture_file.h"
#include "controller_line.h"
#include "model_config_space.h"
#include "support.h"

int relanto_main(int argc, char *argv[]);

namespace {

const char SAVE_FILE[] = "shed.txt";
const char LOG_FILE[] = "relanto.log";

// Every log line is "0x" hex numbers separated by single blanks.
bool log_well_formed(const std::string &log)
{
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find("\r\n", pos);
        std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? log.size() : end + 2;
        size_t i = 0;
        for (;;) {
            if (line.compare(i, 2, "0x") != 0)
                return false;
            i += 2;
            size_t digits = 0;
            while (i < line.size() && isxdigit((unsigned char)line[i]))
                ++i, ++digits;
            if (digits == 0)
                return false;
            if (i == line.size())
                break;
            if (line[i++] != ' ')
                return false;
        }
    }
    return true;
}

// The fixture's configuration space, with the functions written to noted.
class WriteNotingConfig : public sim::ModelConfigSpace {
public:
    explicit WriteNotingConfig(sim::Fixture *fixture) : sim::ModelConfigSpace(fixture) {}
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override
    {
        written.insert(bus << 8 | devfn);
        return sim::ModelConfigSpace::write(bus, devfn, reg, width, value);
    }
    std::set<int> written;
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_tool_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    fuzz::InScratchFolder scratch;
    fuzz::write_file(SAVE_FILE, fuzz::text(data, size));
    for (const char *wbflag : {"0", "1", "2", "3"}) {
        sim::Fixture fixture = fresh;
        WriteNotingConfig config(&fixture);
        sim::ControllerLine serial(&fixture);
        fuzz::backend().config = &config;
        fuzz::backend().serial = &serial;
        char name[] = "relanto";
        char flag[2] = {wbflag[0], 0};
        char file[sizeof SAVE_FILE];
        strcpy(file, SAVE_FILE);
        char *argv[] = {name, flag, file, nullptr};
        int status = relanto_main(3, argv);
        if (status != 0 && status != 1 && status != 2)
            fuzz::fail("relanto returned " + std::to_string(status));
        const std::string log = fuzz::read_file(LOG_FILE);
        if (!log_well_formed(log))
            fuzz::fail(std::string("relanto.log of wbflag ") + wbflag + " is not 0x numbers");
        if (ends_with(log, "0x0004") && (status != 1 || config.written.size() > 1))
            fuzz::fail("a refused file was written to " + std::to_string(config.written.size()) +
                       " functions, exit status " + std::to_string(status));

        // What a run saves must load again.
        std::string error;
        if (!sim::fixture_loads(fixture, &error))
            fuzz::fail("the fixture relanto leaves would not load: " + error);
    }
    fuzz::backend() = host::Backend();
    return 0;
}
