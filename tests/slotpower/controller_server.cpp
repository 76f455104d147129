/*
 * Runs the fixture program as a child with its stdout and stderr joined in one pipe, and gathers
 * what it prints in log_. The constructor reads until the first line gives the port; finish()
 * reads on to the end of the stream and then reaps the child. The destructor reaps it too if
 * finish() was not called.
 */
#include "controller_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "testkit.h"

ControllerServer::ControllerServer(const std::string &fixture_file)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_ = "pipe failed";
        return;
    }
    std::string program = testkit::sim_program("fixture");
    std::vector<std::string> args = {program, "--file", fixture_file, "controller", "--listen",
                                     "127.0.0.1:0", "--once"};
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay unchanged until execv.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held this write end, read() could never report the end of the stream.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) {
        log_ = "fork failed";
        return;
    }
    read_until(10, true);
}

ControllerServer::~ControllerServer()
{
    stop();
    if (out_ >= 0)
        close(out_);
}

std::string ControllerServer::nullmodem() const
{
    return "nullmodem server:127.0.0.1 port:" + std::to_string(port_) + " transparent:1";
}

// Collects output until the port is known (want_port), or until the
// server closes its end, or the time is up.
void ControllerServer::read_until(int seconds, bool want_port)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (want_port) {
            // Waiting for the whole line keeps a port number cut short by a partial read from
            // being taken. Any other first line stays in log_ for error(), with port_ still 0.
            size_t nl = log_.find('\n');
            unsigned port = 0;
            if (nl != std::string::npos) {
                if (sscanf(log_.c_str(), "listening on 127.0.0.1:%u", &port) == 1 && port != 0) {
                    port_ = port;
                    log_.erase(0, nl + 1);
                }
                return;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return;
        log_.append(buf, (size_t)n);
    }
}

std::string ControllerServer::finish(int seconds)
{
    if (pid_ > 0)
        read_until(seconds, false);
    stop();
    return log_;
}

void ControllerServer::stop()
{
    if (pid_ <= 0)
        return;
    int status;
    // A result of 0 means the child is still running.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
    }
    // Makes a later call, such as the destructor's after finish(), do nothing.
    pid_ = -1;
}
