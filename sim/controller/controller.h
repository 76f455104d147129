// The slot power controller of the simulated fixture: takes command frames
// byte by byte, switches the fixture's slots and queues its replies.
//
// Frames end with the stop character 06h. "P0S1", "P1S2", "P0SA" ... switch
// slot 1, 2 or all off (0) or on (1) and are answered "OK"; a bare "P" is
// answered "OK" and changes nothing; "RR3" is answered 'R', the status byte
// as two upper-case hex digits; anything else "NG". Every reply ends with
// the stop character. Its faults can keep it silent or make it answer NG to
// every frame.
#ifndef SIM_CONTROLLER_CONTROLLER_H
#define SIM_CONTROLLER_CONTROLLER_H

#include <cstdint>
#include <deque>
#include <string>

#include "model.h"

namespace sim {

constexpr uint8_t STOP_CHAR = 0x06;
constexpr uint8_t GRAVE_ACCENT = 0x60;

// A reply as it is queued: its grave accents are made as it is sent, so
// that a reply of millions of them takes no room.
struct ControllerReply {
    std::string text;        // with its stop character
    unsigned graves = 0;     // grave accents before each character
    unsigned delay_ms = 0;   // before its first byte
};

class Controller {
public:
    explicit Controller(Fixture *fixture) : fixture_(fixture) {}

    // One byte from the line. Returns true when it completed a frame.
    bool take(uint8_t ch);
    // The next byte the controller sends and how long after the previous
    // one it comes; false when it has nothing to send.
    bool next(uint8_t *ch, unsigned *delay_ms);
    // The next reply whole, for a caller that makes its bytes itself; false
    // when none is queued, one is part sent, or graves come without end.
    bool next_reply(ControllerReply *reply);

    // The status byte: bit 0 no card in slot 1, bit 2 slot 1 powered, bit 3
    // slot 1 power fault, bits 4, 6, 7 the same for slot 2.
    uint8_t status() const;
    // The last complete frame, without its stop character, and the reply
    // queued for it, printable.
    const std::string &last_frame() const { return last_frame_; }
    const std::string &last_reply() const { return last_reply_; }

private:
    void act(const std::string &frame);
    // The reply to a frame as the controller carries it out, without the
    // stop character.
    std::string obey(const std::string &frame, bool garbled);
    void queue(const std::string &reply);

    Fixture *fixture_;
    std::string frame_;
    std::string last_frame_, last_reply_;
    std::deque<ControllerReply> out_;
    size_t sent_ = 0;            // characters of the first reply sent
    unsigned graves_sent_ = 0;   // grave accents sent before the next one
    bool endless_ = false;       // grave accents without end
};

// "P1S1", "RR3\x06" -> "P1S1", "RR3<06>": a frame as a log line shows it.
std::string printable(const std::string &bytes);

}  // namespace sim

#endif
