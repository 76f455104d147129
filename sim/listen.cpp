/*
 * Serves the simulated controller to one loopback TCP peer at a time. serve_controller accepts a
 * connection and hands it to serve, which gathers bytes into a frame up to STOP_CHAR; run_frame
 * then loads the fixture file, plays the frame through a fresh Controller and saves a change. The
 * fixture is not kept between frames, so an edit to the file takes effect at the next one.
 */
#include "listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "controller.h"
#include "fixfile.h"

namespace sim {

namespace {

// bytes are sent after their delays in milliseconds; frame and text only go to the log. With
// endless set, bytes stays empty and serve makes the output itself.
struct Reply {
    std::vector<std::pair<uint8_t, unsigned>> bytes;  // byte, delay before it
    bool endless = false;
    std::string frame, text;
};

// Acts on one frame with the fixture as the file holds it now.
bool run_frame(const std::string &path, const std::string &frame, Reply *reply, std::string *error)
{
    // Locked before the load and alive until the return, so load, change and save form one step.
    // serve sleeps the delays later, when this object is gone.
    FixtureFile file(path);
    if (!file.lock(error))
        return false;
    Fixture fixture;
    bool created = false;
    switch (file.load(&fixture, error)) {
    case FixtureFile::Loaded:
        break;
    case FixtureFile::Missing:
        fixture = default_fixture();
        created = true;
        break;
    default:
        return false;
    }
    // Taken before the controller runs, so a different revision afterwards means the frame changed
    // the fixture.
    unsigned long loaded = fixture.revision();
    Controller controller(&fixture);
    for (unsigned char c : frame)
        controller.take(c);
    controller.take(STOP_CHAR);
    reply->frame = controller.last_frame();
    reply->text = controller.last_reply();
    reply->endless = fixture.has_fault(FaultKind::ControllerGravesEndless);
    uint8_t ch;
    unsigned delay;
    if (!reply->endless)
        while (controller.next(&ch, &delay))
            reply->bytes.push_back({ch, delay});
    // A fixture just made from the defaults is saved even if the frame changed nothing. After a
    // failed save, serve hangs up without sending the reply.
    return (!created && fixture.revision() == loaded) || file.save(fixture, error);
}

bool send_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL makes a vanished peer
        // an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

// One connection: frames in, replies out, until the peer hangs up.
void serve(int fd, const std::string &path, FILE *log)
{
    std::string frame;
    bool endless = false;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 1 ms timeout paces the graves: ten bits a character at 9600 baud take about 1.04 ms.
        // Input is still read meanwhile, and the next complete frame sets endless anew.
        int ready = poll(&p, 1, endless ? 1 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // Grave accents without end, one a character time at 9600 baud.
            uint8_t grave = GRAVE_ACCENT;
            if (!send_all(fd, &grave, 1))
                return;
            continue;
        }
        uint8_t buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != STOP_CHAR) {
                // Bytes past the 64th are dropped, but the frame still runs at its stop character.
                // A frame may span several recv calls.
                if (frame.size() < 64)
                    frame += (char)buf[i];
                continue;
            }
            Reply reply;
            std::string error;
            if (!run_frame(path, frame, &reply, &error)) {
                fprintf(log, "fixture controller: %s\n", error.c_str());
                fflush(log);
                return;
            }
            frame.clear();
            fprintf(log, "frame %s reply %s\n", printable(reply.frame).c_str(),
                    reply.text.empty() ? "none" : printable(reply.text).c_str());
            fflush(log);
            endless = reply.endless;
            for (const auto &b : reply.bytes) {
                if (b.second)
                    std::this_thread::sleep_for(std::chrono::milliseconds(b.second));
                if (!send_all(fd, &b.first, 1))
                    return;
            }
        }
    }
}

}  // namespace

int serve_controller(const std::string &path, const std::string &listen, bool once, FILE *log)
{
    size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    std::string port_text = colon == std::string::npos ? "" : listen.substr(colon + 1);
    char *end = nullptr;
    unsigned long port = strtoul(port_text.c_str(), &end, 10);
    // Port 0 passes: the system then picks a free port, which getsockname reads back for the log.
    if (port_text.empty() || *end || port > 65535) {
        fprintf(stderr, "fixture controller: expected --listen 127.0.0.1:PORT, not '%s'\n", listen.c_str());
        return 1;
    }
    if (host != "127.0.0.1" && host != "localhost") {
        fprintf(stderr, "fixture controller: serves on the loopback address 127.0.0.1 only\n");
        return 1;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || bind(server, (struct sockaddr *)&addr, sizeof addr) != 0 || ::listen(server, 1) != 0) {
        fprintf(stderr, "fixture controller: cannot listen on %s: %s\n", listen.c_str(), strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(server, (struct sockaddr *)&addr, &len);
    fprintf(log, "listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
    fflush(log);
    for (;;) {
        int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "fixture controller: %s\n", strerror(errno));
            return 1;
        }
        // Replies go out byte by byte; Nagle's algorithm could hold bytes back and blur their
        // delays.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fprintf(log, "connected\n");
        fflush(log);
        serve(fd, path, log);
        close(fd);
        fprintf(log, "disconnected\n");
        fflush(log);
        if (once)
            break;
    }
    close(server);
    return 0;
}

}  // namespace sim
