// A fake seam for dorvik's unit tests: int 14h answered from a scripted
// serial line, the BIOS data area from a table, waits recorded. Every other
// service fails the test when called.
#ifndef TESTS_SLOTPOWER_FAKE_SEAM_H
#define TESTS_SLOTPOWER_FAKE_SEAM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fake {

// What a receive call gets once the scripted bytes are used up.
enum class WhenEmpty {
    timeout,  // AH bit 7 set, AL = timeout_byte
    filler,   // a grave accent, for ever
};

struct Seam {
    uint16_t bda[2] = {0x3F8, 0x2F8};  // COM1, COM2 base addresses
    std::deque<uint8_t> rx[2];         // bytes waiting to be received, per port
    WhenEmpty when_empty = WhenEmpty::timeout;
    uint8_t timeout_byte = 0;          // AL after a receive time-out
    // Called with the port and the frame (stop character excluded) each time
    // a stop character goes out; its answer is queued for receiving.
    std::function<std::string(int, const std::string &)> controller;

    // What happened, in order: "bda 0", "init COM1 E3", "COM1 P1S1" (a frame
    // sent), "delay 1", "unread reply" (a frame started before the previous
    // reply was received), "partial COM1 xy" (bytes left without a stop
    // character, added by finish()).
    std::vector<std::string> events;
    std::string sent[2];      // every byte sent, per port
    int receive_calls[2] = {0, 0};
    std::string frame[2];     // the frame being sent

    void finish();
};

Seam &seam();
void reset();

}  // namespace fake

#endif
