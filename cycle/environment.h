// The environment of the tools fixkit-cycle runs (environment.cpp).
#ifndef CYCLE_ENVIRONMENT_H
#define CYCLE_ENVIRONMENT_H

#include <string>
#include <vector>

namespace cycle {

// This process's environment as the tools get it, run in another folder
// than `start_folder` (absolute), where fixkit-cycle started; `simulated`:
// the tools are the simulated fixture's.
std::vector<std::string> tool_environment(const std::string &start_folder, bool simulated);

}  // namespace cycle

#endif
