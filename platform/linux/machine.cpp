// The backend of the Linux programs.
#include "machine.h"

#include "linux.h"

namespace linuxhw {

host::Backend *machine_backend()
{
    static LibpciSpace config;
    static TtyLine serial;
    static host::Backend backend{&config, &serial};
    return &backend;
}

}  // namespace linuxhw
