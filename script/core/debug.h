// debug.h - runtime errors and the hooks of the interpreter loop.
//
// Every runtime error of the core is formatted with kezO_pushvfstring and raised with
// KEZ_STATUS_RUNTIME_ERROR; raised while a script function runs, it starts with the chunk
// and line. The standard messages of the operators are built here, once, and name the
// variable involved when the bytecode tells. The host API's debug functions (kez_getstack,
// kez_getinfo, kez_getlocal, kez_sethook, ...) live in debug.cpp too.
#ifndef KEZ_CORE_DEBUG_H
#define KEZ_CORE_DEBUG_H

#include "object.h"

// Raises a runtime error with a formatted message.
[[noreturn]] void kezG_runerror(kez_State *L, const char *format, ...);

// Pushes "%s:%d: %s" made of the printable form of source ("?" when null), the line and msg;
// returns the pushed text.
const char *kezG_addinfo(kez_State *L, const char *msg, KString *src, int line);

// Raises the value on the stack top as a runtime error.
[[noreturn]] void kezG_errormsg(kez_State *L);

// The operations the type errors name, as in "attempt to index a nil value".
namespace operation {
inline constexpr char INDEX[] = "index";
inline constexpr char CALL[] = "call";
inline constexpr char CONCATENATE[] = "concatenate";
inline constexpr char GET_LENGTH[] = "get length of";
inline constexpr char ARITHMETIC[] = "perform arithmetic on";
inline constexpr char BITWISE[] = "perform bitwise operation on";
}  // namespace operation

// "attempt to %s a %s value%s" for the operation on o.
[[noreturn]] void kezG_typeerror(kez_State *L, const Value *o, const char *operation);
// The type error of operation::CONCATENATE for whichever operand is not a string or number.
[[noreturn]] void kezG_concaterror(kez_State *L, const Value *a, const Value *b);
// The type error of an operation for whichever operand does not convert to a number.
[[noreturn]] void kezG_opinterror(kez_State *L, const Value *a, const Value *b, const char *message);
// "number%s has no integer representation" for whichever operand is not integral.
[[noreturn]] void kezG_tointerror(kez_State *L, const Value *a, const Value *b);
// "attempt to compare two %s values", or "attempt to compare %s with %s" for two types.
[[noreturn]] void kezG_ordererror(kez_State *L, const Value *a, const Value *b);

// The line and count hooks, called by the interpreter before each instruction while the hook
// mask has either; may run the hook and yield from it.
void kezG_traceexec(kez_State *L);

#endif
