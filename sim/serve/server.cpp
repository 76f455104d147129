#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "firmlink.h"
#include "linkframe.h"

namespace sim {

namespace {

using Clock = Server::Clock;

// A request that stops arriving this long before its end is truncated.
constexpr auto TRUNCATED_AFTER = std::chrono::milliseconds(500);
// What a client of a busy service is told before it is closed.
constexpr const char *BUSY_TEXT = "busy: fixture serve takes one client at a time on this port\r\n";

// Written by the handler and read by loop(). serve() clears it, so an earlier stop does not end a
// later serve in the same process.
volatile sig_atomic_t stop_signal = 0;

void on_signal(int sig)
{
    stop_signal = sig;
}

bool parse_listen(const std::string &text, uint16_t *port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    char *end = nullptr;
    unsigned long value = strtoul(digits.c_str(), &end, 10);
    // Without the empty test "localhost:" would pass as port 0, since strtoul stops at once on the
    // terminating NUL.
    if (digits.empty() || *end || value > 65535 || (host != "127.0.0.1" && host != "localhost"))
        return false;
    *port = (uint16_t)value;
    return true;
}

}  // namespace

Server::Server(const std::string &path, const ServeOptions &options)
    : options_(options), held_(path), config_(&held_.fixture),
      firmware_{"firmware", options.firmware}, controller_{"controller", options.controller}
{
    backend_.config = &config_;
    outer_backend_ = host::install_backend(&backend_);
}

Server::~Server()
{
    for (auto &c : conns_)
        if (c->fd >= 0)
            close(c->fd);
    for (Service *s : {&firmware_, &controller_})
        if (s->fd >= 0)
            close(s->fd);
    if (log_)
        fclose(log_);
    // Put back while backend_ still exists: members are destroyed only after this body, so the
    // installed pointer never dangles.
    host::install_backend(outer_backend_);
}

// A fixture file that does not exist yet is the default fixture, saved at
// once.
int Server::open_fixture()
{
    std::string error;
    switch (held_.open(&error)) {
    case HeldFixture::Held:
        // Status 2 stands for a fixture that cannot be locked, loaded or saved; run() uses 1 for
        // arguments, the log and the sockets.
        return save_if_changed() ? 0 : 2;
    case HeldFixture::NotLocked:
        fprintf(stderr, "fixture serve: %s\n", error.c_str());
        return 2;
    case HeldFixture::NotLoaded:
        break;
    }
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
}

// A failure also sets status_, which ends loop() and makes run() skip its last save.
bool Server::save_if_changed()
{
    std::string error;
    if (held_.save_if_changed(&error))
        return true;
    fprintf(stderr, "fixture serve: %s\n", error.c_str());
    status_ = 2;
    return false;
}

bool Server::listen_on(Service *s)
{
    uint16_t port = 0;
    parse_listen(s->address, &port);  // checked by run()
    // Non-blocking, so that accept4 cannot stall the loop when a client has gone between the poll
    // and the accept.
    s->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The chain stops at the first call that fails, so errno still belongs to that call when it is
    // printed. The descriptor stays in the service for the destructor to close.
    if (s->fd < 0 || setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s->fd, (struct sockaddr *)&addr, sizeof addr) != 0 || ::listen(s->fd, 8) != 0) {
        fprintf(stderr, "fixture serve: cannot listen on %s: %s\n", s->address.c_str(), strerror(errno));
        return false;
    }
    socklen_t len = sizeof addr;
    // Reads the address back because port 0 in the argument becomes a real port only at bind.
    getsockname(s->fd, (struct sockaddr *)&addr, &len);
    say("%s 127.0.0.1:%u", label(s, "listening on").c_str(), ntohs(addr.sin_port));
    return true;
}

int Server::run()
{
    // Bad arguments are refused before the fixture file is touched.
    for (Service *s : {&firmware_, &controller_}) {
        uint16_t port;
        if (!s->address.empty() && !parse_listen(s->address, &port)) {
            fprintf(stderr, "fixture serve: expected 127.0.0.1:PORT (loopback only), not '%s'\n",
                    s->address.c_str());
            return 1;
        }
    }
    if (int rc = check_log())
        return rc;
    // Waiting for the lock, or for a FIFO named as the log to be read, ends
    // with SIGINT or SIGTERM as any command does: they are caught only once
    // the serve has what it serves.
    if (int rc = open_fixture())
        return rc;
    if (int rc = open_log())
        return rc;
    // From here on they end the run between calls: they are let in only
    // while waiting.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    for (Service *s : {&firmware_, &controller_})
        if (!s->address.empty() && !listen_on(s))
            return 1;
    loop();
    if (status_ == 0)
        save_if_changed();
    return status_;
}

int Server::poll_timeout_ms(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    for (const auto &c : conns_) {
        if (c->backlog)
            return 0;
        if (!c->in.empty())
            next = std::min(next, c->last_in + TRUNCATED_AFTER);
        // Output the socket has not taken waits for it to take more.
        if (!c->out.empty())
            continue;
        if (!c->replies.empty())
            next = std::min(next, c->replies.front().due);
        else if (c->endless)
            next = std::min(next, c->next_grave);
    }
    if (next == Clock::time_point::max())
        return -1;
    if (next <= now)
        return 0;
    return (int)std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
}

void Server::loop()
{
    while (!stop_signal && status_ == 0) {
        // had_connection_ keeps a `once` serve from ending before its first client arrives.
        if (options_.once && had_connection_ && conns_.empty())
            break;
        turn(-1);
    }
}

// One turn of the loop: waits for the sockets or the next thing due, at
// most `max_wait_ms` (-1: as long as it takes), and does what is ready.
bool Server::turn(int max_wait_ms)
{
    sigset_t during_poll;
    sigprocmask(SIG_BLOCK, nullptr, &during_poll);
    sigdelset(&during_poll, SIGINT);
    sigdelset(&during_poll, SIGTERM);
    std::vector<struct pollfd> fds;
    std::vector<Service *> listening;
    for (Service *s : {&firmware_, &controller_})
        if (s->fd >= 0) {
            fds.push_back({s->fd, POLLIN, 0});
            listening.push_back(s);
        }
    // A client with a backlog is read again once it is handled.
    for (const auto &c : conns_)
        fds.push_back({c->fd, (short)((c->backlog ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT)), 0});
    Clock::time_point now = Clock::now();
    int wait = poll_timeout_ms(now);
    if (max_wait_ms >= 0 && (wait < 0 || wait > max_wait_ms))
        wait = max_wait_ms;
    struct timespec ts = {wait / 1000, (long)(wait % 1000) * 1000000L};
    int ready = ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &ts, &during_poll);
    if (ready < 0 && errno != EINTR) {
        fprintf(stderr, "fixture serve: %s\n", strerror(errno));
        status_ = 1;
        return false;
    }
    if (stop_signalled())
        return true;
    now = Clock::now();
    size_t k = 0;
    for (; k < listening.size(); ++k)
        if (ready > 0 && (fds[k].revents & POLLIN))
            accept_on(listening[k], now);
    // Connections accepted in this turn come after those polled.
    for (size_t i = 0; i < conns_.size() && k + i < fds.size(); ++i) {
        Connection *c = conns_[i].get();
        if (c->closed)
            continue;
        short revents = ready > 0 ? fds[k + i].revents : 0;
        if (revents & POLLOUT)
            flush(c);
        if (!c->closed && c->backlog)
            handle_input(c, now);
        else if (!c->closed && (revents & (POLLIN | POLLHUP | POLLERR)))
            receive(c, now);
    }
    for (auto &c : conns_) {
        if (c->closed)
            continue;
        if (c->firmware && !c->backlog && !c->in.empty() && now - c->last_in >= TRUNCATED_AFTER)
        {
            uint8_t seq = c->in.size() > 1 ? (uint8_t)(c->in[1] & LINK_SEQ_MASK) : 0;
            size_t size = c->in.size();
            c->in.clear();
            refuse(c.get(), seq, "truncated request", size);
        }
        send_due(c.get(), now);
    }
    for (size_t i = 0; i < conns_.size();) {
        if (conns_[i]->closed) {
            drop(conns_[i].get());
            conns_.erase(conns_.begin() + (long)i);
        } else {
            ++i;
        }
    }
    return status_ == 0;
}

void Server::accept_on(Service *s, Clock::time_point now)
{
    int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (Connection *held = s->client) {
        // Whole seconds, cut down: with a limit of 60, a client silent for 59.9 s counts as 59 and
        // stays. Only received bytes reset the time, and a limit of 0 never replaces a client.
        auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - held->last_in);
        if (options_.idle_limit_s == 0 || idle.count() < (long)options_.idle_limit_s) {
            // Told, not left waiting in the queue of the listening socket.
            ssize_t told = send(fd, BUSY_TEXT, strlen(BUSY_TEXT), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)told;
            close(fd);
            std::string line = label(s, "busy: another client turned away");
            say("%s", line.c_str());
            log_entry(line);
            return;
        }
        drop(held, "idle for " + std::to_string(idle.count()) + " s: closed for a new client");
    }
    adopt(fd, s, now);
}

// A connected socket becomes the client of the service.
void Server::adopt(int fd, Service *s, Clock::time_point now)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int size = SERVE_SOCKET_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Repeated here because sockets from ServeLoop do not come through accept4.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto c = std::make_unique<Connection>();
    c->service = s;
    c->firmware = s == &firmware_;
    c->fd = fd;
    c->last_in = now;
    if (!c->firmware)
        c->controller = std::make_unique<Controller>(&held_.fixture);
    // Borrowed: conns_ owns the connection, and drop() clears this pointer.
    s->client = c.get();
    had_connection_ = true;
    say("%s", label(s, "connected").c_str());
    conns_.push_back(std::move(c));
}

// Closes a connection (once); `why` is said and logged when the serve is the
// one that ends it.
void Server::drop(Connection *c, const std::string &why)
{
    if (c->fd < 0)
        return;
    if (!why.empty()) {
        std::string line = label(c->service, why.c_str());
        say("%s", line.c_str());
        log_entry(line);
    }
    if (c->firmware && !c->in.empty())
        log_entry("truncated request of " + std::to_string(c->in.size()) + " bytes: connection closed");
    close(c->fd);
    c->fd = -1;
    c->closed = true;
    if (c->service->client == c)
        c->service->client = nullptr;
    say("%s", label(c->service, "disconnected").c_str());
}

void Server::receive(Connection *c, Clock::time_point now)
{
    uint8_t buf[4096];
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        c->closed = true;
        return;
    }
    c->last_in = now;
    c->in.append((const char *)buf, (size_t)n);
    handle_input(c, now);
}

// What the client sent, as much of it as one turn handles.
void Server::handle_input(Connection *c, Clock::time_point now)
{
    bool share_done = c->firmware ? firmware_bytes(c, now) : controller_bytes(c, now);
    c->backlog = share_done && !c->closed && !c->in.empty();
}

// SIGINT or SIGTERM, let in only while ppoll waits, stays pending when
// ppoll finds a descriptor ready (Linux delivers it only to a ppoll that
// would block), so a client that keeps the serve busy would hold it off:
// it is taken here after every ppoll.
bool Server::stop_signalled()
{
    sigset_t pending;
    if (!stop_signal && sigpending(&pending) == 0 &&
        (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1)) {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        struct timespec none = {0, 0};
        int sig = sigtimedwait(&stops, nullptr, &none);
        if (sig > 0)
            stop_signal = sig;
    }
    return stop_signal != 0;
}

// Output for the socket: what it does not take waits, up to the limit.
void Server::queue_output(Connection *c, const std::string &bytes)
{
    if (c->closed)
        return;
    c->out += bytes;
    flush(c);
    // Checked after the flush, so bytes the socket just took do not count; controller replies not
    // yet sent do.
    if (!c->closed && c->queued() > SERVE_OUTPUT_LIMIT)
        drop(c, "output full (" + std::to_string(c->queued()) + " bytes not read): connection closed");
}

// As much of the output as the socket takes now.
void Server::flush(Connection *c)
{
    size_t done = 0;
    while (done < c->out.size()) {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(c->fd, c->out.data() + done, c->out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            c->closed = true;
            break;
        }
        done += (size_t)n;
    }
    // Removes only what was sent: if 6000 of 10000 bytes were taken, 4000 stay for the next
    // POLLOUT.
    c->out.erase(0, done);
}

void Server::send_due(Connection *c, Clock::time_point now)
{
    // Alternates making and sending until nothing more is due, the socket is full or the
    // connection fails.
    while (!c->closed) {
        make_replies(c, now);
        if (c->out.empty())
            return;
        flush(c);
        // The socket is full: the rest waits for it to take more.
        if (!c->out.empty())
            return;
    }
}

int serve(const std::string &fixture_path, const ServeOptions &options)
{
    stop_signal = 0;
    Server server(fixture_path, options);
    return server.run();
}

ServeLoop::ServeLoop(const std::string &fixture_path, const ServeOptions &options)
    : server_(std::make_unique<Server>(fixture_path, options))
{
}

// Defined here because unique_ptr needs the complete Server to delete it.
ServeLoop::~ServeLoop() = default;

int ServeLoop::open()
{
    return server_->open_fixture();
}

void ServeLoop::adopt(int fd, bool firmware)
{
    // The server owns the descriptor from here on and closes it.
    server_->adopt(fd, server_->service(firmware), Server::Clock::now());
}

bool ServeLoop::turn(int ms)
{
    return server_->turn(ms);
}

size_t ServeLoop::connections() const
{
    return server_->connections();
}

const Fixture &ServeLoop::fixture() const
{
    return server_->fixture();
}

}  // namespace sim
