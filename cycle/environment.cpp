// The environment fixkit-cycle hands the tools. They run in the run's
// folder, so a variable of theirs that names a file by a relative path is
// made to name it from the folder fixkit-cycle was started in; and the
// simulated tools, whose fixture file is fixture.txt in the current folder
// when PCIFIX_FIXTURE names none, keep the fixture of that folder too. This
// is the only place fixkit-cycle reads the environment.
#include <unistd.h>

#include <cstring>

#include "environment.h"

extern char **environ;

namespace cycle {

namespace {

struct PathVariable {
    const char *name;
    const char *simulated_default;  // the file a simulated tool takes when it is not set
};

const PathVariable PATH_VARIABLES[] = {
    {"PCIFIX_FIXTURE", "fixture.txt"},
    {"PCIFIX_TRACE", nullptr},
    {"KIT_COM1", nullptr},
    {"KIT_COM2", nullptr},
};

}  // namespace

std::vector<std::string> tool_environment(const std::string &start_folder, bool simulated)
{
    std::vector<std::string> env;
    bool set[sizeof PATH_VARIABLES / sizeof PATH_VARIABLES[0]] = {};
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        for (size_t i = 0; i < sizeof PATH_VARIABLES / sizeof PATH_VARIABLES[0]; ++i) {
            std::string prefix = std::string(PATH_VARIABLES[i].name) + "=";
            if (entry.compare(0, prefix.size(), prefix) != 0)
                continue;
            set[i] = true;
            std::string value = entry.substr(prefix.size());
            if (!value.empty() && value[0] != '/')
                entry = prefix + start_folder + "/" + value;
        }
        env.push_back(entry);
    }
    for (size_t i = 0; i < sizeof PATH_VARIABLES / sizeof PATH_VARIABLES[0]; ++i)
        if (simulated && !set[i] && PATH_VARIABLES[i].simulated_default)
            env.push_back(std::string(PATH_VARIABLES[i].name) + "=" + start_folder + "/" +
                          PATH_VARIABLES[i].simulated_default);
    return env;
}

}  // namespace cycle
