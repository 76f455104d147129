// Where and how the fixture is kept: only regular files (a symbolic link
// stands for its target), read and written a part at a time, no file beyond
// the size limit, nothing saved that would not load, read-only files left
// alone, modes kept, no temporaries left by a run killed while it saved, and
// runs whose save failed ending with exit status 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "fixture_text.h"
#include "model.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using sim::Fixture;
using testkit::RunResult;

class FixtureStorage : public ::testing::Test {
protected:
    RunResult run(const std::string &program, const std::vector<std::string> &args)
    {
        testkit::SimFolder sim{dir.path()};
        sim.timeout_seconds = 20;
        return sim.run(program, args);
    }
    RunResult fixture(const std::vector<std::string> &args) { return run("fixture", args); }
    // {"fixture", "show"}, {"kepmora"}, ...
    RunResult run(const std::vector<std::string> &words)
    {
        return run(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    }
    std::string path(const std::string &name = "fixture.txt") const { return dir.file(name); }
    std::string text(const std::string &name = "fixture.txt") const { return testkit::read_file(path(name)); }
    sim::FixtureFile::Load load(sim::Fixture *fx, const std::string &name = "fixture.txt") const
    {
        std::string error;
        return sim::FixtureFile(path(name)).load(fx, &error);
    }
    bool slot1_on(const std::string &name = "fixture.txt") const
    {
        sim::Fixture fx;
        EXPECT_EQ(load(&fx, name), sim::FixtureFile::Loaded);
        return fx.slot_power[1];
    }
    // Every name in the folder but the fixture, its lock and `keep`.
    std::vector<std::string> leftovers(const std::vector<std::string> &keep = {}) const
    {
        std::vector<std::string> out;
        for (const fs::directory_entry &e : fs::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            if (name != "fixture.txt" && name != "fixture.txt.lock" &&
                std::find(keep.begin(), keep.end(), name) == keep.end())
                out.push_back(name);
        }
        return out;
    }
    // The default fixture before its bus scan recorded any master abort, so
    // that each of kChangingRuns, a store too, changes it.
    void init_unscanned()
    {
        sim::Fixture fx = sim::default_fixture();
        for (sim::Function &f : fx.functions)
            if (f.is_bridge())
                f.value[sim::MASTER_ABORT_BYTE] &= (uint8_t)~sim::MASTER_ABORT_BIT;
        std::string error;
        ASSERT_TRUE(sim::FixtureFile(path()).save(fx, &error)) << error;
    }
    mode_t mode(const std::string &name = "fixture.txt") const
    {
        struct stat st;
        EXPECT_EQ(lstat(path(name).c_str(), &st), 0) << name;
        return st.st_mode;
    }

    testkit::TempDir dir;
};

// Runs that change the fixture, and the tools, which save it at their end.
const std::vector<std::vector<std::string>> kChangingRuns = {
    {"fixture", "power", "1", "off"}, {"fixture", "fault", "no-card"}, {"kepmora"}, {"dorvik", "/C1", "/S1", "/OFF"}};

// A path that is no regular file is refused, by the fixture command and by
// the tools, before anything is done, and is left as it was.
TEST_F(FixtureStorage, OnlyARegularFileIsAFixture)
{
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> make;  // false: not possible here
        const char *message;
    };
    const std::vector<Case> cases = {
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, "not a regular file"},
        {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, "not a regular file"},
        {"link to a FIFO",
         [](const std::string &p) { return mkfifo((p + ".fifo").c_str(), 0644) == 0 && symlink("fixture.txt.fifo", p.c_str()) == 0; },
         "not a regular file"},
        // Without the check, a read that never ends.
        {"link to /dev/zero", [](const std::string &p) { return symlink("/dev/zero", p.c_str()) == 0; },
         "not a regular file"},
        // A null device of this folder's own: without the check it is
        // replaced by a regular file.
        {"character device",
         [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "not a regular file"},
        {"link loop", [](const std::string &p) { return symlink("fixture.txt", p.c_str()) == 0; },
         "Too many levels of symbolic links"},
        // Sparse: 17 MiB on disk in no blocks.
        {"file beyond the limit",
         [](const std::string &p) {
             testkit::write_file(p, "");
             return truncate(p.c_str(), (off_t)sim::kFixtureFileLimit + 1) == 0;
         },
         "larger than 16 MiB"},
    };
    for (const Case &c : cases) {
        fs::remove_all(path());
        fs::remove_all(path("fixture.txt.fifo"));
        if (!c.make(path())) {
            std::cout << "[ note ] no " << c.what << " here: " << strerror(errno) << "\n";
            continue;
        }
        struct stat before;
        ASSERT_EQ(lstat(path().c_str(), &before), 0);
        for (const std::vector<std::string> &words : kChangingRuns) {
            RunResult r = run(words);
            EXPECT_EQ(r.status, 2) << c.what << ": " << words[0] << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(r.out, "") << c.what << ": " << words[0];
        }
        struct stat after;
        ASSERT_EQ(lstat(path().c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
        // init --force does not replace it either.
        EXPECT_EQ(fixture({"init", "--force"}).status, 2) << c.what;
        ASSERT_EQ(lstat(path().c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    }
}

// The lock is a regular file of its own. A symbolic link planted in its
// place is never followed (a run as root would create the link's target
// anywhere), and nothing but a regular file is taken: each run is refused
// with exit status 2 and leaves the fixture, the lock's path and the link's
// target as they were.
TEST_F(FixtureStorage, TheLockIsOnlyARegularFile)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    const std::string fixture_text = text();
    const std::string lock = path("fixture.txt.lock"), elsewhere = path("elsewhere");
    struct Case {
        const char *what;
        std::function<bool()> make;
    };
    const std::vector<Case> cases = {
        {"link to nothing yet", [&] { return symlink(elsewhere.c_str(), lock.c_str()) == 0; }},
        {"link to a file",
         [&] {
             testkit::write_file(elsewhere, "kept\n");
             return symlink(elsewhere.c_str(), lock.c_str()) == 0;
         }},
        {"link to itself", [&] { return symlink("fixture.txt.lock", lock.c_str()) == 0; }},
        {"FIFO", [&] { return mkfifo(lock.c_str(), 0644) == 0; }},
        {"folder", [&] { return mkdir(lock.c_str(), 0755) == 0; }},
        {"character device", [&] { return mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    };
    for (const Case &c : cases) {
        fs::remove_all(lock);
        fs::remove_all(elsewhere);
        if (!c.make()) {
            std::cout << "[ note ] no " << c.what << " here: " << strerror(errno) << "\n";
            continue;
        }
        struct stat before;
        ASSERT_EQ(lstat(lock.c_str(), &before), 0);
        bool had_target = testkit::file_exists(elsewhere);
        std::vector<std::vector<std::string>> runs = kChangingRuns;
        runs.push_back({"fixture", "serve", "--controller", "127.0.0.1:0"});
        for (const std::vector<std::string> &words : runs) {
            RunResult r = run(words);
            EXPECT_EQ(r.status, 2) << c.what << ": " << words[0] << "\n" << r.err;
            const char *refusal = "fixture.txt.lock: not a regular file; the fixture's lock is a regular file, never a link";
            EXPECT_NE(r.err.find(refusal), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(r.out, "") << c.what << ": " << words[0];
        }
        struct stat after;
        ASSERT_EQ(lstat(lock.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(testkit::file_exists(elsewhere), had_target) << c.what;
        if (had_target) {
            EXPECT_EQ(testkit::read_file(elsewhere), "kept\n") << c.what;
        }
        EXPECT_EQ(text(), fixture_text) << c.what;
    }
}

// A symbolic link stands for its target: the target is read and replaced,
// the lock and temporaries sit beside it, the link stays a link.
TEST_F(FixtureStorage, SymbolicLinkIsFollowedToItsTarget)
{
    ASSERT_TRUE(fs::create_directory(path("real")));
    struct Case {
        const char *what;
        std::string link;         // what fixture.txt points to
        std::string second_link;  // "" or what real/link.txt points to
    };
    const std::vector<Case> cases = {
        {"relative link", "real/fix.txt", ""},
        {"absolute link", path("real/fix.txt"), ""},
        {"link to a link", "real/link.txt", "fix.txt"},
    };
    for (const Case &c : cases) {
        fs::remove(path());
        fs::remove(path("real/link.txt"));
        fs::remove(path("real/fix.txt"));
        ASSERT_EQ(symlink(c.link.c_str(), path().c_str()), 0);
        if (!c.second_link.empty()) {
            ASSERT_EQ(symlink(c.second_link.c_str(), path("real/link.txt").c_str()), 0);
        }
        // A dangling link: the default fixture is created at its target.
        RunResult r = fixture({"power", "1", "off"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(fs::is_symlink(path())) << c.what;
        EXPECT_FALSE(slot1_on("real/fix.txt")) << c.what;
        ASSERT_EQ(run("dorvik", {"/C1", "/S1", "/ON"}).status, 0) << c.what;
        EXPECT_TRUE(fs::is_symlink(path())) << c.what;
        EXPECT_TRUE(slot1_on("real/fix.txt")) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("real/fix.txt")))) << c.what;
        EXPECT_TRUE(testkit::file_exists(path("real/fix.txt.lock"))) << c.what;
        EXPECT_EQ(leftovers({"real", "kepmora.log", "shed.txt"}), std::vector<std::string>{}) << c.what;
        std::vector<std::string> in_real;
        for (const fs::directory_entry &e : fs::directory_iterator(path("real")))
            in_real.push_back(e.path().filename().string());
        std::sort(in_real.begin(), in_real.end());
        std::vector<std::string> expected = {"fix.txt", "fix.txt.lock"};
        if (!c.second_link.empty())
            expected.push_back("link.txt");
        EXPECT_EQ(in_real, expected) << c.what;
    }
}

// Root follows another user's link in a sticky world-writable folder no
// more than the kernel's fs.protected_symlinks would: `init --force`
// through it replaces nothing, a tool given a dangling one makes neither
// the fixture nor its lock where it points; exit status 2 for each. Root's
// own link there is followed.
TEST_F(FixtureStorage, NoOtherUsersLinkInAStickyFolderIsFollowed)
{
    if (!testkit::plant_other_users_links(dir, "root's own\n"))
        GTEST_SKIP() << "needs root, to give a link another owner";
    auto in_private = [&] {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(path("private")))
            names.push_back(e.path().filename().string());
        return names;
    };
    const struct {
        std::string fixture;
        std::vector<std::string> run;
    } cases[] = {
        {"pub/link", {"fixture", "init", "--force"}},
        {"pub/link", {"dorvik", "/C1", "/S1", "/OFF"}},
        {"pub/dangling", {"dorvik", "/C1", "/S1", "/OFF"}},
        {"pub/dangling", {"fixture", "serve", "--controller", "127.0.0.1:0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture + " " + c.run[0] + " " + c.run[1]);
        testkit::SimFolder sim{dir.path(), path(c.fixture)};
        sim.timeout_seconds = 20;
        RunResult r = sim.run(c.run[0], std::vector<std::string>(c.run.begin() + 1, c.run.end()));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(path(c.fixture) + ": " + path(c.fixture) +
                             " is another user's symbolic link in the sticky world-writable folder " + path("pub") +
                             ": not followed"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(text("private/root.txt"), "root's own\n");
        EXPECT_EQ(in_private(), std::vector<std::string>{"root.txt"});
    }
    ASSERT_EQ(lchown(path("pub/dangling").c_str(), 0, 0), 0);
    testkit::SimFolder sim{dir.path(), path("pub/dangling")};
    RunResult r = sim.run("dorvik", {"/C1", "/S1", "/OFF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(slot1_on("private/new.txt"));
}

// An empty fixture file, or one of comments alone, is malformed, not a
// fixture without functions.
TEST_F(FixtureStorage, EmptyFileIsMalformed)
{
    for (const std::string &content : {std::string(""), std::string("# nothing yet\n\n"), std::string("controller COM1\npower 1 on\n")}) {
        testkit::write_file(path(), content);
        for (const std::vector<std::string> &words :
             {std::vector<std::string>{"fixture", "show"}, {"kepmora"}, {"relanto"}, {"dorvik", "/C1", "/S1", "/OFF"}}) {
            RunResult r = run(words);
            EXPECT_EQ(r.status, 2) << words[0] << " on '" << content << "'";
            EXPECT_EQ(r.err.rfind("fixture.txt: no PCI function", 0), 0u) << r.err;
            EXPECT_EQ(r.out, "") << words[0];
        }
        EXPECT_EQ(text(), content);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    ASSERT_EQ(fixture({"init", "--force"}).status, 0);
    EXPECT_EQ(text(), sim::format_fixture(sim::default_fixture()));
}

// A header type 0 dump into the first bridge would leave the second bridge
// behind a function that is no bridge: refused, and everything still loads.
TEST_F(FixtureStorage, ImportThatWouldNotLoadIsRefused)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    std::string before = text();
    std::string dump = std::string(SIM_TEST_DATA) + "/lspci-xxx.txt";
    RunResult r = fixture({"import", "00:05.0", dump, "--from", "00:00.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("function 05.0/08.0 sits behind 05.0, which is not a PCI-to-PCI bridge"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
    EXPECT_EQ(text(), before);
    EXPECT_EQ(run("kepmora", {}).status, 0);
    // A dump into a function with nothing behind it is taken.
    EXPECT_EQ(fixture({"import", "02:04.0", dump, "--from", "00:00.0"}).status, 0);
    sim::Fixture fx;
    EXPECT_EQ(load(&fx), sim::FixtureFile::Loaded);
}

// No save writes what the load would refuse.
TEST_F(FixtureStorage, SaveRefusesAFixtureThatWouldNotLoad)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    std::string before = text();
    struct Case {
        const char *what;
        std::function<void(sim::Fixture *)> change;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"no function", [](sim::Fixture *fx) { fx->functions.clear(); }, "no PCI function"},
        {"first bridge made a plain function",
         [](sim::Fixture *fx) { fx->functions[fx->find("05.0")].value[KIT_REG_HEADER_TYPE] = 0x00; },
         "not a PCI-to-PCI bridge"},
        {"function twice",
         [](sim::Fixture *fx) { fx->functions.push_back(fx->functions[fx->find("05.0/08.0/00.1")]); },
         "given twice"},
    };
    for (const Case &c : cases) {
        sim::Fixture fx = sim::default_fixture();
        c.change(&fx);
        std::string error;
        EXPECT_FALSE(sim::FixtureFile(path()).save(fx, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(text(), before) << c.what;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file its owner made read-only does not change; a saved file keeps the
// mode, and when root saves it, the owner, of the file it replaces.
TEST_F(FixtureStorage, ReadOnlyFileIsLeftAndModesAreKept)
{
    init_unscanned();
    ASSERT_EQ(chmod(path().c_str(), 0444), 0);
    std::string before = text();
    for (const std::vector<std::string> &words : kChangingRuns) {
        RunResult r = run(words);
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_NE(r.err.find("fixture.txt: read-only; the change is not saved"), std::string::npos) << r.err;
        EXPECT_EQ(text(), before) << words[0];
        EXPECT_EQ(mode() & 07777, 0444u) << words[0];
    }
    // Reading it is fine.
    EXPECT_EQ(fixture({"show", "--topology"}).status, 0);
    EXPECT_EQ(leftovers({"kepmora.log", "shed.txt"}), std::vector<std::string>{});

    for (mode_t m : {0600u, 0640u, 0664u, 0604u}) {
        ASSERT_EQ(chmod(path().c_str(), m), 0);
        ASSERT_EQ(fixture({"fault", "no-card"}).status, 0);
        EXPECT_EQ(mode() & 07777, m);
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(fixture({"power", "2", "on"}).status, 0);
        struct stat st;
        ASSERT_EQ(stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// A run that cannot save the fixture at its end says so and ends with exit
// status 2, whatever it printed before; the fixture keeps its old state.
// (A folder in place of the temporary file makes every save fail, for root
// too.)
TEST_F(FixtureStorage, RunWhoseSaveFailsExitsTwo)
{
    init_unscanned();
    ASSERT_EQ(mkdir(path("fixture.txt.tmp").c_str(), 0755), 0);
    std::string before = text();
    RunResult r = run("dorvik", {"/C1", "/S1", "/OFF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Slot[1] OFF --> OK\x06\n");  // the reply as it came, stop character too
    EXPECT_NE(r.err.find("fixture.txt: cannot save"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("this run's changes to the simulated fixture are lost"), std::string::npos) << r.err;
    EXPECT_TRUE(slot1_on());
    for (const std::vector<std::string> &words : kChangingRuns) {
        r = run(words);
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_NE(r.err.find("cannot save"), std::string::npos) << words[0] << ": " << r.err;
        EXPECT_EQ(text(), before) << words[0];
    }
    // The command prints what it did only once it is saved.
    EXPECT_EQ(fixture({"power", "1", "off"}).out, "");
    ASSERT_EQ(rmdir(path("fixture.txt.tmp").c_str()), 0);
    EXPECT_EQ(fixture({"power", "1", "off"}).out, "slot 1 off\n");
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd)
{
    // Under AddressSanitizer, a kill that lands while the leak check at exit
    // has stopped the program makes that check report a lost thread; a run
    // that is killed has nothing to check.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan ? asan : "") + ":detect_leaks=0";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        setenv("PCIFIX_FIXTURE", "fixture.txt", 1);
        setenv("PCIFIX_WAITS", "record", 1);
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// kill -9 at random moments of runs that save the fixture: after every kill
// the fixture loads, and the next run clears what a killed save left.
TEST_F(FixtureStorage, KilledSavesLeaveALoadableFixtureAndNoTemporaries)
{
    ASSERT_EQ(fixture({"init"}).status, 0);
    const std::vector<std::vector<std::string>> runs = {
        {testkit::sim_program("fixture"), "power", "1", "off"},
        {testkit::sim_program("fixture"), "power", "1", "on"},
        {testkit::sim_program("kepmora")},
        {testkit::sim_program("dorvik"), "/C1", "/S1", "/ON"},
    };
    // How long a run takes here, so that the kills spread over whole runs.
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        int status;
        waitpid(spawn(runs[i % runs.size()], dir.path()), &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << runs[i % runs.size()][0];
    }
    long run_us = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - started).count() / 6;
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, run_us + run_us / 4);
    const int kKills = 300;
    int killed = 0, cut_saves = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Past kKills only while no kill has yet landed inside a save (a busy
    // machine can shift every kill off the save).
    for (int i = 0; (i < kKills || cut_saves == 0) && std::chrono::steady_clock::now() < deadline; ++i) {
        pid_t pid = spawn(runs[i % runs.size()], dir.path());
        usleep((useconds_t)delay(random));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++killed;
        if (testkit::file_exists(path("fixture.txt.tmp")))
            ++cut_saves;
        sim::Fixture fx;
        std::string error;
        ASSERT_EQ(sim::FixtureFile(path()).load(&fx, &error), sim::FixtureFile::Loaded)
            << "after kill " << i << ": " << error;
        // kepmora.$$$: the store of a killed kepmora, taken anew by the next.
        std::vector<std::string> left =
            leftovers({"fixture.txt.tmp", "kepmora.log", "shed.txt", "shed.bak", "kepmora.$$$"});
        ASSERT_EQ(left, std::vector<std::string>{}) << "after kill " << i;
    }
    ASSERT_EQ(fixture({"show", "--topology"}).status, 0);
    EXPECT_EQ(leftovers({"kepmora.log", "shed.txt", "shed.bak", "kepmora.$$$"}), std::vector<std::string>{});
    std::cout << "[ note ] " << killed << " runs killed, " << cut_saves << " of them inside a save (run "
              << run_us << " us)\n";
    EXPECT_GT(killed, kKills / 4);
    EXPECT_GT(cut_saves, 0) << "no kill landed inside a save: the test proved nothing";
}

// A file is written and read a part at a time: lines, CR LF pairs and a
// last line without its line end that fall across the parts read the same,
// and a malformed line far into the file is named by its number.
TEST(FixtureFile, LoadsALargeFileAsItsText)
{
    Fixture fx = sim::default_fixture();
    const sim::Function card = fx.functions.back();
    for (int dev = 5; dev < 32; ++dev)
        for (int fn = 0; fn < 8; ++fn) {
            sim::Function f = card;
            char path[32];
            snprintf(path, sizeof path, "05.0/08.0/%02x.%d", dev, fn);
            f.path = path;
            f.value[0x2C] = (uint8_t)dev;
            f.w1c[0x07] = (uint8_t)fn;
            fx.functions.push_back(f);
        }
    std::string error;
    ASSERT_TRUE(fx.link(&error)) << error;
    const std::string text = sim::format_fixture(fx);
    ASSERT_GT(text.size(), 4u * 65536);
    testkit::TempDir dir;
    const std::string path = dir.file("fixture.txt");
    // Saved a part at a time, it is that text.
    ASSERT_TRUE(sim::FixtureFile(path).save(fx, &error)) << error;
    EXPECT_EQ(testkit::read_file(path), text);
    for (const std::string &written : {text, testkit::crlf(text), text.substr(0, text.size() - 1),
                                       "#" + std::string(100000, '-') + "\n" + text}) {
        testkit::write_file(path, written);
        Fixture loaded;
        ASSERT_EQ(sim::FixtureFile(path).load(&loaded, &error), sim::FixtureFile::Loaded) << error;
        EXPECT_EQ(sim::format_fixture(loaded), text);
    }
    size_t at = text.find("\n20: ", text.size() / 2);
    int line = 2;
    for (size_t i = 0; i < at; ++i)
        line += text[i] == '\n';
    std::string broken = text;
    broken[at + 5] = 'x';
    testkit::write_file(path, broken);
    Fixture loaded;
    EXPECT_EQ(sim::FixtureFile(path).load(&loaded, &error), sim::FixtureFile::Malformed);
    EXPECT_NE(error.find("fixture.txt:" + std::to_string(line) + ": register row 20: 'x"), std::string::npos)
        << error;
}

// A fixture whose text would pass the file size limit is not saved: the file
// keeps what it held and no temporary is left.
TEST(FixtureFile, SaveRefusesATextBeyondTheSizeLimit)
{
    Fixture fx = sim::default_fixture();
    const sim::Function bridge = fx.functions[fx.find("05.0")];
    const sim::Function card = fx.functions.back();
    for (int dev = 8; dev < 28; ++dev) {
        char path[32];
        snprintf(path, sizeof path, "%02x.0", dev);
        sim::Function b = bridge;
        b.path = path;
        fx.functions.push_back(b);
        for (int devfn = 0; devfn < 256; ++devfn) {
            sim::Function f = card;
            snprintf(path, sizeof path, "%02x.0/%02x.%d", dev, devfn >> 3, devfn & 7);
            f.path = path;
            fx.functions.push_back(f);
        }
    }
    std::string error;
    ASSERT_TRUE(fx.link(&error)) << error;
    ASSERT_GT(sim::format_fixture(fx).size(), sim::kFixtureFileLimit);
    testkit::TempDir dir;
    sim::FixtureFile file(dir.file("fixture.txt"));
    ASSERT_TRUE(file.save(sim::default_fixture(), &error)) << error;
    const std::string before = testkit::read_file(dir.file("fixture.txt"));
    EXPECT_FALSE(file.save(fx, &error));
    EXPECT_NE(error.find("not saved, it would not load"), std::string::npos) << error;
    EXPECT_NE(error.find("larger than 16 MiB"), std::string::npos) << error;
    EXPECT_EQ(testkit::read_file(dir.file("fixture.txt")), before);
    EXPECT_FALSE(testkit::file_exists(dir.file("fixture.txt.tmp")));
}

}  // namespace
