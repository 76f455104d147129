/*
 * Supplies the basic size types, NULL and offsetof from the compiler's own definitions.
 */
#ifndef DOS_STDDEF_H
#define DOS_STDDEF_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;

#ifdef __cplusplus
#define NULL 0
#else
#define NULL ((void *)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
