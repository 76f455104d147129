// The configuration space of the simulated fixture as the emulated firmware
// sees it.
#ifndef SIM_BACKEND_MODEL_CONFIG_SPACE_H
#define SIM_BACKEND_MODEL_CONFIG_SPACE_H

#include "backend.h"
#include "model.h"

namespace sim {

// Passes the host's configuration accesses on to the fixture and keeps no register state of its
// own, so whatever else changes the fixture shows in the next read.
class ModelConfigSpace : public host::ConfigSpace {
public:
    explicit ModelConfigSpace(Fixture *fixture) : fixture_(fixture) {}
    uint8_t last_bus() override { return fixture_->last_bus(); }
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override
    {
        return fixture_->read(bus, devfn, reg, width, value);
    }
    // Differs from read() only in the explicit false as the fixture's last argument, which read()
    // leaves at its default.
    uint8_t search_read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value) override
    {
        return fixture_->read(bus, devfn, reg, width, value, false);
    }
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override
    {
        return fixture_->write(bus, devfn, reg, width, value);
    }
    host::FirmwareFaults firmware_faults() override
    {
        // The two FirmwareFaults are separate types, so a fault reaches the host only if it is
        // copied here by name.
        const FirmwareFaults faults = fixture_->firmware_faults();
        host::FirmwareFaults f;
        f.no_bios = faults.no_bios;
        f.bad_signature = faults.bad_signature;
        f.status_without_carry = faults.status_without_carry;
        f.shallow_search = faults.shallow_search;
        return f;
    }

private:
    // Not owned; it must outlive this object.
    Fixture *fixture_;
};

}  // namespace sim

#endif
