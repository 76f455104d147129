// COM1 and COM2 over tty devices: a serial port, or a pty standing in.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "linux.h"

namespace linuxhw {

namespace {

const unsigned RECEIVE_TIMEOUT_MS = 1000;

// int 14h initialisation byte: bits 7-5 baud rate, 4-3 parity, 2 stop bits,
// 1-0 word length.
const speed_t BAUD_RATES[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
const unsigned BAUD_VALUES[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
const tcflag_t WORD_SIZES[4] = {CS5, CS6, CS7, CS8};

void set_line(int fd, uint8_t params)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | WORD_SIZES[params & 0x03];
    if (params & 0x04)
        t.c_cflag |= CSTOPB;
    if (params & 0x08) {
        t.c_cflag |= PARENB;
        if (!(params & 0x10))
            t.c_cflag |= PARODD;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, BAUD_RATES[params >> 5]);
    cfsetospeed(&t, BAUD_RATES[params >> 5]);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
}

}  // namespace

TtyLine::~TtyLine()
{
    for (int port = 0; port < 2; ++port)
        if (fd_[port] >= 0)
            close(fd_[port]);
}

std::string TtyLine::device(int port)
{
    static const char *const variables[2] = {"KIT_COM1", "KIT_COM2"};
    static const char *const defaults[2] = {"/dev/ttyS0", "/dev/ttyS1"};
    const char *name = getenv(variables[port]);
    return name ? name : defaults[port];
}

int TtyLine::fd(int port)
{
    if (port < 0 || port > 1)
        return -1;
    if (tried_[port])
        return fd_[port];
    tried_[port] = true;
    std::string name = device(port);
    if (name.empty())
        return -1;
    // Non-blocking for the open only, so that a port without carrier does
    // not hold it up.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    host::trace("serial COM%d %s", port + 1, name.c_str());
    fd_[port] = fd;
    return fd;
}

bool TtyLine::exists(int port)
{
    return fd(port) >= 0;
}

void TtyLine::init(int port, uint8_t params)
{
    int f = fd(port);
    if (f < 0)
        return;
    host::trace("serial COM%d %u baud, %u data bits, parity %s, %d stop bits", port + 1,
                BAUD_VALUES[params >> 5], 5 + (params & 0x03),
                !(params & 0x08) ? "none" : (params & 0x10) ? "even" : "odd",
                (params & 0x04) ? 2 : 1);
    set_line(f, params);
}

void TtyLine::send(int port, uint8_t ch)
{
    int f = fd(port);
    if (f < 0)
        return;
    while (::write(f, &ch, 1) < 0 && errno == EINTR) {
    }
}

bool TtyLine::receive(int port, uint8_t *ch)
{
    int f = fd(port);
    if (f < 0)
        return false;
    struct pollfd p;
    p.fd = f;
    p.events = POLLIN;
    int ready;
    do {
        ready = poll(&p, 1, RECEIVE_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & POLLIN))
        return false;
    return ::read(f, ch, 1) == 1;
}

}  // namespace linuxhw
