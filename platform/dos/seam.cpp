// The machine services of the seam on DOS; the interrupt call itself is in
// intcall.S, delay_ms in delay.cpp, the BIOS clock's masked time in
// biosclock.cpp.
#include "platform.h"

#include <string.h>

#include "dos.h"

namespace {

const uint16_t BDA_SEGMENT = 0x0040;
const int TRUE_NAME_SIZE = 128;

// The file services are the first DOS calls that can meet a failing disk.
void catch_critical_errors()
{
    static bool caught = false;
    if (!caught) {
        dos_catch_critical_errors();
        caught = true;
    }
}

// Whether the folder of `name` is there; a name in the current folder or
// a root is.
bool folder_there(const char *name)
{
    char folder[TRUE_NAME_SIZE];
    size_t end = 0;
    for (size_t i = 0; name[i] != '\0' && i < sizeof folder; i++)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':')
            end = i;
    if (end == 0 || name[end] == ':' || name[end - 1] == ':')
        return true;
    memcpy(folder, name, end);
    folder[end] = '\0';
    int attributes = dos_get_attributes(folder);
    return attributes >= 0 && (attributes & DOS_ATTRIBUTE_FOLDER);
}

// Whether the drive that `name` names is there (the current one is).
bool drive_there(const char *name)
{
    return name[0] == '\0' || name[1] != ':' || dos_drive_exists(name[0]);
}

// DOS's codes say more once it is known what the name is: a folder, a
// read-only file, or a name whose folder is missing (DOSBox, for one, says
// "file not found" for each).
int failed(const char *name)
{
    uint16_t error = dos_error;
    if (error == DOS_ERROR_ACCESS_DENIED || error == DOS_ERROR_FILE_NOT_FOUND ||
        error == DOS_ERROR_PATH_NOT_FOUND) {
        int attributes = dos_get_attributes(name);
        if (attributes >= 0 && (attributes & DOS_ATTRIBUTE_FOLDER))
            error = DOS_ERROR_FOLDER;
        else if (attributes >= 0 && (attributes & DOS_ATTRIBUTE_READ_ONLY))
            error = DOS_ERROR_READ_ONLY;
        else if (attributes < 0 && error != DOS_ERROR_ACCESS_DENIED)
            error = !drive_there(name)   ? DOS_ERROR_INVALID_DRIVE
                    : folder_there(name) ? DOS_ERROR_FILE_NOT_FOUND
                                         : DOS_ERROR_PATH_NOT_FOUND;
    }
    dos_error = error;
    return -1;
}

}  // namespace

uint16_t (*masked_time_hook)(void);

void bios_interrupt(uint8_t vector, struct bios_regs *regs)
{
    bios_interrupt_call(vector, regs);
    if (masked_time_hook != 0)
        masked_time_hook();
}

void mask_interrupts(void)
{
    masked_time_begin();
}

void unmask_interrupts(void)
{
    masked_time_end();
    asm volatile("sti" ::: "memory");
}

uint16_t bda_read_word(uint16_t offset)
{
    return far_read_word(BDA_SEGMENT, offset);
}

FILE *open_text_file(const char *name, const char *mode)
{
    catch_critical_errors();
    FILE *fp = fopen(name, mode);
    if (fp == NULL)
        failed(name);
    return fp;
}

void get_file_info(const char *name, struct file_info *info)
{
    catch_critical_errors();
    memset(info, 0, sizeof *info);
    int handle = dos_open_read(name);
    if (handle >= 0) {
        uint16_t date, time;
        if (dos_is_device(handle) == 1) {
            info->kind = FILE_DEVICE;
        } else {
            info->kind = FILE_REGULAR;
            if (dos_file_time(handle, &date, &time) == 0) {
                info->year = 1980 + (date >> 9);
                info->month = (date >> 5) & 0x0F;
                info->day = date & 0x1F;
                info->hour = time >> 11;
                info->minute = (time >> 5) & 0x3F;
            }
        }
        dos_close(handle);
    }
    // A folder cannot be opened; a file that cannot (shared) has attributes too.
    int attributes = dos_get_attributes(name);
    if (attributes >= 0 && info->kind != FILE_DEVICE) {
        if (attributes & DOS_ATTRIBUTE_FOLDER)
            info->kind = FILE_FOLDER;
        else
            info->kind = FILE_REGULAR;
        info->read_only = (attributes & DOS_ATTRIBUTE_READ_ONLY) != 0;
    }
}

int same_file(const char *a, const char *b)
{
    char true_a[TRUE_NAME_SIZE], true_b[TRUE_NAME_SIZE];
    return dos_true_name(a, true_a) == 0 && dos_true_name(b, true_b) == 0 && strcmp(true_a, true_b) == 0;
}

int remove_file(const char *name)
{
    catch_critical_errors();
    if (dos_delete(name) == 0 || dos_error == DOS_ERROR_FILE_NOT_FOUND)
        return 0;
    return failed(name);
}

// DOS's rename replaces nothing, so the older backup goes first, then the
// previous file becomes the backup and the new one takes its name: at each
// step the name or the backup holds a whole file. Without a backup the old
// file goes before the new one is renamed, and for that moment only `temp`
// holds one.
int replace_file(const char *temp, const char *name, const char *backup)
{
    catch_critical_errors();
    bool there = dos_get_attributes(name) >= 0;
    if (there && backup != NULL && !same_file(name, backup)) {
        if (remove_file(backup) != 0)
            return -1;
        if (dos_rename(name, backup) != 0)
            return failed(backup);  // what is in the way there
    } else if (there && dos_delete(name) != 0) {
        return failed(name);
    }
    if (dos_rename(temp, name) != 0)
        return failed(name);
    return 0;
}

int file_error(void)
{
    // DOS's codes (and the runtime's own) and what they mean.
    static const uint16_t codes[][2] = {
        {DOS_ERROR_FILE_NOT_FOUND, FILE_ERROR_NO_FILE},    {DOS_ERROR_PATH_NOT_FOUND, FILE_ERROR_NO_FOLDER},
        {DOS_ERROR_TOO_MANY_OPEN, FILE_ERROR_TOO_MANY},    {DOS_ERROR_ACCESS_DENIED, FILE_ERROR_DENIED},
        {DOS_ERROR_INVALID_DRIVE, FILE_ERROR_NO_DRIVE},    {DOS_ERROR_UNKNOWN_UNIT, FILE_ERROR_NO_DRIVE},
        {DOS_ERROR_WRITE_PROTECTED, FILE_ERROR_WRITE_PROTECTED}, {DOS_ERROR_NOT_READY, FILE_ERROR_NOT_READY},
        {DOS_ERROR_DISK_FULL, FILE_ERROR_FULL},            {DOS_ERROR_FILE_EXISTS, FILE_ERROR_EXISTS},
        {DOS_ERROR_FOLDER, FILE_ERROR_FOLDER},             {DOS_ERROR_READ_ONLY, FILE_ERROR_READ_ONLY},
    };
    for (unsigned i = 0; i < sizeof codes / sizeof codes[0]; i++)
        if (codes[i][0] == dos_error)
            return codes[i][1];
    return FILE_ERROR_OTHER;
}
