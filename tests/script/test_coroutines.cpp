// Coroutines: resume and yield across host functions, continuations of kez_callk, kez_pcallk
// and kez_yieldk, recovery of errors by a yieldable protected call, the statuses and the
// refusals of kez_resume and kez_yieldk, and the thread API.
#include "core/func.h"
#include "core/tagmethods.h"
#include "core_fixture.h"

namespace {

// What the continuations saw, in order: "name(status,context)" entries.
char trace[256];

void note(const char *name, int status, kez_KContext ctx) {
  size_t used = std::strlen(trace);
  std::snprintf(trace + used, sizeof trace - used, "%s%s(%d,%d)", used ? " " : "", name, status,
                static_cast<int>(ctx));
}

// A coroutine over a host function, with nargs arguments already pushed by the caller.
kez_State *new_coroutine(kez_State *L, kez_CFunction body) {
  kez_State *co = kez_newthread(L);  // stays anchored on L's stack
  kez_pushcfunction(co, body);
  return co;
}

kez_Integer integer_at(kez_State *L, int idx) { return kez_tointegerx(L, idx, nullptr); }

const char *text_at(kez_State *L, int idx) {
  const char *text = kez_tolstring(L, idx, nullptr);
  return text ? text : "(not a string)";
}

// ---- Plain yields ---------------------------------------------------------------------------

// Yields ten times its argument; the resume arguments then become its results.
int yield_tenfold(kez_State *L) {
  kez_pushinteger(L, integer_at(L, 1) * 10);
  return kez_yield(L, 1);
}

TEST(yield_and_resume_pass_values) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = new_coroutine(L, yield_tenfold);
  CHECK_EQ(kez_status(co), KEZ_STATUS_OK);
  kez_pushinteger(co, 4);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_YIELD);
  CHECK_EQ(kez_status(co), KEZ_STATUS_YIELD);
  CHECK_EQ(kez_gettop(co), 1);  // only the yielded value is visible
  CHECK_EQ(integer_at(co, 1), 40);
  kez_settop(co, 0);
  kez_pushinteger(co, 7);
  kez_pushinteger(co, 8);
  CHECK_EQ(kez_resume(co, L, 2), KEZ_STATUS_OK);
  CHECK_EQ(kez_status(co), KEZ_STATUS_OK);
  CHECK(co->frame == &co->base_frame);
  CHECK_EQ(kez_gettop(co), 2);  // the body's results
  CHECK(integer_at(co, 1) == 7 && integer_at(co, 2) == 8);
  CHECK_EQ(co->host_call_depth, 0);
  CHECK_EQ(co->non_yieldable_count, 1);  // restored: outside a resume nothing may yield
}

// ---- Continuations --------------------------------------------------------------------------

int yielder_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("yielder", status, ctx);
  kez_pushstring(L, "from yielder");
  return kez_gettop(L);  // the resume arguments and the mark
}

// Yields its arguments, continuing in yielder_continuation.
int yielder(kez_State *L) { return kez_yieldk(L, kez_gettop(L), 9, yielder_continuation); }

int middle_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("middle", status, ctx);
  return kez_gettop(L);
}

int middle(kez_State *L) {
  kez_pushcfunction(L, yielder);
  kez_pushinteger(L, 1);
  kez_callk(L, 1, KEZ_MULTIPLE_RESULTS, 6, middle_continuation);
  return 0;  // not reached: the yield abandons this frame
}

int body_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("body", status, ctx);
  return kez_gettop(L);
}

// Two host levels above the body, each continuing in its continuation after the yield.
int two_level_body(kez_State *L) {
  kez_pushcfunction(L, middle);
  kez_callk(L, 0, KEZ_MULTIPLE_RESULTS, 5, body_continuation);
  return 0;
}

TEST(continuations_finish_every_host_frame) {
  TestState s;
  kez_State *L = s.L;
  trace[0] = '\0';
  kez_State *co = new_coroutine(L, two_level_body);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_YIELD);
  CHECK_EQ(kez_gettop(co), 1);
  CHECK_EQ(integer_at(co, 1), 1);
  kez_settop(co, 0);
  kez_pushinteger(co, 70);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_OK);
  CHECK_STREQ(trace, "yielder(1,9) middle(1,6) body(1,5)");
  // The yielder's continuation returned the resume argument and its mark, and each level
  // passed on everything.
  CHECK_EQ(kez_gettop(co), 2);
  CHECK_EQ(integer_at(co, 1), 70);
  CHECK_STREQ(text_at(co, 2), "from yielder");
}

int pcall_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("pcall", status, ctx);
  kez_pushinteger(L, status);
  return kez_gettop(L);
}

// A yield inside a yieldable protected call: resuming continues after the pcall, outside it.
int pcall_body(kez_State *L) {
  kez_pushcfunction(L, yielder);
  kez_pushinteger(L, 3);
  kez_pcallk(L, 1, KEZ_MULTIPLE_RESULTS, 0, 4, pcall_continuation);
  return 0;
}

TEST(yield_inside_a_yieldable_pcall) {
  TestState s;
  kez_State *L = s.L;
  trace[0] = '\0';
  kez_State *co = new_coroutine(L, pcall_body);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_YIELD);
  CHECK(co->frame->previous->call_status & FRAME_YIELDABLE_PCALL);
  kez_settop(co, 0);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_OK);
  CHECK_STREQ(trace, "yielder(1,9) pcall(1,4)");
  CHECK_EQ(integer_at(co, -1), KEZ_STATUS_YIELD);
  CHECK(co->error_handler == 0);
}

// A continuation may yield in turn: each resume goes on in the next continuation.
int second_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("second", status, ctx);
  return kez_gettop(L);
}

int first_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("first", status, ctx);
  kez_pushinteger(L, integer_at(L, -1) + 1);
  return kez_yieldk(L, 1, 2, second_continuation);
}

int yield_twice(kez_State *L) { return kez_yieldk(L, kez_gettop(L), 1, first_continuation); }

TEST(a_continuation_yields_again) {
  TestState s;
  kez_State *L = s.L;
  trace[0] = '\0';
  kez_State *co = new_coroutine(L, yield_twice);
  kez_pushinteger(co, 5);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_YIELD);
  CHECK(kez_gettop(co) == 1 && integer_at(co, 1) == 5);
  kez_settop(co, 0);
  kez_pushinteger(co, 10);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_YIELD);
  CHECK(kez_gettop(co) == 1 && integer_at(co, 1) == 11);
  kez_settop(co, 0);
  kez_pushinteger(co, 20);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_OK);
  CHECK_STREQ(trace, "first(1,1) second(1,2)");
  CHECK(co->frame == &co->base_frame);
  // What the first continuation had below the value it yielded, then the resume argument.
  CHECK(kez_gettop(co) == 2 && integer_at(co, 1) == 10 && integer_at(co, 2) == 20);
}

// A yield with no continuation: the resume arguments are the results.
int yield_without_continuation(kez_State *L) {
  kez_pushstring(L, "out");
  return kez_yield(L, 1);
}

TEST(yield_continuation_of_the_yielding_function) {
  TestState s;
  kez_State *L = s.L;
  trace[0] = '\0';
  kez_State *co = new_coroutine(L, yielder);
  kez_pushinteger(co, 5);
  kez_pushinteger(co, 6);
  CHECK_EQ(kez_resume(co, L, 2), KEZ_STATUS_YIELD);
  CHECK_EQ(kez_gettop(co), 2);  // both arguments were yielded
  kez_settop(co, 0);
  kez_pushinteger(co, 11);
  CHECK_EQ(kez_resume(co, L, 1), KEZ_STATUS_OK);
  CHECK_STREQ(trace, "yielder(1,9)");
  CHECK_EQ(kez_gettop(co), 2);  // the continuation's results: 11 and the mark
  CHECK_EQ(integer_at(co, 1), 11);
  CHECK_STREQ(text_at(co, 2), "from yielder");

  kez_State *plain = new_coroutine(L, yield_without_continuation);
  CHECK_EQ(kez_resume(plain, L, 0), KEZ_STATUS_YIELD);
  CHECK_STREQ(text_at(plain, -1), "out");
  kez_settop(plain, 0);
  kez_pushinteger(plain, 1);
  kez_pushinteger(plain, 2);
  kez_pushinteger(plain, 3);
  CHECK_EQ(kez_resume(plain, L, 3), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(plain), 3);
  CHECK_EQ(integer_at(plain, 3), 3);
}

// ---- Errors inside coroutines ---------------------------------------------------------------

Upvalue *captured = nullptr;

// Fails with a table as error value, leaving an open upvalue in its frame.
int fail_with_table(kez_State *L) {
  kez_pushinteger(L, 31);
  captured = kezF_findupval(L, L->top - 1);
  captured->refcount = 1;
  kez_createtable(L, 0, 0);
  kez_pushvalue(L, -1);
  kez_setfield(L, KEZ_REGISTRY_INDEX, "the error");
  return kez_error(L);
}

// Yields first and fails in its continuation.
int fail_later_continuation(kez_State *L, int, kez_KContext) { return fail_with_table(L); }
int fail_after_yield(kez_State *L) { return kez_yieldk(L, 0, 0, fail_later_continuation); }

int resumed_after_recovery(kez_State *L, int status, kez_KContext ctx) {
  note("again", status, ctx);
  kez_pushstring(L, "done");
  return 1;
}

// Sees the error, checks that it is the one raised, then yields once more to show that the
// coroutine lives on.
int recovering_continuation(kez_State *L, int status, kez_KContext ctx) {
  note("recover", status, ctx);
  kez_getfield(L, KEZ_REGISTRY_INDEX, "the error");
  bool same = kez_rawequal(L, -1, -2) != 0;
  kez_pop(L, 1);
  kez_pushboolean(L, same);
  return kez_yieldk(L, 1, 8, resumed_after_recovery);
}

// The failing function is the body's first upvalue.
int protected_body(kez_State *L) {
  kez_pushvalue(L, kez_upvalueindex(1));
  kez_pcallk(L, 0, 0, 0, 7, recovering_continuation);
  return recovering_continuation(L, KEZ_STATUS_OK, 7);
}

TEST(yieldable_pcall_recovers_from_errors) {
  struct Case {
    const char *name;
    kez_CFunction failing;
    int yields_before;  // the failing function yields before it fails
  } cases[] = {{"direct", fail_with_table, 0}, {"after a yield", fail_after_yield, 1}};
  for (const Case &c : cases) {
    TestState s;
    kez_State *L = s.L;
    trace[0] = '\0';
    kez_State *co = kez_newthread(L);
    kez_pushcfunction(co, c.failing);
    kez_pushcclosure(co, protected_body, 1);
    if (c.yields_before) {
      CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_YIELD);
      kez_settop(co, 0);
    }
    CHECK_MSG(kez_resume(co, L, 0) == KEZ_STATUS_YIELD, "%s", c.name);
    CHECK_MSG(kez_toboolean(co, -1), "%s: the continuation got the error value", c.name);
    CHECK(!upvalue_is_open(captured) && as_integer(captured->value_ptr) == 31);
    CHECK_EQ(kez_status(co), KEZ_STATUS_YIELD);  // alive
    CHECK(co->error_handler == 0 && co->allow_hook == 1);
    kez_settop(co, 0);
    CHECK_MSG(kez_resume(co, L, 0) == KEZ_STATUS_OK, "%s", c.name);
    CHECK_STREQ(trace, "recover(2,7) again(1,8)");
    CHECK_STREQ(text_at(co, -1), "done");
    kezC_upvdeccount(L, captured);
  }
}

int wrap_handler(kez_State *L) {
  kez_pushfstring(L, "wrapped %s", text_at(L, 1));
  return 1;
}

int fail_with_text(kez_State *L) {
  kez_pushstring(L, "oops");
  return kez_error(L);
}

int report_error(kez_State *L, int status, kez_KContext) {
  kez_pushinteger(L, status);
  return 2;  // the error object and the status
}

// A yieldable pcall with a message handler at index 1.
int handled_body(kez_State *L) {
  kez_pushcfunction(L, wrap_handler);
  kez_pushcfunction(L, fail_with_text);
  return report_error(L, kez_pcallk(L, 0, 0, 1, 0, report_error), 0);
}

TEST(yieldable_pcall_uses_its_message_handler) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = new_coroutine(L, handled_body);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(co), 2);
  CHECK_STREQ(text_at(co, 1), "wrapped oops");
  CHECK_EQ(integer_at(co, 2), KEZ_STATUS_RUNTIME_ERROR);
}

TEST(errors_kill_a_coroutine) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = new_coroutine(L, fail_with_text);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(text_at(co, -1), "oops");
  CHECK(co->frame->top >= co->top);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(text_at(co, -1), "cannot resume dead coroutine");
  CHECK_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR);

  // A memory error kills with its own status and message.
  kez_State *hungry = new_coroutine(L, [](kez_State *L1) {
    kez_newuserdata(L1, 64);
    return 1;
  });
  s.log.fail_at = s.log.requests + 1;
  s.log.fail_onwards = true;
  int status = kez_resume(hungry, L, 0);
  s.log.fail_at = 0;
  CHECK_EQ(status, KEZ_STATUS_MEMORY_ERROR);
  CHECK_EQ(kez_status(hungry), KEZ_STATUS_MEMORY_ERROR);
  CHECK_STREQ(text_at(hungry, -1), "not enough memory");
}

// ---- Refused resumes and yields -------------------------------------------------------------

kez_State *partner = nullptr;
char refusal[64];

// Resumes the coroutine that resumed this one: it is running, not suspended.
int resume_partner(kez_State *L) {
  int status = kez_resume(partner, L, 0);
  std::snprintf(refusal, sizeof refusal, "%d %s", status, text_at(partner, -1));
  kez_pop(partner, 1);
  return 0;
}

int resume_other(kez_State *L) {
  kez_State *other = kez_newthread(L);
  kez_pushcfunction(other, resume_partner);
  kez_resume(other, L, 0);
  kez_pushstring(L, "finished");
  return 1;
}

int resume_self(kez_State *L) {
  int status = kez_resume(L, L, 0);
  std::snprintf(refusal, sizeof refusal, "%d %s", status, text_at(L, -1));
  return 0;
}

TEST(running_coroutines_cannot_be_resumed) {
  TestState s;
  kez_State *L = s.L;
  refusal[0] = '\0';
  partner = new_coroutine(L, resume_other);
  CHECK_EQ(kez_resume(partner, L, 0), KEZ_STATUS_OK);
  CHECK_STREQ(refusal, "2 cannot resume non-suspended coroutine");
  CHECK_STREQ(text_at(partner, -1), "finished");  // the refusal did not disturb it

  refusal[0] = '\0';
  kez_State *co = new_coroutine(L, resume_self);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_OK);
  CHECK_STREQ(refusal, "2 cannot resume non-suspended coroutine");
}

// Calls itself to the given depth, then resumes the coroutine in the registry.
int resume_at_depth(kez_State *L) {
  kez_Integer depth = integer_at(L, 1);
  if (depth > 1) {
    kez_pushcfunction(L, resume_at_depth);
    kez_pushinteger(L, depth - 1);
    kez_call(L, 1, 1);
    return 1;
  }
  kez_getfield(L, KEZ_REGISTRY_INDEX, "coroutine");
  kez_State *co = kez_tothread(L, -1);
  int status = kez_resume(co, L, kez_gettop(co) - 1);  // the body's arguments
  kez_pushinteger(L, status);
  return 1;
}

TEST(resume_respects_the_host_call_limit) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = new_coroutine(L, yield_tenfold);
  kez_pushinteger(co, 1);
  kez_setfield(L, KEZ_REGISTRY_INDEX, "coroutine");
  // The protected call is depth 1, so level n of the recursion runs at depth n.
  kez_pushcfunction(L, resume_at_depth);
  kez_pushinteger(L, MAX_HOST_CALLS - 1);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(integer_at(L, -1), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(text_at(co, -1), "C stack overflow");
  CHECK_EQ(kez_status(co), KEZ_STATUS_OK);  // not started, not dead
  kez_pop(co, 1);
  CHECK_EQ(kez_gettop(co), 1);  // the message took the place of the argument
  kez_pushinteger(co, 1);
  kez_pushcfunction(L, resume_at_depth);
  kez_pushinteger(L, MAX_HOST_CALLS - 2);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(integer_at(L, -1), KEZ_STATUS_YIELD);
  CHECK_EQ(integer_at(co, -1), 10);
}

// Yields from inside a non-yieldable call.
int yield_through_plain_call(kez_State *L) {
  kez_pushcfunction(L, yield_tenfold);
  kez_pushinteger(L, 1);
  kez_call(L, 1, 0);
  return 0;
}

// A metamethod called from host code cannot yield either.
int yield_in_metamethod(kez_State *L) {
  Value f, operand;
  set_light_host_function(&f, yield_tenfold);
  set_integer(&operand, 2);
  kez_pushnil(L);
  kezT_callTM(L, &f, &operand, &operand, L->top - 1, 1);
  return 1;
}

TEST(yields_that_are_refused) {
  struct Case {
    kez_CFunction body;
    const char *message;
  } cases[] = {{yield_through_plain_call, "attempt to yield across a C-call boundary"},
               {yield_in_metamethod, "attempt to yield across a C-call boundary"}};
  TestState s;
  kez_State *L = s.L;
  for (const Case &c : cases) {
    kez_State *co = new_coroutine(L, c.body);
    CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_RUNTIME_ERROR);
    CHECK_STREQ(text_at(co, -1), c.message);
    CHECK_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR);
  }
  kez_pushcfunction(L, yield_tenfold);
  kez_pushinteger(L, 1);
  CHECK_EQ(kez_pcall(L, 1, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(text_at(L, -1), "attempt to yield from outside a coroutine");
  CHECK_EQ(kez_status(L), KEZ_STATUS_OK);
}

// ---- Yieldability ---------------------------------------------------------------------------

int yieldable_seen[4];

int record_yieldable(kez_State *L) {
  yieldable_seen[integer_at(L, 1)] = kez_isyieldable(L);
  return 0;
}

int ignore_continuation(kez_State *, int, kez_KContext) { return 0; }

int probe_body(kez_State *L) {
  yieldable_seen[0] = kez_isyieldable(L);
  kez_pushcfunction(L, record_yieldable);
  kez_pushinteger(L, 1);
  kez_call(L, 1, 0);  // no continuation: not yieldable inside
  kez_pushcfunction(L, record_yieldable);
  kez_pushinteger(L, 2);
  kez_callk(L, 1, 0, 0, ignore_continuation);
  kez_pushcfunction(L, record_yieldable);
  kez_pushinteger(L, 3);
  kez_pcall(L, 1, 0, 0);
  return 0;
}

TEST(yieldability) {
  TestState s;
  kez_State *L = s.L;
  CHECK_EQ(kez_isyieldable(L), 0);  // the main thread
  kez_State *co = new_coroutine(L, probe_body);
  CHECK_EQ(kez_isyieldable(co), 0);  // not running
  for (int &seen : yieldable_seen) seen = -1;
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_OK);
  CHECK(yieldable_seen[0] == 1 && yieldable_seen[1] == 0 && yieldable_seen[2] == 1 &&
        yieldable_seen[3] == 0);
}

// ---- Allocation failures --------------------------------------------------------------------

// Runs coroutines through continuations, a yieldable pcall and a recovered error; returns
// the status of the first that did not finish.
int coroutine_workload(kez_State *L) {
  const kez_CFunction bodies[] = {two_level_body, pcall_body, handled_body};
  for (kez_CFunction body : bodies) {
    kez_State *co = new_coroutine(L, body);
    int status;
    while ((status = kez_resume(co, L, 0)) == KEZ_STATUS_YIELD) kez_settop(co, 0);
    if (status != KEZ_STATUS_OK) {
      kez_pushinteger(L, status);
      return 1;
    }
    kez_settop(L, 0);
  }
  kez_pushinteger(L, KEZ_STATUS_OK);
  return 1;
}

// Every allocation request in turn fails (with every later one): each run must end in a
// memory error or in success, and give every block back.
TEST(allocation_failures_in_coroutines) {
  for (unsigned long n = 1;; n++) {
    AllocationLog log;
    log.fail_at = n;
    log.fail_onwards = true;
    kez_State *L = kez_newstate(checking_allocator, &log);
    if (L) {
      kez_pushcfunction(L, coroutine_workload);
      int status = kez_pcall(L, 0, 1, 0);
      if (status == KEZ_STATUS_OK) status = static_cast<int>(integer_at(L, -1));
      CHECK_MSG(status == KEZ_STATUS_OK || status == KEZ_STATUS_MEMORY_ERROR,
                "request %lu: status %d", n, status);
      kez_close(L);
    }
    CHECK_MSG(log.in_use == 0 && log.size_mismatches == 0, "request %lu", n);
    if (log.requests < n) break;  // the workload finished before request n
  }
}

// ---- Thread API -----------------------------------------------------------------------------

TEST(moving_values_between_threads) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = kez_newthread(L);
  CHECK(kez_tothread(L, -1) == co && kez_tothread(L, 2) == nullptr);
  kez_pushinteger(L, 1);
  kez_pushinteger(L, 2);
  kez_pushinteger(L, 3);
  kez_xmove(L, co, 2);
  CHECK_EQ(kez_gettop(L), 2);
  CHECK(kez_gettop(co) == 2 && integer_at(co, 1) == 2 && integer_at(co, 2) == 3);
  kez_xmove(co, co, 2);  // the same thread: nothing moves
  CHECK_EQ(kez_gettop(co), 2);
  CHECK_EQ(kez_pushthread(L), 1);
  CHECK(kez_tothread(L, -1) == L);
  CHECK_EQ(kez_pushthread(co), 0);
  CHECK(kez_tothread(co, -1) == co);
}

}  // namespace

HARNESS_MAIN()
