/* The kit's PCI facts, in one place: the identities of the bridge pair, the
   second bridge's place, the configuration registers and bits that the tools
   read and write, and the lengths of the save file's records. Plain C
   constants that every build folds, the DOS build's too; this header uses
   nothing else. */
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

/* Configuration registers, offsets into a function's configuration space. */
enum {
    KIT_REG_VENDOR_ID = 0x00,           /* word */
    KIT_REG_DEVICE_ID = 0x02,           /* word */
    KIT_REG_COMMAND = 0x04,             /* word */
    KIT_REG_STATUS = 0x06,              /* word */
    KIT_REG_HEADER_TYPE = 0x0E,         /* byte */
    /* A PCI-to-PCI bridge's (header type 01h). */
    KIT_REG_PRIMARY_BUS = 0x18,         /* byte */
    KIT_REG_SECONDARY_BUS = 0x19,       /* byte */
    KIT_REG_SUBORDINATE_BUS = 0x1A,     /* byte */
    KIT_REG_IO_BASE = 0x1C,             /* the double word of I/O base and limit, secondary status */
    KIT_REG_SECONDARY_STATUS = 0x1E,    /* word */
    KIT_REG_BRIDGE_CONTROL = 0x3E,      /* word */
    KIT_REG_DIAGNOSTIC_CONTROL = 0x41,  /* byte, of the pair's bridges */
};

/* Bits of those registers. */
enum {
    KIT_HEADER_LAYOUT = 0x7F,           /* header type: the layout's bits */
    KIT_BRIDGE_LAYOUT = 0x01,           /* ... of a PCI-to-PCI bridge */
    KIT_MULTI_FUNCTION = 0x80,          /* header type: a multi-function device */
    KIT_COMMAND_BIT7 = 0x80,            /* command: bit 7 (stepping), which some functions read as 1 */
    KIT_SECONDARY_BUS_RESET = 0x40,     /* bridge control: bit 6, secondary bus reset */
    KIT_CHIP_RESET = 0x01,              /* diagnostic control: bit 0, the bridge resets itself */
};

#endif
