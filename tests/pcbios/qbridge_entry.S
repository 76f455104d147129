// QBRIDGE.COM's interrupt handlers (qbridge.h). The whole program stays
// resident; the handlers run the C++ code of qbridge_resident.cpp on a stack
// of their own with DS = ES = SS = CS, as that code assumes.
#include "resident_entry.h"

	.code16

	.section .text.qb_signature, "ax"
	.globl qb_signature
qb_signature:
	.ascii "QBRIDGE1"

// int 1Ah: the PCI BIOS (AH = B1h) and the private interface through
// qb_handle_1a; the rest to the BIOS.
	.globl qb_int1a
qb_int1a:
	cmpb $0xB1, %ah
	je 1f
	cmpb $0xE5, %ah
	je 1f
	ljmp *%cs:qb_old_1a
1:
	RESIDENT_STACK_IN qb_stack_top, qb_call
	RESIDENT_SEGMENTS_IN
	// The caller's FLAGS, above the IP and CS that its INT pushed.
	movw caller_ss, %es
	movw caller_esp, %bx
	movw %es:4(%bx), %ax
	movw %ax, qb_caller_flags
	movw %ds, %ax
	movw %ax, %es
	cld
	calll qb_handle_1a
	// The FLAGS the caller gets back: its own, with the carry and the
	// interrupt flag the BIOS returned (qb_handle_1a).
	movw caller_ss, %es
	movw caller_esp, %bx
	movw qb_return_flags, %ax
	movw %ax, %es:4(%bx)
	RESIDENT_OUT qb_call
	iret

// int 21h: a program's end is told (qb_handle_exit), then DOS ends it;
// the file and console calls (AH = 3Ch to 42h) of a .COM program go into
// the log with their times (qb_log_dos), the rest straight to DOS.
	.globl qb_int21
qb_int21:
	cmpb $0x4C, %ah
	je 2f
	cmpb $0x31, %ah
	je 2f
	testb %ah, %ah
	je 2f
	cmpb $0x3C, %ah
	jb 5f
	cmpb $0x42, %ah
	jbe 6f
5:
	ljmp *%cs:qb_old_21
// On the caller's stack: DOS does not call these functions of itself again.
6:
	movw %ax, %cs:qb_dos_ax
	movw %bx, %cs:qb_dos_bx
	movw %cx, %cs:qb_dos_cx
	pushl %eax
	calll qb_time_now
	movl %eax, %cs:qb_dos_t_in
	popl %eax
	pushfw
	lcall *%cs:qb_old_21
	// The answer's arithmetic flags (CF above all) into the caller's FLAGS,
	// its interrupt and direction flags kept; then the record.
	pushw %bp
	movw %sp, %bp
	pushfw
	pushw %ax
	movb -2(%bp), %al
	movb %al, 6(%bp)
	movw 4(%bp), %ax
	movw %ax, %cs:qb_dos_cs
	popw %ax
	popfw
	movw %ax, %cs:qb_dos_ax_out
	pushfw
	popw %cs:qb_dos_flags_out
	popw %bp
	// The record, by qb_log_dos on the resident's stack (interrupts are
	// still masked: the INT masked them, and DOS returned to the flags
	// pushed above).
	pushal
	pushw %ds
	pushw %es
	movl %esp, %cs:dos_esp
	movw %ss, %cs:dos_ss
	pushw %cs
	popw %ss
	movl $qb_stack_top, %esp
	movw %cs, %ax
	movw %ax, %ds
	movw %ax, %es
	cld
	calll qb_time_now
	movl %eax, qb_dos_t_out
	calll qb_log_dos
	lssl %cs:dos_esp, %esp
	popw %es
	popw %ds
	popal
	iret
2:
	movl %esp, %cs:exit_esp
	movw %ss, %cs:exit_ss
	pushw %cs
	popw %ss
	movl $qb_stack_top, %esp
	pushal
	pushw %ds
	pushw %es
	movw %cs, %dx
	movw %dx, %ds
	movw %ax, qb_exit_ax
	movw exit_ss, %es
	movw exit_esp, %bx
	movw %es:2(%bx), %ax
	movw %ax, qb_exit_cs
	movw %es:4(%bx), %ax
	movw %ax, qb_exit_flags
	movw %ds, %ax
	movw %ax, %es
	cld
	calll qb_handle_exit
	popw %es
	popw %ds
	popal
	lssl %cs:exit_esp, %esp
	ljmp *%cs:qb_old_21

// int 10h: teletype output is copied to the debug console.
	.globl qb_int10
qb_int10:
	cmpb $0x0E, %ah
	jne 3f
	outb %al, $0xE9
3:
	ljmp *%cs:qb_old_10

// int 1Ch, at every BIOS clock tick: the PM timer is looked at, so that
// its wraps are counted.
	.globl qb_int1c
qb_int1c:
	pushl %eax
	calll qb_time_now
	popl %eax
	ljmp *%cs:qb_old_1c

// uint32_t qb_time_now(void): the PM timer, counted on past its 24 bits; 0
// without one. Called with interrupts masked (from a handler) or by a
// handler itself.
	.globl qb_time_now
qb_time_now:
	pushl %edx
	movw %cs:qb_pm_port, %dx
	xorl %eax, %eax
	testw %dx, %dx
	jz 5f
	inl %dx, %eax
	andl $0xFFFFFF, %eax
	cmpl %cs:pm_last, %eax
	jae 4f
	addl $0x1000000, %cs:pm_high
4:
	movl %eax, %cs:pm_last
	addl %cs:pm_high, %eax
5:
	popl %edx
	retl

// void qb_bios(bios_regs *regs): the BIOS's own int 1Ah handler with these
// registers, as an INT would call it, and with the FLAGS of the caller of
// int 1Ah (its interrupt flag; the trap and direction flags clear) as the
// ones it returns to; the registers and the carry flag it returned back
// into *regs, the FLAGS it returned in qb_bios_flags.
	.globl qb_bios
qb_bios:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 20(%esp), %ebp
	pushl %ebp
	movw %cs:qb_caller_flags, %ax
	andw $0xFAFF, %ax
	pushw %ax
	movl 0(%ebp), %eax
	movl 4(%ebp), %ebx
	movl 8(%ebp), %ecx
	movl 12(%ebp), %edx
	movl 16(%ebp), %esi
	movl 20(%ebp), %edi
	lcall *%cs:qb_old_1a
	pushfl
	cli
	cld
	pushl %ebp
	movl 8(%esp), %ebp
	movl %eax, 0(%ebp)
	movl %ebx, 4(%ebp)
	movl %ecx, 8(%ebp)
	movl %edx, 12(%ebp)
	movl %esi, 16(%ebp)
	movl %edi, 20(%ebp)
	// Stack: the BIOS's EBP, its flags, the regs pointer.
	popl %eax
	popl %eax
	movw %ax, %cs:qb_bios_flags
	andb $1, %al
	movb %al, 24(%ebp)
	popl %ebp
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	retl

	.p2align 2
caller_esp:
	.long 0
caller_ss:
	.word 0
	.p2align 2
dos_esp:
	.long 0
dos_ss:
	.word 0
	.p2align 2
exit_esp:
	.long 0
exit_ss:
	.word 0
	.p2align 2
pm_last:
	.long 0
pm_high:
	.long 0

	.section .bss.qb_stack, "aw", @nobits
	.p2align 4
qb_stack:
	.space 2048
qb_stack_top:

	.section .note.GNU-stack, "", @progbits
