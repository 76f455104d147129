// The Linux programs' start-up: this machine's backend installed for the
// host seam before main() runs. Nothing is opened until it is used.
#include "backend.h"
#include "machine.h"

namespace {

struct Start {
    Start() { host::install_backend(linuxhw::machine_backend()); }
};

Start start;

}  // namespace
