// The collector: what it frees and keeps, weak tables and ephemerons, finalizers with their
// order, resurrection and errors, emergency collections, kez_gc, the trimming of the string
// table and of stacks, and the barriers under incremental steps.
#include "core/func.h"
#include "core/memory.h"
#include "core/table.h"
#include "core_fixture.h"

namespace {

// ---- Building object graphs ------------------------------------------------------------------

template <typename T>
Value object_value(T *o) {
  Value v;
  set_object(&v, o);
  return v;
}

void push(kez_State *L, const Value &v) { copy_value(L->top++, &v); }
void pop(kez_State *L, int n) { L->top -= n; }

// A new string anchored on the stack.
KString *new_string(kez_State *L, const char *text) {
  KString *ts = kezS_newlstr(L, text, std::strlen(text));
  push(L, object_value(ts));
  return ts;
}

// A raw store with the barrier and the metatable-cache reset the interpreter's stores make.
void table_set(kez_State *L, Table *t, const Value &key, const Value &v) {
  copy_value(kezH_set(L, t, &key), &v);
  kezC_barrierback(L, t, &v);
  t->absent_events = 0;
}

void table_set_field(kez_State *L, Table *t, const char *name, const Value &v) {
  KString *key = new_string(L, name);
  table_set(L, t, object_value(key), v);
  pop(L, 1);
}

const Value *table_get(Table *t, const Value &key) { return kezH_get(t, &key); }

// What the host API does when it sets a metatable.
template <typename T>
void set_metatable(kez_State *L, T *o, Table *mt) {
  o->metatable = mt;
  kezC_objbarrier(L, to_gc(o), to_gc(mt));
  kezC_checkfinalizer(L, to_gc(o), mt);
}

Table *registry(kez_State *L) { return as_table(&L->global->registry); }

// Anchors a value in the registry under an integer key (far from the registry's own keys).
void anchor(kez_State *L, kez_Integer slot, const Value &v) {
  table_set(L, registry(L), int_value(1000 + slot), v);
}
void unanchor(kez_State *L, kez_Integer slot) { anchor(L, slot, Value{}); }
const Value *anchored(kez_State *L, kez_Integer slot) {
  return kezH_getint(registry(L), 1000 + slot);
}

int no_op(kez_State *) { return 0; }

void full_collect(kez_State *L) { kez_gc(L, KEZ_GC_COLLECT, 0); }

// Memory in use once what a test leaves behind for good exists: the registry entries of the
// anchors and the call record that a finalizer call keeps for reuse. Freeing everything the
// test made afterwards must come back to it.
size_t baseline(TestState &s) {
  kez_State *L = s.L;
  for (int slot = 0; slot < 4; slot++) anchor(L, slot, int_value(0));
  set_light_host_function(L->top++, no_op);
  kezD_callnoyield(L, L->top - 1, 0);
  full_collect(L);
  return s.log.in_use;
}

int entry_count(Table *t) {
  int n = 0;
  for (u32 i = 0; i < t->array_size; i++) n += !is_nil(&t->array[i]);
  if (!has_dummy_hash(t))
    for (size_t i = 0; i < node_count(t); i++) n += !is_nil(&t->nodes[i].value);
  return n;
}

// Runs basic steps until one ends a cycle.
int steps_to_end_cycle(kez_State *L) {
  int steps = 1;
  while (kez_gc(L, KEZ_GC_STEP, 0) == 0 && steps < 100000) steps++;
  return steps;
}

bool on_list(GCHeader *list, const GCHeader *o) {
  for (; list; list = list->next)
    if (list == o) return true;
  return false;
}

// A table that identifies itself: t[1] = id, t[2] = a string made from id.
struct TagText {
  char text[32];
  explicit TagText(kez_Integer id) {
    std::snprintf(text, sizeof text, "object %d", static_cast<int>(id));
  }
};

Table *new_tagged(kez_State *L, kez_Integer id) {
  Table *t = new_table(L);
  TagText text(id);
  table_set(L, t, int_value(1), int_value(id));
  table_set(L, t, int_value(2), object_value(new_string(L, text.text)));
  pop(L, 1);
  return t;
}

bool is_tagged(Table *t, kez_Integer id) {
  const Value *v = kezH_getint(t, 1);
  const Value *s = kezH_getint(t, 2);
  return is_integer(v) && as_integer(v) == id && is_string(s) &&
         std::strcmp(value_chars(s), TagText(id).text) == 0;
}

bool is_tagged_table(const Value *v) {
  const Value *id = kezH_getint(as_table(v), 1);
  return is_integer(id) && is_tagged(as_table(v), as_integer(id));
}

// ---- Finalizers used by the tests -------------------------------------------------------------

struct FinalizerLog {
  int calls = 0;
  kez_Integer ids[64] = {};
  u32 per_step[64] = {};  // finalizers_per_step seen by each call
};
FinalizerLog finalized;

kez_Integer id_of_argument(kez_State *L) {
  const Value *arg = L->frame->func + 1;
  if (!is_table(arg)) return -1;
  const Value *id = kezH_getint(as_table(arg), 1);
  return is_integer(id) ? as_integer(id) : -1;
}

int record_finalizer(kez_State *L) {
  if (finalized.calls < 64) {
    finalized.ids[finalized.calls] = id_of_argument(L);
    finalized.per_step[finalized.calls] = L->global->finalizers_per_step;
  }
  finalized.calls++;
  return 0;
}

// Stores its object into the registry: the object comes back to life.
int resurrecting_finalizer(kez_State *L) {
  record_finalizer(L);
  anchor(L, 0, *(L->frame->func + 1));
  return 0;
}

int failing_with_string(kez_State *L) {
  record_finalizer(L);
  new_string(L, "boom");
  kezD_throw(L, KEZ_STATUS_RUNTIME_ERROR);
}

int failing_with_table(kez_State *L) {
  record_finalizer(L);
  new_table(L);
  kezD_throw(L, KEZ_STATUS_RUNTIME_ERROR);
}

int allocating_finalizer(kez_State *L) {
  record_finalizer(L);
  new_table(L);
  return 0;
}

int failing_with_memory_error(kez_State *L) {
  record_finalizer(L);
  kezD_throw(L, KEZ_STATUS_MEMORY_ERROR);
}

// A metatable whose "__gc" is f (nothing when f is null), anchored on the stack.
Table *gc_metatable(kez_State *L, kez_CFunction f) {
  Table *mt = new_table(L);
  if (f) {
    Value v;
    set_light_host_function(&v, f);
    table_set_field(L, mt, "__gc", v);
  }
  return mt;
}

// Pushes count tagged tables with ids from first, each with the metatable mt.
void push_finalizable(kez_State *L, Table *mt, kez_Integer first, int count) {
  for (int i = 0; i < count; i++) set_metatable(L, new_tagged(L, first + i), mt);
}

// A weak table with the given "__mode", anchored on the stack.
Table *weak_table(kez_State *L, const char *mode) {
  Table *t = new_table(L);
  Table *mt = new_table(L);
  table_set_field(L, mt, "__mode", object_value(new_string(L, mode)));
  pop(L, 1);
  set_metatable(L, t, mt);
  pop(L, 1);
  return t;
}

}  // namespace

// ---- Freeing and keeping ------------------------------------------------------------------------

TEST(unreachable_objects_are_freed_by_full_and_incremental_cycles) {
  TestState s;
  kez_State *L = s.L;
  const size_t before = baseline(s);
  for (int by_steps = 0; by_steps < 2; by_steps++) {
    kez_gc(L, KEZ_GC_STOP, 0);  // the garbage piles up first
    for (int i = 0; i < 50; i++) {
      Table *t = new_tagged(L, i);
      Userdata *u = kezS_newudata(L, 100);
      push(L, object_value(u));
      u->metatable = t;
      HostClosure *c = kezF_newCclosure(L, 2);
      push(L, object_value(c));
      copy_value(&c->upvalues[0], L->top - 2);
      set_object(&c->upvalues[1], kezS_createlngstrobj(L, 200));
      ScriptClosure *f = kezF_newLclosure(L, 1);
      push(L, object_value(f));
      f->proto = kezF_newproto(L);
      kezF_initupvals(L, f);
      copy_value(f->upvalues[0]->value_ptr, L->top - 2);
      kez_newthread(L);
      pop(L, 5);
    }
    kez_gc(L, KEZ_GC_RESTART, 0);
    CHECK(s.log.in_use > before + 50 * 500);
    if (by_steps) {
      steps_to_end_cycle(L);  // the cycle under way may have started before the garbage
      steps_to_end_cycle(L);
    } else {
      full_collect(L);
    }
    CHECK_MSG(s.log.in_use == before, "by steps %d: %zu bytes in use, %zu before", by_steps,
              s.log.in_use, before);
  }
}

TEST(reachable_objects_survive_many_cycles_and_steps) {
  TestState s;
  kez_State *L = s.L;
  Table *root = new_table(L);
  anchor(L, 1, object_value(root));
  pop(L, 1);
  // A userdata whose metatable and chain of user values are reachable only through it.
  Userdata *u = kezS_newudata(L, 8);
  push(L, object_value(u));
  table_set(L, root, int_value(1), object_value(u));
  pop(L, 1);
  set_metatable(L, u, new_tagged(L, 100));
  pop(L, 1);
  Userdata *inner = kezS_newudata(L, 8);
  u->user_value_tag = static_cast<u8>(TAG_USERDATA);
  u->user_value.object = to_gc(inner);
  inner->user_value_tag = static_cast<u8>(TAG_TABLE);
  inner->user_value.object = to_gc(new_tagged(L, 101));
  pop(L, 1);
  // A host closure and a script closure with a prototype, holding tagged tables.
  HostClosure *c = kezF_newCclosure(L, 1);
  push(L, object_value(c));
  table_set(L, root, int_value(2), object_value(c));
  pop(L, 1);
  set_object(&c->upvalues[0], new_tagged(L, 102));
  pop(L, 1);
  ScriptClosure *f = kezF_newLclosure(L, 1);
  push(L, object_value(f));
  table_set(L, root, int_value(3), object_value(f));
  pop(L, 1);
  Prototype *p = kezF_newproto(L);
  f->proto = p;
  kezM_reallocvector(L, p->constants, 0, 1);
  p->constant_count = 1;
  set_object(&p->constants[0], new_tagged(L, 103));
  pop(L, 1);
  p->source = new_string(L, "=source of the prototype");
  pop(L, 1);
  kezF_initupvals(L, f);
  set_object(f->upvalues[0]->value_ptr, new_tagged(L, 104));
  pop(L, 1);

  for (int round = 0; round < 20; round++) {
    for (int i = 0; i < 7; i++) kez_gc(L, KEZ_GC_STEP, 0);
    if (round % 5 == 0) full_collect(L);
    bool intact = as_table(anchored(L, 1)) == root && is_tagged(u->metatable, 100) &&
                  is_tagged(gc_as<Table>(inner->user_value.object), 101) &&
                  is_tagged(as_table(&c->upvalues[0]), 102) &&
                  is_tagged(as_table(&p->constants[0]), 103) &&
                  is_tagged(as_table(f->upvalues[0]->value_ptr), 104) &&
                  std::strcmp(string_chars(p->source), "=source of the prototype") == 0;
    CHECK_MSG(intact, "round %d", round);
  }
}

TEST(prototype_cache_does_not_keep_its_closure_alive) {
  TestState s;
  kez_State *L = s.L;
  ScriptClosure *kept = kezF_newLclosure(L, 0);
  push(L, object_value(kept));
  kept->proto = kezF_newproto(L);
  ScriptClosure *cached = kezF_newLclosure(L, 0);
  cached->proto = kept->proto;
  kept->proto->closure_cache = cached;  // reachable only through the cache
  full_collect(L);
  CHECK(kept->proto->closure_cache == nullptr);
  kept->proto->closure_cache = kept;  // a reachable closure stays cached
  full_collect(L);
  CHECK(kept->proto->closure_cache == kept);
}

TEST(open_upvalues_of_an_unreachable_thread_keep_their_values) {
  TestState s;
  kez_State *L = s.L;
  ScriptClosure *f = kezF_newLclosure(L, 1);
  anchor(L, 1, object_value(f));
  kez_State *co = kez_newthread(L);
  Table *value = new_tagged(co, 7);  // lives only in the coroutine's slot
  f->upvalues[0] = kezF_findupval(co, co->top - 1);
  f->upvalues[0]->refcount++;
  // A value above the top is dead: the atomic phase clears such slots.
  set_object(co->top, kezH_new(L));
  full_collect(L);
  CHECK(is_nil(co->top));  // (the stack may have moved: it was trimmed)
  pop(L, 1);  // drop the coroutine: its cell stays open until the thread is freed
  full_collect(L);
  Upvalue *uv = f->upvalues[0];
  CHECK(!upvalue_is_open(uv));
  CHECK(as_table(uv->value_ptr) == value && on_list(L->global->all_objects, to_gc(value)));
  CHECK(is_tagged(value, 7));
  full_collect(L);  // and the value survives later cycles through the closed cell
  CHECK(is_tagged(as_table(uv->value_ptr), 7));
}

// Closing frees objects in list order; a thread freed after the value of one of its open
// cells must not have the closing of that cell reach the freed value, even when the close
// comes in the middle of marking.
TEST(close_in_the_middle_of_marking) {
  TestState s;
  kez_State *L = s.L;
  ScriptClosure *f = kezF_newLclosure(L, 1);  // older than the thread: freed after it
  anchor(L, 1, object_value(f));
  kez_State *co = kez_newthread(L);
  Table *value = new_tagged(co, 1);  // newer than the thread: freed before it
  f->upvalues[0] = kezF_findupval(co, co->top - 1);
  f->upvalues[0]->refcount++;
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PROPAGATE));
  CHECK(is_white(to_gc(value)));
}

// A thread that marking reaches only in the atomic phase (here through an object that is
// about to be finalized) goes back on the list of threads with open cells, so that the cells'
// values are still looked after once the thread becomes unreachable for good.
TEST(thread_reached_late_keeps_its_open_cells_listed) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  ScriptClosure *f = kezF_newLclosure(L, 1);
  anchor(L, 1, object_value(f));
  Table *mt = gc_metatable(L, record_finalizer);
  Table *holder = new_tagged(L, 1);
  kez_State *co = kez_newthread(L);
  table_set(L, holder, int_value(3), object_value(co));
  set_metatable(L, holder, mt);
  Table *value = new_tagged(co, 2);  // only in the coroutine's slot
  f->upvalues[0] = kezF_findupval(co, co->top - 1);
  f->upvalues[0]->refcount++;
  pop(L, 2);  // the holder and the coroutine
  full_collect(L);
  CHECK_EQ(finalized.calls, 1);
  CHECK(co->next_with_upvalues != co);  // relinked after being dropped
  full_collect(L);  // now the coroutine is freed, closing the cell
  Upvalue *uv = f->upvalues[0];
  CHECK(!upvalue_is_open(uv) && as_table(uv->value_ptr) == value);
  CHECK(on_list(L->global->all_objects, to_gc(value)) && is_tagged(value, 2));
}

// An object registered for finalization right after the sweep passed it: the sweep must go
// on along all_objects, not along the list the object moved to.
TEST(finalizer_registered_just_behind_the_sweep) {
  TestState s;
  kez_State *L = s.L;
  Table *kept = new_tagged(L, 1);
  anchor(L, 1, object_value(kept));
  Table *mt = gc_metatable(L, record_finalizer);
  Table *t = new_table(L);  // the newest object: the sweep starts with it
  full_collect(L);
  kezC_runtilstate(L, gc_state_bit(GC_STATE_SWEEP_ALL));
  CHECK(L->global->sweep_position == &to_gc(t)->next);
  set_metatable(L, t, mt);
  CHECK(on_list(L->global->finalizable, to_gc(t)));
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE));
  // Whatever the sweep skipped would stay black: the next marking would not traverse it
  // and would miss what is stored into it now.
  Table *later = new_tagged(L, 2);
  table_set(L, kept, int_value(3), object_value(later));
  pop(L, 1);
  full_collect(L);
  CHECK(on_list(L->global->all_objects, to_gc(later)) && is_tagged(later, 2));
}

// ---- Weak tables ------------------------------------------------------------------------------

TEST(weak_values_are_cleared_and_their_keys_die) {
  TestState s;
  kez_State *L = s.L;
  Table *w = weak_table(L, "v");
  Table *kept = new_tagged(L, 1);
  table_set(L, w, int_value(1), object_value(new_tagged(L, 2)));  // array part
  table_set(L, w, int_value(2), object_value(kept));
  pop(L, 1);
  table_set_field(L, w, "name", object_value(new_string(L, "a string value")));
  pop(L, 1);
  Table *dying_key = new_table(L);
  table_set(L, w, object_value(dying_key), object_value(new_table(L)));
  table_set(L, w, object_value(kept), int_value(42));
  pop(L, 2);
  full_collect(L);
  CHECK(is_nil(kezH_getint(w, 1)));
  full_collect(L);  // the next cycle finds the emptied entry's key unreachable
  CHECK(as_table(kezH_getint(w, 2)) == kept);
  CHECK(is_integer(table_get(w, object_value(kept))));
  CHECK_EQ(entry_count(w), 3);  // [2], "name", [kept]
  // The emptied entry keeps its node, with a dead key.
  int dead_keys = 0;
  for (size_t i = 0; i < node_count(w); i++) dead_keys += is_dead_key(node_key(&w->nodes[i]));
  CHECK_EQ(dead_keys, 1);
}

TEST(next_continues_over_a_key_that_died_during_the_traversal) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  anchor(L, 1, object_value(t));
  pop(L, 1);
  Table *key = new_table(L);  // held only by the traversal (on the stack)
  table_set(L, t, object_value(key), int_value(1));
  for (int i = 1; i <= 3; i++) table_set(L, t, int_value(i * 100), int_value(i));
  table_set(L, t, object_value(key), Value{});  // removed during the traversal
  // The table is traversed before the stack, so its empty entry gets a dead key.
  full_collect(L);
  bool died = false;
  for (size_t i = 0; i < node_count(t); i++) died |= is_dead_key(node_key(&t->nodes[i]));
  CHECK(died);
  int status = run_protected(L, [](kez_State *L) {
    Value *slot = L->top - 1;  // the key, then room for its value
    L->top++;
    while (kezH_next(L, as_table(anchored(L, 1)), slot)) {}
  });
  CHECK_EQ(status, KEZ_STATUS_OK);
}

TEST(ephemeron_chains_through_values_converge) {
  TestState s;
  kez_State *L = s.L;
  const size_t before = baseline(s);
  const int length = 12;
  for (int tables = 1; tables <= 2; tables++) {
    Table *e[2] = {weak_table(L, "k"), tables == 2 ? weak_table(L, "k") : nullptr};
    if (!e[1]) e[1] = e[0];
    // e[k_i] = {k_(i+1)}, with the links spread over the tables and inserted last to first,
    // so that marking has to go round several times.
    Table *first = new_table(L);
    Table *keys[length];
    keys[0] = first;
    for (int i = 1; i < length; i++) keys[i] = new_table(L);
    for (int i = length - 1; i >= 0; i--) {
      Table *value = new_tagged(L, i);
      if (i + 1 < length) table_set(L, value, int_value(3), object_value(keys[i + 1]));
      table_set(L, e[i % 2], object_value(keys[i]), object_value(value));
      pop(L, 1);
    }
    pop(L, length - 1);  // only the first key stays on the stack
    // A key reachable only through its own value is an unreachable key.
    Table *selfish = new_table(L);
    Table *its_value = new_table(L);
    table_set(L, its_value, int_value(1), object_value(selfish));
    table_set(L, e[0], object_value(selfish), object_value(its_value));
    pop(L, 2);
    full_collect(L);
    CHECK_EQ(entry_count(e[0]) + (tables == 2 ? entry_count(e[1]) : 0), length);
    for (int i = 0; i < length; i++)
      CHECK_MSG(is_tagged(as_table(table_get(e[i % 2], object_value(keys[i]))), i), "link %d", i);
    pop(L, 1);  // the first key goes: the whole chain is unreachable
    full_collect(L);
    CHECK_EQ(entry_count(e[0]) + entry_count(e[1]), 0);
    pop(L, tables);
  }
  full_collect(L);
  CHECK_EQ(s.log.in_use, before);
}

TEST(weak_tables_never_lose_strings_or_numbers) {
  TestState s;
  kez_State *L = s.L;
  struct Case {
    const char *mode;
    bool cleared_object_value;  // an entry "x" -> (new table) is removed
    bool cleared_object_key;    // an entry (new table) -> 1 is removed
  };
  const Case cases[] = {{"k", false, true}, {"v", true, false}, {"kv", true, true}};
  for (const Case &c : cases) {
    Table *w = weak_table(L, c.mode);
    table_set_field(L, w, "string", object_value(new_string(L, "string value")));
    pop(L, 1);
    table_set(L, w, int_value(7), object_value(new_string(L, "a long string value, longer than forty bytes")));
    pop(L, 1);
    table_set(L, w, int_value(8), int_value(8));
    table_set_field(L, w, "x", object_value(new_table(L)));
    pop(L, 1);
    table_set(L, w, object_value(new_table(L)), int_value(1));
    pop(L, 1);
    full_collect(L);
    KString *x = new_string(L, "x");
    KString *key = new_string(L, "string");
    CHECK_MSG(is_string(table_get(w, object_value(key))), "mode %s", c.mode);
    CHECK_MSG(is_string(kezH_getint(w, 7)), "mode %s", c.mode);
    CHECK_MSG(is_integer(kezH_getint(w, 8)), "mode %s", c.mode);
    CHECK_MSG(is_nil(table_get(w, object_value(x))) == c.cleared_object_value, "mode %s",
              c.mode);
    int expected = 3 + !c.cleared_object_value + !c.cleared_object_key;
    CHECK_MSG(entry_count(w) == expected, "mode %s: %d entries", c.mode, entry_count(w));
    pop(L, 3);
  }
}

// An entry emptied by the program keeps its key until a collection finds the key unreachable
// and makes it a dead key, which refers to nothing: a key left as it was would point to a
// freed object (and a long string key would be compared by content on lookups).
TEST(emptied_entries_of_weak_tables_get_dead_keys) {
  TestState s;
  kez_State *L = s.L;
  const char *modes[] = {"k", "v", "kv"};
  for (const char *mode : modes) {
    Table *w = weak_table(L, mode);
    KString *key = kezS_createlngstrobj(L, 50);
    std::memset(string_chars(key), 'k', 50);
    table_set(L, w, object_value(key), int_value(1));
    table_set(L, w, object_value(key), Value{});
    full_collect(L);
    int dead_keys = 0;
    for (size_t i = 0; i < node_count(w); i++) dead_keys += is_dead_key(node_key(&w->nodes[i]));
    CHECK_MSG(dead_keys == 1, "mode %s", mode);
    pop(L, 1);
  }
}

// ---- Finalizers -------------------------------------------------------------------------------

TEST(finalizers_run_in_reverse_order_of_registration) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  Table *mt = gc_metatable(L, record_finalizer);
  push_finalizable(L, mt, 1, 5);
  pop(L, 5);
  full_collect(L);  // finalizers of unreachable objects run before it returns
  CHECK_EQ(finalized.calls, 5);
  for (int i = 0; i < 5; i++) CHECK_EQ(finalized.ids[i], 5 - i);
  full_collect(L);  // finalized objects are ordinary garbage now
  CHECK_EQ(finalized.calls, 5);
}

TEST(finalizer_count_per_step_doubles) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  Table *mt = gc_metatable(L, record_finalizer);
  push_finalizable(L, mt, 1, 7);
  pop(L, 7);
  full_collect(L);
  const u32 expected[7] = {1, 2, 2, 4, 4, 4, 4};
  CHECK_EQ(finalized.calls, 7);
  for (int i = 0; i < 7; i++) CHECK_MSG(finalized.per_step[i] == expected[i], "call %d", i);
  CHECK_EQ(L->global->finalizers_per_step, 0u);
}

TEST(only_a_metatable_with_gc_at_the_time_it_is_set_registers) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  Table *late = gc_metatable(L, nullptr);
  Table *t = new_tagged(L, 1);
  set_metatable(L, t, late);
  CHECK(!is_finalizable(to_gc(t)));
  Value f;
  set_light_host_function(&f, record_finalizer);
  table_set_field(L, late, "__gc", f);
  set_metatable(L, new_tagged(L, 2), late);  // with the field there, this one registers
  pop(L, 2);
  full_collect(L);
  CHECK_EQ(finalized.calls, 1);
  CHECK_EQ(finalized.ids[0], 2);
  // Userdata are finalized too.
  Userdata *u = kezS_newudata(L, 4);
  push(L, object_value(u));
  set_metatable(L, u, late);
  CHECK(is_finalizable(to_gc(u)) && on_list(L->global->finalizable, to_gc(u)));
  pop(L, 1);
  full_collect(L);
  CHECK_EQ(finalized.calls, 2);
  CHECK_EQ(finalized.ids[1], -1);
}

TEST(resurrected_object_lives_until_unreachable_again) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  const size_t before = baseline(s);
  Table *mt = gc_metatable(L, resurrecting_finalizer);
  Table *weak_values = weak_table(L, "v");
  Table *weak_keys = weak_table(L, "k");
  anchor(L, 1, object_value(mt));
  anchor(L, 2, object_value(weak_values));
  anchor(L, 3, object_value(weak_keys));
  pop(L, 3);
  Table *t = new_tagged(L, 9);
  table_set(L, t, int_value(3), object_value(new_tagged(L, 10)));  // reached only through t
  pop(L, 1);
  set_metatable(L, t, mt);
  table_set(L, weak_values, int_value(1), object_value(t));
  table_set(L, weak_keys, object_value(t), int_value(1));
  pop(L, 1);
  full_collect(L);
  CHECK_EQ(finalized.calls, 1);
  CHECK(as_table(anchored(L, 0)) == t);
  CHECK(is_tagged(t, 9) && is_tagged(as_table(kezH_getint(t, 3)), 10));
  // Weak values are cleared before finalizable objects are resurrected, weak keys after.
  CHECK(is_nil(kezH_getint(weak_values, 1)));
  CHECK(is_integer(table_get(weak_keys, object_value(t))));
  full_collect(L);
  CHECK_EQ(finalized.calls, 1);  // no second finalization
  unanchor(L, 0);
  full_collect(L);
  CHECK_EQ(entry_count(weak_keys), 0);
  unanchor(L, 1);
  unanchor(L, 2);
  unanchor(L, 3);
  full_collect(L);
  CHECK_EQ(finalized.calls, 1);
  CHECK_EQ(s.log.in_use, before);
}

TEST(finalizer_errors_become_finalizer_errors) {
  struct Case {
    kez_CFunction finalizer;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {failing_with_string, KEZ_STATUS_FINALIZER_ERROR, "error in __gc metamethod (boom)"},
      {failing_with_table, KEZ_STATUS_FINALIZER_ERROR, "error in __gc metamethod (no message)"},
      {failing_with_memory_error, KEZ_STATUS_MEMORY_ERROR, "not enough memory"},
  };
  for (const Case &c : cases) {
    for (int by_steps = 0; by_steps < 2; by_steps++) {
      TestState s;
      kez_State *L = s.L;
      finalized = FinalizerLog{};
      push_finalizable(L, gc_metatable(L, c.finalizer), 1, 1);
      pop(L, 2);
      int status = by_steps ? run_protected(L, [](kez_State *L) { steps_to_end_cycle(L); })
                            : run_protected(L, full_collect);
      CHECK_MSG(status == c.status, "%s: status %d", c.message, status);
      CHECK_MSG(std::strcmp(top_text(L), c.message) == 0, "got %s", top_text(L));
      kez_settop(L, 0);
      full_collect(L);  // the object stays finalized: its finalizer never runs again
      CHECK_EQ(finalized.calls, 1);
    }
  }
}

TEST(close_runs_pending_finalizers_and_ignores_their_errors) {
  finalized = FinalizerLog{};
  {
    TestState s;
    kez_State *L = s.L;
    push_finalizable(L, gc_metatable(L, record_finalizer), 1, 2);
    push_finalizable(L, gc_metatable(L, failing_with_string), 3, 1);
    push_finalizable(L, gc_metatable(L, record_finalizer), 4, 1);
    anchor(L, 1, *(L->top - 1));  // reachable ones are finalized at close too
  }
  CHECK_EQ(finalized.calls, 4);
  const kez_Integer expected[4] = {4, 3, 2, 1};
  for (int i = 0; i < 4; i++) CHECK_EQ(finalized.ids[i], expected[i]);
}

// ---- Emergency collections --------------------------------------------------------------------

// A finalizer's failed allocation runs an emergency collection inside the full one, and that
// leaves the finalizer phase early: the full collection still runs the others before it returns.
TEST(full_collection_runs_every_finalizer_when_one_fails_to_allocate) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  Table *mt = gc_metatable(L, allocating_finalizer);
  push_finalizable(L, mt, 1, 4);
  pop(L, 4);
  s.log.fail_at = s.log.requests + 1;  // the first finalizer's table; the retry succeeds
  full_collect(L);
  s.log.fail_at = 0;
  CHECK_EQ(finalized.calls, 4);
}

TEST(failed_allocation_runs_an_emergency_collection_without_finalizers_or_trimming) {
  TestState s;
  kez_State *L = s.L;
  finalized = FinalizerLog{};
  push_finalizable(L, gc_metatable(L, record_finalizer), 1, 1);
  for (int i = 0; i < 20; i++) kezS_createlngstrobj(L, 1000);  // garbage
  for (int i = 0; i < 200; i++) {  // garbage that grows the string table
    char text[16];
    std::snprintf(text, sizeof text, "s%d", i);
    kezS_new(L, text);
  }
  kezD_growstack(L, 2000);  // a grown stack, idle above the top
  int grown_stack = L->stack_size;
  int string_buckets = L->global->strings.size;
  pop(L, 2);
  size_t before = s.log.in_use;
  s.log.fail_at = s.log.requests + 1;  // the next request fails once
  new_table(L);
  s.log.fail_at = 0;
  CHECK(s.log.in_use < before - 20 * 1000);
  CHECK_EQ(finalized.calls, 0);
  CHECK(L->global->to_be_finalized != nullptr);
  CHECK_EQ(L->stack_size, grown_stack);
  CHECK_EQ(L->global->strings.size, string_buckets);
  CHECK_EQ(L->global->gc_kind, GC_KIND_NORMAL);
  full_collect(L);  // a normal cycle runs the finalizer left over and trims the stack
  CHECK_EQ(finalized.calls, 1);
  CHECK(L->stack_size < grown_stack);
  CHECK_EQ(L->global->strings.size, string_buckets / 2);
}

// Every allocation of a collector-heavy workload fails in turn (once, or from then on): each
// run ends in success or a memory error, and closing returns every byte.
TEST(allocation_failures_anywhere_in_a_collecting_workload) {
  auto workload = [](kez_State *L) {
    Table *mt = gc_metatable(L, resurrecting_finalizer);
    Table *w = weak_table(L, "k");
    for (int i = 0; i < 6; i++) {
      Table *t = new_tagged(L, i);
      set_metatable(L, t, mt);
      table_set(L, w, object_value(t), object_value(new_tagged(L, 100 + i)));
      pop(L, 2);
      kez_gc(L, KEZ_GC_STEP, 0);
    }
    full_collect(L);
    kez_pushstring(L, "a short string");
    kez_newuserdata(L, 100);
    full_collect(L);
  };
  for (int onwards = 0; onwards < 2; onwards++) {
    bool finished = false;
    for (unsigned long n = 1; !finished && n < 5000; n++) {
      TestState s;
      kez_State *L = s.L;
      finalized = FinalizerLog{};
      s.log.fail_at = s.log.requests + n;
      s.log.fail_onwards = onwards;
      int status = run_protected(L, workload);
      CHECK_MSG(status == KEZ_STATUS_OK || status == KEZ_STATUS_MEMORY_ERROR,
                "failing at %lu%s: status %d", n, onwards ? " onwards" : "", status);
      finished = status == KEZ_STATUS_OK && s.log.requests < s.log.fail_at;
    }
    CHECK_MSG(finished, "onwards %d", onwards);
  }
}

// ---- kez_gc -----------------------------------------------------------------------------------

TEST(gc_count_reports_the_bytes_in_use) {
  TestState s;
  kez_State *L = s.L;
  for (int i = 0; i < 2; i++) {
    size_t in_use = static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT, 0)) * 1024 +
                    static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT_BYTES, 0));
    CHECK_EQ(in_use, s.log.in_use);
    kezS_createlngstrobj(L, 5000);
  }
}

TEST(gc_step_reports_the_end_of_a_cycle) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);  // enough live data that one step cannot do a whole cycle
  for (int i = 1; i <= 1000; i++) table_set(L, t, int_value(i), object_value(kezH_new(L)));
  full_collect(L);
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, 0), 0);  // starts a cycle
  CHECK(L->global->gc_state != GC_STATE_PAUSE);
  CHECK(steps_to_end_cycle(L) < 1000);
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
  // With data: that many kilobytes of debt are paid; a negative amount runs nothing.
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, -100), 0);
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, 100000), 1);
  // A requested step runs while the collector is stopped, and leaves it stopped.
  kez_gc(L, KEZ_GC_STOP, 0);
  CHECK_EQ(kez_gc(L, KEZ_GC_STEP, 100000), 1);
  CHECK_EQ(kez_gc(L, KEZ_GC_IS_RUNNING, 0), 0);
  kezE_setdebt(L->global, 100);
  kezC_step(L);  // a stopped collector only puts its next try off
  CHECK_EQ(L->global->gc_debt, GC_STOPPED_DEBT);
  CHECK_EQ(L->global->gc_state, GC_STATE_PAUSE);
}

TEST(step_multiplier_sets_the_work_per_step) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  for (int i = 1; i <= 2000; i++) table_set(L, t, int_value(i), object_value(kezH_new(L)));
  // Each request adds one kilobyte of debt: the multiplier says how much work that buys.
  int requests[2];
  const int multipliers[2] = {100, 1000};
  for (int i = 0; i < 2; i++) {
    kez_gc(L, KEZ_GC_SET_STEP_MULTIPLIER, multipliers[i]);
    full_collect(L);
    kez_gc(L, KEZ_GC_RESTART, 0);  // no credit left from the collection
    requests[i] = 1;
    while (kez_gc(L, KEZ_GC_STEP, 1) == 0 && requests[i] < 100000) requests[i]++;
  }
  CHECK_MSG(requests[1] * 3 < requests[0], "%d requests at 100, %d at 1000", requests[0],
            requests[1]);
}

#ifndef KEZ_GC_STRESS  // there every check is a full collection, whatever the debt
TEST(pause_sets_when_the_next_cycle_starts) {
  const int pauses[] = {150, 300};
  for (int pause : pauses) {
    TestState s;
    kez_State *L = s.L;
    Table *t = new_table(L);  // some live data, so the estimate is not just the state
    for (int i = 1; i <= 500; i++) table_set(L, t, int_value(i), object_value(kezH_new(L)));
    kez_gc(L, KEZ_GC_SET_PAUSE, pause);
    full_collect(L);
    const double live = static_cast<double>(s.log.in_use);
    while (L->global->gc_state == GC_STATE_PAUSE && s.log.in_use < 10 * live) {
      kez_pushlstring(L, "garbage that is at least this long, to be long", 47);
      pop(L, 1);
    }
    double ratio = static_cast<double>(s.log.in_use) / live;
    CHECK_MSG(ratio > pause / 100.0 - 0.05 && ratio < pause / 100.0 + 0.05,
              "pause %d: a cycle started at %.2f times the live memory", pause, ratio);
  }
}
#endif

// ---- Trimming ---------------------------------------------------------------------------------

TEST(string_table_halves_at_each_normal_cycle_while_sparse) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  for (int i = 0; i < 600; i++) {
    char text[16];
    std::snprintf(text, sizeof text, "s%d", i);
    table_set(L, t, int_value(i + 1), object_value(new_string(L, text)));
    pop(L, 1);
  }
  StringTable *strings = &L->global->strings;
  CHECK_EQ(strings->size, 1024);
  full_collect(L);
  CHECK_EQ(strings->size, 1024);  // still in use
  pop(L, 1);
  // One halving per cycle, judged on the count left after the sweep, while it is below a
  // quarter of the buckets.
  for (int cycle = 0; cycle < 6; cycle++) {
    int size = strings->size;
    full_collect(L);
    int expected = strings->count < size / 4 ? size / 2 : size;
    CHECK_MSG(strings->size == expected, "cycle %d: %d buckets for %d strings", cycle,
              strings->size, strings->count);
  }
  CHECK(strings->size <= 256 && strings->count >= strings->size / 4);
}

TEST(collection_trims_a_deep_stack_and_halves_idle_call_records) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = kez_newthread(L);
  kezD_growstack(co, 5000);
  for (int i = 0; i < 64; i++) kezD_enterframe(co);  // a deep call chain...
  co->frame = &co->base_frame;                       // ... that has returned
  constexpr int allocated = 64 - INLINE_FRAMES;      // the thread's own records stay
  CHECK_EQ(co->frame_count, allocated);
  CHECK(co->stack_size > 5000);
  full_collect(L);
  CHECK_EQ(co->frame_count, allocated - allocated / 2);
  CHECK(co->stack_size < 100);
  full_collect(L);
  constexpr int after_one = allocated - allocated / 2;
  CHECK_EQ(co->frame_count, after_one - after_one / 2);
  pop(L, 1);
}

// ---- Barriers ---------------------------------------------------------------------------------

// Marking has reached everything: every reachable table is black. Stores of new objects into
// black objects must keep those objects alive through the rest of the cycle.
TEST(barriers_keep_objects_stored_into_black_ones) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  HostClosure *c = kezF_newCclosure(L, 1);
  push(L, object_value(c));
  Userdata *u = kezS_newudata(L, 4);
  push(L, object_value(u));
  ScriptClosure *f = kezF_newLclosure(L, 1);
  push(L, object_value(f));
  kezF_initupvals(L, f);
  ScriptClosure *g_open = kezF_newLclosure(L, 1);
  push(L, object_value(g_open));
  ptrdiff_t local = save_stack(L, L->top);  // the collection trims (moves) the stack
  set_nil(L->top++);
  g_open->upvalues[0] = kezF_findupval(L, restore_stack(L, local));
  g_open->upvalues[0]->refcount++;
  full_collect(L);
  kezC_runtilstate(L, gc_state_bit(GC_STATE_ATOMIC));
  CHECK(is_black(to_gc(t)) && is_black(to_gc(c)) && is_black(to_gc(u)) && is_black(to_gc(f)));
  Table *stored[6];
  for (int i = 0; i < 6; i++) stored[i] = new_tagged(L, i);
  // A new key and a new value in a black table (backward barrier).
  table_set(L, t, object_value(stored[0]), object_value(stored[1]));
  // A host closure's upvalue (forward barrier).
  set_object(&c->upvalues[0], stored[2]);
  kezC_barrier(L, to_gc(c), &c->upvalues[0]);
  // A userdata's metatable (forward barrier on an object).
  set_metatable(L, u, stored[3]);
  // A closed cell of a black closure (upvalue barrier).
  set_object(f->upvalues[0]->value_ptr, stored[4]);
  kezC_upvalbarrier(L, f->upvalues[0]);
  // An open cell closed after marking the closure: its value leaves the stack.
  set_object(restore_stack(L, local), stored[5]);
  kezF_close(L, restore_stack(L, local));
  L->top = restore_stack(L, local);  // the variable's scope ends, and the new tables leave the stack
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE));
  for (int i = 0; i < 6; i++)
    CHECK_MSG(on_list(L->global->all_objects, to_gc(stored[i])) && is_tagged(stored[i], i),
              "store %d", i);
  full_collect(L);
  CHECK(as_table(table_get(t, object_value(stored[0]))) == stored[1]);
  CHECK(as_table(&c->upvalues[0]) == stored[2] && u->metatable == stored[3]);
  CHECK(as_table(f->upvalues[0]->value_ptr) == stored[4]);
  CHECK(as_table(g_open->upvalues[0]->value_ptr) == stored[5]);
}

// During a sweep the forward barrier whitens the container instead, so that it needs no
// further barriers and survives the sweep.
TEST(forward_barrier_during_a_sweep_whitens_the_container) {
  TestState s;
  kez_State *L = s.L;
  HostClosure *c = kezF_newCclosure(L, 1);
  push(L, object_value(c));
  new_table(L);  // newer than the closure: the sweep starts with it and stops after it
  full_collect(L);
  kezC_runtilstate(L, gc_state_bit(GC_STATE_SWEEP_ALL));
  CHECK(is_black(to_gc(c)));
  set_object(&c->upvalues[0], new_tagged(L, 1));
  kezC_barrier(L, to_gc(c), &c->upvalues[0]);
  pop(L, 1);
  CHECK(is_white(to_gc(c)) && !is_dead(L->global, to_gc(c)));
  full_collect(L);
  CHECK(is_tagged(as_table(&c->upvalues[0]), 1));
}

// A mutator that keeps rewiring a graph of tables between small collector steps: any store
// into a black table without a barrier frees a reachable object, which the checks of the
// graph (and the sanitizers) catch.
TEST(incremental_steps_with_a_mutating_graph) {
  TestState s;
  kez_State *L = s.L;
  const size_t before = baseline(s);
  const int slots = 32;
  Table *root = new_table(L);
  anchor(L, 1, object_value(root));
  pop(L, 1);
  u32 seed = 12345;
  auto random = [&seed](u32 n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  kez_Integer next_id = 1;
  int cycles = 0;
  for (int round = 0; round < 3000; round++) {
    kez_Integer i = random(slots) + 1;
    const Value *slot = kezH_getint(root, i);
    switch (random(4)) {
      case 0: {  // a new subgraph
        Table *t = new_tagged(L, next_id++);
        table_set(L, t, int_value(3), object_value(new_tagged(L, next_id++)));
        pop(L, 1);
        table_set(L, root, int_value(i), object_value(t));
        pop(L, 1);
        break;
      }
      case 1:  // share a subgraph under another one
        if (is_table(slot)) {
          Value other = *kezH_getint(root, random(slots) + 1);
          table_set(L, as_table(slot), int_value(4), other);
        }
        break;
      case 2:  // a new object as a key of an old table
        if (is_table(slot)) {
          Table *key = new_tagged(L, next_id++);
          table_set(L, as_table(slot), object_value(key), int_value(1));
          pop(L, 1);
        }
        break;
      default: table_set(L, root, int_value(i), Value{}); break;
    }
    cycles += kez_gc(L, KEZ_GC_STEP, 0);
    if (round % 50 != 0) continue;
    bool intact = true;
    for (kez_Integer j = 1; j <= slots; j++) {
      const Value *v = kezH_getint(root, j);
      if (!is_table(v)) continue;
      Table *t = as_table(v);
      const Value *child = kezH_getint(t, 3);
      const Value *shared = kezH_getint(t, 4);
      intact &= is_tagged(t, as_integer(kezH_getint(t, 1))) && is_table(child) &&
                is_tagged(as_table(child), as_integer(kezH_getint(t, 1)) + 1) &&
                (!is_table(shared) || is_tagged_table(shared));
      for (size_t k = 0; !has_dummy_hash(t) && k < node_count(t); k++) {
        const Value *key = node_key(&t->nodes[k]);
        if (is_table(key)) intact &= is_tagged_table(key);
      }
    }
    CHECK_MSG(intact, "round %d", round);
  }
  CHECK(cycles > 3);
  unanchor(L, 1);
  for (int i = 0; i < 3; i++) full_collect(L);  // the string table halves once per cycle
  CHECK_EQ(s.log.in_use, before);
}

HARNESS_MAIN()
