/*
 * Builds save file text in memory and runs code with file descriptor 1 pointed at a file, so that
 * what is written through stdout can be read back. Both record builders put a header line in front
 * of text from data_line. The stdio buffer is flushed at each switch of target.
 */
#include "restore_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace restoretest {

std::string data_line(int count, const std::function<int(int)> &value)
{
    std::string line;
    char field[16];
    for (int k = 0; k < count; ++k) {
        snprintf(field, sizeof field, "%4d", value ? value(k) : k);
        line += field;
    }
    return line + "\n";
}

std::string record(int bus, int devfn, int count)
{
    char header[16];
    snprintf(header, sizeof header, "%4d%4d\n", bus, devfn);
    return header + data_line(count);
}

std::string bridge_record(int bus, int devfn, int secondary)
{
    char header[16];
    snprintf(header, sizeof header, "%4d%4d\n", bus, devfn);
    // Field 25 (0x19) alone departs from the counting pattern.
    return header + data_line(256, [secondary](int k) { return k == 0x19 ? secondary : k; });
}

void redirect_console(const std::string &path)
{
    fflush(stdout);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

std::string capture_console(const std::string &path, const std::function<void()> &body)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    redirect_console(path);
    body();
    // Anything still buffered was printed by body and must reach the file before descriptor 1 is
    // put back.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int run_main(const std::vector<std::string> &args)
{
    std::vector<std::string> words{"relanto"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change after this loop.
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return relanto_main((int)words.size(), argv.data());
}

}  // namespace restoretest
