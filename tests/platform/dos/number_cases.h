// strtol and strtoul cases: X(function, text, base, value, end), where value
// is what the function returns on DOS (32-bit long) printed in decimal and
// end is the offset of the first character not taken.
#define DOS_NUMBER_CASES(X)                              \
    X(strtol, "0", 10, "0", 1)                           \
    X(strtol, "123", 10, "123", 3)                       \
    X(strtol, "  -45xyz", 10, "-45", 5)                  \
    X(strtol, "+17", 10, "17", 3)                        \
    X(strtol, "\t9", 10, "9", 2)                         \
    X(strtol, "abc", 10, "0", 0)                         \
    X(strtol, "", 10, "0", 0)                            \
    X(strtol, "-", 10, "0", 0)                           \
    X(strtol, "2147483647", 10, "2147483647", 10)        \
    X(strtol, "2147483648", 10, "2147483647", 10)        \
    X(strtol, "-2147483648", 10, "-2147483648", 11)      \
    X(strtol, "-2147483649", 10, "-2147483648", 11)      \
    X(strtol, "99999999999", 10, "2147483647", 11)       \
    X(strtol, "0x1F", 16, "31", 4)                       \
    X(strtol, "1f", 16, "31", 2)                         \
    X(strtol, "0x", 16, "0", 1)                          \
    X(strtol, "0x1F", 0, "31", 4)                        \
    X(strtol, "017", 0, "15", 3)                         \
    X(strtol, "17", 0, "17", 2)                          \
    X(strtol, "0x1F", 10, "0", 1)                        \
    X(strtol, "z", 36, "35", 1)                          \
    X(strtol, "12", 1, "0", 0)                           \
    X(strtoul, "4294967295", 10, "4294967295", 10)       \
    X(strtoul, "4294967296", 10, "4294967295", 10)       \
    X(strtoul, "FFFFFFFF", 16, "4294967295", 8)          \
    X(strtoul, "0x100000000", 16, "4294967295", 11)      \
    X(strtoul, "0XdeadBEEF", 16, "3735928559", 10)       \
    X(strtoul, "-1", 10, "4294967295", 2)                \
    X(strtoul, "80", 16, "128", 2)                       \
    X(strtoul, "  12 34", 10, "12", 4)                   \
    X(strtoul, "g", 16, "0", 0)                          \
    X(atoi, "  42abc", 10, "42", -1)                     \
    X(atoi, "-7", 10, "-7", -1)                          \
    X(atoi, "x", 10, "0", -1)
