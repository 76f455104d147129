// The Linux side of the pcbios machine: boots a tests/vm guest of the same
// layout, runs guest/store.sh there (build/linux/kepmora with the alias,
// then lspci -xxx) and writes what it printed into OUT_DIR: SHED.TXT,
// KEPMORA.LOG, KEPMORA.OUT and LSPCI.TXT, byte for byte.
//
//   pcbios_reference SCRIPT OUT_DIR
//
// Exit status 0, 1 when the guest failed, 77 (skipped) when no guest can
// run here.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "guest.h"

namespace {

std::string base64_decode(const std::string &text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int have = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue;  // line ends and padding
        bits = bits << 6 | unsigned(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out += char((bits >> have) & 0xFF);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pcbios_reference SCRIPT OUT_DIR\n");
        return 2;
    }
    vm::Machine machine = vm::machine(KIT_BINARY_DIR);
    std::string missing = machine.missing();
    if (!missing.empty()) {
        printf("no Linux reference: %s\n", missing.c_str());
        return 77;
    }
    std::string out_dir = argv[2];
    std::error_code ec;
    std::filesystem::remove_all(out_dir, ec);
    std::filesystem::create_directories(out_dir, ec);

    vm::GuestOptions options;
    options.script = argv[1];
    options.log = out_dir + "/guest.log";
    vm::GuestResult result = vm::run_guest(machine, options);
    if (result.status != 0) {
        fprintf(stderr, "the guest failed:\n%s", result.report().c_str());
        std::filesystem::remove_all(out_dir, ec);
        return 1;
    }
    std::istringstream console(result.console);
    std::string line, name, text;
    int files = 0;
    while (std::getline(console, line)) {
        if (line.rfind("@@file ", 0) == 0) {
            name = line.substr(7);
            text.clear();
        } else if (line == "@@end" && !name.empty()) {
            std::ofstream(out_dir + "/" + name, std::ios::binary) << base64_decode(text);
            name.clear();
            files++;
        } else if (!name.empty()) {
            text += line;
        }
    }
    if (files != 4) {
        fprintf(stderr, "the guest gave %d of 4 files:\n%s", files, result.report().c_str());
        std::filesystem::remove_all(out_dir, ec);
        return 1;
    }
    printf("Linux reference in %s (guest up %.2f s, total %.2f s)\n", out_dir.c_str(),
           result.up_seconds, result.total_seconds);
    return 0;
}
