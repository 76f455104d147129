// relanto's save file reader, in process: the input is the save file, and
// relanto runs on it once with each wbflag, each time on a fresh default
// fixture. A run must end normally, leave a log of the documented forms and
// a fixture that would load again.
#include <cstring>

#include "fixfile.h"
#include "serial.h"
#include "simconfig.h"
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
        sim::ModelConfigSpace config(&fixture);
        sim::ControllerLine serial(&fixture);
        fuzz::backend().config = &config;
        fuzz::backend().serial = &serial;
        char name[] = "relanto";
        char flag[2] = {wbflag[0], 0};
        char file[sizeof SAVE_FILE];
        strcpy(file, SAVE_FILE);
        char *argv[] = {name, flag, file, nullptr};
        int status = relanto_main(3, argv);
        if (status != 0 && status != 1)
            fuzz::fail("relanto returned " + std::to_string(status));
        if (!log_well_formed(fuzz::read_file(LOG_FILE)))
            fuzz::fail(std::string("relanto.log of wbflag ") + wbflag + " is not 0x numbers");

        // What a run saves must load again.
        std::string error;
        if (!sim::fixture_loads(fixture, &error))
            fuzz::fail("the fixture relanto leaves would not load: " + error);
    }
    fuzz::backend() = host::Backend();
    return 0;
}
