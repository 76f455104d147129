// The kit's text formats on the host: save files as kepmora writes them and
// lspci dumps, read and written; the address text of a function, the names
// of its registers and its lspci title. Every host command that reads or
// writes one of them does it here, so that they all take and refuse the same
// files and write the same text. Plain host C++ over kitpci.h, nothing of
// the simulated fixture below it.
#ifndef SAVEFORMAT_SAVEFORMAT_H
#define SAVEFORMAT_SAVEFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace saveformat {

// One function's registers: a record of a save file, or a function of an
// lspci dump.
struct Record {
    int line = 0;   // its first line in the text it came from
    uint8_t bus = 0, devfn = 0;
    std::vector<uint8_t> bytes;
};

// What is wrong with an input text; line 0 when no one line is at fault.
struct Error {
    int line = 0;
    std::string message;
};

// Files

// The whole of an input file, "-" standard input, of at most
// kInputLimit bytes; false with "PATH: reason" (a folder, a read error, a
// larger file).
bool read_input(const std::string &path, std::string *text, std::string *error);
// A save file is below 300 KB, a dump of a large machine a few MB.
constexpr size_t kInputLimit = 64u << 20;

// The folder that holds `path`: "." for a bare name, "/" for a name in the
// root folder.
std::string folder_of(const std::string &path);

// Writes all of `bytes` to `fd`, going on after a signal and a short write;
// false at a write error (errno tells it).
bool write_all(int fd, const std::string &bytes);

// The file that replacing `path` replaces: `path` with every symbolic link
// of its last part followed (a link to a link, a relative link from the
// link's folder), as the kernel follows links with fs.protected_symlinks
// set, Debian's default, whatever it is set to here. False, with why, at a
// link the kernel would not follow for this process: one in a sticky folder
// that anyone may write (/tmp) owned neither by this process's user nor by
// the folder's owner, which as root could name any file of root's. A loop
// is left to open() to report.
bool follow_links(const std::string &path, std::string *target, std::string *error);

// The lines of a text without their line ends (LF or CR LF); a last line
// without a line end counts as a line.
std::vector<std::string> split_lines(const std::string &text);

// Save files

// A save file, read up to its first Ctrl-Z (1Ah), as DOS's text mode reads
// it, with CR LF or bare LF line ends. Records 1 and 2 (the bridges) carry
// 256 registers, later ones 64 or 256. Refuses anything the restore tool
// would misread (a field without its leading blank, a line of another
// width, an empty line), a function saved twice, and a file that holds no
// record (what a store that found no bridge leaves): there is nothing in it
// to convert or compare.
bool parse_save_file(const std::string &text, std::vector<Record> *records, Error *error);

// The records as the store tool writes them ("%4d" fields, CR LF).
std::string format_save_file(const std::vector<Record> &records);

// lspci dumps

// The functions of an `lspci -x`, `-xxx` or `-xxxx` dump, with or without
// -v (the indented lines it decodes between a title and its rows are
// skipped) and -D, at most 256 bytes of each; functions outside PCI domain 0
// are left out.
bool parse_dump(const std::string &text, std::vector<Record> *functions, Error *error);

// The records as an lspci -xxx dump: a title line, the rows, an empty line.
std::string format_dump(const std::vector<Record> &records);

// "00: 11 10 24 00 ..." rows of a register block, as lspci -xxx prints them.
std::string lspci_rows(const uint8_t *bytes, int count);
// The 16 bytes of one such row, two hex digits each with a space between
// them, appended to `out`.
void append_row_bytes(std::string *out, const uint8_t *bytes);

// The rest of a function's lspci title line after its address, from the
// first 16 bytes of its configuration header, as lspci prints it without its
// names of devices: "PCI bridge: Device 1011:0024 (rev 03)".
std::string lspci_title(const uint8_t *header);

// Functions and registers

// "BB:DD.F" of a function, as lspci writes it.
std::string address_text(uint8_t bus, uint8_t devfn);
// "BB:DD.F" or "0000:BB:DD.F" into a bus and a device-and-function number;
// false for anything else.
bool parse_address(const std::string &text, uint8_t *bus, uint8_t *devfn);

// A register of a record, by its name in kitpci.h's vocabulary (KIT_REGISTERS).
struct Register {
    uint8_t offset, size;
    const char *name;
    uint32_t w1c = 0;   // write-1-to-clear bits
};

// Which of the vocabulary's places (KIT_IN_*) a record of `count` bytes from
// `header` is: its header's layout, and for a bridge of the kit's
// identities KIT_IN_KIT_BRIDGE too.
unsigned register_place(const uint8_t *header, size_t count);
// The registers of that record in the order of their offsets: the
// vocabulary's rows of its place, a byte each between them ("header byte"
// below 40h, "device-specific" from there).
std::vector<Register> register_layout(const uint8_t *header, size_t count);

}  // namespace saveformat

#endif
