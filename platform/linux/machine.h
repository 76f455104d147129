// The backend of the Linux programs: this machine's PCI functions and serial
// ports.
#ifndef PLATFORM_LINUX_MACHINE_H
#define PLATFORM_LINUX_MACHINE_H

#include "backend.h"

namespace linuxhw {

// Configuration space through the access method KIT_PCI_METHOD chooses
// below the layers every method gets (configspace.h), COM1 and COM2 through
// tty devices (tty.h). Both are
// opened on first use, so a tool that needs only one of them never touches
// the other. The same backend on every call.
host::Backend *machine_backend();

}  // namespace linuxhw

#endif
