/*
 * Serves one shared fixture to at most one firmware client and one controller client at a time,
 * from a single thread that waits in ppoll. Firmware bytes collect until a whole request decodes,
 * then host::handle_int1a runs it on the backend that points at the fixture. Controller bytes go
 * one at a time into a Controller, whose reply bytes are queued with due times and sent by
 * send_due. Start-up has a fixed order: check addresses, lock and load the fixture, open the log,
 * listen, loop. A fixture change is saved before its firmware answer is sent, and a failed save
 * sets status_, which ends the loop.
 */
#include "serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "controller.h"
#include "firmlink.h"
#include "firmware.h"
#include "fixfile.h"
#include "hostenv.h"
#include "simconfig.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// A request that stops arriving this long before its end is truncated.
constexpr auto TRUNCATED_AFTER = std::chrono::milliseconds(500);
// Endless grave accents: one a character time at 9600 baud, about.
constexpr auto GRAVE_INTERVAL = std::chrono::milliseconds(1);

// Written by the handler and tested at the top of each loop turn; volatile sig_atomic_t is the
// type a handler may portably write.
volatile sig_atomic_t stop_signal = 0;

void on_signal(int sig)
{
    stop_signal = sig;
}

// host::backend() takes no argument, so it finds the running Server's backend here. The
// constructor sets it and the destructor clears it, so two Servers must not be alive at once.
host::Backend *served_backend = nullptr;

bool parse_listen(const std::string &text, uint16_t *port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    char *end = nullptr;
    unsigned long value = strtoul(digits.c_str(), &end, 10);
    // Empty digits need their own test, since strtoul turns them into 0 with *end at the
    // terminator. The range test comes before the cast, which would wrap 65536 to 0.
    if (digits.empty() || *end || value > 65535 || (host != "127.0.0.1" && host != "localhost"))
        return false;
    *port = (uint16_t)value;
    return true;
}

// Loops over short sends until everything is handed to the socket. On false, part of the data may
// already have gone out, so callers mark the connection closed instead of retrying.
bool send_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and end the
        // process.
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

struct Service {
    const char *name;
    std::string address;
    int fd = -1;
    bool busy = false;  // one connection at a time
};

// `closed` is only a mark: the descriptor stays open and the object stays in conns_ until the last
// pass of a loop turn, so the earlier passes can hold pointers and indexes.
struct Connection {
    Service *service = nullptr;
    bool firmware = false;
    int fd = -1;
    bool closed = false;
    // Firmware: the bytes of a request still arriving, and when the last came.
    std::string in;
    Clock::time_point last_in;
    // Controller: its state, the reply bytes with the time each is due, and
    // grave accents without end.
    std::unique_ptr<Controller> controller;
    // Due times never decrease from front to back, so looking at the front is enough to know
    // whether anything is due.
    std::deque<std::pair<uint8_t, Clock::time_point>> out;
    bool endless = false;
    Clock::time_point next_grave;
};

// config_ is given the address of fixture_, backend_ that of config_, and served_backend that of
// backend_, so a Server has to stay where it was constructed.
class Server {
public:
    Server(const std::string &path, const ServeOptions &options)
        : options_(options), file_(path), config_(&fixture_),
          firmware_{"firmware", options.firmware}, controller_{"controller", options.controller}
    {
        backend_.config = &config_;
        served_backend = &backend_;
    }
    // Connections still open at the end are closed directly, without the log and "disconnected"
    // lines of drop().
    ~Server()
    {
        for (auto &c : conns_)
            close(c->fd);
        for (Service *s : {&firmware_, &controller_})
            if (s->fd >= 0)
                close(s->fd);
        if (log_)
            fclose(log_);
        served_backend = nullptr;
    }

    int run();

private:
    int open_fixture();
    bool listen_on(Service *service);
    void loop();
    int poll_timeout_ms(Clock::time_point now) const;
    void accept_on(Service *service);
    void receive(Connection *c, Clock::time_point now);
    void firmware_bytes(Connection *c, Clock::time_point now);
    void refuse(Connection *c, uint8_t seq, const char *why, size_t size);
    void controller_bytes(Connection *c, const uint8_t *data, size_t size, Clock::time_point now);
    void send_due(Connection *c, Clock::time_point now);
    void drop(Connection *c);
    bool save_if_changed();
    bool save();

    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void log_entry(const std::string &text);
    // Gives "firmware connected", or just "connected" with bare_names.
    std::string label(const Service *s, const char *what) const
    {
        return options_.bare_names ? what : std::string(s->name) + " " + what;
    }

    ServeOptions options_;
    FixtureFile file_;
    Fixture fixture_;
    ModelConfigSpace config_;
    host::Backend backend_;
    unsigned long saved_revision_ = 0;  // of the fixture as last saved, or as loaded
    FILE *log_ = nullptr;
    bool logged_ = false;
    Clock::time_point last_entry_;
    Service firmware_, controller_;
    std::vector<std::unique_ptr<Connection>> conns_;
    // Keeps `once` from ending the loop before the first client has come.
    bool had_connection_ = false;
    int status_ = 0;
};

void Server::say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    // Flushed line by line, because stdout into a pipe is block buffered and a reader waiting for
    // the port would see nothing.
    fflush(stdout);
}

// "+MS TEXT": the milliseconds since the previous entry.
void Server::log_entry(const std::string &text)
{
    if (!log_)
        return;
    Clock::time_point now = Clock::now();
    // Entries at 10 ms and 12.5 ms are logged as +0.000 and +2.500; the first has no predecessor
    // to measure from.
    double ms = logged_ ? std::chrono::duration<double, std::milli>(now - last_entry_).count() : 0.0;
    logged_ = true;
    last_entry_ = now;
    fprintf(log_, "+%.3f %s\n", ms, text.c_str());
    fflush(log_);
}

int Server::open_fixture()
{
    std::string error;
    if (!file_.lock(&error)) {
        fprintf(stderr, "fixture serve: %s\n", error.c_str());
        return 2;
    }
    switch (file_.load(&fixture_, &error)) {
    case FixtureFile::Loaded:
        // The loaded state counts as saved, so a run that changes nothing writes nothing.
        saved_revision_ = fixture_.revision();
        return 0;
    case FixtureFile::Missing:
        // Saved at once, so a file that cannot be written is found out before any client connects.
        fixture_ = default_fixture();
        return save() ? 0 : 2;
    default:
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
}

// True also when there was nothing to save. It relies on revision(), which does not count direct
// changes to the fixture's members.
bool Server::save_if_changed()
{
    return fixture_.revision() == saved_revision_ || save();
}

// On failure saved_revision_ stays as it was and status_ becomes 2, which stops the loop and keeps
// run() from trying the final save.
bool Server::save()
{
    std::string error;
    if (!file_.save(fixture_, &error)) {
        fprintf(stderr, "fixture serve: %s\n", error.c_str());
        status_ = 2;
        return false;
    }
    saved_revision_ = fixture_.revision();
    return true;
}

bool Server::listen_on(Service *s)
{
    uint16_t port = 0;
    parse_listen(s->address, &port);  // checked by run()
    s->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // The address is fixed to loopback; the host part of the text was only checked, so "localhost"
    // needs no lookup.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The chain stops at the first call that fails, so errno belongs to that call. SO_REUSEADDR
    // lets a restarted serve bind while old connections on the port linger in TIME_WAIT.
    if (s->fd < 0 || setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s->fd, (struct sockaddr *)&addr, sizeof addr) != 0 || ::listen(s->fd, 1) != 0) {
        fprintf(stderr, "fixture serve: cannot listen on %s: %s\n", s->address.c_str(), strerror(errno));
        return false;
    }
    socklen_t len = sizeof addr;
    // Asks for the bound port, so that with port 0 the line printed shows the one the system
    // chose.
    getsockname(s->fd, (struct sockaddr *)&addr, &len);
    say("%s 127.0.0.1:%u", label(s, "listening on").c_str(), ntohs(addr.sin_port));
    return true;
}

int Server::run()
{
    // SIGINT and SIGTERM end the run between calls: they are let in only
    // while waiting.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // From here on a signal stays pending through loading, calls and saves until ppoll lets it in.
    sigprocmask(SIG_BLOCK, &block, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Bad addresses are refused before the fixture file is touched.
    for (Service *s : {&firmware_, &controller_}) {
        uint16_t port;
        if (!s->address.empty() && !parse_listen(s->address, &port)) {
            fprintf(stderr, "fixture serve: expected 127.0.0.1:PORT (loopback only), not '%s'\n",
                    s->address.c_str());
            return 1;
        }
    }
    if (int rc = open_fixture())
        return rc;
    if (!options_.log.empty()) {
        log_ = fopen(options_.log.c_str(), "w");
        if (!log_) {
            fprintf(stderr, "fixture serve: cannot write the log %s: %s\n", options_.log.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    for (Service *s : {&firmware_, &controller_})
        if (!s->address.empty() && !listen_on(s))
            return 1;
    loop();
    if (status_ == 0)
        save_if_changed();
    return status_;
}

// Milliseconds until the earliest deadline of any connection: 0 when one has passed, -1 when there
// is none and ppoll may wait without limit.
int Server::poll_timeout_ms(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    for (const auto &c : conns_) {
        if (!c->in.empty())
            next = std::min(next, c->last_in + TRUNCATED_AFTER);
        // Endless accents count only once the queue is empty, the same rule send_due follows.
        if (!c->out.empty())
            next = std::min(next, c->out.front().second);
        else if (c->endless)
            next = std::min(next, c->next_grave);
    }
    if (next == Clock::time_point::max())
        return -1;
    if (next <= now)
        return 0;
    // Rounded up: 0.4 ms left becomes 1. Rounding down would give 0 and spin the loop until the
    // deadline.
    return (int)std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
}

void Server::loop()
{
    sigset_t during_poll;
    // Starts from the current mask and opens only the two signals. ppoll swaps the mask in
    // atomically, so a signal that arrives after the stop_signal test still ends the wait.
    sigprocmask(SIG_BLOCK, nullptr, &during_poll);
    sigdelset(&during_poll, SIGINT);
    sigdelset(&during_poll, SIGTERM);
    while (!stop_signal && status_ == 0) {
        if (options_.once && had_connection_ && conns_.empty())
            break;
        std::vector<struct pollfd> fds;
        std::vector<Service *> listening;
        // A busy service is left out of the poll; a second client waiting in its backlog would
        // otherwise wake ppoll every turn.
        for (Service *s : {&firmware_, &controller_})
            if (s->fd >= 0 && !s->busy) {
                fds.push_back({s->fd, POLLIN, 0});
                listening.push_back(s);
            }
        for (const auto &c : conns_)
            fds.push_back({c->fd, POLLIN, 0});
        Clock::time_point now = Clock::now();
        int wait = poll_timeout_ms(now);
        // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
        struct timespec ts = {wait / 1000, (long)(wait % 1000) * 1000000L};
        int ready = ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &ts, &during_poll);
        // After EINTR, ready is -1: the passes below skip the sockets but still do the timed work.
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "fixture serve: %s\n", strerror(errno));
            status_ = 1;
            break;
        }
        now = Clock::now();
        size_t k = 0;
        for (; k < listening.size(); ++k)
            if (ready > 0 && (fds[k].revents & POLLIN))
                accept_on(listening[k]);
        // k now equals listening.size(), so conns_[i] belongs to fds[k + i]. Connections just
        // accepted have no entry there, and the bound leaves them for the next turn.
        for (size_t i = 0; i < conns_.size() && k + i < fds.size(); ++i)
            if (ready > 0 && (fds[k + i].revents & (POLLIN | POLLHUP | POLLERR)))
                receive(conns_[i].get(), now);
        for (auto &c : conns_) {
            if (c->closed)
                continue;
            if (c->firmware && !c->in.empty() && now - c->last_in >= TRUNCATED_AFTER)
            {
                // The sequence number comes from the second byte; a request cut off after one byte
                // is refused with 0.
                uint8_t seq = c->in.size() > 1 ? (uint8_t)(c->in[1] & LINK_SEQ_MASK) : 0;
                size_t size = c->in.size();
                // Emptied before the refusal, so that neither the next turn nor drop() reports the
                // same bytes again.
                c->in.clear();
                refuse(c.get(), seq, "truncated request", size);
            }
            send_due(c.get(), now);
        }
        // Erasing moves the next connection to position i, so i advances only when nothing was
        // removed.
        for (size_t i = 0; i < conns_.size();) {
            if (conns_[i]->closed) {
                drop(conns_[i].get());
                conns_.erase(conns_.begin() + (long)i);
            } else {
                ++i;
            }
        }
    }
}

void Server::accept_on(Service *s)
{
    int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int on = 1;
    // Replies are small and timed; Nagle's algorithm could hold them back until the client
    // acknowledges earlier ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Connection>();
    c->service = s;
    c->firmware = s == &firmware_;
    c->fd = fd;
    // Each connection gets a fresh Controller on the shared fixture, so half a frame from one
    // client is not continued by the next.
    if (!c->firmware)
        c->controller = std::make_unique<Controller>(&fixture_);
    s->busy = true;
    had_connection_ = true;
    say("%s", label(s, "connected").c_str());
    conns_.push_back(std::move(c));
}

// Leaves conns_ alone; the caller erases the entry right after. Clearing busy puts the listening
// socket back into the next poll.
void Server::drop(Connection *c)
{
    if (c->firmware && !c->in.empty())
        log_entry("truncated request of " + std::to_string(c->in.size()) + " bytes: connection closed");
    close(c->fd);
    c->service->busy = false;
    say("%s", label(c->service, "disconnected").c_str());
}

void Server::receive(Connection *c, Clock::time_point now)
{
    uint8_t buf[512];
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // 0 means the client closed its end, a negative value an error; both end the connection.
    if (n <= 0) {
        c->closed = true;
        return;
    }
    if (c->firmware) {
        c->in.append((const char *)buf, (size_t)n);
        // Restarts with every arrival, so the limit measures silence and not how long the whole
        // request takes.
        c->last_in = now;
        firmware_bytes(c, now);
    } else {
        controller_bytes(c, buf, (size_t)n, now);
    }
}

// Handles every whole request that has arrived, in turn.
void Server::firmware_bytes(Connection *c, Clock::time_point)
{
    while (!c->in.empty() && !c->closed && status_ == 0) {
        LinkRequest request;
        size_t used = 0;
        LinkRead result = read_request((const uint8_t *)c->in.data(), c->in.size(), &request, &used);
        // The bytes stay in `in` until more arrive or the truncation limit passes.
        if (result == LinkRead::Incomplete)
            return;
        if (result == LinkRead::Stray)
            log_entry(std::to_string(used) + " stray bytes skipped");
        // Done before the result is sorted out, so stray bytes and bad requests are consumed as
        // well and the loop moves on.
        c->in.erase(0, used);
        if (result == LinkRead::Stray || result == LinkRead::Idle)
            continue;
        if (result != LinkRead::Frame) {
            refuse(c, request.seq,
                   result == LinkRead::BadCheck ? "request with a bad check" : "request of no known kind", used);
            continue;
        }
        // Works on a copy, because the log entry and the answer both need the registers as they
        // were on entry.
        bios_regs regs = request.regs;
        host::handle_int1a(&regs);
        log_entry(host::call_text(0x1A, request.regs, regs, request.interrupts_enabled));
        // Told only once it is on disk.
        if (!save_if_changed())
            return;
        std::string answer = encode_answer(request, regs);
        if (!send_all(c->fd, answer.data(), answer.size()))
            c->closed = true;
    }
}

// A malformed request is answered as a failed call.
void Server::refuse(Connection *c, uint8_t seq, const char *why, size_t size)
{
    char text[128];
    snprintf(text, sizeof text, "%s (%zu bytes), answered cf=1 ah=%02x", why, size, LINK_STATUS_BAD_CHECK);
    log_entry(text);
    say("firmware: %s", text);
    std::string answer = encode_refusal(seq, LINK_STATUS_BAD_CHECK);
    if (!send_all(c->fd, answer.data(), answer.size()))
        c->closed = true;
}

void Server::controller_bytes(Connection *c, const uint8_t *data, size_t size, Clock::time_point now)
{
    for (size_t i = 0; i < size && status_ == 0; ++i) {
        if (!c->controller->take(data[i]))
            continue;
        const std::string &reply = c->controller->last_reply();
        std::string line = "frame " + printable(c->controller->last_frame()) + " reply " +
                           (reply.empty() ? "none" : printable(reply));
        say("%s", line.c_str());
        log_entry(line);
        c->endless = fixture_.has_fault(FaultKind::ControllerGravesEndless);
        c->next_grave = now;
        // A reply starts after the one before it has gone out.
        Clock::time_point due = c->out.empty() ? now : std::max(now, c->out.back().second);
        uint8_t ch;
        unsigned delay;
        // With endless accents the reply itself is not queued; bytes still waiting from earlier
        // replies go out first.
        while (!c->endless && c->controller->next(&ch, &delay)) {
            // Each delay counts from the byte before: starting at 130 ms, delays of 5 and 5 give
            // 135 and 140.
            due += std::chrono::milliseconds(delay);
            c->out.push_back({ch, due});
        }
        save_if_changed();
    }
}

// Everything that has fallen due since the last turn goes out in one send.
void Server::send_due(Connection *c, Clock::time_point now)
{
    std::string bytes;
    while (!c->out.empty() && c->out.front().second <= now) {
        bytes += (char)c->out.front().first;
        c->out.pop_front();
    }
    if (c->out.empty() && c->endless && c->next_grave <= now) {
        bytes += (char)GRAVE_ACCENT;
        // Counted from now, not from the missed time, so a late turn sends one accent and no
        // burst.
        c->next_grave = now + GRAVE_INTERVAL;
    }
    if (!bytes.empty() && !send_all(c->fd, bytes.data(), bytes.size()))
        c->closed = true;
}

}  // namespace

int serve(const std::string &fixture_path, const ServeOptions &options)
{
    // Cleared so that a signal that ended an earlier serve in this process does not end this one
    // at once.
    stop_signal = 0;
    Server server(fixture_path, options);
    return server.run();
}

}  // namespace sim

namespace host {

// The served fixture's firmware, for the emulated PCI BIOS.
Backend &backend()
{
    // The pointer is null outside a Server's lifetime, so this may be called only while one
    // exists.
    return *sim::served_backend;
}

}  // namespace host
