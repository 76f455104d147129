/*
 * Starts the fixture program as a child process, learns from its output which loopback ports it
 * serves, and later collects the rest of that output and the exit status. The constructor forks
 * and reads the port lines; after that either a background thread or finish() reads the pipe,
 * until the child's end closes or time runs out. stop() reaps the child and sets pid_ to -1, so a
 * second stop() does nothing. The thread takes mutex_ whenever it touches log_ or ended_.
 */
#include "serve_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "testkit.h"

ServeProcess::ServeProcess(const std::string &fixture_file, const std::vector<std::string> &args, int services)
    : services_(services)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_ = "pipe failed";
        return;
    }
    std::string program = testkit::sim_program("fixture");
    std::vector<std::string> all = {program, "--file", fixture_file};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, so `all` must be complete before this loop and
    // must not change until execv.
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The dup2 copies do not inherit O_CLOEXEC, so stdout and stderr outlive execv while the
        // original pipe ends close. If execv fails, its reason goes down the same pipe and ends up
        // in log_.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(program.c_str(), argv.data());
        dprintf(2, "cannot run %s: %s\n", program.c_str(), strerror(errno));
        _exit(127);
    }
    // While the parent held a write end, read() on out_ would never report the end of the output.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) {
        log_ = "fork failed";
        return;
    }
    if (services_ > 0)
        read_until(10, true);
}

ServeProcess::~ServeProcess()
{
    // The order matters: the reader thread leaves its loop only once the pipe closes, so the child
    // is stopped before the join, and out_ stays open until the thread no longer reads it.
    stop();
    if (reader_.joinable())
        reader_.join();
    if (out_ >= 0)
        close(out_);
}

void ServeProcess::read_in_background()
{
    if (reader_.joinable() || out_ < 0)
        return;
    reader_ = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            log_.append(buf, (size_t)n);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = true;
    });
}

unsigned ServeProcess::port(const std::string &service) const
{
    auto it = ports_.find(service);
    return it == ports_.end() ? 0 : it->second;
}

std::string ServeProcess::nullmodem(const std::string &service) const
{
    return "nullmodem server:127.0.0.1 port:" + std::to_string(port(service)) + " transparent:1";
}

int ServeProcess::connect(const std::string &service) const
{
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port(service));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void ServeProcess::signal(int sig)
{
    // pid_ is -1 after stop(), and kill(-1, sig) would signal every process this user may signal.
    if (pid_ > 0)
        kill(pid_, sig);
}

// Collects output until every port is known (want_ports), or until the
// server closes its end, or the time is up.
void ServeProcess::read_until(int seconds, bool want_ports)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (want_ports) {
            size_t nl = log_.find('\n');
            if (nl == std::string::npos)
                break;
            std::string line = log_.substr(0, nl);
            size_t at = line.find("listening on 127.0.0.1:");
            if (at == std::string::npos)
                return;
            std::string name = at == 0 ? "" : line.substr(0, at - 1);
            ports_[name] = (unsigned)atoi(line.c_str() + at + strlen("listening on 127.0.0.1:"));
            log_.erase(0, nl + 1);
            if (started())
                return;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            ended_ = true;
            return;
        }
        log_.append(buf, (size_t)n);
    }
}

std::string ServeProcess::finish(int seconds)
{
    if (reader_.joinable()) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (ended_ || std::chrono::steady_clock::now() >= deadline)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Stopping closes the pipe if the time ran out first, which lets the join return; after
        // the join log_ needs no lock.
        stop();
        reader_.join();
        return log_;
    }
    if (pid_ > 0)
        read_until(seconds, false);
    stop();
    return log_;
}

void ServeProcess::stop()
{
    if (pid_ <= 0)
        return;
    int status;
    // Its output has ended with it: wait for the exit itself.
    bool ended;
    {
        // Only the copy is made under the lock: the reader needs the mutex to go on draining the
        // pipe during the waits below.
        std::lock_guard<std::mutex> hold(mutex_);
        ended = ended_;
    }
    if (waitpid(pid_, &status, ended ? 0 : WNOHANG) == 0) {
        // One that does not end on SIGTERM within a few seconds is killed.
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        // Reached only when the child ended without being stopped here; death by signal 11 gives
        // 139.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
}
