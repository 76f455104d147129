// slotstandin: the guest's slot power, for a power cycle that really takes
// the card away. It stands between dorvik and the slot power controller:
// dorvik talks to a pty, whose name it prints; each frame goes on to the
// controller on LINE (the guest's ttyS1, the host's `fixture controller`)
// and its reply comes back. When the controller answers OK to a power
// command for slot 1 or all slots, the first bridge's secondary bus reset
// (bridge control 3Eh, bit 6) is held for off and released for on, so that
// while the slot is off nothing behind the bridge answers and after it the
// second bridge and the card are at their reset values. Each power command
// is a line of LOG, with the card's first function's identity after it.
//
// Usage: slotstandin LINE LOG
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char STOP = 0x06;
const char *const BRIDGE = "/sys/bus/pci/devices/0000:00:05.0/config";
const char *const CARD = "/sys/bus/pci/devices/0000:02:01.0/config";
const int BRIDGE_CONTROL = 0x3E;
const unsigned SECONDARY_BUS_RESET = 0x40;

bool raw(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Bytes up to and with the stop character, or what came within `ms`.
std::string frame(int fd, int ms)
{
    std::string out;
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        out += c;
        if (c == STOP)
            break;
    }
    return out;
}

bool hold_reset(bool hold)
{
    int fd = open(BRIDGE, O_RDWR);
    unsigned char control[2];
    bool ok = fd >= 0 && pread(fd, control, 2, BRIDGE_CONTROL) == 2;
    if (ok) {
        control[0] = (unsigned char)(hold ? control[0] | SECONDARY_BUS_RESET : control[0] & ~SECONDARY_BUS_RESET);
        ok = pwrite(fd, control, 2, BRIDGE_CONTROL) == 2;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

std::string card_identity()
{
    int fd = open(CARD, O_RDONLY);
    unsigned char id[4] = {0, 0, 0, 0};
    bool ok = fd >= 0 && pread(fd, id, 4, 0) == 4;
    if (fd >= 0)
        close(fd);
    char text[16];
    snprintf(text, sizeof text, "%02x%02x%02x%02x", id[3], id[2], id[1], id[0]);
    return ok ? text : "unreadable";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: slotstandin LINE LOG\n");
        return 2;
    }
    int line = open(argv[1], O_RDWR | O_NOCTTY);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    FILE *log = fopen(argv[2], "w");
    if (line < 0 || !raw(line) || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !log) {
        perror("slotstandin");
        return 1;
    }
    // The pty stays open on this side: a pty whose other side is not open
    // reads as hung up.
    int keep = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (keep < 0 || !raw(keep)) {
        perror("slotstandin: pty");
        return 1;
    }
    printf("%s\n", ptsname(master));
    fflush(stdout);
    for (;;) {
        std::string request = frame(master, -1);
        if (request.empty())
            continue;
        if (write(line, request.data(), request.size()) != (ssize_t)request.size())
            return 1;
        std::string reply = frame(line, 2000);
        std::string command = request.substr(0, request.size() - 1);
        bool ok = reply.compare(0, 2, "OK") == 0;
        bool slot1 = command == "P0S1" || command == "P0SA" || command == "P1S1" || command == "P1SA";
        if (ok && slot1) {
            bool off = command[1] == '0';
            bool held = hold_reset(off);
            fprintf(log, "%s: secondary bus reset %s%s, 02:01.0 %s\n", command.c_str(), off ? "held" : "released",
                    held ? "" : " FAILED", card_identity().c_str());
            fflush(log);
        }
        if (!reply.empty() && write(master, reply.data(), reply.size()) != (ssize_t)reply.size())
            return 1;
    }
}
