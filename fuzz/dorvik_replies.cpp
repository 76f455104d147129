// dorvik's reply handling over a fake line: the input's first byte chooses
// the command line, the rest is what the controller sends, byte by byte, a
// time-out once it is used up. Whatever comes back, dorvik must end with
// status 0, 1, 2 (a frame not answered) or, with /N, 3, and send the frames
// its options call for, whole and in order: all of them when it ends with
// 0 or 3, the first ones up to a reply that failed otherwise. A command
// line it refuses sends nothing and ends with 1.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "support.h"

int dorvik_main(int argc, char *argv[]);

namespace {

class ScriptedLine : public host::SerialLine {
public:
    ScriptedLine(const std::string &replies) : replies_(replies) {}
    bool exists(int) override { return true; }
    void init(int, uint8_t) override {}
    void send(int, uint8_t ch) override { sent += (char)ch; }
    bool receive(int, uint8_t *ch) override
    {
        if (pos_ == replies_.size())
            return false;
        *ch = (uint8_t)replies_[pos_++];
        return true;
    }
    std::string sent;

private:
    std::string replies_;
    size_t pos_ = 0;
};

struct Case {
    std::vector<const char *> args;
    std::vector<const char *> frames;  // every frame its options call for
};

const Case kCases[] = {
    {{"/C1", "/S1", "/ON"}, {"P1S1", "RR3"}},
    {{"/C2", "/S2", "/ON", "/V"}, {"P1S2", "RR3"}},
    {{"/C1", "/SA", "/ON", "/E"}, {"P0SA", "P1SA", "RR3"}},
    {{"/C1", "/S1", "/ON", "/E"}, {"P0SA", "P1S1", "RR3"}},
    {{"/C1", "/S1", "/ON", "/N"}, {"P1S1", "RR3"}},
    {{"/C1", "/SA", "/ON", "/N"}, {"P1SA", "RR3"}},
    {{"/C1", "/S2", "/OFF"}, {"P0S2", "RR3"}},
    {{"-c2", "-sa", "-off"}, {"P0SA", "RR3"}},
    {{"/C1", "/U1"}, {"P"}},
    {{"/C1", "/L2", "/ON"}, {"P"}},
    {{"/C1", "/S12", "/ON"}, {}},
    {{"/C1", "/S1", "/ON", "/OFF"}, {}},
};

bool has_no_card_option(const Case &c)
{
    for (const char *a : c.args)
        if (strcmp(a, "/N") == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_tool_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const Case &c = kCases[in.ConsumeIntegralInRange<size_t>(0, sizeof kCases / sizeof kCases[0] - 1)];
    ScriptedLine line(in.ConsumeRemainingBytesAsString());
    fuzz::backend().serial = &line;

    std::vector<std::string> words = {"dorvik"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int status = dorvik_main((int)words.size(), argv.data());
    fuzz::backend().serial = nullptr;
    if (status < 0 || status > 3 || (status == 3 && !has_no_card_option(c)))
        fuzz::fail("dorvik returned " + std::to_string(status));
    if (c.frames.empty() && status != 1)
        fuzz::fail("a refused command line returned " + std::to_string(status));
    // What it sent must be its first frames, whole.
    std::string all;
    bool whole = line.sent.empty();
    for (const char *f : c.frames) {
        all += std::string(f) + '\x06';
        whole = whole || line.sent == all;
    }
    if (!whole)
        fuzz::fail("dorvik sent other frames than its options call for, or one in part");
    if ((status == 0 || status == 3) && line.sent != all)
        fuzz::fail("dorvik ended with " + std::to_string(status) + " but left frames unsent");
    return 0;
}
