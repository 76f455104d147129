// Boots one guest of the fixture's layout and runs a script in it, for
// measurements and for trying things by hand:
//
//   kitvm [--com2-port PORT] [--log FILE] [--timeout SECONDS] SCRIPT [ARG...]
//
// Prints the guest's console, then on stderr "up U s, total T s" (from
// QEMU's start to the guest's /init, and to QEMU's end). Exit status: the
// script's, or 125 when the guest gave none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guest.h"

int main(int argc, char **argv)
{
    vm::GuestOptions options;
    int i = 1;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--com2-port") == 0)
            options.com2_port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--log") == 0)
            options.log = argv[i + 1];
        else if (strcmp(argv[i], "--timeout") == 0)
            options.timeout_seconds = atoi(argv[i + 1]);
        else
            break;
    }
    if (i >= argc || strncmp(argv[i], "--", 2) == 0) {
        fprintf(stderr, "usage: kitvm [--com2-port PORT] [--log FILE] [--timeout SECONDS] SCRIPT [ARG...]\n");
        return 2;
    }
    options.script = argv[i];
    for (++i; i < argc; ++i)
        options.args.push_back(argv[i]);

    vm::GuestResult result = vm::run_guest(vm::machine(KIT_BINARY_DIR), options);
    fputs(result.console.c_str(), stdout);
    if (!result.qemu_errors.empty())
        fprintf(stderr, "%s", result.qemu_errors.c_str());
    if (!result.failure.empty()) {
        fprintf(stderr, "kitvm: %s\n", result.failure.c_str());
        return 125;
    }
    fprintf(stderr, "up %.2f s, total %.2f s\n", result.up_seconds, result.total_seconds);
    return result.status;
}
