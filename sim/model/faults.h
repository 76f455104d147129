// Injected faults. Each kind of fault is one entry of the table in
// faults.cpp: its name, the arguments it takes, its help line, what it does
// to the firmware, to configuration reads and writes, to the tree of
// functions, to slot power and to the controller, and its hooks on reads,
// power-ons and resets. A new kind is a new entry there. Each argument is a
// field of Fault, described once by its row of SIM_FAULT_FIELDS below: a
// new field is a new row.
#ifndef SIM_MODEL_FAULTS_H
#define SIM_MODEL_FAULTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Fixture;
struct FaultKind;

// A live address, as a fault names it.
struct FaultAddress {
    uint8_t bus = 0, devfn = 0;
    bool operator==(const FaultAddress &o) const { return bus == o.bus && devfn == o.devfn; }
};

// Counts of slot 1 and slot 2 (index 0 is the motherboard's, which has none).
using SlotCounts = std::array<unsigned, 3>;

// The fields of a fault, one row each, what it means above it: every
// argument a kind of fault may take is one of them, and this list is all a
// fault holds besides its kind. A row gives the argument's name (FaultArg::...), its member of Fault, the
// member's type and default, the value it holds (faults.cpp: how a word is
// read into it, written back from it and drawn for a fuzz target), its word
// in usage, its option when it is named ("--seed S", in any order after the
// others), and its part:
//   Place    where the fault acts: of two faults of one kind whose Place
//            fields are all the same, the one given later replaces the other
//   Setting  what it does there
//   State    what it changes as it acts, kept in the fixture file and left
//            out of usage
// The row is the field's one description: parsing, the fixture file's text,
// the comparisons of faults and the fuzz targets' generator go by it.
#define SIM_FAULT_FIELDS(FIELD)                                                                                       \
    /*    argument  member       type                     default value      word          option         part */     \
    /* the live address it acts at */                                                                                 \
    FIELD(Address,  address,     FaultAddress,            {},   address,     "BUS:DEV.FN", nullptr,       Place)      \
    /* the register byte it acts on (hex) */                                                                          \
    FIELD(Register, reg,         uint8_t,                 0,    hex_byte,    "REG",        nullptr,       Place)      \
    /* what a failing access returns (hex, not 0) */                                                                  \
    FIELD(Status,   status,      uint8_t,                 0x87, status,      "STATUS",     nullptr,       Setting)    \
    /* the device number a function answers at (0-31) */                                                              \
    FIELD(Device,   dev,         uint8_t,                 0,    device,      "DEV",        nullptr,       Setting)    \
    /* the writes a stuck byte still ignores, counted down; none given, it ignores all */                             \
    FIELD(Writes,   writes_left, std::optional<unsigned>, {},   writes,      "N",          nullptr,       Setting)    \
    /* before the controller's reply */                                                                               \
    FIELD(Delay,    delay_ms,    unsigned,                0,    count,       "MS",         nullptr,       Setting)    \
    /* grave accents before each reply character */                                                                   \
    FIELD(Graves,   graves,      unsigned,                0,    count,       "N",          nullptr,       Setting)    \
    /* 1 or 2 */                                                                                                      \
    FIELD(Slot,     slot,        int,                     0,    slot,        "SLOT",       nullptr,       Place)      \
    /* a fault that comes and goes acts once in K times */                                                            \
    FIELD(OnceIn,   once_in,     unsigned,                0,    once_in,     "K",          nullptr,       Setting)    \
    /* which of the times those are (0 to 4294967295) */                                                              \
    FIELD(Seed,     seed,        uint32_t,                1,    seed,        "S",          "--seed",      Setting)    \
    /* the power-ons of each slot that a fault that comes and goes counted */                                         \
    FIELD(PowerOns, power_ons,   SlotCounts,              {},   slot_counts, "N1,N2",      "--power-ons", State)      \
    /* the resets of each slot's functions that it counted */                                                         \
    FIELD(Resets,   resets,      SlotCounts,              {},   slot_counts, "N1,N2",      "--resets",    State)

// The arguments, by the names of their rows.
enum class FaultArg {
#define SIM_FAULT_ARG(arg, ...) arg,
    SIM_FAULT_FIELDS(SIM_FAULT_ARG)
#undef SIM_FAULT_ARG
};

// One injected fault: its kind, and the fields its kind's arguments fill;
// the others keep their defaults.
struct Fault {
    const FaultKind *kind = nullptr;
#define SIM_FAULT_MEMBER(arg, member, type, init, ...) type member = init;
    SIM_FAULT_FIELDS(SIM_FAULT_MEMBER)
#undef SIM_FAULT_MEMBER
};

// Whether the Nth event (from 1) that `fault` counted in `slot` is one of
// its one in K: the same for the same seed, fault and slot on every run.
bool strikes(const Fault &fault, int slot, unsigned n);

// Two faults the same in kind and every field; at one place: of one kind,
// their Place fields the same.
bool same_fault(const Fault &a, const Fault &b);
bool same_place(const Fault &a, const Fault &b);

// A configuration access at a live address: `width` bytes from `reg`.
struct Access {
    uint8_t bus, devfn, reg;
    int width;

    bool at(const Fault &f) const { return f.address.bus == bus && f.address.devfn == devfn; }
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

// An argument of a kind of fault.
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
    // `index` keeps what it holds. Every fault that holds the byte is asked,
    // and may count the write.
    bool (*holds)(Fault &, const Fixture &, int index, const Access &byte) = nullptr;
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

    // Hooks, where a fault may act on what happens and change its own
    // fields (count it, say). The model saves a fault that a hook or `holds`
    // changed (the fixture's revision goes up), whatever the hook does.
    //   on_read        a configuration read (but one of the firmware's own
    //                  device search), before it may fail
    //   on_power_on    slot 1 or 2 is switched on from off, before whether
    //                  it comes on is decided
    //   on_powered_on  ... it came on
    //   on_reset       the functions of slot 1 or 2 went back to power-on
    //                  values (slot power, a bridge's reset)
    void (*on_read)(Fault &, const Fixture &, const Access &) = nullptr;
    void (*on_power_on)(Fault &, int slot) = nullptr;
    void (*on_powered_on)(Fault &, int slot) = nullptr;
    void (*on_reset)(Fault &, int slot) = nullptr;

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

// A fault of `kind` whose arguments are drawn from `bits` (64 random bits
// each call), each a value its parser takes; the fields the kind does not
// take keep their defaults. For the fuzz targets.
Fault draw_fault(const FaultKind &kind, uint64_t (*bits)(void *), void *context);

}  // namespace sim

#endif
