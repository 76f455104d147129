// The firmware's client: each request of the firmware link answered by the
// emulated PCI BIOS of the simulated tools, once its change is on disk.
#include "server.h"

#include <cstdio>

#include "firmlink.h"
#include "firmware.h"
#include "linkframe.h"

namespace sim {

// Handles the whole requests that have arrived, in turn, as many as one
// turn handles; true when it stopped at that.
bool Server::firmware_bytes(Connection *c, Clock::time_point)
{
    int handled = 0;
    while (!c->in.empty() && !c->closed && status_ == 0) {
        firmlink::LinkRequest request;
        size_t used = 0;
        firmlink::LinkRead result =
            firmlink::read_request((const uint8_t *)c->in.data(), c->in.size(), &request, &used);
        if (result == firmlink::LinkRead::Incomplete)
            return false;
        if (result == firmlink::LinkRead::Stray)
            log_entry(std::to_string(used) + " stray bytes skipped");
        c->in.erase(0, used);
        if (result == firmlink::LinkRead::Stray || result == firmlink::LinkRead::Idle)
            continue;
        if (result != firmlink::LinkRead::Frame) {
            refuse(c, request.seq,
                   result == firmlink::LinkRead::BadCheck ? "request with a bad check" : "request of no known kind",
                   used);
            if (share_of_turn_done(false, &handled))
                return true;
            continue;
        }
        bios_regs regs = request.regs;
        host::handle_int1a(&regs);
        log_entry(host::trace_call(0x1A, request.regs, regs, request.interrupts_enabled));
        // Told only once it is on disk.
        bool saves = held_.changed();
        if (!save_if_changed())
            return false;
        std::string answer = firmlink::encode_answer(request, regs);
        queue_output(c, answer);
        if (share_of_turn_done(saves, &handled))
            return true;
    }
    return false;
}

// A malformed request is answered as a failed call.
void Server::refuse(Connection *c, uint8_t seq, const char *why, size_t size)
{
    char text[128];
    snprintf(text, sizeof text, "%s (%zu bytes), answered cf=1 ah=%02x", why, size, LINK_STATUS_BAD_CHECK);
    log_entry(text);
    say("firmware: %s", text);
    std::string answer = firmlink::encode_refusal(seq, LINK_STATUS_BAD_CHECK);
    queue_output(c, answer);
}

}  // namespace sim
