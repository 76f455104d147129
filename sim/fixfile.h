// The fixture file (text), lspci -xxx dumps, and the file's lock and
// atomic replacement.
#ifndef SIM_FIXFILE_H
#define SIM_FIXFILE_H

#include <string>
#include <vector>

#include "model.h"

namespace sim {

// Text of a fixture file, and back. On a parse error `line` is the
// 1-based line number.
std::string format_fixture(const Fixture &fixture);
bool parse_fixture(const std::string &text, Fixture *fixture, int *line, std::string *error);

// "00: 11 10 24 00 ..." rows of a register block, as lspci -xxx prints them.
std::string lspci_rows(const uint8_t *bytes, int count);
// One line naming a function as lspci does: "05.0 PCI bridge: Device 1011:0024 (rev 03)"
std::string lspci_title(const Fixture &fixture, int index);
// The register bytes of the block of `bus:devfn` in an lspci dump: 64 or
// 256 of them (4 or 16 and more rows).
bool parse_lspci_block(const std::string &text, uint8_t bus, uint8_t devfn, std::vector<uint8_t> *bytes,
                       std::string *error);

// The fixture file named by $PCIFIX_FIXTURE, else ./fixture.txt.
std::string fixture_path();

// A fixture file held under an exclusive lock ("<path>.lock") from open to
// close.
class FixtureFile {
public:
    explicit FixtureFile(std::string path) : path_(std::move(path)) {}
    ~FixtureFile() { unlock(); }
    FixtureFile(const FixtureFile &) = delete;
    FixtureFile &operator=(const FixtureFile &) = delete;

    const std::string &path() const { return path_; }
    bool lock(std::string *error);   // blocks until no other run holds it
    void unlock();

    enum Load { Loaded, Missing, Malformed, Unreadable };
    // On Malformed, `error` is "path:line: message".
    Load load(Fixture *fixture, std::string *error) const;
    // Write a temporary file beside it, flush it to disk, rename it over.
    bool save(const Fixture &fixture, std::string *error) const;

private:
    std::string path_;
    int lock_fd_ = -1;
};

}  // namespace sim

#endif
