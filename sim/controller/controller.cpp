/*
 * Gathers command bytes into frames, carries them out on the fixture's slots and hands back the
 * reply with its timing. take() collects up to the stop character, act() has obey() make the
 * reply, and queue() appends it to out_. A caller drains out_ by next(), a byte at a time, or by
 * next_reply(), a whole reply; sent_ and graves_sent_ hold the position in the front reply. Faults
 * are read from the fixture again for each frame, so a change applies from the next one.
 */
#include "controller.h"

#include <cstdio>

namespace sim {

std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        }
    }
    return out;
}

bool Controller::take(uint8_t ch)
{
    if (ch != STOP_CHAR) {
        // Bytes past 64 are dropped, yet the frame still ends at its stop character; at that
        // length it matches no command.
        if (frame_.size() < 64)
            frame_ += (char)ch;
        return false;
    }
    last_frame_ = frame_;
    frame_.clear();
    if (fixture_->controller_faults().silent) {
        last_reply_.clear();
        return true;
    }
    act(last_frame_);
    return true;
}

void Controller::act(const std::string &frame)
{
    const ControllerFaults faults = fixture_->controller_faults();
    // A refusing controller never reaches obey(), so no slot is switched.
    std::string reply = faults.refuses ? "NG" : obey(frame, faults.garbled);
    if (faults.long_replies)
        reply += " ORVEX-7 SIMULATED CONTROLLER";
    queue(reply + (char)STOP_CHAR);
}

std::string Controller::obey(const std::string &frame, bool garbled)
{
    if (frame == "P")
        return "OK";
    if (frame.size() == 4 && frame[0] == 'P' && (frame[1] == '0' || frame[1] == '1') && frame[2] == 'S' &&
        (frame[3] == '1' || frame[3] == '2' || frame[3] == 'A')) {
        bool on = frame[1] == '1';
        for (int slot = 1; slot <= 2; ++slot)
            if (frame[3] == 'A' || frame[3] - '0' == slot)
                fixture_->set_slot_power(slot, on);
        return "OK";
    }
    if (frame == "RR3") {
        char buf[8];
        if (garbled)
            snprintf(buf, sizeof buf, "R?#");
        else
            snprintf(buf, sizeof buf, "R%02X", status());
        return buf;
    }
    return "NG";
}

// What is still on its way of an earlier reply stays ahead of this one, and
// only the first of a run of replies waits for a slow controller.
void Controller::queue(const std::string &reply)
{
    last_reply_ = reply;
    const ControllerFaults faults = fixture_->controller_faults();
    endless_ = faults.endless_graves;
    // The reply is not queued then, though last_reply_ shows it; a later reply without the fault
    // clears the flag.
    if (endless_)
        return;
    ControllerReply r;
    r.text = reply;
    r.graves = faults.graves;
    r.delay_ms = out_.empty() ? faults.delay_ms : 0;
    out_.push_back(r);
}

bool Controller::next(uint8_t *ch, unsigned *delay_ms)
{
    if (endless_) {
        *ch = GRAVE_ACCENT;
        *delay_ms = 0;
        return true;
    }
    if (out_.empty())
        return false;
    const ControllerReply &r = out_.front();
    *delay_ms = sent_ == 0 && graves_sent_ == 0 ? r.delay_ms : 0;
    // The accents come before every character, the stop character included: with graves 1, "OK"
    // goes out as `O`K`<06>.
    if (graves_sent_ < r.graves) {
        ++graves_sent_;
        *ch = GRAVE_ACCENT;
        return true;
    }
    graves_sent_ = 0;
    *ch = (uint8_t)r.text[sent_++];
    if (sent_ == r.text.size()) {
        // Ends the life of `r`, so nothing may use it after this.
        out_.pop_front();
        sent_ = 0;
    }
    return true;
}

bool Controller::next_reply(ControllerReply *reply)
{
    if (endless_ || out_.empty() || sent_ != 0 || graves_sent_ != 0)
        return false;
    *reply = std::move(out_.front());
    out_.pop_front();
    return true;
}

uint8_t Controller::status() const
{
    uint8_t s = 0;
    for (int slot = 1; slot <= 2; ++slot) {
        // Slot 2 uses the high four bits: slot 1 empty and off with slot 2 filled and powered, no
        // faults, gives 01h | 40h = 41h.
        int shift = slot == 1 ? 0 : 4;
        if (!fixture_->slot_has_card(slot))
            s |= (uint8_t)(0x01 << shift);
        if (fixture_->slot_power[slot])
            s |= (uint8_t)(0x04 << shift);
        if (fixture_->slot_faults(slot).power_fails)
            s |= (uint8_t)(0x08 << shift);
    }
    return s;
}

}  // namespace sim
