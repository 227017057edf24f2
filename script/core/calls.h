// calls.h - recovery points, raising errors, the value stack, calls and coroutines.
//
// An error is raised with longjmp to the innermost recovery point of the thread (an ErrorJump
// living in the native frame of the protected run), so nothing between the raise and that
// frame is unwound: code of the core keeps no object with a destructor on frames a raise can
// cross, and positions that must survive are held as stack offsets.
//
// Coroutines use the same jump: a yield out of host code throws KEZ_STATUS_YIELD to the
// recovery point of kez_resume, abandoning the native frames of the host functions between
// the two. Their call records stay on the thread, so a later resume can finish them through
// the continuations they registered (kez_callk, kez_pcallk, kez_yieldk).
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

struct InputStream;

// Raises an error with a status: jumps to the recovery point, or panics and aborts.
[[noreturn]] void kezD_throw(kez_State *L, int status);

// Runs f(L, data) with a recovery point; returns the status of the raise, or KEZ_STATUS_OK.
int kezD_rawrunprotected(kez_State *L, ProtectedFunction f, void *data);

// Runs f under kezD_rawrunprotected with handler (a stack offset, 0 for none) as the message
// handler. After an error the thread is put back as it was (frame, hook permission,
// yieldability), upvalues from old_top on are closed and the error object sits at old_top.
int kezD_pcall(kez_State *L, ProtectedFunction f, void *data, ptrdiff_t old_top,
               ptrdiff_t handler);

// Places the error object of a raise with the status at slot and sets top just above it.
void kezD_seterrorobj(kez_State *L, int status, Value *slot);

// A status above KEZ_STATUS_YIELD reports an error.
inline bool is_error_status(int status) { return status > KEZ_STATUS_YIELD; }

// Reallocates the stack to size slots, moving every pointer into it.
void kezD_reallocstack(kez_State *L, int size);

// Grows the stack for n more slots; "stack overflow" past KEZ_MAX_STACK.
void kezD_growstack(kez_State *L, int n);

// Gives back stack space and idle call records beyond what the thread uses (collector, and
// after a caught error).
void kezD_shrinkstack(kez_State *L);

// Calls the value in slot func with the arguments above it (up to top) and leaves wanted
// results (KEZ_MULTIPLE_RESULTS for all) from func on; top ends just past them. Values that
// are not functions are called through their "__call" metamethod.
void kezD_call(kez_State *L, Value *func, int wanted);
// The same, with nothing inside allowed to yield.
void kezD_callnoyield(kez_State *L, Value *func, int wanted);

// Calls the debug hook for an event (line -1 for all but line events), unless no hook is set
// or a hook is already running.
void kezD_hook(kez_State *L, int event, int line);
// The call hook of a script frame that was just set up: a call event, or a tail-call event
// when the calling script frame is executing a tail call.
void kezD_hookcall(kez_State *L, CallFrame *frame);

// Ensures n free slots above top.
inline void kezD_checkstack(kez_State *L, int n) {
  if (L->stack_last - L->top <= n) kezD_growstack(L, n);
}

// Ensures n free slots before a call or a closure creation: a collector step runs first when
// the stack must grow. Returns p, which may have moved with the stack.
Value *kezD_checkstackgc(kez_State *L, int n, Value *p);

// Ensures one slot (no collector step), then pushes it.
inline void kezD_inctop(kez_State *L) {
  kezD_checkstack(L, 1);
  L->top++;
}

// ---- Starting and finishing calls ----------------------------------------------------------
// Every call goes through these two; they are inline because script-to-script calls in the
// interpreter loop spend most of their time here. The rare parts stay out of line.

// Makes the next call record current, reusing an idle one.
inline CallFrame *kezD_enterframe(kez_State *L) {
  CallFrame *frame = L->frame->next ? L->frame->next : kezE_extendCI(L);
  L->frame = frame;
  return frame;
}

// A function using '...' keeps all its arguments: the fixed parameters are copied above them
// (their old slots cleared, so nothing stays referenced twice) and the extra arguments stay
// below the new base, where the interpreter's VARARG finds them. Returns the base.
Value *kezD_adjustvarargs(kez_State *L, const Prototype *p, int actual);

// Sets up the frame of the script closure in func, its arguments above it up to top.
inline void kezD_startscript(kez_State *L, Value *func, int wanted) {
  const Prototype *p = as_script_closure(func)->proto;
  if (L->stack_last - L->top <= p->frame_size) func = kezD_checkstackgc(L, p->frame_size, func);
  int actual = static_cast<int>(L->top - func) - 1;
  Value *base;
  if (p->vararg_flag == VARARG_USED) {
    base = kezD_adjustvarargs(L, p, actual);
  } else {
    for (; actual < p->param_count; actual++) set_nil(L->top++);
    base = func + 1;
  }
  CallFrame *frame = kezD_enterframe(L);
  frame->wanted_results = static_cast<short>(wanted);
  frame->func = func;
  frame->u.script.base = base;
  L->top = frame->top = base + p->frame_size;
  frame->u.script.saved_pc = p->code;
  frame->call_status = FRAME_SCRIPT;
  if (L->hook_mask & KEZ_MASK_CALL) kezD_hookcall(L, frame);
}

// A host function yielded by returning (kez_yieldk): everything between it and the resume
// that ran it returns at once, leaving the thread as it is.
inline bool yielded_by_return(const kez_State *L) { return L->status == KEZ_STATUS_YIELD; }

// Host functions, and values called through their "__call" metamethod.
int kezD_precallother(kez_State *L, Value *func, int wanted);

// Starts a call; returns 1 when a host function has run to completion, 0 when a script frame
// was set up for the interpreter to run.
inline int kezD_precall(kez_State *L, Value *func, int wanted) {
  if (is_script_closure(func)) {
    kezD_startscript(L, func, wanted);
    return 0;
  }
  return kezD_precallother(L, func, wanted);
}

// The return and line hooks of a returning frame; returns first, which may have moved.
Value *kezD_returnhooks(kez_State *L, const CallFrame *frame, Value *first);

// Finishes the call of frame whose count results start at first: moves them down to the
// frame's function slot (none, all, or exactly the wanted number, completed with nil) and
// makes the caller's frame current. Returns 0 when the caller wanted all results, else 1.
inline int kezD_poscall(kez_State *L, CallFrame *frame, Value *first, int count) {
  if (L->hook_mask & (KEZ_MASK_RETURN | KEZ_MASK_LINE)) first = kezD_returnhooks(L, frame, first);
  Value *res = frame->func;
  int wanted = frame->wanted_results;
  L->frame = frame->previous;
  if (wanted == KEZ_MULTIPLE_RESULTS) {
    for (int i = 0; i < count; i++) copy_value(res + i, first + i);
    L->top = res + count;
    return 0;
  }
  int i = 0;
  for (; i < wanted && i < count; i++) copy_value(res + i, first + i);
  for (; i < wanted; i++) set_nil(res + i);
  L->top = res + wanted;
  return 1;
}

// Loads a chunk from the stream (text, or a precompiled chunk when its first byte is ESC;
// mode, when given, lists the kinds allowed: 't', 'b') as a new script closure on the stack
// top. Returns the status; on failure the error message is on the top.
int kezD_protectedparser(kez_State *L, InputStream *stream, const char *name, const char *mode);

// Stack positions that must survive a reallocation travel as byte offsets from the base.
inline ptrdiff_t save_stack(kez_State *L, const Value *p) {
  return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(L->stack);
}
inline Value *restore_stack(kez_State *L, ptrdiff_t offset) {
  return reinterpret_cast<Value *>(reinterpret_cast<char *>(L->stack) + offset);
}

#endif
