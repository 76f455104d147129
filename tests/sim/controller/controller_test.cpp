// The slot power controller: frames, replies, status bytes and faults; on
// the simulated COM1 and over TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "controller.h"
#include "fixture_file.h"
#include "model.h"
#include "controller_line.h"
#include "testkit.h"

namespace {

using sim::Fixture;

// Drives a simulated slot power controller at three levels: fed byte by byte, behind numbered
// ports with line parameters and time-outs, and by separate programs that share a fixture file or
// a loopback socket. The sim::Fixture is the state they have in common: faults go into it, frames
// change its slot_power, and the controller and the line work on it through a pointer, so it has
// to outlive them. The program tests write the fixture file first, run dorvik or a server on it,
// then check the output, the trace or the saved power.
void inject(Fixture *fx, const std::vector<std::string> &words)
{
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault(words, &f, &error)) << error;
    fx->add_fault(f);
}

// The default fixture with a second card, the single-function device of
// the first, in slot 2.
Fixture two_cards()
{
    Fixture fx = sim::default_fixture();
    // Slot 2 now holds a card, so once powered it reports status 4, where the empty slot 2 of the
    // default fixture reports 5.
    fx.functions[fx.find("05.0/08.0/04.0")].slot = 2;
    return fx;
}

std::string drain(sim::Controller *c, size_t limit = 200)
{
    std::string out;
    uint8_t ch;
    unsigned delay;
    // The size is tested first, so no byte past the limit is taken from the controller. On an
    // endless reply the limit is what stops the loop.
    while (out.size() < limit && c->next(&ch, &delay))
        out += (char)ch;
    return out;
}

struct FrameCase {
    const char *name;
    bool second_card;
    std::vector<std::vector<std::string>> faults;
    std::vector<std::string> frames;  // without the stop character
    std::string replies;              // everything sent back, in order
    bool slot1, slot2;                // power afterwards
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class ControllerFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ControllerFrames, ActsAndAnswers)
{
    const FrameCase &c = GetParam();
    Fixture fx = c.second_card ? two_cards() : sim::default_fixture();
    for (const auto &f : c.faults)
        inject(&fx, f);
    sim::Controller ctl(&fx);
    std::string replies;
    for (const std::string &frame : c.frames) {
        // take() returns true for the byte that completes a frame, so the characters before it
        // must give false. The stop character gives true even under controller-silent.
        for (char ch : frame)
            EXPECT_FALSE(ctl.take((uint8_t)ch));
        EXPECT_TRUE(ctl.take(sim::STOP_CHAR));
        replies += drain(&ctl);
    }
    EXPECT_EQ(sim::printable(replies), sim::printable(c.replies));
    EXPECT_EQ(fx.slot_power[1], c.slot1);
    EXPECT_EQ(fx.slot_power[2], c.slot2);
}

// An RR3 reply is R and one digit per slot, slot 2 first. With a card in the slot the digit is 0
// when off and 4 when on; an empty slot gives 1 and 5, a power fault 8. So R14 is slot 2 empty and
// off with slot 1 on, and R84 is a fault in slot 2 with slot 1 on. The default fixture starts with
// slot 1 on and slot 2 off, which is why its frames that change nothing end in true, false.
// GoogleTest needs the names from the last argument to be unique.
INSTANTIATE_TEST_SUITE_P(
    Sim, ControllerFrames,
    ::testing::Values(
        FrameCase{"SlotOneOff", false, {}, {"P0S1"}, "OK\x06", false, false},
        FrameCase{"StatusAfterPowerOn", false, {}, {"P1S1", "RR3"}, "OK\x06R14\x06", true, false},
        FrameCase{"AllOnBothCards", true, {}, {"P1SA", "RR3"}, "OK\x06R44\x06", true, true},
        FrameCase{"AllOffBothCards", true, {}, {"P0SA", "RR3"}, "OK\x06R00\x06", false, false},
        FrameCase{"SlotTwoOnly", true, {}, {"P0S1", "P1S2", "RR3"}, "OK\x06OK\x06R40\x06", false, true},
        FrameCase{"EmptySlotOne", true, {{"empty-slot", "1"}}, {"P1SA", "RR3"}, "OK\x06R45\x06", true, true},
        FrameCase{"BothEmpty", false, {{"empty-slot", "1"}}, {"P1SA", "RR3"}, "OK\x06R55\x06", true, true},
        FrameCase{"PowerFaultSlotOne", true, {{"power-fault", "1"}}, {"P1SA", "RR3"}, "OK\x06R48\x06", false, true},
        FrameCase{"PowerFaultSlotTwo", true, {{"power-fault", "2"}}, {"P1S2", "RR3"}, "OK\x06R84\x06", true, false},
        FrameCase{"BarePIsAnsweredAndChangesNothing", false, {}, {"P"}, "OK\x06", true, false},
        FrameCase{"UnknownFrame", false, {}, {"P2S1", "X"}, "NG\x06NG\x06", true, false},
        FrameCase{"Silent", false, {{"controller-silent"}}, {"P0S1", "RR3"}, "", true, false},
        FrameCase{"Garbled", false, {{"controller-garbled"}}, {"P1S1", "RR3"}, "OK\x06R?#\x06", true, false},
        FrameCase{"RefusesEveryFrame", false, {{"controller-refuses"}}, {"P0S1", "P", "RR3"}, "NG\x06NG\x06NG\x06",
                  true, false},
        FrameCase{"SlotStaysOnThoughOK", true, {{"stays-on", "1"}}, {"P0SA", "RR3"}, "OK\x06R04\x06", true, false},
        FrameCase{"StaysOnStillPowersOn", true, {{"stays-on", "2"}}, {"P1S2", "P0S1", "RR3"},
                  "OK\x06OK\x06R40\x06", false, true},
        FrameCase{"Graves", false, {{"controller-graves", "2"}}, {"RR3"}, "``R``1``4``\x06", true, false},
        FrameCase{"Long", false, {{"controller-long"}}, {"P"}, "OK ORVEX-7 SIMULATED CONTROLLER\x06", true, false}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST(Controller, SlowAndEndlessReplies)
{
    Fixture fx = sim::default_fixture();
    inject(&fx, {"controller-slow", "1500"});
    sim::Controller ctl(&fx);
    for (char ch : std::string("RR3\x06"))
        ctl.take((uint8_t)ch);
    uint8_t ch;
    unsigned delay;
    ASSERT_TRUE(ctl.next(&ch, &delay));
    EXPECT_EQ(ch, 'R');
    // next() hands the delay to its caller. The 1500 belongs to the first byte of the reply; the
    // second comes with 0.
    EXPECT_EQ(delay, 1500u);
    ASSERT_TRUE(ctl.next(&ch, &delay));
    EXPECT_EQ(delay, 0u);

    Fixture endless = sim::default_fixture();
    inject(&endless, {"controller-graves-endless"});
    sim::Controller e(&endless);
    EXPECT_FALSE(e.next(&ch, &delay));  // nothing before the first frame
    for (char c : std::string("P0S1\x06"))
        e.take((uint8_t)c);
    EXPECT_FALSE(endless.slot_power[1]);
    EXPECT_EQ(drain(&e, 1000), std::string(1000, '`'));
}

// The line as int 14h uses it; receive waits are recorded, not slept.
TEST(ControllerLine, PortsParametersAndTimeouts)
{
    setenv("PCIFIX_WAITS", "record", 1);
    Fixture fx = sim::default_fixture();
    sim::ControllerLine line(&fx);
    // Ports count from 0: 0 is COM1 and 1 is COM2. The answer follows fx.controller as it is now,
    // so changing that field moves the controller without a new line object.
    EXPECT_TRUE(line.exists(0));
    EXPECT_FALSE(line.exists(1));
    fx.controller = sim::Port::Com2;
    EXPECT_FALSE(line.exists(0));
    EXPECT_TRUE(line.exists(1));
    fx.controller = sim::Port::Com1;

    // The controller hears frames sent under 0xE3. The 0x83 used further down differs from it just
    // in bits 5 and 6, and that already makes it deaf.
    line.init(0, 0xE3);
    for (char ch : std::string("P0S1\x06"))
        line.send(0, (uint8_t)ch);
    EXPECT_FALSE(fx.slot_power[1]);
    std::string got;
    uint8_t ch;
    while (line.receive(0, &ch))
        got += (char)ch;
    EXPECT_EQ(got, "OK\x06");
    // Nothing for COM2, where no controller listens.
    for (char c : std::string("P1S1\x06"))
        line.send(1, (uint8_t)c);
    // Slot 1 is still off from the P0S1 above, so a P1S1 that got through would show here.
    EXPECT_FALSE(fx.slot_power[1]);
    EXPECT_FALSE(line.receive(1, &ch));
    // Other line parameters: the controller hears nothing.
    line.init(0, 0x83);
    for (char c : std::string("P1S1\x06"))
        line.send(0, (uint8_t)c);
    EXPECT_FALSE(fx.slot_power[1]);
    EXPECT_FALSE(line.receive(0, &ch));

    // A reply slower than the receive time-out: time-outs first.
    inject(&fx, {"controller-slow", "2500"});
    line.init(0, 0xE3);
    for (char c : std::string("P\x06"))
        line.send(0, (uint8_t)c);
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(line.receive(0, &ch));
    // A receive waits at most a second, so 2500 ms is used up as 1000, 1000 and 500: two calls
    // time out and the third gets the first byte. The fourth gets the next byte at once, as only
    // the first is late.
    EXPECT_EQ(results, (std::vector<bool>{false, false, true, true}));
}

class ControllerRuns : public ::testing::Test {
protected:
    testkit::RunResult dorvik(const std::vector<std::string> &args)
    {
        // Emptied before the run, so that events() reports the latest run alone.
        testkit::write_file(dir.file("trace.txt"), "");
        return testkit::SimFolder{dir.path(), "", dir.file("trace.txt")}.run("dorvik", args);
    }
    // The trace lines about the controller and the waits.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const host::TraceEntry &e : testkit::read_trace(dir.file("trace.txt")))
            if ((e.kind == host::TraceEntry::NOTE && e.text.rfind("controller frame", 0) == 0) ||
                e.kind == host::TraceEntry::WAIT)
                out.push_back(host::format_trace_entry(e));
        return out;
    }
    std::string fixture(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {testkit::sim_program("fixture"), "--file", dir.file("fixture.txt")};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunResult r = testkit::run(argv);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. Commands that
        // are meant to fail must not go through here.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    testkit::TempDir dir;
};

// A time-out costs a second, and dorvik waits out only the first of a reply.
TEST_F(ControllerRuns, TimeoutsWaitAboutASecondEach)
{
    fixture({"init"});
    fixture({"fault", "controller-silent"});
    testkit::RunResult r = dorvik({"/C1", "/S1", "/OFF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(events(), (std::vector<std::string>{"controller frame P0S1 reply none", "wait 1000"}));
}

TEST_F(ControllerRuns, SlowReplyIsWaitedFor)
{
    fixture({"init"});
    fixture({"fault", "controller-slow", "400"});
    testkit::RunResult r = dorvik({"/C1", "/S1", "/ON"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Slot[1] ON --> OK\x06\nSlot[1] Power On OK\n");
    // The 400 ms is paid once per reply, by its first byte, hence twice for two frames. The wait
    // of 1 lies between the first reply and the status frame.
    EXPECT_EQ(events(), (std::vector<std::string>{"controller frame P1S1 reply OK<06>", "wait 400", "wait 1",
                                                   "controller frame RR3 reply R14<06>", "wait 400"}));
}

TEST_F(ControllerRuns, ControllerOnComTwoOrNone)
{
    fixture({"init"});
    std::string text = testkit::read_file(dir.file("fixture.txt"));
    size_t at = text.find("\ncontroller COM1\n");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of the matched text: two line ends, the 10 letters of controller, a space
    // and COM1.
    text.replace(at, 17, "\ncontroller COM2\n");
    testkit::write_file(dir.file("fixture.txt"), text);
    EXPECT_EQ(dorvik({"/C1", "/S1", "/OFF"}).status, 255);
    testkit::RunResult r = dorvik({"/C2", "/S1", "/OFF"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(fixture({"show"}).find("Controller: COM2\nSlot power: 1 off, 2 off\n"), std::string::npos);
}

// Over TCP, as an emulator's serial port reaches it.
TEST_F(ControllerRuns, ServedOnLoopback)
{
    fixture({"init"});
    // Port 0 lets the system choose a free port, so the number has to be read from the server's
    // first line before connecting.
    std::string command = testkit::sim_program("fixture") + " --file " + dir.file("fixture.txt") +
                          " controller --listen 127.0.0.1:0 --once";
    FILE *server = popen(command.c_str(), "r");
    ASSERT_NE(server, nullptr);
    char line[128] = "";
    ASSERT_NE(fgets(line, sizeof line, server), nullptr);
    unsigned port = 0;
    ASSERT_EQ(sscanf(line, "listening on 127.0.0.1:%u", &port), 1) << line;

    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Should an assertion end the test early, a connection that ends lets
    // the server (--once) end too.
    struct Release {
        FILE *server;
        struct sockaddr_in addr;
        bool done = false;
        ~Release()
        {
            // Set once the test closes the server itself; a second pclose() on the same stream
            // would be undefined behaviour.
            if (done)
                return;
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            connect(fd, (struct sockaddr *)&addr, sizeof addr);
            close(fd);
            pclose(server);
        }
    } release{server, addr};
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, (struct sockaddr *)&addr, sizeof addr), 0);
    std::string replies;
    for (const char *frame : {"P0S1\x06", "RR3\x06", "P1SA\x06", "RR3\x06"}) {
        ASSERT_EQ(send(fd, frame, strlen(frame), 0), (ssize_t)strlen(frame));
        char ch = 0;
        // Reading up to the stop character makes each reply whole before the next frame goes out.
        // A closed connection or an error ends the loop too. Without the reset to 0, ch would
        // still hold the previous stop character and nothing would be read.
        while (ch != '\x06' && recv(fd, &ch, 1, 0) == 1)
            replies += ch;
    }
    // Has to come before the loop below, which runs until the server closes its output; with
    // --once the server ends after this connection does.
    close(fd);
    std::string log;
    while (fgets(line, sizeof line, server))
        log += line;
    release.done = true;
    EXPECT_EQ(pclose(server), 0);
    EXPECT_EQ(sim::printable(replies), "OK<06>R10<06>OK<06>R54<06>");
    EXPECT_EQ(log, "connected\nframe P0S1 reply OK<06>\nframe RR3 reply R10<06>\nframe P1SA reply OK<06>\n"
                   "frame RR3 reply R54<06>\ndisconnected\n");
    EXPECT_NE(fixture({"show"}).find("Slot power: 1 on, 2 on\n"), std::string::npos);

    // Refused before the fixture file is touched: none is created.
    testkit::RunResult r = testkit::SimFolder{dir.path()}.run(
        "fixture", {"--file", dir.file("new.txt"), "controller", "--listen", "10.0.0.1:5000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("loopback only"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::file_exists(dir.file("new.txt")));
}

}  // namespace
