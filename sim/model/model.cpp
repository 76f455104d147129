#include "model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "saveformat.h"

namespace sim {

namespace {

// Built on first use: the fixture may be loaded by a static initializer.
const std::vector<FaultInfo> &faults_known()
{
    static const std::vector<FaultInfo> table = {
    {"no-bios", FaultKind::NoBios, "", "the PCI BIOS installation check fails (carry set, AH = 81h)"},
    {"bad-signature", FaultKind::BadSignature, "", "the installation check returns EDX other than \"PCI \""},
    {"status-no-carry", FaultKind::StatusNoCarry, "", "error statuses come back with the carry clear"},
    {"read-fail", FaultKind::ReadFail, "BUS:DEV.FN REG [STATUS]",
     "a configuration read covering REG at that live address fails (STATUS, default 87)"},
    {"no-first-bridge", FaultKind::NoFirstBridge, "", "the first bridge reads absent and forwards nothing"},
    {"no-second-bridge", FaultKind::NoSecondBridge, "", "the second bridge reads absent and forwards nothing"},
    {"bridges-second-pair", FaultKind::BridgesSecondPair, "", "both bridges read as 8086:b152"},
    {"bridges-mixed-pair", FaultKind::BridgesMixedPair, "",
     "the first bridge reads as 1011:0024, the second as 8086:b152"},
    {"second-bridge-dev", FaultKind::SecondBridgeDev, "DEV", "the second bridge answers at device DEV (0-31)"},
    {"no-card", FaultKind::NoCard, "", "no function behind the second bridge answers"},
    {"write-fail", FaultKind::WriteFail, "BUS:DEV.FN REG [STATUS]",
     "a configuration write covering REG at that live address is refused (STATUS, default 87)"},
    {"stuck", FaultKind::Stuck, "BUS:DEV.FN REG [N]",
     "the byte REG at that live address does not keep what is written, always or for its next N writes"},
    {"absent", FaultKind::Absent, "BUS:DEV.FN", "the function at that live address reads absent"},
    {"presence-fail", FaultKind::PresenceFail, "BUS:DEV.FN [STATUS]",
     "a read of the vendor ID at that live address fails (STATUS, default 87)"},
    {"command-bit7", FaultKind::CommandBit7, "BUS:DEV.FN", "bit 7 of the command register at that live address reads 1"},
    {"power-fault", FaultKind::PowerFault, "SLOT",
     "the slot does not power on; the controller's status reports a power fault"},
    {"empty-slot", FaultKind::EmptySlot, "SLOT", "the slot holds no card: its functions are absent"},
    {"controller-silent", FaultKind::ControllerSilent, "", "the controller neither acts nor answers"},
    {"controller-garbled", FaultKind::ControllerGarbled, "", "the status reply carries no hex digits"},
    {"controller-slow", FaultKind::ControllerSlow, "MS", "each reply starts MS milliseconds after its frame"},
    {"controller-graves", FaultKind::ControllerGraves, "N", "N grave accents before each reply character"},
    {"controller-graves-endless", FaultKind::ControllerGravesEndless, "",
     "after a frame the controller sends grave accents without end"},
    {"controller-long", FaultKind::ControllerLong, "", "every reply is longer than 16 characters"},
    };
    return table;
}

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

std::string hex2(unsigned v)
{
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", v & 0xFF);
    return buf;
}

}  // namespace

const std::vector<FaultInfo> &fault_table() { return faults_known(); }

const FaultInfo *fault_info(FaultKind kind)
{
    for (const FaultInfo &info : fault_table())
        if (info.kind == kind)
            return &info;
    return nullptr;
}

bool parse_fault(const std::vector<std::string> &words, Fault *fault, std::string *error)
{
    if (words.empty()) {
        *error = "no fault named";
        return false;
    }
    const FaultInfo *info = nullptr;
    for (const FaultInfo &i : fault_table())
        if (words[0] == i.name)
            info = &i;
    if (!info) {
        *error = "unknown fault '" + words[0] + "'";
        return false;
    }
    Fault f;
    f.kind = info->kind;
    f.status = 0x87;
    std::vector<std::string> spec;
    for (const char *p = info->args; *p;) {
        const char *q = strchr(p, ' ');
        std::string tok = q ? std::string(p, q) : std::string(p);
        spec.push_back(tok);
        p = q ? q + 1 : p + strlen(p);
    }
    size_t given = words.size() - 1;
    size_t required = 0;
    for (const std::string &tok : spec)
        if (tok[0] != '[')
            ++required;
    std::string usage = std::string(info->name) + (spec.empty() ? "" : " ") + info->args;
    if (given < required || given > spec.size()) {
        *error = "usage: fault " + usage;
        return false;
    }
    for (size_t i = 0; i < given; ++i) {
        std::string tok = spec[i];
        if (tok[0] == '[')
            tok = tok.substr(1, tok.size() - 2);
        const std::string &arg = words[i + 1];
        unsigned long v = 0;
        bool ok = true;
        if (tok == "BUS:DEV.FN") {
            ok = saveformat::parse_address(arg, &f.bus, &f.devfn);
        } else if (tok == "REG") {
            ok = parse_number(arg, 16, 0xFF, &v);
            f.reg = (uint8_t)v;
        } else if (tok == "STATUS") {
            ok = parse_number(arg, 16, 0xFF, &v) && v != 0;
            f.status = (uint8_t)v;
        } else if (tok == "DEV") {
            ok = parse_number(arg, 10, 31, &v);
            f.count = (unsigned)v;
            f.has_count = true;
        } else if (tok == "N" || tok == "MS") {
            ok = parse_number(arg, 10, 1000000, &v);
            f.count = (unsigned)v;
            f.has_count = true;
        } else if (tok == "SLOT") {
            ok = arg == "1" || arg == "2";
            f.slot = atoi(arg.c_str());
        }
        if (!ok) {
            *error = "bad " + tok + " '" + arg + "' (usage: fault " + usage + ")";
            return false;
        }
    }
    *fault = f;
    return true;
}

std::string fault_text(const Fault &f)
{
    const FaultInfo *info = fault_info(f.kind);
    std::string out = info->name;
    std::string args = info->args;
    size_t pos = 0;
    while (pos < args.size()) {
        size_t end = args.find(' ', pos);
        if (end == std::string::npos)
            end = args.size();
        std::string tok = args.substr(pos, end - pos);
        pos = end + 1;
        bool optional = tok[0] == '[';
        if (optional)
            tok = tok.substr(1, tok.size() - 2);
        if (tok == "BUS:DEV.FN")
            out += " " + saveformat::address_text(f.bus, f.devfn);
        else if (tok == "REG")
            out += " " + hex2(f.reg);
        else if (tok == "STATUS")
            out += " " + hex2(f.status);
        else if (tok == "SLOT")
            out += " " + std::to_string(f.slot);
        else if (!optional || f.has_count)
            out += " " + std::to_string(f.count);
    }
    return out;
}

int Fixture::find(const std::string &path) const
{
    for (size_t i = 0; i < functions.size(); ++i)
        if (functions[i].path == path)
            return (int)i;
    return -1;
}

bool Fixture::places(std::vector<Place> *out, std::string *error, size_t *bad_function) const
{
    // The first function of each path, and the places already taken on
    // each bus.
    std::unordered_map<std::string, int> by_path;
    by_path.reserve(functions.size());
    for (size_t i = 0; i < functions.size(); ++i)
        by_path.emplace(functions[i].path, (int)i);
    std::unordered_set<uint64_t> taken;
    taken.reserve(functions.size());
    out->clear();
    out->reserve(functions.size());
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function &f = functions[i];
        if (bad_function)
            *bad_function = i;
        std::string parent_path;
        std::string leaf = f.path;
        size_t slash = f.path.rfind('/');
        if (slash != std::string::npos) {
            parent_path = f.path.substr(0, slash);
            leaf = f.path.substr(slash + 1);
        }
        unsigned d, fn;
        char tail;
        if (leaf.size() != 4 || sscanf(leaf.c_str(), "%2x.%1u%c", &d, &fn, &tail) != 2 || d > 31 ||
            fn > 7) {
            *error = "bad function path '" + f.path + "' (DD.F, device in hex, '/' between levels)";
            return false;
        }
        if (f.slot < 0 || f.slot > 2) {
            *error = "bad slot " + std::to_string(f.slot) + " (0, 1 or 2)";
            return false;
        }
        Place place = {-1, (uint8_t)d, (uint8_t)fn};
        if (!parent_path.empty()) {
            auto found = by_path.find(parent_path);
            if (found == by_path.end()) {
                *error = "function " + f.path + " has no parent function " + parent_path;
                return false;
            }
            place.parent = found->second;
            if (!functions[place.parent].is_bridge()) {
                *error = "function " + f.path + " sits behind " + parent_path +
                         ", which is not a PCI-to-PCI bridge (header type 01 or 81)";
                return false;
            }
        }
        if (!taken.insert((uint64_t)(place.parent + 1) << 8 | place.dev << 3 | place.fn).second) {
            *error = "function " + f.path + " given twice";
            return false;
        }
        out->push_back(place);
    }
    return true;
}

bool Fixture::link(std::string *error, size_t *bad_function)
{
    ++links_;
    std::vector<Place> found;
    if (!places(&found, error, bad_function))
        return false;
    for (size_t i = 0; i < functions.size(); ++i) {
        functions[i].parent = found[i].parent;
        functions[i].dev = found[i].dev;
        functions[i].fn = found[i].fn;
    }
    return true;
}

bool Fixture::links(std::string *error) const
{
    std::vector<Place> found;
    return places(&found, error, nullptr);
}

const Fixture::TreeIndex &Fixture::tree() const
{
    const TreeIndex &t = tree_;
    if (t.built && t.functions == functions.data() && t.count == functions.size() && t.links == links_)
        return t;
    return build_tree();
}

const Fixture::TreeIndex &Fixture::build_tree() const
{
    TreeIndex &t = tree_;
    t.children.assign(functions.size() + 1, std::vector<int>());
    t.places_of.assign(functions.size() + 1, -1);
    t.places.clear();
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function &f = functions[i];
        int level = f.parent + 1;
        t.children[level].push_back((int)i);
        if (t.places_of[level] < 0) {
            t.places_of[level] = (int)t.places.size();
            t.places.emplace_back();
            t.places.back().fill(-1);
        }
        int &place = t.places[t.places_of[level]][f.dev << 3 | f.fn];
        if (place < 0)
            place = (int)i;
    }
    t.built = true;
    t.functions = functions.data();
    t.count = functions.size();
    t.links = links_;
    return t;
}

const std::vector<int> &Fixture::children(int index) const { return tree().children[index + 1]; }

bool Fixture::descends_from(int index, int ancestor) const
{
    if (ancestor < 0)
        return false;
    for (int p = functions[index].parent; p >= 0; p = functions[p].parent)
        if (p == ancestor)
            return true;
    return false;
}

int Fixture::first_bridge() const
{
    for (int i : children(-1))
        if (functions[i].is_bridge())
            return i;
    return -1;
}

int Fixture::second_bridge() const
{
    int first = first_bridge();
    if (first < 0)
        return -1;
    for (int i : children(first))
        if (functions[i].is_bridge())
            return i;
    return -1;
}

bool Fixture::is_card(int index) const { return descends_from(index, second_bridge()); }

bool Fixture::powered(int index) const
{
    const Function &f = functions[index];
    if (!slot_power[f.slot])
        return false;
    return faults.empty() || powered_despite_faults(index);
}

bool Fixture::powered_despite_faults(int index) const
{
    const Function &f = functions[index];
    if (has_fault(FaultKind::NoFirstBridge) && index == first_bridge())
        return false;
    if (has_fault(FaultKind::NoSecondBridge) && index == second_bridge())
        return false;
    if (has_fault(FaultKind::NoCard) && is_card(index))
        return false;
    for (const Fault &ft : faults)
        if (ft.kind == FaultKind::EmptySlot && ft.slot == f.slot)
            return false;
    return true;
}

bool Fixture::forwards(int index) const
{
    return functions[index].is_bridge() && powered(index);
}

uint8_t Fixture::live_dev(int index) const
{
    const Fault *moved = faults.empty() ? nullptr : fault(FaultKind::SecondBridgeDev);
    if (moved && index == second_bridge())
        return (uint8_t)moved->count;
    return functions[index].dev;
}

int Fixture::answering(const TreeIndex &t, int level, uint8_t devfn) const
{
    int row = t.places_of[level + 1];
    int k = row < 0 ? -1 : t.places[row][devfn];
    int found = k >= 0 && live_dev(k) == (devfn >> 3) && powered(k) ? k : -1;
    // The second bridge may answer away from its own place.
    if (const Fault *moved = faults.empty() ? nullptr : fault(FaultKind::SecondBridgeDev)) {
        int s = second_bridge();
        if (s >= 0 && s != found && functions[s].parent == level && moved->count == (unsigned)(devfn >> 3) &&
            functions[s].fn == (devfn & 7) && powered(s) && (found < 0 || s < found))
            found = s;
    }
    return found;
}

Route Fixture::route(uint8_t bus, uint8_t devfn) const
{
    const TreeIndex &t = tree();
    Route r;
    int level = -1;      // the bridge whose secondary bus we are on; -1 root
    unsigned here = 0;   // that bus's number
    bool held = false;   // the bus is held in reset
    for (size_t depth = 0; depth <= functions.size(); ++depth) {
        if (bus == here) {
            if (!held) {
                int k = answering(t, level, devfn);
                if (k >= 0 && (faults.empty() || !fault_at(FaultKind::Absent, bus, devfn, 0, 256))) {
                    r.target = k;
                    return r;
                }
            }
            r.master_abort = level;
            return r;
        }
        int next = -1;
        if (!held)
            for (int k : t.children[level + 1]) {
                const Function &b = functions[k];
                if (forwards(k) && b.value[REG_SECONDARY_BUS] <= bus && bus <= b.value[REG_SUBORDINATE_BUS]) {
                    next = k;
                    break;
                }
            }
        if (next < 0) {
            r.master_abort = level;
            return r;
        }
        level = next;
        here = functions[next].value[REG_SECONDARY_BUS];
        held = functions[next].value[REG_BRIDGE_CONTROL] & SECONDARY_BUS_RESET;
    }
    return r;
}

bool Fixture::live_address(int index, uint8_t *bus, uint8_t *devfn) const
{
    int p = functions[index].parent;
    uint8_t b = p < 0 ? 0 : functions[p].value[REG_SECONDARY_BUS];
    uint8_t df = (uint8_t)(live_dev(index) << 3 | functions[index].fn);
    if (route(b, df).target != index)
        return false;
    *bus = b;
    *devfn = df;
    return true;
}

uint8_t Fixture::last_bus() const
{
    uint8_t last = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
        uint8_t b, df;
        if (functions[i].is_bridge() && live_address((int)i, &b, &df) &&
            functions[i].value[REG_SUBORDINATE_BUS] > last)
            last = functions[i].value[REG_SUBORDINATE_BUS];
    }
    return last;
}

const Fault *Fixture::fault(FaultKind kind) const
{
    for (const Fault &f : faults)
        if (f.kind == kind)
            return &f;
    return nullptr;
}

const Fault *Fixture::fault_at(FaultKind kind, uint8_t bus, uint8_t devfn, uint8_t reg, int width) const
{
    for (const Fault &f : faults)
        if (f.kind == kind && f.bus == bus && f.devfn == devfn && f.reg >= reg && f.reg < reg + width)
            return &f;
    return nullptr;
}

void Fixture::add_fault(const Fault &nf)
{
    for (Fault &f : faults)
        if (f.kind == nf.kind && f.bus == nf.bus && f.devfn == nf.devfn && f.reg == nf.reg && f.slot == nf.slot) {
            if (fault_text(f) != fault_text(nf))
                ++revision_;
            f = nf;
            return;
        }
    faults.push_back(nf);
    ++revision_;
}

void Fixture::record_master_abort(int bridge)
{
    uint8_t &status = functions[bridge].value[REG_SECONDARY_STATUS + 1];
    if (!(status & RECEIVED_MASTER_ABORT)) {
        status |= RECEIVED_MASTER_ABORT;
        ++revision_;
    }
}

uint8_t Fixture::peek(int index, uint8_t reg) const
{
    uint8_t v = functions[index].value[reg];
    // The second identity pair, as its registers 00h-03h hold it.
    static const uint32_t second_pair = (uint32_t)KIT_DEVICE_ID2 << 16 | KIT_VENDOR_ID2;
    if (reg < 4 && !faults.empty()) {
        bool second = has_fault(FaultKind::BridgesSecondPair) &&
                      (index == first_bridge() || index == second_bridge());
        if (has_fault(FaultKind::BridgesMixedPair) && index == second_bridge())
            second = true;
        if (second)
            v = (uint8_t)(second_pair >> (8 * reg));
    }
    if (reg == REG_COMMAND && !faults.empty()) {
        uint8_t bus, devfn;
        if (live_address(index, &bus, &devfn) && fault_at(FaultKind::CommandBit7, bus, devfn, 0, 256))
            v |= KIT_COMMAND_BIT7;
    }
    return v;
}

uint8_t Fixture::read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value,
                      bool injected)
{
    if (injected && !faults.empty()) {
        if (const Fault *f = fault_at(FaultKind::ReadFail, bus, devfn, reg, width))
            return f->status;
        if (reg < 2)
            if (const Fault *f = fault_at(FaultKind::PresenceFail, bus, devfn, 0, 256))
                return f->status;
    }
    Route r = route(bus, devfn);
    if (r.target < 0) {
        if (r.master_abort >= 0)
            record_master_abort(r.master_abort);
        *value = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        return 0;
    }
    uint32_t v = 0;
    for (int k = 0; k < width && reg + k < 256; ++k)
        v |= (uint32_t)peek(r.target, (uint8_t)(reg + k)) << (8 * k);
    *value = v;
    return 0;
}

uint8_t Fixture::write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value)
{
    if (const Fault *f = fault_at(FaultKind::WriteFail, bus, devfn, reg, width))
        return f->status;
    Route r = route(bus, devfn);
    if (r.target < 0) {
        if (r.master_abort >= 0)
            record_master_abort(r.master_abort);
        return 0;
    }
    Function &f = functions[r.target];
    const Bytes before = f.value;
    uint8_t old_control = f.value[REG_BRIDGE_CONTROL];
    bool chip_reset = false;
    for (int k = 0; k < width && reg + k < 256; ++k) {
        int at = reg + k;
        uint8_t b = (uint8_t)(value >> (8 * k));
        bool stuck = false;
        for (Fault &ft : faults)
            if (ft.kind == FaultKind::Stuck && ft.bus == bus && ft.devfn == devfn && ft.reg == at &&
                (!ft.has_count || ft.count > 0)) {
                if (ft.has_count) {
                    --ft.count;
                    ++revision_;
                }
                stuck = true;
            }
        if (stuck)
            continue;
        f.value[at] = (uint8_t)((f.value[at] & ~f.wmask[at]) | (b & f.wmask[at]));
        f.value[at] &= (uint8_t)~(b & f.w1c[at]);
        if (at == REG_DIAGNOSTIC && (b & f.wmask[at] & CHIP_RESET))
            chip_reset = true;
    }
    if (f.is_bridge()) {
        if (chip_reset) {
            f.value = f.power_on;
            reset_behind(r.target);
        } else if ((old_control | f.value[REG_BRIDGE_CONTROL]) & SECONDARY_BUS_RESET) {
            reset_behind(r.target);
        }
    }
    // A chip reset's own bit is gone again: only the net change counts.
    if (f.value != before)
        ++revision_;
    return 0;
}

void Fixture::reset_function(int index)
{
    Function &f = functions[index];
    if (f.value != f.power_on) {
        f.value = f.power_on;
        ++revision_;
    }
}

void Fixture::reset_behind(int bridge)
{
    for (size_t i = 0; i < functions.size(); ++i)
        if (descends_from((int)i, bridge))
            reset_function((int)i);
}

bool Fixture::set_slot_power(int slot, bool on)
{
    if (slot < 1 || slot > 2)
        return false;
    bool failed = false;
    for (const Fault &f : faults)
        if (f.kind == FaultKind::PowerFault && f.slot == slot && on)
            failed = true;
    if (failed)
        on = false;
    if (slot_power[slot] != on) {
        slot_power[slot] = on;
        ++revision_;
        for (size_t i = 0; i < functions.size(); ++i)
            if (functions[i].slot == slot)
                reset_function((int)i);
    }
    return !failed;
}

bool Fixture::slot_has_card(int slot) const
{
    for (const Fault &f : faults)
        if (f.kind == FaultKind::EmptySlot && f.slot == slot)
            return false;
    for (const Function &f : functions)
        if (f.slot == slot)
            return true;
    return false;
}

}  // namespace sim
