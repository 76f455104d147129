/*
 * Replaces the platform layer in the tests: interrupts and masking append to shared logs, which a
 * test reads for arguments and order, and the scripted answer fills in the reply.
 */
#include "fake_firmware.h"

namespace fake {

std::vector<Call> calls;
std::vector<std::string> events;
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
    // Recorded before the answer runs, so the entry holds the request and not the reply.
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
    fake::masked = false;
    fake::events.push_back("sti");
}

void delay_ms(uint16_t) {}
uint16_t bda_read_word(uint16_t) { return 0; }
FILE *open_text_file(const char *name, const char *mode) { return fopen(name, mode); }
int keep_as_backup(const char *, const char *) { return 0; }
