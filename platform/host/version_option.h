// --version of the host programs, one way for all of them: the kit's
// version and the program's own, before anything else of the program runs.
#ifndef PLATFORM_HOST_VERSION_OPTION_H
#define PLATFORM_HOST_VERSION_OPTION_H

namespace host {

// When the first argument is --version: prints "PROGRAM VERSION (fixture
// kit KIT_VERSION)" and ends the program with exit status 0. Each program
// calls it from an initialisation function of its own that runs before
// every other one (cmake: add_version_option), so that it opens no file
// and holds no fixture.
void version_option(int argc, char **argv, const char *program, const char *version);

}  // namespace host

#endif
