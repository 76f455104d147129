// `fixture serve`: one process that holds a fixture file and serves its PCI
// BIOS (the firmware link of PCILINK.COM) and its slot power controller over
// TCP on loopback, for the serial ports of an emulator (DOSBox nullmodem).
#ifndef SIM_SERVE_H
#define SIM_SERVE_H

#include <string>

namespace sim {

struct ServeOptions {
    std::string firmware;    // "127.0.0.1:PORT", or empty
    std::string controller;  // the same
    std::string log;         // the call log's file, or empty
    bool once = false;       // end when the last connection closes
    // The log lines of `fixture controller --listen`: "listening on ...",
    // "connected", "disconnected", without the service's name.
    bool bare_names = false;
};

// Locks and loads the fixture (the default one when the file is missing),
// serves until SIGINT or SIGTERM (or, with `once`, until no connection is
// left after the first), saving the fixture after each call or frame that
// changed it. Returns the exit status: 0, 1 bad arguments or a port that
// cannot be had, 2 the fixture file cannot be read or saved.
int serve(const std::string &fixture_path, const ServeOptions &options);

}  // namespace sim

#endif
