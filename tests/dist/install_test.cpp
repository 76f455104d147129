// cmake --install into a temporary prefix: the files where the README says,
// the installed Linux programs, the manual pages.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kitfiles.h"
#include "testkit.h"

namespace {

// An installation of the build into a prefix of its own.
class Install : public ::testing::Test {
protected:
    // GoogleTest builds a new Install object for each TEST_F, so each test installs again into a
    // prefix of its own and can't see files left by another. This runs even for the tests that
    // skip themselves, since the skip sits in the test body.
    void SetUp() override
    {
        prefix = dir.file("prefix");
        kitfiles::run_ok({KIT_CMAKE, "--install", KIT_BINARY_DIR, "--prefix", prefix});
    }
    testkit::TempDir dir;
    std::string prefix;
};

TEST_F(Install, PutsTheDocumentedFilesUnderThePrefixAndNoSimulatedProgram)
{
    // An equality of whole lists, so an extra file under the prefix fails as surely as a missing
    // one. A newly installed file therefore has to be added to kitfiles::installed() too.
    EXPECT_EQ(kitfiles::files_under(prefix), kitfiles::installed());
    for (const std::string &name : kitfiles::FLOPPY)
        EXPECT_EQ(testkit::read_file(prefix + "/share/fixture-kit/dos/" + name),
                  testkit::read_file(std::string(KIT_DOS_DIR) + "/" + name))
            << name;
    EXPECT_EQ(testkit::read_file(prefix + "/share/fixture-kit/dos/KIT.IMG"),
              testkit::read_file(std::string(KIT_DOS_DIR) + "/KIT.IMG"));
}

// The installed programs are the Linux ones: kepmora reads this machine's
// own PCI functions (a simulated one would make a fixture file) and never
// writes to them; fixkit-savefile needs nothing but files.
TEST_F(Install, InstalledProgramsRunOnThisMachine)
{
    if (!KIT_LINUX_PROGRAMS)
        GTEST_SKIP() << "the Linux programs are not built (no libpci)";
    testkit::TempDir work;
    testkit::RunOptions options;
    options.cwd = work.path();
    testkit::RunResult r = testkit::run({prefix + "/bin/kepmora", "card.txt"}, options);
    EXPECT_EQ(r.out.substr(0, kitfiles::banner("Kepmora", "\n").size()),
              kitfiles::banner("Kepmora", "\n"))
        << r.out << r.err;
    const std::string code = testkit::read_file(work.file("kepmora.log"));
    EXPECT_TRUE(std::regex_match(code, std::regex("0x[0-9A-F]{4}"))) << code;
    EXPECT_EQ(r.status, code == "0x0000" ? 0 : 1) << code;
    // Only a store that succeeded is put in place (this machine has no
    // fixture, most likely); no temporary file is left either way.
    EXPECT_EQ(testkit::file_exists(work.file("card.txt")), code == "0x0000") << r.out;
    EXPECT_FALSE(testkit::file_exists(work.file("kepmora.$$$")));
    EXPECT_FALSE(testkit::file_exists(work.file("fixture.txt")));

    testkit::RunResult help = testkit::run({prefix + "/bin/fixkit-savefile", "--help"}, options);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: fixkit-savefile ", 0), 0u) << help.out;

    // fixkit-cycle runs the installed tools beside it. With COM1 a device
    // that is not there, nothing past the store and the off can run (no
    // restore on this machine): the store fails here, or the off does.
    testkit::TempDir soak;
    options.cwd = soak.path();
    options.env["KIT_COM1"] = soak.file("no-such-tty");
    r = testkit::run({prefix + "/bin/fixkit-cycle", "COM1", "1", "3"}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.find("stopped: the store failed\n") != std::string::npos ||
                r.out.find("stopped: at cycle 1, the slot could not be switched off\n") != std::string::npos)
        << r.out;
    EXPECT_FALSE(testkit::file_exists(soak.file("relanto.log")));
    EXPECT_EQ(testkit::read_file(soak.file("summary.txt")), r.out);
}

// The installed README speaks of the installation, not of a build folder.
TEST_F(Install, TheReadmeNamesTheInstalledPaths)
{
    const std::string readme = testkit::read_file(prefix + "/share/doc/fixture-kit/README.md");
    EXPECT_EQ(readme.rfind("# Fixture kit " KIT_VERSION "\n", 0), 0u) << readme.substr(0, 80);
    // The prefix is a fresh temporary folder known only to the install step, so these paths can be
    // in the README only if that step filled them in.
    for (const std::string &path : {prefix + "/bin/", prefix + "/share/man/man8/", prefix + "/share/fixture-kit/dos/",
                                    prefix + "/share/doc/fixture-kit/", prefix + "/share/fixture-kit/dos/KIT.IMG"})
        EXPECT_NE(readme.find(path), std::string::npos) << path;
    EXPECT_EQ(readme.find("build/"), std::string::npos);
    EXPECT_EQ(readme.find("@"), std::string::npos) << "a placeholder left unfilled";
    EXPECT_EQ(readme.find("changelog"), std::string::npos) << "the changelog is the package's alone";
}

TEST_F(Install, ManualPagesRenderWithoutWarnings)
{
    if (!KIT_LINUX_PROGRAMS)
        GTEST_SKIP() << "the Linux programs are not built (no libpci)";
    for (const kitfiles::Program &p : kitfiles::PROGRAMS) {
        const std::string name = p.name;
        const std::string page = prefix + "/share/man/man" + p.section + "/" + name + "." + p.section + ".gz";
        testkit::RunOptions options;
        // The C locale keeps man's output in ASCII, which the plain hyphen in the NAME pattern
        // below relies on.
        options.env["LC_ALL"] = "C";
        options.input = kitfiles::gunzip(page);
        // With -z groff formats the page but prints nothing, and -ww turns on its warnings, so the
        // page passes only if stderr stays empty.
        testkit::RunResult lint = testkit::run({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", "-"}, options);
        // The same options serve man next, which reads the page from its path and not from stdin.
        options.input.clear();
        EXPECT_EQ(lint.status, 0) << name;
        EXPECT_EQ(lint.err, "") << name;

        options.env["MANWIDTH"] = "80";
        options.env["MANPAGER"] = "cat";
        testkit::RunResult man = testkit::run({"/usr/bin/man", "--warnings", "-l", page}, options);
        EXPECT_EQ(man.status, 0) << name << "\n" << man.err;
        EXPECT_EQ(man.err, "") << name;
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(toupper(c));
        // A position of 0 means the output opens with the page header: name kepmora in section 8
        // would need "KEPMORA(8)".
        EXPECT_EQ(man.out.rfind(upper + "(" + p.section + ")", 0), 0u) << man.out;
        EXPECT_TRUE(std::regex_search(man.out, std::regex("NAME\n +" + name + " +- ")))
            << man.out;
        for (const std::string &part :
             {std::string("SYNOPSIS"), std::string("EXIT STATUS"), std::string("fixture-kit " KIT_VERSION)})
            EXPECT_NE(man.out.find(part), std::string::npos) << name << " lacks " << part;
    }
}

}  // namespace
