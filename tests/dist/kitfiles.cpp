/*
 * Builds the lists of files that tests expect in an installation or package, and runs the outside
 * programs they need. The expected list grows out of the two constant tables, so a new entry there
 * changes what the tests demand. Commands go through one runner, which records a wrong exit status
 * as a non-fatal failure and still returns the output, so callers must cope with empty or partial
 * text.
 */
#include "kitfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testkit.h"

namespace kitfiles {

const std::vector<std::string> FLOPPY = {"KEPMORA.COM", "RELANTO.COM", "DORVIK.COM", "CYCLOG.COM", "PCITRACE.COM",
                                         "CYCLE.BAT", "README.TXT"};

// The tools that need root for their whole job in section 8, as lspci is.
const std::vector<Program> PROGRAMS = {
    {"kepmora", "8"}, {"relanto", "8"}, {"dorvik", "1"}, {"fixkit-savefile", "1"}, {"fixkit-cycle", "8"}};

std::vector<std::string> installed(bool package)
{
    std::vector<std::string> files;
    if (KIT_LINUX_PROGRAMS) {
        for (const Program &p : PROGRAMS) {
            files.push_back(std::string("bin/") + p.name);
            // The section appears twice: {"kepmora", "8"} gives share/man/man8/kepmora.8.gz.
            files.push_back(std::string("share/man/man") + p.section + "/" + p.name + "." + p.section + ".gz");
        }
    }
    for (const std::string &name : FLOPPY)
        files.push_back("share/fixture-kit/dos/" + name);
    files.push_back("share/fixture-kit/dos/KIT.IMG");
    files.push_back("share/doc/fixture-kit/README.md");
    files.push_back("share/doc/fixture-kit/copyright");
    if (package) {
        files.push_back("share/doc/fixture-kit/changelog.gz");
        files.push_back("share/lintian/overrides/fixture-kit");
    }
    // Callers compare whole vectors element by element, so this order must match the sorted lists
    // they read from a package.
    std::sort(files.begin(), files.end());
    return files;
}

std::string gunzip(const std::string &path)
{
    return run_ok({"/bin/gzip", "-dc", path});
}

std::vector<std::string> files_under(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string banner(const std::string &product, const std::string &line_end)
{
    return line_end + "Velmira Systems - http://www.velmira-systems.example" + line_end +
           "Velmira - " + product + " (DOS/V86 version) ver 3.10" + line_end + line_end;
}

std::string run_ok(const std::vector<std::string> &argv, int expected_status,
                   const std::string &cwd)
{
    testkit::RunOptions options;
    options.cwd = cwd;
    options.timeout_seconds = 120;
    // The C locale keeps messages untranslated, as callers search the output for fixed English
    // text.
    options.env["LC_ALL"] = "C";
    testkit::RunResult r = testkit::run(argv, options);
    std::string command;
    for (const std::string &arg : argv)
        command += arg + " ";
    // EXPECT rather than ASSERT, because gtest's fatal macros only work in functions that return
    // void.
    EXPECT_EQ(r.status, expected_status) << command << "\n" << r.out << r.err;
    return r.out;
}

}  // namespace kitfiles
