// `fixture controller --listen 127.0.0.1:0 --once` as a child process: the
// fixture's slot power controller on a free loopback port for the length of
// one connection, with its log of frames.
#ifndef TESTS_SLOTPOWER_CONTROLLER_SERVER_H
#define TESTS_SLOTPOWER_CONTROLLER_SERVER_H

#include <sys/types.h>

#include <string>

class ControllerServer {
public:
    // Starts the server on `fixture_file` and waits (at most a few seconds)
    // for the port it took.
    explicit ControllerServer(const std::string &fixture_file);
    // Stops it if it is still running.
    ~ControllerServer();
    ControllerServer(const ControllerServer &) = delete;
    ControllerServer &operator=(const ControllerServer &) = delete;

    bool started() const { return port_ != 0; }
    unsigned port() const { return port_; }
    // A DOSBox serial port setting that connects to it.
    std::string nullmodem() const;

    // The server's log after "listening on ...": it ends by itself once its
    // connection closes; after `seconds` it is stopped. Call once.
    std::string finish(int seconds = 5);
    // What went wrong while starting, for failure messages.
    const std::string &error() const { return log_; }

private:
    void read_until(int seconds, bool want_port);
    void stop();

    pid_t pid_ = -1;
    int out_ = -1;  // the server's stdout and stderr
    unsigned port_ = 0;
    std::string log_;
};

#endif
