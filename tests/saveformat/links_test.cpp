// The links that replacing a file follows (fixkit-savefile -o, the fixture
// file): those the kernel follows with fs.protected_symlinks set. Where it
// is set on this machine, the kernel's own verdict is held against each
// case too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "saveformat.h"
#include "testkit.h"

namespace {

struct LinkCase {
    const char *name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    uid_t follower;    // the process's user
    bool via_own_link; // reached through a link of the follower's elsewhere
    bool followed;
};

const LinkCase kCases[] = {
    {"another user's link in a sticky world-writable folder", 01777, 0, 65534, 0, false, false},
    {"reached through a link of the follower's", 01777, 0, 65534, 0, true, false},
    {"the follower's own link there", 01777, 0, 0, 0, false, true},
    {"the folder owner's link there", 01777, 65534, 65534, 0, false, true},
    {"a world-writable folder without the sticky bit", 0777, 0, 65534, 0, false, true},
    {"a sticky folder that only its owner writes", 01755, 0, 65534, 0, false, true},
    {"a user following a link of its own", 01777, 0, 65534, 65534, false, true},
    {"a user following a third user's link", 01777, 0, 65533, 65534, false, false},
    {"a user following root's link in root's folder", 01777, 0, 0, 65534, false, true},
};

bool kernel_protects_links()
{
    try {
        return testkit::read_file("/proc/sys/fs/protected_symlinks") == "1\n";
    } catch (const std::exception &) {
        return false;
    }
}

TEST(FollowLinks, FollowsWhatTheKernelFollows)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give links and folders other owners";
    const bool kernel = kernel_protects_links();
    if (!kernel)
        std::cout << "[ note ] fs.protected_symlinks is not set here: the kernel's verdict is not compared\n";
    for (const LinkCase &c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string target = dir.file("target.txt"), folder = dir.file("pub"), link = folder + "/link";
        testkit::write_file(target, "kept\n");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(symlink("../target.txt", link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        std::string path = link;
        if (c.via_own_link) {
            path = dir.file("mine");
            ASSERT_EQ(symlink("pub/link", path.c_str()), 0);
            ASSERT_EQ(lchown(path.c_str(), c.follower, c.follower), 0);
        }
        // Followed as the follower, in a child process of its user: 0 when
        // followed to the target, 1 refused, 2 another target; 4 added when
        // the kernel refuses to follow it.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setegid(c.follower) != 0 || seteuid(c.follower) != 0)
                _exit(99);
            std::string got, error;
            struct stat want, at;
            int result = !saveformat::follow_links(path, &got, &error) ? 1
                         : lstat(got.c_str(), &at) == 0 && stat(target.c_str(), &want) == 0 &&
                                 at.st_ino == want.st_ino && S_ISREG(at.st_mode)
                             ? 0
                             : 2;
            if (result == 1 && error != link + " is another user's symbolic link in the sticky world-writable folder " +
                                              folder + ": not followed")
                result = 3;
            int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0 && errno == EACCES)
                result += 4;
            _exit(result);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        int result = WEXITSTATUS(status);
        ASSERT_NE(result, 99) << "cannot become user " << c.follower;
        EXPECT_EQ(result & 3, c.followed ? 0 : 1);
        if (kernel) {
            EXPECT_EQ((result & 4) != 0, !c.followed) << "the kernel's verdict differs";
        }
        EXPECT_EQ(testkit::read_file(target), "kept\n");
    }
}

// Without links, and with links of any owner outside such folders, the path
// is what it was, its links followed as before.
TEST(FollowLinks, PlainPathsAndChainsAreFollowedAsBefore)
{
    testkit::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../real.txt", dir.file("sub/link").c_str()), 0);
    ASSERT_EQ(symlink("sub/link", dir.file("first").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("absent.txt").c_str(), dir.file("dangling").c_str()), 0);
    const struct {
        std::string path, target;
    } cases[] = {
        {dir.file("plain.txt"), dir.file("plain.txt")},
        {dir.file("first"), dir.file("sub/../real.txt")},
        {dir.file("dangling"), dir.file("absent.txt")},
        {"relative.txt", "relative.txt"},
    };
    for (const auto &c : cases) {
        std::string got, error;
        EXPECT_TRUE(saveformat::follow_links(c.path, &got, &error)) << c.path << ": " << error;
        EXPECT_EQ(got, c.target);
    }
}

}  // namespace
