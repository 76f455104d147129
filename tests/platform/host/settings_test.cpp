// The table of settings: the values each check takes, that every host
// program judges at its start exactly the settings the table gives it (a
// value refused before anything is opened, the others left alone), and
// that a program reading a setting the table does not give it stops.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "settings.h"
#include "testkit.h"

namespace {

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

bool accepted(host::Setting which, const char *value)
{
    std::string why;
    return host::SETTINGS[which].check(value, &why);
}

TEST(Settings, ChecksTakeTheirValuesOnly)
{
    struct {
        host::Setting setting;
        const char *value;
        bool accepted;
    } rows[] = {
        {host::PCIFIX_WAITS, "record", true},
        {host::PCIFIX_WAITS, "", true},
        {host::PCIFIX_WAITS, "recrod", false},
        {host::PCIFIX_WAITS, "RECORD", false},
        {host::PCIFIX_WAITS, "record ", false},
        {host::PCIFIX_WAITS, "1", false},
        {host::PCIFIX_REPLAY_RUN, "1", true},
        {host::PCIFIX_REPLAY_RUN, "12", true},
        {host::PCIFIX_REPLAY_RUN, "", true},
        {host::PCIFIX_REPLAY_RUN, "0", false},
        {host::PCIFIX_REPLAY_RUN, "-1", false},
        {host::PCIFIX_REPLAY_RUN, "+1", false},
        {host::PCIFIX_REPLAY_RUN, " 1", false},
        {host::PCIFIX_REPLAY_RUN, "1x", false},
        {host::PCIFIX_REPLAY_RUN, "2147483648", false},
        {host::PCIFIX_REPLAY_REPORT, "0", true},
        {host::PCIFIX_REPLAY_REPORT, "9", true},
        {host::PCIFIX_REPLAY_REPORT, "-1", false},
        {host::PCIFIX_REPLAY_REPORT, "x", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(accepted(row.setting, row.value), row.accepted)
            << host::SETTINGS[row.setting].name << "=" << row.value;
}

// A trace that cannot be opened is refused as it is judged, with the
// reason; an empty value is no trace.
TEST(Settings, TraceThatCannotBeOpenedIsRefused)
{
    testkit::TempDir dir;
    std::string missing = dir.file("missing/trace.txt");
    setenv("PCIFIX_TRACE", missing.c_str(), 1);
    EXPECT_EXIT(host::setting(host::PCIFIX_TRACE), ::testing::ExitedWithCode(host::SETTING_REFUSED),
                "^PCIFIX_TRACE=" + missing +
                    ": cannot be opened for appending \\(No such file or directory\\); nothing was read.\n$");
    setenv("PCIFIX_TRACE", dir.path().c_str(), 1);
    EXPECT_EXIT(host::setting(host::PCIFIX_TRACE), ::testing::ExitedWithCode(host::SETTING_REFUSED),
                "cannot be opened for appending \\(Is a directory\\)");
    setenv("PCIFIX_TRACE", "", 1);
    EXPECT_STREQ(host::setting(host::PCIFIX_TRACE), "");
    EXPECT_FALSE(host::tracing());
    unsetenv("PCIFIX_TRACE");
}

// A trace not there yet is judged by its folder and made at the run's first
// entry: a run that traces nothing leaves no file.
TEST(Settings, TraceIsMadeAtTheFirstEntry)
{
    testkit::TempDir dir;
    testkit::SimFolder sim(dir.path(), "", dir.file("trace.txt"));
    testkit::RunResult r = sim.run("dorvik", {"/?"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(testkit::file_exists(dir.file("trace.txt")));
    r = sim.run("kepmora");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(dir.file("trace.txt")).rfind("run kepmora\ncli\n", 0), 0u);
}

TEST(Settings, ProgramReadingASettingNotGivenToItStops)
{
    EXPECT_DEATH(
        {
            host::start_program("sim/fixkit-savefile");
            host::setting(host::PCIFIX_WAITS);
        },
        "sim/fixkit-savefile reads a setting the table does not give it: PCIFIX_WAITS");
}

// Every reader the table names is a program the build makes (or could, on
// another machine: the Linux ones without libpci) or a script of the tree.
TEST(Settings, ReadersArePrograms)
{
    const std::set<std::string> programs = {"kepmora", "relanto", "dorvik", "fixture", "fixkit-savefile"};
    std::set<std::string> names;
    for (const host::SettingRow &row : host::SETTINGS) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_TRUE(*row.values && *row.effect);
        std::vector<std::string> readers = words(row.readers);
        EXPECT_FALSE(readers.empty());
        for (const std::string &reader : readers) {
            size_t slash = reader.find('/');
            std::string build = reader.substr(0, slash), program = reader.substr(slash + 1);
            if (build == "sim" || build == "linux")
                EXPECT_TRUE(programs.count(program)) << reader;
            else
                EXPECT_TRUE(testkit::file_exists(KIT_SOURCE_DIR "/" + reader)) << reader;
        }
    }
}

struct Program {
    std::string build, name;
    std::vector<std::string> help;  // arguments of a run that reads no file of its own
    std::string id() const { return build + "/" + name; }
};

std::vector<Program> host_programs()
{
    std::vector<Program> programs;
    for (const char *build : {"sim", "linux"})
        for (const Program &p : std::vector<Program>{{build, "kepmora", {"/?"}},
                                                     {build, "relanto", {"/?"}},
                                                     {build, "dorvik", {"/?"}},
                                                     {build, "fixture", {"--help"}},
                                                     {build, "fixkit-savefile", {"--help"}}})
            if (testkit::file_exists(KIT_BINARY_DIR "/" + p.id()))
                programs.push_back(p);
    return programs;
}

bool reads(const host::SettingRow &row, const std::string &program)
{
    for (const std::string &reader : words(row.readers))
        if (reader == program)
            return true;
    return false;
}

// Each program with one bad value at a time: a program the table gives the
// setting refuses it before it opens anything (no fixture file, no log, no
// trace, nothing on standard output, the help page not shown); any other
// program does its run as if the setting were not there.
TEST(Settings, EveryProgramJudgesTheSettingsGivenToIt)
{
    struct Bad {
        host::Setting setting;
        std::string value;  // "DIR/" is the scratch folder
        std::string why;
    } bad[] = {
        {host::PCIFIX_WAITS, "recrod", "not record, its one value (waits recorded, not slept; unset or empty: slept)"},
        {host::PCIFIX_REPLAY_RUN, "x", "not a decimal number from 1 up"},
        {host::PCIFIX_REPLAY_REPORT, "-1", "not a decimal number from 0 up"},
        {host::KIT_PCI_ALIAS, "1b36:0001=1011", "\"1b36:0001=1011\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)"},
        {host::KIT_PCI_METHOD, "sysfs:", "sysfs: names no DIR"},
        {host::PCIFIX_TRACE, "DIR/missing/trace.txt", "cannot be opened for appending (No such file or directory)"},
    };
    std::vector<Program> programs = host_programs();
    ASSERT_GE(programs.size(), 5u);
    std::set<host::Setting> refused_somewhere;
    for (const Program &program : programs) {
        for (const Bad &b : bad) {
            const host::SettingRow &row = host::SETTINGS[b.setting];
            testkit::TempDir dir;
            std::string value = b.value.rfind("DIR/", 0) == 0 ? dir.file(b.value.substr(4)) : b.value;
            SCOPED_TRACE(program.id() + " with " + row.name + "=" + value);
            testkit::RunOptions options;
            options.cwd = dir.path();
            options.env["KIT_COM1"] = dir.file("no-port");
            options.env["PCIFIX_WAITS"] = "record";
            options.env[row.name] = value;
            std::vector<std::string> argv = {KIT_BINARY_DIR "/" + program.id()};
            argv.insert(argv.end(), program.help.begin(), program.help.end());
            testkit::RunResult r = testkit::run(argv, options);
            if (reads(row, program.id())) {
                refused_somewhere.insert(b.setting);
                EXPECT_EQ(r.status, host::SETTING_REFUSED);
                EXPECT_EQ(r.err, std::string(row.name) + "=" + value + ": " + b.why + "; nothing was read.\n");
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "it made files";
            } else {
                EXPECT_NE(r.status, host::SETTING_REFUSED) << r.err;
                EXPECT_EQ(r.err.find(row.name), std::string::npos) << r.err;
                EXPECT_NE(r.out, "");
            }
        }
    }
    EXPECT_EQ(refused_somewhere.size(), sizeof bad / sizeof bad[0]) << "a setting no program of this build reads";
}

}  // namespace

// ---- What the README and the manual pages say of the settings -------------

namespace {

const char *const NAME_PATTERN = "\\b(KIT|PCIFIX|PCILINK)_[A-Z0-9_]*[A-Z0-9]\\b";

std::set<std::string> names_in(const std::string &text)
{
    std::set<std::string> names;
    std::regex name(NAME_PATTERN);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), name); m != std::sregex_iterator(); ++m)
        names.insert(m->str());
    return names;
}

std::set<std::string> rows_of(const host::SettingRow *rows, size_t count)
{
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.insert(rows[i].name);
    return names;
}

std::set<std::string> program_rows()
{
    return rows_of(host::SETTINGS, host::SETTING_COUNT);
}

std::set<std::string> test_rows()
{
    return rows_of(testkit::TEST_SETTINGS, testkit::TEST_SETTING_COUNT);
}

std::string lines_of(const std::set<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += " " + n;
    return text;
}

// The names in the first column of the README's tables headed
// "| variable | effect |".
std::set<std::string> readme_table_names(const std::string &readme)
{
    std::set<std::string> names;
    std::istringstream in(readme);
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| variable | effect |") {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("|---", 0) == 0)
            continue;
        if (line.empty() || line[0] != '|') {
            in_table = false;
            continue;
        }
        for (const std::string &n : names_in(line.substr(0, line.find('|', 1))))
            names.insert(n);
    }
    return names;
}

// NAME= where a text sets a variable (not a CMake -D NAME=).
std::set<std::string> assigned_names(const std::string &text)
{
    std::set<std::string> names;
    std::regex assignment(std::string(NAME_PATTERN) + "=");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), assignment); m != std::sregex_iterator(); ++m) {
        std::string before = text.substr(m->position() >= 3 ? m->position() - 3 : 0,
                                         m->position() >= 3 ? 3 : m->position());
        if (before == "-D " || (before.size() >= 2 && before.substr(before.size() - 2) == "-D"))
            continue;
        std::string name = m->str();
        names.insert(name.substr(0, name.size() - 1));
    }
    return names;
}

// The variables a manual page's ENVIRONMENT section lists: the names of its
// tagged paragraphs.
std::set<std::string> page_names(const std::string &page)
{
    std::set<std::string> names;
    size_t start = page.find("\n.SH ENVIRONMENT\n");
    if (start == std::string::npos)
        return names;
    size_t end = page.find("\n.SH ", start + 1);
    std::istringstream in(page.substr(start, end - start));
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        if (tag)
            for (const std::string &n : names_in(line))
                names.insert(n);
        tag = line == ".TP";
    }
    return names;
}

}  // namespace

// Every variable of either table has its row in one of the README's lists
// of variables, and every variable those lists name is a row; a variable
// the README or the installed README sets in an example is a row too.
TEST(SettingsDocs, ReadmeListsEveryVariableOfTheTables)
{
    std::string readme = testkit::read_file(KIT_SOURCE_DIR "/README.md");
    std::set<std::string> rows = program_rows(), tests = test_rows();
    rows.insert(tests.begin(), tests.end());
    std::set<std::string> listed = readme_table_names(readme);
    std::set<std::string> missing, unknown;
    std::set_difference(rows.begin(), rows.end(), listed.begin(), listed.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(listed.begin(), listed.end(), rows.begin(), rows.end(),
                        std::inserter(unknown, unknown.end()));
    EXPECT_EQ(lines_of(missing), "") << "rows of a table that no list of the README names";
    EXPECT_EQ(lines_of(unknown), "") << "variables of the README's lists that are no row";
    for (const char *file : {"/README.md", "/dist/README.installed.md.in"}) {
        std::set<std::string> strays;
        for (const std::string &n : assigned_names(testkit::read_file(KIT_SOURCE_DIR + std::string(file))))
            if (!rows.count(n))
                strays.insert(n);
        EXPECT_EQ(lines_of(strays), "") << file << " sets variables that are no row";
    }
}

// Each manual page lists exactly the variables its program reads, Linux or
// simulated, leaving out the ones a program of the kit sets for another.
TEST(SettingsDocs, EachManualPageListsWhatItsProgramReads)
{
    for (const char *page : {"kepmora.8", "relanto.8", "dorvik.1", "fixkit-savefile.1"}) {
        SCOPED_TRACE(page);
        std::string program = std::string(page).substr(0, std::string(page).find('.'));
        std::set<std::string> want;
        for (const host::SettingRow &row : host::SETTINGS)
            if (!row.internal && (reads(row, "linux/" + program) || reads(row, "sim/" + program)))
                want.insert(row.name);
        std::set<std::string> got =
            page_names(testkit::read_file(KIT_SOURCE_DIR "/dist/man/" + std::string(page) + ".in"));
        EXPECT_EQ(lines_of(got), lines_of(want));
    }
}

// The tests' own table: each reader is a folder or file of the tree, and a
// value a row refuses ends the test program that reads it.
TEST(SettingsDocs, TestSettingsAreReadByTheTree)
{
    for (const host::SettingRow &row : testkit::TEST_SETTINGS)
        for (const std::string &reader : words(row.readers))
            EXPECT_TRUE(std::filesystem::exists(KIT_SOURCE_DIR "/" + reader)) << row.name << ": " << reader;
    testkit::TempDir dir;
    setenv("KIT_VM_KERNEL", dir.file("vmlinux").c_str(), 1);
    EXPECT_EXIT(testkit::test_setting(testkit::KIT_VM_KERNEL), ::testing::ExitedWithCode(host::SETTING_REFUSED),
                "^KIT_VM_KERNEL=" + dir.file("vmlinux") +
                    ": cannot be read \\(No such file or directory\\); nothing was run.\n$");
    setenv("KIT_VM_KERNEL", dir.path().c_str(), 1);
    EXPECT_EXIT(testkit::test_setting(testkit::KIT_VM_KERNEL), ::testing::ExitedWithCode(host::SETTING_REFUSED),
                "not a file this user may read");
    unsetenv("KIT_VM_KERNEL");
    setenv("KIT_TEST_SYSTEM_PACKAGE", "yes", 1);
    EXPECT_EXIT(testkit::test_setting(testkit::KIT_TEST_SYSTEM_PACKAGE),
                ::testing::ExitedWithCode(host::SETTING_REFUSED), "not one of its values \\(1, 0, empty\\)");
    setenv("KIT_TEST_SYSTEM_PACKAGE", "0", 1);
    EXPECT_STREQ(testkit::test_setting(testkit::KIT_TEST_SYSTEM_PACKAGE), "0");
    unsetenv("KIT_TEST_SYSTEM_PACKAGE");
}
