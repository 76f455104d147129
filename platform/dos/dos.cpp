// File and process services of DOS, int 21h.
#include "dos.h"

#include "platform.h"

// Each wrapper below fills a zeroed register block and hands it to dos_call, which issues the
// interrupt and turns the carry flag into -1. A failure's AX code lands here; a successful call
// leaves the old value, so it is meaningful only just after a -1.
uint16_t dos_error;

namespace {

const uint8_t DOS_INTERRUPT = 0x21;
const uint8_t CREATE_FILE = 0x3C;
const uint8_t OPEN_FILE = 0x3D;
const uint8_t CLOSE_FILE = 0x3E;
const uint8_t READ_FILE = 0x3F;
const uint8_t WRITE_FILE = 0x40;
const uint8_t DELETE_FILE = 0x41;
const uint8_t SEEK_FILE = 0x42;
const uint8_t IOCTL = 0x44;
const uint8_t IOCTL_GET_DEVICE_INFO = 0x00;
const uint16_t DEVICE_INFO_IS_DEVICE = 0x80;
const uint8_t RENAME_FILE = 0x56;
const uint8_t TERMINATE = 0x4C;

// AX = function << 8 | al; returns AX, or -1 with dos_error set on carry.
int dos_call(uint8_t function, uint8_t al, bios_regs *regs)
{
    // AH picks the service and AL its subfunction: SEEK_FILE with al 2 makes EAX 0x4202.
    regs->eax = (uint32_t)function << 8 | al;
    bios_interrupt(DOS_INTERRUPT, regs);
    if (regs->carry) {
        dos_error = (uint16_t)regs->eax;
        return -1;
    }
    // The cast keeps a result within 0 to 65535, so a count of 0xFFF0 comes back as 65520 and
    // cannot be taken for -1.
    return (uint16_t)regs->eax;
}

// DS is the program's segment, so a pointer is the offset DOS expects.
uint32_t offset_of(const void *p)
{
    return (uint16_t)(uintptr_t)p;
}

}  // namespace

// DOS truncates a file that already exists under this name. The result is the handle.
int dos_create(const char *name)
{
    bios_regs regs = {};
    regs.ecx = 0;  // normal attributes
    regs.edx = offset_of(name);
    return dos_call(CREATE_FILE, 0, &regs);
}

int dos_open_read(const char *name)
{
    bios_regs regs = {};
    regs.edx = offset_of(name);
    // AL 0 asks for read-only access.
    return dos_call(OPEN_FILE, 0, &regs);
}

int dos_close(int handle)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    return dos_call(CLOSE_FILE, 0, &regs) < 0 ? -1 : 0;
}

int dos_read(int handle, void *buf, uint16_t count)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    regs.ecx = count;
    regs.edx = offset_of(buf);
    // AX is the number of bytes read: it may be less than count, and 0 means end of file.
    return dos_call(READ_FILE, 0, &regs);
}

int dos_write(int handle, const void *buf, uint16_t count)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    regs.ecx = count;
    regs.edx = offset_of(buf);
    // A full disk gives a short count with carry clear, not -1, so the caller has to compare the
    // result with count. A count of 0 cuts or extends the file to the current position.
    return dos_call(WRITE_FILE, 0, &regs);
}

long dos_seek(int handle, long offset, uint8_t whence)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    // The offset travels as CX:DX; -2 becomes CX 0xFFFF, DX 0xFFFE.
    regs.ecx = (uint16_t)((uint32_t)offset >> 16);
    regs.edx = (uint16_t)offset;
    if (dos_call(SEEK_FILE, whence, &regs) < 0)
        return -1;
    // The new position comes back in DX:AX: DX 1 and AX 0x0010 give 65552.
    return (long)((regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF));
}

int dos_delete(const char *name)
{
    bios_regs regs = {};
    regs.edx = offset_of(name);
    return dos_call(DELETE_FILE, 0, &regs) < 0 ? -1 : 0;
}

// ES:DI names the new name; ES is the program's segment, as DS is.
int dos_rename(const char *from, const char *to)
{
    bios_regs regs = {};
    regs.edx = offset_of(from);
    regs.edi = offset_of(to);
    // DOS does not rename onto an existing name, which is why keep_as_backup deletes the old
    // backup first.
    return dos_call(RENAME_FILE, 0, &regs) < 0 ? -1 : 0;
}

int dos_is_device(int handle)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    if (dos_call(IOCTL, IOCTL_GET_DEVICE_INFO, &regs) < 0)
        return -1;
    return (regs.edx & DEVICE_INFO_IS_DEVICE) != 0 ? 1 : 0;
}

void dos_terminate(uint8_t code)
{
    bios_regs regs = {};
    dos_call(TERMINATE, code, &regs);
    // Keeps the noreturn promise for the compiler, which cannot tell that the call ends the
    // program.
    for (;;) {
    }
}

uint8_t far_read_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    // ES is restored because compiled code expects it to hold the program's own segment. The
    // offset is widened to 32 bits because the address uses a full register, whose upper half must
    // be zero.
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=q"(value)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

uint16_t far_read_word(uint16_t segment, uint16_t offset)
{
    uint16_t value;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movw %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=r"(value)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}
