// File and process services of DOS, int 21h.
#include "dos.h"

#include "platform.h"

// Turns DOS functions into C++ calls that return a handle, a count, a position or 0, and -1 on
// failure. Each DOS function fills a bios_regs, directly or through call_with and its two short
// forms, and goes through dos_call, which issues int 21h and turns the carry flag into -1 and
// dos_error. dos_error changes only on a failure, so it means something only right after a -1. The
// far memory routines stand apart: they load ES themselves and call no DOS.
uint16_t dos_error;

extern "C" {
extern uint16_t dos_critical_error;  // critical.S: DI of the last int 24h, FFFFh none
// Only its address is used here; DOS enters it through vector 24h.
void dos_critical_handler(void);
}

namespace {

const uint8_t DOS_INTERRUPT = 0x21;
const uint8_t CREATE_FILE = 0x3C;
const uint8_t OPEN_FILE = 0x3D;
const uint8_t OPEN_READ_WRITE = 0x02;
const uint8_t CLOSE_FILE = 0x3E;
const uint8_t READ_FILE = 0x3F;
const uint8_t WRITE_FILE = 0x40;
const uint8_t DELETE_FILE = 0x41;
const uint8_t SEEK_FILE = 0x42;
const uint8_t IOCTL = 0x44;
const uint8_t IOCTL_GET_DEVICE_INFO = 0x00;
const uint8_t IOCTL_IS_REMOVABLE = 0x08;
const uint16_t DEVICE_INFO_IS_DEVICE = 0x80;
const uint8_t RENAME_FILE = 0x56;
const uint8_t TERMINATE = 0x4C;
const uint8_t SET_VECTOR = 0x25;
const uint8_t CRITICAL_ERROR_VECTOR = 0x24;
const uint8_t ATTRIBUTES = 0x43;
const uint8_t FILE_TIME = 0x57;
const uint8_t CREATE_NEW_FILE = 0x5B;
const uint8_t TRUE_NAME = 0x60;
const uint16_t NO_CRITICAL_ERROR = 0xFFFF;
const uint8_t CTRL_Z = 0x1A;  // ends a DOS text file

// AX = function << 8 | al; returns AX, or -1 with dos_error set on carry.
// A critical error met on the way is DOS's extended error 13h and up.
int dos_call(uint8_t function, uint8_t al, bios_regs *regs)
{
    regs->eax = (uint32_t)function << 8 | al;
    // Cleared before each call, so that an error caught during an earlier one is not blamed on
    // this one.
    dos_critical_error = NO_CRITICAL_ERROR;
    bios_interrupt(DOS_INTERRUPT, regs);
    if (regs->carry) {
        dos_error = (uint16_t)regs->eax;
        // The low byte of DI counts from write-protected: 2 gives 13h + 2 = 15h, not ready.
        if (dos_critical_error != NO_CRITICAL_ERROR)
            dos_error = (uint16_t)(DOS_ERROR_WRITE_PROTECTED + (dos_critical_error & 0xFF));
        return -1;
    }
    // Widened from 16 bits without sign, so a count of FFFFh comes back as 65535 and never looks
    // like -1.
    return (uint16_t)regs->eax;
}


// DS is the program's segment, so a pointer is the offset DOS expects.
uint32_t offset_of(const void *p)
{
    return (uint16_t)(uintptr_t)p;
}

// A call with BX, CX and DS:DX as given (a handle, a count or the
// attributes of a new file, a name or a buffer), the others zero; the
// registers DOS left in *regs.
int call_with(uint8_t function, uint8_t al, uint16_t bx, uint16_t cx, const void *dx, bios_regs *regs)
{
    *regs = bios_regs();
    regs->ebx = bx;
    regs->ecx = cx;
    regs->edx = offset_of(dx);
    return dos_call(function, al, regs);
}

int name_call(uint8_t function, const char *name)
{
    bios_regs regs;
    return call_with(function, 0, 0, 0, name, &regs);
}

int handle_call(uint8_t function, uint8_t al, int handle, bios_regs *regs)
{
    return call_with(function, al, (uint16_t)handle, 0, NULL, regs);
}

}  // namespace

// A file that already has this name is cut to zero length; dos_create_new fails instead.
int dos_create(const char *name)
{
    return name_call(CREATE_FILE, name);  // CX = 0: normal attributes
}

int dos_create_new(const char *name)
{
    return name_call(CREATE_NEW_FILE, name);
}

int dos_open_read(const char *name)
{
    return name_call(OPEN_FILE, name);
}

int dos_open_append(const char *name, long *start)
{
    *start = 0;
    bios_regs regs;
    int handle = call_with(OPEN_FILE, OPEN_READ_WRITE, 0, 0, name, &regs);
    // Only a missing file is created; after any other error, creating could empty a file that
    // exists.
    if (handle < 0 && dos_error == DOS_ERROR_FILE_NOT_FOUND)
        handle = dos_create(name);
    if (handle < 0 || dos_is_device(handle) != 0)
        return handle;
    long end = dos_seek(handle, 0, 2);
    uint8_t last = 0;
    // An empty file has no last byte to read. A failed read sets end to -1, which leads to the
    // shared cleanup below.
    if (end > 0 && (dos_seek(handle, end - 1, 0) < 0 || dos_read(handle, &last, 1) != 1))
        end = -1;
    // In a file of 100 bytes ending in Ctrl-Z, end goes from 100 to 99, and the next write
    // replaces that byte.
    if (end > 0 && last == CTRL_Z)
        end--;
    // This seek is needed even without a Ctrl-Z, since the steps above moved the file position.
    if (end < 0 || dos_seek(handle, end, 0) < 0) {
        // Kept across the close, which would overwrite it if it failed too.
        uint16_t error = dos_error;
        dos_close(handle);
        dos_error = error;
        return -1;
    }
    *start = end;
    return handle;
}

int dos_delete(const char *name)
{
    return name_call(DELETE_FILE, name) < 0 ? -1 : 0;
}

int dos_get_attributes(const char *name)
{
    bios_regs regs;
    if (call_with(ATTRIBUTES, 0, 0, 0, name, &regs) < 0)
        return -1;
    // DOS returns the attributes in CX, not in AX.
    return (uint16_t)regs.ecx;
}

int dos_close(int handle)
{
    bios_regs regs;
    return handle_call(CLOSE_FILE, 0, handle, &regs) < 0 ? -1 : 0;
}

int dos_read(int handle, void *buf, uint16_t count)
{
    bios_regs regs;
    // Fewer bytes than asked for is no error: at the end of the file the result is 0.
    return call_with(READ_FILE, 0, (uint16_t)handle, count, buf, &regs);
}

int dos_write(int handle, const void *buf, uint16_t count)
{
    bios_regs regs;
    // On a full disk DOS writes less without setting carry, so callers must compare the result
    // with count. A count of 0 sets the file's length to the current position.
    return call_with(WRITE_FILE, 0, (uint16_t)handle, count, buf, &regs);
}

long dos_seek(int handle, long offset, uint8_t whence)
{
    bios_regs regs = {};
    regs.ebx = (uint16_t)handle;
    // The offset travels as CX:DX: 12345h goes as 1 and 2345h.
    regs.ecx = (uint16_t)((uint32_t)offset >> 16);
    regs.edx = (uint16_t)offset;
    if (dos_call(SEEK_FILE, whence, &regs) < 0)
        return -1;
    // The position comes back in DX:AX, so dos_call's result, AX alone, serves only as the failure
    // test.
    return (long)((regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF));
}

// ES:DI names the new name; ES is the program's segment, as DS is.
int dos_rename(const char *from, const char *to)
{
    bios_regs regs = {};
    regs.edx = offset_of(from);
    regs.edi = offset_of(to);
    return dos_call(RENAME_FILE, 0, &regs) < 0 ? -1 : 0;
}

int dos_file_time(int handle, uint16_t *date, uint16_t *time)
{
    bios_regs regs;
    if (handle_call(FILE_TIME, 0, handle, &regs) < 0)
        return -1;
    *date = (uint16_t)regs.edx;
    *time = (uint16_t)regs.ecx;
    return 0;
}

int dos_true_name(const char *name, char *out)
{
    bios_regs regs = {};
    regs.esi = offset_of(name);
    regs.edi = offset_of(out);  // ES is the program's segment
    return dos_call(TRUE_NAME, 0, &regs) < 0 ? -1 : 0;
}

void dos_catch_critical_errors(void)
{
    bios_regs regs;
    call_with(SET_VECTOR, CRITICAL_ERROR_VECTOR, 0, 0, (const void *)(uintptr_t)dos_critical_handler, &regs);
}

int dos_drive_exists(char letter)
{
    bios_regs regs;
    // Setting bit 5 folds case: 'C' and 'c' both give 3.
    uint8_t drive = (uint8_t)((letter | 0x20) - 'a' + 1);  // 1 = A:
    // Any other error still means that the drive is there.
    return call_with(IOCTL, IOCTL_IS_REMOVABLE, drive, 0, NULL, &regs) >= 0 || dos_error != DOS_ERROR_INVALID_DRIVE;
}

int dos_is_device(int handle)
{
    bios_regs regs;
    if (handle_call(IOCTL, IOCTL_GET_DEVICE_INFO, handle, &regs) < 0)
        return -1;
    return (regs.edx & DEVICE_INFO_IS_DEVICE) != 0 ? 1 : 0;
}

void dos_terminate(uint8_t code)
{
    bios_regs regs = {};
    dos_call(TERMINATE, code, &regs);
    for (;;) {
    }
}

uint8_t far_read_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    // ES is restored because compiled code expects it to hold the program's segment.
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

uint32_t far_read_dword(uint16_t segment, uint16_t offset)
{
    uint32_t value;
    // One 32-bit move, so no interrupt handler can change the value between its halves.
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movl %%es:(%2), %0\n\t"
                 "popw %%es"
                 : "=r"(value)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

void far_write_byte(uint16_t segment, uint16_t offset, uint8_t value)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w0, %%es\n\t"
                 "movb %2, %%es:(%1)\n\t"
                 "popw %%es"
                 :
                 : "r"(segment), "r"((uint32_t)offset), "q"(value)
                 : "memory");
}

void far_write_dword(uint16_t segment, uint16_t offset, uint32_t value)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w0, %%es\n\t"
                 "movl %2, %%es:(%1)\n\t"
                 "popw %%es"
                 :
                 : "r"(segment), "r"((uint32_t)offset), "r"(value)
                 : "memory");
}
