// The table of settings (settings.h) and their reading.
#include "settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A decimal number from `least` up, without sign or blanks.
bool decimal_from(const char *value, long least, std::string *why)
{
    char *end = nullptr;
    errno = 0;
    // strtol alone would accept leading blanks and a sign, so the first character must be a digit.
    // Otherwise the number is -1 and end stays null, which the test below refuses for any least of
    // 0 or more.
    long number = *value >= '0' && *value <= '9' ? strtol(value, &end, 10) : -1;
    // Refuses overflow (errno), trailing text such as "12x", and numbers that fit a long but not
    // an int, so a reader may convert an accepted value to int.
    if (number < least || errno != 0 || !end || *end != '\0' || number > INT_MAX) {
        *why = "not a decimal number from " + std::to_string(least) + " up";
        return false;
    }
    return true;
}

bool check_waits(const char *value, std::string *why)
{
    if (!*value || strcmp(value, "record") == 0)
        return true;
    *why = "not record, its one value (waits recorded, not slept; unset or empty: slept)";
    return false;
}

// Runs count from 1, so "0" is refused here while check_descriptor takes it. An empty value passes
// in both, as it means the same as unset.
bool check_run_number(const char *value, std::string *why)
{
    return !*value || decimal_from(value, 1, why);
}

bool check_descriptor(const char *value, std::string *why)
{
    return !*value || decimal_from(value, 0, why);
}

const char *const SIM_TOOLS = "sim/kepmora sim/relanto sim/dorvik";

}  // namespace

// Indexed by Setting, so the rows must stand in the order of the enum; the compiler does not
// notice two that are swapped. The order is also that of judging in start_program.
const SettingRow SETTINGS[SETTING_COUNT] = {
    {"PCIFIX_FIXTURE", "a file; unset or empty: fixture.txt in the current folder",
     "the simulated fixture's file, created with the default fixture when it does not exist",
     "sim/kepmora sim/relanto sim/dorvik sim/fixture tools/dosbox.sh", false, nullptr, false},
    {"PCIFIX_WAITS", "record; unset or empty: waits are slept",
     "record: waits are written to the trace instead of slept (tests), never on a fixture",
     "sim/relanto sim/dorvik linux/relanto linux/dorvik", false, check_waits, false},
    {"PCIFIX_REPLAY", "a trace file; unset or empty: no replay",
     "set by `fixture replay` for the tool it runs: the tool's firmware calls are answered from the trace",
     SIM_TOOLS, true, nullptr, false},
    {"PCIFIX_REPLAY_RUN", "a run's number, 1 the first; unset or empty: 1",
     "set by `fixture replay`: which run of the trace is replayed", SIM_TOOLS, true, check_run_number, false},
    {"PCIFIX_REPLAY_REPORT", "a file descriptor; unset or empty: none",
     "set by `fixture replay`: where the replayed tool reports how its run went", SIM_TOOLS, true,
     check_descriptor, false},
    {"KIT_COM1", "a tty device; empty: no port; unset: /dev/ttyS0",
     "the device of COM1; a pty can stand in", "linux/dorvik", false, nullptr, false},
    {"KIT_COM2", "a tty device; empty: no port; unset: /dev/ttyS1",
     "the device of COM2; a pty can stand in", "linux/dorvik", false, nullptr, false},
    {"KIT_PCI_ALIAS", "VENDOR:DEVICE=VENDOR:DEVICE (hex), comma-separated; unset or empty: none",
     "functions of one identity answer with another in their identity registers, and so in the device search",
     "linux/kepmora linux/relanto", false, nullptr, true},
    {"KIT_PCI_METHOD",
     "libpci, sysfs or sysfs:DIR; unset or empty: the first of this build's (libpci; sysfs in a build without it)",
     "the access method through which the Linux programs reach configuration space: pciutils' library, or the "
     "kernel's files /sys/bus/pci/devices/*/config (DIR/devices/*/config)",
     "linux/kepmora linux/relanto", false, nullptr, true},
    {"PCIFIX_TRACE", "a file, opened for appending; unset or empty: no trace",
     "every seam call is appended to the file as a trace",
     "sim/kepmora sim/relanto sim/dorvik linux/kepmora linux/relanto linux/dorvik", false, nullptr, true},
};

namespace {

// Holds null pointers from static initialisation on, so a check installed by an early constructor
// is not overwritten by a later initialisation of this array.
SettingCheck installed_checks[SETTING_COUNT];
const char *program_name = nullptr;  // as SettingRow::readers names it

// Matches whole blank-separated words only: "sim/fix" is not found in "sim/fixture", since the
// character after it is neither a blank nor the end. A partial hit does not end the scan; it goes
// on behind it.
bool given_to(const SettingRow &row, const char *program)
{
    size_t length = strlen(program);
    for (const char *at = row.readers; (at = strstr(at, program)) != nullptr; at += length)
        if ((at == row.readers || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

// Both callers make sure program_name is set before they come here, as it is printed. All streams
// are flushed first because abort does not promise to do it.
[[noreturn]] void table_is_wrong(const SettingRow &row, const char *what)
{
    fflush(NULL);
    fprintf(stderr, "host seam: %s %s %s (platform/host/settings.cpp)\n", program_name, what, row.name);
    abort();
}

// A missing layer check is an error only once the program has named itself. Before that, null is
// returned and judge lets the value through unchecked.
SettingCheck check_of(Setting which)
{
    const SettingRow &row = SETTINGS[which];
    if (!row.layer_check)
        return row.check;
    if (!installed_checks[which] && program_name)
        table_is_wrong(row, "reads, without the check of the layer that reads it,");
    return installed_checks[which];
}

void judge(Setting which, const char *value)
{
    // An unset variable has nothing to judge. An empty one is still passed to the check, which
    // decides for itself whether empty is allowed.
    if (!value)
        return;
    SettingCheck check = check_of(which);
    std::string why;
    if (check && !check(value, &why))
        refuse_setting(which, value, why);
}

}  // namespace

// The value is judged on each call, not only at the program's start, so a check must bear being
// run repeatedly. The pointer comes from getenv and belongs to the environment.
const char *setting(Setting which)
{
    const SettingRow &row = SETTINGS[which];
    if (program_name && !given_to(row, program_name))
        table_is_wrong(row, "reads a setting the table does not give it:");
    const char *value = getenv(row.name);
    judge(which, value);
    return value;
}

std::string setting_or(Setting which, const std::string &fallback)
{
    const char *value = setting(which);
    return value && *value ? value : fallback;
}

// Standard output is flushed first so that earlier output precedes the message when both go to the
// same place. Leaving by exit, not abort, still runs the exit handlers.
void refuse_setting(Setting which, const char *value, const std::string &why)
{
    fflush(stdout);
    fprintf(stderr, "%s=%s: %s; nothing was read.\n", SETTINGS[which].name, value, why.c_str());
    exit(SETTING_REFUSED);
}

void install_setting_check(Setting which, SettingCheck check)
{
    installed_checks[which] = check;
}

// The name is stored first, since setting and check_of are strict only when it is set. Only the
// pointer is kept, so the text must live as long as the program; a literal does.
void start_program(const char *program)
{
    program_name = program;
    for (int which = 0; which < SETTING_COUNT; ++which)
        if (given_to(SETTINGS[which], program))
            setting(Setting(which));
}

}  // namespace host
