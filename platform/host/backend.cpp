// The backend the host seam works on, as the program installed it.
#include <cstdio>
#include <cstdlib>

#include "backend.h"

namespace host {

namespace {

Backend *installed = nullptr;

}  // namespace

Backend *install_backend(Backend *backend)
{
    Backend *previous = installed;
    installed = backend;
    return previous;
}

Backend &backend()
{
    if (!installed) {
        fflush(NULL);
        fputs("host seam: no backend installed; the program's start-up installs one before its first BIOS call\n",
              stderr);
        abort();
    }
    return *installed;
}

}  // namespace host
