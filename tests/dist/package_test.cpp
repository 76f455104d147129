// cpack -G DEB: the package's files and fields; in CI (root, a throwaway
// machine, KIT_TEST_SYSTEM_PACKAGE=1 from .ci/run) also installed with
// apt-get, run, and removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "kitfiles.h"
#include "testkit.h"

namespace {

const char PACKAGE[] = "fixture-kit";
// The maintainer the test packages are made for (a domain kept for tests).
const char MAINTAINER[] = "Fixture Kit Test <fixture-kit-test@example.org>";

// The command without a maintainer, shared by the normal build, which appends one, and the test
// that expects cpack to refuse. -B puts the output in the test's own folder instead of the build
// tree.
std::vector<std::string> cpack(const std::string &dir)
{
    return {KIT_CPACK, "--config", std::string(KIT_BINARY_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", dir};
}

// Builds the package into `dir`; its path, or "" (with a failure).
std::string build_package(const testkit::TempDir &dir)
{
    std::vector<std::string> argv = cpack(dir.path());
    argv.insert(argv.end(), {"-D", std::string("KIT_PACKAGE_MAINTAINER=") + MAINTAINER});
    kitfiles::run_ok(argv);
    std::string arch = kitfiles::run_ok({"/usr/bin/dpkg", "--print-architecture"});
    // Cuts the newline that would otherwise end up inside the file name: in "amd64\n" the last
    // other character is at 4, so erasing starts at 5. For empty output npos + 1 wraps to 0 and
    // nothing is erased.
    arch.erase(arch.find_last_not_of('\n') + 1);
    const std::string deb =
        dir.file(std::string(PACKAGE) + "_" + KIT_VERSION + "_" + arch + ".deb");
    EXPECT_TRUE(testkit::file_exists(deb)) << deb;
    // A function that returns a value cannot use ASSERT, so the empty path tells the caller to
    // stop.
    return testkit::file_exists(deb) ? deb : "";
}

// "Field: value" lines of dpkg-deb -I.
std::map<std::string, std::string> control_fields(const std::string &info)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        // dpkg-deb indents a field by one space and continuation lines by two, so the second
        // character tells them apart. In " Package: fixture-kit" the colon is at 8: the name is
        // the 7 characters from 1, the value starts at 10. Summary lines that contain ": " also
        // become entries, which does no harm because the tests look fields up by name.
        if (line.size() > 1 && line[0] == ' ' && line[1] != ' ' && colon != std::string::npos)
            fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
    return fields;
}

// The regular files of dpkg-deb -c, as paths below /usr.
std::vector<std::string> package_files(const std::string &listing)
{
    std::vector<std::string> files;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // The path follows " ./" at the end of a listing line, and skipping those three characters
        // leaves "usr/bin/kepmora", with the "usr/" still on it. The leading '-' of the mode
        // column marks a regular file; folders (d) and symbolic links (l) are dropped.
        size_t path = line.find(" ./");
        if (!line.empty() && line[0] == '-' && path != std::string::npos)
            files.push_back(line.substr(path + 3));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Builds the package into `dir` and unpacks its files into `dir`/root; that
// folder, or "" (with a failure).
std::string unpacked_package(const testkit::TempDir &dir)
{
    const std::string deb = build_package(dir);
    if (deb.empty())
        return "";
    // -x only extracts the files: no maintainer script runs and the package is not registered with
    // dpkg, so this needs no root.
    kitfiles::run_ok({"/usr/bin/dpkg-deb", "-x", deb, dir.file("root")});
    return dir.file("root");
}

// Brings the expected list into the form package_files returns. The same prefix on each path
// leaves the sorted order as it was, so no second sort is needed.
std::vector<std::string> under_usr(const std::vector<std::string> &relative)
{
    std::vector<std::string> files;
    for (const std::string &f : relative)
        files.push_back("usr/" + f);
    return files;
}

TEST(Package, HoldsTheDocumentedFilesAndDependsOnLibpci)
{
    testkit::TempDir dir;
    const std::string deb = build_package(dir);
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(package_files(kitfiles::run_ok({"/usr/bin/dpkg-deb", "-c", deb})),
              under_usr(kitfiles::installed(true)));

    // Not const, because operator[] inserts an empty string for a missing field; the checks below
    // then fail with a readable message.
    std::map<std::string, std::string> fields =
        control_fields(kitfiles::run_ok({"/usr/bin/dpkg-deb", "-I", deb}));
    EXPECT_EQ(fields["Package"], PACKAGE);
    EXPECT_EQ(fields["Version"], KIT_VERSION);
    // A build without the Linux programs has its dependencies left unchecked. With them, libpci3
    // must be present or absent exactly as KIT_WITH_LIBPCI says.
    if (KIT_LINUX_PROGRAMS) {
        // libpci only where the Linux programs have its access method.
        EXPECT_EQ(fields["Depends"].find("libpci3") != std::string::npos, bool(KIT_WITH_LIBPCI))
            << fields["Depends"];
        EXPECT_NE(fields["Depends"].find("libc6"), std::string::npos) << fields["Depends"];
    }
    EXPECT_FALSE(fields["Description"].empty());
    EXPECT_EQ(fields["Maintainer"], MAINTAINER);
}

// Every tag lintian finds, at every level it shows (errors, warnings,
// information, pedantic), is a defect of the package, but for the overrides
// it ships.
TEST(Package, LintianFindsNothing)
{
    if (access("/usr/bin/lintian", X_OK) != 0)
        GTEST_SKIP() << "lintian is not installed (tools/setup.sh --test installs it)";
    if (KIT_SANITIZED)
        GTEST_SKIP() << "the sanitizers' build leaves fortify out; the plain build's package is the one checked";
    testkit::TempDir dir;
    const std::string deb = build_package(dir);
    ASSERT_FALSE(deb.empty());
    testkit::RunOptions options;
    options.timeout_seconds = 300;
    options.env["LC_ALL"] = "C";
    testkit::RunResult r = testkit::run({"/usr/bin/lintian", "--info", "--pedantic", deb}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // Reports each output line as its own failure, so one run shows all findings. With --info the
    // explanations are lines too, so a single tag can produce several failures.
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        ADD_FAILURE() << line;
    EXPECT_EQ(r.err.find("E:"), std::string::npos) << r.err;
}

// The changelog of a native package (changelog.gz) opens with the kit's
// version, and is signed by the package's maintainer.
TEST(Package, ChangelogNamesTheVersionAndTheMaintainer)
{
    testkit::TempDir dir;
    const std::string root = unpacked_package(dir);
    ASSERT_FALSE(root.empty());
    const std::string changelog = kitfiles::gunzip(root + "/usr/share/doc/fixture-kit/changelog.gz");
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(changelog.rfind(std::string(PACKAGE) + " (" KIT_VERSION ") unstable; urgency=medium\n", 0), 0u)
        << changelog;
    const std::string signature = std::string("\n -- ") + MAINTAINER + "  ";
    EXPECT_NE(changelog.find(signature), std::string::npos) << changelog;
    // First and last position agree when there is exactly one signature. They would also agree,
    // both npos, when there is none, so the check above is needed as well.
    EXPECT_EQ(changelog.find(signature), changelog.rfind(signature)) << "one release, one signature";
    const std::string readme = testkit::read_file(root + "/usr/share/doc/fixture-kit/README.md");
    EXPECT_NE(readme.find("`/usr/bin/`"), std::string::npos);
    EXPECT_NE(readme.find("`copyright` and `changelog.gz`"), std::string::npos);
}

// The Linux programs as Debian builds them: position-independent, bound at
// start (BIND_NOW) with read-only relocations (RELRO), fortified C library
// calls, no .comment section.
TEST(Package, ProgramsAreHardenedAndStripped)
{
    if (!KIT_LINUX_PROGRAMS)
        GTEST_SKIP() << "the Linux programs are not built (no libpci)";
    if (KIT_SANITIZED)
        GTEST_SKIP() << "the sanitizers' build leaves fortify out";
    testkit::TempDir dir;
    const std::string root = unpacked_package(dir);
    ASSERT_FALSE(root.empty());
    for (const kitfiles::Program &p : kitfiles::PROGRAMS) {
        SCOPED_TRACE(p.name);
        const std::string program = root + "/usr/bin/" + p.name;
        const std::string dynamic = kitfiles::run_ok({"/usr/bin/readelf", "--dynamic", program});
        // This matches readelf's column layout, spaces included; a readelf that lays out its table
        // differently would fail here although the program is unchanged.
        EXPECT_NE(dynamic.find("(FLAGS)              BIND_NOW"), std::string::npos) << dynamic;
        EXPECT_NE(dynamic.find("Flags: NOW PIE"), std::string::npos) << dynamic;
        EXPECT_NE(kitfiles::run_ok({"/usr/bin/readelf", "--program-headers", program}).find("GNU_RELRO"),
                  std::string::npos);
        const std::string symbols = kitfiles::run_ok({"/usr/bin/readelf", "--dyn-syms", "--wide", program});
        // The substring covers the whole family, such as __printf_chk and __fprintf_chk, and one
        // of them is enough. The dynamic symbols are read because .symtab is expected to be gone.
        EXPECT_NE(symbols.find("printf_chk"), std::string::npos) << "no fortified call";
        const std::string sections = kitfiles::run_ok({"/usr/bin/readelf", "--section-headers", "--wide", program});
        // The spaces on both sides make only a whole section name match.
        EXPECT_EQ(sections.find(" .comment "), std::string::npos);
        EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << "not stripped";
    }
}

// Without a maintainer, cpack makes no package and says how to name one.
TEST(Package, WithoutAMaintainerCpackSaysHowToNameOne)
{
    if (std::string(KIT_PACKAGE_MAINTAINER) != "")
        GTEST_SKIP() << "this build names a maintainer: " << KIT_PACKAGE_MAINTAINER;
    testkit::TempDir dir;
    // Calls testkit::run directly, since run_ok would demand one particular status and here any
    // nonzero one will do.
    testkit::RunResult r = testkit::run(cpack(dir.path()));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("The Debian package needs a maintainer"), std::string::npos) << r.err << r.out;
    EXPECT_NE(r.err.find("-DKIT_PACKAGE_MAINTAINER="), std::string::npos) << r.err;
    EXPECT_EQ(kitfiles::run_ok({"/usr/bin/find", dir.path(), "-name", "*.deb"}), "");
}

// The version is joined into the literals at compile time. The space and the underscore after it
// keep a longer number from matching: for version 1.2, a README that says 1.20 would fail.
TEST(Package, TheReadmeStatesTheKitVersion)
{
    const std::string readme = testkit::read_file(std::string(KIT_SOURCE_DIR) + "/README.md");
    EXPECT_NE(readme.find("Kit version " KIT_VERSION " "), std::string::npos);
    EXPECT_NE(readme.find("fixture-kit_" KIT_VERSION "_"), std::string::npos);
}

// Removes the package at the end of the test, whatever happened.
struct RemoveAtEnd {
    // Runs on early returns from a failed ASSERT too. The result is ignored because after a
    // passing test the package is already gone; the test checks its own removal separately.
    ~RemoveAtEnd()
    {
        testkit::RunOptions options;
        options.env["DEBIAN_FRONTEND"] = "noninteractive";
        testkit::run({"/usr/bin/apt-get", "remove", "-y", PACKAGE}, options);
    }
};

bool installed(const std::string &package)
{
    testkit::RunResult r =
        testkit::run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package});
    // The exact text matters: a package removed with its configuration files left behind is still
    // known to dpkg, but with another status. For an unknown package dpkg-query exits with an
    // error.
    return r.status == 0 && r.out == "install ok installed";
}

TEST(Package, InstallsWithAptRunsAndRemovesCleanly)
{
    const char *gate = testkit::test_setting(testkit::KIT_TEST_SYSTEM_PACKAGE);
    // The null check comes first, as a std::string must not be built from a null pointer.
    if (!gate || std::string(gate) != "1")
        GTEST_SKIP() << "installs a package on this machine: only in CI (KIT_TEST_SYSTEM_PACKAGE=1)";
    if (KIT_SANITIZED)
        GTEST_SKIP() << "the plain build's run installs the package; one is enough";
    ASSERT_EQ(geteuid(), 0u) << "apt-get install needs root";
    // These checks come before the machine is changed and before RemoveAtEnd exists, so a package
    // that was already there makes the test fail but is not removed. Files already in place would
    // make the later checks for presence and removal meaningless.
    ASSERT_FALSE(installed(PACKAGE)) << PACKAGE << " is installed already";
    const std::vector<std::string> files = under_usr(kitfiles::installed(true));
    for (const std::string &f : files)
        ASSERT_FALSE(testkit::file_exists("/" + f)) << "/" << f << " exists before the install";

    testkit::TempDir dir;
    const std::string deb = build_package(dir);
    ASSERT_FALSE(deb.empty());
    // apt reads a local package as user _apt when it can.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    // Declared before the install, so that a failed or half-finished one is cleaned up as well.
    RemoveAtEnd remove_at_end;
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["DEBIAN_FRONTEND"] = "noninteractive";
    options.timeout_seconds = 300;
    // The "./" makes apt-get take the argument as a file instead of looking up a package of that
    // name, and it resolves against options.cwd.
    testkit::RunResult r = testkit::run(
        {"/usr/bin/apt-get", "install", "-y", "--no-install-recommends",
         "./" + std::filesystem::path(deb).filename().string()},
        options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(installed(PACKAGE));
    for (const std::string &f : files)
        EXPECT_TRUE(testkit::file_exists("/" + f)) << "/" << f;

    if (KIT_LINUX_PROGRAMS) {
        // A fresh folder as the current one, so the files checked below can only come from this
        // run.
        testkit::TempDir work;
        testkit::RunOptions run_here;
        run_here.cwd = work.path();
        testkit::RunResult k = testkit::run({"/usr/bin/kepmora"}, run_here);
        // Compares just the beginning of the output. Output shorter than the banner gives a
        // shorter string and a plain mismatch, not an exception.
        EXPECT_EQ(k.out.substr(0, kitfiles::banner("Kepmora", "\n").size()),
                  kitfiles::banner("Kepmora", "\n"))
            << k.out << k.err;
        EXPECT_TRUE(testkit::file_exists(work.file("kepmora.log")));
        // This machine's bus decides the store: a save file only when it is whole.
        if (k.status == 0) {
            EXPECT_TRUE(testkit::file_exists(work.file("shed.txt"))) << k.out;
        } else {
            EXPECT_EQ(k.status, 1) << k.out << k.err;
            EXPECT_NE(k.out.find("Nothing was stored"), std::string::npos) << k.out;
            EXPECT_FALSE(testkit::file_exists(work.file("shed.txt"))) << k.out;
        }
        // Checked after both outcomes: this file must not remain whether or not the store
        // succeeded.
        EXPECT_FALSE(testkit::file_exists(work.file("kepmora.$$$")));
        // man -w prints the path of the page instead of showing it, which proves that man finds it
        // where the package put it.
        EXPECT_EQ(kitfiles::run_ok({"/usr/bin/man", "-w", "kepmora"}),
                  "/usr/share/man/man8/kepmora.8.gz\n");
    }

    // The removal under test, with its status checked, unlike the one in RemoveAtEnd.
    r = testkit::run({"/usr/bin/apt-get", "remove", "-y", PACKAGE}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(installed(PACKAGE));
    for (const std::string &f : files)
        EXPECT_FALSE(testkit::file_exists("/" + f)) << "/" << f << " is left after the removal";
    // The list above names only files, so the package's own folders need a check of their own.
    for (const char *folder : {"/usr/share/fixture-kit", "/usr/share/doc/fixture-kit"})
        EXPECT_FALSE(testkit::file_exists(folder)) << folder << " is left after the removal";
}

}  // namespace
