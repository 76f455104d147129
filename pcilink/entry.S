// PCILINK.COM's first bytes: a jump to the start-up code of the part that
// installs it (crt0.S), then the resident int 1Ah handler, which stays in
// memory when that part ends.
//
// The handler passes every call with AH other than B1h to the handler it
// replaced. A PCI BIOS call is handed to pcilink_forward (resident.cpp) on a
// stack of its own with DS = ES = SS = CS, as the C++ code assumes; the
// registers in pcilink_call, then the carry flag in the FLAGS image of the
// caller's INT, are what it answered.
#include "resident_entry.h"

	.code16
	.section .text.pcilink_entry, "ax"
	.globl pcilink_entry
pcilink_entry:
	jmp _start

	.section .text.resident, "ax"
	.globl pcilink_signature
pcilink_signature:
	.ascii "PCILINK1"

	.globl pcilink_handler
pcilink_handler:
	cmpb $0xB1, %ah
	je 1f
	ljmp *%cs:pcilink_old_vector
1:
	RESIDENT_STACK_IN resident_stack_top, pcilink_call
	RESIDENT_SEGMENTS_IN
	// The caller's FLAGS, above the IP and CS that its INT pushed.
	movw caller_ss, %es
	movw caller_esp, %bx
	movw %es:4(%bx), %ax
	movw %ax, pcilink_caller_flags
	movw %ds, %ax
	movw %ax, %es
	cld
	calll pcilink_forward
	movw caller_ss, %es
	movw caller_esp, %bx
	movb pcilink_call + 24, %al
	andb $1, %al
	andb $0xFE, %es:4(%bx)
	orb %al, %es:4(%bx)
	RESIDENT_OUT pcilink_call
	iret

	.p2align 2
// The caller's stack: its ESP, then SS, as LSS takes them.
caller_esp:
	.long 0
caller_ss:
	.word 0

	.section .bss.resident, "aw", @nobits
	.p2align 4
resident_stack:
	.space 512
resident_stack_top:

	.section .note.GNU-stack, "", @progbits
