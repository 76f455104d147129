/* A flat .COM image: code and data from offset 100h of the PSP's segment,
   then .bss and the stack, all below 64 KiB. Linked as ELF (so that
   --gc-sections applies), then copied out as a flat binary. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x4000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors))
        __init_array_end = .;
    }
    .data : {
        *(.data .data.*)
    }
    __image_end = .;
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
        . += STACK_SIZE;
        __stack_top = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.* .gnu.* .debug_*)
    }
}

ASSERT(__stack_top <= 0xFFF0, "program, data and stack do not fit in one 64 KiB segment")
