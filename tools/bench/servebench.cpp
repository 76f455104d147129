// `fixture serve` under a client that floods its firmware service with
// byte writes (each a change the serve saves, flushed to disk, before it
// answers), for tools/measure-serve.sh:
//
//   servebench burst FIXTURE-PROGRAM FIXTURE [RUNS]
//       455 writes sent at once (one read of 4 KiB), then a status request
//       to the controller: the time until the controller's reply, and until
//       the last write's answer
//   servebench flood FIXTURE-PROGRAM FIXTURE [RUNS]
//       a client that keeps 256 writes on their way and reads every answer,
//       for 10 s at most: after a second of it, the time until a status
//       request to the controller is answered, and from SIGTERM until the
//       serve has ended
//
// Each figure is printed as "LABEL min=... median=... max=..." in
// milliseconds. A fresh serve on loopback for each run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "firmlink.h"

namespace {

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

[[noreturn]] void fail(const std::string &why)
{
    fprintf(stderr, "servebench: %s\n", why.c_str());
    exit(2);
}

// A serve of both services on free ports.
struct Serve {
    pid_t pid = -1;
    int out = -1;
    std::map<std::string, unsigned> ports;

    Serve(const std::string &program, const std::string &fixture)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("no pipe");
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), "--file", fixture.c_str(), "serve", "--firmware", "127.0.0.1:0",
                  "--controller", "127.0.0.1:0", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        std::string text;
        double deadline = now_ms() + 10000;
        while (ports.size() < 2 && now_ms() < deadline) {
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, (size_t)n);
            for (const char *service : {"firmware", "controller"}) {
                std::string key = std::string(service) + " listening on 127.0.0.1:";
                size_t at = text.find(key);
                if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                    ports[service] = (unsigned)atoi(text.c_str() + at + key.size());
            }
        }
        if (ports.size() < 2)
            fail("the serve did not start: " + text);
        // What it prints from now on (a line a frame) is read and dropped.
        std::thread([fd = out] {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }).detach();
    }

    int connect(const char *service) const
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)ports.at(service));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0)
            fail(std::string("cannot connect to the ") + service);
        return fd;
    }

    // Milliseconds from SIGTERM until it has ended.
    double stop()
    {
        double start = now_ms();
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        return now_ms() - start;
    }
};

// Byte writes of the second bridge's cache line size, each one a change.
std::string byte_writes(int count, unsigned *next)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        firmlink::LinkRequest r;
        r.seq = (uint8_t)*next;
        r.regs.eax = 0xB10B;
        r.regs.ebx = 0x0140;
        r.regs.edi = 0x0C;
        r.regs.ecx = (*next)++ & 0xFF;
        bytes += firmlink::encode_request(r);
    }
    return bytes;
}

// The number of whole answers to byte writes in `in`, taken from it.
int take_answers(std::string *in)
{
    bios_regs caller{};
    caller.eax = 0xB10B;
    int count = 0;
    firmlink::LinkAnswer a;
    size_t used = 0;
    while (firmlink::read_answer((const uint8_t *)in->data(), in->size(), caller, &a, &used) ==
           firmlink::LinkRead::Frame) {
        in->erase(0, used);
        ++count;
    }
    return count;
}

bool send_all(int fd, const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

// Waits up to 60 s for the controller's reply to a status request.
void await_reply(int fd)
{
    std::string got;
    double deadline = now_ms() + 60000;
    while (got.find('\x06') == std::string::npos && now_ms() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            fail("the controller closed");
        got.append(buf, (size_t)n);
    }
    if (got.find('\x06') == std::string::npos)
        fail("no controller reply within 60 s");
}

void print(const char *label, std::vector<double> took)
{
    std::sort(took.begin(), took.end());
    printf("%s min=%.3f median=%.3f max=%.3f\n", label, took.front(), took[took.size() / 2], took.back());
}

void burst(const std::string &program, const std::string &fixture, int runs)
{
    std::vector<double> reply, all;
    unsigned next = 0;
    for (int run = 0; run < runs; ++run) {
        Serve serve(program, fixture);
        int firmware = serve.connect("firmware"), controller = serve.connect("controller");
        std::string writes = byte_writes(455, &next);
        double start = now_ms();
        if (!send_all(firmware, writes) || !send_all(controller, "RR3\x06"))
            fail("cannot send");
        await_reply(controller);
        reply.push_back(now_ms() - start);
        std::string in;
        int answers = 0;
        while (answers < 455) {
            char buf[65536];
            ssize_t n = recv(firmware, buf, sizeof buf, 0);
            if (n <= 0)
                fail("the firmware closed");
            in.append(buf, (size_t)n);
            answers += take_answers(&in);
        }
        all.push_back(now_ms() - start);
        close(firmware);
        close(controller);
        serve.stop();
    }
    print("controller's reply", reply);
    print("the last write's answer", all);
}

void flood(const std::string &program, const std::string &fixture, int runs)
{
    std::vector<double> reply, ended;
    unsigned next = 0;
    for (int run = 0; run < runs; ++run) {
        Serve serve(program, fixture);
        int firmware = serve.connect("firmware"), controller = serve.connect("controller");
        std::atomic<bool> going{true};
        // It stops by itself after 10 s, so that a serve the flood holds up
        // is measured too.
        std::thread client([&] {
            fcntl(firmware, F_SETFL, fcntl(firmware, F_GETFL) | O_NONBLOCK);
            std::string in;
            long sent = 0, answered = 0;
            double stop_at = now_ms() + 10000;
            while (going && now_ms() < stop_at) {
                if (sent - answered <= 192 && send_all(firmware, byte_writes(64, &next)))
                    sent += 64;
                struct pollfd p = {firmware, POLLIN, 0};
                poll(&p, 1, 10);
                char buf[65536];
                ssize_t n = recv(firmware, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return;
                if (n > 0) {
                    in.append(buf, (size_t)n);
                    answered += take_answers(&in);
                }
            }
        });
        usleep(1000 * 1000);
        double start = now_ms();
        if (!send_all(controller, "RR3\x06"))
            fail("cannot send");
        await_reply(controller);
        reply.push_back(now_ms() - start);
        ended.push_back(serve.stop());
        going = false;
        client.join();
        close(firmware);
        close(controller);
    }
    print("controller's reply", reply);
    print("SIGTERM to the serve's end", ended);
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc < 4 || argc > 5 || (strcmp(argv[1], "burst") != 0 && strcmp(argv[1], "flood") != 0)) {
        fputs("usage: servebench burst|flood FIXTURE-PROGRAM FIXTURE [RUNS]\n", stderr);
        return 1;
    }
    int runs = argc == 5 ? atoi(argv[4]) : 10;
    if (runs < 1)
        return 1;
    if (strcmp(argv[1], "burst") == 0)
        burst(argv[2], argv[3], runs);
    else
        flood(argv[2], argv[3], runs);
    return 0;
}
