// dorvik_main against a scripted controller: options, frames, console bytes
// and exit codes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dorvik_api.h"
#include "fake_seam.h"
#include "dorvik_texts.h"

namespace {

using namespace dorvik_texts;

enum Controller {
    ANSWERS,  // "<frame>" and the stop character; the status request with `status`
    // The silence comes from the fake: with nothing queued, each receive call reports a time-out
    // and the byte 0.
    SILENT,   // never answers
};

// One row describes one complete run of dorvik_main. Rows are written positionally, so the field
// order is part of the table's format. A new field belongs at the end with a default value, as
// controller and com2 have, or existing rows would shift. A row that sets com2 must spell out
// controller first, as NoCom2 does.
struct Case {
    const char *name;
    std::vector<std::string> args;
    // Includes the closing 0x06, because the fake queues it exactly as written. It stays empty in
    // rows whose run sends no RR3.
    std::string status;               // reply to the status request
    // Compared as a whole list, so an extra, missing or reordered call fails the row.
    std::vector<std::string> events;  // what reached the seam, in order
    // The stop character of a printed reply is expected on the console as well, hence the \x06
    // before the newline. A hex escape takes in every hex digit after it, so text starting with
    // 0-9 or A-F would need a split literal.
    std::string out;                  // console bytes
    int exit_code;
    Controller controller = ANSWERS;
    // A value of 0 means that the port is absent. COM1's word is not varied and keeps the fake's
    // default.
    uint16_t com2 = 0x2F8;            // COM2's word in the BIOS data area
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Case. Failure
// messages then show the row's name instead of raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Events of a run that gets through the option checks on COM1 or COM2.
std::vector<std::string> on(int com, std::vector<std::string> frames, bool status_request)
{
    // For example, on(2, {"P0SA", "P1S1"}, true) gives bda 2, init COM2 E3, COM2 P0SA, COM2 P1S1,
    // delay 1, COM2 RR3.
    std::string port = "COM" + std::to_string(com);
    // The data area holds one two-byte word per port, so COM1 is read at offset 0 and COM2 at
    // offset 2.
    std::vector<std::string> ev = {"bda " + std::to_string(2 * (com - 1)), "init " + port + " E3"};
    for (auto &f : frames)
        ev.push_back(port + " " + f);
    // The status request is kept apart from frames because a wait must be recorded between the
    // last command and RR3.
    if (status_request) {
        ev.push_back("delay 1");
        ev.push_back(port + " RR3");
    }
    return ev;
}

// Options with bad values must be rejected before even the BIOS data area is read. These two lists
// stand above kCases because it copies them during initialisation, which runs in order of
// definition.
const std::vector<std::string> kNothing = {};
// Also expected when no /C option was given: the run falls back to COM1 before it reports what is
// missing.
const std::vector<std::string> kInitCom1 = {"bda 0", "init COM1 E3"};

// In the status rows the low hex digit belongs to slot 1 and the high digit to slot 2. A digit of
// 4 passes, C fails, and an added 1 reports a missing card without failing the command. So 4C
// fails slot 1 but passes slot 2, and 55 passes both with two card messages. /SA needs both digits
// to pass, while /S1 and /S2 judge and report their own slot only, so 15 with /S1 says nothing
// about slot 2.
const Case kCases[] = {
    // The status byte under the masks.
    {"AllOnStatus44", {"/C1", "/SA", "/ON"}, "R44\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
    {"AllOnStatus45NoCardSlot1", {"/C1", "/SA", "/ON"}, "R45\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\nNo Card on Slot 1\n", 0},
    {"AllOnStatus55NoCards", {"/C1", "/SA", "/ON"}, "R55\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\nNo Card on Slot 1\nNo Card on Slot 2\n", 0},
    {"Slot1OnStatus04", {"/C1", "/S1", "/ON"}, "R04\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"Slot2OnStatus04", {"/C1", "/S2", "/ON"}, "R04\x06", on(1, {"P1S2"}, true),
     "Slot[2] ON --> <P1S2>\x06\nSlot[2] Power On Fail\n", 1},
    {"AllOnStatus04", {"/C1", "/SA", "/ON"}, "R04\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On Fail\n", 1},
    {"AllOnStatus4CSlot1Fault", {"/C1", "/SA", "/ON"}, "R4C\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On Fail\n", 1},
    {"AllOnStatusC4Slot2Fault", {"/C1", "/SA", "/ON"}, "RC4\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On Fail\n", 1},
    {"Slot1OnStatus4CPowerFault", {"/C1", "/S1", "/ON"}, "R4C\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On Fail\n", 1},
    {"Slot2OnStatus4C", {"/C1", "/S2", "/ON"}, "R4C\x06", on(1, {"P1S2"}, true),
     "Slot[2] ON --> <P1S2>\x06\nSlot[2] Power On OK\n", 0},
    {"Slot2OnStatus41NoSlot1Report", {"/C1", "/S2", "/ON"}, "R41\x06", on(1, {"P1S2"}, true),
     "Slot[2] ON --> <P1S2>\x06\nSlot[2] Power On OK\n", 0},
    {"Slot1OnStatus15NoSlot2Report", {"/C1", "/S1", "/ON"}, "R15\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 0},
    {"Slot2OnLowerCaseHex", {"/C1", "/S2", "/ON"}, "r4c\x06", on(1, {"P1S2"}, true),
     "Slot[2] ON --> <P1S2>\x06\nSlot[2] Power On OK\n", 0},
    {"StatusNotHex", {"/C1", "/S1", "/ON"}, "RZ4\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On Fail\n", 1},
    {"StatusOneDigit", {"/C1", "/S1", "/ON"}, "R4\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"SilentControllerOn", {"/C1", "/S1", "/ON"}, "", on(1, {"P1S1"}, true),
     "Slot[1] ON --> \nSlot[1] Power On Fail\n", 1, SILENT},

    // Off commands: the reply is printed, not judged.
    {"Slot2Off", {"/C1", "/S2", "/OFF"}, "", on(1, {"P0S2"}, false),
     "Slot[2] OFF --> <P0S2>\x06\n", 0},
    {"SilentControllerOff", {"/C1", "/S2", "/OFF"}, "", on(1, {"P0S2"}, false),
     "Slot[2] OFF --> \n", 0, SILENT},
    {"AllOffOnCom2", {"/C2", "/SA", "/OFF"}, "", on(2, {"P0SA"}, false),
     "All Slot OFF --> <P0SA>\x06\n", 0},

    // /E: all slots off first, only before a power-on with the letter S.
    {"EFirstSwitchesAllOff", {"/C2", "/S1", "/ON", "/E"}, "R44\x06",
     on(2, {"P0SA", "P1S1"}, true), "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"EWithOff", {"/C1", "/S1", "/OFF", "/E"}, "", on(1, {"P0S1"}, false),
     "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"EWithU", {"/C1", "/U1", "/ON", "/E"}, "", on(1, {"P"}, false), "", 1},

    // The letters U and L send the bare 'P' frame and print nothing.
    {"U1", {"/C1", "/U1"}, "", on(1, {"P"}, false), "", 1},
    {"U1Off", {"/C1", "/U1", "/OFF"}, "", on(1, {"P"}, false), "", 0},
    {"L2On", {"/C1", "/L2", "/ON"}, "", on(1, {"P"}, false), "", 1},

    // Written forms.
    {"DashLowerCase", {"-c1", "-sa", "-on"}, "R44\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
    {"ExtraCharactersIgnored", {"/C12", "/S1", "/ONX"}, "R44\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"ShortOff", {"/C1", "/S1", "/OF"}, "", on(1, {"P0S1"}, false),
     "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"OneCharacterAndUnknownIgnored", {"/", "/X9", "/C2", "/S2"}, "", {"bda 2", "init COM2 E3"},
     kBanner + kNeedOnOff + kHelp, 1},

    // Bad values: banner and error, nothing touched.
    {"Com3", {"/C3", "/S1", "/ON"}, "", kNothing, kBanner + "ERROR : COM Port[3] not accessible!", 1},
    {"BadOnOff", {"/C1", "/S1", "/OX"}, "", kNothing, kBanner + "ERROR : Command[/OX] Not Allowed!",
     1},
    {"BadSlot", {"/C1", "/S9", "/ON"}, "", kNothing, kBanner + "ERROR : Slot[9] not Found!", 1},
    {"BadSlotBeforeHelp", {"/S9", "/H"}, "", kNothing, kBanner + "ERROR : Slot[9] not Found!", 1},
    {"Help", {"/H"}, "", kNothing, kBanner + kHelp, 1},
    {"HelpLowerCaseAfterOptions", {"/C1", "/S1", "/h"}, "", kNothing, kBanner + kHelp, 1},

    // Missing options: the port is initialised first.
    {"MissingOnOff", {"/C1", "/S1"}, "", kInitCom1, kBanner + kNeedOnOff + kHelp, 1},
    {"MissingCom", {"/S1", "/ON"}, "", kInitCom1, kBanner + kNeedCom + kHelp, 1},
    {"MissingComForU", {"/U1", "/ON"}, "", kInitCom1, kBanner + kNeedCom + kHelp, 1},
    {"MissingSlot", {"/C1", "/ON"}, "", kInitCom1, kBanner + kNeedSlotS + kHelp, 1},
    {"NoOptions", {}, "", kInitCom1, kBanner + kNeedOnOff + kNeedSlotS + kNeedCom + kHelp, 1},

    // The chosen port must be in the BIOS data area.
    {"NoCom2", {"/C2", "/S1", "/ON"}, "", {"bda 2"}, "", 255, ANSWERS, 0},
    {"Com1WithoutCom2", {"/C1", "/S1", "/OFF"}, "", on(1, {"P0S1"}, false),
     "Slot[1] OFF --> <P0S1>\x06\n", 0, ANSWERS, 0},

    // Only four arguments; the later option wins.
    {"FifthArgumentIgnored", {"/C1", "/SA", "/ON", "/E", "/V"}, "R44\x06",
     on(1, {"P0SA", "P1SA"}, true), "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
    {"VerboseBanner", {"/C1", "/SA", "/ON", "/V"}, "R44\x06", on(1, {"P1SA"}, true),
     kBanner + "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
    {"LaterComWins", {"/C1", "/C2", "/S1", "/OFF"}, "", on(2, {"P0S1"}, false),
     "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"OffThenOnIsOn", {"/C1", "/S1", "/OFF", "/ON"}, "R4C\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On Fail\n", 1},
    {"OnThenOffIsOff", {"/C1", "/S1", "/ON", "/OFF"}, "", on(1, {"P0S1"}, false),
     "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"LaterSlotWins", {"/C1", "/U1", "/S2", "/OFF"}, "", on(1, {"P0S2"}, false),
     "Slot[2] OFF --> <P0S2>\x06\n", 0},
};

// The fixture holds no state. What could carry over between rows lives in the fake seam and in
// dorvik's globals, so the test body sets those itself.
class DorvikTest : public ::testing::TestWithParam<Case> {};

TEST_P(DorvikTest, Run)
{
    const Case &c = GetParam();
    // This has to precede the setup below, because it also clears the controller and restores the
    // port addresses. The reference taken next stays valid, since reset assigns to the same
    // object.
    fake::reset();
    fake::Seam &s = fake::seam();
    s.bda[1] = c.com2;
    // The lambda refers to the row, so it may be called only while this test runs. The port
    // argument is ignored because the recorded events already carry the port name.
    s.controller = [&c](int, const std::string &frame) -> std::string {
        // An empty answer queues nothing. The time-out byte is 0 after the reset, so the text
        // after the arrow is expected to be empty.
        if (c.controller == SILENT)
            return "";
        // Checked before the echo below, so that the status reply can be scripted separately from
        // the command reply.
        if (frame == "RR3")
            return c.status;
        // Echoing the frame shows which reply was printed. With /E the reply to P0SA is not
        // printed but must still be received, or the first byte of P1S1 would record "unread
        // reply".
        return "<" + frame + ">\x06";
    };
    // A run that is not over at its start value.
    portnum = 1;
    // The fake ends a frame only on 0x06. If the run did not set the stop character itself, its
    // frames would run together and surface as a partial event.
    stopchar = 0;

    // The first entry takes the place of the program name, so the options start at index 1.
    std::vector<std::string> args = {"dorvik"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // These pointers lead into the strings of args, so args must be complete before they are
    // collected; growing it later could move the strings.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // Follows the C convention that argv[argc] is null; the count passed below leaves it out.
    argv.push_back(nullptr);

    // Capture surrounds the run closely to keep other output out. A failure raised by the fake
    // meanwhile is printed to stdout too, so it also ends up in the compared text.
    testing::internal::CaptureStdout();
    int code = dorvik_main(int(args.size()), argv.data());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Must run before the events are compared, as it turns bytes sent without a stop character
    // into an event.
    s.finish();

    EXPECT_EQ(c.exit_code, code);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.events, s.events);
    // Catches the last reply of a run, which no later frame would expose as an "unread reply"
    // event.
    EXPECT_TRUE(s.rx[0].empty() && s.rx[1].empty()) << "a reply was left unread";
}

// Row names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dorvik, DorvikTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
