// The fixture file's text: a fixture written as text and read back, whole
// or a part at a time.
#ifndef SIM_FIXFILE_FIXTURE_TEXT_H
#define SIM_FIXFILE_FIXTURE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model.h"

namespace sim {

// Text of a fixture file, and back. On a parse error `line` is the
// 1-based line number.
std::string format_fixture(const Fixture &fixture);
bool parse_fixture(const std::string &text, Fixture *fixture, int *line, std::string *error);

// What lspci's title line says of a function after its address, from what
// its header reads now: "PCI bridge: Device 1011:0024 (rev 03)".
std::string lspci_title(const Fixture &fixture, int index);

// A set of registers as the fixture file writes it, "00-3f,41", and back.
std::string register_ranges(const std::bitset<256> &registers);
bool parse_register_ranges(const std::string &text, std::bitset<256> *registers);

// A function takes 16 rows of 4 + 4 * 47 + 3 * 3 + 1 characters and a line
// of its own.
constexpr size_t kFunctionText = 3328;

// Appends the text of a fixture to `out`, and hands `out` to `flush` after
// the lines before the functions and after each function, so that a caller
// can write it as it is made; false as soon as `flush` is.
bool write_fixture(const Fixture &fixture, std::string *out, const std::function<bool(std::string *)> &flush);

// Reads the text of a fixture file as it comes, a part at a time; the
// first malformed line ends it.
class FixtureReader {
public:
    // `functions` is room to keep for the functions, so that they are not
    // moved as they are read.
    explicit FixtureReader(size_t functions)
    {
        // Slots are powered and the controller is on COM1 unless the file
        // says otherwise.
        fx_.slot_power[2] = true;
        fx_.functions.reserve(functions);
    }
    // The next part of the text; a line may go on in the next part.
    void feed(const char *p, const char *end);
    // The fixture once the text has ended; false with the line at fault.
    bool finish(Fixture *out, int *line_no, std::string *error);

private:
    // One line, without its '\n'.
    void line(const char *line, size_t size)
    {
        ++n_;
        if (ok_)
            ok_ = take(line, size);
    }
    bool take(const char *line, size_t size);
    bool fail(const std::string &message)
    {
        error_ = message;
        bad_line_ = n_;
        return false;
    }

    Fixture fx_;
    std::string partial_;  // a line that the next part goes on with
    std::vector<int> function_lines_;
    std::vector<uint16_t> rows_seen_;  // a bit for each row of each function
    bool seen_power_[3] = {true, false, false};
    bool seen_controller_ = false;
    std::vector<std::string> words_;
    int n_ = 0;  // lines so far
    bool ok_ = true;
    int bad_line_ = 0;
    std::string error_;
};

}  // namespace sim

#endif
