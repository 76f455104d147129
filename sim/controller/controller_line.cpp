/*
 * Connects a simulated serial port to the controller model. Sent bytes reach the controller only
 * on the port the fixture names and while the last setup matched the controller's parameters. A
 * receive with nothing to deliver waits out the time-out before it fails.
 */
#include "controller_line.h"

namespace sim {

bool ControllerLine::exists(int port)
{
    return fixture_->controller != Port::None && (int)fixture_->controller == port;
}

void ControllerLine::init(int port, uint8_t params)
{
    if (!exists(port))
        return;
    params_ok_ = params == CONTROLLER_LINE_PARAMS;
    host::trace("controller line %02x%s", params, params_ok_ ? "" : " (not the controller's 9600 8N1)");
}

void ControllerLine::send(int port, uint8_t ch)
{
    if (!exists(port) || !params_ok_)
        return;
    if (controller_.take(ch))
        host::trace("controller frame %s reply %s", printable(controller_.last_frame()).c_str(),
                    controller_.last_reply().empty() ? "none" : printable(controller_.last_reply()).c_str());
}

bool ControllerLine::receive(int port, uint8_t *ch)
{
    if (exists(port) && params_ok_ && !held_ && controller_.next(&held_ch_, &held_delay_))
        held_ = true;
    if (!held_) {
        host::wait_ms(RECEIVE_TIMEOUT_MS);
        return false;
    }
    // The byte stays held across time-outs: a delay of 2500 ms fails two calls, then the third
    // waits 500 ms and delivers it.
    if (held_delay_ >= RECEIVE_TIMEOUT_MS) {
        host::wait_ms(RECEIVE_TIMEOUT_MS);
        held_delay_ -= RECEIVE_TIMEOUT_MS;
        return false;
    }
    if (held_delay_)
        host::wait_ms(held_delay_);
    held_ = false;
    *ch = held_ch_;
    return true;
}

}  // namespace sim
