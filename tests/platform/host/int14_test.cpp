// The emulated int 14h against a recording serial line.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "backend.h"
#include "firmware.h"

namespace {

// Stands in for the serial hardware: it answers from ports and rx, and notes the calls that reach
// it as text for comparison with a case's want_calls.
class RecordingLine : public host::SerialLine {
public:
    bool ports[2] = {true, false};
    std::deque<uint8_t> rx;
    std::vector<std::string> calls;

    // A port outside 0 and 1 fails the test, so the handler has to check the range of DX before
    // asking. Queries are not recorded in calls.
    bool exists(int port) override
    {
        if (port < 0 || port > 1)
            ADD_FAILURE() << "exists(" << port << ")";
        return port >= 0 && port <= 1 && ports[port];
    }
    void init(int port, uint8_t params) override { calls.push_back(call("init", port, params)); }
    void send(int port, uint8_t ch) override { calls.push_back(call("send", port, ch)); }
    bool receive(int port, uint8_t *ch) override
    {
        // Recorded before the queue is looked at, so a timeout shows up too; in that case *ch is
        // not written.
        calls.push_back(call("receive", port, 0));
        if (rx.empty())
            return false;
        *ch = rx.front();
        rx.pop_front();
        return true;
    }

private:
    // The port is decimal and the value two upper-case hex digits, as in "send 1 50"; want_calls
    // must use the same form.
    static std::string call(const char *what, int port, unsigned v)
    {
        char buf[40];
        snprintf(buf, sizeof buf, "%s %d %02X", what, port, v);
        return buf;
    }
};

RecordingLine g_line;
host::Backend g_backend;

struct Case {
    const char *name;
    bool has_serial;
    bool com2;
    std::string rx;
    uint32_t eax, edx;      // in
    uint32_t want_eax;      // out
    uint8_t want_carry;
    std::vector<std::string> want_calls;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// AH selects the function and AL carries its data: 0x0150 with EDX 1 sends 50h to the second port.
// In ReceiveTimeoutKeepsAl the queue is empty, so AL stays 5Ah while AH becomes E0h.
const Case kCases[] = {
    {"InitCom1", true, false, "", 0x000000E3, 0, 0x000060B0, 0, {"init 0 E3"}},
    {"InitKeepsUpperHalf", true, false, "", 0x123400E3, 0, 0x123460B0, 0, {"init 0 E3"}},
    {"SendCom2", true, true, "", 0x00000150, 1, 0x00006050, 0, {"send 1 50"}},
    {"ReceiveByte", true, false, "R", 0x00000200, 0, 0x00006152, 0, {"receive 0 00"}},
    {"ReceiveTimeoutKeepsAl", true, false, "", 0x0000025A, 0, 0x0000E05A, 0, {"receive 0 00"}},
    {"Status", true, false, "", 0x00000300, 0, 0x000060B0, 0, {}},
    {"MissingCom2", true, false, "", 0x00000150, 1, 0x00008050, 1, {}},
    {"PortIndexOutOfRange", true, true, "", 0x00000200, 2, 0x00008000, 1, {}},
    {"UpperHalfOfDxIsNotThePort", true, false, "", 0x000000E3, 0x00010000, 0x000060B0, 0,
     {"init 0 E3"}},
    {"NoSerialBackend", false, false, "", 0x000000E3, 0, 0x000080E3, 1, {}},
    {"UnknownFunction", true, false, "", 0x00000511, 0, 0x00008011, 1, {}},
};

class Int14Test : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { outer_ = host::install_backend(&g_backend); }
    void TearDown() override { host::install_backend(outer_); }

private:
    host::Backend *outer_ = nullptr;
};

TEST_P(Int14Test, Answers)
{
    const Case &c = GetParam();
    // The line is shared by all cases, so it is replaced first to drop the calls and bytes of the
    // previous one.
    g_line = RecordingLine();
    g_line.ports[1] = c.com2;
    g_line.rx.assign(c.rx.begin(), c.rx.end());
    g_backend.serial = c.has_serial ? &g_line : nullptr;
    bios_regs regs = {};
    regs.eax = c.eax;
    regs.edx = c.edx;
    // Neither 0 nor 1, so the comparison fails unless the handler sets carry on success as well as
    // on failure.
    regs.carry = 0x5A;

    host::handle_int14(&regs);

    EXPECT_EQ(c.want_eax, regs.eax) << std::hex << regs.eax;
    EXPECT_EQ(c.want_carry, regs.carry);
    EXPECT_EQ(c.edx, regs.edx);
    EXPECT_EQ(c.want_calls, g_line.calls);
}

// The name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Int14, Int14Test, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
