// The allocator protocol, memory accounting, state creation and teardown, memory errors,
// the collector options that need no collector, and the panic path.
#include <csetjmp>

#include "core/memory.h"
#include "core_fixture.h"

namespace {

TEST(newstate_returns_null_when_the_first_allocation_fails) {
  AllocationLog log;
  log.fail_at = 1;
  CHECK(kez_newstate(checking_allocator, &log) == nullptr);
  CHECK_EQ(log.requests, 1u);
  CHECK_EQ(log.in_use, 0u);
}

// Failing at request N for every N until building succeeds: each failure returns null with
// every block freed again, with the sizes that were allocated.
TEST(newstate_failing_anywhere_while_building_frees_everything) {
  unsigned long n = 1;
  for (;; n++) {
    AllocationLog log;
    log.fail_at = n;
    kez_State *L = kez_newstate(checking_allocator, &log);
    if (L) {
      kez_close(L);
      CHECK_EQ(log.in_use, 0u);
      break;
    }
    CHECK_MSG(log.in_use == 0, "failing at request %lu leaks %zu bytes", n, log.in_use);
    CHECK_MSG(log.size_mismatches == 0, "failing at request %lu", n);
    CHECK(n < 1000);
  }
  CHECK(n > 3);  // the first block, the stack, the string table, the strings...
}

TEST(fresh_state) {
  TestState s;
  kez_State *L = s.L;
  GlobalState *g = L->global;
  CHECK(L != nullptr);
  CHECK_EQ(g->gc_pause, 200);
  CHECK_EQ(g->gc_step_multiplier, 200);
  CHECK_EQ(g->gc_running, 1);
  CHECK(g->version != nullptr && *g->version == 503.0);
  CHECK(kez_version(L) == kez_version(nullptr));
  CHECK_EQ(L->stack_size, 40);
  CHECK(L->stack_last == L->stack + 35);
  CHECK(L->top == L->stack + 1);
  CHECK(L->frame == &L->base_frame && L->base_frame.func == L->stack);
  CHECK(L->base_frame.top == L->stack + 1 + KEZ_MIN_STACK);
  CHECK_EQ(L->non_yieldable_count, 1);
  CHECK(L->next_with_upvalues == L);
  CHECK_EQ(kez_status(L), KEZ_STATUS_OK);
  CHECK_STREQ(string_chars(g->memory_error_message), "not enough memory");
  CHECK_STREQ(string_chars(g->event_names[MM_INDEX]), "__index");
  CHECK_STREQ(string_chars(g->event_names[MM_CALL]), "__call");
  CHECK(g->strings.size == MIN_STRING_TABLE_SIZE);
  CHECK(s.log.new_by_kind[KEZ_TYPE_THREAD] == 1);  // the first block is the main thread's
}

// Every block handed out is accounted: the collector's count equals the allocator's figure.
TEST(accounting_matches_the_allocator) {
  TestState s;
  kez_State *L = s.L;
  auto counted = [&] {
    return static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT, 0)) * 1024 +
           static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT_BYTES, 0));
  };
  CHECK_EQ(counted(), s.log.in_use);
  kez_pushstring(L, "a string longer than forty bytes, so not interned");
  kez_newuserdata(L, 1000);
  kez_newthread(L);
  kez_checkstack(L, 200);
  CHECK_EQ(counted(), s.log.in_use);
  CHECK(kez_gc(L, KEZ_GC_COUNT_BYTES, 0) < 1024);
  kezE_setdebt(L->global, -5000);  // moves debt without changing the total
  CHECK_EQ(counted(), s.log.in_use);
}

TEST(new_objects_pass_their_kind_and_frees_their_size) {
  TestState s;
  kez_State *L = s.L;
  struct {
    const char *what;
    void (*make)(kez_State *);
    size_t kind;
  } cases[] = {
      {"short string", [](kez_State *L) { kez_pushstring(L, "fresh"); }, KEZ_TYPE_STRING},
      {"long string",
       [](kez_State *L) { kez_pushstring(L, "a long string of more than forty bytes.."); },
       KEZ_TYPE_STRING},
      {"userdata", [](kez_State *L) { kez_newuserdata(L, 24); }, KEZ_TYPE_USERDATA},
      {"thread", [](kez_State *L) { kez_newthread(L); }, KEZ_TYPE_THREAD},
  };
  for (const auto &c : cases) {
    unsigned long before = s.log.new_by_kind[c.kind];
    c.make(L);
    CHECK_MSG(s.log.new_by_kind[c.kind] == before + 1, "%s", c.what);
  }
  CHECK_EQ(s.log.last_new_kind, 0u);  // the new thread's stack came last, a plain block
  CHECK_EQ(s.log.last_new_size, sizeof(Value) * BASIC_STACK_SIZE);
}

// Once the state is built, a failed request gets a second try after an emergency
// collection; when that fails too the memory error is raised.
TEST(allocation_failure_after_building) {
  TestState s;
  kez_State *L = s.L;
  s.log.fail_at = s.log.requests + 1;  // only the next request fails
  kez_pushstring(L, "survives a single failure thanks to the retry");
  CHECK_STREQ(top_text(L), "survives a single failure thanks to the retry");

  s.log.fail_at = s.log.requests + 1;
  s.log.fail_onwards = true;
  int top = kez_gettop(L);
  int status = run_protected(L, [](kez_State *L) { kez_newuserdata(L, 64); });
  CHECK_EQ(status, KEZ_STATUS_MEMORY_ERROR);
  CHECK_EQ(kez_gettop(L), top);
  kezD_seterrorobj(L, status, L->top);  // the error value needs no allocation
  CHECK(as_string(L->top - 1) == L->global->memory_error_message);
  s.log.fail_at = 0;
}

TEST(size_overflow_raises_block_too_big) {
  TestState s;
  int status = run_protected(s.L, [](kez_State *L) { kez_newuserdata(L, MAX_SIZE_T - 8); });
  CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(top_text(s.L), "memory allocation error: block too big");
  kez_settop(s.L, 0);
  status = run_protected(s.L, [](kez_State *L) { kezM_newvector<Value>(L, MAX_SIZE_T / 8); });
  CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(top_text(s.L), "memory allocation error: block too big");
}

TEST(vector_growth) {
  TestState s;
  kez_State *L = s.L;
  int *v = nullptr;
  int size = 0;
  const int expected_sizes[] = {4, 8, 16, 32, 50};  // doubling, then the limit itself
  for (int expected : expected_sizes) {
    v = static_cast<int *>(kezM_growaux_(L, v, &size, sizeof(int), 50, "items"));
    CHECK_EQ(size, expected);
  }
  v[49] = 1;  // the whole block is usable
  int status = run_protected(L, [&](kez_State *L) {
    v = static_cast<int *>(kezM_growaux_(L, v, &size, sizeof(int), 50, "items"));
  });
  CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(top_text(L), "too many items (limit is 50)");
  CHECK_EQ(size, 50);
  kezM_freearray(L, v, static_cast<size_t>(size));
}

TEST(setdebt_keeps_the_total_and_its_range) {
  TestState s;
  GlobalState *g = s.L->global;
  SignedMem total = total_bytes_in_use(g);
  kezE_setdebt(g, 1234);
  CHECK_EQ(g->gc_debt, 1234);
  CHECK_EQ(total_bytes_in_use(g), total);
  kezE_setdebt(g, -MAX_SIGNED_MEM);  // clamped so that total_bytes stays representable
  CHECK_EQ(g->gc_debt, total - MAX_SIGNED_MEM);
  CHECK_EQ(g->total_bytes, MAX_SIGNED_MEM);
  kezE_setdebt(g, 0);
}

TEST(collector_options) {
  TestState s;
  kez_State *L = s.L;
  CHECK_EQ(kez_gc(L, KEZ_GC_IS_RUNNING, 0), 1);
  CHECK_EQ(kez_gc(L, KEZ_GC_STOP, 0), 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_IS_RUNNING, 0), 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_RESTART, 0), 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_IS_RUNNING, 0), 1);
  CHECK_EQ(L->global->gc_debt, 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_SET_PAUSE, 150), 200);
  CHECK_EQ(kez_gc(L, KEZ_GC_SET_PAUSE, 200), 150);
  CHECK_EQ(kez_gc(L, KEZ_GC_SET_STEP_MULTIPLIER, 10), 200);
  CHECK_EQ(kez_gc(L, KEZ_GC_SET_STEP_MULTIPLIER, 300), 40);
  CHECK_EQ(kez_gc(L, 8, 0), -1);
  CHECK_EQ(kez_gc(L, 42, 0), -1);
  // Nothing is collectable yet: a full collection frees no object; it only trims the idle
  // part of the main thread's stack.
  size_t before = s.log.in_use;
  CHECK_EQ(kez_gc(L, KEZ_GC_COLLECT, 0), 0);
  CHECK(s.log.in_use <= before && s.log.in_use + BASIC_STACK_SIZE * sizeof(Value) > before);
  CHECK(L->global->gc_debt < 0);  // the next cycle is scheduled ahead
}

TEST(allocator_can_be_read_and_replaced) {
  TestState s;
  void *ud = nullptr;
  CHECK(kez_getallocf(s.L, &ud) == checking_allocator);
  CHECK(ud == &s.log);
  AllocationLog other;
  kez_setallocf(s.L, checking_allocator, &other);
  CHECK(kez_getallocf(s.L, nullptr) == checking_allocator);
  kez_setallocf(s.L, checking_allocator, &s.log);
}

jmp_buf panic_exit;
char panic_message[128];

int record_panic(kez_State *L) {
  std::snprintf(panic_message, sizeof panic_message, "%s", kez_tostring(L, -1));
  std::longjmp(panic_exit, 1);
}

// With no recovery point the panic function receives the error object on the top.
TEST(unprotected_errors_reach_the_panic_function) {
  TestState s;
  kez_State *L = s.L;
  CHECK(kez_atpanic(L, record_panic) == nullptr);
  if (setjmp(panic_exit) == 0) {
    Value a, b, result;
    set_integer(&a, 1);
    set_integer(&b, 0);
    kezO_arith(L, KEZ_ARITH_MOD, &a, &b, &result);
    CHECK(false);  // not reached
  }
  CHECK_STREQ(panic_message, "attempt to perform 'n%0'");
  CHECK(kez_atpanic(L, nullptr) == record_panic);
}

}  // namespace

HARNESS_MAIN()
