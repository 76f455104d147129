// `fixture serve`: one process that holds a fixture file and serves its PCI
// BIOS (the firmware link of PCILINK.COM) and its slot power controller over
// TCP on loopback, for the serial ports of an emulator (DOSBox nullmodem).
#ifndef SIM_SERVE_SERVE_H
#define SIM_SERVE_SERVE_H

#include <cstddef>
#include <memory>
#include <string>

namespace sim {

class Fixture;

struct ServeOptions {
    std::string firmware;    // "127.0.0.1:PORT", or empty
    std::string controller;  // the same
    std::string log;         // the call log's file, or empty
    bool once = false;       // end when the last connection closes
    // A client that has sent nothing for this long gives way to a new
    // client of its service; 0: never.
    unsigned idle_limit_s = 60;
    // The log lines of `fixture controller --listen`: "listening on ...",
    // "connected", "disconnected", without the service's name.
    bool bare_names = false;
};

// What one connection may have waiting to go out beyond what its socket
// holds (SERVE_SOCKET_BUFFER): answers a client does not read, and the
// replies of a controller that are not due yet. A client whose output goes
// beyond it is dropped.
constexpr size_t SERVE_OUTPUT_LIMIT = 64 * 1024;
constexpr int SERVE_SOCKET_BUFFER = 64 * 1024;

// What one turn of the serve's loop handles of a client's requests or
// frames: up to the first whose change it saved (flushed to disk), and at
// most this many; the rest waits for the turns after, so that a client that
// floods one service holds up the other for no more than that.
constexpr int SERVE_HANDLED_PER_TURN = 64;

// Locks and loads the fixture (the default one when the file is missing),
// serves until SIGINT or SIGTERM (or, with `once`, until no connection is
// left after the first), saving the fixture after each call or frame that
// changed it. Returns the exit status: 0, 1 bad arguments or a port that
// cannot be had, 2 the fixture file cannot be read or saved.
int serve(const std::string &fixture_path, const ServeOptions &options);

class Server;

// The serve's loop a turn at a time, on connections handed in: for
// harnesses that drive it over socket pairs. Nothing listens. As the serve
// does, it installs the backend of the fixture it holds for the host seam
// while it lives, and puts back the one it replaced when it ends.
class ServeLoop {
public:
    ServeLoop(const std::string &fixture_path, const ServeOptions &options);
    ~ServeLoop();
    // Locks and loads the fixture: 0, or the exit status of a serve that
    // cannot start.
    int open();
    // A connected socket as the client of the firmware or the controller.
    void adopt(int fd, bool firmware);
    // Waits up to `ms` for something to do and does it; false once the
    // serve would end (a fixture that cannot be saved).
    bool turn(int ms);
    size_t connections() const;
    const Fixture &fixture() const;

private:
    std::unique_ptr<Server> server_;
};

}  // namespace sim

#endif
