// calls.cpp - raising errors, protected runs and the growth of the value stack.
#include "calls.h"

#include <cstdlib>

#include "debug.h"
#include "gc.h"
#include "memory.h"
#include "strings.h"
#include "tagmethods.h"

namespace {

// Moves a pointer into the old stack block to the same slot of the new one. The arithmetic
// is done on addresses because the old block no longer exists.
void relocate(Value *&p, const Value *old_stack, Value *new_stack) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(old_stack);
  p = reinterpret_cast<Value *>(reinterpret_cast<uintptr_t>(new_stack) + offset);
}

void relocate_stack_pointers(kez_State *L, const Value *old_stack) {
  Value *new_stack = L->stack;
  relocate(L->top, old_stack, new_stack);
  for (Upvalue *uv = L->open_upvalues; uv; uv = uv->u.open.open_next)
    relocate(uv->value_ptr, old_stack, new_stack);
  for (CallFrame *frame = L->frame; frame; frame = frame->previous) {
    relocate(frame->top, old_stack, new_stack);
    relocate(frame->func, old_stack, new_stack);
    if (is_script_frame(frame)) relocate(frame->u.script.base, old_stack, new_stack);
  }
}

// Host calls nest on the native stack: at the limit a call raises "C stack overflow"; calls
// made while that error is handled get a margin, and past it the error handling itself fails.
void check_host_call_depth(kez_State *L) {
  if (L->host_call_depth < MAX_HOST_CALLS) return;
  if (L->host_call_depth == MAX_HOST_CALLS) kezG_runerror(L, "C stack overflow");
  if (L->host_call_depth >= MAX_HOST_CALLS + MAX_HOST_CALLS / 8)
    kezD_throw(L, KEZ_STATUS_HANDLER_ERROR);
}

// Ensures n free slots before a call, running a collector step first when the stack must
// grow; returns func, which may have moved.
Value *check_call_stack(kez_State *L, int n, Value *func) {
  if (L->stack_last - L->top > n) return func;
  ptrdiff_t offset = save_stack(L, func);
  kezC_checkGC(L);
  kezD_growstack(L, n);
  return restore_stack(L, offset);
}

// Makes the next call record current, reusing an idle one.
CallFrame *enter_frame(kez_State *L) {
  CallFrame *frame = L->frame->next ? L->frame->next : kezE_extendCI(L);
  L->frame = frame;
  return frame;
}

void call_host_function(kez_State *L, Value *func, int wanted, kez_CFunction f) {
  func = check_call_stack(L, KEZ_MIN_STACK, func);
  CallFrame *frame = enter_frame(L);
  frame->wanted_results = static_cast<short>(wanted);
  frame->func = func;
  frame->top = L->top + KEZ_MIN_STACK;
  frame->call_status = 0;
  int n = f(L);  // its results are the n values below top
  kezD_poscall(L, frame, L->top - n, n);
}

// A value that is not a function is called through its "__call" metamethod, which receives
// the value as its first argument: everything from func up moves one slot higher.
Value *insert_call_metamethod(kez_State *L, Value *func) {
  func = check_call_stack(L, 1, func);
  const Value *tm = kezT_gettmbyobj(L, func, MM_CALL);
  if (!is_function(tm)) kezG_typeerror(L, func, "call");
  for (Value *p = L->top; p > func; p--) copy_value(p, p - 1);
  L->top++;
  copy_value(func, tm);
  return func;
}

}  // namespace

void kezD_seterrorobj(kez_State *L, int status, Value *slot) {
  switch (status) {
    case KEZ_STATUS_MEMORY_ERROR: set_string(slot, L->global->memory_error_message); break;
    case KEZ_STATUS_HANDLER_ERROR:
      set_string(slot, kezS_newliteral(L, "error in error handling"));
      break;
    default: copy_value(slot, L->top - 1); break;  // the error value the thrower pushed
  }
  L->top = slot + 1;
}

void kezD_throw(kez_State *L, int status) {
  if (L->error_jump) {
    L->error_jump->status = status;
    std::longjmp(L->error_jump->buffer, 1);
  }
  GlobalState *g = L->global;
  L->status = static_cast<u8>(status);  // the thread is dead
  kez_State *main_thread = g->main_thread;
  if (main_thread->error_jump) {  // hand the error over to the main thread
    copy_value(main_thread->top++, L->top - 1);
    kezD_throw(main_thread, status);
  }
  if (g->panic) {
    kezD_seterrorobj(L, status, L->top);
    if (L->frame->top < L->top) L->frame->top = L->top;
    g->panic(L);
  }
  std::abort();
}

int kezD_rawrunprotected(kez_State *L, ProtectedFunction f, void *data) {
  u16 old_host_call_depth = L->host_call_depth;
  ErrorJump jump;
  jump.status = KEZ_STATUS_OK;
  jump.previous = L->error_jump;
  L->error_jump = &jump;
  if (setjmp(jump.buffer) == 0) f(L, data);
  L->error_jump = jump.previous;
  L->host_call_depth = old_host_call_depth;
  return jump.status;
}

void kezD_reallocstack(kez_State *L, int size) {
  Value *old_stack = L->stack;
  int old_size = L->stack_size;
  kezM_reallocvector(L, L->stack, static_cast<size_t>(old_size), static_cast<size_t>(size));
  for (int i = old_size; i < size; i++) set_nil(L->stack + i);
  L->stack_size = size;
  L->stack_last = L->stack + size - EXTRA_STACK;
  relocate_stack_pointers(L, old_stack);
}

void kezD_growstack(kez_State *L, int n) {
  int size = L->stack_size;
  if (size > KEZ_MAX_STACK) kezD_throw(L, KEZ_STATUS_HANDLER_ERROR);  // already overflowing
  int needed = static_cast<int>(L->top - L->stack) + n + EXTRA_STACK;
  int new_size = 2 * size;
  if (new_size > KEZ_MAX_STACK) new_size = KEZ_MAX_STACK;
  if (new_size < needed) new_size = needed;
  if (new_size > KEZ_MAX_STACK) {
    kezD_reallocstack(L, ERROR_STACK_SIZE);  // room to report the overflow
    kezG_runerror(L, "stack overflow");
  }
  kezD_reallocstack(L, new_size);
}

// ---- Calls ------------------------------------------------------------------------------------

int kezD_precall(kez_State *L, Value *func, int wanted) {
  for (;;) {
    switch (tag_of(func)) {
      case TAG_LIGHT_HOST_FUNCTION:
        call_host_function(L, func, wanted, func->payload.host_function);
        return 1;
      case TAG_HOST_CLOSURE:
        call_host_function(L, func, wanted, as_host_closure(func)->function);
        return 1;
      default: func = insert_call_metamethod(L, func); break;
    }
  }
}

int kezD_poscall(kez_State *L, CallFrame *frame, Value *first, int count) {
  Value *res = frame->func;
  int wanted = frame->wanted_results;
  L->frame = frame->previous;
  switch (wanted) {
    case 0: break;
    case 1:
      if (count == 0) set_nil(res);
      else copy_value(res, first);
      break;
    case KEZ_MULTIPLE_RESULTS:
      for (int i = 0; i < count; i++) copy_value(res + i, first + i);
      L->top = res + count;
      return 0;
    default: {
      int i = 0;
      for (; i < wanted && i < count; i++) copy_value(res + i, first + i);
      for (; i < wanted; i++) set_nil(res + i);
    }
  }
  L->top = res + wanted;
  return 1;
}

void kezD_call(kez_State *L, Value *func, int wanted) {
  L->host_call_depth++;
  check_host_call_depth(L);
  kezD_precall(L, func, wanted);
  L->host_call_depth--;
}

void kezD_callnoyield(kez_State *L, Value *func, int wanted) {
  L->non_yieldable_count++;
  kezD_call(L, func, wanted);
  L->non_yieldable_count--;
}
