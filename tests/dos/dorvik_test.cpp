// DORVIK.COM in DOSBox, its COM1 or COM2 a nullmodem port connected to the
// simulated fixture's controller (`fixture controller --listen`). Each
// session is one DOSBox start with several runs in turn; the controller's log
// and the fixture's slot power are checked after it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "testkit.h"
#include "dorvik_texts.h"

namespace {

using namespace dorvik_texts;
const std::string kLong = " ORVEX-7 SIMULATED CONTROLLER<06>";

struct DosRun {
    std::string tail;
    std::string out;  // LF line ends here; CR LF on the DOS console
    int exit_code;
};

struct Session {
    const char *name;
    int com;  // the port wired to the controller; the other one is disabled
    std::vector<std::vector<std::string>> setup;  // fixture commands after init
    std::vector<DosRun> runs;
    std::vector<std::string> frames;  // "FRAME reply REPLY" as the controller logs them
    std::string power;                // "Slot power:" of the fixture afterwards
};

void PrintTo(const Session &s, std::ostream *os) { *os << s.name; }

const Session kSessions[] = {
    // The default fixture: slot 1 on, slot 2 off and without a card.
    {"Com1",
     1,
     {},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> OK\x06\n", 0},
      {"/C1 /SA /ON", "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0},
      {"/C2 /S1 /ON", "", 255},
      {"-c1 -u1 -off", "", 0},
      {"/C1 /S2 /ON /E", "Slot[2] ON --> OK\x06\nSlot[2] Power On OK\nNo Card on Slot 2\n", 0},
      {"/C1 /S1", kBanner + "ERROR : Please indicate /ON or /OFF!\n" + kHelp, 1}},
     {"P0S1 reply OK<06>", "RR3 reply R10<06>", "P1SA reply OK<06>", "RR3 reply R54<06>", "P reply OK<06>",
      "P0SA reply OK<06>", "P1S2 reply OK<06>", "RR3 reply R50<06>"},
     "1 off, 2 on"},
    {"Com2",
     2,
     {},
     {{"/C2 /S1 /OFF", "Slot[1] OFF --> OK\x06\n", 0},
      {"/C1 /S1 /ON", "", 255},
      {"/C2 /SA /ON", "All Slot ON --> OK\x06\nAll Slot Power On OK\nNo Card on Slot 2\n", 0},
      {"/C2 /S1 /ON /E", "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n", 0}},
     {"P0S1 reply OK<06>", "RR3 reply R10<06>", "P1SA reply OK<06>", "RR3 reply R54<06>", "P0SA reply OK<06>",
      "P1S1 reply OK<06>", "RR3 reply R14<06>"},
     "1 on, 2 off"},
    // Grave accents and a slow start are taken in stride; the garbled
    // status confirms neither the off nor the on.
    {"GarbledSlowGraves",
     1,
     {{"power", "1", "off"},
      {"fault", "controller-garbled"},
      {"fault", "controller-slow", "200"},
      {"fault", "controller-graves", "3"}},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> OK\x06\nSlot[1] Power Off Fail\n", 1},
      {"/C1 /S1 /ON", "Slot[1] ON --> OK\x06\nSlot[1] Power On Fail\n", 1}},
     {"P0S1 reply OK<06>", "RR3 reply R?#<06>", "P1S1 reply OK<06>", "RR3 reply R?#<06>"},
     "1 on, 2 off"},
    // Status 95h: slot 1 powered without a card, slot 2 with a power fault;
    // /N makes the missing card exit code 3.
    {"PowerFaultAndEmptySlot",
     1,
     {{"fault", "power-fault", "2"}, {"fault", "empty-slot", "1"}},
     {{"/C1 /S1 /ON", "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 0},
      {"/C1 /S1 /ON /N", "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\nNo Card on Slot 1\n", 3},
      {"/C1 /SA /ON", "All Slot ON --> OK\x06\nAll Slot Power On Fail\n", 1}},
     {"P1S1 reply OK<06>", "RR3 reply R95<06>", "P1S1 reply OK<06>", "RR3 reply R95<06>", "P1SA reply OK<06>",
      "RR3 reply R95<06>"},
     "1 on, 2 off"},
    // The status read gets the rest of the power command's reply.
    {"LongReply",
     1,
     {{"power", "1", "off"}, {"fault", "controller-long"}},
     {{"/C1 /S1 /ON", "Slot[1] ON --> OK ORVEX-7 SIMUL\nSlot[1] Power On Fail\n", 1}},
     {"P1S1 reply OK" + kLong, "RR3 reply R14" + kLong},
     "1 on, 2 off"},
    // Grave accents alone are no answer.
    {"EndlessGraveAccents",
     1,
     {{"fault", "controller-graves-endless"}},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> \n" + no_answer(1), 2}},
     {"P0S1 reply OK<06>"},
     "1 off, 2 off"},
    // Nothing answers: one time-out, exit code 2.
    {"Silent",
     1,
     {{"fault", "controller-silent"}},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> \n" + no_answer(1), 2},
      {"/C1 /S1 /ON", "Slot[1] ON --> \n" + no_answer(1), 2}},
     {"P0S1 reply none", "P1S1 reply none"},
     "1 on, 2 off"},
    // NG: refused, no status request after it.
    {"Refuses",
     1,
     {{"fault", "controller-refuses"}},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> NG\x06\n" + refused("P0S1", 1), 1}},
     {"P0S1 reply NG<06>"},
     "1 on, 2 off"},
    // OK, but the status byte shows slot 1 still powered.
    {"StaysOn",
     1,
     {{"fault", "stays-on", "1"}},
     {{"/C1 /S1 /OFF", "Slot[1] OFF --> OK\x06\nSlot[1] Power Off Fail\n", 1}},
     {"P0S1 reply OK<06>", "RR3 reply R14<06>"},
     "1 on, 2 off"},
    // Typos: refused before the port is touched, nothing sent.
    {"Typos",
     1,
     {},
     {{"/C1 /S12 /OFF", not_understood("/S12"), 1},
      {"/C12 /S1 /OFF", not_understood("/C12"), 1},
      {"/C1 /S1 /ONF", not_understood("/ONF"), 1},
      {"/C1 /S1 /OFN", not_understood("/OFN"), 1},
      {"/C1 /S1 /ON /OFF", disagrees("/OFF", "/ON"), 1},
      {"/C1 /S1 /X /OFF", not_understood("/X"), 1},
      {"/C1 /S1 /OFF /E /V", too_many("/V"), 1},
      {"/?", kBanner + kHelp, 1}},
     {},
     "1 on, 2 off"},
};

// The fixture in a scratch folder, the `fixture` command on it, DOSBox's C:.
class Bench {
public:
    Bench() { sim.timeout_seconds = 20; }

    std::string fixture(const std::vector<std::string> &args)
    {
        testkit::RunResult r = sim.run("fixture", args);
        EXPECT_EQ(r.status, 0) << "fixture " << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }

    testkit::TempDir host;  // the fixture
    testkit::TempDir dos;   // DOSBox's C:
    testkit::SimFolder sim{host.path(), host.file("fixture.txt")};
};

class DorvikDos : public ::testing::TestWithParam<Session> {};

TEST_P(DorvikDos, RunsAgainstTheController)
{
    const Session &s = GetParam();
    Bench bench;
    bench.fixture({"init"});
    for (const auto &command : s.setup)
        bench.fixture(command);

    std::vector<std::string> tails;
    for (const DosRun &run : s.runs)
        tails.push_back(run.tail);
    std::vector<std::string> frames;
    std::vector<dosbox::Result> results = dosbox::run_with_controller(
        bench.host.file("fixture.txt"), bench.dos.path(), dosbox::program("DORVIK.COM"), s.com, tails, &frames);

    ASSERT_EQ(s.runs.size(), results.size());
    for (size_t i = 0; i < s.runs.size(); ++i) {
        SCOPED_TRACE("DORVIK " + s.runs[i].tail);
        ASSERT_TRUE(results[i].finished) << results[i].log;
        EXPECT_EQ(s.runs[i].exit_code, results[i].exit_code);
        EXPECT_EQ(testkit::crlf(s.runs[i].out), results[i].console);
    }
    EXPECT_EQ(s.frames, frames);
    EXPECT_EQ(s.power, bench.sim.slot_power());
}

INSTANTIATE_TEST_SUITE_P(Dorvik, DorvikDos, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session> &info) { return info.param.name; });

}  // namespace
