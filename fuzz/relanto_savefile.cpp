// relanto in process on any save file, with wbflag 0, 1 and 2, each time on
// a fresh default fixture. A run must end normally with exit status 0, 1 or
// 2, leave a log of the documented forms and a fixture that would load
// again. Every configuration write lands on a bridge of the pair or on a
// function of the card (behind the second bridge), or on nothing. A file
// it refuses (final status 0x0004) is refused before its first write, or,
// for a second bridge that answered only once the first was restored,
// before any write but the first bridge's. What the strict save file reader
// of the host accepts is written as it reads it: each double word and the
// command byte of its record, every double word of the record's range.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fixture_file.h"
#include "controller_line.h"
#include "model_config_space.h"
#include "saveformat.h"
#include "support.h"

int relanto_main(int argc, char *argv[]);

namespace {

const char SAVE_FILE[] = "shed.txt";
const char LOG_FILE[] = "relanto.log";

// Every log line is "0x" hex numbers separated by single blanks.
bool log_well_formed(const std::string &log)
{
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find("\r\n", pos);
        std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? log.size() : end + 2;
        size_t i = 0;
        for (;;) {
            if (line.compare(i, 2, "0x") != 0)
                return false;
            i += 2;
            size_t digits = 0;
            while (i < line.size() && isxdigit((unsigned char)line[i]))
                ++i, ++digits;
            if (digits == 0)
                return false;
            if (i == line.size())
                break;
            if (line[i++] != ' ')
                return false;
        }
    }
    return true;
}

struct Write {
    int address;  // bus << 8 | devfn, as relanto sent it
    uint8_t reg;
    int width;
    uint32_t value;
};

// The fixture's configuration space, every write noted, and every write
// that reaches a function neither of the pair nor of the card a failure.
class WriteNotingConfig : public sim::ModelConfigSpace {
public:
    explicit WriteNotingConfig(sim::Fixture *fixture) : sim::ModelConfigSpace(fixture), fixture_(fixture) {}
    uint8_t write(uint8_t bus, uint8_t devfn, uint8_t reg, int width, uint32_t value) override
    {
        int target = fixture_->route(bus, devfn).target;
        if (target >= 0 && target != fixture_->first_bridge() && target != fixture_->second_bridge() &&
            !fixture_->is_card(target))
            fuzz::fail("a write to " + saveformat::address_text(bus, devfn) + " reached " +
                       fixture_->functions[target].path + ", neither of the pair nor of the card");
        written.insert(bus << 8 | devfn);
        writes.push_back({bus << 8 | devfn, reg, width, value});
        return sim::ModelConfigSpace::write(bus, devfn, reg, width, value);
    }
    std::set<int> written;
    std::vector<Write> writes;

private:
    sim::Fixture *fixture_;
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%x", v);
    return text;
}

// The writes of a run against the records the host's reader read.
void written_as_read(const std::vector<saveformat::Record> &records, const std::vector<Write> &writes, char wbflag)
{
    std::map<int, size_t> place;
    for (size_t i = 0; i < records.size(); ++i)
        place[records[i].bus << 8 | records[i].devfn] = i;
    std::map<int, std::set<int>> dwords;
    for (const Write &w : writes) {
        auto at = place.find(w.address);
        std::string where = saveformat::address_text((uint8_t)(w.address >> 8), (uint8_t)w.address) + " " +
                            hex(w.reg) + " width " + std::to_string(w.width);
        if (at == place.end())
            fuzz::fail("a write to " + where + ", which the file does not save");
        const saveformat::Record &r = records[at->second];
        bool bridge = at->second < 2;
        size_t range = bridge || wbflag == '2' ? r.bytes.size() : KIT_CARD_RECORD_BYTES;
        uint32_t saved = 0;
        if (w.width == 4 && w.reg % 4 == 0 && w.reg < range) {
            for (int i = 3; i >= 0; --i)
                saved = saved << 8 | r.bytes[w.reg + i];
            if (w.reg == KIT_REG_COMMAND)
                saved &= ~0xFFu;
            dwords[w.address].insert(w.reg);
        } else if (w.width == 1 && w.reg == KIT_REG_COMMAND) {
            saved = r.bytes[KIT_REG_COMMAND];
        } else if (bridge && ((w.width == 1 && w.reg == KIT_REG_DIAGNOSTIC_CONTROL) ||
                              (w.width == 2 && w.reg == KIT_REG_BRIDGE_CONTROL))) {
            continue;  // the bridge's reset
        } else {
            fuzz::fail("a write to " + where + ", which no record's write-back makes");
        }
        if (w.value != saved)
            fuzz::fail("wrote " + hex(w.value) + " to " + where + ", saved " + hex(saved));
    }
    for (const auto &function : dwords) {
        const saveformat::Record &r = records[place[function.first]];
        size_t range = place[function.first] < 2 || wbflag == '2' ? r.bytes.size() : KIT_CARD_RECORD_BYTES;
        if (function.second.size() != range / 4)
            fuzz::fail(saveformat::address_text(r.bus, r.devfn) + ": " + std::to_string(function.second.size()) +
                       " of its " + std::to_string(range / 4) + " double words written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_tool_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    fuzz::InScratchFolder scratch;
    const std::string text = fuzz::text(data, size);
    fuzz::write_file(SAVE_FILE, text);
    std::vector<saveformat::Record> records;
    saveformat::Error error;
    bool host_reads = saveformat::parse_save_file(text, &records, &error);
    for (const char *wbflag : {"0", "1", "2"}) {
        sim::Fixture fixture = fresh;
        WriteNotingConfig config(&fixture);
        sim::ControllerLine serial(&fixture);
        fuzz::backend().config = &config;
        fuzz::backend().serial = &serial;
        char name[] = "relanto";
        char flag[2] = {wbflag[0], 0};
        char file[sizeof SAVE_FILE];
        strcpy(file, SAVE_FILE);
        char *argv[] = {name, flag, file, nullptr};
        int status = relanto_main(3, argv);
        if (status != 0 && status != 1 && status != 2)
            fuzz::fail("relanto returned " + std::to_string(status));
        const std::string log = fuzz::read_file(LOG_FILE);
        if (!log_well_formed(log))
            fuzz::fail(std::string("relanto.log of wbflag ") + wbflag + " is not 0x numbers");
        if (ends_with(log, "0x0004") && (status != 1 || config.written.size() > 1))
            fuzz::fail("a refused file was written to " + std::to_string(config.written.size()) +
                       " functions, exit status " + std::to_string(status));
        if (host_reads)
            written_as_read(records, config.writes, wbflag[0]);

        // What a run saves must load again.
        std::string why;
        if (!sim::fixture_loads(fixture, &why))
            fuzz::fail("the fixture relanto leaves would not load: " + why);
    }
    fuzz::backend() = host::Backend();
    return 0;
}
