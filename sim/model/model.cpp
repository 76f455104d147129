#include "model.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace sim {

namespace {

// Hands `apply` the faults whose kind has `effect`, the one that decides
// last, so that its word stands: the kinds from the one listed last in the
// table, and of each kind the faults from the one listed last.
template <typename Effect, typename Apply>
void from_last_to_deciding(const std::vector<Fault> &faults, Effect FaultKind::*effect, Apply apply)
{
    // Each pass takes the kind with the greatest order still under `below`, so no sorted copy is
    // needed. If the list held two controller-slow faults, 10 then 20, the 20 would be applied
    // first and the 10 would overwrite it.
    for (size_t below = (size_t)-1;;) {
        const FaultKind *kind = nullptr;
        for (const Fault &f : faults)
            if (f.kind->*effect && f.kind->order < below && (!kind || f.kind->order > kind->order))
                kind = f.kind;
        if (!kind)
            return;
        for (size_t i = faults.size(); i-- > 0;)
            if (faults[i].kind == kind)
                apply(faults[i]);
        below = kind->order;
    }
}

}  // namespace

int Fixture::find(const std::string &path) const
{
    for (size_t i = 0; i < functions.size(); ++i)
        if (functions[i].path == path)
            return (int)i;
    return -1;
}

// Works out where each function sits without changing the fixture; on success `(*out)[i]` belongs
// to `functions[i]`. On failure `*out` may be partly filled, and `*bad_function` is the index of
// the function at fault.
bool Fixture::places(std::vector<Place> *out, std::string *error, size_t *bad_function) const
{
    // The first function of each path, and the places already taken on
    // each bus.
    std::unordered_map<std::string, int> by_path;
    by_path.reserve(functions.size());
    // Done for all functions beforehand, so a child may be listed before its parent. emplace()
    // keeps the first index when a path occurs twice.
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
        // Exactly two conversions must succeed: a third means a stray character after the function
        // digit, as in "1.0x". The device is hex, so "1f.0" is device 31 and "20.0" is refused.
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
            // The parent is looked up by its text, so its path must be spelled the same in both
            // places.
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
        // The key is the parent's index plus one, then eight bits of device and function. Device
        // 2, function 1 gives 011h on the root bus and 111h behind function 0. Comparing numbers
        // also catches one place spelled in two ways, such as "0a.0" and "0A.0".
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
    // Raised even if the check below fails, so the index is rebuilt at the next lookup in either
    // case.
    ++links_;
    std::vector<Place> found;
    if (!places(&found, error, bad_function))
        return false;
    // Reached only when every path is good, so a failed link leaves the earlier parents and
    // numbers as they were.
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
    // The index is reused while the array, its size and the link count are unchanged. Editing a
    // path or parent in place alters none of these, so link() must follow such an edit.
    if (t.built && t.functions == functions.data() && t.count == functions.size() && t.links == links_)
        return t;
    return build_tree();
}

const Fixture::TreeIndex &Fixture::build_tree() const
{
    TreeIndex &t = tree_;
    // Slot 0 stands for the root bus and slot i + 1 for the bus behind function i. Children are
    // added in ascending index order, which the "first bridge" lookups depend on.
    t.children.assign(functions.size() + 1, std::vector<int>());
    t.places_of.assign(functions.size() + 1, -1);
    t.places.clear();
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function &f = functions[i];
        int level = f.parent + 1;
        t.children[level].push_back((int)i);
        // Only a bus with functions on it gets a row of places. Its row number is stored rather
        // than a pointer, because the rows may move as `places` grows.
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

// Pass -1 for the root bus. The reference is into the index, so do not keep it across a rebuild.
const std::vector<int> &Fixture::children(int index) const { return tree().children[index + 1]; }

bool Fixture::descends_from(int index, int ancestor) const
{
    // Callers pass -1 when a bridge does not exist; without this test nothing else would mark that
    // as "no ancestor". A function does not count as its own descendant.
    if (ancestor < 0)
        return false;
    for (int p = functions[index].parent; p >= 0; p = functions[p].parent)
        if (p == ancestor)
            return true;
    return false;
}

// Goes by the tree alone and ignores power and faults. The faults that hide a bridge call this to
// find it, so asking powered() here would loop back.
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

// Covers only the function's own slot and faults. Whether the bridges above let an access through
// is for route() to find out.
bool Fixture::powered(int index) const
{
    const Function &f = functions[index];
    if (!slot_power[f.slot])
        return false;
    return faults.empty() || !hidden(index);
}

bool Fixture::forwards(int index) const
{
    return functions[index].is_bridge() && powered(index);
}

uint8_t Fixture::live_dev(int index) const
{
    uint8_t dev;
    const Fault *moved = faults.empty() ? nullptr : mover();
    // `dev` is read only when the fault moves this very function, and so after `moves` has filled
    // it in.
    if (moved && moved->kind->moves(*moved, *this, &dev) == index)
        return dev;
    return functions[index].dev;
}

// Returns the function that answers `devfn` on the bus behind `level`, or -1. The table gives the
// function whose own place it is, which counts only if it has not been moved away and is powered.
int Fixture::answering(const TreeIndex &t, int level, uint8_t devfn) const
{
    int row = t.places_of[level + 1];
    int k = row < 0 ? -1 : t.places[row][devfn];
    int found = k >= 0 && live_dev(k) == (devfn >> 3) && powered(k) ? k : -1;
    // A function that a fault moves may answer away from its own place.
    if (const Fault *moved = faults.empty() ? nullptr : mover()) {
        uint8_t dev;
        int s = moved->kind->moves(*moved, *this, &dev);
        // If a moved function lands on an occupied place, the one with the lower index answers.
        if (s >= 0 && s != found && functions[s].parent == level && dev == (devfn >> 3) &&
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
                if (k >= 0 && (faults.empty() || !absent_at(bus, devfn, k))) {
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
                if (forwards(k) && b.value[KIT_REG_SECONDARY_BUS] <= bus && bus <= b.value[KIT_REG_SUBORDINATE_BUS]) {
                    next = k;
                    break;
                }
            }
        if (next < 0) {
            r.master_abort = level;
            return r;
        }
        level = next;
        here = functions[next].value[KIT_REG_SECONDARY_BUS];
        held = functions[next].value[KIT_REG_BRIDGE_CONTROL] & KIT_SECONDARY_BUS_RESET;
    }
    return r;
}

bool Fixture::live_address(int index, uint8_t *bus, uint8_t *devfn) const
{
    int p = functions[index].parent;
    uint8_t b = p < 0 ? 0 : functions[p].value[KIT_REG_SECONDARY_BUS];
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
            functions[i].value[KIT_REG_SUBORDINATE_BUS] > last)
            last = functions[i].value[KIT_REG_SUBORDINATE_BUS];
    }
    return last;
}

bool Fixture::hidden(int index) const
{
    for (const Fault &f : faults)
        if (f.kind->hides && f.kind->hides(f, *this, index))
            return true;
    return false;
}

bool Fixture::absent_at(uint8_t bus, uint8_t devfn, int index) const
{
    const Access access = {bus, devfn, 0, 256};
    for (const Fault &f : faults)
        if (f.kind->absent && f.kind->absent(f, *this, index, access))
            return true;
    return false;
}

void Fixture::count_resets(unsigned slots)
{
    for (int slot = 1; slot <= 2; ++slot)
        if (slots & (1u << slot))
            act(&FaultKind::on_reset, [slot](Fault &f) { f.kind->on_reset(f, slot); });
}

const Fault *Fixture::mover() const
{
    const Fault *deciding = nullptr;
    // The strict comparison keeps the earliest listed fault among those of the deciding kind.
    for (const Fault &f : faults)
        if (f.kind->moves && (!deciding || f.kind->order < deciding->kind->order))
            deciding = &f;
    return deciding;
}

uint8_t Fixture::failure(uint8_t (*FaultKind::*effect)(const Fault &, const Access &), const Access &access) const
{
    uint8_t status = 0;
    size_t order = 0;
    // Only faults that really hit this access compete. If a presence-fail fault gave 86h first and
    // a later read-fail fault covers the same bytes, the latter's status replaces it, because
    // read-fail stands earlier in the table.
    for (const Fault &f : faults)
        if (f.kind->*effect && (!status || f.kind->order < order))
            if (uint8_t s = (f.kind->*effect)(f, access)) {
                status = s;
                order = f.kind->order;
            }
    return status;
}

FirmwareFaults Fixture::firmware_faults() const
{
    FirmwareFaults out;
    from_last_to_deciding(faults, &FaultKind::firmware, [&](const Fault &f) { f.kind->firmware(f, &out); });
    return out;
}

SlotFaults Fixture::slot_faults(int slot) const
{
    SlotFaults out;
    from_last_to_deciding(faults, &FaultKind::slot, [&](const Fault &f) { f.kind->slot(f, slot, &out); });
    return out;
}

ControllerFaults Fixture::controller_faults() const
{
    ControllerFaults out;
    from_last_to_deciding(faults, &FaultKind::controller, [&](const Fault &f) { f.kind->controller(f, &out); });
    return out;
}

void Fixture::add_fault(const Fault &nf)
{
    for (Fault &f : faults)
        if (same_place(f, nf)) {
            if (!same_fault(f, nf))
                ++revision_;
            f = nf;
            return;
        }
    faults.push_back(nf);
    ++revision_;
}

void Fixture::record_master_abort(int bridge)
{
    uint8_t &status = functions[bridge].value[MASTER_ABORT_BYTE];
    if (!(functions[bridge].w1c[MASTER_ABORT_BYTE] & MASTER_ABORT_BIT))
        return;  // a bridge without the bit, as QEMU's
    if (!(status & MASTER_ABORT_BIT)) {
        status |= MASTER_ABORT_BIT;
        ++revision_;
    }
}

uint8_t Fixture::peek(int index, uint8_t reg) const
{
    uint8_t v = functions[index].value[reg];
    // Each fault gets the byte as the one before it left it; the stored register is not modified.
    for (const Fault &f : faults)
        if (f.kind->reads_as)
            v = f.kind->reads_as(f, *this, index, reg, v);
    return v;
}

uint8_t Fixture::read(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t *value,
                      bool injected)
{
    if (injected && !faults.empty()) {
        const Access access = {bus, devfn, reg, width};
        act(&FaultKind::on_read, [&](Fault &f) { f.kind->on_read(f, *this, access); });
        if (uint8_t status = failure(&FaultKind::read, access))
            return status;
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
    if (!faults.empty())
        if (uint8_t status = failure(&FaultKind::write, {bus, devfn, reg, width}))
            return status;
    Route r = route(bus, devfn);
    if (r.target < 0) {
        if (r.master_abort >= 0)
            record_master_abort(r.master_abort);
        return 0;
    }
    Function &f = functions[r.target];
    const Bytes before = f.value;
    uint8_t old_control = f.value[KIT_REG_BRIDGE_CONTROL];
    bool chip_reset = false;
    for (int k = 0; k < width && reg + k < 256; ++k) {
        int at = reg + k;
        uint8_t b = (uint8_t)(value >> (8 * k));
        bool held = false;
        const Access byte = {bus, devfn, (uint8_t)at, 1};
        act(&FaultKind::holds, [&](Fault &ft) { held |= ft.kind->holds(ft, *this, r.target, byte); });
        if (held)
            continue;
        f.value[at] = (uint8_t)((f.value[at] & ~f.wmask[at]) | (b & f.wmask[at]));
        f.value[at] &= (uint8_t)~(b & f.w1c[at]);
        if (at == KIT_REG_DIAGNOSTIC_CONTROL && (b & f.wmask[at] & KIT_CHIP_RESET))
            chip_reset = true;
    }
    if (f.is_bridge()) {
        if (chip_reset) {
            f.value = f.power_on;
            reset_behind(r.target, 1u << f.slot);
        } else if ((old_control | f.value[KIT_REG_BRIDGE_CONTROL]) & KIT_SECONDARY_BUS_RESET) {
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

void Fixture::reset_behind(int bridge, unsigned slots)
{
    for (size_t i = 0; i < functions.size(); ++i)
        if (descends_from((int)i, bridge)) {
            reset_function((int)i);
            slots |= 1u << functions[i].slot;
        }
    if (!faults.empty())
        count_resets(slots);
}

bool Fixture::set_slot_power(int slot, bool on)
{
    if (slot < 1 || slot > 2)
        return false;
    bool power_on = on && !slot_power[slot];
    if (power_on && !faults.empty())
        act(&FaultKind::on_power_on, [slot](Fault &f) { f.kind->on_power_on(f, slot); });
    const SlotFaults sf = faults.empty() ? SlotFaults() : slot_faults(slot);
    if (!on && sf.stays_on && slot_power[slot])
        return false;
    bool failed = on && sf.power_fails;
    if (failed)
        on = false;
    if (slot_power[slot] != on) {
        slot_power[slot] = on;
        ++revision_;
        for (size_t i = 0; i < functions.size(); ++i)
            if (functions[i].slot == slot)
                reset_function((int)i);
        if (!faults.empty())
            count_resets(1u << slot);
    }
    if (power_on && !failed && !faults.empty())
        act(&FaultKind::on_powered_on, [slot](Fault &f) { f.kind->on_powered_on(f, slot); });
    return !failed;
}

// Slot power plays no part: a card in an unpowered slot still counts.
bool Fixture::slot_has_card(int slot) const
{
    if (!faults.empty() && slot_faults(slot).empty)
        return false;
    for (const Function &f : functions)
        if (f.slot == slot)
            return true;
    return false;
}

}  // namespace sim
