// DOS text files on the host: LF is written as CR LF, CR LF read as LF, so
// the save file and the logs are the same bytes on every platform.
#define _GNU_SOURCE 1
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include "platform.h"

namespace {

ssize_t text_read(void *cookie, char *buf, size_t size)
{
    FILE *raw = static_cast<FILE *>(cookie);
    size_t n = 0;
    while (n < size) {
        int c = getc(raw);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = getc(raw);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, raw);
        }
        buf[n++] = (char)c;
    }
    if (n == 0 && ferror(raw))
        return -1;
    return (ssize_t)n;
}

ssize_t text_write(void *cookie, const char *buf, size_t size)
{
    FILE *raw = static_cast<FILE *>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' && putc('\r', raw) == EOF)
            return -1;
        if (putc(buf[i], raw) == EOF)
            return -1;
    }
    if (fflush(raw) != 0)
        return -1;
    return (ssize_t)size;
}

int text_close(void *cookie)
{
    return fclose(static_cast<FILE *>(cookie)) == 0 ? 0 : -1;
}

}  // namespace

FILE *open_text_file(const char *name, const char *mode)
{
    bool writing;
    if (strcmp(mode, "r") == 0)
        writing = false;
    else if (strcmp(mode, "w") == 0)
        writing = true;
    else
        return NULL;
    FILE *raw = fopen(name, writing ? "wb" : "rb");
    if (!raw)
        return NULL;
    cookie_io_functions_t io;
    memset(&io, 0, sizeof io);
    if (writing)
        io.write = text_write;
    else
        io.read = text_read;
    io.close = text_close;
    FILE *text = fopencookie(raw, mode, io);
    if (!text)
        fclose(raw);
    return text;
}
