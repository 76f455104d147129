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

// Picks how the lambda in Run answers the frames of a case. The choice holds for the whole run, so
// a controller that answers some frames and not others needs a value of its own, as SILENT_STATUS
// has.
enum Controller {
    ANSWERS,         // "<frame>" and the stop character; the status request with `status`
    SILENT,          // never answers
    SILENT_STATUS,   // answers the power commands, not the status request
    REFUSES,         // answers every frame "NG"
};

// One run of dorvik_main: the fields up to `exit_code` are written in every row, the last two have
// defaults. Initialisation goes by position, so a row that changes `com2` must also spell out
// `controller`, and a new field belongs at the end with a default.
struct Case {
    // Doubles as the gtest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // Without the program name, which Run puts in front.
    std::vector<std::string> args;
    // Sent back unchanged, so it must carry its own stop character \x06. It stays empty in rows
    // whose run never gets as far as RR3 or gets no answer to it.
    std::string status;               // reply to the status request
    // Compared as a whole: an extra frame, a missing wait or a different order fails the case.
    std::vector<std::string> events;  // what reached the seam, in order
    // Compared byte for byte, including the \x06 that dorvik prints along with a reply. A hex
    // escape swallows every hex digit after it, so text such as "All" must not follow \x06
    // directly; in these rows \n or the end of the literal comes next.
    std::string out;                  // console bytes
    // In the rows 2 means no answer, 3 an empty slot with /N, and 255 a port missing from the BIOS
    // data area; 1 covers the other failures, and also U or L without an off. It is compared with
    // the int that dorvik_main returns, so -1 would not match 255.
    int exit_code;
    Controller controller = ANSWERS;
    // Zero means the port does not exist: a run with /C2 then ends after reading the word, with no
    // init, while a run with /C1 is unaffected.
    uint16_t com2 = 0x2F8;            // COM2's word in the BIOS data area
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case; failure
// messages then show the row's name and not a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Events of a run that gets through the option checks on COM1 or COM2.
std::vector<std::string> on(int com, std::vector<std::string> frames, bool status_request)
{
    // For example on(2, {"P0SA", "P1S1"}, true) gives "bda 2", "init COM2 E3", "COM2 P0SA", "COM2
    // P1S1", "delay 1", "COM2 RR3".
    std::string port = "COM" + std::to_string(com);
    // The data area holds one 16-bit word per port, so the byte offset is 0 for COM1 and 2 for
    // COM2.
    std::vector<std::string> ev = {"bda " + std::to_string(2 * (com - 1)), "init " + port + " E3"};
    for (auto &f : frames)
        ev.push_back(port + " " + f);
    // False for runs that end before the status request: the controller was silent or refused, or
    // the frame was the bare P. The single wait belongs to the status request; there is none
    // between the two frames of /E.
    if (status_request) {
        ev.push_back("delay 1");
        ev.push_back(port + " RR3");
    }
    return ev;
}

// For runs turned down on their options alone: not even the BIOS data area is read.
const std::vector<std::string> kNothing = {};
// For runs that stop on a missing option, after the port is set up but before a frame is sent.
// Without /C the port is COM1.
const std::vector<std::string> kInitCom1 = {"bda 0", "init COM1 E3"};

// In the status byte the low digit is slot 1 and the high digit slot 2: 4 is power, 8 a fault, 1
// no card. An on needs power without a fault for each slot addressed, an off needs the power bit
// clear. R4C is 0100 1100: slot 2 is on, slot 1 has power and a fault, so /S2 /ON succeeds while
// /S1 /ON and /SA /ON fail. R1D has slot 1's power, fault and no-card bits together; the fault
// wins, so there is no card report and /N still ends with 1. R88 has no power bit, so it confirms
// an off.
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

    // No reply at all: a failure of its own, and no frame after it.
    {"SilentControllerOn", {"/C1", "/S1", "/ON"}, "", on(1, {"P1S1"}, false),
     "Slot[1] ON --> \n" + no_answer(1), 2, SILENT},
    {"SilentStatusAfterOn", {"/C1", "/S1", "/ON"}, "", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On Fail\n" + no_answer(1), 2, SILENT_STATUS},
    {"SilentControllerOff", {"/C1", "/S2", "/OFF"}, "", on(1, {"P0S2"}, false),
     "Slot[2] OFF --> \n" + no_answer(1), 2, SILENT},
    {"SilentStatusAfterOffOnCom2", {"/C2", "/S1", "/OFF"}, "", on(2, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\nSlot[1] Power Off Fail\n" + no_answer(2), 2, SILENT_STATUS},
    {"SilentBeforeE", {"/C1", "/S1", "/ON", "/E"}, "", on(1, {"P0SA"}, false), no_answer(1), 2, SILENT},
    {"SilentBareP", {"/C1", "/U1", "/OFF"}, "", on(1, {"P"}, false), no_answer(1), 2, SILENT},

    // NG: the controller refused the frame; nothing follows it.
    {"RefusedOn", {"/C1", "/S1", "/ON"}, "", on(1, {"P1S1"}, false),
     "Slot[1] ON --> NG\x06\n" + refused("P1S1", 1), 1, REFUSES},
    {"RefusedOff", {"/C1", "/SA", "/OFF"}, "", on(1, {"P0SA"}, false),
     "All Slot OFF --> NG\x06\n" + refused("P0SA", 1), 1, REFUSES},
    {"RefusedAllOffOfE", {"/C2", "/S2", "/ON", "/E"}, "", on(2, {"P0SA"}, false), refused("P0SA", 2), 1, REFUSES},
    {"RefusedBareP", {"/C1", "/L1", "/OFF"}, "", on(1, {"P"}, false), refused("P", 1), 1, REFUSES},

    // Off commands: confirmed by the status byte, the slot's power bits clear.
    {"Slot2Off", {"/C1", "/S2", "/OFF"}, "R14\x06", on(1, {"P0S2"}, true), "Slot[2] OFF --> <P0S2>\x06\n", 0},
    {"Slot2OffStillPowered", {"/C1", "/S2", "/OFF"}, "R54\x06", on(1, {"P0S2"}, true),
     "Slot[2] OFF --> <P0S2>\x06\nSlot[2] Power Off Fail\n", 1},
    {"Slot1OffSlot2On", {"/C1", "/S1", "/OFF"}, "R40\x06", on(1, {"P0S1"}, true), "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"Slot1OffStillPowered", {"/C1", "/S1", "/OFF"}, "R44\x06", on(1, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\nSlot[1] Power Off Fail\n", 1},
    {"Slot1OffFaultBitNotPower", {"/C1", "/S1", "/OFF"}, "R88\x06", on(1, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"AllOffOnCom2", {"/C2", "/SA", "/OFF"}, "R11\x06", on(2, {"P0SA"}, true), "All Slot OFF --> <P0SA>\x06\n", 0},
    {"AllOffOneStillPowered", {"/C1", "/SA", "/OFF"}, "R04\x06", on(1, {"P0SA"}, true),
     "All Slot OFF --> <P0SA>\x06\nAll Slot Power Off Fail\n", 1},
    {"OffStatusNotHex", {"/C1", "/S1", "/OFF"}, "RZ0\x06", on(1, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\nSlot[1] Power Off Fail\n", 1},
    {"OffStatusOneDigit", {"/C1", "/S1", "/OFF"}, "R0\x06", on(1, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\nSlot[1] Power Off Fail\n", 1},

    // /E: all slots off first, only before a power-on with the letter S.
    {"EFirstSwitchesAllOff", {"/C2", "/S1", "/ON", "/E"}, "R44\x06",
     on(2, {"P0SA", "P1S1"}, true), "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"EWithOff", {"/C1", "/S1", "/OFF", "/E"}, "R00\x06", on(1, {"P0S1"}, true), "Slot[1] OFF --> <P0S1>\x06\n",
     0},
    {"EWithU", {"/C1", "/U1", "/ON", "/E"}, "", on(1, {"P"}, false), "", 1},

    // The letters U and L send the bare 'P' frame and print nothing.
    {"U1", {"/C1", "/U1"}, "", on(1, {"P"}, false), "", 1},
    {"U1Off", {"/C1", "/U1", "/OFF"}, "", on(1, {"P"}, false), "", 0},
    {"L2On", {"/C1", "/L2", "/ON"}, "", on(1, {"P"}, false), "", 1},

    // /N: a slot switched on without a card ends with exit code 3.
    {"NoCardSlot1", {"/C1", "/S1", "/ON", "/N"}, "R15\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 3},
    {"CardInSlot1", {"/C1", "/S1", "/ON", "/N"}, "R14\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On OK\n", 0},
    {"NoCardSlot2", {"/N", "/C2", "/S2", "/ON"}, "R51\x06", on(2, {"P1S2"}, true),
     "Slot[2] ON --> <P1S2>\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 3},
    {"AllOnCardInOne", {"/C1", "/SA", "/ON", "/N"}, "R54\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0},
    {"AllOnNoCard", {"/C1", "/SA", "/ON", "-n"}, "R55\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\nNo Card on Slot 1\nNo Card on Slot 2\n", 3},
    {"NoCardButPowerFault", {"/C1", "/S1", "/ON", "/N"}, "R1D\x06", on(1, {"P1S1"}, true),
     "Slot[1] ON --> <P1S1>\x06\nSlot[1] Power On Fail\n", 1},
    {"NWithOff", {"/C1", "/S1", "/OFF", "/N"}, "R11\x06", on(1, {"P0S1"}, true), "Slot[1] OFF --> <P0S1>\x06\n",
     0},

    // Written forms.
    {"DashLowerCase", {"-c1", "-sa", "-on"}, "R44\x06", on(1, {"P1SA"}, true),
     "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
    {"ShortOff", {"/C1", "/S1", "/OF"}, "R00\x06", on(1, {"P0S1"}, true), "Slot[1] OFF --> <P0S1>\x06\n", 0},
    {"MixedCaseOff", {"xc1", "/sA", "/oFf"}, "R00\x06", on(1, {"P0SA"}, true), "All Slot OFF --> <P0SA>\x06\n",
     0},
    {"SameOptionTwiceAgrees", {"/C1", "/OFF", "/C1", "/OF"}, "", kInitCom1, kBanner + kNeedSlotS + kHelp, 1},

    // Options refused before the port is touched: the whole argument named,
    // the usage.
    {"SlotWithTail", {"/C1", "/S12", "/ON"}, "", kNothing, not_understood("/S12"), 1},
    {"ComWithTail", {"/C12", "/S1", "/ON"}, "", kNothing, not_understood("/C12"), 1},
    {"OnWithTail", {"/C1", "/S1", "/ONF"}, "", kNothing, not_understood("/ONF"), 1},
    {"OnWithX", {"/C1", "/S1", "/ONX"}, "", kNothing, not_understood("/ONX"), 1},
    {"OffMisspelt", {"/C1", "/S1", "/OFN"}, "", kNothing, not_understood("/OFN"), 1},
    {"OffWithTail", {"/C1", "/S1", "/OFFF"}, "", kNothing, not_understood("/OFFF"), 1},
    {"UnknownLetter", {"/C1", "/S1", "/X", "/OFF"}, "", kNothing, not_understood("/X"), 1},
    {"ValueAfterE", {"/C1", "/S1", "/ON", "/E1"}, "", kNothing, not_understood("/E1"), 1},
    {"HelpWithTail", {"/HELP"}, "", kNothing, not_understood("/HELP"), 1},
    {"OneCharacter", {"/", "/C2", "/S2"}, "", kNothing, not_understood("/"), 1},
    {"EmptyArgument", {"/C1", "", "/S1", "/OFF"}, "", kNothing, not_understood(""), 1},
    {"ComWithoutValue", {"/C", "/S1", "/OFF"}, "", kNothing, not_understood("/C"), 1},
    {"OnAndOff", {"/C1", "/S1", "/ON", "/OFF"}, "", kNothing, disagrees("/OFF", "/ON"), 1},
    {"OffAndOn", {"/C1", "/S1", "/OF", "/on"}, "", kNothing, disagrees("/on", "/OF"), 1},
    {"TwoPorts", {"/C1", "/C2", "/S1", "/OFF"}, "", kNothing, disagrees("/C2", "/C1"), 1},
    {"TwoSlots", {"/C1", "/S1", "/S2", "/OFF"}, "", kNothing, disagrees("/S2", "/S1"), 1},
    {"SlotAndU", {"/C1", "/U1", "/S1", "/OFF"}, "", kNothing, disagrees("/S1", "/U1"), 1},
    {"FifthArgument", {"/C1", "/SA", "/ON", "/E", "/V"}, "", kNothing, too_many("/V"), 1},
    {"FifthBeforeHelp", {"/H", "/C1", "/SA", "/ON", "/E"}, "", kNothing, too_many("/E"), 1},

    // Bad values: banner and error, nothing touched.
    {"Com3", {"/C3", "/S1", "/ON"}, "", kNothing, kBanner + "ERROR : COM Port[3] not accessible!", 1},
    {"BadOnOff", {"/C1", "/S1", "/OX"}, "", kNothing, kBanner + "ERROR : Command[/OX] Not Allowed!",
     1},
    {"BadSlot", {"/C1", "/S9", "/ON"}, "", kNothing, kBanner + "ERROR : Slot[9] not Found!", 1},
    {"BadSlotBeforeHelp", {"/S9", "/H"}, "", kNothing, kBanner + "ERROR : Slot[9] not Found!", 1},
    {"Help", {"/H"}, "", kNothing, kBanner + kHelp, 1},
    {"HelpQuestionMark", {"/?"}, "", kNothing, kBanner + kHelp, 1},
    {"HelpBeforeAnUnknownOption", {"/?", "/X"}, "", kNothing, kBanner + kHelp, 1},
    {"HelpLowerCaseAfterOptions", {"/C1", "/S1", "/h"}, "", kNothing, kBanner + kHelp, 1},

    // Missing options: the port is initialised first.
    {"MissingOnOff", {"/C1", "/S1"}, "", kInitCom1, kBanner + kNeedOnOff + kHelp, 1},
    {"MissingCom", {"/S1", "/ON"}, "", kInitCom1, kBanner + kNeedCom + kHelp, 1},
    {"MissingComForU", {"/U1", "/ON"}, "", kInitCom1, kBanner + kNeedCom + kHelp, 1},
    {"MissingSlot", {"/C1", "/ON"}, "", kInitCom1, kBanner + kNeedSlotS + kHelp, 1},
    {"NoOptions", {}, "", kInitCom1, kBanner + kNeedOnOff + kNeedSlotS + kNeedCom + kHelp, 1},

    // The chosen port must be in the BIOS data area.
    {"NoCom2", {"/C2", "/S1", "/ON"}, "", {"bda 2"}, "", 255, ANSWERS, 0},
    {"Com1WithoutCom2", {"/C1", "/S1", "/OFF"}, "R10\x06", on(1, {"P0S1"}, true),
     "Slot[1] OFF --> <P0S1>\x06\n", 0, ANSWERS, 0},

    {"VerboseBanner", {"/C1", "/SA", "/ON", "/V"}, "R44\x06", on(1, {"P1SA"}, true),
     kBanner + "All Slot ON --> <P1SA>\x06\nAll Slot Power On OK\n", 0},
};

// Keeps no state: what outlives a case is in the fake seam and in dorvik's globals, and Run sets
// both up afresh.
class DorvikTest : public ::testing::TestWithParam<Case> {};

// Runs dorvik_main inside the test process, so exit code, console bytes and seam events of one run
// can be checked together.
TEST_P(DorvikTest, Run)
{
    const Case &c = GetParam();
    // Must come before the row's own settings below, which a later reset could undo.
    fake::reset();
    fake::Seam &s = fake::seam();
    // Word 1 is the one at byte offset 2, seen as "bda 2" in the events.
    s.bda[1] = c.com2;
    // Keeps a reference to the row, so it must not be called once this case is over. The return
    // type is spelled out because the branches return both literals and std::string, which
    // deduction would reject. The int is ignored: the reply depends on the row and the frame only.
    s.controller = [&c](int, const std::string &frame) -> std::string {
        // Tested before the frame is looked at, so RR3 goes unanswered as well.
        if (c.controller == SILENT)
            return "";
        if (c.controller == REFUSES)
            return "NG\x06";
        // Frames arrive here without their stop character, hence the plain comparison.
        if (frame == "RR3")
            return c.controller == SILENT_STATUS ? "" : c.status;
        // Echoing the frame puts it into the console text, so `out` also shows which reply was
        // printed: P1S1 comes back as "<P1S1>".
        return "<" + frame + ">\x06";
    };
    // A run that is not over at its start value.
    portnum = 1;
    // Zero differs from the \x06 that ends the scripted replies, so no case can pass on a value
    // left behind by an earlier one.
    stopchar = 0;

    std::vector<std::string> args = {"dorvik"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The pointers lead into the strings of `args`, so `args` must be complete by now and stay
    // unchanged until the call returns; adding to it could move the strings.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // A real main finds a null pointer at argv[argc]. It is not counted: argc comes from `args`,
    // and is 1 for the row without options.
    argv.push_back(nullptr);

    testing::internal::CaptureStdout();
    int code = dorvik_main(int(args.size()), argv.data());
    // The capture works on the file descriptor, so text still in the stdio buffer has to be
    // written out before it is read back.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    s.finish();

    // EXPECT rather than ASSERT, so a failing row reports exit code, console and events together.
    EXPECT_EQ(c.exit_code, code);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.events, s.events);
    // One queue per port. Bytes left here mean that dorvik stopped reading before the end of a
    // reply, which the console text alone need not show.
    EXPECT_TRUE(s.rx[0].empty() && s.rx[1].empty()) << "a reply was left unread";
}

// The row's name becomes the end of the test name, as in Dorvik/DorvikTest.Run/AllOnStatus44, so a
// single row can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Dorvik, DorvikTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
