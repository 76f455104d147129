// host::backend() for the Linux programs: the machine's own PCI functions
// and serial ports. Both are opened on first use, so a tool that needs only
// one of them never touches the other.
#include "hostenv.h"
#include "linux.h"

namespace host {

Backend &backend()
{
    static linuxhw::LibpciSpace config;
    static linuxhw::TtyLine serial;
    static Backend b{&config, &serial};
    return b;
}

}  // namespace host
