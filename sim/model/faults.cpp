#include "faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kitpci.h"
#include "model.h"
#include "saveformat.h"

namespace sim {

namespace {

bool parse_number(const std::string &text, int base, unsigned long max, unsigned long *out)
{
    if (text.empty())
        return false;
    std::string t = text;
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    char *end = nullptr;
    unsigned long v = strtoul(t.c_str(), &end, base);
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

bool parse_count(const std::string &text, unsigned *out)
{
    unsigned long v = 0;
    if (!parse_number(text, 10, 1000000, &v))
        return false;
    *out = (unsigned)v;
    return true;
}

std::string hex2(unsigned v)
{
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", v & 0xFF);
    return buf;
}

// "N1,N2": the counts of slot 1 and slot 2.
bool parse_seen(const std::string &text, Fault *f)
{
    size_t comma = text.find(',');
    unsigned one = 0, two = 0;
    if (comma == std::string::npos || !parse_count(text.substr(0, comma), &one) ||
        !parse_count(text.substr(comma + 1), &two))
        return false;
    f->seen[1] = one;
    f->seen[2] = two;
    return true;
}

std::string seen_text(const Fault &f)
{
    if (f.seen[1] == 0 && f.seen[2] == 0)
        return "";
    return std::to_string(f.seen[1]) + "," + std::to_string(f.seen[2]);
}

// Each argument: its word in a synopsis, how it is read into its field, and
// how it is written back (nothing when it was not given and has no default).
// A named argument comes as its option and the word after it, in any order
// after the others; the state a fault keeps is named and not shown.
struct ArgumentType {
    const char *word;
    bool (*parse)(const std::string &text, Fault *fault);
    std::string (*text)(const Fault &fault);
    const char *option = nullptr;
    bool state = false;
};

const ArgumentType kArgumentTypes[] = {
    // FaultArg::Address
    {"BUS:DEV.FN", [](const std::string &t, Fault *f) { return saveformat::parse_address(t, &f->bus, &f->devfn); },
     [](const Fault &f) { return saveformat::address_text(f.bus, f.devfn); }},
    // FaultArg::Register
    {"REG", [](const std::string &t, Fault *f) { return parse_hex_byte(t, &f->reg); },
     [](const Fault &f) { return hex2(f.reg); }},
    // FaultArg::Status
    {"STATUS", [](const std::string &t, Fault *f) { return parse_hex_byte(t, &f->status) && f->status != 0; },
     [](const Fault &f) { return hex2(f.status); }},
    // FaultArg::Device
    {"DEV",
     [](const std::string &t, Fault *f) {
         unsigned long v = 0;
         bool ok = parse_number(t, 10, 31, &v);
         f->dev = (uint8_t)v;
         return ok;
     },
     [](const Fault &f) { return std::to_string(f.dev); }},
    // FaultArg::Writes
    {"N",
     [](const std::string &t, Fault *f) {
         unsigned n = 0;
         bool ok = parse_count(t, &n);
         f->writes_left = n;
         return ok;
     },
     [](const Fault &f) { return f.writes_left ? std::to_string(*f.writes_left) : std::string(); }},
    // FaultArg::Delay
    {"MS", [](const std::string &t, Fault *f) { return parse_count(t, &f->delay_ms); },
     [](const Fault &f) { return std::to_string(f.delay_ms); }},
    // FaultArg::Graves
    {"N", [](const std::string &t, Fault *f) { return parse_count(t, &f->graves); },
     [](const Fault &f) { return std::to_string(f.graves); }},
    // FaultArg::Slot
    {"SLOT",
     [](const std::string &t, Fault *f) {
         f->slot = atoi(t.c_str());
         return t == "1" || t == "2";
     },
     [](const Fault &f) { return std::to_string(f.slot); }},
    // FaultArg::OnceIn
    {"K", [](const std::string &t, Fault *f) { return parse_count(t, &f->once_in) && f->once_in > 0; },
     [](const Fault &f) { return std::to_string(f.once_in); }},
    // FaultArg::Seed
    {"S",
     [](const std::string &t, Fault *f) {
         unsigned long v = 0;
         bool ok = parse_number(t, 10, 0xFFFFFFFFUL, &v);
         f->seed = (uint32_t)v;
         return ok;
     },
     [](const Fault &f) { return std::to_string(f.seed); }, "--seed"},
    // FaultArg::PowerOns
    {"N1,N2", parse_seen, seen_text, "--power-ons", true},
    // FaultArg::Resets
    {"N1,N2", parse_seen, seen_text, "--resets", true},
};

const ArgumentType &type_of(const FaultArgument &a) { return kArgumentTypes[(int)a.arg]; }

// A fault that comes and goes: counts one kind of event of a slot.
template <SlotEvent counted>
bool count_event(Fault &f, SlotEvent event, int slot)
{
    if (event != counted)
        return false;
    ++f.seen[slot];
    return true;
}

// The second identity pair, as registers 00h-03h hold it.
uint8_t second_pair_byte(uint8_t reg)
{
    return (uint8_t)(((uint32_t)KIT_DEVICE_ID2 << 16 | KIT_VENDOR_ID2) >> (8 * reg));
}

bool at_live_address(const Fault &f, const Fixture &fx, int index)
{
    uint8_t bus, devfn;
    return fx.live_address(index, &bus, &devfn) && bus == f.bus && devfn == f.devfn;
}

std::vector<FaultKind> make_kinds()
{
    using A = FaultArg;
    const bool optional = true;
    std::vector<FaultKind> kinds;
    kinds.reserve(32);
    auto kind = [&](const char *name, std::vector<FaultArgument> args, const char *help) -> FaultKind & {
        kinds.emplace_back(name, std::move(args), help);
        kinds.back().order = kinds.size() - 1;
        return kinds.back();
    };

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
    kind("read-fail", {A::Address, A::Register, {A::Status, optional}},
         "a configuration read covering REG at that live address fails (STATUS, default 87)")
        .read = [](const Fault &f, const Access &a) -> uint8_t { return a.covers(f) ? f.status : 0; };
    kind("no-first-bridge", {}, "the first bridge reads absent and forwards nothing").hides =
        [](const Fault &, const Fixture &fx, int index) { return index == fx.first_bridge(); };
    kind("no-second-bridge", {}, "the second bridge reads absent and forwards nothing").hides =
        [](const Fault &, const Fixture &fx, int index) { return index == fx.second_bridge(); };
    kind("bridges-second-pair", {}, "both bridges read as 8086:b152").reads_as =
        [](const Fault &, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            return reg < 4 && (index == fx.first_bridge() || index == fx.second_bridge()) ? second_pair_byte(reg)
                                                                                         : value;
        };
    kind("bridges-mixed-pair", {}, "the first bridge reads as 1011:0024, the second as 8086:b152").reads_as =
        [](const Fault &, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            return reg < 4 && index == fx.second_bridge() ? second_pair_byte(reg) : value;
        };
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
        .holds = [](Fault &f, const Fixture &, int, const Access &byte, bool *counted) {
            if (!byte.at(f) || f.reg != byte.reg || (f.writes_left && *f.writes_left == 0))
                return false;
            if (f.writes_left) {
                --*f.writes_left;
                *counted = true;
            }
            return true;
        };
    kind("absent", {A::Address}, "the function at that live address reads absent").absent =
        [](const Fault &f, const Fixture &, int, const Access &a) { return a.at(f); };
    kind("presence-fail", {A::Address, {A::Status, optional}},
         "a read of the vendor ID at that live address fails (STATUS, default 87)")
        .read = [](const Fault &f, const Access &a) -> uint8_t { return a.at(f) && a.reg < 2 ? f.status : 0; };
    kind("command-bit7", {A::Address}, "bit 7 of the command register at that live address reads 1").reads_as =
        [](const Fault &f, const Fixture &fx, int index, uint8_t reg, uint8_t value) {
            return reg == KIT_REG_COMMAND && at_live_address(f, fx, index) ? (uint8_t)(value | KIT_COMMAND_BIT7)
                                                                            : value;
        };
    kind("power-fault", {A::Slot}, "the slot does not power on; the controller's status reports a power fault")
        .slot = [](const Fault &f, int slot, SlotFaults *out) { out->power_fails |= f.slot == slot; };
    kind("stays-on", {A::Slot}, "the slot does not power off, though the controller answers OK").slot =
        [](const Fault &f, int slot, SlotFaults *out) { out->stays_on |= f.slot == slot; };
    FaultKind &empty = kind("empty-slot", {A::Slot}, "the slot holds no card: its functions are absent");
    empty.slot = [](const Fault &f, int slot, SlotFaults *out) { out->empty |= f.slot == slot; };
    empty.hides = [](const Fault &f, const Fixture &fx, int index) { return fx.functions[index].slot == f.slot; };
    FaultKind &flaky_power = kind("flaky-power", {A::Slot, A::OnceIn, {A::Seed, optional}, {A::PowerOns, optional}},
                                  "one power-on of the slot in K fails, as with power-fault, till the next");
    flaky_power.slot = [](const Fault &f, int slot, SlotFaults *out) {
        out->power_fails |= f.slot == slot && strikes(f, slot, f.seen[slot]);
    };
    flaky_power.counts = [](Fault &f, SlotEvent event, int slot) {
        return slot == f.slot && count_event<SlotEvent::PowerOn>(f, event, slot);
    };
    FaultKind &flaky_register =
        kind("flaky-register", {A::Address, A::Register, A::OnceIn, {A::Seed, optional}, {A::Resets, optional}},
             "in one restore in K (a reset of its slot) the byte REG at that live address keeps its power-on "
             "value");
    flaky_register.holds = [](Fault &f, const Fixture &fx, int index, const Access &byte, bool *) {
        int slot = fx.functions[index].slot;
        return byte.at(f) && f.reg == byte.reg && strikes(f, slot, f.seen[slot]);
    };
    flaky_register.counts = count_event<SlotEvent::Reset>;
    FaultKind &flaky_function =
        kind("flaky-function", {A::Address, A::OnceIn, {A::Seed, optional}, {A::PowerOns, optional}},
             "after one power-on of its slot in K the function at that live address reads absent, till the "
             "next");
    flaky_function.absent = [](const Fault &f, const Fixture &fx, int index, const Access &a) {
        int slot = fx.functions[index].slot;
        return a.at(f) && strikes(f, slot, f.seen[slot]);
    };
    flaky_function.counts = count_event<SlotEvent::PoweredOn>;
    kind("controller-silent", {}, "the controller neither acts nor answers").controller =
        [](const Fault &, ControllerFaults *out) { out->silent = true; };
    kind("controller-refuses", {}, "the controller answers every frame NG and acts on none").controller =
        [](const Fault &, ControllerFaults *out) { out->refuses = true; };
    kind("controller-garbled", {}, "the status reply carries no hex digits").controller =
        [](const Fault &, ControllerFaults *out) { out->garbled = true; };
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
    static const std::vector<FaultKind> kinds = make_kinds();
    return kinds;
}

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
        const ArgumentType &type = type_of(a);
        if (type.state)
            continue;
        if (!out.empty())
            out += ' ';
        std::string word = type.option ? std::string(type.option) + " " + type.word : type.word;
        out += a.optional ? "[" + word + "]" : word;
    }
    return out;
}

bool strikes(const Fault &f, int slot, unsigned n)
{
    if (n == 0 || f.once_in == 0)
        return false;
    // FNV-1a over what the fault is, then splitmix64's finalizer: the same
    // draws on every platform and build.
    uint64_t h = 0xCBF29CE484222325ULL;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) {
            h ^= v & 0xFF;
            h *= 0x100000001B3ULL;
        }
    };
    for (const char *c = f.kind->name; *c; ++c)
        mix((unsigned char)*c);
    mix(f.seed);
    mix((uint64_t)f.bus << 16 | (uint64_t)f.devfn << 8 | f.reg);
    mix((uint64_t)slot);
    mix(n);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return h % f.once_in == 0;
}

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
    Fault f;
    f.kind = kind;
    std::string usage = std::string(kind->name) + (kind->args.empty() ? "" : " ") + kind->synopsis();
    std::vector<const FaultArgument *> positional;
    for (const FaultArgument &a : kind->args)
        if (!type_of(a).option)
            positional.push_back(&a);
    size_t required = 0;
    for (const FaultArgument *a : positional)
        if (!a->optional)
            ++required;
    size_t given = 0;
    std::vector<FaultArg> named;
    for (size_t i = 1; i < words.size(); ++i) {
        const FaultArgument *arg = nullptr;
        std::string text = words[i];
        if (text.size() > 2 && text.compare(0, 2, "--") == 0) {
            for (const FaultArgument &a : kind->args)
                if (type_of(a).option && text == type_of(a).option)
                    arg = &a;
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
            text = words[++i];
        } else if (given < positional.size()) {
            arg = positional[given++];
        } else {
            *error = "usage: fault " + usage;
            return false;
        }
        const ArgumentType &type = type_of(*arg);
        if (!type.parse(text, &f)) {
            *error = std::string("bad ") + (type.option ? std::string(type.option) + " " : "") + type.word + " '" +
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

std::string fault_text(const Fault &f)
{
    std::string out = f.kind->name;
    for (const FaultArgument &a : f.kind->args) {
        const ArgumentType &type = type_of(a);
        std::string text = type.text(f);
        if (!text.empty())
            out += std::string(" ") + (type.option ? std::string(type.option) + " " : "") + text;
    }
    return out;
}

}  // namespace sim
