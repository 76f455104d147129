// The way in and out of a resident interrupt handler, for the .S files of
// the resident programs (PCILINK.COM, PCITRACE.COM, the tests' QBRIDGE.COM):
// from the caller's INT frame to a stack of the resident's own, where the
// C++ code runs with DS = ES = SS = CS, and back. The program defines
// caller_esp (a long) and caller_ss (a word right after it, as LSS takes
// them) in its resident part.
#ifndef PLATFORM_DOS_RESIDENT_ENTRY_H
#define PLATFORM_DOS_RESIDENT_ENTRY_H

// The caller's SS:ESP kept, the resident's stack at stack_top, and the six
// 32-bit registers in call + 0 to call + 20 (a bios_regs).
.macro RESIDENT_STACK_IN stack_top, call
	movl %esp, %cs:caller_esp
	movw %ss, %cs:caller_ss
	pushw %cs
	popw %ss
	movl $\stack_top, %esp
	movl %eax, %cs:\call + 0
	movl %ebx, %cs:\call + 4
	movl %ecx, %cs:\call + 8
	movl %edx, %cs:\call + 12
	movl %esi, %cs:\call + 16
	movl %edi, %cs:\call + 20
.endm

// The caller's DS, ES and EBP on the resident's stack, and DS = CS.
.macro RESIDENT_SEGMENTS_IN
	pushw %ds
	pushw %es
	pushl %ebp
	movw %cs, %ax
	movw %ax, %ds
.endm

// Back: the caller's DS, ES and EBP, the six registers from call, and the
// caller's stack.
.macro RESIDENT_OUT call
	popl %ebp
	popw %es
	popw %ds
	movl %cs:\call + 0, %eax
	movl %cs:\call + 4, %ebx
	movl %cs:\call + 8, %ecx
	movl %cs:\call + 12, %edx
	movl %cs:\call + 16, %esi
	movl %cs:\call + 20, %edi
	lssl %cs:caller_esp, %esp
.endm

#endif
