// The coroutine and debug libraries from a host's side: what a coroutine costs in
// allocations, the resume limits that only a host can reach, and the debug functions that
// see host-made values (external hooks, full userdata, a thread with a full stack).
#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "kez.h"

namespace {

// An allocator that counts the blocks it hands out (new blocks and blocks that grow).
struct AllocationLog {
  long blocks = 0;
};

void *counting_alloc(void *ud, void *block, size_t old_size, size_t new_size) {
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  AllocationLog *log = static_cast<AllocationLog *>(ud);
  if (block == nullptr || new_size > old_size) log->blocks++;
  return std::realloc(block, new_size);
}

// A stack holds at most a million slots; this many values nearly fill one.
constexpr int NEAR_MAX_STACK = 1000000 - 100;

kez_State *new_state_with_libraries(AllocationLog *log) {
  kez_State *L = log ? kez_newstate(counting_alloc, log) : kezL_newstate();
  kezL_openlibs(L);
  return L;
}

// Runs a chunk that must succeed and leaves its single result on the stack.
void run(kez_State *L, const char *source) {
  CHECK_EQ(kezL_loadstring(L, source), KEZ_STATUS_OK);
  int status = kez_pcall(L, 0, 1, 0);
  CHECK_MSG(status == KEZ_STATUS_OK, "%s", kez_tostring(L, -1));
}

}  // namespace

// Creating a coroutine, resuming it to a yield and resuming it to its end allocates its
// thread and its stack, nothing more.
TEST(a_coroutine_allocates_only_its_thread_and_its_stack) {
  AllocationLog log;
  kez_State *L = new_state_with_libraries(&log);
  run(L, R"(
    local create, resume, yield = coroutine.create, coroutine.resume, coroutine.yield
    local function body(a) local b = yield(a + 1) return a + b end
    return function()
      local co = create(body)
      local _, first = resume(co, 1)
      local _, last = resume(co, first)
      return last
    end)");
  kez_gc(L, KEZ_GC_STOP, 0);  // a collector step may resize the string table
  for (int round = 0; round < 3; round++) {
    kez_pushvalue(L, -1);
    long before = log.blocks;
    CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
    if (round > 0) CHECK_EQ(log.blocks - before, 2);  // the first round warms the caller up
    CHECK_EQ(kez_tointeger(L, -1), 3);
    kez_pop(L, 1);
  }
  kez_close(L);
}

// A coroutine suspended deep in a recursion, so its stack is well filled.
void push_deep_coroutine(kez_State *L) {
  run(L, R"(
    local function dive(n) if n == 0 then coroutine.yield() else dive(n - 1) end end
    local co = coroutine.create(dive)
    coroutine.resume(co, 100)
    return co)");
}

int yield_a_full_stack(kez_State *L) {
  int count = NEAR_MAX_STACK;
  CHECK_EQ(kez_checkstack(L, count), 1);
  for (int i = 0; i < count; i++) kez_pushinteger(L, i);
  return kez_yield(L, count);
}

TEST(resume_refuses_more_values_than_a_stack_holds) {
  kez_State *L = new_state_with_libraries(nullptr);
  // More arguments than the suspended coroutine can take.
  kez_getglobal(L, "coroutine");
  kez_getfield(L, -1, "resume");
  push_deep_coroutine(L);
  int count = NEAR_MAX_STACK;
  CHECK_EQ(kez_checkstack(L, count), 1);
  for (int i = 0; i < count; i++) kez_pushinteger(L, i);
  CHECK_EQ(kez_pcall(L, count + 1, KEZ_MULTIPLE_RESULTS, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(L), 3);
  CHECK(!kez_toboolean(L, 2));
  CHECK_STREQ(kez_tostring(L, 3), "too many arguments to resume");
  kez_settop(L, 0);

  // More results than the resuming thread can take: its stack already holds 200 values.
  for (int i = 0; i < 200; i++) kez_pushnil(L);
  kez_getglobal(L, "coroutine");
  kez_getfield(L, -1, "resume");
  kez_State *co = kez_newthread(L);
  kez_pushcfunction(co, yield_a_full_stack);
  CHECK_EQ(kez_pcall(L, 1, KEZ_MULTIPLE_RESULTS, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(L), 203);
  CHECK(!kez_toboolean(L, 202));
  CHECK_STREQ(kez_tostring(L, 203), "too many results to resume");
  CHECK_EQ(kez_gettop(co), 0);  // the values were dropped
  CHECK_EQ(kez_status(co), KEZ_STATUS_YIELD);
  kez_close(L);
}

// A coroutine that fills its stack to the last slot and yields nothing.
int yield_with_a_full_stack(kez_State *L) {
  while (kez_checkstack(L, 1)) kez_pushnil(L);
  return kez_yield(L, 0);
}

// Functions that must put a value on another thread's stack refuse when it has no room.
TEST(debug_functions_need_room_on_the_other_thread) {
  kez_State *L = new_state_with_libraries(nullptr);
  kez_State *co = kez_newthread(L);
  kez_pushcfunction(co, yield_with_a_full_stack);
  CHECK_EQ(kez_resume(co, L, 0), KEZ_STATUS_YIELD);
  kez_setglobal(L, "full");
  static const char *const calls[] = {
      "return debug.getinfo(full, 0)",
      "return debug.getlocal(full, 0, 1)",
      "return debug.setlocal(full, 0, 1, 0)",
      "return debug.sethook(full, print, 'l')",
  };
  for (const char *call : calls) {
    CHECK_EQ(kezL_loadbufferx(L, call, std::strlen(call), "=t", nullptr), KEZ_STATUS_OK);
    CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_RUNTIME_ERROR);
    CHECK_MSG(std::strcmp(kez_tostring(L, -1), "t:1: stack overflow") == 0, "%s: %s", call,
              kez_tostring(L, -1));
    kez_pop(L, 1);
  }
  kez_close(L);
}

void host_hook(kez_State *, kez_Debug *) {}

TEST(debug_sees_host_hooks_and_user_values) {
  kez_State *L = new_state_with_libraries(nullptr);
  kez_sethook(L, host_hook, KEZ_MASK_CALL | KEZ_MASK_LINE, 0);
  run(L, R"(
    local f, mask, count = debug.gethook()
    return f .. " " .. mask .. " " .. count)");
  CHECK_STREQ(kez_tostring(L, -1), "external hook cl 0");
  kez_sethook(L, nullptr, 0, 0);
  kez_pop(L, 1);

  kez_newuserdata(L, 8);
  kez_setglobal(L, "box");
  run(L, R"(
    local first = debug.getuservalue(box)
    local value = {}
    assert(debug.setuservalue(box, value) == box)
    assert(debug.getuservalue(box) == value)
    return first)");
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_NIL);
  kez_close(L);
}

HARNESS_MAIN()
