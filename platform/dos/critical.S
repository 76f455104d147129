// The critical error handler (int 24h) of the kit's programs: DOS calls it
// when a disk fails (a write-protected floppy, a drive without a disk), and
// by default asks "Abort, Retry, Fail?" on the console. The kit's programs
// run from batch files with interrupts masked, so the handler answers Fail
// at once and notes the error code DOS passes in DI; the DOS call then
// fails, and dos_call turns the note into DOS's extended error code. DOS
// puts the vector back at the program's end.
	.code16
	.text
	.globl dos_critical_handler
dos_critical_handler:
	// A .COM program: CS is the segment of its data.
	movw %di, %cs:dos_critical_error
	movb $3, %al
	iret

	.data
	.p2align 1
	.globl dos_critical_error
dos_critical_error:
	.word 0xFFFF

	.section .note.GNU-stack, "", @progbits
