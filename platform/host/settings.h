// The settings of the host programs: every environment variable a program
// of the kit reads, one row each, read through here. A value a setting does
// not take ends the program with SETTING_REFUSED and a line on stderr
// ("NAME=VALUE: WHY; nothing was read."), judged at the program's start,
// before it opens anything: the version entry of each program
// (add_version_option) names the program after --version has had its turn,
// and every setting the program reads is judged then.
#ifndef PLATFORM_HOST_SETTINGS_H
#define PLATFORM_HOST_SETTINGS_H

#include <cstddef>
#include <string>

namespace host {

enum Setting {
    PCIFIX_FIXTURE,
    PCIFIX_WAITS,
    PCIFIX_REPLAY,
    PCIFIX_REPLAY_RUN,
    PCIFIX_REPLAY_REPORT,
    KIT_COM1,
    KIT_COM2,
    KIT_PCI_ALIAS,
    KIT_PCI_METHOD,
    PCIFIX_TRACE,  // judged last: judging it opens the trace
    SETTING_COUNT
};

// The exit status of a program that refused a setting's value (EX_CONFIG of
// sysexits.h): no program of the kit ends with it otherwise.
constexpr int SETTING_REFUSED = 78;

// Judges a value that is set (it may be empty): false with why it is not
// one the setting takes.
using SettingCheck = bool (*)(const char *value, std::string *why);

struct SettingRow {
    const char *name;
    const char *values;   // what it takes, unset and empty included
    const char *effect;   // what it does
    // Who reads it, blank-separated: a program as its build folder names it
    // ("sim/kepmora", "linux/dorvik"), or a script ("tools/dosbox.sh").
    // A program judges at its start exactly the settings given to it here.
    const char *readers;
    // Set by a program of the kit for another (`fixture replay` for the
    // tool it runs), not by a user: the README names it, manual pages not.
    bool internal;
    SettingCheck check;   // null: any text (or the layer's, below)
    // The check belongs to the layer that reads the setting (the Linux
    // backend's aliases and access methods; the trace, whose check opens
    // it), which installs it with install_setting_check.
    bool layer_check;
};

extern const SettingRow SETTINGS[SETTING_COUNT];

// The setting's value, null when it is unset; a value its check refuses
// ends the program (refuse_setting). A program that named itself
// (start_program) and reads a setting the table does not give it stops
// with a message on stderr (abort): the table is wrong.
const char *setting(Setting which);
// The value, with `fallback` when it is unset or empty.
std::string setting_or(Setting which, const std::string &fallback);

// Ends the program as a refused value does: "NAME=VALUE: WHY; nothing was
// read." on stderr.
[[noreturn]] void refuse_setting(Setting which, const char *value, const std::string &why);

// The check of a layer_check setting, installed by the layer that reads it
// from an initialisation function that runs before a program's start
// (priority 101; the version entries run at 102).
void install_setting_check(Setting which, SettingCheck check);

// A program's start, from its version entry: `program` is its name as
// SettingRow::readers has it. Every setting it reads is judged, in the
// table's order.
void start_program(const char *program);

}  // namespace host

#endif
