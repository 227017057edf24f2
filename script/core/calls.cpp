// calls.cpp - raising errors, protected runs, the value stack, calls, hooks and coroutines.
#include "calls.h"

#include <cstdlib>
#include <cstring>

#include "compiler/dump.h"
#include "compiler/parser.h"
#include "debug.h"
#include "func.h"
#include "gc.h"
#include "memory.h"
#include "opcodes.h"
#include "strings.h"
#include "tagmethods.h"
#include "vm.h"

namespace {

// The fixed texts of the call layer.
namespace message {
constexpr char HOST_STACK_OVERFLOW[] = "C stack overflow";
constexpr char STACK_OVERFLOW[] = "stack overflow";
constexpr char HANDLER_ERROR[] = "error in error handling";
constexpr char NOT_SUSPENDED[] = "cannot resume non-suspended coroutine";
constexpr char DEAD[] = "cannot resume dead coroutine";
constexpr char YIELD_ACROSS[] = "attempt to yield across a C-call boundary";
constexpr char YIELD_OUTSIDE[] = "attempt to yield from outside a coroutine";
constexpr char REFUSED_MODE[] = "attempt to load a %s chunk (mode is '%s')";
}  // namespace message

}  // namespace

// ---- Errors and protected runs --------------------------------------------------------------

void kezD_seterrorobj(kez_State *L, int status, Value *slot) {
  switch (status) {
    case KEZ_STATUS_MEMORY_ERROR: set_string(slot, L->global->memory_error_message); break;
    case KEZ_STATUS_HANDLER_ERROR:
      set_string(slot, kezS_newliteral(L, message::HANDLER_ERROR));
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

int kezD_pcall(kez_State *L, ProtectedFunction f, void *data, ptrdiff_t old_top,
               ptrdiff_t handler) {
  CallFrame *old_frame = L->frame;
  u8 old_allow_hook = L->allow_hook;
  u16 old_non_yieldable_count = L->non_yieldable_count;
  ptrdiff_t old_error_handler = L->error_handler;
  L->error_handler = handler;
  int status = kezD_rawrunprotected(L, f, data);
  if (is_error_status(status)) {
    Value *slot = restore_stack(L, old_top);
    kezF_close(L, slot);  // closures made by the abandoned calls keep their variables
    kezD_seterrorobj(L, status, slot);
    L->frame = old_frame;
    L->allow_hook = old_allow_hook;
    L->non_yieldable_count = old_non_yieldable_count;
    kezD_shrinkstack(L);
  }
  L->error_handler = old_error_handler;
  return status;
}

// ---- Loading --------------------------------------------------------------------------------

namespace {

// What one load owns: the compiler's scratch buffer and lists are freed whatever the outcome.
struct ChunkLoad {
  InputStream *stream;
  const char *name;
  const char *mode;
  ScratchBuffer buffer;
  ParserLists lists;
};

void check_mode(kez_State *L, const char *mode, char letter, const char *kind) {
  if (mode && std::strchr(mode, letter) == nullptr) {
    kezO_pushfstring(L, message::REFUSED_MODE, kind, mode);
    kezD_throw(L, KEZ_STATUS_SYNTAX_ERROR);
  }
}

void load_chunk(kez_State *L, void *data) {
  ChunkLoad *load = static_cast<ChunkLoad *>(data);
  int first = kezZ_getc(load->stream);
  ScriptClosure *closure;
  if (first == KEZ_SIGNATURE[0]) {
    check_mode(L, load->mode, 'b', "binary");
    closure = kezU_undump(L, load->stream, load->name);
  } else {
    check_mode(L, load->mode, 't', "text");
    closure = kezY_parser(L, load->stream, &load->buffer, &load->lists, load->name, first);
  }
  kezF_initupvals(L, closure);
}

}  // namespace

int kezD_protectedparser(kez_State *L, InputStream *stream, const char *name, const char *mode) {
  ChunkLoad load{stream, name, mode, {}, {}};
  kezZ_initbuffer(&load.buffer);
  kezY_initlists(&load.lists);
  L->non_yieldable_count++;  // compiling cannot be interrupted by a yield
  int status = kezD_pcall(L, load_chunk, &load, save_stack(L, L->top), L->error_handler);
  kezZ_freebuffer(L, &load.buffer);
  kezY_freelists(L, &load.lists);
  L->non_yieldable_count--;
  return status;
}

// ---- Stack ----------------------------------------------------------------------------------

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

// Slots the thread uses: up to the highest of top and the limits of all active calls.
int stack_in_use(kez_State *L) {
  Value *limit = L->top;
  for (CallFrame *frame = L->frame; frame; frame = frame->previous)
    if (limit < frame->top) limit = frame->top;
  return static_cast<int>(limit - L->stack) + 1;
}

}  // namespace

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
    kezG_runerror(L, message::STACK_OVERFLOW);
  }
  kezD_reallocstack(L, new_size);
}

void kezD_shrinkstack(kez_State *L) {
  int in_use = stack_in_use(L);
  int good_size = in_use + in_use / 8 + 2 * EXTRA_STACK;
  if (good_size > KEZ_MAX_STACK) good_size = KEZ_MAX_STACK;
  // Handling an overflow made the record list as long as the runaway recursion: drop it all.
  if (L->stack_size > KEZ_MAX_STACK) kezE_freeCI(L);
  else kezE_shrinkCI(L);
  if (in_use <= KEZ_MAX_STACK && good_size < L->stack_size) kezD_reallocstack(L, good_size);
}

Value *kezD_checkstackgc(kez_State *L, int n, Value *p) {
  if (L->stack_last - L->top > n) return p;
  ptrdiff_t offset = save_stack(L, p);
  kezC_checkGC(L);
  kezD_growstack(L, n);
  return restore_stack(L, offset);
}

// ---- Hooks ----------------------------------------------------------------------------------

void kezD_hook(kez_State *L, int event, int line) {
  kez_Hook hook = L->hook;
  if (hook == nullptr || !L->allow_hook) return;
  CallFrame *frame = L->frame;
  ptrdiff_t top = save_stack(L, L->top);
  ptrdiff_t frame_top = save_stack(L, frame->top);
  kez_Debug record{};
  record.event = event;
  record.currentline = line;
  record.call_frame = frame;
  kezD_checkstack(L, KEZ_MIN_STACK);  // the hook gets the room of a host function
  frame->top = L->top + KEZ_MIN_STACK;
  L->allow_hook = 0;  // no hook inside a hook
  frame->call_status |= FRAME_HOOKED;
  hook(L, &record);
  L->allow_hook = 1;
  frame->top = restore_stack(L, frame_top);
  L->top = restore_stack(L, top);
  frame->call_status &= static_cast<u8>(~FRAME_HOOKED);
}

void kezD_hookcall(kez_State *L, CallFrame *frame) {
  int event = KEZ_HOOK_CALL;
  frame->u.script.saved_pc++;  // a hook sees a script frame just past its current instruction
  CallFrame *caller = frame->previous;
  if (is_script_frame(caller) && get_opcode(caller->u.script.saved_pc[-1]) == OP_TAILCALL) {
    frame->call_status |= FRAME_TAIL_CALL;
    event = KEZ_HOOK_TAIL_CALL;
  }
  kezD_hook(L, event, -1);
  frame->u.script.saved_pc--;
}

// ---- Calls ----------------------------------------------------------------------------------

namespace {

// Past this depth of host calls, errors raised while the "C stack overflow" error is being
// handled (by a message handler, say) become KEZ_STATUS_HANDLER_ERROR.
constexpr int HOST_CALLS_HARD_LIMIT = MAX_HOST_CALLS + MAX_HOST_CALLS / 8;

// Host calls nest on the native stack: at the limit a call raises "C stack overflow"; calls
// made while that error is handled get a margin, and past it the error handling itself fails.
void check_host_call_depth(kez_State *L) {
  if (L->host_call_depth < MAX_HOST_CALLS) return;
  if (L->host_call_depth == MAX_HOST_CALLS) kezG_runerror(L, message::HOST_STACK_OVERFLOW);
  if (L->host_call_depth >= HOST_CALLS_HARD_LIMIT) kezD_throw(L, KEZ_STATUS_HANDLER_ERROR);
}

void call_host_function(kez_State *L, Value *func, int wanted, kez_CFunction f) {
  func = kezD_checkstackgc(L, KEZ_MIN_STACK, func);
  CallFrame *frame = kezD_enterframe(L);
  frame->wanted_results = static_cast<short>(wanted);
  frame->func = func;
  frame->top = L->top + KEZ_MIN_STACK;
  frame->call_status = 0;
  if (L->hook_mask & KEZ_MASK_CALL) kezD_hook(L, KEZ_HOOK_CALL, -1);
  int n = f(L);  // its results are the n values below top
  if (yielded_by_return(L)) return;  // the frame stays as the yield left it
  kezD_poscall(L, frame, L->top - n, n);
}

// A value that is not a function is called through its "__call" metamethod, which receives
// the value as its first argument: everything from func up moves one slot higher.
Value *insert_call_metamethod(kez_State *L, Value *func) {
  func = kezD_checkstackgc(L, 1, func);
  const Value *tm = kezT_gettmbyobj(L, func, MM_CALL);
  if (!is_function(tm)) kezG_typeerror(L, func, operation::CALL);
  for (Value *p = L->top; p > func; p--) copy_value(p, p - 1);
  L->top++;
  copy_value(func, tm);
  return func;
}

}  // namespace

int kezD_precallother(kez_State *L, Value *func, int wanted) {
  for (;;) {
    switch (tag_of(func)) {
      case TAG_LIGHT_HOST_FUNCTION:
        call_host_function(L, func, wanted, func->payload.host_function);
        return 1;
      case TAG_HOST_CLOSURE:
        call_host_function(L, func, wanted, as_host_closure(func)->function);
        return 1;
      case TAG_SCRIPT_CLOSURE: kezD_startscript(L, func, wanted); return 0;
      default: func = insert_call_metamethod(L, func); break;
    }
  }
}

Value *kezD_adjustvarargs(kez_State *L, const Prototype *p, int actual) {
  Value *fixed = L->top - actual;
  Value *base = L->top;
  int i = 0;
  for (; i < p->param_count && i < actual; i++) {
    copy_value(L->top++, fixed + i);
    set_nil(fixed + i);
  }
  for (; i < p->param_count; i++) set_nil(L->top++);
  return base;
}

Value *kezD_returnhooks(kez_State *L, const CallFrame *frame, Value *first) {
  if (L->hook_mask & KEZ_MASK_RETURN) {
    ptrdiff_t offset = save_stack(L, first);  // the hook may move the stack
    kezD_hook(L, KEZ_HOOK_RETURN, -1);
    first = restore_stack(L, offset);
  }
  // The line hook of the caller goes on from its own instruction.
  const CallFrame *caller = frame->previous;
  L->old_pc = is_script_frame(caller) ? caller->u.script.saved_pc : nullptr;
  return first;
}

void kezD_call(kez_State *L, Value *func, int wanted) {
  L->host_call_depth++;
  check_host_call_depth(L);
  if (!kezD_precall(L, func, wanted)) kezV_execute(L);
  L->host_call_depth--;
}

void kezD_callnoyield(kez_State *L, Value *func, int wanted) {
  L->non_yieldable_count++;
  kezD_call(L, func, wanted);
  L->non_yieldable_count--;
}

// ---- Coroutines -----------------------------------------------------------------------------

namespace {

// The status a failed resume request throws inside kez_resume: the coroutine itself did not
// fail, so it must not be marked dead.
constexpr int RESUME_REQUEST_FAILED = -1;

// A resume runs protected; a yield that came back by returning (see kez_yieldk) ends the run
// without a status of its own.
int run_resumed(kez_State *L, ProtectedFunction f, void *data) {
  int status = kezD_rawrunprotected(L, f, data);
  return status == KEZ_STATUS_OK && L->status == KEZ_STATUS_YIELD ? KEZ_STATUS_YIELD : status;
}

// A resume request that cannot be served: the arguments make room for the message.
[[noreturn]] void resume_error(kez_State *L, const char *message, Value *first) {
  L->top = first;
  set_string(L->top, kezS_new(L, message));
  L->top++;  // the dropped arguments left room
  kezD_throw(L, RESUME_REQUEST_FAILED);
}

// Completes a host frame whose native frame a yield or an error abandoned: its continuation
// stands in for the rest of the function, and its results finish the call.
void finish_host_frame(kez_State *L, int status) {
  CallFrame *frame = L->frame;
  if (frame->call_status & FRAME_YIELDABLE_PCALL) {  // the continuation runs outside the pcall
    frame->call_status &= static_cast<u8>(~FRAME_YIELDABLE_PCALL);
    L->error_handler = frame->u.host.old_error_handler;
  }
  if (frame->wanted_results == KEZ_MULTIPLE_RESULTS && frame->top < L->top)
    frame->top = L->top;  // the results of the interrupted call stay visible
  int n = frame->u.host.continuation(L, status, frame->u.host.continuation_context);
  if (yielded_by_return(L)) return;
  kezD_poscall(L, frame, L->top - n, n);
}

// Runs what is left of the coroutine down to its base frame: host frames through their
// continuations, script frames in the interpreter. With an error status, the current frame
// is a yieldable pcall that caught an error and hears of it first.
void unroll(kez_State *L, void *error_status) {
  if (error_status) finish_host_frame(L, *static_cast<int *>(error_status));
  while (L->frame != &L->base_frame && !yielded_by_return(L)) {
    if (is_script_frame(L->frame)) {
      kezV_finishOp(L);
      kezV_execute(L);
    } else {
      finish_host_frame(L, KEZ_STATUS_YIELD);
    }
  }
}

CallFrame *find_yieldable_pcall(kez_State *L) {
  for (CallFrame *frame = L->frame; frame; frame = frame->previous)
    if (frame->call_status & FRAME_YIELDABLE_PCALL) return frame;
  return nullptr;
}

// An error inside a coroutine lands in kez_resume, which stands in for the protected run a
// yieldable pcall could not make: the thread is put back as that pcall found it, with the
// error object in place of the called function. Returns false when no such pcall is active.
bool recover(kez_State *L, int status) {
  CallFrame *frame = find_yieldable_pcall(L);
  if (frame == nullptr) return false;
  Value *old_top = restore_stack(L, frame->extra);
  kezF_close(L, old_top);
  kezD_seterrorobj(L, status, old_top);
  L->frame = frame;
  L->allow_hook = frame->call_status & FRAME_SAVED_ALLOWHOOK;
  L->non_yieldable_count = 0;
  kezD_shrinkstack(L);
  L->error_handler = frame->u.host.old_error_handler;
  return true;
}

// Continues the frame that yielded: a script frame yielded from a hook and goes on in the
// interpreter; a host frame is finished by its continuation, or with the resume arguments
// as its results when it has none.
void continue_yielded_frame(kez_State *L, Value *first, int n) {
  CallFrame *frame = L->frame;
  frame->func = restore_stack(L, frame->extra);
  if (is_script_frame(frame)) {
    kezV_execute(L);
    return;
  }
  if (frame->u.host.continuation) {
    n = frame->u.host.continuation(L, KEZ_STATUS_YIELD, frame->u.host.continuation_context);
    if (yielded_by_return(L)) return;
    first = L->top - n;
  }
  kezD_poscall(L, frame, first, n);
}

void resume_step(kez_State *L, void *data) {
  int n = *static_cast<int *>(data);
  Value *first = L->top - n;
  if (L->host_call_depth >= MAX_HOST_CALLS) resume_error(L, message::HOST_STACK_OVERFLOW, first);
  if (L->status == KEZ_STATUS_OK) {  // starting the body
    if (L->frame != &L->base_frame) resume_error(L, message::NOT_SUSPENDED, first);
    if (!kezD_precall(L, first - 1, KEZ_MULTIPLE_RESULTS)) kezV_execute(L);
    return;
  }
  if (L->status != KEZ_STATUS_YIELD) resume_error(L, message::DEAD, first);
  L->status = KEZ_STATUS_OK;
  continue_yielded_frame(L, first, n);
  unroll(L, nullptr);
}

}  // namespace

KEZ_API int kez_resume(kez_State *L, kez_State *from, int nargs) {
  u16 old_non_yieldable_count = L->non_yieldable_count;
  L->host_call_depth = static_cast<u16>(from ? from->host_call_depth + 1 : 1);
  L->resume_depth = L->host_call_depth;
  L->non_yieldable_count = 0;
  int status = run_resumed(L, resume_step, &nargs);
  if (status == RESUME_REQUEST_FAILED) {
    status = KEZ_STATUS_RUNTIME_ERROR;  // the thread stays as it was
  } else {
    while (is_error_status(status) && recover(L, status))
      status = run_resumed(L, unroll, &status);
    if (is_error_status(status)) {  // nothing caught it: the coroutine is dead
      L->status = static_cast<u8>(status);
      kezD_seterrorobj(L, status, L->top);
      L->frame->top = L->top;
    }
  }
  L->non_yieldable_count = old_non_yieldable_count;
  L->host_call_depth--;
  return status;
}

KEZ_API int kez_yieldk(kez_State *L, int nresults, kez_KContext ctx, kez_KFunction k) {
  CallFrame *frame = L->frame;
  if (L->non_yieldable_count > 0) {
    kezG_runerror(L, L == L->global->main_thread ? message::YIELD_OUTSIDE : message::YIELD_ACROSS);
  }
  L->status = KEZ_STATUS_YIELD;
  frame->extra = save_stack(L, frame->func);
  if (is_script_frame(frame)) return 0;  // inside a hook: the interpreter finishes the yield
  frame->u.host.continuation = k;
  if (k) frame->u.host.continuation_context = ctx;
  frame->func = L->top - nresults - 1;  // the yielded values stand where results would
  // A host function that the resume's own interpreter loop called (no host call, metamethod
  // or hook of another caller between them on the native stack) returns to it, and the loop
  // and the resume return in turn: that leaves the thread as the throw would, without its cost.
  if (L->host_call_depth == L->resume_depth && !(frame->call_status & FRAME_HOOKED)) return 0;
  kezD_throw(L, KEZ_STATUS_YIELD);
}

KEZ_API int kez_isyieldable(kez_State *L) { return L->non_yieldable_count == 0; }
