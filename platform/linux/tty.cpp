// COM1 and COM2 over tty devices: a serial port, or a pty standing in.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "settings.h"
#include "tty.h"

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

const host::Setting PORT_SETTINGS[2] = {host::KIT_COM1, host::KIT_COM2};
const char *const DEFAULT_DEVICES[2] = {"/dev/ttyS0", "/dev/ttyS1"};

// A user's or group's name, or empty where it has none (a uid that a
// container or setpriv runs as).
std::string user_name(uid_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw ? pw->pw_name : "";
}

std::string group_name(gid_t gid)
{
    struct group *gr = getgrgid(gid);
    return gr ? gr->gr_name : "";
}

// The name, or the number where there is none, as ls -l shows an owner.
std::string user_shown(uid_t uid)
{
    std::string name = user_name(uid);
    return name.empty() ? std::to_string(uid) : name;
}

std::string group_shown(gid_t gid)
{
    std::string name = group_name(gid);
    return name.empty() ? std::to_string(gid) : name;
}

// "crw-rw---- root dialout"
std::string mode_and_owners(const struct stat &st)
{
    std::string text = S_ISCHR(st.st_mode) ? "c" : S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "-" : "?";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (st.st_mode & (0400 >> bit)) ? letters[bit] : '-';
    return text + " " + user_shown(st.st_uid) + " " + group_shown(st.st_gid);
}

// Why the open of `path` failed with `err`, and who may open it; `shown` is
// how the message names the device.
std::string open_failure(const std::string &path, const std::string &shown, int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return shown + " does not exist";
    case ENXIO:
    case ENODEV:
    case EIO:
        return "no serial port answers at " + shown + " (" + strerror(err) + ")";
    case EISDIR:
        return shown + " is a folder, not a serial device";
    case EACCES:
    case EPERM:
        break;
    default:
        return "cannot open " + shown + ": " + strerror(err);
    }
    const uid_t uid = geteuid();
    const std::string user = user_name(uid), number = std::to_string(uid);
    std::string text = "user " + user_shown(uid) + " may not open " + shown;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return text + " (" + strerror(err) + ")";
    text += " (" + mode_and_owners(st) + ")";
    if ((st.st_mode & 0060) == 0060 && st.st_gid != 0) {
        const std::string group = group_name(st.st_gid);
        if (group.empty())
            return text + "; processes of group " + group_shown(st.st_gid) +
                   " may (a group without a name, which no user joins)";
        // usermod and the group file know users by name only.
        if (user.empty())
            return text + "; members of group " + group + " may (user " + number +
                   " has no name for usermod to add: useradd -u " + number + " -G " + group +
                   " NAME names it in the group, then log in again as NAME)";
        return text + "; members of group " + group + " may (usermod -aG " + group + " " + user +
               ", then log in again)";
    }
    if (st.st_uid == 0)
        return text + "; only root may";
    const std::string owner = user_name(st.st_uid);
    return text + "; only " + (owner.empty() ? "user " + std::to_string(st.st_uid) : owner) + " and root may";
}

// Why COM`port + 1` cannot be used, said on stderr; standard output stays
// the tool's own. `why` is made by `explain` from how the device is named.
template <typename Explain>
void report_unusable(int port, const std::string &path, Explain explain)
{
    const char *variable = host::SETTINGS[PORT_SETTINGS[port]].name;
    if (host::setting(PORT_SETTINGS[port])) {
        fprintf(stderr, "COM%d cannot be used: %s.\n", port + 1, explain(variable + ("=" + path)).c_str());
    } else {
        fprintf(stderr, "COM%d cannot be used: %s; %s names another device.\n", port + 1, explain(path).c_str(),
                variable);
    }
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
    const char *name = host::setting(PORT_SETTINGS[port]);
    return name ? name : DEFAULT_DEVICES[port];
}

int TtyLine::fd(int port)
{
    if (port < 0 || port > 1)
        return -1;
    if (tried_[port])
        return fd_[port];
    tried_[port] = true;
    std::string name = device(port);
    if (name.empty()) {
        fprintf(stderr, "COM%d cannot be used: %s is empty, which means no port.\n", port + 1,
                host::SETTINGS[PORT_SETTINGS[port]].name);
        return -1;
    }
    // Non-blocking for the open only, so that a port without carrier does
    // not hold it up.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        report_unusable(port, name, [&](const std::string &shown) { return open_failure(name, shown, err); });
        return -1;
    }
    if (!isatty(fd)) {
        // ENOTTY: not a tty at all; otherwise a tty driver without its
        // device, as a ttyS node of a UART that is not there (EIO).
        int err = errno;
        close(fd);
        report_unusable(port, name, [&](const std::string &shown) {
            return err == ENOTTY ? shown + " is not a serial device (not a tty)" : open_failure(name, shown, err);
        });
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
