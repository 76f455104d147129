// The simulated fixture: PCI functions in a tree of bridges, slot power and
// injected faults (faults.h). Accesses are routed the way type 1
// configuration cycles are forwarded, through the bridges' live bus number
// registers.
#ifndef SIM_MODEL_MODEL_H
#define SIM_MODEL_MODEL_H

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"
#include "kitpci.h"

namespace sim {

using Bytes = std::array<uint8_t, 256>;

// Received master abort, in a bridge's secondary status: its byte and bit.
constexpr uint8_t MASTER_ABORT_BYTE = KIT_REG_SECONDARY_STATUS + 1;
constexpr uint8_t MASTER_ABORT_BIT = KIT_RECEIVED_MASTER_ABORT >> 8;

struct Function {
    std::string path;   // place in the tree: "05.0", "05.0/08.0", ...
    int parent = -1;    // index of the bridge above, -1 on the root bus
    uint8_t dev = 0;    // device number on the parent's secondary bus
    uint8_t fn = 0;
    int slot = 0;       // 0 motherboard (always powered), 1 or 2
    Bytes value{};      // what a read returns now
    Bytes power_on{};   // what a reset brings back
    Bytes wmask{};      // writable bits
    Bytes w1c{};        // write-1-to-clear bits
    std::bitset<256> traced;  // registers whose values a trace showed (fixture import-trace)

    bool is_bridge() const { return (value[KIT_REG_HEADER_TYPE] & KIT_HEADER_LAYOUT) == KIT_BRIDGE_LAYOUT; }
};

enum class Port { None = -1, Com1 = 0, Com2 = 1 };

struct Route {
    int target = -1;        // the function that answers, or -1
    int master_abort = -1;  // the bridge that forwarded it and got no answer
};

class Fixture {
public:
    std::vector<Function> functions;
    std::vector<Fault> faults;
    bool slot_power[3] = {true, true, false};
    Port controller = Port::Com1;
    // What `fixture import-trace` made this fixture from and found in it.
    std::vector<std::string> trace_notes;

    // Index of a function by its path, or -1.
    int find(const std::string &path) const;
    // Rebuild the parent links and check the tree; message on error.
    bool link(std::string *error, size_t *bad_function = nullptr);
    // Whether link() would succeed, without changing anything.
    bool links(std::string *error) const;

    // The first bridge: the first bridge function on the root bus. The
    // second: the first bridge function behind it. -1 when there is none.
    int first_bridge() const;
    int second_bridge() const;
    bool is_card(int index) const;  // behind the second bridge

    // Whether the function answers its own configuration cycles, and
    // whether it forwards (slot power, resets and faults considered).
    bool powered(int index) const;
    bool forwards(int index) const;
    uint8_t live_dev(int index) const;

    // Routing of an access; no side effects.
    Route route(uint8_t bus, uint8_t devfn) const;
    // The live address of a function, false when no access reaches it.
    bool live_address(int index, uint8_t *bus, uint8_t *devfn) const;
    uint8_t last_bus() const;

    // Configuration accesses as the firmware makes them. Reads and writes
    // that nobody answers set the master abort bit in the forwarding bridge
    // (where its secondary status has that bit, write-1-to-clear).
    // `injected` false leaves out the faults that fail reads, as for the
    // firmware's own device search.
    uint8_t read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value,
                 bool injected = true);
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value);
    // The byte a read would return, with no side effects and no failing reads.
    uint8_t peek(int index, uint8_t reg) const;

    void reset_function(int index);     // back to power-on values
    // Everything on the secondary side; a reset of `slots` (bit 1, 2) too.
    void reset_behind(int bridge, unsigned slots = 0);
    // Switches a slot; false when a power fault keeps it from coming on, or
    // a slot that stays on from going off. A power-on is switching on a slot
    // that is off.
    bool set_slot_power(int slot, bool on);
    bool slot_has_card(int slot) const;

    void add_fault(const Fault &f);     // replaces one of the same kind and place
    // What the faults make of the firmware, of slot 1 or 2 and of the
    // controller.
    FirmwareFaults firmware_faults() const;
    SlotFaults slot_faults(int slot) const;
    ControllerFaults controller_faults() const;

    // The functions right behind a bridge (-1: on the root bus), in order.
    const std::vector<int> &children(int index) const;
    bool descends_from(int index, int ancestor) const;

    // Goes up with every change that the operations above make to what the
    // fixture file holds (registers, slot power, faults), so that a caller
    // can tell whether a run or a call changed the fixture. Direct changes to
    // the members are not counted.
    unsigned long revision() const { return revision_; }

private:
    // The tree as link() left it, indexed for routing: the functions behind
    // each bridge and the root bus, and which of them sits at each device
    // and function number. Built on first use and again after link() or when
    // the function list was replaced; a copy starts without one. Nothing else
    // is kept: bus numbers, bridge controls, header types, slot power and
    // faults are read live on every access.
    struct TreeIndex {
        TreeIndex() = default;
        TreeIndex(const TreeIndex &) {}
        TreeIndex &operator=(const TreeIndex &)
        {
            built = false;
            return *this;
        }
        bool built = false;
        const Function *functions = nullptr;  // what it was built for
        size_t count = 0;
        unsigned long links = 0;
        std::vector<std::vector<int>> children;   // [bridge + 1]
        std::vector<int> places_of;               // [bridge + 1]: its row of places, or -1
        std::vector<std::array<int, 256>> places;  // devfn -> function, or -1
    };
    const TreeIndex &tree() const;
    const TreeIndex &build_tree() const;
    // What the faults do: hide a function, make an address absent, move a
    // function (the fault that does, or null), fail an access (its status,
    // or 0).
    bool hidden(int index) const;
    bool absent_at(uint8_t bus, uint8_t devfn, int index) const;
    // Hands `call` each fault whose kind has the hook or effect `hook`, which
    // may change the fault; one it changed changes the fixture.
    template <typename Hook, typename Call>
    void act(Hook FaultKind::*hook, Call call)
    {
        for (Fault &f : faults)
            if (f.kind->*hook) {
                const Fault before = f;
                call(f);
                if (!same_fault(before, f))
                    ++revision_;
            }
    }
    // The faults' on_reset hooks, for each slot in `slots` (bit 1, 2).
    void count_resets(unsigned slots);
    const Fault *mover() const;
    uint8_t failure(uint8_t (*FaultKind::*effect)(const Fault &, const Access &), const Access &access) const;
    struct Place {
        int parent;
        uint8_t dev, fn;
    };
    // Where each function sits, as its path says; false with the message
    // and the function at fault.
    bool places(std::vector<Place> *out, std::string *error, size_t *bad_function) const;
    // The function that answers at `devfn` on the secondary bus of `level`.
    int answering(const TreeIndex &tree, int level, uint8_t devfn) const;
    void record_master_abort(int bridge);

    mutable TreeIndex tree_;
    unsigned long links_ = 0;
    unsigned long revision_ = 0;
};

Fixture default_fixture();

}  // namespace sim

#endif
