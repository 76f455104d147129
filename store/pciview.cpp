// kepmora: stores the PCI configuration of the fixture's bridge pair and of
// the card behind it in a save file, and its outcome code in kepmora.log.
#include <stdio.h>
#include <string.h>

#include "kitpci.h"
#include "pciview.h"
#include "platform.h"

// Outcome codes kept in errorflag and written to the log.
static const int OK = 0x0000;
static const int NO_SAVE_FILE = 0x0002;
static const int NO_PCI_BIOS = 0x0100;
static const int NO_FIRST_BRIDGE = 0x0010;
static const int NO_SECOND_BRIDGE = 0x0011;
static const int BRIDGE_NOT_CONFIGURED = 0x0012;
static const int READ_OR_WRITE_FAILED = 0x0020;

PCIViewer::PCIViewer()
{
    fp = NULL;
    printf("\nVelmira Systems - http://www.velmira-systems.example\n");
    printf("Velmira - Kepmora (DOS/V86 version) ver 3.10\n\n");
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

// Writes one record: the header line, then `count` register bytes read one
// by one. A byte that cannot be read is written as 255, what an absent
// function reads as, and flags the run. Returns 0 when every read succeeded.
static int write_record(PCIViewer &pciviewer, byte bus_num, byte dev_func, int count)
{
    int failed = 0;
    int bytecnt;
    byte bytedata;
    if (pciviewer.fp != NULL)
        fprintf(pciviewer.fp, "%4d%4d\n", bus_num, dev_func);
    for (bytecnt = 0; bytecnt < count; bytecnt++) {
        if (pciviewer.read_configuration_byte(bus_num, dev_func, (byte)bytecnt, &bytedata) != 0) {
            bytedata = 0xFF;
            failed = 1;
        }
        if (pciviewer.fp != NULL)
            fprintf(pciviewer.fp, "%4d", bytedata);
    }
    if (pciviewer.fp != NULL)
        fprintf(pciviewer.fp, "\n");
    return failed;
}

void helppage()
{
    printf("Usage: kepmora [savefile]\n");
    printf("Stores the PCI configuration of the fixture's two bridges (256 bytes each)\n");
    printf("and of every function of the card behind them (64 bytes each) in savefile,\n");
    printf("default shed.txt, for relanto to write back after the power cycle.\n");
    printf("Only a store that succeeds replaces savefile, the previous one kept with\n");
    printf("the extension .BAK (shed.bak); a store that fails leaves both as they were.\n");
    printf("kepmora.log in the current folder gets the outcome code; README.TXT and\n");
    printf("the manual page (man kepmora) explain the codes. Exit status 0: stored.\n");
}

// The help options; any other argument is a save file name.
static int is_help(const char *arg)
{
    static const char *const options[] = {"/?", "-?", "/h", "/H", "-h", "-H", "--help"};
    unsigned i;
    for (i = 0; i < sizeof options / sizeof options[0]; i++)
        if (strcmp(arg, options[i]) == 0)
            return 1;
    return 0;
}

// The save file and the files beside it: the store is written to `temp`
// and takes the save file's name only when it succeeded; the previous save
// file then becomes `backup`.
struct SaveFile {
    char name[PLATFORM_NAME_MAX];
    char backup[PLATFORM_NAME_MAX + 4];
    char temp[PLATFORM_NAME_MAX + 12];
    int named;       // the names fit, and name files
    int backup_named;  // the name has a backup name (not a .BAK name itself)
    int has_backup;    // and the backup is a file of its own, not the save file
    int direct;      // a device, written as it is
    int opened;      // `temp` was created
};

// Where the file's own name starts, after its folder's.
static size_t own_name(const char *filename)
{
    size_t start = 0, i;
    for (i = 0; filename[i] != '\0'; i++)
        if (strchr(PLATFORM_PATH_SEPARATORS, filename[i]) != NULL)
            start = i + 1;
    return start;
}

// The backup's name, the DOS way: the extension of the file name replaced
// by BAK (bak when the name is in lower case), or BAK added. 0 when the
// name's extension is BAK already: such a file gets no backup.
static int backup_name(const char *filename, char *backup)
{
    size_t start = own_name(filename), end, i;
    int lower = 0;
    for (i = start; filename[i] != '\0'; i++)
        if (filename[i] >= 'a' && filename[i] <= 'z')
            lower = 1;
    end = i;
    for (i = start; filename[i] != '\0'; i++)
        if (filename[i] == '.')
            end = i;
    if (filename[end] == '.' && (filename[end + 1] == 'B' || filename[end + 1] == 'b') &&
        (filename[end + 2] == 'A' || filename[end + 2] == 'a') &&
        (filename[end + 3] == 'K' || filename[end + 3] == 'k') && filename[end + 4] == '\0')
        return 0;
    memcpy(backup, filename, end);
    strcpy(backup + end, lower ? ".bak" : ".BAK");
    return 1;
}

static void reason(int error)
{
    printf("Reason: %s.\n", file_error_text(error));
}

static void cannot_open(const char *filename, int error)
{
    printf("\n cannot open file : %s\n\n", filename);
    reason(error);
}

// The names of a store to `filename`; 0 when the name is longer than the
// platform passes.
static int name_files(SaveFile *save, const char *filename)
{
    size_t folder;
    memset(save, 0, sizeof *save);
    if (strlen(filename) >= sizeof save->name)
        return 0;
    strcpy(save->name, filename);
    folder = own_name(filename);
    memcpy(save->temp, filename, folder);
    strcpy(save->temp + folder, "kepmora.$$$");
    save->backup_named = backup_name(filename, save->backup);
    save->has_backup = save->backup_named && !same_file(save->name, save->backup);
    save->named = 1;
    return 1;
}

// The stream the store is written to, or NULL with the reason printed: a
// new temporary file beside the save file, or the device named. Nothing is
// started that could not be put in place: a save file that is a folder or
// read-only, a previous one that cannot become the backup.
static FILE *open_save_file(SaveFile *save, const char *filename)
{
    struct file_info info, kept;
    FILE *fp;
    if (!save->named) {
        cannot_open(filename, FILE_ERROR_NAME_TOO_LONG);
        return NULL;
    }
    get_file_info(save->name, &info);
    // A name without a file's own part (empty, or a folder's path).
    if (save->name[own_name(save->name)] == '\0' && info.kind != FILE_DEVICE) {
        cannot_open(filename, info.kind == FILE_FOLDER ? FILE_ERROR_FOLDER : FILE_ERROR_NO_FILE);
        save->named = 0;  // no file there to say anything of
        return NULL;
    }
    if (info.kind == FILE_DEVICE) {
        save->direct = 1;
        fp = open_text_file(save->name, "w");
        if (fp == NULL)
            cannot_open(filename, file_error());
        return fp;
    }
    if (info.kind == FILE_FOLDER || (info.kind == FILE_REGULAR && info.read_only)) {
        cannot_open(filename, info.kind == FILE_FOLDER ? FILE_ERROR_FOLDER : FILE_ERROR_READ_ONLY);
        return NULL;
    }
    if (strcmp(save->name, save->temp) == 0 || same_file(save->name, save->temp)) {
        printf("\n cannot open file : %s\n\n", filename);
        printf("Reason: that is the name of kepmora's temporary file.\n");
        return NULL;
    }
    if (info.kind == FILE_REGULAR && save->has_backup) {
        get_file_info(save->backup, &kept);
        if (kept.kind == FILE_FOLDER || kept.kind == FILE_DEVICE || (kept.kind == FILE_REGULAR && kept.read_only)) {
            printf("\n cannot keep the previous %s as %s\n", save->name, save->backup);
            reason(kept.kind == FILE_FOLDER ? FILE_ERROR_FOLDER
                   : kept.kind == FILE_DEVICE ? FILE_ERROR_NOT_REGULAR
                                              : FILE_ERROR_READ_ONLY);
            return NULL;
        }
    }
    // A temporary file that a killed store left is taken anew.
    fp = NULL;
    if (remove_file(save->temp) == 0)
        fp = open_text_file(save->temp, "wx");
    if (fp == NULL) {
        cannot_open(filename, file_error());
        return NULL;
    }
    save->opened = 1;
    return fp;
}

// One file as a store that put nothing in place left it.
static void left_as_it_was(const char *name)
{
    struct file_info info;
    get_file_info(name, &info);
    if (info.kind == FILE_ABSENT) {
        printf("there is no %s", name);
        return;
    }
    printf("%s is as it was", name);
    if (info.kind == FILE_REGULAR && info.year != 0)
        printf(", written %04d-%02d-%02d %02d:%02d", info.year, info.month, info.day, info.hour,
               info.minute);
}

static void nothing_stored(const SaveFile *save)
{
    printf("Nothing was stored: ");
    left_as_it_was(save->name);
    if (save->has_backup) {
        printf("; ");
        left_as_it_was(save->backup);
    }
    printf(".\n");
}

static void not_present_hint(void)
{
    printf("Check that the slot is powered on: a store belongs before the power cycle.\n");
}

// A bridge whose secondary bus is 0, or not above its own bus, has not been
// configured (after a power cycle, before the restore): nothing behind it
// can be reached.
static int is_configured(byte bus_num, byte sub_bus_number)
{
    return sub_bus_number != 0 && sub_bus_number > bus_num;
}

static void not_configured(const char *which, byte bus_num, byte sub_bus_number)
{
    printf("The %s bridge (bus %d) has secondary bus %d: store before the power cycle !!\n",
           which, bus_num, sub_bus_number);
}

static int is_bridge_identity(word vendorid_register, word deviceid_register)
{
    unsigned i;
    for (i = 0; i < KIT_BRIDGE_IDENTITY_COUNT; i++)
        if (vendorid_register == KIT_BRIDGE_IDENTITIES[i].vendor_id &&
            deviceid_register == KIT_BRIDGE_IDENTITIES[i].device_id)
            return 1;
    return 0;
}

// The index-th function of each identity pair in turn, as the PCI BIOS's
// device search finds it: 1 with its address at the first hit, else 0.
static int find_bridge(PCIViewer &pciviewer, word index, byte *bus_num, byte *dev_func)
{
    unsigned i;
    for (i = 0; i < KIT_BRIDGE_IDENTITY_COUNT; i++)
        if (pciviewer.find_pci_device(KIT_BRIDGE_IDENTITIES[i].device_id,
                                      KIT_BRIDGE_IDENTITIES[i].vendor_id, index, bus_num,
                                      dev_func) == 0)
            return 1;
    return 0;
}

// The index-th function of one identity pair, in the order a device search
// gives them, found by reading the identity of every function on every bus
// that a bridge forwards to: 1 with its address when there is one. A BIOS
// whose device search looks at fewer buses (Bochs' searches buses 0 and 1
// only, whatever lies behind them) does not find a pair deeper than that.
static int find_bridge_by_reads(PCIViewer &pciviewer, word index, byte *bus_num, byte *dev_func)
{
    word seen[KIT_BRIDGE_IDENTITY_COUNT] = {0};
    word vendorid_register, deviceid_register;
    byte header_register, sub_bus_number;
    unsigned bus, last_bus = 0, devfn, i;
    for (bus = 0; bus <= last_bus; bus++) {
        for (devfn = 0; devfn < 256; devfn++) {
            if (pciviewer.read_configuration_word((byte)bus, (byte)devfn, KIT_REG_VENDOR_ID,
                                                  &vendorid_register) != 0 ||
                vendorid_register == 0xFFFF) {
                if ((devfn & 7) == 0)
                    devfn += 7;
                continue;
            }
            if (pciviewer.read_configuration_word((byte)bus, (byte)devfn, KIT_REG_DEVICE_ID,
                                                  &deviceid_register) == 0)
                for (i = 0; i < KIT_BRIDGE_IDENTITY_COUNT; i++)
                    if (vendorid_register == KIT_BRIDGE_IDENTITIES[i].vendor_id &&
                        deviceid_register == KIT_BRIDGE_IDENTITIES[i].device_id &&
                        seen[i]++ == index) {
                        *bus_num = (byte)bus;
                        *dev_func = (byte)devfn;
                        return 1;
                    }
            if (pciviewer.read_configuration_byte((byte)bus, (byte)devfn, KIT_REG_HEADER_TYPE,
                                                  &header_register) != 0)
                header_register = 0;
            if ((header_register & KIT_HEADER_LAYOUT) == KIT_BRIDGE_LAYOUT &&
                pciviewer.read_configuration_byte((byte)bus, (byte)devfn, KIT_REG_SUBORDINATE_BUS,
                                                  &sub_bus_number) == 0 &&
                sub_bus_number > last_bus)
                last_bus = sub_bus_number;
            if ((devfn & 7) == 0 && !(header_register & KIT_MULTI_FUNCTION))
                devfn += 7;
        }
    }
    return 0;
}

// After a bridge search that found nothing at `index`: the line that names
// a bridge of the pair that the search did not find, when there is one; 1
// when there was.
static int search_missed(PCIViewer &pciviewer, word index)
{
    byte bus_num, dev_func;
    if (!find_bridge_by_reads(pciviewer, index, &bus_num, &dev_func))
        return 0;
    printf("The PCI BIOS's device search does not find the bridge at Bus=%d Device=%d "
           "Function=%d !!\n",
           bus_num, dev_func >> 3, dev_func & 7);
    return 1;
}

int main(int argc, char *argv[])
{
    PCIViewer pciviewer;
    char filename[PLATFORM_NAME_MAX];
    char logfile[100];
    SaveFile save;
    FILE *fplog;
    int errorflag;
    int found;
    int readfail = 0;
    int writefail = 0;
    int placed = 0;
    int logfailed = 0;
    byte bus_num = 0, dev_func = 0;
    byte bus_num1 = 0, dev_func1 = 0;
    byte sub_bus_number;
    word vendorid_register, deviceid_register;
    byte header_register;
    byte slot_num, funct_num;

    strcpy(filename, "shed.txt");
    errorflag = OK;
    found = 0;

    // Help opens no file: not the log, not a save file of that name.
    if (argc > 1 && is_help(argv[1])) {
        helppage();
        return 1;
    }
    if (PLATFORM_DASH_OPTIONS && argc > 1 && argv[1][0] == '-') {
        printf("Unknown option %s (a save file of that name is ./%s)\n\n", argv[1], argv[1]);
        helppage();
        return 1;
    }
    name_files(&save, argc > 1 ? argv[1] : filename);

    // The first file that cannot be opened ends the run: the store would
    // have nowhere to go.
    strcpy(logfile, "kepmora.log");
    fplog = open_text_file(logfile, "w");
    if (fplog == NULL) {
        printf("cannot open log file! \n");
        reason(file_error());
        if (save.named)
            nothing_stored(&save);
        return 1;
    }

    pciviewer.fp = open_save_file(&save, argc > 1 ? argv[1] : filename);
    if (pciviewer.fp == NULL) {
        errorflag = NO_SAVE_FILE;
        goto finish;
    }

    if (pciviewer.bios_present == 0) {
        printf("The pci bios is not present !!\n");
        errorflag = NO_PCI_BIOS;
        goto finish;
    }

    if (find_bridge(pciviewer, 0, &bus_num, &dev_func))
        found = 1;
    if (found == 0) {
        printf("The first bridge is not present !!\n");
        if (!search_missed(pciviewer, 0))
            not_present_hint();
        errorflag = NO_FIRST_BRIDGE;
        goto finish;
    }

    if (find_bridge(pciviewer, 1, &bus_num1, &dev_func1))
        found += 2;
    if (found < 2) {
        printf("The 2nd bridge is not present !!\n");
        if (!search_missed(pciviewer, 1))
            not_present_hint();
        errorflag = NO_SECOND_BRIDGE;
        goto finish;
    }

    if (bus_num > bus_num1) {
        bus_num = bus_num1;
        dev_func = dev_func1;
    }

    readfail |= write_record(pciviewer, bus_num, dev_func, KIT_BRIDGE_RECORD_BYTES);

    found = 0;
    if (pciviewer.read_configuration_byte(bus_num, dev_func, KIT_REG_SECONDARY_BUS,
                                          &sub_bus_number) == 0) {
        if (!is_configured(bus_num, sub_bus_number)) {
            not_configured("1st", bus_num, sub_bus_number);
            errorflag = BRIDGE_NOT_CONFIGURED;
            goto finish;
        }
        if (pciviewer.read_configuration_word(sub_bus_number, KIT_SECOND_BRIDGE_DEV_FUNC,
                                              KIT_REG_VENDOR_ID, &vendorid_register) == 0 &&
            pciviewer.read_configuration_word(sub_bus_number, KIT_SECOND_BRIDGE_DEV_FUNC,
                                              KIT_REG_DEVICE_ID, &deviceid_register) == 0 &&
            is_bridge_identity(vendorid_register, deviceid_register)) {
            found = 1;
            bus_num = sub_bus_number;
            dev_func = KIT_SECOND_BRIDGE_DEV_FUNC;
        }
    }
    if (found == 0) {
        printf("The second bridge is not present !!\n");
        errorflag = NO_SECOND_BRIDGE;
        goto finish;
    }

    readfail |= write_record(pciviewer, bus_num, dev_func, KIT_BRIDGE_RECORD_BYTES);

    if (pciviewer.read_configuration_byte(bus_num, dev_func, KIT_REG_SECONDARY_BUS,
                                          &sub_bus_number) != 0) {
        readfail = 1;
        goto finish;
    }
    if (!is_configured(bus_num, sub_bus_number)) {
        not_configured("2nd", bus_num, sub_bus_number);
        errorflag = BRIDGE_NOT_CONFIGURED;
        goto finish;
    }
    bus_num = sub_bus_number;

    for (slot_num = 0; slot_num < 32; slot_num++) {
        for (funct_num = 0; funct_num < 8; funct_num++) {
            dev_func = (byte)(slot_num * 8 + funct_num);
            if (pciviewer.read_configuration_word(bus_num, dev_func, KIT_REG_VENDOR_ID,
                                                  &vendorid_register) != 0) {
                readfail = 1;
                goto finish;
            }
            if (vendorid_register == 0xFFFF) {
                if (funct_num == 0)
                    break;
                continue;
            }
            if (pciviewer.read_configuration_word(bus_num, dev_func, KIT_REG_DEVICE_ID,
                                                  &deviceid_register) != 0) {
                deviceid_register = 0xFFFF;
                readfail = 1;
            }
            printf("The device found: Bus=%d Device=%d Function=%d\n", bus_num, slot_num,
                   funct_num);
            readfail |= write_record(pciviewer, bus_num, dev_func, KIT_CARD_RECORD_BYTES);
            printf("Store the configuration of device %x\n\n", deviceid_register);
            if (funct_num == 0 &&
                pciviewer.read_configuration_byte(bus_num, dev_func, KIT_REG_HEADER_TYPE,
                                                  &header_register) == 0 &&
                header_register != 0x80)
                break;
        }
    }

finish:
    // Close the save file here rather than in the destructor, so that a
    // failed write or close (a full disk) reaches the outcome code.
    if (pciviewer.fp != NULL) {
        if (ferror(pciviewer.fp))
            writefail = 1;
        if (fclose(pciviewer.fp) != 0)
            writefail = 1;
        pciviewer.fp = NULL;
    }
    if ((readfail || writefail) && errorflag == OK) {
        printf("A configuration read or a save file write failed !!\n");
        errorflag = READ_OR_WRITE_FAILED;
    }
    if (writefail)
        reason(file_error());
    // Only a whole store takes the save file's place.
    if (save.opened) {
        if (errorflag == OK) {
            // replace_file knows the links and names that are one file.
            if (replace_file(save.temp, save.name, save.backup_named ? save.backup : NULL) == 0) {
                placed = 1;
            } else {
                printf("\n cannot put the store in place of %s\n", save.name);
                reason(file_error());
                errorflag = NO_SAVE_FILE;
            }
        }
        if (!placed)
            remove_file(save.temp);
    }
    if (!placed && !save.direct && save.named)
        nothing_stored(&save);
    fprintf(fplog, "0x%.4X", errorflag);
    logfailed = ferror(fplog) != 0;
    if (fclose(fplog) != 0)
        logfailed = 1;
    if (logfailed) {
        printf("cannot write log file! \n");
        reason(file_error());
    }
    return errorflag == OK && !logfailed ? 0 : 1;
}
