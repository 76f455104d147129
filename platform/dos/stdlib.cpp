// Number conversions and exit.
#include <stdio.h>
#include <stdlib.h>

#include "dos.h"

namespace {

// Converts text to numbers and ends the program. One shared parser reads the magnitude as an
// unsigned long and reports sign and overflow separately; the signed and unsigned conversions then
// apply the sign or choose the saturated result. The limits are those of a 32-bit long.
const unsigned long LONG_MAX_VALUE = 0x7FFFFFFFUL;
const unsigned long ULONG_MAX_VALUE = 0xFFFFFFFFUL;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than any base parse accepts, so other characters, the terminating NUL included, end
    // the digit loop.
    return 99;
}

// The common part of strtol and strtoul: the magnitude, saturated at
// `limit`, with the sign and the end of the number.
unsigned long parse(const char *s, char **end, int base, unsigned long limit, bool *negative,
                    bool *overflow)
{
    const char *p = s;
    *negative = false;
    *overflow = false;
    while (is_space(*p))
        p++;
    if (*p == '+' || *p == '-')
        *negative = *p++ == '-';
    // The prefix counts only when a hex digit follows: "0xg" gives 0 and ends at the x.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end != NULL)
            *end = (char *)s;
        return 0;
    }

    unsigned long value = 0;
    const char *first = p;
    int d;
    while ((d = digit_value(*p)) < base) {
        // Tested before multiplying, which could wrap. With limit 4294967295 and base 10,
        // 429496729 still takes a 5 but not a 6. Later digits are still consumed, so the end lies
        // past the whole number.
        if (value > (limit - (unsigned long)d) / (unsigned long)base)
            *overflow = true;
        else
            value = value * (unsigned long)base + (unsigned long)d;
        p++;
    }
    // Without digits the end is the start of the string, before any blanks or sign.
    if (end != NULL)
        *end = (char *)(p == first ? s : p);
    return value;
}

}  // namespace

long strtol(const char *s, char **end, int base)
{
    bool negative, overflow;
    // The negative range reaches one further than the positive one.
    unsigned long limit = LONG_MAX_VALUE + 1;
    unsigned long value = parse(s, end, base, limit, &negative, &overflow);
    // 2147483648 fits the parser's limit but is valid only with a minus sign.
    if (!negative && value > LONG_MAX_VALUE)
        overflow = true;
    if (overflow)
        return negative ? (long)(0 - LONG_MAX_VALUE - 1) : (long)LONG_MAX_VALUE;
    return negative ? (long)(0 - value) : (long)value;
}

unsigned long strtoul(const char *s, char **end, int base)
{
    bool negative, overflow;
    unsigned long value = parse(s, end, base, ULONG_MAX_VALUE, &negative, &overflow);
    if (overflow)
        return ULONG_MAX_VALUE;
    return negative ? 0 - value : value;
}

int atoi(const char *s)
{
    return (int)strtol(s, NULL, 10);
}

long atol(const char *s)
{
    return strtol(s, NULL, 10);
}

int abs(int n)
{
    return n < 0 ? -n : n;
}

long labs(long n)
{
    return n < 0 ? -n : n;
}

void exit(int status)
{
    stdio_close_all();
    // Only the low byte of the status is passed on: 256 becomes 0.
    dos_terminate((uint8_t)status);
}
