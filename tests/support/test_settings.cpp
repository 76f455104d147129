// The tests' table of settings (test_settings.h).
#include "test_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testkit {

namespace {

// A file given in place of the build's own: it must be there.
bool readable_file(const char *value, std::string *why)
{
    struct stat st;
    // An empty value passes without a look at the disk, because it stands for the default, which
    // test_setting_or puts in its place.
    if (!*value)
        return true;
    if (stat(value, &st) != 0) {
        *why = std::string("cannot be read (") + strerror(errno) + ")";
        return false;
    }
    // stat follows symbolic links, so a link to a regular file will do; a folder is refused even
    // if it is readable.
    if (!S_ISREG(st.st_mode) || access(value, R_OK) != 0) {
        *why = "not a file this user may read";
        return false;
    }
    return true;
}

// `words` ends with a null pointer, and an empty value is accepted only if "" is among the words.
// The list for the message grows during the search, so it is complete when nothing matched: {"1",
// "0", ""} gives "1, 0, empty".
bool one_of(const char *value, const char *const *words, std::string *why)
{
    std::string list;
    for (const char *const *w = words; *w; ++w) {
        if (strcmp(value, *w) == 0)
            return true;
        list += std::string(list.empty() ? "" : ", ") + (**w ? *w : "empty");
    }
    *why = "not one of its values (" + list + ")";
    return false;
}

bool package_gate(const char *value, std::string *why)
{
    static const char *const words[] = {"1", "0", "", nullptr};
    return one_of(value, words, why);
}

bool fuzz_trace(const char *value, std::string *why)
{
    static const char *const words[] = {"1", "2", "", nullptr};
    return one_of(value, words, why);
}

}  // namespace

// test_setting indexes this table by TestSetting, so the rows must stand in the order of the enum.
// A row with a null check, as KIT_KEEP_TMP has, takes any value.
const host::SettingRow TEST_SETTINGS[TEST_SETTING_COUNT] = {
    {"KIT_FREEDOS_IMAGE",
     "a FreeDOS boot floppy; unset or empty: the CMake setting of that name (default "
     "../shared/freedos/boot-1440k.img beside the source tree)",
     "the floppy the PC BIOS tests boot from", "tests/pcbios", false, readable_file, false},
    {"KIT_JEMMEX", "JEMMEX.EXE; unset or empty: the CMake setting of that name (default beside the floppy)",
     "the memory manager of the PC BIOS tests' V86-mode cases", "tests/pcbios", false, readable_file, false},
    {"KIT_BOCHS_BIOS", "a BIOS image; unset or empty: /usr/share/bochs/BIOS-bochs-latest (package bochsbios)",
     "the BIOS of the PC BIOS tests' Bochs cases", "tests/pcbios", false, readable_file, false},
    {"KIT_VM_KERNEL", "an ELF kernel; unset or empty: build/vm/vmlinux (tools/setup.sh --test)",
     "the kernel of the Linux guests", "tests/vm tests/pcbios", false, readable_file, false},
    {"KIT_VM_INITRAMFS", "a cpio archive; unset or empty: build/tests/vm/base.cpio (test vm.initramfs)",
     "the base archive of the Linux guests", "tests/vm tests/pcbios", false, readable_file, false},
    {"KIT_TEST_SYSTEM_PACKAGE", "1; unset, empty or 0: the test is skipped",
     "the package test installs the Debian package with apt-get on this machine and removes it (.ci/run)",
     "tests/dist", false, package_gate, false},
    {"KIT_KEEP_TMP", "set, to any value: kept; unset: removed",
     "the tests' scratch folders and the guests' are kept, for a look after a failure",
     "tests/support tests/vm tests/pcbios", false, nullptr, false},
    {"PCILINK_FUZZ_TRACE", "1: each call printed; 2: with the bytes it read; unset or empty: nothing",
     "the pcilink_resident fuzz target's calls on stderr", "fuzz/pcilink_resident.cpp", false, fuzz_trace,
     false},
};

// The value is looked up and checked anew on each call. PCILINK_FUZZ_TRACE=3, for instance, ends
// the program with "not one of its values (1, 2, empty)" as the reason.
const char *test_setting(TestSetting which)
{
    const host::SettingRow &row = TEST_SETTINGS[which];
    const char *value = getenv(row.name);
    std::string why;
    if (value && row.check && !row.check(value, &why)) {
        // Buffered test output is written out first, so that it comes before the refusal when both
        // streams go to one place.
        fflush(stdout);
        fprintf(stderr, "%s=%s: %s; nothing was run.\n", row.name, value, why.c_str());
        exit(host::SETTING_REFUSED);
    }
    // This is getenv's own pointer into the environment, so a later setenv or unsetenv of the name
    // can invalidate it.
    return value;
}

std::string test_setting_or(TestSetting which, const std::string &fallback)
{
    const char *value = test_setting(which);
    // The value is copied into the returned string, which therefore outlives changes to the
    // environment.
    return value && *value ? value : fallback;
}

}  // namespace testkit
