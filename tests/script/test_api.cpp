// The host API as a host sees it: index rules and pseudo-indices, stack rearrangement, the
// top and stack space, iteration, the collector control entry point, upvalue access, and
// loading and dumping chunks. Only where a test must look behind the interface (collector
// phases, a stripped prototype) does it use the core's internals.
#include <string>

#include "core/gc.h"
#include "core_fixture.h"

namespace {

// ---- Helpers ----------------------------------------------------------------------------------

// The integers on the stack, bottom first, as "1 2 3".
std::string stack_integers(kez_State *L) {
  std::string text;
  for (int i = 1; i <= kez_gettop(L); i++) {
    if (i > 1) text += ' ';
    text += std::to_string(kez_tointegerx(L, i, nullptr));
  }
  return text;
}

void push_integers(kez_State *L, int count) {
  for (int i = 1; i <= count; i++) kez_pushinteger(L, i);
}

struct ChunkText {
  const char *text;
  size_t length;
  size_t piece;  // bytes handed out per read: a reader may give any block size
};

const char *chunk_reader(kez_State *, void *data, size_t *size) {
  ChunkText *chunk = static_cast<ChunkText *>(data);
  if (chunk->length == 0) return nullptr;
  *size = chunk->length < chunk->piece ? chunk->length : chunk->piece;
  const char *block = chunk->text;
  chunk->text += *size;
  chunk->length -= *size;
  return block;
}

int load_text(kez_State *L, const char *text, const char *name, const char *mode = nullptr,
              size_t piece = 4096) {
  ChunkText chunk = {text, std::strlen(text), piece};
  return kez_load(L, chunk_reader, &chunk, name, mode);
}

// A writer collecting the chunk bytes; fail_after makes it report an error after that many
// calls (0: never).
struct ChunkBytes {
  std::string bytes;
  int calls = 0;
  int fail_after = 0;
};

int chunk_writer(kez_State *, const void *block, size_t size, void *data) {
  ChunkBytes *out = static_cast<ChunkBytes *>(data);
  if (out->fail_after != 0 && out->calls == out->fail_after) return 7;
  out->calls++;
  out->bytes.append(static_cast<const char *>(block), size);
  return 0;
}

int load_bytes(kez_State *L, const std::string &bytes, const char *name, const char *mode) {
  ChunkText chunk = {bytes.data(), bytes.size(), bytes.size()};
  return kez_load(L, chunk_reader, &chunk, name, mode);
}

// A weak-valued table in the registry at key 1 of this test, to see whether the collector
// freed a value that only one store kept alive.
char weak_key;

void make_weak_table(kez_State *L) {
  kez_createtable(L, 0, 0);
  kez_createtable(L, 0, 1);
  kez_pushstring(L, "v");
  kez_setfield(L, -2, "__mode");
  kez_setmetatable(L, -2);
  kez_rawsetp(L, KEZ_REGISTRY_INDEX, &weak_key);
}

// Pushes a new table and records it, weakly, in the weak table.
void push_watched_table(kez_State *L) {
  kez_createtable(L, 0, 0);
  kez_rawgetp(L, KEZ_REGISTRY_INDEX, &weak_key);
  kez_pushvalue(L, -2);
  kez_rawseti(L, -2, 1);
  kez_settop(L, -2);
}

bool watched_table_alive(kez_State *L) {
  kez_rawgetp(L, KEZ_REGISTRY_INDEX, &weak_key);
  bool alive = kez_rawgeti(L, -1, 1) == KEZ_TYPE_TABLE;
  kez_settop(L, -3);
  return alive;
}

// Runs the collector (stopped, so nothing else steps it) to the end of marking: every
// reachable object is black and the next store into one of them needs a barrier.
void mark_everything_reachable(kez_State *L) {
  kez_gc(L, KEZ_GC_STOP, 0);
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE));
  kezC_runtilstate(L, ~gc_state_bit(GC_STATE_PAUSE));
  kezC_runtilstate(L, gc_state_bit(GC_STATE_ATOMIC));
}

void finish_cycle(kez_State *L) { kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE)); }

int return_nothing(kez_State *) { return 0; }

// ---- Index rules ------------------------------------------------------------------------------

struct IndexCase {
  int idx;
  int type;
};

// Runs as a host closure with upvalues 10 and "up", called with the arguments 1, "two", true.
int check_indices(kez_State *L) {
  const IndexCase cases[] = {
      {1, KEZ_TYPE_NUMBER},
      {2, KEZ_TYPE_STRING},
      {3, KEZ_TYPE_BOOLEAN},
      {4, KEZ_TYPE_NONE},  // beyond the top: acceptable, but no value
      {KEZ_MIN_STACK, KEZ_TYPE_NONE},
      {-1, KEZ_TYPE_BOOLEAN},
      {-3, KEZ_TYPE_NUMBER},
      {KEZ_REGISTRY_INDEX, KEZ_TYPE_TABLE},
      {kez_upvalueindex(1), KEZ_TYPE_NUMBER},
      {kez_upvalueindex(2), KEZ_TYPE_STRING},
      {kez_upvalueindex(3), KEZ_TYPE_NONE},  // beyond the closure's upvalues
      {kez_upvalueindex(255), KEZ_TYPE_NONE},
  };
  for (const IndexCase &c : cases) {
    CHECK_MSG(kez_type(L, c.idx) == c.type, "index %d: type %d, expected %d", c.idx,
              kez_type(L, c.idx), c.type);
  }
  CHECK_EQ(kez_toboolean(L, 4), 0);
  CHECK_EQ(kez_tointegerx(L, kez_upvalueindex(1), nullptr), 10);
  CHECK_EQ(kez_absindex(L, -1), 3);
  CHECK_EQ(kez_absindex(L, kez_upvalueindex(2)), kez_upvalueindex(2));
  return 0;
}

// Runs as a light function: there are no upvalues to address.
int check_light_function_indices(kez_State *L) {
  CHECK_EQ(kez_type(L, kez_upvalueindex(1)), KEZ_TYPE_NONE);
  CHECK_EQ(kez_type(L, 1), KEZ_TYPE_NUMBER);
  CHECK_EQ(kez_type(L, 2), KEZ_TYPE_NONE);
  return 0;
}

TEST(index_rules_inside_host_functions) {
  TestState s;
  kez_State *L = s.L;
  kez_pushinteger(L, 10);
  kez_pushstring(L, "up");
  kez_pushcclosure(L, check_indices, 2);
  kez_pushinteger(L, 1);
  kez_pushstring(L, "two");
  kez_pushboolean(L, 1);
  CHECK_EQ(kez_pcallk(L, 3, 0, 0, 0, nullptr), KEZ_STATUS_OK);

  kez_pushcclosure(L, check_light_function_indices, 0);
  kez_pushinteger(L, 1);
  CHECK_EQ(kez_pcallk(L, 1, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(L), 0);
}

// ---- Rearranging the stack --------------------------------------------------------------------

using StackOperation = void (*)(kez_State *L);

struct RearrangeCase {
  const char *name;
  StackOperation operation;
  const char *expected;  // from the stack 1 2 3 4 5
};

TEST(rotate_insert_remove_replace_and_copy) {
  const RearrangeCase cases[] = {
      {"rotate(1, 1)", [](kez_State *L) { kez_rotate(L, 1, 1); }, "5 1 2 3 4"},
      {"rotate(1, -1)", [](kez_State *L) { kez_rotate(L, 1, -1); }, "2 3 4 5 1"},
      {"rotate(2, 2)", [](kez_State *L) { kez_rotate(L, 2, 2); }, "1 4 5 2 3"},
      {"rotate(2, -3)", [](kez_State *L) { kez_rotate(L, 2, -3); }, "1 5 2 3 4"},
      {"rotate(-2, 1)", [](kez_State *L) { kez_rotate(L, -2, 1); }, "1 2 3 5 4"},
      {"rotate(1, 0)", [](kez_State *L) { kez_rotate(L, 1, 0); }, "1 2 3 4 5"},
      {"rotate(1, 5)", [](kez_State *L) { kez_rotate(L, 1, 5); }, "1 2 3 4 5"},
      {"rotate(-1, 1)", [](kez_State *L) { kez_rotate(L, -1, 1); }, "1 2 3 4 5"},
      {"insert(2)", [](kez_State *L) { kez_insert(L, 2); }, "1 5 2 3 4"},
      {"remove(1)", [](kez_State *L) { kez_remove(L, 1); }, "2 3 4 5"},
      {"remove(-2)", [](kez_State *L) { kez_remove(L, -2); }, "1 2 3 5"},
      {"replace(1)", [](kez_State *L) { kez_replace(L, 1); }, "5 2 3 4"},
      {"copy(1, 3)", [](kez_State *L) { kez_copy(L, 1, 3); }, "1 2 1 4 5"},
      {"copy(-1, -5)", [](kez_State *L) { kez_copy(L, -1, -5); }, "5 2 3 4 5"},
  };
  TestState s;
  kez_State *L = s.L;
  for (const RearrangeCase &c : cases) {
    kez_settop(L, 0);
    push_integers(L, 5);
    c.operation(L);
    std::string got = stack_integers(L);
    CHECK_MSG(got == c.expected, "%s gave %s, expected %s", c.name, got.c_str(), c.expected);
  }
}

// Runs as a host closure with one nil upvalue, called with a table argument; the table
// becomes its upvalue 1 through kez_copy.
int copy_into_upvalue(kez_State *L) {
  kez_copy(L, 1, kez_upvalueindex(1));
  CHECK(kez_rawequal(L, 1, kez_upvalueindex(1)));
  return 0;
}

// The closure is black when the copy happens: without the barrier the table, referred to by
// nothing else, would be freed by the end of the cycle.
int copy_into_black_closure(kez_State *L) {
  mark_everything_reachable(L);
  push_watched_table(L);
  kez_copy(L, -1, kez_upvalueindex(1));
  kez_settop(L, 0);
  finish_cycle(L);
  CHECK(watched_table_alive(L));
  return 0;
}

TEST(copy_into_an_upvalue_keeps_the_value_alive) {
  TestState s;
  kez_State *L = s.L;
  make_weak_table(L);
  kez_pushnil(L);
  kez_pushcclosure(L, copy_into_upvalue, 1);
  kez_pushvalue(L, -1);
  kez_createtable(L, 0, 0);
  CHECK_EQ(kez_pcallk(L, 1, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_getupvalue(L, -1, 1) != nullptr, true);
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_TABLE);
  kez_settop(L, 0);

  kez_pushnil(L);
  kez_pushcclosure(L, copy_into_black_closure, 1);
  kez_pushvalue(L, -1);  // stays on the stack, so the closure stays reachable
  CHECK_EQ(kez_pcallk(L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  kez_gc(L, KEZ_GC_RESTART, 0);
}

// ---- The top and stack space ------------------------------------------------------------------

TEST(settop_grows_with_nil_and_shrinks) {
  TestState s;
  kez_State *L = s.L;
  push_integers(L, 3);
  kez_settop(L, 1);
  CHECK_EQ(kez_gettop(L), 1);
  kez_settop(L, 4);  // the slots given back above hold nil, not the old values
  CHECK_EQ(kez_gettop(L), 4);
  for (int i = 2; i <= 4; i++) CHECK_MSG(kez_type(L, i) == KEZ_TYPE_NIL, "slot %d", i);
  CHECK_EQ(kez_type(L, 5), KEZ_TYPE_NONE);
  kez_settop(L, -2);  // pops one
  CHECK_EQ(kez_gettop(L), 3);
  kez_pop(L, 2);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(kez_tointegerx(L, 1, nullptr), 1);
  kez_settop(L, 0);
  CHECK_EQ(kez_gettop(L), 0);
}

// A host function gets KEZ_MIN_STACK slots; beyond that it asks, and what it was given it may
// fill (the sanitizer build sees any write past the block).
int fill_checked_stack(kez_State *L) {
  const int wanted = 3000;
  CHECK_EQ(kez_checkstack(L, wanted), 1);
  for (int i = 0; i < wanted; i++) kez_pushinteger(L, i);
  CHECK_EQ(kez_gettop(L), wanted);
  CHECK_EQ(kez_tointegerx(L, wanted, nullptr), wanted - 1);
  CHECK_EQ(kez_checkstack(L, 1000000), 0);  // past the maximum: refused, nothing raised
  CHECK_EQ(kez_gettop(L), wanted);
  return 0;
}

TEST(checkstack_gives_space_up_to_the_maximum) {
  TestState s;
  kez_State *L = s.L;
  kez_pushcclosure(L, fill_checked_stack, 0);
  CHECK_EQ(kez_pcallk(L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_checkstack(L, 0), 1);
  s.log.fail_at = s.log.requests + 1;  // a failed allocation is a refusal too
  s.log.fail_onwards = true;             // (the emergency collection's retry fails as well)
  CHECK_EQ(kez_checkstack(L, 50000), 0);
  s.log.fail_at = 0;
  s.log.fail_onwards = false;
  CHECK_EQ(kez_checkstack(L, 50000), 1);
  const int in_use = 1 + EXTRA_STACK;  // the base frame's function slot
  CHECK_EQ(kez_checkstack(L, KEZ_MAX_STACK - in_use + 1), 0);
  CHECK_EQ(kez_checkstack(L, KEZ_MAX_STACK - in_use), 1);  // exactly the maximum
  CHECK_EQ(kez_gettop(L), 0);
}

// ---- Iteration --------------------------------------------------------------------------------

TEST(next_visits_every_entry_once) {
  TestState s;
  kez_State *L = s.L;
  kez_createtable(L, 0, 0);
  const int count = 40;
  for (int i = 1; i <= count; i++) {  // an array part, and string keys in the hash part
    kez_pushinteger(L, i * 10);
    kez_rawseti(L, 1, i);
    kez_pushinteger(L, -i);
    kez_setfield(L, 1, ("k" + std::to_string(i)).c_str());
  }
  kez_pushboolean(L, 1);
  kez_pushstring(L, "yes");
  kez_settable(L, 1);

  int seen_array[count + 1] = {}, seen_fields[count + 1] = {}, entries = 0;
  bool saw_boolean_key = false;
  kez_pushnil(L);
  while (kez_next(L, 1)) {
    CHECK_EQ(kez_gettop(L), 3);  // the key and its value
    entries++;
    if (kez_isinteger(L, 2)) {
      kez_Integer k = kez_tointegerx(L, 2, nullptr);
      if (k >= 1 && k <= count && kez_tointegerx(L, 3, nullptr) == k * 10) seen_array[k]++;
    } else if (kez_type(L, 2) == KEZ_TYPE_STRING) {
      int k = std::atoi(kez_tolstring(L, 2, nullptr) + 1);
      if (k >= 1 && k <= count && kez_tointegerx(L, 3, nullptr) == -k) seen_fields[k]++;
      kez_pushvalue(L, 2);  // clearing a field while traversing is allowed
      kez_pushnil(L);
      kez_rawset(L, 1);
    } else {
      saw_boolean_key = kez_type(L, 2) == KEZ_TYPE_BOOLEAN;
    }
    kez_pop(L, 1);
  }
  CHECK_EQ(kez_gettop(L), 1);  // the last key was popped
  CHECK_EQ(entries, 2 * count + 1);
  CHECK(saw_boolean_key);
  for (int i = 1; i <= count; i++) {
    CHECK_MSG(seen_array[i] == 1 && seen_fields[i] == 1, "key %d: %d, k%d: %d", i,
              seen_array[i], i, seen_fields[i]);
  }
  kez_getfield(L, 1, "k1");
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_NIL);

  kez_createtable(L, 0, 0);
  kez_pushnil(L);
  CHECK_EQ(kez_next(L, -2), 0);  // an empty table: nothing pushed, the key popped
  CHECK_EQ(kez_gettop(L), 3);
}

// ---- Collector control ------------------------------------------------------------------------

struct GcOptionCase {
  int option;
  int data;
  int result;
  int running_after;  // KEZ_GC_IS_RUNNING afterwards
};

TEST(gc_options_and_their_results) {
  TestState s;
  kez_State *L = s.L;
  const GcOptionCase cases[] = {
      {KEZ_GC_IS_RUNNING, 0, 1, 1},
      {KEZ_GC_STOP, 0, 0, 0},
      {KEZ_GC_COLLECT, 0, 0, 0},  // collects even while stopped
      {KEZ_GC_RESTART, 0, 0, 1},
      {KEZ_GC_SET_PAUSE, 150, 200, 1},  // the previous pause
      {KEZ_GC_SET_PAUSE, 200, 150, 1},
      {KEZ_GC_SET_STEP_MULTIPLIER, 10, 200, 1},
      {KEZ_GC_SET_STEP_MULTIPLIER, 300, 40, 1},  // 10 was raised to the minimum
      {KEZ_GC_SET_STEP_MULTIPLIER, 200, 300, 1},
      {8, 0, -1, 1},
      {10, 0, -1, 1},
      {-1, 0, -1, 1},
  };
  for (const GcOptionCase &c : cases) {
    int result = kez_gc(L, c.option, c.data);
    CHECK_MSG(result == c.result, "option %d data %d: %d, expected %d", c.option, c.data,
              result, c.result);
    CHECK_MSG(kez_gc(L, KEZ_GC_IS_RUNNING, 0) == c.running_after, "option %d", c.option);
  }
}

TEST(gc_collect_count_and_step) {
  TestState s;
  kez_State *L = s.L;
  auto count_in_bytes = [L] {
    return static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT, 0)) * 1024 +
           static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT_BYTES, 0));
  };
  kez_gc(L, KEZ_GC_STOP, 0);
  for (int i = 0; i < 200; i++) {
    kez_createtable(L, 10, 10);
    kez_pop(L, 1);
  }
  CHECK_EQ(count_in_bytes(), s.log.in_use);
  size_t with_garbage = s.log.in_use;
  CHECK_EQ(kez_gc(L, KEZ_GC_COLLECT, 0), 0);
  CHECK(s.log.in_use < with_garbage / 2);
  CHECK_EQ(count_in_bytes(), s.log.in_use);

  // Basic steps while stopped: a cycle ends after finitely many, and the collector stays off.
  int steps = 1;
  while (kez_gc(L, KEZ_GC_STEP, 0) == 0 && steps < 100000) steps++;
  CHECK(steps < 100000);
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
  CHECK_EQ(kez_gc(L, KEZ_GC_IS_RUNNING, 0), 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, -1000), 0);  // a debt still negative runs nothing
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, 100000), 1);  // enough debt for a whole cycle
}

// ---- Upvalue access ---------------------------------------------------------------------------

TEST(upvalues_of_host_closures) {
  TestState s;
  kez_State *L = s.L;
  kez_pushinteger(L, 7);
  kez_pushstring(L, "second");
  kez_pushcclosure(L, return_nothing, 2);
  kez_pushcclosure(L, return_nothing, 0);
  kez_createtable(L, 0, 0);
  const int closure = 1, light = 2, table = 3;

  CHECK_STREQ(kez_getupvalue(L, closure, 1), "");  // host upvalues have no names
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 7);
  kez_pop(L, 1);
  CHECK_STREQ(kez_getupvalue(L, closure, 2), "");
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "second");
  kez_pop(L, 1);
  const int out_of_range[] = {0, 3, -1};
  for (int n : out_of_range) {
    CHECK_MSG(kez_getupvalue(L, closure, n) == nullptr, "upvalue %d", n);
    CHECK_MSG(kez_setupvalue(L, closure, n) == nullptr, "upvalue %d", n);
    CHECK_MSG(kez_upvalueid(L, closure, n) == nullptr, "upvalue %d", n);
  }
  for (int f : {light, table}) {
    CHECK(kez_getupvalue(L, f, 1) == nullptr);
    CHECK(kez_upvalueid(L, f, 1) == nullptr);
  }
  CHECK_EQ(kez_gettop(L), 3);  // the failures pushed nothing and popped nothing

  kez_pushinteger(L, 99);
  CHECK_STREQ(kez_setupvalue(L, closure, 1), "");
  CHECK_EQ(kez_gettop(L), 3);
  kez_getupvalue(L, closure, 1);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 99);
  kez_pop(L, 1);

  void *id1 = kez_upvalueid(L, closure, 1);
  void *id2 = kez_upvalueid(L, closure, 2);
  CHECK(id1 != nullptr && id2 != nullptr && id1 != id2);
  CHECK(kez_upvalueid(L, closure, 1) == id1);
}

// The closure is black when the store happens: only the barrier keeps the new table alive.
TEST(setupvalue_applies_the_barrier) {
  TestState s;
  kez_State *L = s.L;
  make_weak_table(L);
  kez_pushnil(L);
  kez_pushcclosure(L, return_nothing, 1);
  CHECK_EQ(load_text(L, "return x", "=chunk"), KEZ_STATUS_OK);
  const int closures[] = {1, 2};
  for (int f : closures) {
    mark_everything_reachable(L);
    push_watched_table(L);
    CHECK(kez_setupvalue(L, f, 1) != nullptr);
    finish_cycle(L);
    CHECK_MSG(watched_table_alive(L), "closure at %d", f);
  }
  kez_gc(L, KEZ_GC_RESTART, 0);
}

// ---- Loading and dumping ----------------------------------------------------------------------

TEST(load_gives_the_chunk_the_globals) {
  TestState s;
  kez_State *L = s.L;
  CHECK_EQ(load_text(L, "local a = 1\nreturn a + x\n", "=chunk", nullptr, 3), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(kez_type(L, 1), KEZ_TYPE_FUNCTION);
  CHECK_EQ(kez_iscfunction(L, 1), 0);
  CHECK_STREQ(kez_getupvalue(L, 1, 1), "_ENV");
  kez_pushglobaltable(L);
  CHECK(kez_rawequal(L, -1, -2));
  CHECK(kez_getupvalue(L, 1, 2) == nullptr);
}

// The chunk's globals are the host's: what the script sets, the host reads and back.
TEST(loaded_chunks_run_on_the_globals) {
  TestState s;
  kez_State *L = s.L;
  kez_pushinteger(L, 40);
  kez_setglobal(L, "x");
  CHECK_EQ(load_text(L, "y = x + 2; return y * 10", "=run", "t"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(L, 0, KEZ_MULTIPLE_RESULTS, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(kez_tointegerx(L, 1, nullptr), 420);
  CHECK_EQ(kez_getglobal(L, "y"), KEZ_TYPE_NUMBER);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 42);
  kez_settop(L, 0);

  CHECK_EQ(load_text(L, "local t\nreturn t.field", "=run"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(L, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  const char *message = kez_tolstring(L, -1, nullptr);
  CHECK_MSG(message && std::strncmp(message, "run:2: ", 7) == 0, "%s", message);
}

// Script closures over one variable share its cell; joining makes one see the other's.
TEST(upvalues_shared_and_joined_between_script_closures) {
  TestState s;
  kez_State *L = s.L;
  const char *source =
      "local n, other = 1, 100\n"
      "local function bump() n = n + 1 return n end\n"
      "local function get() return n end\n"
      "local function get_other() return other end\n"
      "return bump, get, get_other\n";
  CHECK_EQ(load_text(L, source, "=closures"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(L, 0, 3, 0, 0, nullptr), KEZ_STATUS_OK);
  const int bump = 1, get = 2, get_other = 3;
  CHECK_STREQ(kez_getupvalue(L, bump, 1), "n");
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 1);
  kez_pop(L, 1);
  CHECK(kez_upvalueid(L, bump, 1) == kez_upvalueid(L, get, 1));
  CHECK(kez_upvalueid(L, get, 1) != kez_upvalueid(L, get_other, 1));

  kez_upvaluejoin(L, get_other, 1, bump, 1);
  CHECK(kez_upvalueid(L, get_other, 1) == kez_upvalueid(L, get, 1));
  kez_pushvalue(L, bump);
  CHECK_EQ(kez_pcallk(L, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  kez_pushvalue(L, get_other);
  CHECK_EQ(kez_pcallk(L, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 2);  // the joined function sees the bump
  kez_pop(L, 2);

  kez_pushinteger(L, 50);
  CHECK_STREQ(kez_setupvalue(L, get, 1), "n");
  kez_pushvalue(L, bump);
  CHECK_EQ(kez_pcallk(L, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 51);
}

struct LoadErrorCase {
  const char *text;
  const char *name;
  const char *mode;
  int status;
  const char *message;
};

TEST(load_errors_name_the_chunk) {
  const LoadErrorCase cases[] = {
      {"return 1", "=chunk", "b", KEZ_STATUS_SYNTAX_ERROR,
       "attempt to load a text chunk (mode is 'b')"},
      {"x = = 1", "=mychunk", nullptr, KEZ_STATUS_SYNTAX_ERROR,
       "mychunk:1: unexpected symbol near '='"},
      {"x = = 1", nullptr, "t", KEZ_STATUS_SYNTAX_ERROR,
       "[string \"?\"]:1: unexpected symbol near '='"},
      {"return 1", "=chunk", "t", KEZ_STATUS_OK, nullptr},
      {"return 1", "=chunk", "bt", KEZ_STATUS_OK, nullptr},
  };
  TestState s;
  kez_State *L = s.L;
  for (const LoadErrorCase &c : cases) {
    kez_settop(L, 0);
    kez_pushinteger(L, 5);  // below the result, left alone
    int status = load_text(L, c.text, c.name, c.mode);
    CHECK_MSG(status == c.status, "%s: status %d", c.text, status);
    CHECK_EQ(kez_gettop(L), 2);
    CHECK_EQ(kez_tointegerx(L, 1, nullptr), 5);
    if (c.message) CHECK_STREQ(kez_tolstring(L, -1, nullptr), c.message);
  }
}

TEST(dump_writes_script_closures_only) {
  TestState s;
  kez_State *L = s.L;
  ChunkBytes out;
  kez_pushcclosure(L, return_nothing, 0);
  CHECK_EQ(kez_dump(L, chunk_writer, &out, 0), 1);
  CHECK_EQ(out.calls, 0);
  kez_pop(L, 1);

  CHECK_EQ(load_text(L, "local t = {} return t", "=chunk"), KEZ_STATUS_OK);
  CHECK_EQ(kez_dump(L, chunk_writer, &out, 0), 0);
  CHECK(out.bytes.compare(0, 4, KEZ_SIGNATURE) == 0);
  CHECK_EQ(kez_gettop(L), 1);
  ChunkBytes failing;
  failing.fail_after = 1;
  CHECK_EQ(kez_dump(L, chunk_writer, &failing, 0), 7);  // the writer's status comes back
}

// A stripped chunk keeps its upvalues but not their names.
TEST(upvalues_of_script_closures) {
  TestState s;
  kez_State *L = s.L;
  CHECK_EQ(load_text(L, "return x", "=one"), KEZ_STATUS_OK);
  CHECK_EQ(load_text(L, "return y", "=two"), KEZ_STATUS_OK);
  const int one = 1, two = 2;
  void *id_one = kez_upvalueid(L, one, 1);
  CHECK(id_one != nullptr && id_one != kez_upvalueid(L, two, 1));

  kez_createtable(L, 0, 0);
  CHECK_STREQ(kez_setupvalue(L, one, 1), "_ENV");
  kez_upvaluejoin(L, two, 1, one, 1);  // now both see the new table
  CHECK(kez_upvalueid(L, two, 1) == id_one);
  kez_getupvalue(L, one, 1);
  kez_getupvalue(L, two, 1);
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_TABLE);
  CHECK(kez_rawequal(L, -1, -2));
  kez_pop(L, 2);
  // Joining a cell with itself keeps it, even when this closure is its only user.
  CHECK_EQ(load_text(L, "return z", "=three"), KEZ_STATUS_OK);
  kez_upvaluejoin(L, -1, 1, -1, 1);
  kez_getupvalue(L, -1, 1);
  kez_pushglobaltable(L);
  CHECK(kez_rawequal(L, -1, -2));
  kez_pop(L, 3);

  ChunkBytes out;
  CHECK_EQ(kez_dump(L, chunk_writer, &out, 1), 0);
  int status = load_bytes(L, out.bytes, "=stripped", "b");
  CHECK_MSG(status == KEZ_STATUS_OK, "%s", kez_tolstring(L, -1, nullptr));
  if (status == KEZ_STATUS_OK) {
    CHECK_STREQ(kez_getupvalue(L, -1, 1), "(*no name)");
    kez_pushglobaltable(L);
    CHECK(kez_rawequal(L, -1, -2));  // a binary chunk gets the globals too
    kez_pop(L, 3);
  }
  CHECK_EQ(load_bytes(L, out.bytes, "=binary", "t"), KEZ_STATUS_SYNTAX_ERROR);
  CHECK_STREQ(kez_tolstring(L, -1, nullptr), "attempt to load a binary chunk (mode is 't')");
}

}  // namespace

HARNESS_MAIN()
