// DOS text files on the host: LF is written as CR LF, CR LF read as LF, and a
// Ctrl-Z ends the file as DOS's text mode has it, so the save file and the
// logs are the same bytes, and read the same, on every platform.
#define _GNU_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "platform.h"
#include "trace.h"

namespace {

const int CTRL_Z = 0x1A;

int last_error = FILE_ERROR_NONE;

// A missing name: its folder is there, or not.
int missing(const char *name)
{
    if (name == NULL)
        return FILE_ERROR_NO_FILE;
    const char *slash = strrchr(name, '/');
    if (slash == NULL)
        return FILE_ERROR_NO_FILE;
    std::string folder(name, slash == name ? 1 : (size_t)(slash - name));
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? FILE_ERROR_NO_FILE : FILE_ERROR_NO_FOLDER;
}

// Denied to a file whose owner made it read-only is said so.
int denied(const char *name)
{
    struct stat st;
    if (name != NULL && stat(name, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return FILE_ERROR_READ_ONLY;
    return FILE_ERROR_DENIED;
}

struct TextReader {
    FILE *raw;
    bool ended;      // a Ctrl-Z was read: nothing after it belongs to the file
    bool failed;     // a read failed: the file is not read on as if it had ended
    off64_t offset;  // characters handed out since the start of the file
};

ssize_t text_read(void *cookie, char *buf, size_t size)
{
    TextReader *in = static_cast<TextReader *>(cookie);
    size_t n = 0;
    while (n < size && !in->ended && !in->failed) {
        int c = getc(in->raw);
        if (c == EOF) {
            in->failed = ferror(in->raw) != 0;
            break;
        }
        if (c == CTRL_Z) {
            in->ended = true;
            break;
        }
        if (c == '\r') {
            int next = getc(in->raw);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, in->raw);
        }
        buf[n++] = (char)c;
    }
    // What was read before a failure is handed over; the next read fails.
    if (n == 0 && in->failed)
        return -1;
    in->offset += (off64_t)n;
    return (ssize_t)n;
}

// A text position is no byte position: the reader goes back to the start of
// the file, and tells where it is.
int text_seek(void *cookie, off64_t *position, int whence)
{
    TextReader *in = static_cast<TextReader *>(cookie);
    if (whence == SEEK_CUR && *position == 0) {
        *position = in->offset;
        return 0;
    }
    if (whence != SEEK_SET || *position != 0)
        return -1;
    clearerr(in->raw);
    if (fseek(in->raw, 0L, SEEK_SET) != 0)
        return -1;
    in->ended = false;
    in->failed = false;
    in->offset = 0;
    return 0;
}

int reader_close(void *cookie)
{
    TextReader *in = static_cast<TextReader *>(cookie);
    int result = fclose(in->raw) == 0 ? 0 : -1;
    delete in;
    return result;
}

ssize_t text_write(void *cookie, const char *buf, size_t size)
{
    FILE *raw = static_cast<FILE *>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if ((buf[i] == '\n' && putc('\r', raw) == EOF) || putc(buf[i], raw) == EOF) {
            host::note_file_error(errno, NULL);
            return -1;
        }
    }
    if (fflush(raw) != 0) {
        host::note_file_error(errno, NULL);
        return -1;
    }
    return (ssize_t)size;
}

int text_close(void *cookie)
{
    if (fclose(static_cast<FILE *>(cookie)) == 0)
        return 0;
    host::note_file_error(errno, NULL);
    return -1;
}

// A new file where nothing of that name is: no link is followed.
FILE *create_new_file(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    FILE *raw = fdopen(fd, "wb");
    if (!raw)
        close(fd);
    return raw;
}

// A file to read is a regular file, as on DOS, where a folder cannot be
// opened: a folder, a FIFO or a device is refused (without waiting for a
// FIFO's writer) rather than read as an empty or endless file.
FILE *open_regular_file(const char *name)
{
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (err) {
        close(fd);
        errno = err;
        return NULL;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *raw = fdopen(fd, "rb");
    if (!raw)
        close(fd);
    return raw;
}

}  // namespace

namespace host {

void note_file_error(int err, const char *name)
{
    switch (err) {
    case ENOENT:
        last_error = missing(name);
        break;
    case ENOTDIR:
        last_error = FILE_ERROR_NO_FOLDER;
        break;
    case EISDIR:
        last_error = FILE_ERROR_FOLDER;
        break;
    case EROFS:
        last_error = FILE_ERROR_WRITE_PROTECTED;
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        last_error = FILE_ERROR_FULL;
        break;
    case EACCES:
    case EPERM:
        last_error = denied(name);
        break;
    case EEXIST:
    case ELOOP:  // a link where a new file is made
        last_error = FILE_ERROR_EXISTS;
        break;
    case EINVAL:  // open_regular_file's: no regular file
        last_error = FILE_ERROR_NOT_REGULAR;
        break;
    case EMFILE:
    case ENFILE:
        last_error = FILE_ERROR_TOO_MANY;
        break;
    case ENAMETOOLONG:
        last_error = FILE_ERROR_NAME_TOO_LONG;
        break;
    default:
        last_error = FILE_ERROR_OTHER;
        break;
    }
}

}  // namespace host

int file_error(void)
{
    return last_error;
}

FILE *open_text_file(const char *name, const char *mode)
{
    bool writing = true, create_new = false;
    if (strcmp(mode, "r") == 0)
        writing = false;
    else if (strcmp(mode, "wx") == 0)
        create_new = true;
    else if (strcmp(mode, "w") != 0) {
        host::note_file_error(0, NULL);
        return NULL;
    }
    // A new file is a write in the trace's terms.
    host::trace_entry(host::trace_open(create_new ? "w" : mode, name));
    FILE *raw = create_new ? create_new_file(name) : writing ? fopen(name, "wb") : open_regular_file(name);
    if (!raw) {
        int err = errno;
        host::note_file_error(err, name);
        errno = err;
        return NULL;
    }
    cookie_io_functions_t io;
    memset(&io, 0, sizeof io);
    void *cookie = raw;
    if (writing) {
        io.write = text_write;
        io.close = text_close;
    } else {
        io.read = text_read;
        io.seek = text_seek;
        io.close = reader_close;
        cookie = new TextReader{raw, false, false, 0};
    }
    FILE *text = fopencookie(cookie, writing ? "w" : "r", io);
    if (!text) {
        host::note_file_error(errno, name);
        if (!writing)
            delete static_cast<TextReader *>(cookie);
        fclose(raw);
    }
    return text;
}
