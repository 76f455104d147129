// dorvik end to end on the simulated fixture: each case sets up a fixture,
// runs build/sim/dorvik once and checks the frames the controller received
// and answered, dorvik's int 14h calls and BIOS data area reads, the waits,
// the console bytes, the exit code and the slot power afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testkit.h"
#include "dorvik_texts.h"

namespace {

using namespace dorvik_texts;

// The controller's answers as the trace prints them.
const std::string kLong = "ORVEX-7 SIMULATED CONTROLLER<06>";

// "P1S1\x06" -> "P1S1<06>"; runs of four or more equal characters as
// "[c*N]", so a thousand grave accents stay readable.
std::string printable(const std::vector<std::string> &tokens, const std::string &sep = "")
{
    std::string out;
    for (size_t i = 0; i < tokens.size();) {
        size_t j = i;
        while (j < tokens.size() && tokens[j] == tokens[i])
            ++j;
        if (j - i >= 4)
            out += (out.empty() ? "" : sep) + "[" + tokens[i] + "*" + std::to_string(j - i) + "]";
        else
            for (size_t k = i; k < j; ++k)
                out += (out.empty() ? "" : sep) + tokens[k];
        i = j;
    }
    return out;
}

std::string token(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, (char)c);
    char buf[8];
    snprintf(buf, sizeof buf, "<%02X>", c);
    return buf;
}

// What a run left in the trace file.
struct Trace {
    // dorvik's side: "bda 0000 -> 03f8", "COM1 init e3", "COM1 send P1S1<06>",
    // "COM1 recv OK<06>"; a receive that timed out is "<timeout>".
    std::vector<std::string> line;
    // The controller's side: "P1S1 -> OK<06>", "P0S1 -> none".
    std::vector<std::string> frames;
    // Recorded waits in milliseconds, in order: "400 1 400", "[1000*16]".
    std::string waits;
};

Trace read_trace(const std::vector<host::TraceEntry> &entries)
{
    Trace t;
    std::string group;  // "COM1 send" or "COM1 recv" while tokens collect
    std::vector<std::string> tokens, waits;
    auto flush = [&] {
        if (!group.empty())
            t.line.push_back(group + " " + printable(tokens));
        group.clear();
        tokens.clear();
    };
    for (const host::TraceEntry &e : entries) {
        char frame[128], reply[128];
        if (e.kind == host::TraceEntry::CALL && e.vector == 0x14) {
            std::string port = "COM" + std::to_string((e.in.edx & 0xFFFF) + 1);
            unsigned function = (e.in.eax >> 8) & 0xFF;
            if (function == 0x01 || function == 0x02) {
                std::string g = port + (function == 0x01 ? " send" : " recv");
                if (g != group)
                    flush();
                group = g;
                if (function == 0x01)
                    tokens.push_back(token(e.in.eax & 0xFF));
                else
                    tokens.push_back(e.out.eax & 0x8000 ? "<timeout>" : token(e.out.eax & 0xFF));
                continue;
            }
            flush();
            char buf[32];
            if (function == 0x00)
                snprintf(buf, sizeof buf, " init %02x", e.in.eax & 0xFF);
            else
                snprintf(buf, sizeof buf, " function %02x %02x", function, e.in.eax & 0xFF);
            t.line.push_back(port + buf);
        } else if (e.kind == host::TraceEntry::BDA) {
            flush();
            t.line.push_back(host::format_trace_entry(e));
        } else if (e.kind == host::TraceEntry::NOTE &&
                   sscanf(e.text.c_str(), "controller frame %127s reply %127[^\n]", frame, reply) == 2) {
            t.frames.push_back(std::string(frame) + " -> " + reply);
        } else if (e.kind == host::TraceEntry::WAIT) {
            waits.push_back(std::to_string(e.number));
        } else if (e.kind == host::TraceEntry::CALL) {
            flush();
            t.line.push_back(host::format_trace_entry(e).substr(0, 6));  // any other interrupt: a fault of its own
        }
    }
    flush();
    t.waits = printable(waits, " ");
    return t;
}

enum Wiring {
    COM1,             // the default fixture: controller on COM1, slot 1 on, slot 2 off and empty
    COM2,             // the same with the controller on COM2
    NO_CONTROLLER,    // nothing on either port
    CARD_IN_EACH_SLOT,  // the card's function 04.0 sits in slot 2
};

struct Setup {
    Wiring wiring;
    std::vector<std::vector<std::string>> commands;  // fixture commands after init
};

struct Case {
    const char *name;
    Setup setup;
    std::vector<std::string> args;
    std::vector<std::string> frames;  // the controller's record
    std::string out;
    int exit_code;
    std::string power;   // the fixture's "Slot power:" afterwards
    std::string waits = "";
    // dorvik's int 14h calls and data area reads; by default the port's
    // presence check, its initialisation, and each frame sent and its reply
    // received unchanged.
    std::optional<std::vector<std::string>> line = std::nullopt;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The line of a run whose replies arrive as the controller sent them.
std::vector<std::string> plain_line(const Case &c)
{
    std::string port = c.setup.wiring == COM2 ? "COM2" : "COM1";
    std::vector<std::string> line = {port == "COM2" ? "bda 0002 -> 02f8" : "bda 0000 -> 03f8",
                                     port + " init e3"};
    for (const std::string &f : c.frames) {
        size_t arrow = f.find(" -> ");
        line.push_back(port + " send " + f.substr(0, arrow) + "<06>");
        line.push_back(port + " recv " + f.substr(arrow + 4));
    }
    return line;
}

std::vector<std::string> com1(std::vector<std::string> exchange)
{
    exchange.insert(exchange.begin(), {"bda 0000 -> 03f8", "COM1 init e3"});
    return exchange;
}

const Setup kDefault = {COM1, {}};
const Setup kSlot1Off = {COM1, {{"power", "1", "off"}}};
Setup faults(std::vector<std::vector<std::string>> commands, bool slot1_off = true)
{
    std::vector<std::vector<std::string>> c;
    if (slot1_off)
        c.push_back({"power", "1", "off"});
    for (auto &f : commands) {
        f.insert(f.begin(), "fault");
        c.push_back(f);
    }
    return {COM1, c};
}

const std::vector<std::string> kNothing = {};

const Case kCases[] = {
    // Power commands on the default fixture (status: slot 2 never holds a card).
    {"Slot1Off", kDefault, {"/C1", "/S1", "/OFF"}, {"P0S1 -> OK<06>", "RR3 -> R10<06>"},
     "Slot[1] OFF --> OK\x06\n", 0, "1 off, 2 off", "1"},
    {"Slot1On", kSlot1Off, {"/C1", "/S1", "/ON"}, {"P1S1 -> OK<06>", "RR3 -> R14<06>"},
     "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0, "1 on, 2 off", "1"},
    {"AllOnNoCardInSlot2", kDefault, {"/C1", "/SA", "/ON"}, {"P1SA -> OK<06>", "RR3 -> R54<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0, "1 on, 2 on", "1"},
    {"Slot2OnNoCard", kDefault, {"/C1", "/S2", "/ON"}, {"P1S2 -> OK<06>", "RR3 -> R54<06>"},
     "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 0, "1 on, 2 on", "1"},
    {"AllOff", {COM1, {{"power", "2", "on"}}}, {"/C1", "/SA", "/OFF"}, {"P0SA -> OK<06>", "RR3 -> R10<06>"},
     "All Slot OFF --> OK\x06\n", 0, "1 off, 2 off", "1"},
    {"AllOnStatus44", {CARD_IN_EACH_SLOT, {}}, {"/C1", "/SA", "/ON"}, {"P1SA -> OK<06>", "RR3 -> R44<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\n", 0, "1 on, 2 on", "1"},
    {"Slot1OnStatus04", {CARD_IN_EACH_SLOT, {}}, {"/C1", "/S1", "/ON"}, {"P1S1 -> OK<06>", "RR3 -> R04<06>"},
     "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0, "1 on, 2 off", "1"},

    // Empty slots are reported after the OK line; slot 1 only for slots 1 and A.
    {"AllOnStatus55", faults({{"empty-slot", "1"}}), {"/C1", "/SA", "/ON"},
     {"P1SA -> OK<06>", "RR3 -> R55<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 1\nNo Card on Slot 2\n", 0, "1 on, 2 on",
     "1"},
    {"Slot1OnStatus15NoCard", faults({{"empty-slot", "1"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK<06>", "RR3 -> R15<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 0,
     "1 on, 2 off", "1"},
    {"Slot2OnStatus51NoSlot1Report", faults({{"empty-slot", "1"}}), {"/C1", "/S2", "/ON"},
     {"P1S2 -> OK<06>", "RR3 -> R51<06>"}, "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 0,
     "1 off, 2 on", "1"},
    // /N: exit code 3 when the slot switched on holds no card (with /SA:
    // neither slot).
    {"NoCardInSlot1", faults({{"empty-slot", "1"}}), {"/C1", "/S1", "/ON", "/N"},
     {"P1S1 -> OK<06>", "RR3 -> R15<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 3,
     "1 on, 2 off", "1"},
    {"NoCardInSlot2", kDefault, {"/C1", "/S2", "/ON", "/N"}, {"P1S2 -> OK<06>", "RR3 -> R54<06>"},
     "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 3, "1 on, 2 on", "1"},
    {"AllOnCardInSlot1", kSlot1Off, {"/C1", "/SA", "/ON", "/N"}, {"P1SA -> OK<06>", "RR3 -> R54<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0, "1 on, 2 on", "1"},
    {"AllOnNoCard", faults({{"empty-slot", "1"}}), {"/C1", "/SA", "/ON", "/N"}, {"P1SA -> OK<06>", "RR3 -> R55<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 1\nNo Card on Slot 2\n", 3, "1 on, 2 on",
     "1"},

    // Power faults: the controller still says OK to the command.
    {"Slot1PowerFault", faults({{"power-fault", "1"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK<06>", "RR3 -> R18<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On Fail\n", 1, "1 off, 2 off",
     "1"},
    {"Slot2OnWithSlot1FaultStatus5C", faults({{"power-fault", "1"}}, false), {"/C1", "/S2", "/ON"},
     {"P1S2 -> OK<06>", "RR3 -> R5C<06>"}, "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 0,
     "1 on, 2 on", "1"},
    {"AllOnSlot2PowerFault", faults({{"power-fault", "2"}}, false), {"/C1", "/SA", "/ON"},
     {"P1SA -> OK<06>", "RR3 -> R94<06>"}, "All Slot ON --> OK\x06\nAll Slot Power On Fail\n", 1, "1 on, 2 off",
     "1"},

    // Controller faults.
    {"GarbledStatus", faults({{"controller-garbled"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK<06>", "RR3 -> R?#<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On Fail\n", 1, "1 on, 2 off",
     "1"},
    // Silent: one time-out ends the read, the run ends with exit code 2.
    {"SilentOff", faults({{"controller-silent"}}, false), {"/C1", "/S1", "/OFF"}, {"P0S1 -> none"},
     "Slot[1] OFF --> \n" + no_answer(1), 2, "1 on, 2 off", "1000", com1({"COM1 send P0S1<06>", "COM1 recv <timeout>"})},
    {"SilentOn", faults({{"controller-silent"}}), {"/C1", "/S1", "/ON"}, {"P1S1 -> none"},
     "Slot[1] ON --> \n" + no_answer(1), 2, "1 off, 2 off", "1000", com1({"COM1 send P1S1<06>", "COM1 recv <timeout>"})},
    {"SilentBeforeTheOnOfE", faults({{"controller-silent"}}, false), {"/C1", "/S1", "/ON", "/E"}, {"P0SA -> none"},
     no_answer(1), 2, "1 on, 2 off", "1000", com1({"COM1 send P0SA<06>", "COM1 recv <timeout>"})},
    // NG: refused, nothing switched, nothing sent after it.
    {"RefusedOff", faults({{"controller-refuses"}}, false), {"/C1", "/S1", "/OFF"}, {"P0S1 -> NG<06>"},
     "Slot[1] OFF --> NG\x06\n" + refused("P0S1", 1), 1, "1 on, 2 off"},
    {"RefusedOn", faults({{"controller-refuses"}}), {"/C1", "/SA", "/ON"}, {"P1SA -> NG<06>"},
     "All Slot ON --> NG\x06\n" + refused("P1SA", 1), 1, "1 off, 2 off"},
    // The status byte confirms an off: OK is not enough.
    {"StaysOn", faults({{"stays-on", "1"}}, false), {"/C1", "/S1", "/OFF"}, {"P0S1 -> OK<06>", "RR3 -> R14<06>"},
     "Slot[1] OFF --> OK\x06\nSlot[1] Power Off Fail\n", 1, "1 on, 2 off", "1"},
    {"AllOffSlot2StaysOn", {COM1, {{"power", "2", "on"}, {"fault", "stays-on", "2"}}}, {"/C1", "/SA", "/OFF"},
     {"P0SA -> OK<06>", "RR3 -> R50<06>"}, "All Slot OFF --> OK\x06\nAll Slot Power Off Fail\n", 1, "1 off, 2 on",
     "1"},
    {"Slot1OffSlot2StaysOn", {COM1, {{"power", "2", "on"}, {"fault", "stays-on", "2"}}}, {"/C1", "/S1", "/OFF"},
     {"P0S1 -> OK<06>", "RR3 -> R50<06>"}, "Slot[1] OFF --> OK\x06\n", 0, "1 off, 2 on", "1"},
    {"GarbledStatusAfterOff", faults({{"controller-garbled"}}, false), {"/C1", "/S1", "/OFF"},
     {"P0S1 -> OK<06>", "RR3 -> R?#<06>"}, "Slot[1] OFF --> OK\x06\nSlot[1] Power Off Fail\n", 1, "1 off, 2 off",
     "1"},
    {"SlowWithinTheTimeout", faults({{"controller-slow", "400"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK<06>", "RR3 -> R14<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0, "1 on, 2 off",
     "400 1 400"},
    // The reply comes after the first time-out: no answer, though the
    // controller switched the slot.
    {"SlowerThanTheTimeout", faults({{"controller-slow", "2500"}}), {"/C1", "/S1", "/ON"}, {"P1S1 -> OK<06>"},
     "Slot[1] ON --> \n" + no_answer(1), 2, "1 on, 2 off", "1000",
     com1({"COM1 send P1S1<06>", "COM1 recv <timeout>"})},
    {"GraveAccentsDropped", faults({{"controller-graves", "5"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK<06>", "RR3 -> R14<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0, "1 on, 2 off", "1",
     com1({"COM1 send P1S1<06>", "COM1 recv [`*5]O[`*5]K[`*5]<06>", "COM1 send RR3<06>",
           "COM1 recv [`*5]R[`*5]1[`*5]4[`*5]<06>"})},
    // 400 before each of 'O', 'K', stop: the read ends at 1024 receive calls,
    // before the stop character; the status read gets that stop character
    // and no status digits, so the off is not confirmed.
    {"GraveAccentsBeyondTheBound", faults({{"controller-graves", "400"}}, false), {"/C1", "/S1", "/OFF"},
     {"P0S1 -> OK<06>", "RR3 -> R10<06>"}, "Slot[1] OFF --> OK\nSlot[1] Power Off Fail\n", 1, "1 off, 2 off", "1",
     com1({"COM1 send P0S1<06>", "COM1 recv [`*400]O[`*400]K[`*222]", "COM1 send RR3<06>",
           "COM1 recv [`*178]<06>"})},
    // Nothing but grave accents is no answer.
    {"GraveAccentsEndlessOff", faults({{"controller-graves-endless"}}, false), {"/C1", "/S1", "/OFF"},
     {"P0S1 -> OK<06>"}, "Slot[1] OFF --> \n" + no_answer(1), 2, "1 off, 2 off", "",
     com1({"COM1 send P0S1<06>", "COM1 recv [`*1024]"})},
    {"GraveAccentsEndlessOn", faults({{"controller-graves-endless"}}), {"/C1", "/S1", "/ON"}, {"P1S1 -> OK<06>"},
     "Slot[1] ON --> \n" + no_answer(1), 2, "1 on, 2 off", "", com1({"COM1 send P1S1<06>", "COM1 recv [`*1024]"})},
    // The status read gets the rest of the power command's reply.
    {"LongReplyOff", faults({{"controller-long"}}, false), {"/C1", "/S1", "/OFF"},
     {"P0S1 -> OK " + kLong, "RR3 -> R10 " + kLong}, "Slot[1] OFF --> OK ORVEX-7 SIMUL\nSlot[1] Power Off Fail\n", 1,
     "1 off, 2 off", "1",
     com1({"COM1 send P0S1<06>", "COM1 recv OK ORVEX-7 SIMUL", "COM1 send RR3<06>",
           "COM1 recv ATED CONTROLLER<06>"})},
    // The status read gets the rest of the power command's reply.
    {"LongReplyOn", faults({{"controller-long"}}), {"/C1", "/S1", "/ON"},
     {"P1S1 -> OK " + kLong, "RR3 -> R14 " + kLong}, "Slot[1] ON --> OK ORVEX-7 SIMUL\nSlot[1] Power On Fail\n",
     1, "1 on, 2 off", "1",
     com1({"COM1 send P1S1<06>", "COM1 recv OK ORVEX-7 SIMUL", "COM1 send RR3<06>",
           "COM1 recv ATED CONTROLLER<06>"})},

    // /E switches all slots off first, only before a power-on with the letter S.
    {"EBeforeSlot2On", kDefault, {"/C1", "/S2", "/ON", "/E"},
     {"P0SA -> OK<06>", "P1S2 -> OK<06>", "RR3 -> R50<06>"},
     "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 0, "1 off, 2 on", "1"},
    {"EOnCom2", {COM2, {{"power", "2", "on"}}}, {"/C2", "/S1", "/ON", "/E"},
     {"P0SA -> OK<06>", "P1S1 -> OK<06>", "RR3 -> R14<06>"}, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0,
     "1 on, 2 off", "1"},
    {"EWithOff", {COM1, {{"power", "2", "on"}}}, {"/C1", "/S1", "/OFF", "/E"}, {"P0S1 -> OK<06>", "RR3 -> R50<06>"},
     "Slot[1] OFF --> OK\x06\n", 0, "1 off, 2 on", "1"},
    {"EWithU", kDefault, {"/C1", "/U1", "/ON", "/E"}, {"P -> OK<06>"}, "", 1, "1 on, 2 off"},

    // The letters U and L: the bare 'P' frame, which switches nothing.
    {"U1", kDefault, {"/C1", "/U1"}, {"P -> OK<06>"}, "", 1, "1 on, 2 off"},
    {"U1Off", kDefault, {"/C1", "/U1", "/OFF"}, {"P -> OK<06>"}, "", 0, "1 on, 2 off"},
    {"L2On", kDefault, {"/C1", "/L2", "/ON"}, {"P -> OK<06>"}, "", 1, "1 on, 2 off"},

    // Written forms.
    {"DashLowerCase", kDefault, {"-c1", "-sa", "-on"}, {"P1SA -> OK<06>", "RR3 -> R54<06>"},
     "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0, "1 on, 2 on", "1"},
    {"ShortOff", kDefault, {"/C1", "/S1", "/OF"}, {"P0S1 -> OK<06>", "RR3 -> R10<06>"}, "Slot[1] OFF --> OK\x06\n",
     0, "1 off, 2 off", "1"},

    // Typos: refused before the port is touched, nothing switched.
    {"ComWithTail", kSlot1Off, {"/C12", "/S1", "/ON"}, {}, not_understood("/C12"), 1, "1 off, 2 off", "", kNothing},
    {"SlotWithTail", kDefault, {"/C1", "/S12", "/OFF"}, {}, not_understood("/S12"), 1, "1 on, 2 off", "", kNothing},
    {"OnWithTail", kSlot1Off, {"/C1", "/S1", "/ONF"}, {}, not_understood("/ONF"), 1, "1 off, 2 off", "", kNothing},
    {"OffMisspelt", kDefault, {"/C1", "/S1", "/OFN"}, {}, not_understood("/OFN"), 1, "1 on, 2 off", "", kNothing},
    {"OnAndOff", kDefault, {"/C1", "/S1", "/ON", "/OFF"}, {}, disagrees("/OFF", "/ON"), 1, "1 on, 2 off", "",
     kNothing},
    {"UnknownOption", kDefault, {"/C1", "/S1", "/X", "/OFF"}, {}, not_understood("/X"), 1, "1 on, 2 off", "",
     kNothing},

    // Bad values: nothing read, nothing sent.
    {"Com3", kDefault, {"/C3", "/S1", "/ON"}, {}, kBanner + "ERROR : COM Port[3] not accessible!", 1,
     "1 on, 2 off", "", kNothing},
    {"BadOnOff", kDefault, {"/C1", "/S1", "/OX"}, {}, kBanner + "ERROR : Command[/OX] Not Allowed!", 1,
     "1 on, 2 off", "", kNothing},
    {"BadSlotBeforeHelp", kDefault, {"/S9", "/H"}, {}, kBanner + "ERROR : Slot[9] not Found!", 1, "1 on, 2 off",
     "", kNothing},
    {"Help", kDefault, {"/H"}, {}, kBanner + kHelp, 1, "1 on, 2 off", "", kNothing},
    {"HelpQuestionMark", kDefault, {"/?"}, {}, kBanner + kHelp, 1, "1 on, 2 off", "", kNothing},

    // Missing options: the port is examined and initialised first.
    {"MissingOnOff", kDefault, {"/C1", "/S1"}, {}, kBanner + kNeedOnOff + kHelp, 1, "1 on, 2 off", "",
     com1({})},
    {"MissingCom", kDefault, {"/S1", "/ON"}, {}, kBanner + kNeedCom + kHelp, 1, "1 on, 2 off", "", com1({})},
    {"NoOptions", kDefault, {}, {}, kBanner + kNeedOnOff + kNeedSlotS + kNeedCom + kHelp, 1, "1 on, 2 off", "",
     com1({})},

    // The port must have a controller on it.
    {"NoCom2", kDefault, {"/C2", "/S1", "/ON"}, {}, "", 255, "1 on, 2 off", "",
     std::vector<std::string>{"bda 0002 -> 0000"}},
    {"Com1WhenControllerOnCom2", {COM2, {}}, {"/C1", "/S1", "/OFF"}, {}, "", 255, "1 on, 2 off", "",
     std::vector<std::string>{"bda 0000 -> 0000"}},
    {"NoController", {NO_CONTROLLER, {}}, {"/C1", "/S1", "/OFF"}, {}, "", 255, "1 on, 2 off", "",
     std::vector<std::string>{"bda 0000 -> 0000"}},
    {"Com2", {COM2, {}}, {"/C2", "/S1", "/OFF"}, {"P0S1 -> OK<06>", "RR3 -> R10<06>"}, "Slot[1] OFF --> OK\x06\n",
     0, "1 off, 2 off", "1"},

    // Four arguments at most; two of one kind must agree.
    {"FifthArgument", kDefault, {"/C1", "/SA", "/ON", "/E", "/V"}, {}, too_many("/V"), 1, "1 on, 2 off", "",
     kNothing},
    {"TwoPorts", {COM2, {}}, {"/C1", "/C2", "/S1", "/OFF"}, {}, disagrees("/C2", "/C1"), 1, "1 on, 2 off", "",
     kNothing},
    {"OffThenOn", faults({{"power-fault", "1"}}), {"/C1", "/S1", "/OFF", "/ON"}, {}, disagrees("/ON", "/OFF"), 1,
     "1 off, 2 off", "", kNothing},
    {"SameOptionTwice", {COM2, {}}, {"/C2", "/S1", "/OFF", "/C2"}, {"P0S1 -> OK<06>", "RR3 -> R10<06>"},
     "Slot[1] OFF --> OK\x06\n", 0, "1 off, 2 off", "1"},
};

class SimRun {
public:
    SimRun() { folder.timeout_seconds = 20; }

    testkit::RunResult tool(const std::string &name, const std::vector<std::string> &args)
    {
        return folder.run(name, args);
    }

    // Runs `fixture ARGS` and expects it to succeed.
    std::string fixture(const std::vector<std::string> &args)
    {
        testkit::RunResult r = tool("fixture", args);
        EXPECT_EQ(r.status, 0) << "fixture " << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }

    void edit_fixture(const std::string &from, const std::string &to)
    {
        std::string text = testkit::read_file(dir.file("fixture.txt"));
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        testkit::write_file(dir.file("fixture.txt"), text);
    }

    void set_up(const Setup &setup)
    {
        fixture({"init"});
        switch (setup.wiring) {
        case COM1:
            break;
        case COM2:
            edit_fixture("\ncontroller COM1\n", "\ncontroller COM2\n");
            break;
        case NO_CONTROLLER:
            edit_fixture("\ncontroller COM1\n", "\ncontroller none\n");
            break;
        case CARD_IN_EACH_SLOT:
            edit_fixture("\nfunction 05.0/08.0/04.0 slot 1 ", "\nfunction 05.0/08.0/04.0 slot 2 ");
            break;
        }
        for (const auto &command : setup.commands)
            fixture(command);
    }

    void clear_trace() { testkit::write_file(dir.file("trace.txt"), ""); }
    Trace trace() { return read_trace(testkit::read_trace(dir.file("trace.txt"))); }

    testkit::TempDir dir;
    testkit::SimFolder folder{dir.path(), dir.file("fixture.txt"), dir.file("trace.txt")};
};

class DorvikSim : public ::testing::TestWithParam<Case> {};

TEST_P(DorvikSim, FramesConsoleExitCodeAndSlotPower)
{
    const Case &c = GetParam();
    SimRun sim;
    sim.set_up(c.setup);
    if (HasFatalFailure())
        return;
    sim.clear_trace();
    testkit::RunResult r = sim.tool("dorvik", c.args);
    Trace t = sim.trace();

    EXPECT_EQ(c.exit_code, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.frames, t.frames);
    EXPECT_EQ(c.line ? *c.line : plain_line(c), t.line);
    EXPECT_EQ(c.waits, t.waits);
    EXPECT_EQ(c.power, sim.folder.slot_power());
}

INSTANTIATE_TEST_SUITE_P(Dorvik, DorvikSim, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
