/*
 * A host written in C that drives an interpreter through include/kez.h alone: the stack,
 * tables and metatables, host closures with upvalues, protected calls with message handlers,
 * coroutines with continuations, hooks and collector control. It links the DLL on Windows
 * and libkez.a natively, like any host.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kez.h"

/* Runs a set of self-contained tests, each opening its own interpreter state, working the stack by
   hand and closing the state again. A failed check prints its location and bumps a shared counter
   instead of stopping, so the remaining checks still run and the exit status reports the total
   outcome. The states allocate through one callback that keeps a global byte count. Closing a
   state must bring that count back to zero, so two states must not be open at once. */
static int failures = 0;

#define EXPECT(cond)                                                  \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                     \
    }                                                                 \
  } while (0)

/* Copies `actual` into a local because the expressions passed here may push onto the stack and
   must run once. NULL counts as a mismatch rather than reaching strcmp. */
#define EXPECT_STR(actual, expected)                                                        \
  do {                                                                                      \
    const char *a_ = (actual);                                                              \
    if (a_ == NULL || strcmp(a_, (expected)) != 0) {                                        \
      printf("%s:%d: got \"%s\", expected \"%s\"\n", __FILE__, __LINE__, a_ ? a_ : "(null)", \
             (expected));                                                                   \
      failures++;                                                                           \
    }                                                                                       \
  } while (0)

/* An allocator that counts the bytes in use, so every test can check nothing leaks. */
static size_t bytes_in_use = 0;

static void *counting_alloc(void *ud, void *block, size_t old_size, size_t new_size) {
  (void)ud;
  /* For a new block the interpreter passes a kind of object in old_size, not a size, so it must
     not enter the arithmetic below. */
  if (block == NULL) old_size = 0;
  if (new_size == 0) {
    bytes_in_use -= old_size;
    free(block);
    return NULL;
  }
  void *p = realloc(block, new_size);
  /* The count moves only on success, because a failed realloc leaves the old block allocated. With
     100 bytes in use, growing a block from 40 to 64 gives 124. */
  if (p != NULL) bytes_in_use = bytes_in_use - old_size + new_size;
  return p;
}

static kez_State *open_state(void) {
  kez_State *L = kez_newstate(counting_alloc, NULL);
  EXPECT(L != NULL);
  return L;
}

static void close_state(kez_State *L) {
  kez_close(L);
  EXPECT(bytes_in_use == 0);
}

static void test_stack(void) {
  kez_State *L = open_state();
  for (int i = 1; i <= 5; i++) kez_pushinteger(L, i);
  kez_rotate(L, 2, 1); /* 1 5 2 3 4 */
  EXPECT(kez_tointeger(L, 2) == 5 && kez_tointeger(L, -1) == 4);
  kez_remove(L, 2); /* 1 2 3 4 */
  kez_insert(L, 1); /* 4 1 2 3 */
  EXPECT(kez_tointeger(L, 1) == 4 && kez_gettop(L) == 4);
  kez_pushliteral(L, "x");
  kez_replace(L, 1); /* "x" 1 2 3 */
  EXPECT_STR(kez_tostring(L, 1), "x");
  /* Overwrites slot 3 without popping anything: slot 2 holds 1, so the stack becomes "x" 1 1 3. */
  kez_copy(L, 2, 3);
  EXPECT(kez_tointeger(L, 3) == 1);
  EXPECT(kez_absindex(L, -1) == 4);
  /* Raising the top from 4 to 6 fills slots 5 and 6 with nil, while slot 7 lies beyond the top and
     has no value at all. */
  kez_settop(L, 6);
  EXPECT(kez_isnil(L, 6) && kez_isnone(L, 7) && kez_type(L, 7) == KEZ_TYPE_NONE);
  kez_pop(L, 6);
  EXPECT(kez_gettop(L) == 0);
  EXPECT(kez_checkstack(L, 5000));
  /* The result is the length read including the terminator, so four characters give 5. Text that
     isn't a complete numeral gives 0. */
  EXPECT(kez_stringtonumber(L, "0x10") == 5 && kez_isinteger(L, -1));
  EXPECT(kez_stringtonumber(L, "1e") == 0);
  kez_pushnumber(L, 3.0);
  EXPECT_STR(kez_tostring(L, -1), "3.0");
  EXPECT_STR(kez_pushfstring(L, "%d-%s-%f", 7, "a", 0.5), "7-a-0.5");
  close_state(L);
}

static void test_tables_and_metatables(void) {
  kez_State *L = open_state();
  kez_createtable(L, 4, 4);
  for (int i = 1; i <= 4; i++) {
    kez_pushinteger(L, i * 10);
    /* The value is on top and the table just under it, hence -2; the store pops the value and
       leaves the table on top for the next round. */
    kez_rawseti(L, -2, i);
  }
  kez_pushliteral(L, "v");
  kez_setfield(L, -2, "k");
  EXPECT(kez_rawlen(L, -1) == 4);
  EXPECT(kez_geti(L, -1, 3) == KEZ_TYPE_NUMBER && kez_tointeger(L, -1) == 30);
  kez_pop(L, 1);
  EXPECT(kez_getfield(L, -1, "k") == KEZ_TYPE_STRING);
  kez_pop(L, 1);

  int pairs = 0;
  /* A nil key starts the traversal. Each step replaces the key with the next key and its value, so
     the loop pops only the value and leaves the key for the following step. The final step pops
     the key, leaving the table on top. Four array entries plus "k" make 5. */
  kez_pushnil(L);
  while (kez_next(L, -2)) {
    pairs++;
    kez_pop(L, 1);
  }
  EXPECT(pairs == 5);

  /* A metatable whose __index is a table: t.missing reads the default. */
  kez_newtable(L);
  /* Three tables are now stacked up: the object, its metatable and the table of defaults. The two
     setfield calls and setmetatable each pop the top value, folding them into the object, which
     alone remains. */
  kez_newtable(L);
  kez_pushliteral(L, "default");
  kez_setfield(L, -2, "missing");
  kez_setfield(L, -2, "__index");
  kez_setmetatable(L, -2);
  EXPECT(kez_getfield(L, -1, "missing") == KEZ_TYPE_STRING);
  EXPECT_STR(kez_tostring(L, -1), "default");
  kez_pop(L, 1);
  /* The address of `pairs` serves merely as a key nobody has stored under. The raw read bypasses
     __index. */
  EXPECT(kez_rawgetp(L, -1, &pairs) == KEZ_TYPE_NIL);
  kez_pop(L, 1);
  EXPECT(kez_getmetatable(L, -1) == 1);
  kez_pop(L, 2);

  kez_pushinteger(L, 42);
  kez_setglobal(L, "answer");
  EXPECT(kez_getglobal(L, "answer") == KEZ_TYPE_NUMBER && kez_tointeger(L, -1) == 42);
  kez_pop(L, 1);
  close_state(L);
}

/* A host closure counting its calls in its first upvalue. */
static int counter(kez_State *L) {
  kez_Integer n = kez_tointeger(L, kez_upvalueindex(1)) + 1;
  kez_pushinteger(L, n);
  /* Writes the new count back to the upvalue while keeping it on the stack as the return value.
     Starting from 0, the first call stores and returns 1. */
  kez_copy(L, -1, kez_upvalueindex(1));
  return 1;
}

static void test_host_closures(void) {
  kez_State *L = open_state();
  kez_pushinteger(L, 0);
  kez_pushcclosure(L, counter, 1);
  for (int i = 0; i < 3; i++) {
    /* A call consumes the function it runs, so a duplicate is called. Both slots refer to the same
       closure, so the count carries over between calls. */
    kez_pushvalue(L, -1);
    kez_call(L, 0, 1);
    kez_pop(L, 1);
  }
  /* Pushes the upvalue as well as returning its name, which is empty for host closures. The
     out-of-range request further down pushes nothing, so one pop then removes the closure. */
  EXPECT_STR(kez_getupvalue(L, -1, 1), "");
  EXPECT(kez_tointeger(L, -1) == 3);
  kez_pop(L, 1);
  EXPECT(kez_getupvalue(L, -1, 2) == NULL);
  EXPECT(kez_upvalueid(L, -1, 1) != NULL);
  kez_pop(L, 1);
  close_state(L);
}

static int fails(kez_State *L) {
  kez_pushliteral(L, "boom");
  return kez_error(L);
}

static int handler(kez_State *L) {
  kez_pushfstring(L, "handled: %s", kez_tostring(L, 1));
  return 1;
}

static void test_protected_calls(void) {
  kez_State *L = open_state();
  kez_pushcfunction(L, handler);
  kez_pushcfunction(L, fails);
  /* The last argument is the stack index of the message handler, here slot 1 below the function; 0
     means none. The handler's result replaces the original error value. */
  EXPECT(kez_pcall(L, 0, 0, 1) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_STR(kez_tostring(L, -1), "handled: boom");
  kez_settop(L, 0);

  kez_pushcfunction(L, fails);
  EXPECT(kez_pcall(L, 0, KEZ_MULTIPLE_RESULTS, 0) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_STR(kez_tostring(L, -1), "boom");
  kez_settop(L, 0);

  /* Calling a non-function is a runtime error too. */
  kez_pushinteger(L, 1);
  EXPECT(kez_pcall(L, 0, 0, 0) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT(kez_isstring(L, -1));
  close_state(L);
}

/* Coroutines: a host function that yields twice, resuming through its continuation. */
static int after_yield(kez_State *L, int status, kez_KContext ctx) {
  EXPECT(status == KEZ_STATUS_YIELD);
  /* ctx tells which resume this is. Resuming with 5 at ctx 1 gives 105 and yields again with ctx
     2; resuming with 6 then gives 206, which is returned and ends the coroutine. */
  kez_pushinteger(L, (kez_Integer)ctx * 100 + kez_tointeger(L, -1));
  if (ctx < 2) return kez_yieldk(L, 1, ctx + 1, after_yield);
  return 1;
}

static int generator(kez_State *L) {
  EXPECT(kez_isyieldable(L));
  kez_pushinteger(L, 7);
  /* Execution doesn't come back here after the yield: after_yield takes over with ctx 1, and its
     final return stands in for this function's. */
  return kez_yieldk(L, 1, 1, after_yield);
}

static void test_coroutines(void) {
  kez_State *L = open_state();
  EXPECT(!kez_isyieldable(L));
  /* The new thread is also pushed on L, which keeps it reachable for the collector until the pops
     at the end. */
  kez_State *co = kez_newthread(L);
  kez_pushcfunction(co, generator);
  EXPECT(kez_resume(co, L, 0) == KEZ_STATUS_YIELD);
  EXPECT(kez_tointeger(co, -1) == 7);
  /* The yielded value is removed before the next argument is pushed, so that the resume passes
     just that argument. */
  kez_pop(co, 1);
  kez_pushinteger(co, 5);
  EXPECT(kez_resume(co, L, 1) == KEZ_STATUS_YIELD);
  EXPECT(kez_tointeger(co, -1) == 105);
  kez_pop(co, 1);
  kez_pushinteger(co, 6);
  EXPECT(kez_resume(co, L, 1) == KEZ_STATUS_OK);
  EXPECT(kez_tointeger(co, -1) == 206);
  EXPECT(kez_status(co) == KEZ_STATUS_OK);

  /* A coroutine killed by an error is dead: resuming it again is refused. */
  kez_State *dead = kez_newthread(L);
  kez_pushcfunction(dead, fails);
  EXPECT(kez_resume(dead, L, 0) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_STR(kez_tostring(dead, -1), "boom");
  EXPECT(kez_status(dead) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT(kez_resume(dead, L, 0) == KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_STR(kez_tostring(dead, -1), "cannot resume dead coroutine");
  kez_pop(L, 1);
  kez_pop(L, 1);
  close_state(L);
}

static int calls_seen = 0;

static void call_hook(kez_State *L, kez_Debug *ar) {
  (void)L;
  if (ar->event == KEZ_HOOK_CALL) calls_seen++;
}

static int nothing(kez_State *L) {
  (void)L;
  return 0;
}

static void test_hooks(void) {
  kez_State *L = open_state();
  kez_sethook(L, call_hook, KEZ_MASK_CALL, 0);
  EXPECT(kez_gethook(L) == call_hook && kez_gethookmask(L) == KEZ_MASK_CALL);
  for (int i = 0; i < 3; i++) {
    kez_pushcfunction(L, nothing);
    kez_call(L, 0, 0);
  }
  EXPECT(calls_seen == 3);
  /* With the hook removed, a further call must leave the count at 3. */
  kez_sethook(L, NULL, 0, 0);
  kez_pushcfunction(L, nothing);
  kez_call(L, 0, 0);
  EXPECT(calls_seen == 3);
  close_state(L);
}

static void test_collector(void) {
  kez_State *L = open_state();
  /* The count comes as whole kilobytes plus the remaining bytes: 5000 bytes would read as 4 and
     904. The sum must equal the allocator's own tally exactly. */
  int before = kez_gc(L, KEZ_GC_COUNT, 0) * 1024 + kez_gc(L, KEZ_GC_COUNT_BYTES, 0);
  EXPECT((size_t)before == bytes_in_use);
  for (int i = 0; i < 1000; i++) {
    kez_newtable(L);
    kez_pop(L, 1);
  }
  kez_gc(L, KEZ_GC_COLLECT, 0);
  int after = kez_gc(L, KEZ_GC_COUNT, 0) * 1024 + kez_gc(L, KEZ_GC_COUNT_BYTES, 0);
  EXPECT((size_t)after == bytes_in_use);
  EXPECT(after <= before);
  EXPECT(kez_gc(L, KEZ_GC_IS_RUNNING, 0) == 1);
  kez_gc(L, KEZ_GC_STOP, 0);
  EXPECT(kez_gc(L, KEZ_GC_IS_RUNNING, 0) == 0);
  kez_gc(L, KEZ_GC_RESTART, 0);
  /* The setters return the previous value, so this reads the default pause. The multiplier calls
     below show that 10 was raised to a minimum of 40. */
  EXPECT(kez_gc(L, KEZ_GC_SET_PAUSE, 150) == 200);
  EXPECT(kez_gc(L, KEZ_GC_SET_STEP_MULTIPLIER, 10) == 200);
  EXPECT(kez_gc(L, KEZ_GC_SET_STEP_MULTIPLIER, 300) == 40);
  EXPECT(kez_gc(L, 8, 0) == -1);
  close_state(L);
}

int main(void) {
  test_stack();
  test_tables_and_metatables();
  test_host_closures();
  test_protected_calls();
  test_coroutines();
  test_hooks();
  test_collector();
  printf("%s\n", failures ? "FAILED" : "all checks passed");
  return failures ? 1 : 0;
}
