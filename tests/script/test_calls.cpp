// Calls of host functions, results adjustment, protected calls and their unwinding, message
// handlers, the limits of the host-call depth and of the stack, hooks, the start of script
// calls, and the panic path.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "compiler/stream.h"
#include "core/func.h"
#include "core/memory.h"
#include "core/opcodes.h"
#include "core/table.h"
#include "core_fixture.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// ---- Host functions used by the tests -------------------------------------------------------

// Returns as many values (1, 2, 3, ...) as its upvalue says, above its arguments.
int return_n(kez_State *L) {
  int n = static_cast<int>(kez_tointegerx(L, kez_upvalueindex(1), nullptr));
  for (int i = 1; i <= n; i++) kez_pushinteger(L, i);
  return n;
}

void push_return_n(kez_State *L, int n) {
  kez_pushinteger(L, n);
  kez_pushcclosure(L, return_n, 1);
}

// Returns its argument count and its first argument.
int count_arguments(kez_State *L) {
  int n = kez_gettop(L);
  kez_pushinteger(L, n);
  kez_pushvalue(L, 1);
  return 2;
}

// Raises its first argument.
int raise_argument(kez_State *L) {
  kez_settop(L, 1);
  return kez_error(L);
}

int raise_text(kez_State *L) {
  kez_pushstring(L, "failure");
  return kez_error(L);
}

// A message handler: wraps the message as "handled: <message>".
int wrapping_handler(kez_State *L) {
  kez_pushfstring(L, "handled: %s", kez_tolstring(L, 1, nullptr));
  return 1;
}

int failing_handler(kez_State *L) {
  kez_pushstring(L, "handler failed");
  return kez_error(L);
}

int handler_calls = 0;
int counting_handler(kez_State *L) {
  handler_calls++;
  kez_settop(L, 1);
  return 1;
}

int allocate(kez_State *L) {
  kez_newuserdata(L, 100);
  return 1;
}

// Makes a protected call of its single argument and returns the status.
int pcall_argument(kez_State *L) {
  kez_pushinteger(L, kez_pcall(L, 0, 0, 0));
  return 1;
}

// ---- Results adjustment ---------------------------------------------------------------------

TEST(host_call_results_are_adjusted) {
  struct Case {
    int returned, wanted;
  } cases[] = {{0, 0}, {3, 0}, {0, 1}, {2, 1}, {0, 3}, {2, 3}, {5, 3}, {3, 3},
               {0, KEZ_MULTIPLE_RESULTS}, {4, KEZ_MULTIPLE_RESULTS}};
  TestState s;
  kez_State *L = s.L;
  for (const Case &c : cases) {
    for (int protected_call = 0; protected_call < 2; protected_call++) {
      kez_pushstring(L, "below");
      push_return_n(L, c.returned);
      kez_pushboolean(L, 1);  // an argument, replaced by the results
      if (protected_call) CHECK_EQ(kez_pcall(L, 1, c.wanted, 0), KEZ_STATUS_OK);
      else kez_call(L, 1, c.wanted);
      int expected = c.wanted == KEZ_MULTIPLE_RESULTS ? c.returned : c.wanted;
      CHECK_MSG(kez_gettop(L) == 1 + expected, "returned %d wanted %d", c.returned, c.wanted);
      CHECK_STREQ(kez_tolstring(L, 1, nullptr), "below");
      for (int i = 1; i <= expected; i++) {
        if (i <= c.returned) CHECK_MSG(kez_tointegerx(L, 1 + i, nullptr) == i, "result %d", i);
        else CHECK_MSG(kez_type(L, 1 + i) == KEZ_TYPE_NIL, "result %d is nil", i);
      }
      CHECK(L->frame->top >= L->top);  // the frame covers every result
      kez_settop(L, 0);
    }
  }
}

TEST(arguments_and_callable_values) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcfunction(L, count_arguments);
  kez_pushinteger(L, 10);
  kez_pushinteger(L, 20);
  kez_call(L, 2, 2);
  CHECK(kez_tointegerx(L, 1, nullptr) == 2 && kez_tointegerx(L, 2, nullptr) == 10);
  kez_settop(L, 0);

  // A table with "__call" is called through it, with itself as the first argument.
  kez_createtable(L, 0, 0);  // 1: the callable table
  kez_createtable(L, 0, 1);  // 2: its metatable
  kez_pushcfunction(L, count_arguments);
  kez_setfield(L, 2, "__call");
  kez_setmetatable(L, 1);
  kez_pushvalue(L, 1);
  kez_pushinteger(L, 5);
  kez_call(L, 1, 2);
  CHECK_EQ(kez_tointegerx(L, 2, nullptr), 2);  // the table and 5
  CHECK(kez_rawequal(L, 1, 3));
  kez_settop(L, 0);

  kez_pushinteger(L, 3);
  CHECK_EQ(kez_pcall(L, 0, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "attempt to call a number value");
  CHECK_EQ(kez_gettop(L), 1);  // the message replaces the called value
}

TEST(host_function_queries) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcfunction(L, count_arguments);
  push_return_n(L, 1);
  kez_pushinteger(L, 1);
  CHECK(kez_iscfunction(L, 1) && kez_iscfunction(L, 2) && !kez_iscfunction(L, 3));
  CHECK(kez_tocfunction(L, 1) == count_arguments);
  CHECK(kez_tocfunction(L, 2) == return_n);
  CHECK(kez_tocfunction(L, 3) == nullptr);
  CHECK(is_light_host_function(L->frame->func + 1) && is_host_closure(L->frame->func + 2));
  CHECK_EQ(kez_gettop(L), 3);  // the closure's upvalue was popped
}

// ---- Protected calls ------------------------------------------------------------------------

// Error values of any type come back unchanged.
TEST(errors_carry_any_value) {
  TestState s;
  kez_State *L = s.L;
  int marker = 0;
  kez_pushnil(L);
  kez_pushboolean(L, 0);
  kez_pushinteger(L, -7);
  kez_pushnumber(L, 2.5);
  kez_createtable(L, 0, 0);
  kez_pushlightuserdata(L, &marker);
  kez_pushstring(L, "text");
  int count = kez_gettop(L);
  for (int i = 1; i <= count; i++) {
    kez_pushcfunction(L, raise_argument);
    kez_pushvalue(L, i);
    CHECK_MSG(kez_pcall(L, 1, 0, 0) == KEZ_STATUS_RUNTIME_ERROR, "value %d", i);
    CHECK_MSG(kez_gettop(L) == count + 1, "value %d", i);
    CHECK_MSG(kez_type(L, -1) == kez_type(L, i) && (kez_isnil(L, i) || kez_rawequal(L, -1, i)),
              "value %d", i);
    kez_settop(L, count);
  }
}

// Records what the inner protected call left, then fails itself.
int inner_status = -1;
int inner_top = -1;
bool inner_frame_restored = false;
int nested_protected_call(kez_State *L) {
  CallFrame *frame = L->frame;
  kez_pushstring(L, "keep");
  kez_pushcfunction(L, raise_argument);
  kez_pushinteger(L, 42);
  inner_status = kez_pcall(L, 1, 1, 0);
  inner_top = kez_gettop(L);
  inner_frame_restored = L->frame == frame && kez_tointegerx(L, -1, nullptr) == 42 &&
                         kez_tolstring(L, 1, nullptr) != nullptr;
  kez_pushstring(L, "outer failure");
  return kez_error(L);
}

TEST(nested_protected_calls_unwind_to_the_innermost) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcfunction(L, nested_protected_call);
  CHECK_EQ(kez_pcall(L, 0, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_EQ(inner_status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_EQ(inner_top, 2);  // "keep" and the error value in place of the function
  CHECK(inner_frame_restored);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "outer failure");
  CHECK_EQ(kez_gettop(L), 1);
  CHECK(L->frame == &L->base_frame && L->error_handler == 0);
  CHECK_EQ(L->host_call_depth, 0);
}

// Message handlers: a table of (function that fails, handler) with the status and the error
// value the protected call ends with.
TEST(message_handlers) {
  struct Case {
    const char *name;
    kez_CFunction body;
    kez_CFunction handler;
    int status;
    const char *message;
    int handler_calls;
  } cases[] = {
      {"wrapped", raise_text, wrapping_handler, KEZ_STATUS_RUNTIME_ERROR, "handled: failure", -1},
      {"failing handler", raise_text, failing_handler, KEZ_STATUS_HANDLER_ERROR,
       "error in error handling", -1},
      {"type error", nullptr, wrapping_handler, KEZ_STATUS_RUNTIME_ERROR,
       "handled: attempt to call a nil value", -1},
      {"memory error skips the handler", allocate, counting_handler, KEZ_STATUS_MEMORY_ERROR,
       "not enough memory", 0},
      {"no handler", raise_text, nullptr, KEZ_STATUS_RUNTIME_ERROR, "failure", -1},
  };
  for (const Case &c : cases) {
    TestState s;
    kez_State *L = s.L;
    handler_calls = 0;
    if (c.handler) kez_pushcfunction(L, c.handler);
    else kez_pushnil(L);
    if (c.body) kez_pushcfunction(L, c.body);
    else kez_pushnil(L);
    if (c.status == KEZ_STATUS_MEMORY_ERROR) {
      s.log.fail_at = s.log.requests + 1;
      s.log.fail_onwards = true;
    }
    int status = kez_pcall(L, 0, 0, c.handler ? 1 : 0);
    s.log.fail_at = 0;
    CHECK_MSG(status == c.status, "%s: status %d", c.name, status);
    CHECK_MSG(kez_gettop(L) == 2, "%s", c.name);
    const char *message = kez_tolstring(L, -1, nullptr);
    CHECK_MSG(message && std::strcmp(message, c.message) == 0, "%s: %s", c.name,
              message ? message : "(null)");
    if (c.handler_calls >= 0) CHECK_MSG(handler_calls == c.handler_calls, "%s", c.name);
    CHECK(L->error_handler == 0 && L->frame == &L->base_frame);
  }
}

// The handler runs where the error happened: the failing frames are still there.
int frames_seen_by_handler = 0;
int frame_counting_handler(kez_State *L) {
  frames_seen_by_handler = 0;
  for (CallFrame *f = L->frame; f != &L->base_frame; f = f->previous) frames_seen_by_handler++;
  return 1;
}

TEST(handler_sees_the_failing_frames) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcfunction(L, frame_counting_handler);
  kez_pushcfunction(L, pcall_argument);  // a frame
  kez_pushcfunction(L, raise_text);      // a second frame, which fails
  frames_seen_by_handler = -1;
  CHECK_EQ(kez_pcall(L, 1, 1, 1), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointegerx(L, 2, nullptr), KEZ_STATUS_RUNTIME_ERROR);  // the inner pcall's status
  CHECK_EQ(frames_seen_by_handler, -1);  // the inner pcall had no handler, so none ran
  kez_settop(L, 1);
  kez_pushcfunction(L, nested_protected_call);
  CHECK_EQ(kez_pcall(L, 0, 0, 1), KEZ_STATUS_RUNTIME_ERROR);
  // The outer failure happens in nested_protected_call: that frame plus the handler's own.
  CHECK_EQ(frames_seen_by_handler, 2);
}

// Upvalues of abandoned calls are closed, keeping their values.
Upvalue *captured = nullptr;
int capture_and_fail(kez_State *L) {
  kez_pushinteger(L, 99);
  captured = kezF_findupval(L, L->top - 1);
  captured->refcount = 1;  // as if a closure held it
  return raise_text(L);
}

TEST(error_closes_upvalues) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcfunction(L, capture_and_fail);
  CHECK_EQ(kez_pcall(L, 0, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK(!upvalue_is_open(captured));
  CHECK_EQ(as_integer(captured->value_ptr), 99);
  CHECK(L->open_upvalues == nullptr);
  kezC_upvdeccount(L, captured);
}

// ---- Host-call depth ------------------------------------------------------------------------

int deepest_level = 0;

// Calls itself, each level pushing values that must survive the stack moves of deeper levels.
int recurse(kez_State *L) {
  int level = static_cast<int>(kez_tointegerx(L, 1, nullptr));
  if (level > deepest_level) deepest_level = level;
  for (int i = 0; i < 10; i++) kez_pushinteger(L, level * 100 + i);
  int limit = static_cast<int>(kez_tointegerx(L, kez_upvalueindex(1), nullptr));
  if (level >= limit) return 0;
  kez_pushvalue(L, kez_upvalueindex(1));
  kez_pushcclosure(L, recurse, 1);
  kez_pushinteger(L, level + 1);
  kez_call(L, 1, 1);
  kez_Integer sum = kez_tointegerx(L, -1, nullptr);
  for (int i = 0; i < 10; i++) {
    if (kez_tointegerx(L, 2 + i, nullptr) != level * 100 + i) return kez_error(L);
  }
  kez_pushinteger(L, sum + level);
  return 1;
}

void push_recursion(kez_State *L, int limit) {
  kez_pushinteger(L, limit);
  kez_pushcclosure(L, recurse, 1);
  kez_pushinteger(L, 1);
}

TEST(deep_host_call_chains_grow_the_stack) {
  TestState s;
  kez_State *L = s.L;
  deepest_level = 0;
  push_recursion(L, 150);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(deepest_level, 150);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 149 * 150 / 2);
  CHECK(L->stack_size >= 150 * 12);  // each level holds 12 slots
  CHECK(L->frame_count >= 150 - INLINE_FRAMES);  // records beyond the thread's own
  int size = L->stack_size;
  int records = L->frame_count;
  kez_settop(L, 0);
  kezD_shrinkstack(L);  // idle records halve; the stack returns to what is in use
  CHECK(L->stack_size < size);
  CHECK_EQ(L->frame_count, records - records / 2);
}

TEST(host_call_limit) {
  TestState s;
  kez_State *L = s.L;
  // The protected call is the first nested host call, so level n runs at depth n and the
  // call that would reach depth 200 fails.
  deepest_level = 0;
  push_recursion(L, 1000);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "C stack overflow");
  CHECK_EQ(deepest_level, MAX_HOST_CALLS - 1);
  CHECK_EQ(L->host_call_depth, 0);
  kez_settop(L, 0);

  // A handler may still run at the limit (it has a margin) ...
  kez_pushcfunction(L, wrapping_handler);
  push_recursion(L, 1000);
  CHECK_EQ(kez_pcall(L, 1, 1, 1), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "handled: C stack overflow");
  kez_settop(L, 0);

  // ... but one that fails keeps failing until the margin is used up.
  kez_pushcfunction(L, failing_handler);
  push_recursion(L, 1000);
  CHECK_EQ(kez_pcall(L, 1, 1, 1), KEZ_STATUS_HANDLER_ERROR);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "error in error handling");
  CHECK_EQ(L->host_call_depth, 0);
}

// ---- Stack overflow -------------------------------------------------------------------------

// Each level takes 8000 slots, so about 125 levels exhaust KEZ_MAX_STACK.
int fill_stack(kez_State *L) {
  kezD_checkstack(L, 8000);
  for (int i = 0; i < 8000; i++) set_nil(L->top++);
  kez_pushcfunction(L, fill_stack);
  kez_call(L, 0, 0);
  return 0;
}

// Needs more stack than the overflow margin gives.
int greedy_handler(kez_State *L) {
  kezD_checkstack(L, 20000);
  return 1;
}

TEST(stack_overflow) {
  struct Case {
    kez_CFunction handler;
    int status;
    const char *message;
  } cases[] = {
      {nullptr, KEZ_STATUS_RUNTIME_ERROR, "stack overflow"},
      {wrapping_handler, KEZ_STATUS_RUNTIME_ERROR, "handled: stack overflow"},
      {greedy_handler, KEZ_STATUS_HANDLER_ERROR, "error in error handling"},
  };
  TestState s;
  kez_State *L = s.L;
  for (const Case &c : cases) {
    if (c.handler) kez_pushcfunction(L, c.handler);
    else kez_pushnil(L);
    kez_pushcfunction(L, fill_stack);
    CHECK_EQ(kez_pcall(L, 0, 0, c.handler ? 1 : 0), c.status);
    CHECK_STREQ(kez_tolstring(L, -1, nullptr), c.message);
    // The error margin is given back and the long record list freed (or only halved, when a
    // collection while the handler ran had already given the margin back).
    CHECK(L->stack_size < 1000);
    CHECK(L->frame_count < 64);
    kez_settop(L, 0);
  }
}

// ---- Hooks ----------------------------------------------------------------------------------

struct HookLog {
  int events[8];
  int count;
  bool sane;  // hook permission off, frame marked, room to work
};
HookLog hook_log;

void recording_hook(kez_State *L, kez_Debug *ar) {
  HookLog &log = hook_log;
  if (log.count < 8) log.events[log.count++] = ar->event;
  CallFrame *frame = ar->call_frame;
  if (L->allow_hook != 0 || !(frame->call_status & FRAME_HOOKED) ||
      frame->top < L->top + KEZ_MIN_STACK || ar->currentline != -1)
    log.sane = false;
  push_return_n(L, 0);  // a call inside a hook raises no events of its own
  kez_call(L, 0, 0);
}

TEST(call_and_return_hooks_of_host_functions) {
  TestState s;
  kez_State *L = s.L;
  hook_log = HookLog{{}, 0, true};
  L->hook = recording_hook;
  L->hook_mask = KEZ_MASK_CALL | KEZ_MASK_RETURN;
  push_return_n(L, 3);
  kez_call(L, 0, KEZ_MULTIPLE_RESULTS);
  CHECK_EQ(kez_gettop(L), 3);  // the results survive the return hook
  CHECK_EQ(kez_tointegerx(L, 3, nullptr), 3);
  CHECK_EQ(hook_log.count, 2);
  CHECK(hook_log.events[0] == KEZ_HOOK_CALL && hook_log.events[1] == KEZ_HOOK_RETURN);
  CHECK(hook_log.sane);
  CHECK_EQ(L->allow_hook, 1);
  L->hook = nullptr;
  L->hook_mask = 0;
}

// ---- Script functions -----------------------------------------------------------------------

// A script closure over a prototype with the given parameters and a two-instruction body
// (TAILCALL, RETURN), anchored on the stack top.
Prototype *push_script_closure(kez_State *L, int params, int vararg_flag, int frame_size) {
  ScriptClosure *cl = kezF_newLclosure(L, 0);
  set_object(L->top++, cl);
  Prototype *p = kezF_newproto(L);
  cl->proto = p;
  p->param_count = static_cast<u8>(params);
  p->vararg_flag = static_cast<u8>(vararg_flag);
  p->frame_size = static_cast<u8>(frame_size);
  p->code = kezM_newvector<Instruction>(L, 2);
  p->code_size = 2;
  p->code[0] = create_ABC(OP_TAILCALL, 0, 1, 0);
  p->code[1] = create_ABC(OP_RETURN, 0, 1, 0);
  return p;
}

TEST(script_frames_are_set_up) {
  struct Case {
    int params, vararg_flag, args;
  } cases[] = {{2, VARARG_NONE, 0}, {2, VARARG_NONE, 2}, {2, VARARG_NONE, 5},
               {2, VARARG_USED, 5}, {3, VARARG_USED, 1}, {0, VARARG_USED, 2},
               {2, VARARG_DECLARED, 4}};
  TestState s;
  kez_State *L = s.L;
  for (const Case &c : cases) {
    Prototype *p = push_script_closure(L, c.params, c.vararg_flag, 8);
    Value *func = L->top - 1;
    for (int i = 1; i <= c.args; i++) kez_pushinteger(L, i * 10);
    CHECK(kezD_precall(L, func, 2) == 0);
    CallFrame *frame = L->frame;
    Value *base = frame->u.script.base;
    bool moved = c.vararg_flag == VARARG_USED;
    CHECK_MSG(base == (moved ? func + 1 + c.args : func + 1), "params %d args %d", c.params, c.args);
    for (int i = 0; i < c.params; i++) {
      bool given = i < c.args;
      CHECK_MSG(given ? as_integer(base + i) == (i + 1) * 10 : is_nil(base + i),
                "parameter %d of %d with %d args", i, c.params, c.args);
      if (moved && given) CHECK(is_nil(func + 1 + i));  // the moved parameter's old slot
    }
    if (moved) {
      for (int i = c.params; i < c.args; i++) CHECK(as_integer(func + 1 + i) == (i + 1) * 10);
    }
    CHECK(frame->func == func && frame->wanted_results == 2);
    CHECK(frame->top == base + 8 && L->top == frame->top);
    CHECK(frame->u.script.saved_pc == p->code && frame->call_status == FRAME_SCRIPT);
    L->frame = frame->previous;
    L->top = func;
  }
}

kez_Debug call_hook_record;
const Instruction *pc_seen_by_hook = nullptr;
void call_hook(kez_State *, kez_Debug *ar) {
  call_hook_record = *ar;
  pc_seen_by_hook = ar->call_frame->u.script.saved_pc;
}

TEST(call_hook_of_script_functions_tells_tail_calls) {
  TestState s;
  kez_State *L = s.L;
  L->hook = call_hook;
  L->hook_mask = KEZ_MASK_CALL;
  Prototype *p = push_script_closure(L, 0, VARARG_NONE, 4);
  CHECK(kezD_precall(L, L->top - 1, 0) == 0);
  CallFrame *caller = L->frame;
  CHECK_EQ(call_hook_record.event, KEZ_HOOK_CALL);  // called from a host frame
  CHECK(pc_seen_by_hook == p->code + 1 && caller->u.script.saved_pc == p->code);
  CHECK(!(caller->call_status & FRAME_TAIL_CALL));

  caller->u.script.saved_pc = p->code + 1;  // the caller is executing its TAILCALL
  push_script_closure(L, 0, VARARG_NONE, 4);
  CHECK(kezD_precall(L, L->top - 1, 0) == 0);
  CHECK_EQ(call_hook_record.event, KEZ_HOOK_TAIL_CALL);
  CHECK(call_hook_record.call_frame == L->frame);
  CHECK(L->frame->call_status & FRAME_TAIL_CALL);
  L->hook = nullptr;
  L->hook_mask = 0;
  L->frame = &L->base_frame;
  kez_settop(L, 0);
}

// ---- Loading --------------------------------------------------------------------------------

const char *read_all(kez_State *, void *data, size_t *size) {
  const char **text = static_cast<const char **>(data);
  const char *block = *text;
  *size = block ? std::strlen(block) : 0;
  *text = nullptr;
  return block;
}

TEST(load_modes) {
  struct Case {
    const char *chunk, *mode;
    int status;
    const char *message;
  } cases[] = {
      {"return 1", "b", KEZ_STATUS_SYNTAX_ERROR, "attempt to load a text chunk (mode is 'b')"},
      {"\x1bKez", "t", KEZ_STATUS_SYNTAX_ERROR, "attempt to load a binary chunk (mode is 't')"},
      {"\x1bKez", "", KEZ_STATUS_SYNTAX_ERROR, "attempt to load a binary chunk (mode is '')"},
      {"return 1", "bt", KEZ_STATUS_OK, nullptr},
      {"return 1", nullptr, KEZ_STATUS_OK, nullptr},
  };
  for (const Case &c : cases) {
    TestState s;
    kez_State *L = s.L;
    const char *text = c.chunk;
    InputStream stream;
    kezZ_init(L, &stream, read_all, &text);
    kez_pushstring(L, "below");
    int status = kezD_protectedparser(L, &stream, "=test", c.mode);
    CHECK_MSG(status == c.status, "%s / %s: %d", c.chunk, c.mode ? c.mode : "(none)", status);
    CHECK_EQ(kez_gettop(L), 2);
    if (c.message) {
      CHECK_STREQ(kez_tolstring(L, -1, nullptr), c.message);
    } else if (status == KEZ_STATUS_OK) {
      // A main chunk has one upvalue, which starts as its own closed cell.
      CHECK(is_script_closure(L->top - 1));
      ScriptClosure *cl = as_script_closure(L->top - 1);
      CHECK(cl->upvalue_count == 1 && cl->upvalues[0] && !upvalue_is_open(cl->upvalues[0]));
    }
    CHECK_EQ(L->non_yieldable_count, 1);
  }
}

// ---- Panic ----------------------------------------------------------------------------------

std::jmp_buf panic_exit;
char panic_message[64];
int panic_status = -1;

// Records the error and leaves by a jump, so the process goes on.
int jumping_panic(kez_State *L) {
  const char *message = kez_tolstring(L, -1, nullptr);
  std::snprintf(panic_message, sizeof panic_message, "%s", message ? message : "(none)");
  panic_status = L->status;
  std::longjmp(panic_exit, 1);
}

// Raises the status outside any protected run, then returns to the test through the panic.
void raise_unprotected(kez_State *L, int status) {
  if (setjmp(panic_exit) == 0) {
    kez_pushstring(L, "unprotected");
    kezD_throw(L, status);
  }
}

TEST(panic_function_gets_the_error) {
  struct Case {
    int status;
    const char *message;
  } cases[] = {{KEZ_STATUS_RUNTIME_ERROR, "unprotected"},
               {KEZ_STATUS_MEMORY_ERROR, "not enough memory"},
               {KEZ_STATUS_HANDLER_ERROR, "error in error handling"}};
  for (const Case &c : cases) {
    TestState s;
    kez_State *L = s.L;
    CHECK(kez_atpanic(L, jumping_panic) == nullptr);
    panic_status = -1;
    raise_unprotected(L, c.status);
    CHECK_STREQ(panic_message, c.message);
    CHECK_EQ(panic_status, c.status);
  }

  // A thread with no recovery point of its own panics too ...
  TestState s;
  kez_State *L = s.L;
  kez_atpanic(L, jumping_panic);
  kez_State *co = kez_newthread(L);
  raise_unprotected(co, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(panic_message, "unprotected");
  CHECK_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR);  // and is dead

  // ... unless the main thread has one: the error moves over there.
  kez_State *co2 = kez_newthread(L);
  int status = run_protected(L, [co2](kez_State *) {
    kez_pushstring(co2, "moved");
    kezD_throw(co2, KEZ_STATUS_RUNTIME_ERROR);
  });
  CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(top_text(L), "moved");
  CHECK_EQ(kez_status(co2), KEZ_STATUS_RUNTIME_ERROR);
}

// Without a panic function, or when it returns, the process aborts: the scenario runs in a
// child process. On Windows the child is this program again, told by the environment.
int returning_panic(kez_State *) { return 0; }

[[noreturn]] void abort_scenario(bool with_panic) {
  AllocationLog log;
  kez_State *L = kez_newstate(checking_allocator, &log);
  if (with_panic) kez_atpanic(L, returning_panic);
  kez_pushstring(L, "fatal");
  kez_error(L);
  std::_Exit(0);  // not reached: the error aborts
}

#ifdef _WIN32
constexpr char CHILD_VARIABLE[] = "ZORP_TEST_ABORT_SCENARIO";

// The child of a spawn runs the scenario before the tests start.
struct ChildScenario {
  ChildScenario() {
    const char *scenario = std::getenv(CHILD_VARIABLE);
    if (scenario && *scenario) abort_scenario(scenario[0] == 'p');
  }
} child_scenario;

bool child_aborts(bool with_panic) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char setting[64];
  std::snprintf(setting, sizeof setting, "%s=%s", CHILD_VARIABLE, with_panic ? "panic" : "none");
  _putenv(setting);
  intptr_t code = _spawnl(_P_WAIT, self, self, nullptr);
  std::snprintf(setting, sizeof setting, "%s=", CHILD_VARIABLE);
  _putenv(setting);
  return code == 3;  // the runtime library's exit code for abort
}
#else
bool child_aborts(bool with_panic) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) abort_scenario(with_panic);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}
#endif

TEST(unprotected_error_aborts) {
  CHECK(child_aborts(false));
  CHECK(child_aborts(true));
}

}  // namespace

HARNESS_MAIN()
