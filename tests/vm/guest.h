// A throwaway QEMU guest with the fixture's layout: PCI-to-PCI bridges at
// 00:05.0 and 01:08.0, behind them 02:01.0 (e1000), 02:02.0 (edu) and a
// multi-function device 02:04.0 (pci-testdev) with 02:04.1 (e1000). It boots
// Debian's kernel under software emulation with the base initramfs and one
// test script, and ends when the script has run.
//
// The script's console is the guest's ttyS0. A line "@@host REQUEST" on it
// asks the host for something the guest cannot do itself; the answer comes
// back as one line on the console's input, "ok" or a reason:
//
//   device_del ID   the device is unplugged through QEMU's monitor (IDs:
//                   card-e1000, card-edu, card-testdev, card-e1000-fn1)
#ifndef TESTS_VM_GUEST_H
#define TESTS_VM_GUEST_H

#include <string>
#include <vector>

namespace vm {

// What a guest is made from.
struct Machine {
    std::string qemu;       // qemu-system-x86_64
    std::string kernel;     // the uncompressed ELF vmlinux
    std::string initramfs;  // the base archive (mkinitramfs.sh)
    // Why no guest can run here, or empty.
    std::string missing() const;
};

// The default: QEMU from PATH, BUILD/vm/vmlinux as tools/setup.sh leaves
// it, BUILD/tests/vm/base.cpio; KIT_VM_KERNEL and KIT_VM_INITRAMFS name
// others.
Machine machine(const std::string &build_dir);

struct GuestOptions {
    std::string script;               // host path of the script run as /case/run.sh
    std::vector<std::string> args;    // its arguments
    int com2_port = 0;                // a TCP port on 127.0.0.1 for the guest's ttyS1, or 0
    std::string log;                  // the console is written here as it comes, if set
    int timeout_seconds = 240;
};

struct GuestResult {
    int status = -1;           // the script's exit status; -1 when it gave none
    std::string failure;       // why there is no status
    std::string console;       // the serial console, line ends without CR
    std::string qemu_errors;   // what QEMU wrote on stderr
    double up_seconds = 0;     // from QEMU's start to the guest's /init
    double total_seconds = 0;  // from QEMU's start to its end
    // The console and QEMU's messages, for a failed test's report.
    std::string report() const;
};

GuestResult run_guest(const Machine &machine, const GuestOptions &options);

}  // namespace vm

#endif
