// printf cases run by RTTEST.COM and checked against the host's C library.
// Each X(format, argument) prints one line. Arguments are cast to the type
// the conversion takes on both machines (long is 32 bits on DOS, so the
// %l cases keep to values that fit).
#define DOS_PRINTF_CASES(X)                         \
    X("%d", 0)                                      \
    X("%d", 42)                                     \
    X("%d", -42)                                    \
    X("%d", 2147483647)                             \
    X("%d", (int)(-2147483647 - 1))                 \
    X("%4d", 7)                                     \
    X("%4d", 255)                                   \
    X("%4d", -12)                                   \
    X("%4d", 123456)                                \
    X("%-4d|", 5)                                   \
    X("%04d", -5)                                   \
    X("%+d", 3)                                     \
    X("% d", 3)                                     \
    X("%u", 4000000000U)                            \
    X("%x", 0)                                      \
    X("%x", 0xb152)                                 \
    X("%x", 0xDEADBEEFU)                            \
    X("%X", 0xabcdU)                                \
    X("%3x", 0xa)                                   \
    X("%3x", 0xabcd)                                \
    X("%#x", 0x1f)                                  \
    X("%o", 8)                                      \
    X("%8lx", (unsigned long)0x1234UL)              \
    X("%8lx", (unsigned long)0x89abcdefUL)          \
    X("%lx", (unsigned long)0xffffffffUL)           \
    X("%lx", (unsigned long)0UL)                    \
    X("%ld", (long)-1000000L)                       \
    X("%lu", (unsigned long)4294967295UL)           \
    X("%.4X", 0x100)                                \
    X("%.4X", 0)                                    \
    X("%.4X", 0x12345)                              \
    X("0x%.4X", 0x11)                               \
    X("%.2X", 0x7)                                  \
    X("%.2X", 0xff)                                 \
    X("%.2x", 0xAB)                                 \
    X("%.2x", 0x100)                                \
    X("%.8lX", (unsigned long)0x80UL)               \
    X("%.8lX", (unsigned long)0xdeadbeefUL)         \
    X("%.0d", 0)                                    \
    X("%6.3d", 7)                                   \
    X("%hx", 0x12345)                               \
    X("%c", 'A')                                    \
    X("%3c|", 'z')                                  \
    X("%-3c|", 'z')                                 \
    X("%s", "shed.txt")                             \
    X("%s", "")                                     \
    X("%10s|", "right")                             \
    X("%-10s|", "left")                             \
    X("%.3s", "truncate")                           \
    X("%*d", 5, 42)                                 \
    X("%-*d|", 5, 42)                               \
    X("100%% %d", 5)                                 \
    X("Bus=%d Device=%d Function=%d", 2, 31, 7)     \
    X("%4d%4d", 0, 64)
