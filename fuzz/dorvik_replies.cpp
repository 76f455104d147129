// dorvik's reply handling over a fake line: the input's first byte chooses
// the command line, the rest is what the controller sends, byte by byte, a
// time-out once it is used up. Whatever comes back, dorvik must end with
// status 0 or 1 and send exactly the frames its options call for.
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
    const char *frames;  // every frame sent, stop characters included
};

const Case kCases[] = {
    {{"/C1", "/S1", "/ON"}, "P1S1\x06RR3\x06"},
    {{"/C2", "/S2", "/ON", "/V"}, "P1S2\x06RR3\x06"},
    {{"/C1", "/SA", "/ON", "/E"}, "P0SA\x06P1SA\x06RR3\x06"},
    {{"/C1", "/S1", "/ON", "/E"}, "P0SA\x06P1S1\x06RR3\x06"},
    {{"/C1", "/S2", "/OFF"}, "P0S2\x06"},
    {{"-c2", "-sa", "-off"}, "P0SA\x06"},
    {{"/C1", "/U1"}, "P\x06"},
    {{"/C1", "/L2", "/ON"}, "P\x06"},
};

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
    if (status != 0 && status != 1)
        fuzz::fail("dorvik returned " + std::to_string(status));
    if (line.sent != c.frames)
        fuzz::fail("dorvik sent other frames than its options call for");
    return 0;
}
