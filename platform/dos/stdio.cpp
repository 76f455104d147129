// Text-mode streams over DOS handles, each with a static buffer. A DOS call
// is dear (a floppy's, or a console's, most of all), so a file stream
// holds four kilobytes, a stream read back from its start after it read
// its whole file (a save file checked before it is restored) reads it again
// from its buffer, and the console gets one write per output call.
#include <stdio.h>
#include <string.h>

#include "dos.h"

struct dos_file {
    int handle;
    bool in_use;
    bool writing;
    bool line_buffered;
    bool error;
    bool eof;
    bool end_after;   // the file ends where buf's bytes end (a read found nothing more)
    bool flush_due;   // a line feed went into a line-buffered stream's buffer
    int pending;      // a character read ahead while looking for CR LF, or EOF
    uint16_t length;  // bytes in buf: to write, or read from the file
    uint16_t pos;     // next byte of buf to hand out when reading
    uint16_t size;    // buf's size
    long buf_offset;  // the file offset of buf[0] when reading
    char *buf;
};

namespace {

const char CR = '\r';
const char LF = '\n';
const char CTRL_Z = 0x1A;  // end of a DOS text file
const uint16_t FILE_BUFFER = 4096;

char console_out_buffer[BUFSIZ];
char console_err_buffer[BUFSIZ];
char file_buffers[FOPEN_MAX][FILE_BUFFER];

dos_file console_out = {DOS_STDOUT, true, true, true, false, false, false, false, EOF, 0, 0, BUFSIZ, 0,
                        console_out_buffer};
dos_file console_err = {DOS_STDERR, true, true, true, false, false, false, false, EOF, 0, 0, BUFSIZ, 0,
                        console_err_buffer};
dos_file files[FOPEN_MAX];

// Output calls in progress (printf, fputs, puts): a line-buffered stream is
// flushed when the outermost one ends, not at each of its line feeds.
int output_calls;

bool is_console(const FILE *fp)
{
    return fp == &console_out || fp == &console_err;
}

// Writes the buffer out; a short write (a full disk) is an error too.
int flush_buffer(FILE *fp)
{
    fp->flush_due = false;
    if (!fp->writing || fp->length == 0)
        return fp->error ? EOF : 0;
    int written = dos_write(fp->handle, fp->buf, fp->length);
    if (written != (int)fp->length) {
        // DOS writes what fits and reports no error for the rest.
        if (written >= 0)
            dos_error = DOS_ERROR_DISK_FULL;
        fp->error = true;
    }
    fp->length = 0;
    return fp->error ? EOF : 0;
}

int put_raw(FILE *fp, char c)
{
    if (fp->length == fp->size && flush_buffer(fp) != 0)
        return EOF;
    fp->buf[fp->length++] = c;
    return 0;
}

int read_raw(FILE *fp)
{
    if (fp->eof)
        return EOF;
    if (fp->pos == fp->length) {
        if (fp->end_after) {
            fp->eof = true;
            return EOF;
        }
        int n = dos_read(fp->handle, fp->buf, fp->size);
        if (n < 0)
            fp->error = true;
        if (n <= 0) {
            // The last bytes stay in the buffer, for a seek back into them.
            fp->end_after = n == 0;
            fp->eof = true;
            return EOF;
        }
        fp->buf_offset += fp->length;
        fp->length = (uint16_t)n;
        fp->pos = 0;
    }
    char c = fp->buf[fp->pos++];
    if (c == CTRL_Z) {
        fp->eof = true;
        return EOF;
    }
    return (unsigned char)c;
}

// The end of an output call (output_calls counted up at its start).
int end_output(FILE *fp, int result)
{
    if (--output_calls == 0 && fp->flush_due && flush_buffer(fp) != 0)
        return EOF;
    return result;
}

}  // namespace

FILE *const stdout = &console_out;
FILE *const stderr = &console_err;

FILE *fopen(const char *name, const char *mode)
{
    bool writing = true, create_new = false;
    if (strcmp(mode, "r") == 0 || strcmp(mode, "rt") == 0)
        writing = false;
    else if (strcmp(mode, "wx") == 0)
        create_new = true;
    else if (strcmp(mode, "w") != 0 && strcmp(mode, "wt") != 0)
        return NULL;

    FILE *fp = NULL;
    for (int i = 0; i < FOPEN_MAX && fp == NULL; i++)
        if (!files[i].in_use)
            fp = &files[i];
    if (fp == NULL) {
        dos_error = DOS_ERROR_TOO_MANY_OPEN;
        return NULL;
    }

    int handle = create_new ? dos_create_new(name) : writing ? dos_create(name) : dos_open_read(name);
    if (handle < 0)
        return NULL;
    fp->handle = handle;
    fp->in_use = true;
    fp->writing = writing;
    fp->line_buffered = false;
    fp->error = false;
    fp->eof = false;
    fp->end_after = false;
    fp->flush_due = false;
    fp->pending = EOF;
    fp->length = 0;
    fp->pos = 0;
    fp->size = FILE_BUFFER;
    fp->buf_offset = 0;
    fp->buf = file_buffers[fp - files];
    return fp;
}

// A stream that fopen opened for writing, then handed the handle that
// dos_open_append opened, kept apart so that the tools, which append to
// nothing, link none of it.
FILE *dos_fopen_append(const char *name)
{
    long start;
    int handle = dos_open_append(name, &start);
    if (handle < 0)
        return NULL;
    FILE *fp = fopen("NUL", "w");
    if (fp == NULL) {
        uint16_t error = dos_error;
        dos_close(handle);
        dos_error = error;
        return NULL;
    }
    dos_close(fp->handle);
    fp->handle = handle;
    return fp;
}

int fflush(FILE *fp)
{
    if (fp == NULL) {
        int result = 0;
        for (int i = 0; i < FOPEN_MAX; i++)
            if (files[i].in_use && flush_buffer(&files[i]) != 0)
                result = EOF;
        if (flush_buffer(stdout) != 0 || flush_buffer(stderr) != 0)
            result = EOF;
        return result;
    }
    return flush_buffer(fp);
}

int fclose(FILE *fp)
{
    if (fp == NULL || !fp->in_use)
        return EOF;
    int result = flush_buffer(fp);
    if (is_console(fp))
        return result;
    if (dos_close(fp->handle) != 0)
        result = EOF;
    fp->in_use = false;
    return result;
}

void stdio_close_all(void)
{
    for (int i = 0; i < FOPEN_MAX; i++)
        if (files[i].in_use)
            fclose(&files[i]);
    flush_buffer(stdout);
    flush_buffer(stderr);
}

int ferror(FILE *fp)
{
    return fp->error;
}

int feof(FILE *fp)
{
    return fp->eof && fp->pending == EOF;
}

void clearerr(FILE *fp)
{
    fp->error = false;
    fp->eof = false;
}

int fseek(FILE *fp, long offset, int whence)
{
    if (fp == NULL || !fp->in_use || is_console(fp))
        return -1;
    if (fp->writing) {
        if (flush_buffer(fp) != 0)
            return -1;
    } else if (whence == SEEK_CUR) {
        // What was read ahead into the buffer is not yet handed out.
        offset -= fp->length - fp->pos;
        if (fp->pending != EOF)
            offset--;
    } else if (whence == SEEK_SET && offset >= fp->buf_offset && offset <= fp->buf_offset + fp->length) {
        // Back into what the buffer holds: no DOS call. The file pointer
        // stays after the buffer's bytes, where the next read goes on.
        fp->pos = (uint16_t)(offset - fp->buf_offset);
        fp->eof = false;
        fp->pending = EOF;
        return 0;
    }
    long at = dos_seek(fp->handle, offset, (uint8_t)whence);
    if (at < 0) {
        fp->error = true;
        return -1;
    }
    fp->length = 0;
    fp->pos = 0;
    fp->buf_offset = at;
    fp->eof = false;
    fp->end_after = false;
    fp->pending = EOF;
    return 0;
}

int fputc(int c, FILE *fp)
{
    if (!fp->writing) {
        fp->error = true;
        return EOF;
    }
    if (c == LF && put_raw(fp, CR) != 0)
        return EOF;
    if (put_raw(fp, (char)c) != 0)
        return EOF;
    if (c == LF && fp->line_buffered) {
        if (output_calls > 0)
            fp->flush_due = true;
        else if (flush_buffer(fp) != 0)
            return EOF;
    }
    return (unsigned char)c;
}

int fputs(const char *s, FILE *fp)
{
    output_calls++;
    while (*s != '\0')
        if (fputc(*s++, fp) == EOF)
            return end_output(fp, EOF);
    return end_output(fp, 0);
}

void stdio_output_begin(void)
{
    output_calls++;
}

int stdio_output_end(FILE *fp, int result)
{
    return end_output(fp, result);
}

int putchar(int c)
{
    return fputc(c, stdout);
}

int puts(const char *s)
{
    output_calls++;
    if (fputs(s, stdout) == EOF || fputc(LF, stdout) == EOF)
        return end_output(stdout, EOF);
    return end_output(stdout, 0);
}

namespace {

// fgetc without the look.
int next_char(FILE *fp)
{
    if (fp->writing) {
        fp->error = true;
        return EOF;
    }
    // A character read ahead is looked at again: it may be the CR of a CR LF.
    int c = fp->pending;
    fp->pending = EOF;
    if (c == EOF)
        c = read_raw(fp);
    if (c == CR) {
        int next = read_raw(fp);
        if (next == LF)
            return LF;
        fp->pending = next;
    }
    return c;
}

}  // namespace

// CR LF reads as LF; a CR on its own stays. Each line feed handed out is a
// look for the BIOS clock's ledger, as a line read is: a program that reads
// a file a character at a time spends as long over it, with interrupts
// masked, and the ledger needs a look at least once a PIT period.
int fgetc(FILE *fp)
{
    int c = next_char(fp);
    if (c == LF && masked_time_hook != 0)
        masked_time_hook();
    return c;
}

// A line read is a look for the BIOS clock's ledger too: a program may
// spend longer over what it read, with interrupts masked, than the PIT's
// period.
char *fgets(char *s, int size, FILE *fp)
{
    if (masked_time_hook != 0)
        masked_time_hook();
    if (size <= 0)
        return NULL;
    int n = 0;
    while (n < size - 1) {
        // Straight from the buffer while it holds plain characters; CR (the
        // start of a CR LF), Ctrl-Z and a refill take fgetc's way.
        if (fp->pending == EOF && !fp->writing && !fp->eof) {
            uint16_t pos = fp->pos, length = fp->length;
            const char *buf = fp->buf;
            bool line_end = false;
            while (pos < length && n < size - 1) {
                char c = buf[pos];
                if (c == CR || c == CTRL_Z)
                    break;
                pos++;
                s[n++] = c;
                if (c == LF) {
                    line_end = true;
                    break;
                }
            }
            fp->pos = pos;
            if (line_end || n == size - 1)
                break;
        }
        int c = next_char(fp);
        if (c == EOF)
            break;
        s[n++] = (char)c;
        if (c == LF)
            break;
    }
    if (n == 0 && size > 1)
        return NULL;
    s[n] = '\0';
    return s;
}
