// Start-up of a .COM program: DOS loads the image at CS:0100h with
// CS = DS = ES = SS = the PSP's segment.
	.code16gcc
	.section .text.start, "ax"
	.globl _start
_start:
	cld
	// Own stack at the end of .bss, with the upper half of ESP zero.
	cli
	movl $__stack_top, %esp
	sti
	// DOS does not clear the memory behind the image.
	movl $__bss_start, %edi
	movl $__bss_end, %ecx
	subl %edi, %ecx
	xorl %eax, %eax
	rep stosb
	calll dos_start
	// dos_start does not return; stop here if it ever did.
	movw $0x4cff, %ax
	int $0x21

	.section .note.GNU-stack, "", @progbits
