/*
 * Turns fault descriptions into behavior and back. One table describes how each field of a fault
 * is parsed, written, compared and drawn; a second lists the kinds, each with the arguments it
 * takes and the hooks through which it acts on accesses, slots, firmware or controller. Parsing a
 * fault looks up its kind by name and lets the field table fill in the members, and writing,
 * comparing and drawing go through the same rows. Faults point at their kind in a table built
 * once, so kinds are compared by address. The intermittent kinds keep counters in the fault itself
 * and derive each outcome from a hash of them, so a reloaded fixture goes on with the same
 * sequence.
 */
#include "faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "kitpci.h"
#include "model.h"
#include "saveformat.h"

namespace sim {

namespace {

// Writes `out` only on success, so callers may rely on their own initial value otherwise. In base
// 16 a 0x prefix is optional: "0x87" and "87" both give 135.
bool parse_number(const std::string &text, int base, unsigned long max, unsigned long *out)
{
    if (text.empty())
        return false;
    std::string t = text;
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    char *end = nullptr;
    unsigned long v = strtoul(t.c_str(), &end, base);
    // strtoul stops quietly at the first character it can't use and wraps a negative number round
    // to a large one, so leftovers and signs are refused here. "12x" leaves `end` at the x and
    // fails.
    if (t.empty() || *end != '\0' || t[0] == '-' || t[0] == '+' || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_hex_byte(const std::string &text, uint8_t *out)
{
    unsigned long v = 0;
    if (!parse_number(text, 16, 0xFF, &v))
        return false;
    *out = (uint8_t)v;
    return true;
}

// The mask keeps the result at four characters, such as "0x07", which parse_hex_byte reads back.
std::string hex2(unsigned v)
{
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", v & 0xFF);
    return buf;
}

// The values a field holds (SIM_FAULT_FIELDS' value column): how a word is
// read into one, false for a word it refuses; how one is written back,
// nothing for one that is left out; and one drawn from 64 random bits that
// reads back as itself.
template <typename T>
struct Value {
    bool (*parse)(const std::string &text, T *out);
    std::string (*text)(const T &value);
    T (*draw)(uint64_t bits);
};

// A number in decimal from `min` to `max`.
template <typename T, unsigned long min, unsigned long max>
constexpr const Value<T> decimal = {
    [](const std::string &t, T *out) {
        unsigned long v = 0;
        // parse_number checks only the upper bound, so the lower one is added here; a count of 0
        // passes for `count` but not for `once_in`.
        if (!parse_number(t, 10, max, &v) || v < min)
            return false;
        *out = (T)v;
        return true;
    },
    [](const T &v) { return std::to_string(v); },
    [](uint64_t bits) { return (T)(min + bits % (max - min + 1)); },
};

// A drawn address takes the bus from the lowest byte of the random bits and the device and
// function from the next one.
constexpr const Value<FaultAddress> address = {
    [](const std::string &t, FaultAddress *out) { return saveformat::parse_address(t, &out->bus, &out->devfn); },
    [](const FaultAddress &a) { return saveformat::address_text(a.bus, a.devfn); },
    [](uint64_t bits) { return FaultAddress{(uint8_t)bits, (uint8_t)(bits >> 8)}; },
};

constexpr const Value<uint8_t> hex_byte = {
    parse_hex_byte,
    [](const uint8_t &v) { return hex2(v); },
    [](uint64_t bits) { return (uint8_t)bits; },
};

// A failing access's status: a hex byte, not 0.
constexpr const Value<uint8_t> status = {
    [](const std::string &t, uint8_t *out) {
        uint8_t v = 0;
        // Zero is refused because the read and write hooks return 0 to mean that the access does
        // not fail; a fault with status 0 would do nothing. The draw keeps to this with 1 + bits %
        // 255, which gives 1 to 255.
        if (!parse_hex_byte(t, &v) || v == 0)
            return false;
        *out = v;
        return true;
    },
    [](const uint8_t &v) { return hex2(v); },
    [](uint64_t bits) { return (uint8_t)(1 + bits % 255); },
};

constexpr const Value<uint8_t> &device = decimal<uint8_t, 0, 31>;
constexpr const Value<unsigned> &count = decimal<unsigned, 0, 1000000>;
constexpr const Value<unsigned> &once_in = decimal<unsigned, 1, 1000000>;
constexpr const Value<uint32_t> &seed = decimal<uint32_t, 0, 0xFFFFFFFFUL>;
constexpr Value<int> slot = {
    [](const std::string &t, int *out) {
        // Only the one-character words "1" and "2" pass, so subtracting '0' from the first
        // character is the whole conversion; "01" is refused.
        if (t != "1" && t != "2")
            return false;
        *out = t[0] - '0';
        return true;
    },
    [](const int &v) { return std::to_string(v); },
    [](uint64_t bits) { return (int)(1 + (bits & 1)); },
};

// Given or not: written back only when given.
constexpr const Value<std::optional<unsigned>> writes = {
    [](const std::string &t, std::optional<unsigned> *out) {
        // Parsing goes through a plain count, so "0" gives a present value of 0, which differs
        // from no value at all. In the draw the lowest bit decides whether there is a value and
        // the remaining bits choose it.
        unsigned n = 0;
        if (!count.parse(t, &n))
            return false;
        *out = n;
        return true;
    },
    [](const std::optional<unsigned> &v) { return v ? count.text(*v) : std::string(); },
    [](uint64_t bits) { return bits & 1 ? std::optional<unsigned>(count.draw(bits >> 1)) : std::nullopt; },
};

// "N1,N2": the counts of slot 1 and slot 2, written back once there are any.
constexpr const Value<SlotCounts> slot_counts = {
    [](const std::string &t, SlotCounts *out) {
        // Slots are numbered from 1, so element 0 is a filler that stays 0: "3,5" becomes {0, 3,
        // 5}. A second comma ends up in the text for slot 2, where the count parser refuses it.
        // Two zero counts are written as nothing, which reads back as the default.
        size_t comma = t.find(',');
        unsigned one = 0, two = 0;
        if (comma == std::string::npos || !count.parse(t.substr(0, comma), &one) ||
            !count.parse(t.substr(comma + 1), &two))
            return false;
        *out = {0, one, two};
        return true;
    },
    [](const SlotCounts &c) {
        return c[1] == 0 && c[2] == 0 ? std::string() : std::to_string(c[1]) + "," + std::to_string(c[2]);
    },
    [](uint64_t bits) { return SlotCounts{0, count.draw(bits & 0xFFFFFFFF), count.draw(bits >> 32)}; },
};

// Place fields tell which thing a fault is about and are what same_place compares. State fields
// are counters that change as the fault runs; synopsis leaves them out, while fault_text writes
// them. Setting fields get neither treatment.
enum class Part { Place, Setting, State };

// A field as its row describes it, for any kind that takes it.
struct Field {
    const char *word;
    const char *option;  // a named argument's, or null
    Part part;
    // Stores into the one member of the fault that the row names; on false the caller has to give
    // up the fault.
    bool (*parse)(const std::string &text, Fault *fault);
    std::string (*text)(const Fault &fault);
    bool (*same)(const Fault &a, const Fault &b);
    void (*draw)(Fault *fault, uint64_t bits);
};

// Each row expands to captureless lambdas, which convert to the plain function pointers of Field.
// The rows are indexed by FaultArg, so their order has to be that of the enumerators.
constexpr const Field kFields[] = {
#define SIM_FAULT_FIELD(arg, member, type, init, value, word, option, part)                   \
    {word,                                                                                   \
     option,                                                                                 \
     Part::part,                                                                             \
     [](const std::string &t, Fault *f) { return value.parse(t, &f->member); },              \
     [](const Fault &f) { return value.text(f.member); },                                    \
     [](const Fault &a, const Fault &b) { return a.member == b.member; },                    \
     [](Fault *f, uint64_t bits) { f->member = value.draw(bits); }},
    SIM_FAULT_FIELDS(SIM_FAULT_FIELD)
#undef SIM_FAULT_FIELD
};

// A member of Fault that is not a row's would be missed by every use of
// the rows: a fault holds its kind and its fields, nothing else.
struct AnyMember {
    // Stands in for a value of whatever type a member has. The conversion is declared without a
    // body because it is used only in unevaluated expressions.
    template <typename T>
    operator T() const;
};
// Chosen for the argument 0, an exact match for int, as long as T can be brace-initialized from
// that many values. When it can't, substitution fails and the overload taking long answers false.
template <typename T, typename... Members>
constexpr auto takes(int) -> decltype(T{std::declval<Members>()...}, true)
{
    return true;
}
template <typename T, typename... Members>
constexpr bool takes(long)
{
    return false;
}
// Counts the members of an aggregate by adding one placeholder at a time until brace
// initialization no longer compiles.
template <typename T, typename... Members>
constexpr size_t members()
{
    if constexpr (takes<T, Members..., AnyMember>(0))
        return members<T, Members..., AnyMember>();
    else
        return sizeof...(Members);
}
// The 1 is the kind. A member added to Fault without a row stops the build here, instead of being
// silently lost when a fault is written or compared.
static_assert(members<Fault>() == 1 + std::size(kFields),
              "every member of Fault but its kind is a row of SIM_FAULT_FIELDS");

const Field &field_of(FaultArg arg) { return kFields[(int)arg]; }
const Field &field_of(const FaultArgument &a) { return field_of(a.arg); }

// Bytes of the vendor and device IDs.
bool in_identity(uint8_t reg) { return reg < KIT_REG_DEVICE_ID + KIT_WIDTH_DEVICE_ID; }

// The second identity pair, as the vendor and device IDs hold it.
uint8_t second_pair_byte(uint8_t reg)
{
    // The device ID sits above the vendor ID, as in configuration space, and is read low byte
    // first: for 8086:b152 the double word is B1528086h, so registers 0 to 3 give 86, 80, 52, b1.
    // Callers check in_identity first, which keeps the shift below 32.
    return (uint8_t)(((uint32_t)KIT_DEVICE_ID2 << 16 | KIT_VENDOR_ID2) >> (8 * reg));
}

// Compares with the address the function has now, which depends on the fixture's current state.
// When live_address fails the function matches nothing, and `bus` and `devfn` are not read.
bool at_live_address(const Fault &f, const Fixture &fx, int index)
{
    uint8_t bus, devfn;
    return fx.live_address(index, &bus, &devfn) && FaultAddress{bus, devfn} == f.address;
}

std::vector<FaultKind> make_kinds()
{
    using A = FaultArg;
    const bool optional = true;
    std::vector<FaultKind> kinds;
    // `kind` hands out references into the vector, and some are kept in local names while hooks
    // are attached. The room kept here exceeds the 29 kinds below, so no element moves; past 32 a
    // reference must not be used after the next call of `kind`.
    kinds.reserve(32);
    auto kind = [&](const char *name, std::vector<FaultArgument> args, const char *help) -> FaultKind & {
        kinds.emplace_back(name, std::move(args), help);
        // Taken after the element is added, so the first kind gets order 0.
        kinds.back().order = kinds.size() - 1;
        return kinds.back();
    };

    // Hooks like this one set only their own member of the shared result, so several faults can be
    // applied to the same structure one after another.
    kind("no-bios", {}, "the PCI BIOS installation check fails (carry set, AH = 81h)").firmware =
        [](const Fault &, FirmwareFaults *out) { out->no_bios = true; };
    kind("bad-signature", {}, "the installation check returns EDX other than \"PCI \"").firmware =
        [](const Fault &, FirmwareFaults *out) { out->bad_signature = true; };
    kind("status-no-carry", {}, "error statuses come back with the carry clear").firmware =
        [](const Fault &, FirmwareFaults *out) { out->status_without_carry = true; };
    kind("shallow-search", {},
         "the device search looks at buses 0 and 1 only and the installation check reports last bus 0, "
         "as Bochs' BIOS does")
        .firmware = [](const Fault &, FirmwareFaults *out) { out->shallow_search = true; };
    // The hook returns the status the access fails with, or 0 to let it through.
    kind("read-fail", {A::Address, A::Register, {A::Status, optional}},
         "a configuration read covering REG at that live address fails (STATUS, default 87)")
        .read = [](const Fault &f, const Access &a) -> uint8_t { return a.covers(f) ? f.status : 0; };
    kind("no-first-bridge", {}, "the first bridge reads absent and forwards nothing").hides =
        [](const Fault &, const Fixture &fx, int index) { return index == fx.first_bridge(); };
    kind("no-second-bridge", {}, "the second bridge reads absent and forwards nothing").hides =
        [](const Fault &, const Fixture &fx, int index) { return index == fx.second_bridge(); };
    kind("bridges-second-pair", {}, "both bridges read as 8086:b152").reads_as =
        [](const Fault &, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            bool bridge = index == fx.first_bridge() || index == fx.second_bridge();
            return in_identity(reg) && bridge ? second_pair_byte(reg) : value;
        };
    // Only the second bridge is altered. The first passes through with the identity the fixture
    // holds for it.
    kind("bridges-mixed-pair", {}, "the first bridge reads as 1011:0024, the second as 8086:b152").reads_as =
        [](const Fault &, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            return in_identity(reg) && index == fx.second_bridge() ? second_pair_byte(reg) : value;
        };
    // Returns the index of the function that moves and stores its new device number in `dev`.
    kind("second-bridge-dev", {A::Device}, "the second bridge answers at device DEV (0-31)").moves =
        [](const Fault &f, const Fixture &fx, uint8_t *dev) {
            *dev = f.dev;
            return fx.second_bridge();
        };
    kind("no-card", {}, "no function behind the second bridge answers").hides =
        [](const Fault &, const Fixture &fx, int index) { return fx.is_card(index); };
    kind("write-fail", {A::Address, A::Register, {A::Status, optional}},
         "a configuration write covering REG at that live address is refused (STATUS, default 87)")
        .write = [](const Fault &f, const Access &a) -> uint8_t { return a.covers(f) ? f.status : 0; };
    kind("stuck", {A::Address, A::Register, {A::Writes, optional}},
         "the byte REG at that live address does not keep what is written, always or for its next N writes")
        .holds = [](Fault &f, const Fixture &, int, const Access &byte) {
            // Three ways to let the write through: another function, another byte, or a write
            // count that is used up. No count at all means that the byte stays stuck for good.
            if (!byte.at(f) || f.reg != byte.reg || (f.writes_left && *f.writes_left == 0))
                return false;
            // Reached only for a write that is being dropped, so unrelated writes don't use up the
            // count. With N = 2 the next two writes of the byte are lost and the third is kept.
            if (f.writes_left)
                --*f.writes_left;
            return true;
        };
    kind("absent", {A::Address}, "the function at that live address reads absent").absent =
        [](const Fault &f, const Fixture &, int, const Access &a) { return a.at(f); };
    kind("presence-fail", {A::Address, {A::Status, optional}},
         "a read of the vendor ID at that live address fails (STATUS, default 87)")
        .read = [](const Fault &f, const Access &a) -> uint8_t {
            // Looks at where the read starts, not at its width: a double word read from register 0
            // fails as well, while one starting at the device ID goes through.
            return a.at(f) && a.reg < KIT_REG_VENDOR_ID + KIT_WIDTH_VENDOR_ID ? f.status : 0;
        };
    kind("command-bit7", {A::Address}, "bit 7 of the command register at that live address reads 1").reads_as =
        [](const Fault &f, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            // This hook is given a function's index and not an address, hence the lookup of its
            // live address. Bit 7 lies in the low byte of the command register, so the high byte
            // is left alone.
            return reg == KIT_REG_COMMAND && at_live_address(f, fx, index) ? (uint8_t)(value | KIT_COMMAND_BIT7)
                                                                            : value;
        };
    // Or-ing into the result keeps what an earlier fault has set for the same slot; a plain
    // assignment would clear it whenever this fault names the other slot.
    kind("power-fault", {A::Slot}, "the slot does not power on; the controller's status reports a power fault")
        .slot = [](const Fault &f, int slot, SlotFaults *out) { out->power_fails |= f.slot == slot; };
    kind("stays-on", {A::Slot}, "the slot does not power off, though the controller answers OK").slot =
        [](const Fault &f, int slot, SlotFaults *out) { out->stays_on |= f.slot == slot; };
    FaultKind &empty = kind("empty-slot", {A::Slot}, "the slot holds no card: its functions are absent");
    empty.slot = [](const Fault &f, int slot, SlotFaults *out) { out->empty |= f.slot == slot; };
    empty.hides = [](const Fault &f, const Fixture &fx, int index) { return fx.functions[index].slot == f.slot; };
    FaultKind &flaky_power = kind("flaky-power", {A::Slot, A::OnceIn, {A::Seed, optional}, {A::PowerOns, optional}},
                                  "one power-on of the slot in K fails, as with power-fault, till the next");
    // The verdict depends on the number of power-ons so far, so it stays the same however often it
    // is asked for and changes only with the next power-on.
    flaky_power.slot = [](const Fault &f, int slot, SlotFaults *out) {
        out->power_fails |= f.slot == slot && strikes(f, slot, f.power_ons[slot]);
    };
    flaky_power.on_power_on = [](Fault &f, int slot) {
        if (slot == f.slot)
            ++f.power_ons[slot];
    };
    FaultKind &flaky_register =
        kind("flaky-register", {A::Address, A::Register, A::OnceIn, {A::Seed, optional}, {A::Resets, optional}},
             "in one restore in K (a reset of its slot) the byte REG at that live address keeps its power-on "
             "value");
    // The reset count of the function's own slot picks the draw, so after a given reset the byte
    // is either held for all writes or for none until the next reset.
    flaky_register.holds = [](Fault &f, const Fixture &fx, int index, const Access &byte) {
        int slot = fx.functions[index].slot;
        return byte.at(f) && f.reg == byte.reg && strikes(f, slot, f.resets[slot]);
    };
    flaky_register.on_reset = [](Fault &f, int slot) { ++f.resets[slot]; };
    // The fault names an address and not a slot, so its counter runs for whichever slot powers on,
    // and the slot is looked up from the function when an access is judged.
    FaultKind &flaky_function =
        kind("flaky-function", {A::Address, A::OnceIn, {A::Seed, optional}, {A::PowerOns, optional}},
             "after one power-on of its slot in K the function at that live address reads absent, till the "
             "next");
    flaky_function.absent = [](const Fault &f, const Fixture &fx, int index, const Access &a) {
        int slot = fx.functions[index].slot;
        return a.at(f) && strikes(f, slot, f.power_ons[slot]);
    };
    flaky_function.on_powered_on = [](Fault &f, int slot) { ++f.power_ons[slot]; };
    kind("controller-silent", {}, "the controller neither acts nor answers").controller =
        [](const Fault &, ControllerFaults *out) { out->silent = true; };
    kind("controller-refuses", {}, "the controller answers every frame NG and acts on none").controller =
        [](const Fault &, ControllerFaults *out) { out->refuses = true; };
    kind("controller-garbled", {}, "the status reply carries no hex digits").controller =
        [](const Fault &, ControllerFaults *out) { out->garbled = true; };
    // The delay is assigned, not added up: of several such faults, the one applied last decides.
    kind("controller-slow", {A::Delay}, "each reply starts MS milliseconds after its frame").controller =
        [](const Fault &f, ControllerFaults *out) { out->delay_ms = f.delay_ms; };
    kind("controller-graves", {A::Graves}, "N grave accents before each reply character").controller =
        [](const Fault &f, ControllerFaults *out) { out->graves = f.graves; };
    kind("controller-graves-endless", {}, "after a frame the controller sends grave accents without end")
        .controller = [](const Fault &, ControllerFaults *out) { out->endless_graves = true; };
    kind("controller-long", {}, "every reply is longer than 16 characters").controller =
        [](const Fault &, ControllerFaults *out) { out->long_replies = true; };
    return kinds;
}

}  // namespace

// Built on first use: the fixture may be loaded by a static initializer.
const std::vector<FaultKind> &fault_kinds()
{
    // Built once and never changed afterwards, so pointers to its elements stay valid for the rest
    // of the program, which Fault::kind depends on.
    static const std::vector<FaultKind> kinds = make_kinds();
    return kinds;
}

// Null for an unknown name. Names match exactly, case included.
const FaultKind *find_fault_kind(const std::string &name)
{
    for (const FaultKind &kind : fault_kinds())
        if (name == kind.name)
            return &kind;
    return nullptr;
}

std::string FaultKind::synopsis() const
{
    std::string out;
    for (const FaultArgument &a : args) {
        const Field &field = field_of(a);
        // Counters are kept out of the usage text, though parse_fault takes them, since fault_text
        // writes them and they have to be read back.
        if (field.part == Part::State)
            continue;
        if (!out.empty())
            out += ' ';
        // The brackets go round the option and its value together, as they can only be left out
        // together.
        std::string word = field.option ? std::string(field.option) + " " + field.word : field.word;
        out += a.optional ? "[" + word + "]" : word;
    }
    return out;
}

// Decides whether the `n`th event of a slot is one that fails. It is a pure function of its
// arguments: 1 in `once_in` on average, not each `once_in`th one. With `once_in` 1 each event
// strikes.
bool strikes(const Fault &f, int slot, unsigned n)
{
    // Before the first event there is nothing to fail, and a zero `once_in` would divide by zero
    // below.
    if (n == 0 || f.once_in == 0)
        return false;
    // FNV-1a over what the fault is, then splitmix64's finalizer: the same
    // draws on every platform and build.
    uint64_t h = 0xCBF29CE484222325ULL;
    // Feeds a value in as eight bytes, lowest first, whatever the machine's byte order.
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) {
            h ^= v & 0xFF;
            h *= 0x100000001B3ULL;
        }
    };
    // The name's letters are hashed and not its place in the table, so adding kinds leaves the
    // draws alone, but renaming a kind changes them.
    for (const char *c = f.kind->name; *c; ++c)
        mix((unsigned char)*c);
    mix(f.seed);
    // Each part has its own byte: bus 2, devfn 20h, register 10h give 022010h, so different places
    // don't run together.
    mix((uint64_t)f.address.bus << 16 | (uint64_t)f.address.devfn << 8 | f.reg);
    mix((uint64_t)slot);
    mix(n);
    // Multiplying by an odd number never carries downwards, so the lowest bit of the hash is just
    // a parity of the low bits fed in. Without this mixing, a `once_in` of 2 would strike on
    // strictly alternating values of `n` that differ only in their lowest bit.
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return h % f.once_in == 0;
}

// The first word names the kind; positional arguments follow in the order of the kind's list, and
// named ones may stand anywhere among them. `fault` is written only when everything has been
// accepted.
bool parse_fault(const std::vector<std::string> &words, Fault *fault, std::string *error)
{
    if (words.empty()) {
        *error = "no fault named";
        return false;
    }
    const FaultKind *kind = find_fault_kind(words[0]);
    if (!kind) {
        *error = "unknown fault '" + words[0] + "'";
        return false;
    }
    // Parsing fills this copy, so arguments that are not given keep the defaults of Fault.
    Fault f;
    f.kind = kind;
    std::string usage = std::string(kind->name) + (kind->args.empty() ? "" : " ") + kind->synopsis();
    std::vector<const FaultArgument *> positional;
    for (const FaultArgument &a : kind->args)
        if (!field_of(a).option)
            positional.push_back(&a);
    // Positional words are assigned in order and only counted, so in a kind's list the required
    // ones have to come before the optional ones. Named arguments are not counted.
    size_t required = 0;
    for (const FaultArgument *a : positional)
        if (!a->optional)
            ++required;
    size_t given = 0;
    std::vector<FaultArg> named;
    for (size_t i = 1; i < words.size(); ++i) {
        const FaultArgument *arg = nullptr;
        std::string text = words[i];
        // A bare "--" is too short to be an option and is treated as a positional word.
        if (text.size() > 2 && text.compare(0, 2, "--") == 0) {
            for (const FaultArgument &a : kind->args)
                if (field_of(a).option && text == field_of(a).option)
                    arg = &a;
            // An option this kind doesn't take and an option at the end of the words both stop
            // here; whether `arg` was found picks the message.
            if (!arg || i + 1 == words.size()) {
                *error = (arg ? "no value after " : "unknown option ") + text + " (usage: fault " + usage + ")";
                return false;
            }
            for (FaultArg done : named)
                if (done == arg->arg) {
                    *error = text + " given twice (usage: fault " + usage + ")";
                    return false;
                }
            named.push_back(arg->arg);
            // The word after an option is its value even when it starts with "--"; advancing `i`
            // keeps it from being read again as an argument.
            text = words[++i];
        } else if (given < positional.size()) {
            arg = positional[given++];
        } else {
            *error = "usage: fault " + usage;
            return false;
        }
        const Field &field = field_of(*arg);
        if (!field.parse(text, &f)) {
            *error = std::string("bad ") + (field.option ? std::string(field.option) + " " : "") + field.word + " '" +
                     text + "' (usage: fault " + usage + ")";
            return false;
        }
    }
    if (given < required) {
        *error = "usage: fault " + usage;
        return false;
    }
    *fault = f;
    return true;
}

// The reverse of parse_fault. Counters are included so that an intermittent fault carries on where
// it was. An empty text means a value that is not given, and its option is dropped along with it,
// since an option without a value would not parse.
std::string fault_text(const Fault &f)
{
    std::string out = f.kind->name;
    for (const FaultArgument &a : f.kind->args) {
        const Field &field = field_of(a);
        std::string text = field.text(f);
        if (!text.empty())
            out += std::string(" ") + (field.option ? std::string(field.option) + " " : "") + text;
    }
    return out;
}

// Compares counters too, so two faults entered alike differ once one of them has counted an event.
// Fields the kind doesn't take still hold their defaults in parsed and drawn faults and so compare
// equal.
bool same_fault(const Fault &a, const Fault &b)
{
    if (a.kind != b.kind)
        return false;
    for (const Field &field : kFields)
        if (!field.same(a, b))
            return false;
    return true;
}

// True for two faults of one kind about the same thing, even if their settings or counters differ.
bool same_place(const Fault &a, const Fault &b)
{
    if (a.kind != b.kind)
        return false;
    for (const Field &field : kFields)
        if (field.part == Part::Place && !field.same(a, b))
            return false;
    return true;
}

// Calls `bits` once for each argument of the kind, optional ones included, in list order. The
// number of calls depends on the kind alone, so a repeatable source gives a repeatable fault.
Fault draw_fault(const FaultKind &kind, uint64_t (*bits)(void *), void *context)
{
    Fault f;
    f.kind = &kind;
    for (const FaultArgument &a : kind.args)
        field_of(a).draw(&f, bits(context));
    return f;
}

}  // namespace sim
