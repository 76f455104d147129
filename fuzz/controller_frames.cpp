// The simulated controller's frame reader: the input's first byte chooses
// the controller's faults, the rest is the line from dorvik. Each complete
// frame must get the reply the controller's table gives for it and switch
// the slots as it says, and the bytes it sends, grave accents dropped, must
// be those replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

#include "controller.h"
#include "support.h"

namespace {

const char LONG_TAIL[] = " ORVEX-7 SIMULATED CONTROLLER";

struct Expected {
    std::string reply;  // without the stop character
    int slot = 0;       // 1, 2, 3 (both) or 0 (none) switched
    bool on = false;
};

bool has_fault(const sim::Fixture &fixture, const std::string &name)
{
    for (const sim::Fault &f : fixture.faults)
        if (f.kind->name == name)
            return true;
    return false;
}

Expected expected_for(const std::string &frame, const sim::Fixture &after)
{
    Expected e;
    e.reply = "NG";
    if (has_fault(after, "controller-refuses")) {
        // NG to every frame, nothing switched
    } else if (frame == "P") {
        e.reply = "OK";
    } else if (frame.size() == 4 && frame[0] == 'P' && (frame[1] == '0' || frame[1] == '1') &&
               frame[2] == 'S' && (frame[3] == '1' || frame[3] == '2' || frame[3] == 'A')) {
        e.reply = "OK";
        e.slot = frame[3] == 'A' ? 3 : frame[3] - '0';
        e.on = frame[1] == '1';
    } else if (frame == "RR3") {
        // Default fixture: slot 2 holds no card (bit 4); power bits 2 and 6.
        unsigned status = 0x10 | (after.slot_power[1] ? 0x04 : 0) | (after.slot_power[2] ? 0x40 : 0);
        char buf[8];
        snprintf(buf, sizeof buf, "R%02X", status);
        e.reply = has_fault(after, "controller-garbled") ? "R?#" : buf;
    }
    if (has_fault(after, "controller-long"))
        e.reply += LONG_TAIL;
    return e;
}

void drain(sim::Controller &controller, std::string *out)
{
    uint8_t b;
    unsigned delay;
    while (controller.next(&b, &delay))
        if (b != sim::GRAVE_ACCENT)
            *out += (char)b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sim::Fixture fresh = sim::default_fixture();
    FuzzedDataProvider in(data, size);
    sim::Fixture fixture = fresh;
    uint8_t faults = in.ConsumeIntegral<uint8_t>();
    if (faults & 1)
        fuzz::add_fault(&fixture, {"controller-garbled"});
    if (faults & 2)
        fuzz::add_fault(&fixture, {"controller-long"});
    if (faults & 4)
        fuzz::add_fault(&fixture, {"controller-graves", std::to_string(faults >> 4)});
    if (faults & 8)
        fuzz::add_fault(&fixture, {"controller-refuses"});
    std::string line = in.ConsumeRemainingBytesAsString();

    sim::Controller controller(&fixture);
    std::string frame, expected_out, out;
    for (unsigned char ch : line) {
        bool power[3] = {fixture.slot_power[0], fixture.slot_power[1], fixture.slot_power[2]};
        bool complete = controller.take(ch);
        if (ch != sim::STOP_CHAR) {
            frame += (char)ch;
            if (complete)
                fuzz::fail("a frame completed without its stop character");
            continue;
        }
        if (!complete)
            fuzz::fail("the stop character did not complete a frame");
        Expected e = expected_for(frame, fixture);
        for (int slot = 1; slot <= 2; ++slot) {
            bool want = (e.slot == slot || e.slot == 3) ? e.on : power[slot];
            if (fixture.slot_power[slot] != want)
                fuzz::fail("frame " + sim::printable(frame) + " left slot " + std::to_string(slot) +
                           (fixture.slot_power[slot] ? " on" : " off"));
        }
        if (controller.last_reply() != e.reply + (char)sim::STOP_CHAR)
            fuzz::fail("frame " + sim::printable(frame) + " got " + sim::printable(controller.last_reply()) +
                       ", not " + sim::printable(e.reply));
        expected_out += e.reply + (char)sim::STOP_CHAR;
        // After a frame of odd length the replies are read before the next
        // frame; otherwise they pile up behind each other.
        if (frame.size() % 2)
            drain(controller, &out);
        frame.clear();
    }
    drain(controller, &out);
    if (out != expected_out)
        fuzz::fail("the controller sent " + sim::printable(out) + ", not " + sim::printable(expected_out));
    return 0;
}
