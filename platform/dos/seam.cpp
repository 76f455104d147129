// The machine services of the seam on DOS; bios_interrupt is in intcall.S
// and delay_ms in delay.cpp.
#include "platform.h"

#include "dos.h"

namespace {
const uint16_t BDA_SEGMENT = 0x0040;
}

void mask_interrupts(void)
{
    asm volatile("cli" ::: "memory");
}

void unmask_interrupts(void)
{
    asm volatile("sti" ::: "memory");
}

uint16_t bda_read_word(uint16_t offset)
{
    return far_read_word(BDA_SEGMENT, offset);
}

FILE *open_text_file(const char *name, const char *mode)
{
    return fopen(name, mode);
}

int keep_as_backup(const char *name, const char *backup)
{
    int handle = dos_open_read(name);
    if (handle < 0)
        return 0;
    int device = dos_is_device(handle);
    dos_close(handle);
    if (device != 0)
        return 0;
    dos_delete(backup);
    return dos_rename(name, backup);
}
