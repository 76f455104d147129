// The tests' own settings: the environment variables the tests, the guests'
// runner and the fuzz targets read, one row each, read through here. They
// are not the programs' (platform/host/settings.h), which no test variable
// reaches: a program of the kit never reads one of these.
#ifndef TESTS_SUPPORT_TEST_SETTINGS_H
#define TESTS_SUPPORT_TEST_SETTINGS_H

#include <string>

#include "settings.h"

namespace testkit {

enum TestSetting {
    KIT_FREEDOS_IMAGE,
    KIT_JEMMEX,
    KIT_BOCHS_BIOS,
    KIT_VM_KERNEL,
    KIT_VM_INITRAMFS,
    KIT_TEST_SYSTEM_PACKAGE,
    KIT_KEEP_TMP,
    PCILINK_FUZZ_TRACE,
    TEST_SETTING_COUNT
};

// Rows as the programs' are (readers: the test folders that read them).
extern const host::SettingRow TEST_SETTINGS[TEST_SETTING_COUNT];

// The setting's value, null when it is unset. A value it does not take (a
// file that is not there, a word it does not know) ends the test program
// with host::SETTING_REFUSED and "NAME=VALUE: WHY; nothing was run." on
// stderr, which fails the test that read it rather than skipping it.
const char *test_setting(TestSetting which);
// The value, with `fallback` when it is unset or empty.
std::string test_setting_or(TestSetting which, const std::string &fallback);

}  // namespace testkit

#endif
