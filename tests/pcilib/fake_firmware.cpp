/*
 * Stands in for the platform layer, so code under test runs on the host without a BIOS. Interrupt
 * calls and masking append to shared logs that keep their order across both kinds, and a test
 * scripts replies through a replaceable function.
 */
#include "fake_firmware.h"

#include <cstdio>
#include <cstdlib>

namespace fake {

std::vector<Call> calls;
std::vector<std::string> events;
// Empty until reset() installs the failing default; while empty, a call is logged and its
// registers come back unchanged.
std::function<void(bios_regs *)> answer;
static bool masked = false;

void reset()
{
    calls.clear();
    events.clear();
    masked = false;
    answer = [](bios_regs *r) { r->carry = 1; };
}

}  // namespace fake

void bios_interrupt(uint8_t vector, bios_regs *regs)
{
    // Copied before the answer runs, since that overwrites the same registers.
    fake::calls.push_back({vector, *regs, fake::masked});
    fake::events.push_back("int");
    if (fake::answer)
        fake::answer(regs);
}

void mask_interrupts(void)
{
    fake::masked = true;
    fake::events.push_back("cli");
}

void unmask_interrupts(void)
{
    // A flag, not a depth: one unmask undoes several masks.
    fake::masked = false;
    fake::events.push_back("sti");
}

void delay_ms(uint16_t) {}
uint16_t bda_read_word(uint16_t) { return 0; }
FILE *open_text_file(const char *name, const char *mode) { return fopen(name, mode); }

// kepmora's file services: its main is linked for the PCIViewer it defines,
// never run here.
[[noreturn]] static void not_here(const char *what)
{
    fprintf(stderr, "fake firmware: %s called; these tests run no store\n", what);
    abort();
}
void get_file_info(const char *, struct file_info *) { not_here("get_file_info"); }
int same_file(const char *, const char *) { not_here("same_file"); }
int remove_file(const char *) { not_here("remove_file"); }
int replace_file(const char *, const char *, const char *) { not_here("replace_file"); }
int file_error(void) { not_here("file_error"); }
const char *file_error_text(int) { not_here("file_error_text"); }
