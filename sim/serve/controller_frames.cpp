// The controller's client: the frames it sends acted on, once their change
// is on disk, and the controller's replies sent as they fall due.
#include "server.h"

#include <algorithm>

namespace sim {

namespace {

// Endless grave accents: one a character time at 9600 baud, about.
constexpr auto GRAVE_INTERVAL = std::chrono::milliseconds(1);
// A controller's reply bytes are made this many at a time, as the socket
// takes them.
constexpr size_t REPLY_PART = 4096;

}  // namespace

// The frame bytes that have arrived, taken in turn, up to as many frames
// as one turn handles; true when it stopped at that.
bool Server::controller_bytes(Connection *c, Clock::time_point now)
{
    size_t used = 0;
    int handled = 0;
    bool share_done = false;
    while (used < c->in.size() && status_ == 0 && !c->closed) {
        if (!c->controller->take((uint8_t)c->in[used++]))
            continue;
        // Told only once it is on disk: a frame whose change cannot be saved
        // gets no reply.
        bool saves = held_.changed();
        if (!save_if_changed())
            break;
        const std::string &reply = c->controller->last_reply();
        std::string line = "frame " + printable(c->controller->last_frame()) + " reply " +
                           (reply.empty() ? "none" : printable(reply));
        say("%s", line.c_str());
        log_entry(line);
        c->endless = held_.fixture.controller_faults().endless_graves;
        c->next_grave = now;
        PendingReply pending;
        while (c->controller->next_reply(&pending.reply)) {
            // A reply starts after the one before it has gone out.
            Clock::time_point after = c->replies.empty() ? now : std::max(now, c->replies.back().due);
            pending.due = after + std::chrono::milliseconds(pending.reply.delay_ms);
            c->reply_bytes += pending.reply.text.size();
            c->replies.push_back(std::move(pending));
            pending = PendingReply();
        }
        if (c->queued() > SERVE_OUTPUT_LIMIT)
            drop(c, "output full (" + std::to_string(c->queued()) + " bytes not read): connection closed");
        if ((share_done = share_of_turn_done(saves, &handled)))
            break;
    }
    c->in.erase(0, used);
    return share_done;
}

// The bytes of the replies that are due, a part at a time.
void Server::make_replies(Connection *c, Clock::time_point now)
{
    while (c->out.size() < REPLY_PART && !c->replies.empty() && c->replies.front().due <= now) {
        PendingReply &p = c->replies.front();
        if (p.graves_sent < p.reply.graves) {
            size_t n = std::min<size_t>(p.reply.graves - p.graves_sent, REPLY_PART - c->out.size());
            c->out.append(n, (char)GRAVE_ACCENT);
            p.graves_sent += (unsigned)n;
            continue;
        }
        c->out += p.reply.text[p.sent++];
        p.graves_sent = 0;
        --c->reply_bytes;
        if (p.sent == p.reply.text.size())
            c->replies.pop_front();
    }
    if (c->out.empty() && c->replies.empty() && c->endless && c->next_grave <= now) {
        c->out += (char)GRAVE_ACCENT;
        c->next_grave = now + GRAVE_INTERVAL;
    }
}

}  // namespace sim
