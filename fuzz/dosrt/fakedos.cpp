// The DOS file services (dos.h) over files in memory, for the DOS runtime
// built for the host.
#include <cstdlib>
#include <map>

#include "dos.h"
#include "dosrt.h"

// Keeps files as strings in memory and answers the runtime's create, open, read, write, seek and
// close calls from them. The bytes lie in `disk` by name, while a handle holds only a name and a
// position, so two handles on one name see the same bytes. Failures go through fail, which sets
// dos_error and returns -1. This state is global and stays from one use to the next.
uint16_t dos_error;
uint16_t (*masked_time_hook)(void);

namespace {

const uint16_t FILE_NOT_FOUND = 2;
const uint16_t INVALID_HANDLE = 6;
// Handles 0 to 4 are DOS's predefined devices, so files get 5 to 15: eleven open at once.
const int FIRST_HANDLE = 5;
const int HANDLES = 16;

std::map<std::string, std::string> disk;
unsigned read_chunk = 512;

struct Open {
    bool used = false;
    std::string name;
    size_t pos = 0;
};
Open handles[HANDLES];

int fail(uint16_t error)
{
    dos_error = error;
    return -1;
}

int take_handle(const std::string &name)
{
    for (int h = FIRST_HANDLE; h < HANDLES; ++h)
        if (!handles[h].used) {
            handles[h].used = true;
            handles[h].name = name;
            handles[h].pos = 0;
            return h;
        }
    return fail(4);  // too many open files
}

bool valid(int handle)
{
    return handle >= 0 && handle < HANDLES && (handle < FIRST_HANDLE || handles[handle].used);
}

}  // namespace

namespace fakedos {

void set_file(const std::string &name, const std::string &bytes)
{
    disk[name] = bytes;
}

std::string file(const std::string &name)
{
    return disk[name];
}

void set_read_chunk(unsigned bytes)
{
    // A chunk of 0 would make dos_read return 0, which reads as end of file.
    read_chunk = bytes ? bytes : 1;
}

}  // namespace fakedos

int dos_create(const char *name)
{
    // Indexing the map makes the file if it is not there; clear empties it if it is.
    disk[name].clear();
    return take_handle(name);
}

int dos_create_new(const char *name)
{
    if (disk.count(name))
        return fail(0x50);  // file exists
    return dos_create(name);
}

int dos_open_read(const char *name)
{
    if (!disk.count(name))
        return fail(FILE_NOT_FOUND);
    return take_handle(name);
}

int dos_open_append(const char *name, long *start)
{
    *start = 0;
    std::string &bytes = disk[name];
    if (!bytes.empty() && bytes.back() == 0x1A)  // a Ctrl-Z that ends the text
        bytes.pop_back();
    int handle = take_handle(name);
    if (handle >= 0)
        handles[handle].pos = bytes.size(), *start = (long)bytes.size();
    return handle;
}

int dos_close(int handle)
{
    if (handle < FIRST_HANDLE || !valid(handle))
        return fail(INVALID_HANDLE);
    handles[handle].used = false;
    return 0;
}

int dos_read(int handle, void *buf, uint16_t count)
{
    if (handle < FIRST_HANDLE || !valid(handle))
        return fail(INVALID_HANDLE);
    Open &h = handles[handle];
    const std::string &bytes = disk[h.name];
    // The smallest of the bytes left, count and read_chunk wins: 1000 bytes read 600 at a time
    // with a chunk of 512 come as 512, 488, then 0.
    size_t n = bytes.size() - h.pos;
    if (n > count)
        n = count;
    if (n > read_chunk)
        n = read_chunk;
    bytes.copy(static_cast<char *>(buf), n, h.pos);
    h.pos += n;
    return (int)n;
}

int dos_write(int handle, const void *buf, uint16_t count)
{
    if (!valid(handle))
        return fail(INVALID_HANDLE);
    // The device handles share one file, CON, where fakedos::file can fetch what was printed.
    std::string name = handle < FIRST_HANDLE ? "CON" : handles[handle].name;
    disk[name].append(static_cast<const char *>(buf), count);
    return count;
}

long dos_seek(int handle, long offset, uint8_t whence)
{
    if (handle < FIRST_HANDLE || !valid(handle))
        return fail(INVALID_HANDLE);
    Open &h = handles[handle];
    long base = whence == 0 ? 0 : whence == 1 ? (long)h.pos : (long)disk[h.name].size();
    // The target must not lie before the start; 10 back from the end of 100 bytes gives 90.
    if (whence > 2 || base + offset < 0)
        return fail(1);  // invalid function
    h.pos = (size_t)(base + offset);
    return (long)h.pos;
}

void dos_terminate(uint8_t)
{
    abort();
}

uint8_t far_read_byte(uint16_t, uint16_t)
{
    return 0;
}

uint16_t far_read_word(uint16_t, uint16_t)
{
    return 0;
}
