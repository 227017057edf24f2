// calls.h - recovery points, raising errors and the value stack.
//
// An error is raised with longjmp to the innermost recovery point of the thread (an ErrorJump
// living in the native frame of the protected run), so nothing between the raise and that
// frame is unwound: code of the core keeps no object with a destructor on frames a raise can
// cross, and positions that must survive are held as stack offsets.
#ifndef KEZ_CORE_CALLS_H
#define KEZ_CORE_CALLS_H

#include <csetjmp>

#include "state.h"

struct ErrorJump {
  ErrorJump *previous;
  jmp_buf buffer;
  volatile int status;  // written by the thrower, read after the jump
};

using ProtectedFunction = void (*)(kez_State *L, void *data);

// Raises an error with a status: jumps to the recovery point, or panics and aborts.
[[noreturn]] void kezD_throw(kez_State *L, int status);

// Runs f(L, data) with a recovery point; returns the status of the raise, or KEZ_STATUS_OK.
int kezD_rawrunprotected(kez_State *L, ProtectedFunction f, void *data);

// Places the error object of a raise with the status at slot and sets top just above it.
void kezD_seterrorobj(kez_State *L, int status, Value *slot);

// Reallocates the stack to size slots, moving every pointer into it.
void kezD_reallocstack(kez_State *L, int size);

// Grows the stack for n more slots; "stack overflow" past KEZ_MAX_STACK.
void kezD_growstack(kez_State *L, int n);

// Calls the value in slot func with the arguments above it (up to top) and leaves wanted
// results (KEZ_MULTIPLE_RESULTS for all) from func on; top ends just past them. Values that
// are not functions are called through their "__call" metamethod.
void kezD_call(kez_State *L, Value *func, int wanted);
// The same, with nothing inside allowed to yield.
void kezD_callnoyield(kez_State *L, Value *func, int wanted);

// Starts a call; returns 1 when a host function has run to completion, 0 when a script frame
// was set up for the interpreter to run.
int kezD_precall(kez_State *L, Value *func, int wanted);
// Finishes the call of frame whose count results start at first: moves them down to the
// frame's function slot and makes the caller's frame current. Returns 0 when the caller
// wanted all results, else 1.
int kezD_poscall(kez_State *L, CallFrame *frame, Value *first, int count);

// Ensures n free slots above top.
inline void kezD_checkstack(kez_State *L, int n) {
  if (L->stack_last - L->top <= n) kezD_growstack(L, n);
}

// Ensures one slot (no collector step), then pushes it.
inline void kezD_inctop(kez_State *L) {
  kezD_checkstack(L, 1);
  L->top++;
}

// Stack positions that must survive a reallocation travel as byte offsets from the base.
inline ptrdiff_t save_stack(kez_State *L, const Value *p) {
  return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(L->stack);
}
inline Value *restore_stack(kez_State *L, ptrdiff_t offset) {
  return reinterpret_cast<Value *>(reinterpret_cast<char *>(L->stack) + offset);
}

#endif
