// The serve's insides, shared by its files: server.cpp (the loop, its
// sockets and connections, the fixture it holds), firmware_requests.cpp (the
// firmware link's requests answered by the emulated PCI BIOS),
// controller_frames.cpp (the controller's frames and its replies on their
// way) and serve_log.cpp (what it says and logs).
#ifndef SIM_SERVE_SERVER_H
#define SIM_SERVE_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "controller.h"
#include "held_fixture.h"
#include "model_config_space.h"
#include "serve.h"
#include "trace.h"

namespace sim {

// Whether a client's share of a turn is done once a request or frame of
// its was handled, `saved` one whose change was saved: up to the first that
// saved, at most SERVE_HANDLED_PER_TURN.
inline bool share_of_turn_done(bool saved, int *handled)
{
    return saved || ++*handled >= SERVE_HANDLED_PER_TURN;
}

class Server {
public:
    using Clock = std::chrono::steady_clock;

    struct Connection;

    struct Service {
        const char *name;
        std::string address;
        int fd = -1;
        Connection *client = nullptr;  // one connection at a time
    };

    // A reply of the controller on its way: due from a time on, its grave
    // accents made as they are sent.
    struct PendingReply {
        ControllerReply reply;
        Clock::time_point due;
        size_t sent = 0;           // characters sent
        unsigned graves_sent = 0;  // grave accents sent before the next one
    };

    struct Connection {
        Service *service = nullptr;
        bool firmware = false;
        int fd = -1;
        bool closed = false;
        // When the client last sent something (or connected).
        Clock::time_point last_in;
        // What the client sent that is not handled yet: the firmware's
        // requests, the last one perhaps still arriving; the controller's
        // frame bytes.
        std::string in;
        // Whole requests or frames wait in `in` beyond what one turn
        // handled: the next turn handles more before it reads more.
        bool backlog = false;
        // Bytes the socket has not taken yet.
        std::string out;
        // Controller: its state, its replies still to send, their characters
        // (grave accents not counted), and grave accents without end.
        std::unique_ptr<Controller> controller;
        std::deque<PendingReply> replies;
        size_t reply_bytes = 0;
        bool endless = false;
        Clock::time_point next_grave;

        size_t queued() const { return out.size() + reply_bytes; }
    };

    // Installs the backend of the fixture it holds, until it ends.
    Server(const std::string &path, const ServeOptions &options);
    ~Server();

    int run();
    int open_fixture();
    void adopt(int fd, Service *service, Clock::time_point now);
    bool turn(int max_wait_ms);
    Service *service(bool firmware) { return firmware ? &firmware_ : &controller_; }
    size_t connections() const { return conns_.size(); }
    const Fixture &fixture() const { return held_.fixture; }

private:
    int check_log() const;
    int open_log();
    bool listen_on(Service *service);
    void loop();
    int poll_timeout_ms(Clock::time_point now) const;
    void accept_on(Service *service, Clock::time_point now);
    bool stop_signalled();
    void receive(Connection *c, Clock::time_point now);
    void handle_input(Connection *c, Clock::time_point now);
    bool firmware_bytes(Connection *c, Clock::time_point now);
    void refuse(Connection *c, uint8_t seq, const char *why, size_t size);
    bool controller_bytes(Connection *c, Clock::time_point now);
    void queue_output(Connection *c, const std::string &bytes);
    void make_replies(Connection *c, Clock::time_point now);
    void flush(Connection *c);
    void send_due(Connection *c, Clock::time_point now);
    void drop(Connection *c, const std::string &why = "");
    bool save_if_changed();

    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // The call log's entries, after the milliseconds since the one before;
    // a text is a note.
    void log_entry(host::TraceEntry entry);
    void log_entry(const std::string &text) { log_entry(host::trace_note(text)); }
    std::string label(const Service *s, const char *what) const
    {
        return options_.bare_names ? what : std::string(s->name) + " " + what;
    }

    ServeOptions options_;
    HeldFixture held_;
    ModelConfigSpace config_;
    host::Backend backend_;
    host::Backend *outer_backend_;  // installed before this one
    FILE *log_ = nullptr;
    bool logged_ = false;
    Clock::time_point last_entry_;
    Service firmware_, controller_;
    std::vector<std::unique_ptr<Connection>> conns_;
    bool had_connection_ = false;
    int status_ = 0;
};

}  // namespace sim

#endif
