// What the kit ships, as its documentation lists it, and helpers to look at
// the floppy image and an installation.
#ifndef TESTS_DIST_KITFILES_H
#define TESTS_DIST_KITFILES_H

#include <string>
#include <vector>

namespace kitfiles {

// The files on the floppy image, in the order they were put there.
extern const std::vector<std::string> FLOPPY;

// An installed Linux program and the section of its manual page.
struct Program {
    const char *name;
    const char *section;
};
extern const std::vector<Program> PROGRAMS;

// The files of an installation, relative to its prefix, sorted; with
// `package`, those of the Debian package, relative to /usr.
std::vector<std::string> installed(bool package = false);

// A gzip file's contents, or "" (with a failure).
std::string gunzip(const std::string &path);

// The regular files under `dir`, relative to it, sorted.
std::vector<std::string> files_under(const std::string &dir);

// The banner that the PCI tools print first.
std::string banner(const std::string &product, const std::string &line_end);

// Runs a program of this machine (a path) and fails the test when it cannot
// be started or ends with another status than `expected_status`.
std::string run_ok(const std::vector<std::string> &argv, int expected_status = 0,
                   const std::string &cwd = "");

}  // namespace kitfiles

#endif
