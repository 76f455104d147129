/*
 * Plays the slot power controller at the level of single bytes. take() gathers a frame up to the
 * stop character and passes it to act(), which switches slots in the fixture and hands a reply to
 * queue(). queue() lays the reply out byte by byte in out_, and next() takes it from there. Faults
 * are looked up in the fixture as each frame is handled, so a change in them shows from the next
 * frame on.
 */
#include "controller.h"

#include <cstdio>

namespace sim {

std::string printable(const std::string &bytes)
{
    std::string out;
    // Unsigned, so that a byte of 0x80 or more formats as two hex digits and is not sign-extended.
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
        // Further bytes are dropped until the stop character. The longest command has 4
        // characters, so a frame that reaches this cap is answered "NG" in any case.
        if (frame_.size() < 64)
            frame_ += (char)ch;
        return false;
    }
    last_frame_ = frame_;
    frame_.clear();
    // A silent controller uses up the frame without acting on it: "P1S1" then switches nothing.
    if (fixture_->has_fault(FaultKind::ControllerSilent)) {
        last_reply_.clear();
        return true;
    }
    act(last_frame_);
    return true;
}

void Controller::act(const std::string &frame)
{
    std::string reply = "NG";
    if (frame == "P") {
        reply = "OK";
    } else if (frame.size() == 4 && frame[0] == 'P' && (frame[1] == '0' || frame[1] == '1') && frame[2] == 'S' &&
               (frame[3] == '1' || frame[3] == '2' || frame[3] == 'A')) {
        bool on = frame[1] == '1';
        // 'A' matches both passes, a digit only its own slot: "P1SA" turns on 1 and 2, "P1S2" only
        // 2.
        for (int slot = 1; slot <= 2; ++slot)
            if (frame[3] == 'A' || frame[3] - '0' == slot)
                fixture_->set_slot_power(slot, on);
        reply = "OK";
    } else if (frame == "RR3") {
        char buf[8];
        if (fixture_->has_fault(FaultKind::ControllerGarbled))
            snprintf(buf, sizeof buf, "R?#");
        else
            snprintf(buf, sizeof buf, "R%02X", status());
        reply = buf;
    }
    // Added before the stop character, so the longer text is still one reply.
    if (fixture_->has_fault(FaultKind::ControllerLong))
        reply += " ORVEX-7 SIMULATED CONTROLLER";
    queue(reply + (char)STOP_CHAR);
}

// What is still on its way of an earlier reply stays ahead of this one.
void Controller::queue(const std::string &reply)
{
    last_reply_ = reply;
    // Set anew for each reply. While it is true, next() sends grave accents and does not touch
    // out_.
    endless_ = fixture_->has_fault(FaultKind::ControllerGravesEndless);
    if (endless_)
        return;
    const Fault *slow = fixture_->fault(FaultKind::ControllerSlow);
    // With bytes still waiting, the delay already set belongs to them and must stay.
    if (out_.empty())
        first_delay_ = slow ? slow->count : 0;
    const Fault *graves = fixture_->fault(FaultKind::ControllerGraves);
    for (unsigned char c : reply) {
        // The accents precede each character, the stop character included: with a count of 2, "OK"
        // and its stop character take 9 bytes.
        for (unsigned i = 0; graves && i < graves->count; ++i)
            out_.push_back(GRAVE_ACCENT);
        out_.push_back(c);
    }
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
    *ch = out_.front();
    out_.pop_front();
    *delay_ms = first_delay_;
    // Only the first byte carries the delay; those after it follow at once.
    first_delay_ = 0;
    return true;
}

uint8_t Controller::status() const
{
    uint8_t s = 0;
    for (int slot = 1; slot <= 2; ++slot) {
        // Slot 2 uses the same bits 4 places higher. Slot 1 empty and off with slot 2 filled and
        // powered gives 0x01 | 0x40, sent as "R41".
        int shift = slot == 1 ? 0 : 4;
        if (!fixture_->slot_has_card(slot))
            s |= (uint8_t)(0x01 << shift);
        if (fixture_->slot_power[slot])
            s |= (uint8_t)(0x04 << shift);
        for (const Fault &f : fixture_->faults)
            if (f.kind == FaultKind::PowerFault && f.slot == slot)
                s |= (uint8_t)(0x08 << shift);
    }
    return s;
}

}  // namespace sim
