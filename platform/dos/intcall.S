// extern "C" void bios_interrupt_call(uint8_t vector, struct bios_regs *regs)
//
// Loads EAX, EBX, ECX, EDX, ESI and EDI from *regs, issues INT vector and
// stores the six registers and the carry flag, as pushed right after the
// interrupt returned, back into *regs. The vectors the kit calls (10h, 14h,
// 1Ah, 21h) have an INT instruction each; any other is patched into a
// spare one, which the near call to it runs after the patch has reached
// the processor. Code that patches itself costs an emulator a translation
// of that code at every call, and a processor a flush of what it fetched.
// bios_interrupt (seam.cpp) calls it.
	.code16gcc
	.text
	.globl bios_interrupt_call
bios_interrupt_call:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushw %ds
	pushw %es
	movb 24(%esp), %al
	movl $int_10, int_stub
	cmpb $0x10, %al
	je 1f
	movl $int_14, int_stub
	cmpb $0x14, %al
	je 1f
	movl $int_1a, int_stub
	cmpb $0x1A, %al
	je 1f
	movl $int_21, int_stub
	cmpb $0x21, %al
	je 1f
	movl $int_any, int_stub
	movb %al, int_vector
1:
	movl 28(%esp), %ebp
	pushl %ebp
	movl 0(%ebp), %eax
	movl 4(%ebp), %ebx
	movl 8(%ebp), %ecx
	movl 12(%ebp), %edx
	movl 16(%ebp), %esi
	movl 20(%ebp), %edi
	calll *int_stub
	pushfl
	cld
	pushl %ebp
	// Stack: the firmware's EBP, its flags, the regs pointer.
	movl 8(%esp), %ebp
	movl %eax, 0(%ebp)
	movl %ebx, 4(%ebp)
	movl %ecx, 8(%ebp)
	movl %edx, 12(%ebp)
	movl %esi, 16(%ebp)
	movl %edi, 20(%ebp)
	popl %eax
	popl %eax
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

// One INT each, returning with the flags it left.
int_10:
	int $0x10
	retl
int_14:
	int $0x14
	retl
int_1a:
	int $0x1A
	retl
int_21:
	int $0x21
	retl
int_any:
	.byte 0xcd
int_vector:
	.byte 0
	retl

	.data
	.p2align 2
int_stub:
	.long 0

	.section .note.GNU-stack, "", @progbits
