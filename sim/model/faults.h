// Injected faults. Each kind of fault is one entry of the table in
// faults.cpp: its name, the arguments it takes (each into a field of its
// own), its help line, and what it does to the firmware, to configuration
// reads and writes, to the tree of functions, to slot power and to the
// controller. A new kind is a new entry there.
#ifndef SIM_MODEL_FAULTS_H
#define SIM_MODEL_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Fixture;
struct FaultKind;

// One injected fault: its kind, and the arguments its kind takes, each in a
// field of its own; the fields of arguments it does not take keep their
// defaults.
struct Fault {
    const FaultKind *kind = nullptr;
    uint8_t bus = 0, devfn = 0;   // BUS:DEV.FN: the live address it acts at
    uint8_t reg = 0;              // REG: the register byte it acts on
    uint8_t status = 0x87;        // STATUS: what a failing access returns
    uint8_t dev = 0;              // DEV: the device number a function answers at
    int slot = 0;                 // SLOT: 1 or 2
    unsigned delay_ms = 0;        // MS: before the controller's reply
    unsigned graves = 0;          // N: grave accents before each reply character
    unsigned once_in = 0;         // K: a fault that comes and goes acts once in K times
    uint32_t seed = 1;            // S: which of the times those are
    // State the fault changes as it acts, kept in the fixture file with it:
    // the writes a stuck byte still ignores, counted down; none given, it
    // ignores every write.
    std::optional<unsigned> writes_left;
    // The events a fault that comes and goes has counted, for slot 1 and
    // slot 2 (index 0 is the motherboard's, which has none): power-ons or
    // resets, as its kind counts them.
    unsigned seen[3] = {0, 0, 0};
};

// What happens to a slot that a fault that comes and goes may count.
enum class SlotEvent {
    PowerOn,    // it is switched on from off (whether or not it comes on)
    PoweredOn,  // it came on
    Reset,      // its functions went back to power-on values (slot power, a bridge's reset)
};

// Whether the Nth event (from 1) that `fault` counted in `slot` is one of
// its one in K: the same for the same seed, fault and slot on every run.
bool strikes(const Fault &fault, int slot, unsigned n);

// A configuration access at a live address: `width` bytes from `reg`.
struct Access {
    uint8_t bus, devfn, reg;
    int width;

    bool at(const Fault &f) const { return f.bus == bus && f.devfn == devfn; }
    // At the fault's address and over its register.
    bool covers(const Fault &f) const { return at(f) && f.reg >= reg && f.reg < reg + width; }
};

// What the faults make the firmware do.
struct FirmwareFaults {
    bool no_bios = false;               // the installation check fails
    bool bad_signature = false;         // it returns EDX other than "PCI "
    bool status_without_carry = false;  // error statuses come with the carry clear
    bool shallow_search = false;        // the device search looks at buses 0 and 1 only
};

// What the faults make of a slot.
struct SlotFaults {
    bool power_fails = false;  // it does not power on; the controller reports it
    bool stays_on = false;     // it does not power off, though the controller says OK
    bool empty = false;        // it holds no card
};

// What the faults make the slot power controller do.
struct ControllerFaults {
    bool silent = false;          // neither acts nor answers
    bool refuses = false;         // answers every frame NG and acts on none
    bool garbled = false;         // the status reply carries no hex digits
    bool long_replies = false;    // every reply longer than 16 characters
    bool endless_graves = false;  // grave accents without end after a frame
    unsigned delay_ms = 0;        // before a reply
    unsigned graves = 0;          // grave accents before each reply character
};

// The arguments a fault can take: each is a word of its synopsis and fills
// the field of Fault named beside it.
enum class FaultArg {
    Address,   // BUS:DEV.FN  bus, devfn
    Register,  // REG         reg (hex)
    Status,    // STATUS      status (hex, not 0)
    Device,    // DEV         dev (0-31)
    Writes,    // N           writes_left (when given)
    Delay,     // MS          delay_ms
    Graves,    // N           graves
    Slot,      // SLOT        slot (1 or 2)
    OnceIn,    // K           once_in (1 to 1000000)
    Seed,      // --seed S    seed (0 to 4294967295), named, default 1
    PowerOns,  // --power-ons N1,N2   seen: the state, named
    Resets,    // --resets N1,N2      seen: the state, named
};

struct FaultArgument {
    FaultArgument(FaultArg arg, bool optional = false) : arg(arg), optional(optional) {}
    FaultArg arg;
    bool optional;  // may be left out, from the end (a named argument: at all)
};

// A kind of fault. Each effect that a kind has no part in is null. Where
// faults of several kinds would decide one thing (the status of a failing
// read, say), the kind listed first in the table decides, and of one kind
// the fault listed first in the fixture.
struct FaultKind {
    FaultKind(const char *name, std::vector<FaultArgument> args, const char *help)
        : name(name), args(std::move(args)), help(help)
    {
    }

    const char *name;
    std::vector<FaultArgument> args;
    const char *help;

    // What the firmware does.
    void (*firmware)(const Fault &, FirmwareFaults *) = nullptr;
    // The status a configuration read (but one of the firmware's own device
    // search) or a write fails with; 0 when it does not fail it.
    uint8_t (*read)(const Fault &, const Access &) = nullptr;
    uint8_t (*write)(const Fault &, const Access &) = nullptr;
    // Whether a byte written (an access of width 1) of the function at
    // `index` keeps what it holds; `counted` set when that changed the
    // fault's own state. Every fault that holds the byte counts the write.
    bool (*holds)(Fault &, const Fixture &, int index, const Access &byte, bool *counted) = nullptr;
    // Whether the function at `index` reads absent and forwards nothing.
    bool (*hides)(const Fault &, const Fixture &, int index) = nullptr;
    // Whether nothing answers at the access's live address, where the
    // function at `index` would (a bridge there still forwards).
    bool (*absent)(const Fault &, const Fixture &, int index, const Access &) = nullptr;
    // The function that answers at another device number, `*dev`, than its
    // own, or -1.
    int (*moves)(const Fault &, const Fixture &, uint8_t *dev) = nullptr;
    // What byte `reg` of the function at `index` reads, given `value`, what
    // it holds (or what the faults before made of it).
    uint8_t (*reads_as)(const Fault &, const Fixture &, int index, uint8_t reg, uint8_t value) = nullptr;
    // What slot 1 or 2 is.
    void (*slot)(const Fault &, int slot, SlotFaults *) = nullptr;
    // What the controller does.
    void (*controller)(const Fault &, ControllerFaults *) = nullptr;
    // Counts an event of slot 1 or 2; true when that changed the fault.
    bool (*counts)(Fault &, SlotEvent, int slot) = nullptr;

    // Where it comes in the table: the smaller, the sooner it decides.
    size_t order = 0;

    // The arguments as usage shows them: "BUS:DEV.FN REG [STATUS]"; the
    // state a fault keeps in the fixture file is left out.
    std::string synopsis() const;
};

// Every kind of fault, in the order `fixture fault --help` lists them.
const std::vector<FaultKind> &fault_kinds();
const FaultKind *find_fault_kind(const std::string &name);

// Parse "NAME ARGS..." (as on the command line or in the file).
bool parse_fault(const std::vector<std::string> &words, Fault *fault, std::string *error);
// The fault as it is written back: "read-fail 02:00.0 0x0e 0x87".
std::string fault_text(const Fault &fault);

}  // namespace sim

#endif
