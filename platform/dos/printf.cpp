// printf and its relatives: flags - 0 + space #, width and precision (also
// *), length h and l, conversions d i u o x X c s p %.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dos.h"

namespace {

// Where formatted characters go: a stream, or a string with room for
// `room` more characters before its terminator.
struct sink {
    // When not NULL, it selects the stream, and s and room go unused.
    FILE *fp;
    char *s;
    size_t room;
    int count;
};

void emit(sink *out, char c)
{
    // Counted before the room check, so dropped characters count too: snprintf with size 4 and
    // "hello" stores "hel" and returns 5. An LF counts as one, though the stream stores CR LF.
    out->count++;
    if (out->fp != NULL) {
        // The result is not looked at here; a failed write stays in the stream's error flag.
        fputc(c, out->fp);
    } else if (out->room > 0) {
        *out->s++ = c;
        out->room--;
    }
}

void emit_repeat(sink *out, char c, int n)
{
    while (n-- > 0)
        emit(out, c);
}

struct field {
    bool left;
    bool zero;
    bool plus;
    bool space;
    bool alternate;
    int width;
    int precision;  // -1: none given
};

// Lays out one field as spaces, prefix, zeros, body, or with the spaces last when left-aligned. A
// body wider than the field is never cut.
void emit_padded(sink *out, const field &sp, const char *prefix, char pad_digit, int zeros,
                 const char *body, int body_len)
{
    int prefix_len = (int)strlen(prefix);
    int len = prefix_len + zeros + body_len;
    int fill = sp.width > len ? sp.width - len : 0;
    // Zero fill must go between sign and digits, so it joins zeros: -42 with %05d has len 3 and
    // fill 2, giving -0042. Left alignment overrides it.
    if (pad_digit == '0' && !sp.left) {
        zeros += fill;
        fill = 0;
    }
    if (!sp.left)
        emit_repeat(out, ' ', fill);
    for (int i = 0; i < prefix_len; i++)
        emit(out, prefix[i]);
    emit_repeat(out, '0', zeros);
    for (int i = 0; i < body_len; i++)
        emit(out, body[i]);
    if (sp.left)
        emit_repeat(out, ' ', fill);
}

void emit_number(sink *out, const field &sp, unsigned long value, bool negative, unsigned base,
                 bool upper, char conversion)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 32-bit value needs at most 11 digits, in octal.
    char buf[12];
    int n = 0;
    while (value != 0) {
        // Digits come out lowest first, so they are stored backwards from the end of buf. A value
        // of 0 stores none and leaves n at 0.
        buf[sizeof buf - 1 - n++] = digits[value % base];
        value /= base;
    }
    // Precision is the least number of digits; 0 with precision 0 has none.
    int min_digits = sp.precision < 0 ? 1 : sp.precision;
    // Supplies the single 0 for a zero value, and the extra digits of a precision: 42 with %.5d
    // has n 2 and gets three zeros.
    int zeros = min_digits > n ? min_digits - n : 0;

    // A minus wins over plus, and plus over space. With #, hex gets its prefix only for a nonzero
    // value, and octal gets one leading zero unless the precision already supplied some.
    const char *prefix = "";
    if (negative)
        prefix = "-";
    else if ((conversion == 'd' || conversion == 'i') && sp.plus)
        prefix = "+";
    else if ((conversion == 'd' || conversion == 'i') && sp.space)
        prefix = " ";
    else if (sp.alternate && n > 0 && base == 16)
        prefix = upper ? "0X" : "0x";
    else if (sp.alternate && base == 8 && zeros == 0)
        zeros = 1;

    // A given precision turns the 0 flag off: 5 with %08.3d prints five spaces and 005.
    char pad = (sp.zero && sp.precision < 0) ? '0' : ' ';
    emit_padded(out, sp, prefix, pad, zeros, buf + sizeof buf - n, n);
}

// Each directive is parsed in a fixed order: flags, width, precision, length, conversion.
// Arguments are taken in that order too, so those for * come before the value.
int format(sink *out, const char *fmt, va_list ap)
{
    while (*fmt != '\0') {
        if (*fmt != '%') {
            emit(out, *fmt++);
            continue;
        }
        fmt++;
        field sp = {false, false, false, false, false, 0, -1};
        // Flags may come in any order and repeat. A leading 0 is taken here, before the width:
        // %08d is the 0 flag and width 8.
        for (;; fmt++) {
            if (*fmt == '-')
                sp.left = true;
            else if (*fmt == '0')
                sp.zero = true;
            else if (*fmt == '+')
                sp.plus = true;
            else if (*fmt == ' ')
                sp.space = true;
            else if (*fmt == '#')
                sp.alternate = true;
            else
                break;
        }
        if (*fmt == '*') {
            sp.width = va_arg(ap, int);
            // A negative width argument means left alignment in its absolute value.
            if (sp.width < 0) {
                sp.left = true;
                sp.width = -sp.width;
            }
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                sp.width = sp.width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            fmt++;
            // A point with no digits after it means precision 0, not none.
            sp.precision = 0;
            if (*fmt == '*') {
                // A negative argument counts as no precision, since the later tests only ask
                // whether it is below 0.
                sp.precision = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    sp.precision = sp.precision * 10 + (*fmt++ - '0');
            }
        }
        // int and long are both 32 bits here; h narrows as the C rules say.
        int length = 0;
        while (*fmt == 'l' || *fmt == 'h') {
            // h gives -1, hh -2 and l 1.
            length = *fmt == 'h' ? length - 1 : length + 1;
            fmt++;
        }

        char conversion = *fmt;
        // A format that ends inside a directive prints nothing for it.
        if (conversion == '\0')
            break;
        fmt++;
        switch (conversion) {
        case 'd':
        case 'i': {
            long v = length > 0 ? va_arg(ap, long) : va_arg(ap, int);
            // The argument arrives as a full int and is cut down here: 65535 with %hd prints -1.
            if (length == -1)
                v = (short)v;
            else if (length < -1)
                v = (signed char)v;
            // Negating as unsigned avoids overflow for the lowest long, whose magnitude 2147483648
            // does not fit a long.
            unsigned long magnitude = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
            emit_number(out, sp, magnitude, v < 0, 10, false, conversion);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long v = length > 0 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
            if (length == -1)
                v = (unsigned short)v;
            else if (length < -1)
                v = (unsigned char)v;
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            emit_number(out, sp, v, false, base, conversion == 'X', conversion);
            break;
        }
        case 'p': {
            field hex = sp;
            // Shows at least four uppercase digits, replacing any precision in the format; being
            // set, it also disables zero padding.
            hex.precision = 4;
            emit_number(out, hex, (unsigned long)(uintptr_t)va_arg(ap, void *), false, 16, true,
                        'p');
            break;
        }
        case 'c': {
            char c = (char)va_arg(ap, int);
            // The explicit length of 1 lets a NUL character be printed.
            emit_padded(out, sp, "", ' ', 0, &c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (s == NULL)
                s = "(null)";
            int n = 0;
            // Precision caps the length: "hello" with %.3s gives n 3 and prints "hel".
            while (s[n] != '\0' && (sp.precision < 0 || n < sp.precision))
                n++;
            emit_padded(out, sp, "", ' ', 0, s, n);
            break;
        }
        default:  // %% and anything unknown print themselves
            emit(out, conversion);
            break;
        }
    }
    return out->count;
}

}  // namespace

int vfprintf(FILE *fp, const char *fmt, va_list ap)
{
    sink out = {fp, NULL, 0, 0};
    // Must be paired with stdio_output_end: while a call is counted as open, line feeds to the
    // console do not flush it.
    stdio_output_begin();
    int n = format(&out, fmt, ap);
    return stdio_output_end(fp, n);
}

int vsnprintf(char *s, size_t size, const char *fmt, va_list ap)
{
    // One place is held back for the terminator. With size 0 nothing is stored, so s is not
    // touched.
    sink out = {NULL, s, size > 0 ? size - 1 : 0, 0};
    int n = format(&out, fmt, ap);
    if (size > 0)
        *out.s = '\0';
    return n;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int fprintf(FILE *fp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(fp, fmt, ap);
    va_end(ap);
    return n;
}

int sprintf(char *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // sprintf has no size to pass on, so the caller's buffer must hold the whole result and its
    // terminator.
    int n = vsnprintf(s, 0xFFFF, fmt, ap);
    va_end(ap);
    return n;
}

int snprintf(char *s, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // A result of size or more means the text was cut.
    int n = vsnprintf(s, size, fmt, ap);
    va_end(ap);
    return n;
}
