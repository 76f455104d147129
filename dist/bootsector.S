// The boot sector of the kit's floppy KIT.IMG, which holds no DOS. A PC that
// boots from it is passed on to its first hard disk when that disk boots
// (its first sector ends in 55h AAh); otherwise the screen says what the
// floppy is and what to boot instead, and a key starts the BIOS's boot
// again. Linked at 0000:0600h, where it moves itself first, out of the way
// of the hard disk's boot sector. mformat -B fills in the BIOS parameter
// block.
        .code16
        .text
        .globl  start
start:
        jmp     main
        nop
        .ascii  "KITFLOPY"              // OEM name
        .fill   0x3E - 11, 1, 0         // the BIOS parameter block

main:
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    $0x7C00, %sp
        sti
        cld
        movw    $0x7C00, %si
        movw    $0x0600, %di
        movw    $256, %cx
        rep movsw
        ljmp    $0, $moved
moved:
        movw    $0x0201, %ax            // read one sector
        movw    $0x7C00, %bx
        movw    $0x0001, %cx            // cylinder 0, sector 1
        movw    $0x0080, %dx            // head 0, the first hard disk
        int     $0x13
        jc      message
        cmpw    $0xAA55, 0x7DFE
        jne     message
        movw    $0x0080, %dx
        ljmp    $0, $0x7C00

message:
        movw    $text, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        movb    $0x0E, %ah              // teletype output
        movw    $0x0007, %bx
        int     $0x10
        jmp     1b
2:      xorb    %ah, %ah                // wait for a key
        int     $0x16
        int     $0x19                   // boot again

text:
        .ascii  "\r\nThis is the FIXTURE KIT floppy (KIT.IMG): the kit's DOS programs, no DOS.\r\n"
        .ascii  "It is not a boot disk. Start the PC's own DOS from its hard disk, or boot\r\n"
        .ascii  "the kit's boot floppy KITBOOT.IMG (FreeDOS with the kit), then run the\r\n"
        .ascii  "programs from this disk: README.TXT says how.\r\n\r\n"
        .asciz  "Remove this disk and press a key to boot again.\r\n"

        .org    510
        .word   0xAA55
