// COM1 and COM2 of the Linux programs over tty devices.
#ifndef PLATFORM_LINUX_TTY_H
#define PLATFORM_LINUX_TTY_H

#include <cstdint>
#include <string>

#include "backend.h"

namespace linuxhw {

// COM1 and COM2 on the tty devices named by KIT_COM1 and KIT_COM2 (default
// /dev/ttyS0 and /dev/ttyS1). A port exists when its device opens and is a
// tty; it is opened on first use and set to raw mode with the line
// parameters of int 14h's initialisation byte. A receive waits up to a
// second for a byte.
class TtyLine : public host::SerialLine {
public:
    ~TtyLine() override;
    bool exists(int port) override;
    void init(int port, uint8_t params) override;
    void send(int port, uint8_t ch) override;
    bool receive(int port, uint8_t *ch) override;

    static std::string device(int port);

private:
    int fd(int port);

    bool tried_[2] = {false, false};
    int fd_[2] = {-1, -1};
};

}  // namespace linuxhw

#endif
