// COM1 and COM2 of the simulated fixture as int 14h sees them: the slot
// power controller on the port the fixture file names.
#ifndef SIM_CONTROLLER_CONTROLLER_LINE_H
#define SIM_CONTROLLER_CONTROLLER_LINE_H

#include "backend.h"
#include "controller.h"
#include "model.h"

namespace sim {

// The BIOS receive service gives up after about a second.
constexpr unsigned RECEIVE_TIMEOUT_MS = 1000;
// The controller's line parameters: 9600 baud, no parity, 1 stop bit, 8 bits.
constexpr uint8_t CONTROLLER_LINE_PARAMS = 0xE3;

class ControllerLine : public host::SerialLine {
public:
    explicit ControllerLine(Fixture *fixture) : fixture_(fixture), controller_(fixture) {}

    bool exists(int port) override;
    // A port set up with other parameters than the controller's garbles
    // every byte both ways: the controller hears no frame and sends nothing
    // readable.
    void init(int port, uint8_t params) override;
    void send(int port, uint8_t ch) override;
    // Waits (host::wait_ms) as long as a slow reply takes, or the time-out.
    bool receive(int port, uint8_t *ch) override;

private:
    Fixture *fixture_;
    Controller controller_;
    bool params_ok_ = true;
    bool held_ = false;      // a byte taken from the controller, still to come
    uint8_t held_ch_ = 0;
    unsigned held_delay_ = 0;
};

}  // namespace sim

#endif
