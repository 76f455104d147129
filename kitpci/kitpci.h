/* The kit's PCI facts, in one place: the identities of the bridge pair, the
   second bridge's place, the configuration registers that the kit reads,
   writes or reports (offsets, widths, names, write-1-to-clear bits) and their
   bits, and the lengths of the save file's records. Plain C constants that
   every build folds, the DOS build's too (its programs take the offsets and
   bits; the rows' names stay out of a program that does not use them); this
   header uses nothing else. */
#ifndef KITPCI_KITPCI_H
#define KITPCI_KITPCI_H

/* The identities that a bridge of the pair carries (vendor ID, device ID):
   both bridges carry one of the table's, and the tools search for them and
   compare with them in the table's order. The first two pairs by name. */
enum {
    KIT_VENDOR_ID = 0x1011,
    KIT_DEVICE_ID = 0x0024,
    KIT_VENDOR_ID2 = 0x8086,
    KIT_DEVICE_ID2 = 0xB152,
};

struct kit_bridge_identity {
    unsigned short vendor_id, device_id;
};

static const struct kit_bridge_identity KIT_BRIDGE_IDENTITIES[] = {
    {KIT_VENDOR_ID, KIT_DEVICE_ID},
    {KIT_VENDOR_ID2, KIT_DEVICE_ID2},
};

enum {
    KIT_BRIDGE_IDENTITY_COUNT = sizeof KIT_BRIDGE_IDENTITIES / sizeof KIT_BRIDGE_IDENTITIES[0],

    /* The second bridge sits at device 8, function 0 on the first bridge's
       secondary bus; the card's functions on the second bridge's. */
    KIT_SECOND_BRIDGE_DEVICE = 8,
    KIT_SECOND_BRIDGE_DEV_FUNC = KIT_SECOND_BRIDGE_DEVICE << 3,

    /* The bytes of a save file's records: a bridge's whole configuration
       space, a card function's standard header. */
    KIT_BRIDGE_RECORD_BYTES = 256,
    KIT_CARD_RECORD_BYTES = 64,
};

/* Where a register is: in a type 0 header, a PCI-to-PCI bridge's (type 1),
   a header of any other layout, and beyond the standard header of the kit's
   bridges alone (a type 1 header with one of the identities above). */
enum {
    KIT_IN_TYPE0 = 1,
    KIT_IN_BRIDGE = 2,
    KIT_IN_OTHER = 4,
    KIT_IN_EVERY_HEADER = KIT_IN_TYPE0 | KIT_IN_BRIDGE | KIT_IN_OTHER,
    KIT_IN_KIT_BRIDGE = 8,
};

/* The error bits of the status registers (status, a bridge's secondary
   status): parity, target and master aborts, system error; write-1-to-clear. */
#define KIT_STATUS_ERRORS 0xF900u
/* Bridge control: bit 10, the discard timer's status, write-1-to-clear. */
#define KIT_DISCARD_TIMER_STATUS 0x0400u

/* The configuration registers that the kit reads, writes or reports, one row
   each, in the order of their offsets: its name in code (KIT_REG_<ID> is its
   offset, KIT_WIDTH_<ID> its width in bytes), where it is, its
   write-1-to-clear bits, and its name in reports. A standard header's rows
   cover bytes 00h-3Fh of their layout once; bytes without a row are
   reported as "header byte" below 40h, "device-specific" from there. */
#define KIT_REGISTERS(R)                                                                          \
    /* id                       offset width where                write-1-to-clear name */           \
    R(VENDOR_ID,                0x00, 2, KIT_IN_EVERY_HEADER,     0, "vendor ID")                    \
    R(DEVICE_ID,                0x02, 2, KIT_IN_EVERY_HEADER,     0, "device ID")                    \
    R(COMMAND,                  0x04, 2, KIT_IN_EVERY_HEADER,     0, "command")                      \
    R(STATUS,                   0x06, 2, KIT_IN_EVERY_HEADER,     KIT_STATUS_ERRORS, "status")       \
    R(REVISION_ID,              0x08, 1, KIT_IN_EVERY_HEADER,     0, "revision ID")                  \
    R(CLASS_CODE,               0x09, 3, KIT_IN_EVERY_HEADER,     0, "class code")                   \
    R(CACHE_LINE_SIZE,          0x0C, 1, KIT_IN_EVERY_HEADER,     0, "cache line size")              \
    R(LATENCY_TIMER,            0x0D, 1, KIT_IN_EVERY_HEADER,     0, "latency timer")                \
    R(HEADER_TYPE,              0x0E, 1, KIT_IN_EVERY_HEADER,     0, "header type")                  \
    R(BIST,                     0x0F, 1, KIT_IN_EVERY_HEADER,     0, "BIST")                         \
    R(BAR0,                     0x10, 4, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "BAR 0")                   \
    R(BAR1,                     0x14, 4, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "BAR 1")                   \
    R(BAR2,                     0x18, 4, KIT_IN_TYPE0,            0, "BAR 2")                        \
    R(PRIMARY_BUS,              0x18, 1, KIT_IN_BRIDGE,           0, "primary bus")                  \
    R(SECONDARY_BUS,            0x19, 1, KIT_IN_BRIDGE,           0, "secondary bus")                \
    R(SUBORDINATE_BUS,          0x1A, 1, KIT_IN_BRIDGE,           0, "subordinate bus")              \
    R(SECONDARY_LATENCY_TIMER,  0x1B, 1, KIT_IN_BRIDGE,           0, "secondary latency timer")      \
    R(BAR3,                     0x1C, 4, KIT_IN_TYPE0,            0, "BAR 3")                        \
    R(IO_BASE,                  0x1C, 1, KIT_IN_BRIDGE,           0, "I/O base")                     \
    R(IO_LIMIT,                 0x1D, 1, KIT_IN_BRIDGE,           0, "I/O limit")                    \
    R(SECONDARY_STATUS,         0x1E, 2, KIT_IN_BRIDGE,           KIT_STATUS_ERRORS, "secondary status") \
    R(BAR4,                     0x20, 4, KIT_IN_TYPE0,            0, "BAR 4")                        \
    R(MEMORY_BASE,              0x20, 2, KIT_IN_BRIDGE,           0, "memory base")                  \
    R(MEMORY_LIMIT,             0x22, 2, KIT_IN_BRIDGE,           0, "memory limit")                 \
    R(BAR5,                     0x24, 4, KIT_IN_TYPE0,            0, "BAR 5")                        \
    R(PREFETCHABLE_BASE,        0x24, 2, KIT_IN_BRIDGE,           0, "prefetchable memory base")     \
    R(PREFETCHABLE_LIMIT,       0x26, 2, KIT_IN_BRIDGE,           0, "prefetchable memory limit")    \
    R(CARDBUS_CIS,              0x28, 4, KIT_IN_TYPE0,            0, "CardBus CIS pointer")          \
    R(PREFETCHABLE_BASE_UPPER,  0x28, 4, KIT_IN_BRIDGE,           0, "prefetchable base, upper 32 bits") \
    R(SUBSYSTEM_VENDOR_ID,      0x2C, 2, KIT_IN_TYPE0,            0, "subsystem vendor ID")          \
    R(SUBSYSTEM_ID,             0x2E, 2, KIT_IN_TYPE0,            0, "subsystem ID")                 \
    R(PREFETCHABLE_LIMIT_UPPER, 0x2C, 4, KIT_IN_BRIDGE,           0, "prefetchable limit, upper 32 bits") \
    R(EXPANSION_ROM,            0x30, 4, KIT_IN_TYPE0,            0, "expansion ROM address")        \
    R(IO_BASE_UPPER,            0x30, 2, KIT_IN_BRIDGE,           0, "I/O base, upper 16 bits")      \
    R(IO_LIMIT_UPPER,           0x32, 2, KIT_IN_BRIDGE,           0, "I/O limit, upper 16 bits")     \
    R(CAPABILITIES,             0x34, 1, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "capabilities pointer")    \
    R(RESERVED_35,              0x35, 3, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "reserved")                \
    R(RESERVED_38,              0x38, 4, KIT_IN_TYPE0,            0, "reserved")                     \
    R(BRIDGE_EXPANSION_ROM,     0x38, 4, KIT_IN_BRIDGE,           0, "expansion ROM address")        \
    R(INTERRUPT_LINE,           0x3C, 1, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "interrupt line")          \
    R(INTERRUPT_PIN,            0x3D, 1, KIT_IN_TYPE0 | KIT_IN_BRIDGE, 0, "interrupt pin")           \
    R(MIN_GRANT,                0x3E, 1, KIT_IN_TYPE0,            0, "min grant")                    \
    R(MAX_LATENCY,              0x3F, 1, KIT_IN_TYPE0,            0, "max latency")                  \
    R(BRIDGE_CONTROL,           0x3E, 2, KIT_IN_BRIDGE,           KIT_DISCARD_TIMER_STATUS, "bridge control") \
    R(CHIP_CONTROL,             0x40, 1, KIT_IN_KIT_BRIDGE,       0, "chip control")                 \
    R(DIAGNOSTIC_CONTROL,       0x41, 1, KIT_IN_KIT_BRIDGE,       0, "diagnostic control")           \
    R(ARBITER_CONTROL,          0x42, 2, KIT_IN_KIT_BRIDGE,       0, "arbiter control")

enum {
#define KIT_REGISTER_CONSTANTS(id, offset, width, where, w1c, name) KIT_REG_##id = offset, KIT_WIDTH_##id = width,
    KIT_REGISTERS(KIT_REGISTER_CONSTANTS)
#undef KIT_REGISTER_CONSTANTS
};

/* The rows as data, for the host's reports and the model. */
struct kit_register {
    unsigned char offset, width, where;
    unsigned long w1c;
    const char *name;
};

static const struct kit_register KIT_REGISTER_TABLE[] = {
#define KIT_REGISTER_ROW(id, offset, width, where, w1c, name) {offset, width, where, w1c, name},
    KIT_REGISTERS(KIT_REGISTER_ROW)
#undef KIT_REGISTER_ROW
};

enum { KIT_REGISTER_COUNT = sizeof KIT_REGISTER_TABLE / sizeof KIT_REGISTER_TABLE[0] };

/* Bits of those registers. */
enum {
    KIT_HEADER_LAYOUT = 0x7F,           /* header type: the layout's bits */
    KIT_BRIDGE_LAYOUT = 0x01,           /* ... of a PCI-to-PCI bridge */
    KIT_MULTI_FUNCTION = 0x80,          /* header type: a multi-function device */
    KIT_COMMAND_BIT7 = 0x80,            /* command: bit 7 (stepping), which some functions read as 1 */
    KIT_RECEIVED_MASTER_ABORT = 0x2000, /* (secondary) status: bit 13, write-1-to-clear */
    KIT_SECONDARY_BUS_RESET = 0x40,     /* bridge control: bit 6, secondary bus reset */
    KIT_CHIP_RESET = 0x01,              /* diagnostic control: bit 0, the bridge resets itself */
};

#endif
