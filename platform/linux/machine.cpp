// The backend of the Linux programs.
#include "machine.h"

#include "configspace.h"
#include "tty.h"

namespace linuxhw {

host::Backend *machine_backend()
{
    static LinuxConfigSpace config;
    static TtyLine serial;
    static host::Backend backend{&config, &serial};
    return &backend;
}

}  // namespace linuxhw
