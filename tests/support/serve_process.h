// `fixture serve` (or `fixture controller --listen`) as a child process on
// free loopback ports, with what it prints.
#ifndef TESTS_SUPPORT_SERVE_PROCESS_H
#define TESTS_SUPPORT_SERVE_PROCESS_H

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServeProcess {
public:
    // Runs `fixture --file FIXTURE ARGS...` and waits (at most a few
    // seconds) for the `services` ports it prints: "firmware listening on
    // 127.0.0.1:PORT", or "listening on ..." without a name; with 0, for
    // nothing.
    ServeProcess(const std::string &fixture_file, const std::vector<std::string> &args, int services = 1);
    // Stops it if it is still running.
    ~ServeProcess();
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    bool started() const { return (int)ports_.size() == services_; }
    // The port of a service ("firmware", "controller", "" unnamed), 0 if none.
    unsigned port(const std::string &service = "") const;
    // A DOSBox serial port setting that connects to it.
    std::string nullmodem(const std::string &service = "") const;
    // A connected socket, or -1.
    int connect(const std::string &service = "") const;

    pid_t pid() const { return pid_; }
    // Reads its output from now on as it comes, so that a serve that prints
    // much (a line per frame) is never held up by a full pipe.
    void read_in_background();
    void signal(int sig);
    // Its output after the "listening on" lines once it has ended by itself
    // within `seconds`; then it is stopped (SIGTERM). Call once.
    std::string finish(int seconds = 5);
    // How it ended: the exit status, 128 + a signal, -1 still running or
    // stopped by finish().
    int status() const { return status_; }
    // What it printed while starting, for failure messages.
    const std::string &error() const { return log_; }

private:
    void read_until(int seconds, bool want_ports);
    void stop();

    pid_t pid_ = -1;
    int out_ = -1;  // the server's stdout and stderr
    int services_;
    std::map<std::string, unsigned> ports_;
    std::string log_;
    int status_ = -1;
    bool ended_ = false;  // its output has closed
    std::thread reader_;
    std::mutex mutex_;    // log_ and ended_ while reader_ runs
};

#endif
