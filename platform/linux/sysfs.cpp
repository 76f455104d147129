// The sysfs access method: each function of domain 0 is a folder of
// /sys/bus/pci/devices (or DIR/devices), named DDDD:BB:DD.F, whose file
// `config` is its configuration space. Reads and writes are one pread or
// pwrite of the register's width at its offset, which the kernel makes as
// one configuration access of that width. A file is opened for writing only
// at the first write to its function.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "configspace.h"

namespace linuxhw {

namespace {

const char *const DEFAULT_ROOT = "/sys/bus/pci";

std::string devices_folder(const std::string &option)
{
    return (option.empty() ? std::string(DEFAULT_ROOT) : option) + "/devices";
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "0000:BB:DD.F" as the kernel names a function (lower-case hex): true with
// bus << 8 | devfn for one of domain 0.
bool domain0_function(const char *name, unsigned *function)
{
    // DDDD:BB:DD.F, with a domain of four hex digits or more.
    size_t length = strlen(name);
    if (length < 12 || name[length - 8] != ':' || name[length - 5] != ':' || name[length - 2] != '.')
        return false;
    unsigned domain = 0;
    for (size_t i = 0; i < length - 8; ++i) {
        int d = hex_digit(name[i]);
        if (d < 0)
            return false;
        domain = domain << 4 | unsigned(d);
        if (domain > 0xFFFF)
            return false;  // not domain 0 either way
    }
    int b1 = hex_digit(name[length - 7]), b0 = hex_digit(name[length - 6]);
    int d1 = hex_digit(name[length - 4]), d0 = hex_digit(name[length - 3]);
    int fn = hex_digit(name[length - 1]);
    if (domain != 0 || b1 < 0 || b0 < 0 || d1 < 0 || d0 < 0 || fn < 0 || fn > 7)
        return false;
    unsigned device = unsigned(d1 << 4 | d0);
    if (device > 0x1F)
        return false;
    *function = unsigned(b1 << 4 | b0) << 8 | device << 3 | unsigned(fn);
    return true;
}

// One open file a function: the last one read, and the last one written.
class OpenConfig {
public:
    OpenConfig(int flags) : flags_(flags) {}
    ~OpenConfig() { close_file(); }

    int fd(const std::string &path)
    {
        if (path != path_) {
            close_file();
            path_ = path;
            fd_ = open(path.c_str(), flags_ | O_CLOEXEC);
        }
        return fd_;
    }

private:
    void close_file()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    int flags_;
    std::string path_;
    int fd_ = -1;
};

class SysfsMethod : public AccessMethod {
public:
    explicit SysfsMethod(const std::string &option) : devices_(devices_folder(option)) {}

    bool scan(std::vector<unsigned> *functions) override
    {
        DIR *dir = opendir(devices_.c_str());
        if (!dir) {
            fprintf(stderr, "sysfs: %s cannot be read (%s)\n", devices_.c_str(), strerror(errno));
            return false;
        }
        while (struct dirent *entry = readdir(dir)) {
            unsigned function;
            if (domain0_function(entry->d_name, &function)) {
                names_[function] = entry->d_name;
                functions->push_back(function);
            }
        }
        closedir(dir);
        std::sort(functions->begin(), functions->end());
        return true;
    }

    std::string name() override { return "sysfs " + devices_; }

    // Past the first 64 bytes the kernel gives a user other than root no
    // bytes (end of file).
    unsigned reach(unsigned function) override
    {
        uint8_t byte;
        return pread(reader_.fd(config(function)), &byte, 1, 0x40) == 1 ? 256 : 64;
    }

    // A read that fails gives all ones, as libpci gives then.
    uint32_t read(unsigned function, uint8_t reg, int width) override
    {
        uint8_t bytes[4];
        if (pread(reader_.fd(config(function)), bytes, size_t(width), reg) != width)
            return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | bytes[i];
        return value;
    }

    bool write(unsigned function, uint8_t reg, int width, uint32_t value) override
    {
        uint8_t bytes[4];
        for (int i = 0; i < width; ++i)
            bytes[i] = uint8_t(value >> (8 * i));
        return pwrite(writer_.fd(config(function)), bytes, size_t(width), reg) == width;
    }

private:
    std::string config(unsigned function) { return devices_ + "/" + names_.at(function) + "/config"; }

    std::string devices_;
    std::map<unsigned, std::string> names_;  // bus << 8 | devfn: the folder's name
    OpenConfig reader_{O_RDONLY}, writer_{O_WRONLY};
};

}  // namespace

bool sysfs_detect(const std::string &option, std::string *why)
{
    std::string devices = devices_folder(option);
    struct stat st;
    if (stat(devices.c_str(), &st) != 0) {
        *why = devices + " cannot be read (" + strerror(errno) + ")";
        return false;
    }
    if (!S_ISDIR(st.st_mode) || access(devices.c_str(), R_OK | X_OK) != 0) {
        *why = devices + " is not a folder this user may read";
        return false;
    }
    return true;
}

std::unique_ptr<AccessMethod> sysfs_method(const std::string &option)
{
    return std::make_unique<SysfsMethod>(option);
}

}  // namespace linuxhw
