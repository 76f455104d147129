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

// Line reads: a header line is 8 characters and the line feed, a data line
// at most 1024 characters and the line feed.
static const int HEADER_READ = 10;
static const int DATA_READ = 1026;
static const int STREAM_SIZE = 1029;

// Outcome codes kept in errorflag.
static const word OK = 0x0000;
static const word NO_LOG_FILE = 0x0001;
static const word NO_SAVE_FILE = 0x0002;
static const word NO_DATA_LINE = 0x0003;
static const word FILE_REFUSED = 0x0004;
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

// A line read that filled its buffer without the line feed: the line is
// longer than its width.
static int16_t overlong(const char *stream, int size)
{
    size_t n = strlen(stream);
    return n == (size_t)(size - 1) && stream[n - 1] != '\n';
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

// 1 when the function is a PCI-to-PCI bridge of the pair; 0 when it does not
// answer now (it is looked at again once it does); -1 when it answers as
// something else.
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

// Reads the whole save file by the restore's own line rules before anything
// is written, and refuses a file that is not what the store tool writes:
// fields that are not blanks then digits or are over 255, lines longer than
// their width, header lines of another length, a second record not at
// device 8, function 0 of the first's saved secondary bus, card records off
// the second's, a function saved twice, and a bridge record whose function
// answers as anything but a bridge of the pair. checked[i] tells whether
// bridge record i was looked at (its function answered). 0 when the file
// may be restored; 1 after the line has been named.
static int16_t checkfile(PCIViewer &pciobject, FILE *fp, char *stream, int16_t *checked)
{
    uint16_t line = 0;
    int16_t index, len, records = 0;
    byte bus_num = 0, dev_func = 0;
    byte bridge_bus[2] = {0, 0}, bridge_dev_func[2] = {0, 0};
    int16_t secondary[2] = {-1, -1};  // a bridge record's saved secondary bus
    byte card_seen[32];               // card functions by device-and-function number

    memset(card_seen, 0, sizeof card_seen);
    for (index = 0; fgets(stream, HEADER_READ, fp) != NULL; index++) {
        line++;
        len = linelength(stream);
        if (overlong(stream, HEADER_READ)) {
            printf("Line %u: a header line of more than 8 characters !!\n", (unsigned)line);
            return 1;
        }
        if (len != 8) {
            printf("Line %u: a header line of %d characters, not 8 !!\n", (unsigned)line, len);
            return 1;
        }
        if (checkfields(stream, len, line))
            return 1;
        bus_num = (byte)fieldcheck(stream, len, 0);
        dev_func = (byte)fieldcheck(stream, len, 1);

        if (index >= 1 && secondary[index < 2 ? 0 : 1] < 0) {
            printf("Line %u: line %d holds no secondary bus (field 26) for this record !!\n",
                   (unsigned)line, index < 2 ? 2 : 4);
            return 1;
        }
        if (index == 1 && (secondary[0] != bus_num || dev_func != KIT_SECOND_BRIDGE_DEV_FUNC)) {
            printf("Line %u: the 2nd bridge is not Dev:8 Func:0 on the 1st bridge's Bus:%x !!\n",
                   (unsigned)line, (unsigned)secondary[0]);
            return 1;
        }
        if (index >= 2 && secondary[1] != bus_num) {
            printf("Line %u: a card function off the 2nd bridge's secondary bus, Bus:%x !!\n",
                   (unsigned)line, (unsigned)secondary[1]);
            return 1;
        }
        if ((index >= 1 && bus_num == bridge_bus[0] && dev_func == bridge_dev_func[0]) ||
            (index >= 2 && bus_num == bridge_bus[1] && dev_func == bridge_dev_func[1]) ||
            (index >= 2 && (card_seen[dev_func >> 3] & (1 << (dev_func & 7))) != 0)) {
            printf("Line %u: Bus:%x Dev:%x Func:%x saved a second time !!\n", (unsigned)line,
                   (unsigned)bus_num, (unsigned)(dev_func >> 3), (unsigned)(dev_func & 7));
            return 1;
        }
        if (index < 2) {
            bridge_bus[index] = bus_num;
            bridge_dev_func[index] = dev_func;
        } else {
            card_seen[dev_func >> 3] = (byte)(card_seen[dev_func >> 3] | (1 << (dev_func & 7)));
        }
        records++;

        // A missing data line is the restore's to report, when it gets there.
        if (fgets(stream, DATA_READ, fp) == NULL)
            break;
        line++;
        len = linelength(stream);
        if (overlong(stream, DATA_READ)) {
            printf("Line %u: a data line of more than 1024 characters !!\n", (unsigned)line);
            return 1;
        }
        if (checkfields(stream, len, line))
            return 1;
        if (index < 2 && len >= 4 * (KIT_REG_SECONDARY_BUS + 1))
            secondary[index] = fieldcheck(stream, len, KIT_REG_SECONDARY_BUS);
    }

    // The bridges are looked at only once the file has been read whole.
    for (index = 0; index < 2 && index < records; index++) {
        checked[index] = bridgecheck(pciobject, bridge_bus[index], bridge_dev_func[index]);
        if (checked[index] < 0) {
            notabridge((uint16_t)(2 * index + 1), bridge_bus[index], bridge_dev_func[index]);
            return 1;
        }
    }
    return 0;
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

// Closes the log; 1 when a write to it or its close failed (a full disk),
// which the console is told.
static int closelog(FILE *fplog)
{
    int failed;
    if (fplog == NULL)
        return 0;
    failed = ferror(fplog) != 0;
    if (fclose(fplog) != 0)
        failed = 1;
    if (failed)
        printf("cannot write log file! \n");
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
    int16_t len;
    int16_t fields, stored_fields;
    byte bus_num, dev_func;
    word vendorid_register;
    word recordflag;
    int logfailed;
    int16_t checked[2] = {0, 0};  // bridge records found to be bridges of the pair
    int16_t stopped = 0;          // the run ended before the end of the file
    int16_t incomplete = 0;       // something of the file was not restored

    strcpy(filename, "shed.txt");

    strcpy(logfile, "relanto.log");
    fplog = open_text_file(logfile, "w");
    if (fplog == NULL) {
        printf("cannot open log file! \n");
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
        errorflag = NO_SAVE_FILE;
        finalstatus(fplog, errorflag);
        return 1;
    }

    // Nothing is written from a file that is not a save file.
    if (checkfile(pciobject, pciobject.fp, stream, checked)) {
        printf("%s is not a save file: nothing was written.\n", filename);
        errorflag = FILE_REFUSED;
        finalstatus(fplog, errorflag);
        return 1;
    }
    if (fseek(pciobject.fp, 0L, SEEK_SET) != 0) {
        printf("\n cannot read file : %s again\n\n", filename);
        errorflag = NO_SAVE_FILE;
        finalstatus(fplog, errorflag);
        return 1;
    }

    config_result = 0;
    config_index = 0;
    bridges_restored = 0;
    for (;;) {
        if (fgets(stream, HEADER_READ, pciobject.fp) == NULL) {
            if (config_index < 2)
                printf("Could not restore bridge couple config identifier successfully !!\n");
            else
                printf("Restore %d device(s) configuration \n", config_result - bridges_restored);
            break;
        }
        len = linelength(stream);
        bus_num = (byte)fieldvalue(stream, len, 0);
        dev_func = (byte)fieldvalue(stream, len, 1);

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
            // Its data line is dropped; an end of file here is no error.
            char *dropped = fgets(stream, DATA_READ, pciobject.fp);
            (void)dropped;
            incomplete = 1;
            config_index++;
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

        if (fgets(stream, DATA_READ, pciobject.fp) == NULL) {
            printf("Error:Couldn't Access Configuration Record from File\n");
            errorflag = NO_DATA_LINE;
            stopped = 1;
            break;
        }

        // A line cut short (a full disk during the store, a NUL) is named;
        // the double words it holds are still written back.
        fields = linelength(stream) / 4;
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

    if (errorflag < REGISTER_FAILED)
        logfailed = finalstatus(fplog, errorflag);
    else
        logfailed = closelog(fplog);
    // 1: the run stopped, restored nothing, or has not left the log it is
    // run for; 2: it went through the file and left something of it not
    // restored; 0: every record came back as saved.
    if (logfailed || fplog == NULL || stopped || config_index < 2 || config_result == 0)
        return 1;
    return incomplete ? 2 : 0;
}
