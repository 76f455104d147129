// The slot power controller of a fixture file served over TCP on loopback,
// for a serial port of an emulator (DOSBox nullmodem) to connect to.
#ifndef SIM_LISTEN_H
#define SIM_LISTEN_H

#include <cstdio>
#include <string>

namespace sim {

// Serves one connection at a time until killed (or, with `once`, until
// the first connection ends). Each frame is acted on under the fixture
// file's lock and logged to `log`. Returns the exit status.
int serve_controller(const std::string &fixture_path, const std::string &listen, bool once, FILE *log);

}  // namespace sim

#endif
