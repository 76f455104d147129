// relanto: writes a saved PCI configuration back into the fixture's bridge
// pair and the card behind it, proving every double word by a read-back, and
// leaves absent functions, failed registers and an outcome code in
// relanto.log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

#include "kitpci.h"
#include "pciview.h"
#include "platform.h"

static const byte CHIP_RESET = KIT_CHIP_RESET;                    // register 0x41, bit 0
static const word SECONDARY_BUS_RESET = KIT_SECONDARY_BUS_RESET;  // bridge control 0x3E, bit 6

// What a record gets back: all of a bridge record, and of every record in
// full-space mode; a card record's standard header otherwise.
static const int16_t FULL_SPACE = KIT_BRIDGE_RECORD_BYTES;
static const int16_t STANDARD_HEADER = KIT_CARD_RECORD_BYTES;
static const int16_t MAX_RETRIES = 50;

// A header line is 8 characters, a data line at most 1024; a line read keeps
// up to 1025 characters of a line, and counts the rest.
static const int16_t HEADER_LENGTH = 8;
static const int16_t DATA_LENGTH = 4 * KIT_BRIDGE_RECORD_BYTES;
static const int16_t STREAM_SIZE = 1029;

// What the check read is kept for the restore, which reads nothing again:
// the records (both bridges and at most a bus's 256 functions, every other
// file refused as saving one twice) and the bytes each gets back, room for
// every file when card records get 64 bytes, for 64 card records of 256 in
// full-space mode.
static const int16_t MAX_RECORDS = 2 + 256;
static const uint16_t HELD_BYTES = 2 * KIT_BRIDGE_RECORD_BYTES + 256 * KIT_CARD_RECORD_BYTES;

// Outcome codes kept in errorflag.
static const word OK = 0x0000;
static const word NO_LOG_FILE = 0x0001;
static const word NO_SAVE_FILE = 0x0002;
static const word NO_DATA_LINE = 0x0003;
static const word FILE_REFUSED = 0x0004;
static const word CARD_NOT_RESTORED = 0x0005;
static const word WRITE_REFUSED = 0x1000;
static const word REGISTER_FAILED = 0x2000;
static const word FUNCTION_ABSENT = 0x2001;
static const word SHORT_DATA_LINE = 0x2002;

// A failed read-back yields no value; this one is shown for it.
static const dword NOTHING_READ = 0xFFFFFFFFUL;

PCIViewer::PCIViewer()
{
    fp = NULL;
    printf("\nVelmira Systems - http://www.velmira-systems.example\n");
    printf("Velmira - Relanto (DOS/V86 version) ver 3.10\n\n");
    mask_interrupts();
    if (pci_bios_present(NULL, NULL, NULL) == 0) {
        bios_present = 1;
    } else {
        bios_present = 0;
        printf("PCI BIOS not present\n\n");
    }
}

PCIViewer::~PCIViewer()
{
    if (fp != NULL)
        fclose(fp);
    unmask_interrupts();
}

void helppage()
{
    printf("Usage: relanto wbflag filename\n");
    printf("wbflag : PCICFG Write Back Error Log Control Flag\n");
    printf("\t0:(default) Turn on Devices Error Log\n");
    printf("\t1: Turn Off Devices Error Log\n");
    printf("filename : Filename for storing PCICFG\n");
}

// Length of a line read from the save file, without its line end.
static int16_t linelength(const char *stream)
{
    int16_t len = (int16_t)strlen(stream);
    while (len > 0 && (stream[len - 1] == '\n' || stream[len - 1] == '\r'))
        len--;
    return len;
}

// Field k of a line of `len` characters, as a decimal number: leading blanks
// skipped, no digits give 0. Only text inside the line is looked at.
static int16_t fieldvalue(const char *stream, int16_t len, int16_t k)
{
    char byte_space[5];
    int16_t i;
    for (i = 0; i < 4 && 4 * k + i < len; i++)
        byte_space[i] = stream[4 * k + i];
    byte_space[i] = '\0';
    return (int16_t)atoi(byte_space);
}

// Field k of a line of `len` characters, held to the store tool's form:
// blanks, then decimal digits, up to the field's end (a blank field is 0).
// Its value, or -1 when it holds anything else.
static int16_t fieldcheck(const char *stream, int16_t len, int16_t k)
{
    int16_t i = 4 * k;
    int16_t end = i + 4 < len ? i + 4 : len;
    int16_t value = 0;
    while (i < end && stream[i] == ' ')
        i++;
    while (i < end && stream[i] >= '0' && stream[i] <= '9')
        value = (int16_t)(value * 10 + (stream[i++] - '0'));
    return i == end ? value : -1;
}

// The fields of a line, each blanks then digits and at most 255. 0 when they
// are, else 1 after naming the first that is not.
static int16_t checkfields(const char *stream, int16_t len, uint16_t line)
{
    int16_t k, value;
    for (k = 0; 4 * k < len; k++) {
        value = fieldcheck(stream, len, k);
        if (value >= 0 && value <= 0xFF)
            continue;
        printf("Line %u: field %d (columns %d-%d) ", (unsigned)line, k + 1, 4 * k + 1, 4 * k + 4);
        if (value < 0)
            printf("is not blanks then digits !!\n");
        else
            printf("holds %d, over 255 !!\n", value);
        return 1;
    }
    return 0;
}

// 1 when the function is a PCI-to-PCI bridge of the pair (header layout 01h,
// single- or multi-function); 0 when it does not answer now (it is looked at
// again once it does); -1 when it answers as something else.
static int16_t bridgecheck(PCIViewer &pciobject, byte bus_num, byte dev_func)
{
    word vendorid_register, deviceid_register;
    byte header_register;
    int16_t i;
    if (pciobject.read_configuration_word(bus_num, dev_func, KIT_REG_VENDOR_ID,
                                          &vendorid_register) != 0 ||
        vendorid_register == 0xFFFF)
        return 0;
    if (pciobject.read_configuration_word(bus_num, dev_func, KIT_REG_DEVICE_ID,
                                          &deviceid_register) != 0 ||
        pciobject.read_configuration_byte(bus_num, dev_func, KIT_REG_HEADER_TYPE,
                                          &header_register) != 0 ||
        (header_register & KIT_HEADER_LAYOUT) != KIT_BRIDGE_LAYOUT)
        return -1;
    for (i = 0; i < KIT_BRIDGE_IDENTITY_COUNT; i++)
        if (vendorid_register == KIT_BRIDGE_IDENTITIES[i].vendor_id &&
            deviceid_register == KIT_BRIDGE_IDENTITIES[i].device_id)
            return 1;
    return -1;
}

static void notabridge(uint16_t line, byte bus_num, byte dev_func)
{
    printf("Line %u: Bus:%x Dev:%x Func:%x answers, but not as a bridge of the pair !!\n",
           (unsigned)line, (unsigned)bus_num, (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7));
}

// A line of the save file as read: its length runs to its line feed (or the
// end of the file) whatever it holds; the first STREAM_SIZE - 4 characters
// are kept, terminated.
struct saveline {
    uint16_t length;
    uint16_t nul;  // column (from 1) of its first NUL, or 0
    uint16_t cr;   // column of its first CR that is no part of a CR LF, or 0
};

// Reads the next line; -1 at the end of the file.
static int16_t readline(FILE *fp, char *stream, saveline *l)
{
    const uint16_t kept = STREAM_SIZE - 4;
    int c = getc(fp);
    l->length = 0;
    l->nul = 0;
    l->cr = 0;
    if (c == EOF)
        return -1;
    for (; c != EOF && c != '\n'; c = getc(fp)) {
        if (l->length < kept)
            stream[l->length] = (char)c;
        if (l->length < 0xFFFF)
            l->length++;
        if (c == '\0' && l->nul == 0)
            l->nul = l->length;
        if (c == '\r' && l->cr == 0)
            l->cr = l->length;
    }
    stream[l->length < kept ? l->length : kept] = '\0';
    return 0;
}

// What the check read, in file order: each record's address and the number
// of whole fields of its data line (-1: it has none), and the bytes it gets
// back, heldcount() of them a record, one after the other.
struct heldrecord {
    byte bus_num, dev_func;
    int16_t fields;
};
static heldrecord held[MAX_RECORDS];
static byte held_bytes[HELD_BYTES];
static int16_t held_records;

// The bytes that record `index` of `fields` whole fields gets back: at most
// what its write-back writes.
static int16_t heldcount(int16_t index, int16_t fields, int16_t devcp)
{
    int16_t limit = (index < 2 || devcp == 1) ? FULL_SPACE : STANDARD_HEADER;
    return fields < limit ? fields : limit;
}

// The check's state between lines.
struct checking {
    int16_t devcp;
    int16_t indata;              // the last record's data line comes next
    uint16_t held_used;          // of held_bytes
    uint16_t data_length;        // of the last data line
    int16_t secondary[2];        // a bridge record's saved secondary bus, -1: its line holds none
    byte card_seen[32];          // card functions by device-and-function number
};

static int16_t checkline(checking *s, const char *stream, const saveline *l, uint16_t line)
{
    int16_t index = s->indata ? held_records - 1 : held_records;
    int16_t len = (int16_t)(l->length > DATA_LENGTH + 1 ? DATA_LENGTH + 1 : l->length);
    int16_t fields, count, k;
    byte bus_num, dev_func;
    heldrecord *rec;

    if (l->nul != 0) {
        printf("Line %u: a NUL character in column %u !!\n", (unsigned)line, (unsigned)l->nul);
        return 1;
    }
    if (l->cr != 0) {
        printf("Line %u: a CR in column %u, not in a CR LF line end !!\n", (unsigned)line,
               (unsigned)l->cr);
        return 1;
    }

    if (s->indata) {
        rec = &held[index];
        if (l->length > DATA_LENGTH) {
            printf("Line %u: a data line of more than 1024 characters !!\n", (unsigned)line);
            return 1;
        }
        if (checkfields(stream, len, line))
            return 1;
        fields = (int16_t)(len / 4);
        count = heldcount(index, fields, s->devcp);
        if (count > HELD_BYTES - s->held_used) {
            printf("Line %u: more registers than relanto keeps at once (%u bytes) !!\n", (unsigned)line,
                   (unsigned)HELD_BYTES);
            return 1;
        }
        for (k = 0; k < count; k++)
            held_bytes[s->held_used + k] = (byte)fieldcheck(stream, len, k);
        s->held_used = (uint16_t)(s->held_used + count);
        rec->fields = fields;
        s->indata = 0;
        s->data_length = (uint16_t)len;
        // A bridge that was stored before it was configured (after a power
        // cycle) routes its saved buses nowhere, or back to the motherboard.
        if (index < 2 && fields > KIT_REG_SECONDARY_BUS) {
            s->secondary[index] = fieldcheck(stream, len, KIT_REG_SECONDARY_BUS);
            if (s->secondary[index] == 0 || s->secondary[index] <= rec->bus_num) {
                printf("Line %u: the %s bridge (bus %d) saved secondary bus %d: it was not configured !!\n",
                       (unsigned)line, index == 0 ? "1st" : "2nd", (int)rec->bus_num,
                       (int)s->secondary[index]);
                return 1;
            }
        }
        return 0;
    }

    if (l->length > HEADER_LENGTH) {
        // A data line where a header line belongs, after a "data line" of a
        // header line's length: that was the next header line.
        if (held_records > 0 && s->data_length == HEADER_LENGTH)
            printf("Line %u: record %d has no data line !!\n", (unsigned)(line - 1), held_records);
        else
            printf("Line %u: a header line of more than 8 characters !!\n", (unsigned)line);
        return 1;
    }
    if (len != HEADER_LENGTH) {
        printf("Line %u: a header line of %d characters, not 8 !!\n", (unsigned)line, len);
        return 1;
    }
    if (checkfields(stream, len, line))
        return 1;
    bus_num = (byte)fieldcheck(stream, len, 0);
    dev_func = (byte)fieldcheck(stream, len, 1);

    if (index >= 1 && s->secondary[index < 2 ? 0 : 1] < 0) {
        printf("Line %u: line %d holds no secondary bus (field 26) for this record !!\n",
               (unsigned)line, index < 2 ? 2 : 4);
        return 1;
    }
    if (index == 1 && (s->secondary[0] != bus_num || dev_func != KIT_SECOND_BRIDGE_DEV_FUNC)) {
        printf("Line %u: the 2nd bridge is not Dev:8 Func:0 on the 1st bridge's Bus:%x !!\n",
               (unsigned)line, (unsigned)s->secondary[0]);
        return 1;
    }
    if (index >= 2 && s->secondary[1] != bus_num) {
        printf("Line %u: a card function off the 2nd bridge's secondary bus, Bus:%x !!\n",
               (unsigned)line, (unsigned)s->secondary[1]);
        return 1;
    }
    // The second bridge's bus lies above the first's, the card's above both
    // (the saved secondary buses), so only card functions can be saved twice.
    if ((index >= 2 && (s->card_seen[dev_func >> 3] & (1 << (dev_func & 7))) != 0) ||
        index >= MAX_RECORDS) {
        printf("Line %u: Bus:%x Dev:%x Func:%x saved a second time !!\n", (unsigned)line,
               (unsigned)bus_num, (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7));
        return 1;
    }
    if (index >= 2)
        s->card_seen[dev_func >> 3] = (byte)(s->card_seen[dev_func >> 3] | (1 << (dev_func & 7)));
    rec = &held[index];
    rec->bus_num = bus_num;
    rec->dev_func = dev_func;
    rec->fields = -1;
    held_records++;
    s->indata = 1;
    return 0;
}

// Reads the whole save file by the restore's own line rules before anything
// is written, keeping what the restore writes, and refuses a file that is
// not what the store tool writes: a NUL or a stray CR in a line, fields that
// are not blanks then digits or are over 255, lines longer than their
// width, header lines of another length, a record without its data line
// before the last, a bridge record whose saved secondary bus is 0 or not
// above its own bus, a second record not at device 8, function 0 of the
// first's saved secondary bus, card records off the second's, a function
// saved twice, and a bridge record whose function answers as anything but a
// bridge of the pair. Empty lines at the end are no record. checked[i]
// tells whether bridge record i was looked at (its function answered).
// 0 when the file may be restored; 1 after the line has been named; 2 when
// the file could not be read to its end.
static int16_t checkfile(PCIViewer &pciobject, FILE *fp, char *stream, int16_t devcp,
                         int16_t *checked)
{
    static const saveline EMPTY = {0, 0, 0};
    checking s;
    saveline l;
    uint16_t line = 0, empties = 0;
    int16_t index;

    memset(&s, 0, sizeof s);
    s.devcp = devcp;
    s.secondary[0] = s.secondary[1] = -1;
    held_records = 0;
    while (readline(fp, stream, &l) == 0) {
        line++;
        if (l.length == 0) {
            empties++;
            continue;
        }
        // Empty lines count once a line follows them.
        for (; empties > 0; empties--)
            if (checkline(&s, "", &EMPTY, (uint16_t)(line - empties)))
                return 1;
        if (checkline(&s, stream, &l, line))
            return 1;
    }
    if (ferror(fp))
        return 2;

    // The bridges are looked at only once the file has been read whole.
    for (index = 0; index < 2 && index < held_records; index++) {
        checked[index] = bridgecheck(pciobject, held[index].bus_num, held[index].dev_func);
        if (checked[index] < 0) {
            notabridge((uint16_t)(2 * index + 1), held[index].bus_num, held[index].dev_func);
            return 1;
        }
    }
    return 0;
}

// A data line of `count` fields in the store tool's form ("%4d" each).
static void dataline(char *stream, const byte *bytes, int16_t count)
{
    int16_t k;
    for (k = 0; k < count; k++) {
        byte b = bytes[k];
        char *f = stream + 4 * k;
        f[0] = ' ';
        f[1] = b >= 100 ? (char)('0' + b / 100) : ' ';
        f[2] = b >= 10 ? (char)('0' + b / 10 % 10) : ' ';
        f[3] = (char)('0' + b % 10);
    }
    stream[4 * count] = '\0';
}

// Verified double-word write: 10 ms, write, read back. 1 when the value read
// differs or nothing could be read, else 0.
int16_t writeagaindw(PCIViewer &pciobject, byte bus_num, byte dev_func, dword byte_data,
                     int16_t reg_num)
{
    dword byteback;
    int16_t status;
    delay_ms(10);
    pciobject.write_configuration_dword(bus_num, dev_func, (byte)reg_num, byte_data);
    if (pciobject.read_configuration_dword(bus_num, dev_func, (byte)reg_num, &byteback) != 0)
        status = 1;
    else
        status = byteback != byte_data ? 1 : 0;
    return status;
}

// Verified byte write: 1 ms, write, read back; results as writeagaindw.
int16_t writeagain(PCIViewer &pciobject, byte bus_num, byte dev_func, byte byte_data,
                   int16_t reg_num)
{
    byte byteback;
    int16_t status;
    delay_ms(1);
    pciobject.write_configuration_byte(bus_num, dev_func, (byte)reg_num, byte_data);
    if (pciobject.read_configuration_byte(bus_num, dev_func, (byte)reg_num, &byteback) != 0)
        status = 1;
    else
        status = byteback != byte_data ? 1 : 0;
    return status;
}

// Writes one function's saved registers back from its data line, double word
// by double word, the command register's low byte last. Returns 1 when the
// PCI BIOS refused a write (the run must end), else 0.
int16_t writeback(PCIViewer &pciobject, byte bus_num, byte dev_func, const char *stream,
                  int16_t config_index, int16_t devcp, int16_t noerror, FILE *fplog,
                  word *errorflag)
{
    int16_t regLimit;
    int16_t reg_no;
    int16_t len;
    int16_t byte_data, byte_data1, byte_data2, byte_data3;
    int16_t byte_four = 0;
    int16_t have_four = 0;
    dword dw_wdata, dw_rdata;
    int16_t w_status, r_status;
    int16_t retry_loop, retry_status;

    regLimit = (config_index < 2 || devcp == 1) ? FULL_SPACE : STANDARD_HEADER;
    len = linelength(stream);

    for (reg_no = 0; reg_no < regLimit; reg_no += 4) {
        // A double word is written only when the line holds all four fields.
        if (4 * (reg_no + 4) > len)
            break;
        byte_data = fieldvalue(stream, len, reg_no);
        byte_data1 = fieldvalue(stream, len, reg_no + 1);
        byte_data2 = fieldvalue(stream, len, reg_no + 2);
        byte_data3 = fieldvalue(stream, len, reg_no + 3);
        if (reg_no == KIT_REG_COMMAND) {
            byte_four = byte_data;
            have_four = 1;
            byte_data = 0;
        }
        dw_wdata = (dword)(byte_data & 0xFF) + (dword)(byte_data1 & 0xFF) * 0x100UL +
                   (dword)(byte_data2 & 0xFF) * 0x10000UL +
                   (dword)(byte_data3 & 0xFF) * 0x1000000UL;

        w_status = pciobject.write_configuration_dword(bus_num, dev_func, (byte)reg_no, dw_wdata);
        if (w_status != 0) {
            printf("Fatal Error:Couldn't Restore Configuration Successfully !!");
            return 1;
        }

        dw_rdata = NOTHING_READ;
        r_status = pciobject.read_configuration_dword(bus_num, dev_func, (byte)reg_no, &dw_rdata);
        if (r_status == 0 && dw_rdata == dw_wdata)
            continue;
        // A bridge's I/O base, limit and secondary status never read back as
        // written; only a value actually read is let through.
        if (r_status == 0 && config_index < 2 && reg_no == KIT_REG_IO_BASE)
            continue;

        printf("Register Offset%3x (%8lxh,%8lxh) Error\n", reg_no, (unsigned long)dw_wdata,
               (unsigned long)dw_rdata);

        retry_loop = 0;
        retry_status = 0;
        // Command bit 7 read back as 1 while written as 0: not retried.
        if (r_status == 0 && reg_no == KIT_REG_COMMAND && ((dw_wdata ^ dw_rdata) & KIT_COMMAND_BIT7))
            continue;

        do {
            retry_status = writeagaindw(pciobject, bus_num, dev_func, dw_wdata, reg_no);
            printf(".");
            retry_loop++;
        } while (retry_status == 1 && retry_loop < MAX_RETRIES);
        printf("\n");

        if (retry_status == 1 && noerror == 0) {
            *errorflag = REGISTER_FAILED;
            if (fplog != NULL)
                fprintf(fplog, "0x%.4X 0x%.2X 0x%.2X 0x%.2X 0x%.2x 0x%.8lX 0x%.8lX\n",
                        (unsigned)*errorflag, (unsigned)bus_num, (unsigned)(dev_func >> 3),
                        (unsigned)(dev_func & 7), (unsigned)reg_no, (unsigned long)dw_wdata,
                        (unsigned long)dw_rdata);
        }
    }

    if (have_four)
        pciobject.write_configuration_byte(bus_num, dev_func, KIT_REG_COMMAND, (byte)byte_four);
    return 0;
}

// Chip reset of a bridge of the pair, then its secondary bus out of reset.
// A register that cannot be read is not written.
static void resetbridge(PCIViewer &pciobject, byte bus_num, byte dev_func)
{
    byte diagnostic;
    word s_bus_reset;
    if (pciobject.read_configuration_byte(bus_num, dev_func, KIT_REG_DIAGNOSTIC_CONTROL,
                                          &diagnostic) == 0)
        pciobject.write_configuration_byte(bus_num, dev_func, KIT_REG_DIAGNOSTIC_CONTROL,
                                           (byte)(diagnostic | CHIP_RESET));
    delay_ms(100);
    if (pciobject.read_configuration_word(bus_num, dev_func, KIT_REG_BRIDGE_CONTROL,
                                          &s_bus_reset) == 0)
        pciobject.write_configuration_word(bus_num, dev_func, KIT_REG_BRIDGE_CONTROL,
                                           (word)(s_bus_reset & ~SECONDARY_BUS_RESET));
    printf("initialize pcitopci bridge ok!\n");
}

// Why a file could not be opened or written, after the message saying so.
static void reason(int error)
{
    printf("Reason: %s.\n", file_error_text(error));
}

// Closes the log; 1 when a write to it or its close failed (a full disk),
// which the console is told, and why.
static int closelog(FILE *fplog)
{
    int failed;
    if (fplog == NULL)
        return 0;
    failed = ferror(fplog) != 0;
    if (fclose(fplog) != 0)
        failed = 1;
    if (failed) {
        printf("cannot write log file! \n");
        reason(file_error());
    }
    return failed;
}

static int finalstatus(FILE *fplog, word errorflag)
{
    if (fplog != NULL)
        fprintf(fplog, "0x%.4X", (unsigned)errorflag);
    return closelog(fplog);
}

int main(int argc, char *argv[])
{
    PCIViewer pciobject;
    int16_t noerror = 0;
    int16_t devcp = 0;
    char swch;
    char filename[PLATFORM_NAME_MAX];
    char logfile[100];
    FILE *fplog;
    word errorflag = OK;
    int16_t config_index;
    int16_t config_result;
    int16_t bridges_restored;
    char stream[STREAM_SIZE];
    int16_t checkstatus;
    int16_t fields, stored_fields, count;
    uint16_t held_at;             // the record's bytes in held_bytes
    const byte *bytes;
    byte bus_num, dev_func;
    word vendorid_register;
    word recordflag;
    int logfailed;
    int16_t checked[2] = {0, 0};  // bridge records found to be bridges of the pair
    int16_t stopped = 0;          // the run ended before the end of the file
    int16_t incomplete = 0;       // something of the file was not restored
    int16_t bridge_absent = 0;    // a bridge record's function did not answer

    strcpy(filename, "shed.txt");

    strcpy(logfile, "relanto.log");
    fplog = open_text_file(logfile, "w");
    if (fplog == NULL) {
        printf("cannot open log file! \n");
        reason(file_error());
        errorflag = NO_LOG_FILE;
    }

    if (argc > 1) {
        swch = argv[1][0];
        switch (swch) {
        case '0':
            break;
        case '1':
            noerror = 1;
            break;
        case '2':
        case '3':
            devcp = 1;
            break;
        default:
            helppage();
            exit(1);
        }
    }

    // A name longer than the platform can pass is refused unopened.
    if (argc > 2) {
        if (strlen(argv[2]) < sizeof filename) {
            strcpy(filename, argv[2]);
            pciobject.fp = open_text_file(filename, "r");
        }
    } else {
        pciobject.fp = open_text_file(filename, "r");
    }
    if (pciobject.fp == NULL) {
        printf("\n cannot open file : %s\n\n", argc > 2 ? argv[2] : filename);
        reason(argc > 2 && strlen(argv[2]) >= sizeof filename ? FILE_ERROR_NAME_TOO_LONG : file_error());
        errorflag = NO_SAVE_FILE;
        finalstatus(fplog, errorflag);
        return 1;
    }

    // Nothing is written from a file that is not a save file, and nothing
    // but what the check read: the file is not read again.
    checkstatus = checkfile(pciobject, pciobject.fp, stream, devcp, checked);
    if (checkstatus == 2) {
        printf("\n cannot read file : %s\n\n", filename);
        errorflag = NO_SAVE_FILE;
        finalstatus(fplog, errorflag);
        return 1;
    }
    if (checkstatus != 0) {
        printf("%s is not a save file: nothing was written.\n", filename);
        errorflag = FILE_REFUSED;
        finalstatus(fplog, errorflag);
        return 1;
    }

    config_result = 0;
    config_index = 0;
    bridges_restored = 0;
    held_at = 0;
    for (;;) {
        if (config_index == held_records) {
            if (config_index < 2)
                printf("Could not restore bridge couple config identifier successfully !!\n");
            else
                printf("Restore %d device(s) configuration \n", config_result - bridges_restored);
            break;
        }
        bus_num = held[config_index].bus_num;
        dev_func = held[config_index].dev_func;
        fields = held[config_index].fields;
        count = fields < 0 ? 0 : heldcount(config_index, fields, devcp);
        bytes = held_bytes + held_at;
        held_at = (uint16_t)(held_at + count);

        // A presence read that fails counts as an absent function.
        if (pciobject.read_configuration_word(bus_num, dev_func, KIT_REG_VENDOR_ID,
                                              &vendorid_register) != 0 ||
            vendorid_register == 0xFFFF) {
            printf("Card (Bus:%x Dev:%x Func:%x) is absent now !!\n", (unsigned)bus_num,
                   (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7));
            errorflag = FUNCTION_ABSENT;
            if (fplog != NULL)
                fprintf(fplog, "0x%.4X 0x%.2X 0x%.2X 0x%.2X\n", (unsigned)errorflag,
                        (unsigned)bus_num, (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7));
            incomplete = 1;
            if (config_index < 2)
                bridge_absent = 1;
            config_index++;
            // The card's saved bus numbers come back with the second
            // bridge's record: without it, its bus may be anything's.
            if (config_index == 2 && held_records > 2) {
                printf("No card function was restored: without the 2nd bridge the card's bus is unset !!\n");
                errorflag = CARD_NOT_RESTORED;
                stopped = 1;
                break;
            }
            continue;
        }

        // A bridge that did not answer before the first write (behind the
        // first bridge, before its bus numbers came back) is looked at now.
        if (config_index < 2 && !checked[config_index] &&
            bridgecheck(pciobject, bus_num, dev_func) != 1) {
            notabridge((uint16_t)(2 * config_index + 1), bus_num, dev_func);
            printf("%s is not a save file: the restore stopped.\n", filename);
            errorflag = FILE_REFUSED;
            finalstatus(fplog, errorflag);
            return 1;
        }

        if (config_index < 2)
            resetbridge(pciobject, bus_num, dev_func);
        delay_ms(100);

        if (fields < 0) {
            printf("Error:Couldn't Access Configuration Record from File\n");
            errorflag = NO_DATA_LINE;
            stopped = 1;
            break;
        }
        dataline(stream, bytes, count);

        // A line cut short (a full disk during the store) is named; the
        // double words it holds are still written back.
        stored_fields = config_index < 2 ? FULL_SPACE : STANDARD_HEADER;
        if (fields < stored_fields) {
            printf("Short data line: Bus:%x Dev:%x Func:%x holds %d of %d fields !!\n",
                   (unsigned)bus_num, (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7),
                   (int)fields, (int)stored_fields);
            errorflag = SHORT_DATA_LINE;
            incomplete = 1;
            if (fplog != NULL)
                fprintf(fplog, "0x%.4X 0x%.2X 0x%.2X 0x%.2X 0x%.4X 0x%.4X\n",
                        (unsigned)errorflag, (unsigned)bus_num, (unsigned)(dev_func >> 3),
                        (unsigned)(dev_func & 7), (unsigned)fields, (unsigned)stored_fields);
        }

        recordflag = OK;
        if (writeback(pciobject, bus_num, dev_func, stream, config_index, devcp, noerror, fplog,
                      &recordflag) == 1) {
            errorflag = WRITE_REFUSED;
            finalstatus(fplog, errorflag);
            return 1;
        }
        if (recordflag == REGISTER_FAILED) {
            errorflag = REGISTER_FAILED;
            incomplete = 1;
        }

        printf("Restore %d function\n\n", config_index);
        if (config_index < 2)
            bridges_restored++;
        config_index++;
        config_result++;
    }
    // A bridge that does not answer: the slot is off, or the file is older
    // than the power cycle.
    if (bridge_absent)
        printf("Check that the slot is powered; store before the power cycle, restore after it.\n");

    if (errorflag < REGISTER_FAILED)
        logfailed = finalstatus(fplog, errorflag);
    else
        logfailed = closelog(fplog);
    // 1: the run stopped, restored nothing, or has not left the log it is
    // run for; 2: it went through the file and left something of it not
    // restored; 0: every record came back as saved.
    if (stopped || config_index < 2 || config_result == 0)
        return 1;
    if (logfailed || fplog == NULL) {
        if (!incomplete)
            printf("Every record was restored; only the log %s was not written.\n", logfile);
        return 1;
    }
    return incomplete ? 2 : 0;
}
