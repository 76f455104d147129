/* PCITRACE.COM: the resident part first (behind the jump at 100h), then the
   part that installs it, laid out as com.ld lays out a .COM. Everything
   below __resident_end stays in memory, and the stack of the resident
   handlers and their buffer after it, where the installing part was. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(pcitrace_entry)

STACK_SIZE = 0x1000;
RESIDENT_STACK_SIZE = 0x800;

SECTIONS
{
    . = 0x100;
    .resident : {
        KEEP(*(.text.pcitrace_entry))
        KEEP(*(.text.resident))
        *resident.cpp.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
        __resident_end = .;
    }
    __resident_stack_top = __resident_end + RESIDENT_STACK_SIZE;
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
