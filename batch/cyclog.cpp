// CYCLOG.COM: the count and the record of CYCLE.BAT's cycles, which a batch
// file cannot keep itself. Between its runs the count is in CYCLE.$$$; each
// run adds its lines to CYCLE.LOG, which it opens itself (no redirection:
// DOSBox's shell sends a batch file's output to the screen after its first
// redirected command).
//
//   CYCLOG BEGIN SLOT PORT [N] [KEEPGOING]  a run of N cycles (1 to 9999)
//   CYCLOG STORE LEVEL                      the store and its ERRORLEVEL
//   CYCLOG CYCLE OFF ON RESTORE             a cycle's ERRORLEVELs (- not run)
//   CYCLOG END                              the counts; the run's ERRORLEVEL
//   CYCLOG /?                               help
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos.h"
#include "platform.h"

namespace {

const char *const STATE_FILE = "CYCLE.$$$";
const char *const CYCLE_LOG = "CYCLE.LOG";
const char *const KEPMORA_LOG = "KEPMORA.LOG";
const char *const RELANTO_LOG = "RELANTO.LOG";
const unsigned MAX_COUNT = 9999;
const int MORE = 10;      // ERRORLEVEL: BEGIN began, STORE and CYCLE: another cycle follows
const int NOT_RUN = -1;   // a step that did not run
const int LISTED = 8;     // cycles not whole named in the counts, the first ones

struct run_state {
    int slot, port;  // '1', '2' or 'A'; '1' or '2'
    int count, counted, keep_going;
    int cycle;             // cycles that ran
    int whole, not_whole;  // of them: restored as stored, restored but not all of it
    int store;             // the store's ERRORLEVEL, NOT_RUN before it
    int off, on, restore;  // the last cycle's ERRORLEVELs
    int log_failed;        // a line did not reach CYCLE.LOG
    int listed;
    int not_whole_cycles[LISTED];
};

run_state st;

void usage()
{
    printf("CYCLOG 1.0: counts CYCLE.BAT's cycles and keeps their record in CYCLE.LOG.\n"
           "\n"
           "  CYCLOG BEGIN SLOT PORT [N] [KEEPGOING]  a run of N cycles (1 to 9999)\n"
           "  CYCLOG STORE LEVEL                      the store, with its ERRORLEVEL\n"
           "  CYCLOG CYCLE OFF ON RESTORE             a cycle's ERRORLEVELs (- not run)\n"
           "  CYCLOG END                              the counts\n"
           "\n"
           "CYCLE.BAT runs it; CYCLE.$$$ holds the count between its runs. ERRORLEVEL\n"
           "10 when BEGIN began or another cycle follows STORE or CYCLE; END's is the\n"
           "run's: 0 when every cycle came back whole.\n");
}

bool same_word(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        char c = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        if (c != *b)
            return false;
    }
    return *a == *b;
}

// A decimal number of 1 to 4 digits, or -1.
int number(const char *s)
{
    int n = 0, digits = 0;
    for (; *s >= '0' && *s <= '9'; s++, digits++)
        n = n * 10 + (*s - '0');
    return *s == '\0' && digits >= 1 && digits <= 4 ? n : -1;
}

// An ERRORLEVEL as CYCLE.BAT passes it (0 to 255), or NOT_RUN for "-".
bool level(const char *s, int *out)
{
    if (strcmp(s, "-") == 0) {
        *out = NOT_RUN;
        return true;
    }
    int n = number(s);
    *out = n;
    return n >= 0 && n <= 255;
}

// ---- CYCLE.$$$ ---------------------------------------------------------------

int *fields[] = {&st.slot,  &st.port,    &st.count, &st.counted, &st.keep_going, &st.cycle,
                 &st.whole, &st.not_whole, &st.store, &st.off,     &st.on,         &st.restore,
                 &st.log_failed, &st.listed};
const int FIELDS = sizeof fields / sizeof fields[0];

bool save_state()
{
    FILE *fp = open_text_file(STATE_FILE, "w");
    if (fp == NULL)
        return false;
    for (int i = 0; i < FIELDS; i++)
        fprintf(fp, "%d ", *fields[i]);
    for (int i = 0; i < st.listed; i++)
        fprintf(fp, "%d ", st.not_whole_cycles[i]);
    fprintf(fp, "\n");
    bool ok = !ferror(fp);
    return fclose(fp) == 0 && ok;
}

bool load_state()
{
    FILE *fp = open_text_file(STATE_FILE, "r");
    if (fp == NULL)
        return false;
    char line[200];
    bool ok = fgets(line, sizeof line, fp) != NULL;
    fclose(fp);
    char *at = line;
    for (int i = 0; ok && i < FIELDS + LISTED; i++) {
        char *end;
        long v = strtol(at, &end, 10);
        if (end == at) {
            ok = i >= FIELDS && i == FIELDS + st.listed;
            break;
        }
        if (i < FIELDS)
            *fields[i] = (int)v;
        else
            st.not_whole_cycles[i - FIELDS] = (int)v;
        at = end;
    }
    return ok && st.listed >= 0 && st.listed <= LISTED && st.count >= 1;
}

// ---- CYCLE.LOG --------------------------------------------------------------

FILE *log_fp;

bool open_log()
{
    log_fp = dos_fopen_append(CYCLE_LOG);
    if (log_fp == NULL) {
        printf("CYCLE: cannot write %s\nReason: %s\n", CYCLE_LOG, file_error_text(file_error()));
        st.log_failed = 1;
    }
    return log_fp != NULL;
}

bool close_log()
{
    bool ok = !ferror(log_fp);
    if (fclose(log_fp) != 0 || !ok) {
        printf("CYCLE: cannot write %s\nReason: %s\n", CYCLE_LOG, file_error_text(file_error()));
        st.log_failed = 1;
        return false;
    }
    return true;
}

// A tool's log into CYCLE.LOG: RELANTO.LOG's lines that name a function or
// a register (0x2000, 0x2001, 0x2002), each a line of its own after
// `prefix`; its last line when it has no line end (the final status) into
// `final`, to share the step's line.
void copy_tool_log(const char *name, const char *prefix, char *final, size_t size)
{
    final[0] = '\0';
    FILE *fp = open_text_file(name, "r");
    if (fp == NULL)
        return;
    char line[128];
    bool start = true;  // `line` begins a line
    while (fgets(line, sizeof line, fp) != NULL) {
        size_t n = strlen(line);
        bool ends = line[n - 1] == '\n';
        if (!ends && n < sizeof line - 1) {
            if (start && n < size)
                strcpy(final, line);
            break;
        }
        if (start && (strncmp(line, "0x2000", 6) == 0 || strncmp(line, "0x2001", 6) == 0 ||
                      strncmp(line, "0x2002", 6) == 0))
            fprintf(log_fp, "%s%s%s", prefix, line, ends ? "" : "\n");
        start = ends;
    }
    fclose(fp);
}

// The step's line: the tool log's final status, if any, then the step.
void step_line(const char *prefix, const char *final, const char *step, int code)
{
    fprintf(log_fp, "%s%s%s%s (ERRORLEVEL %d)\n", prefix, final, final[0] != '\0' ? " " : "", step, code);
}

// ---- The steps --------------------------------------------------------------

void cycle_heading()
{
    if (st.counted)
        printf("CYCLE: cycle %d of %d\n", st.cycle + 1, st.count);
}

int begin(int argc, char *argv[])
{
    memset(&st, 0, sizeof st);
    st.store = st.off = st.on = st.restore = NOT_RUN;
    st.count = 1;
    if (argc < 4 || strlen(argv[2]) != 1 || strlen(argv[3]) != 1 || !strchr("12A", argv[2][0]) ||
        !strchr("12", argv[3][0])) {
        usage();
        return 1;
    }
    st.slot = argv[2][0];
    st.port = argv[3][0];
    for (int i = 4; i < argc; i++) {
        int n = number(argv[i]);
        if (same_word(argv[i], "KEEPGOING") && !st.keep_going) {
            st.keep_going = 1;
        } else if (i == 4 && n >= 1 && n <= (int)MAX_COUNT) {
            st.count = n;
            st.counted = 1;
        } else if (i == 4 && (argv[i][0] >= '0' && argv[i][0] <= '9')) {
            printf("CYCLE: %s cycles: the count is 1 to %u\n", argv[i], MAX_COUNT);
            return 1;
        } else {
            printf("CYCLE: %s is not understood: after the slot, a count of cycles (1 to %u), then KEEPGOING\n",
                   argv[i], MAX_COUNT);
            return 1;
        }
    }
    // The tools' logs of an earlier run are not this run's.
    remove_file(KEPMORA_LOG);
    remove_file(RELANTO_LOG);
    if (!open_log())
        return 2;
    fprintf(log_fp, "CYCLE (slot %c, COM%c", st.slot, st.port);
    if (st.counted)
        fprintf(log_fp, ", %d cycle%s", st.count, st.count == 1 ? "" : "s");
    fprintf(log_fp, "%s)\n", st.keep_going ? ", KEEPGOING" : "");
    if (!close_log())
        return 2;
    if (!save_state()) {
        printf("CYCLE: cannot write %s\nReason: %s\n", STATE_FILE, file_error_text(file_error()));
        return 2;
    }
    return MORE;
}

int store(const char *arg)
{
    int k;
    if (!load_state() || !level(arg, &k) || k == NOT_RUN)
        return 1;
    st.store = k;
    if (open_log()) {
        char final[16];
        copy_tool_log(KEPMORA_LOG, "", final, sizeof final);
        step_line("", final, "KEPMORA", k);
        close_log();
    }
    save_state();
    if (k != 0 || st.log_failed)
        return 0;
    cycle_heading();
    return MORE;
}

int cycle(char *argv[])
{
    int off, on, restore;
    if (!load_state() || !level(argv[2], &off) || !level(argv[3], &on) || !level(argv[4], &restore) ||
        st.store != 0)
        return 0;
    st.cycle++;
    st.off = off;
    st.on = on;
    st.restore = restore;
    char prefix[16];
    sprintf(prefix, "cycle %d: ", st.cycle);
    if (open_log()) {
        if (off != NOT_RUN)
            fprintf(log_fp, "%sDORVIK /C%c /S%c /OFF (ERRORLEVEL %d)\n", prefix, st.port, st.slot, off);
        if (on != NOT_RUN)
            fprintf(log_fp, "%sDORVIK /C%c /S%c /ON /N (ERRORLEVEL %d)\n", prefix, st.port, st.slot, on);
        if (restore != NOT_RUN) {
            char final[16];
            copy_tool_log(RELANTO_LOG, prefix, final, sizeof final);
            step_line(prefix, final, "RELANTO", restore);
        }
        close_log();
    }
    bool whole = off == 0 && on == 0 && restore == 0;
    bool not_whole = off == 0 && on == 0 && restore == 2;
    if (whole)
        st.whole++;
    if (not_whole) {
        st.not_whole++;
        if (st.listed < LISTED)
            st.not_whole_cycles[st.listed++] = st.cycle;
    }
    bool more = (whole || (not_whole && st.keep_going)) && st.cycle < st.count && !st.log_failed;
    if (!save_state())
        more = false;
    if (!more)
        return 0;
    // The next restore writes its own; a missing one is then not this one.
    remove_file(RELANTO_LOG);
    cycle_heading();
    return MORE;
}

// What ended the run early, and its ERRORLEVEL; NULL when nothing did.
const char *stopped(int *code)
{
    if (st.store == NOT_RUN) {
        *code = 1;
        return "the store did not run";
    }
    if (st.store > 0) {
        *code = st.store;
        return "the store failed";
    }
    if (st.off > 0) {
        *code = st.off;
        return "the slot could not be switched off";
    }
    if (st.on == 3) {
        *code = 3;
        return "no card in the slot";
    }
    if (st.on > 0) {
        *code = st.on;
        return "the slot did not power on";
    }
    if (st.restore > 0 && st.restore != 2) {
        *code = st.restore;
        return "the restore stopped or restored nothing";
    }
    if (st.log_failed) {
        *code = 1;
        return "CYCLE.LOG could not be written";
    }
    return NULL;
}

int end()
{
    if (!load_state()) {
        printf("CYCLE: %s is missing or damaged: no counts\n", STATE_FILE);
        return 1;
    }
    int code = 0;
    const char *why = stopped(&code);
    char counts[200];
    int n = sprintf(counts, "CYCLE: %d of %d cycle%s ran", st.cycle, st.count, st.count == 1 ? "" : "s");
    if (st.store == 0)
        n += sprintf(counts + n, ": %d whole", st.whole);
    if (st.not_whole > 0) {
        n += sprintf(counts + n, ", %d not all restored (", st.not_whole);
        for (int i = 0; i < st.listed; i++)
            n += sprintf(counts + n, i == 0 ? "%d" : " %d", st.not_whole_cycles[i]);
        n += sprintf(counts + n, "%s)", st.not_whole > st.listed ? " ..." : "");
        if (code == 0)
            code = 2;
    }
    if (why != NULL && st.cycle == 0)
        n += sprintf(counts + n, ": %s (ERRORLEVEL %d)", why, code);
    else if (why != NULL)
        n += sprintf(counts + n, ", stopped at cycle %d: %s (ERRORLEVEL %d)", st.cycle, why, code);
    else if (st.restore == 2 && st.cycle < st.count)
        n += sprintf(counts + n, "; without KEEPGOING it stopped there (ERRORLEVEL 2)");
    if (st.counted)
        printf("%s\n", counts);
    if (!st.log_failed && open_log()) {
        fprintf(log_fp, "%s\n", counts);
        if (!close_log() && code == 0)
            code = 1;
    } else if (code == 0) {
        code = 1;
    }
    remove_file(STATE_FILE);
    return code;
}

}  // namespace

int main(int argc, char *argv[])
{
    dos_catch_critical_errors();
    const char *command = argc >= 2 ? argv[1] : "";
    if (same_word(command, "BEGIN"))
        return begin(argc, argv);
    if (same_word(command, "STORE") && argc == 3)
        return store(argv[2]);
    if (same_word(command, "CYCLE") && argc == 5)
        return cycle(argv);
    if (same_word(command, "END") && argc == 2)
        return end();
    usage();
    return strcmp(command, "/?") == 0 ? 0 : 1;
}
