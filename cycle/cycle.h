// fixkit-cycle: kepmora once, then cycles of dorvik off, dorvik on and
// relanto, each recorded. The parts that decide and write, apart from the
// running of programs, so that tests take them alone.
#ifndef CYCLE_CYCLE_H
#define CYCLE_CYCLE_H

#include <map>
#include <string>
#include <vector>

namespace cycle {

const long MAX_COUNT = 999999;

struct Options {
    char port = '1';  // COM1 or COM2
    char slot = '1';  // '1', '2' or 'A'
    long count = 1;
    double wait_seconds = 0;  // between one cycle's restore and the next one's off
    bool keep_going = false;  // on after a restore that exits 2
    std::string folder;       // the run's files; empty: the current folder
    bool help = false;
};

// The command line; false with the message that says why.
bool parse_options(const std::vector<std::string> &args, Options *options, std::string *error);

extern const char *const USAGE;

// What relanto named in its log: a register that kept another value
// (0x2000), a function that did not answer (0x2001), a short data line
// (0x2002); each as "02:00.1 register 3c", "02:04.0 absent", "02:04.0 short
// data line".
struct RestoreLog {
    std::vector<std::string> named;
    std::string status;  // the final status ("0x0000"), empty when the log ends with a named line
};
RestoreLog read_restore_log(const std::string &text);

// One step of a cycle: -1 when it did not run.
struct Step {
    int status = -1;  // exit status, 128 + N when signal N ended it
    double ms = 0;
};

enum class Result { Whole, NotWhole, OffFailed, OnFailed, NoCard, RestoreFailed, Interrupted };
const char *result_name(Result r);  // "whole", "not-whole", ... as the CSV has it
// What ended a run at that cycle, for the summary ("the slot did not power on").
const char *result_text(Result r);

struct Cycle {
    long number = 0;
    std::string start;  // local time, ISO 8601
    Step off, on, restore;
    RestoreLog log;
    Result result = Result::Whole;
};

// The result of a cycle whose steps ran as far as they did.
Result classify(const Cycle &c);
// Whether the run goes on after it.
bool goes_on(Result r, bool keep_going);

extern const char *const CSV_HEADER;
std::string csv_row(const Cycle &c);

// The run as the summary tells it.
struct Run {
    Options options;
    std::string started;  // ISO 8601
    double seconds = 0;
    int store_status = -1;    // kepmora's exit status, -1 when it did not run
    std::string store_log;    // kepmora.log
    long cycles = 0;          // cycles that ran, the last one whole or not
    long whole = 0;
    std::vector<long> not_whole;  // cycles that did not come back whole
    const Cycle *stopped = nullptr;  // the cycle that ended the run early, if one did
    std::string stop_reason;         // or another reason (a file not written, a signal)
    std::map<std::string, std::vector<long>> named;  // what relanto named, in which cycles
};
std::string summary(const Run &run);
// 0 every cycle whole, 1 stopped, 2 went through with some not whole.
int exit_status(const Run &run);

// "1:02:03" for 3723 seconds.
std::string duration_text(double seconds);
// The local time as ISO 8601 with its offset: "2027-01-02T05:56:06.250+01:00".
std::string local_time(double epoch_seconds);

}  // namespace cycle

#endif
