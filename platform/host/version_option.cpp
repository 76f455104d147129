#include "version_option.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

void version_option(int argc, char **argv, const char *program, const char *version)
{
    if (argc < 2 || strcmp(argv[1], "--version") != 0)
        return;
    printf("%s %s (fixture kit %s)\n", program, version, KIT_VERSION);
    exit(fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace host
