// debug.h - runtime errors.
//
// Every runtime error of the core is formatted with kezO_pushvfstring and raised with
// KEZ_STATUS_RUNTIME_ERROR; the standard messages of the operators are built here, once.
#ifndef KEZ_CORE_DEBUG_H
#define KEZ_CORE_DEBUG_H

#include "object.h"

// Raises a runtime error with a formatted message.
[[noreturn]] void kezG_runerror(kez_State *L, const char *format, ...);

// Raises the value on the stack top as a runtime error.
[[noreturn]] void kezG_errormsg(kez_State *L);

// "attempt to %s a %s value%s" for the operation on o.
[[noreturn]] void kezG_typeerror(kez_State *L, const Value *o, const char *operation);
// The type error of "concatenate" for whichever operand is not a string or number.
[[noreturn]] void kezG_concaterror(kez_State *L, const Value *a, const Value *b);
// The type error of an operation for whichever operand does not convert to a number.
[[noreturn]] void kezG_opinterror(kez_State *L, const Value *a, const Value *b, const char *message);
// "number%s has no integer representation" for whichever operand is not integral.
[[noreturn]] void kezG_tointerror(kez_State *L, const Value *a, const Value *b);

#endif
