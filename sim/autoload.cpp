// Loads the fixture before main() runs, so that a malformed fixture file is
// reported before the program prints anything.
#include "hostenv.h"

namespace {

struct Autoload {
    Autoload() { host::backend(); }
};

Autoload autoload;

}  // namespace
