// void bios_interrupt(uint8_t vector, struct bios_regs *regs)
//
// Loads EAX, EBX, ECX, EDX, ESI and EDI from *regs, issues INT vector and
// stores the six registers and the carry flag, as pushed right after the
// interrupt returned, back into *regs. The vector is patched into the INT
// instruction; the near jump after the patch flushes the prefetch queue.
// platform.h declares it with C++ linkage, hence the mangled name.
	.code16gcc
	.text
	.globl _Z14bios_interrupthP9bios_regs
_Z14bios_interrupthP9bios_regs:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushw %ds
	pushw %es
	movb 24(%esp), %al
	movb %al, int_vector
	jmp 1f
1:
	movl 28(%esp), %ebp
	pushl %ebp
	movl 0(%ebp), %eax
	movl 4(%ebp), %ebx
	movl 8(%ebp), %ecx
	movl 12(%ebp), %edx
	movl 16(%ebp), %esi
	movl 20(%ebp), %edi
	.byte 0xcd
int_vector:
	.byte 0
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

	.section .note.GNU-stack, "", @progbits
