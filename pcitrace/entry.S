// PCITRACE.COM's first bytes: a jump to the start-up code of the part that
// installs it (crt0.S), then the resident handlers, which stay in memory
// when that part ends.
//
// int 1Ah AH = B1h and every int 14h call: the caller's registers, CS and
// FLAGS are put in pt_call and its neighbours, and pt_handle_call
// (resident.cpp) runs on a stack of the resident's own with DS = ES = SS =
// CS: it hands the call on to the handler replaced (pt_bios) and keeps it.
// The answer's registers go back, its arithmetic flags into the caller's
// FLAGS image. A call made while one is kept (from an interrupt handler,
// during a BIOS wait) goes straight on, and is counted.
//
// int 21h is watched, never answered: a program's end (AH = 00h, 31h, 4Ch)
// and the opens (3Ch, 3Dh, 5Bh, 6Ch) are handed to pt_handle_dos first.
//
// Nothing is kept until the part that installs the handlers has ended:
// its own end through int 21h AH = 31h arms them. The stack and the buffer
// lie where that part was.
#include "pcitrace.h"

#include "resident_entry.h"

	.code16
	.section .text.pcitrace_entry, "ax"
	.globl pcitrace_entry
pcitrace_entry:
	jmp _start

	.section .text.resident, "ax"
	.globl pt_signature
pt_signature:
	.ascii "PCITRAC1"

	.globl pt_int1a
pt_int1a:
	cmpb $0xB1, %ah
	je 1f
	cmpb $PT_PRIVATE_AH, %ah
	jne 9f
	cmpl $PT_MAGIC, %edx
	jne 9f
	// The private call: where the resident is.
	movl $PT_MAGIC, %eax
	movw %cs, %dx
	movw $pt_st, %bx
	pushw %bp
	movw %sp, %bp
	andb $0xFE, 6(%bp)
	popw %bp
	iret
1:
	cmpb $0, %cs:pt_armed
	je 9f
	cmpb $0, %cs:pt_busy
	jne 8f
	movb $0x1A, %cs:pt_vector
	jmp pt_common
8:
	incw %cs:pt_st + PT_STATE_NESTED
9:
	ljmp *%cs:pt_st + PT_STATE_OLD_1A

	.globl pt_int14
pt_int14:
	cmpb $0, %cs:pt_armed
	je 9f
	cmpb $0, %cs:pt_busy
	jne 8f
	movb $0x14, %cs:pt_vector
	jmp pt_common
8:
	incw %cs:pt_st + PT_STATE_NESTED
9:
	ljmp *%cs:pt_st + PT_STATE_OLD_14

pt_common:
	movb $1, %cs:pt_busy
	call pt_enter
	calll pt_handle_call
	// The answer's arithmetic flags (CF above all) into the caller's FLAGS,
	// its interrupt, trap and direction flags kept.
	movw caller_ss, %es
	movw caller_esp, %bx
	movb pt_out_flags, %al
	movb %al, %es:4(%bx)
	call pt_leave
	iret

// From a handler's entry (the caller's INT frame on the caller's stack) to
// the resident's stack, the registers in pt_call, the caller's DS, ES, CS
// and FLAGS beside them, the caller's DS, ES and EBP on the resident's
// stack, DS = ES = CS. A near call; it returns on the resident's stack.
pt_enter:
	popw %cs:enter_return
	RESIDENT_STACK_IN __resident_stack_top, pt_call
	movw %ds, %cs:pt_caller_ds
	movw %es, %cs:pt_caller_es
	RESIDENT_SEGMENTS_IN
	movw caller_ss, %es
	movw caller_esp, %bx
	movw %es:2(%bx), %ax
	movw %ax, pt_caller_cs
	movw %es:4(%bx), %ax
	movw %ax, pt_caller_flags
	movw %ds, %ax
	movw %ax, %es
	cld
	jmp *%cs:enter_return

// Back from pt_enter's: the caller's DS, ES and EBP, the registers of
// pt_call, the caller's stack, and the next call may be kept. A near call; it
// returns on the caller's stack.
pt_leave:
	popw %cs:enter_return
	RESIDENT_OUT pt_call
	movb $0, %cs:pt_busy
	jmp *%cs:enter_return

	.globl pt_int21
pt_int21:
	cmpb $0, %cs:pt_armed
	jne 1f
	// The installing part's own end arms the handlers.
	cmpb $0x31, %ah
	jne 9f
	movb $1, %cs:pt_armed
	jmp 9f
1:
	cmpb $0, %cs:pt_busy
	jne 9f
	testb %ah, %ah
	je 2f
	cmpb $0x31, %ah
	je 2f
	cmpb $0x4C, %ah
	je 2f
	cmpb $0x3C, %ah
	je 2f
	cmpb $0x3D, %ah
	je 2f
	cmpb $0x5B, %ah
	je 2f
	cmpb $0x6C, %ah
	je 2f
9:
	ljmp *%cs:pt_st + PT_STATE_OLD_21
2:
	movb $1, %cs:pt_busy
	call pt_enter
	calll pt_handle_dos
	call pt_leave
	ljmp *%cs:pt_st + PT_STATE_OLD_21

// void pt_bios(bios_regs *regs): the handler that pt_vector's handler
// replaced, called as an INT calls it, with these registers and the
// caller's DS and ES; the registers and the carry flag it returned back into
// *regs, its flags' low byte into pt_out_flags.
	.globl pt_bios
pt_bios:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushw %ds
	pushw %es
	movl 24(%esp), %ebp
	pushl %ebp
	movl 0(%ebp), %eax
	movl 4(%ebp), %ebx
	movl 8(%ebp), %ecx
	movl 12(%ebp), %edx
	movl 16(%ebp), %esi
	movl 20(%ebp), %edi
	movw %cs:pt_caller_es, %es
	movw %cs:pt_caller_ds, %ds
	pushfw
	cmpb $0x14, %cs:pt_vector
	je 1f
	lcall *%cs:pt_st + PT_STATE_OLD_1A
	jmp 2f
1:
	lcall *%cs:pt_st + PT_STATE_OLD_14
2:
	pushfw
	popw %cs:pt_out_flags
	movl 0(%esp), %ebp
	movl %eax, 0(%ebp)
	movl %ebx, 4(%ebp)
	movl %ecx, 8(%ebp)
	movl %edx, 12(%ebp)
	movl %esi, 16(%ebp)
	movl %edi, 20(%ebp)
	movb %cs:pt_out_flags, %al
	andb $1, %al
	movb %al, 24(%ebp)
	popl %ebp
	popw %es
	popw %ds
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	retl

	.p2align 2
// The caller's stack: its ESP, then SS, as LSS takes them.
caller_esp:
	.long 0
caller_ss:
	.word 0
enter_return:
	.word 0
	.globl pt_out_flags
pt_out_flags:
	.word 0
	.globl pt_armed, pt_busy, pt_vector
pt_armed:
	.byte 0
pt_busy:
	.byte 0
pt_vector:
	.byte 0

	.section .note.GNU-stack, "", @progbits
