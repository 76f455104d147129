// Two interrupt handlers that RTTEST.COM installs at vectors 60h and 61h to
// watch bios_interrupt: each changes all six registers in a known way and
// returns the carry flag as bit 0 of the incoming EAX asks.
	.code16
	.text

// Vector 60h: every register XOR 5A5A5A5Ah plus its number (1 to 6).
	.globl rt_handler_xor
rt_handler_xor:
	pushw %bp
	movw %sp, %bp
	call set_carry
	xorl $0x5A5A5A5B, %eax
	xorl $0x5A5A5A5C, %ebx
	xorl $0x5A5A5A5D, %ecx
	xorl $0x5A5A5A5E, %edx
	xorl $0x5A5A5A5F, %esi
	xorl $0x5A5A5A60, %edi
	popw %bp
	iret

// Vector 61h: every register inverted.
	.globl rt_handler_not
rt_handler_not:
	pushw %bp
	movw %sp, %bp
	call set_carry
	notl %eax
	notl %ebx
	notl %ecx
	notl %edx
	notl %esi
	notl %edi
	popw %bp
	iret

// The FLAGS word that the INT pushed is at BP+6 (BP, IP, CS below it).
set_carry:
	testb $1, %al
	jz 1f
	orw $1, 6(%bp)
	ret
1:
	andw $0xFFFE, 6(%bp)
	ret

	.section .note.GNU-stack, "", @progbits
