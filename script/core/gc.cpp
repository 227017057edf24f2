// gc.cpp - the incremental collector: marking, traversal by kind, the atomic phase, sweeping,
// finalizers, full and emergency cycles, and the barriers.
#include "gc.h"

#include <cstring>
#include <initializer_list>

#include "calls.h"
#include "func.h"
#include "memory.h"
#include "strings.h"
#include "table.h"
#include "tagmethods.h"

namespace {

// The texts this file reports.
namespace message {
constexpr char FINALIZER_ERROR[] = "error in __gc metamethod (%s)";
}  // namespace message

// ---- Colours ----------------------------------------------------------------------------------

constexpr u8 COLOUR_BITS = MARK_WHITES | MARK_BLACK;

inline void white_to_gray(GCHeader *o) { o->marked &= static_cast<u8>(~MARK_WHITES); }
inline void black_to_gray(GCHeader *o) { o->marked &= static_cast<u8>(~MARK_BLACK); }
inline void gray_to_black(GCHeader *o) { o->marked |= MARK_BLACK; }

// Gives an object the current white, keeping its other bits.
inline void make_white(const GlobalState *g, GCHeader *o) {
  o->marked = static_cast<u8>((o->marked & ~COLOUR_BITS) | current_white(g));
}

inline bool value_is_white(const Value *v) { return is_collectable(v) && is_white(as_object(v)); }

inline void prefetch_for_write(const void *address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// ---- Gray lists -------------------------------------------------------------------------------

// The kinds that are traversed later each have a gray_link of their own.
GCHeader **gray_link_of(GCHeader *o) {
  switch (o->tag) {
    case object_tag(TAG_TABLE): return &gc_as<Table>(o)->gray_link;
    case object_tag(TAG_SCRIPT_CLOSURE): return &gc_as<ScriptClosure>(o)->gray_link;
    case object_tag(TAG_HOST_CLOSURE): return &gc_as<HostClosure>(o)->gray_link;
    case object_tag(TAG_THREAD): return &gc_as<kez_State>(o)->gray_link;
    default: return &gc_as<Prototype>(o)->gray_link;  // OBJECT_TAG_PROTO
  }
}

void link_gray(GCHeader *o, GCHeader **list) {
  *gray_link_of(o) = *list;
  *list = o;
}

template <typename T>
void link_gray(T *o, GCHeader **list) {
  link_gray(to_gc(o), list);
}

// ---- Marking ----------------------------------------------------------------------------------

// Makes a white object gray. Strings and userdata have nothing (or one value) to traverse,
// so they turn black at once; the other kinds wait on `gray`.
void mark_object(GlobalState *g, GCHeader *o);

template <typename T>
inline void mark_object_if_white(GlobalState *g, T *o) {
  if (o != nullptr && is_white(to_gc(o))) mark_object(g, to_gc(o));
}

inline void mark_value(GlobalState *g, const Value *v) {
  if (value_is_white(v)) mark_object(g, as_object(v));
}

void mark_object(GlobalState *g, GCHeader *o) {
  for (;;) {
    white_to_gray(o);
    switch (o->tag) {
      case object_tag(TAG_SHORT_STRING):
        gray_to_black(o);
        g->gc_traversed += string_object_size(gc_as<KString>(o)->short_length);
        return;
      case object_tag(TAG_LONG_STRING):
        gray_to_black(o);
        g->gc_traversed += string_object_size(gc_as<KString>(o)->u.long_length);
        return;
      case object_tag(TAG_USERDATA): {
        Userdata *u = gc_as<Userdata>(o);
        mark_object_if_white(g, u->metatable);
        gray_to_black(o);
        g->gc_traversed += userdata_object_size(u->length);
        if ((u->user_value_tag & COLLECTABLE_BIT) == 0 || !is_white(u->user_value.object)) return;
        o = u->user_value.object;  // a chain of user values is followed without recursion
        break;
      }
      default: link_gray(o, &g->gray); return;
    }
  }
}

void mark_type_metatables(GlobalState *g) {
  for (Table *mt : g->type_metatables) mark_object_if_white(g, mt);
}

void mark_being_finalized(GlobalState *g) {
  for (GCHeader *o = g->to_be_finalized; o; o = o->next) mark_object_if_white(g, o);
}

// Every root of the object graph. A cycle starts from all of them; the atomic phase marks
// them again, because the host changes them through the API and the running thread changes
// its stack, all without barriers.
void mark_roots(GlobalState *g, kez_State *thread, bool at_cycle_start) {
  // The main thread at the start, the running thread in the atomic phase: their stacks hold
  // the values the host and the running code are working on. The main thread is on no
  // object list and is never swept.
  mark_object_if_white(g, thread);
  // The registry: the globals, the main thread and every reference the host keeps.
  mark_value(g, &g->registry);
  // The metatables shared by all values of a basic type.
  mark_type_metatables(g);
  // Objects whose finalizer is due must stay whole until it has run. The atomic phase marks
  // them itself, once it has added the objects found unreachable in this cycle.
  if (at_cycle_start) mark_being_finalized(g);
}

// ---- Weak tables ------------------------------------------------------------------------------

size_t hash_node_count(const Table *t) { return has_dummy_hash(t) ? 0 : node_count(t); }

// Whether a weak entry holding v is removed: only objects not marked are. Strings are values
// and never removed: they are marked instead.
bool is_cleared(GlobalState *g, const Value *v) {
  if (!is_collectable(v)) return false;
  if (is_string(v)) {
    mark_object_if_white(g, as_object(v));
    return false;
  }
  return is_white(as_object(v));
}

// An empty entry keeps its key for a running `next`; once the key object is unmarked it
// becomes a dead key, which no longer keeps the object alive but still compares by address.
void clear_dead_key(Node *n) {
  if (value_is_white(node_key(n))) n->key.chained.tag = TYPE_DEADKEY;
}

struct WeakMode {
  bool keys;
  bool values;
};

// The "__mode" of a table's metatable, when it is a string naming 'k' or 'v'.
WeakMode weak_mode(GlobalState *g, Table *t) {
  const Value *mode = kezT_fasttm(t->metatable, MM_MODE, g->event_names[MM_MODE]);
  if (mode == nullptr || !is_string(mode)) return {false, false};
  const char *chars = value_chars(mode);
  size_t length = value_length(mode);
  return {std::memchr(chars, 'k', length) != nullptr, std::memchr(chars, 'v', length) != nullptr};
}

// Weak values, strong keys. The values are left for the atomic phase to clear; the table
// waits on a list until then.
void traverse_weak_values(GlobalState *g, Table *t) {
  bool may_clear = t->array_size > 0;  // array values are never looked at here
  for (Node *n = t->nodes, *end = n + hash_node_count(t); n < end; n++) {
    if (is_nil(&n->value)) {
      clear_dead_key(n);
    } else {
      mark_value(g, node_key(n));
      if (!may_clear && is_cleared(g, &n->value)) may_clear = true;
    }
  }
  if (g->gc_state == GC_STATE_PROPAGATE) link_gray(t, &g->gray_again);  // looked at again
  else if (may_clear) link_gray(t, &g->weak_values);
}

// Weak keys: a value is kept only while its key is reachable from elsewhere (an ephemeron).
// Returns whether anything was marked, which may make further keys reachable.
bool traverse_ephemeron(GlobalState *g, Table *t) {
  bool marked = false;
  bool may_clear = false;       // some key is unmarked
  bool white_to_white = false;  // some unmarked key holds an unmarked value
  for (u32 i = 0; i < t->array_size; i++) {
    if (value_is_white(&t->array[i])) {
      marked = true;
      mark_object(g, as_object(&t->array[i]));
    }
  }
  for (Node *n = t->nodes, *end = n + hash_node_count(t); n < end; n++) {
    if (is_nil(&n->value)) {
      clear_dead_key(n);
    } else if (is_cleared(g, node_key(n))) {
      may_clear = true;
      if (value_is_white(&n->value)) white_to_white = true;
    } else if (value_is_white(&n->value)) {
      marked = true;
      mark_object(g, as_object(&n->value));
    }
  }
  if (g->gc_state == GC_STATE_PROPAGATE) link_gray(t, &g->gray_again);
  else if (white_to_white) link_gray(t, &g->ephemerons);  // to converge in the atomic phase
  else if (may_clear) link_gray(t, &g->all_weak);
  return marked;
}

void traverse_strong_table(GlobalState *g, Table *t) {
  for (u32 i = 0; i < t->array_size; i++) mark_value(g, &t->array[i]);
  for (Node *n = t->nodes, *end = n + hash_node_count(t); n < end; n++) {
    if (is_nil(&n->value)) {
      clear_dead_key(n);
    } else {
      mark_value(g, node_key(n));
      mark_value(g, &n->value);
    }
  }
}

// ---- Traversal by kind ------------------------------------------------------------------------

size_t traverse_table(GlobalState *g, Table *t) {
  WeakMode mode = weak_mode(g, t);
  mark_object_if_white(g, t->metatable);
  if (mode.keys || mode.values) {
    black_to_gray(to_gc(t));  // weak tables stay gray: they are looked at again or cleared
    if (!mode.keys) traverse_weak_values(g, t);
    else if (!mode.values) traverse_ephemeron(g, t);
    else link_gray(t, &g->all_weak);  // nothing to mark: only cleared in the atomic phase
  } else {
    traverse_strong_table(g, t);
  }
  return sizeof(Table) + sizeof(Value) * t->array_size + sizeof(Node) * hash_node_count(t);
}

size_t traverse_script_closure(GlobalState *g, ScriptClosure *cl) {
  mark_object_if_white(g, cl->proto);
  for (int i = 0; i < cl->upvalue_count; i++) {
    Upvalue *uv = cl->upvalues[i];
    if (uv == nullptr) continue;
    // An open cell's value lives on its thread's stack, which is traversed anyway; the
    // atomic phase re-marks it only if that thread turns out unreachable.
    if (upvalue_is_open(uv) && g->gc_state != GC_STATE_INSIDE_ATOMIC) uv->u.open.touched = 1;
    else mark_value(g, uv->value_ptr);
  }
  return script_closure_size(cl->upvalue_count);
}

size_t traverse_host_closure(GlobalState *g, HostClosure *cl) {
  for (int i = 0; i < cl->upvalue_count; i++) mark_value(g, &cl->upvalues[i]);
  return host_closure_size(cl->upvalue_count);
}

size_t traverse_prototype(GlobalState *g, Prototype *p) {
  // The cache only saves work; it must not keep an otherwise dead closure alive.
  if (p->closure_cache && is_white(to_gc(p->closure_cache))) p->closure_cache = nullptr;
  mark_object_if_white(g, p->source);
  for (int i = 0; i < p->constant_count; i++) mark_value(g, &p->constants[i]);
  for (int i = 0; i < p->upvalue_desc_count; i++) mark_object_if_white(g, p->upvalue_descs[i].name);
  for (int i = 0; i < p->child_count; i++) mark_object_if_white(g, p->children[i]);
  for (int i = 0; i < p->locvar_count; i++) mark_object_if_white(g, p->locvars[i].name);
  return sizeof(Prototype) + sizeof(Instruction) * p->code_size +
         sizeof(Prototype *) * p->child_count + sizeof(Value) * p->constant_count +
         sizeof(int) * p->lineinfo_size + sizeof(LocalVarInfo) * p->locvar_count +
         sizeof(UpvalueDesc) * p->upvalue_desc_count;
}

bool in_upvalue_threads(const kez_State *th) { return th->next_with_upvalues != th; }

size_t traverse_thread(GlobalState *g, kez_State *th) {
  if (th->stack == nullptr) return 1;  // not built yet
  Value *slot = th->stack;
  for (; slot < th->top; slot++) mark_value(g, slot);
  if (g->gc_state == GC_STATE_INSIDE_ATOMIC) {
    // Slots above top are dead; clearing them keeps stale values from being seen as alive
    // by a later cycle once the stack grows over them again.
    for (Value *end = th->stack + th->stack_size; slot < end; slot++) set_nil(slot);
    if (!in_upvalue_threads(th) && th->open_upvalues != nullptr) {
      th->next_with_upvalues = g->threads_with_upvalues;  // dropped earlier, reached again
      g->threads_with_upvalues = th;
    }
  } else if (g->gc_kind != GC_KIND_EMERGENCY) {
    kezD_shrinkstack(th);  // an emergency may be inside a reallocation of this very stack
  }
  return sizeof(kez_State) + sizeof(Value) * th->stack_size + sizeof(CallFrame) * th->frame_count;
}

// Takes the head of `gray`, makes it black and marks what it refers to.
void propagate_mark(GlobalState *g) {
  GCHeader *o = g->gray;
  gray_to_black(o);
  g->gray = *gray_link_of(o);
  size_t size = 0;
  switch (o->tag) {
    case object_tag(TAG_TABLE): size = traverse_table(g, gc_as<Table>(o)); break;
    case object_tag(TAG_SCRIPT_CLOSURE):
      size = traverse_script_closure(g, gc_as<ScriptClosure>(o));
      break;
    case object_tag(TAG_HOST_CLOSURE): size = traverse_host_closure(g, gc_as<HostClosure>(o)); break;
    case object_tag(TAG_THREAD):
      // Stores into a stack have no barrier, so every thread is traversed once more in the
      // atomic phase and stays gray until then.
      link_gray(o, &g->gray_again);
      black_to_gray(o);
      size = traverse_thread(g, gc_as<kez_State>(o));
      break;
    case OBJECT_TAG_PROTO: size = traverse_prototype(g, gc_as<Prototype>(o)); break;
  }
  g->gc_traversed += size;
}

void propagate_all(GlobalState *g) {
  while (g->gray) propagate_mark(g);
}

// ---- Atomic phase -----------------------------------------------------------------------------

// A thread's open cells are marked through its stack while the thread is reachable. For a
// thread that is not, the cells that closures touched are marked here, and the thread leaves
// the list (it will be relinked if a later traversal reaches it).
void remark_upvalues(GlobalState *g) {
  kez_State **link = &g->threads_with_upvalues;
  while (kez_State *th = *link) {
    if (is_gray(to_gc(th)) && th->open_upvalues != nullptr) {
      link = &th->next_with_upvalues;
      continue;
    }
    *link = th->next_with_upvalues;
    th->next_with_upvalues = th;
    for (Upvalue *uv = th->open_upvalues; uv; uv = uv->u.open.open_next) {
      if (uv->u.open.touched) {
        mark_value(g, uv->value_ptr);
        uv->u.open.touched = 0;
      }
    }
  }
}

// Marking a value of an ephemeron may make keys of other ephemerons reachable: traverse them
// all again until nothing changes.
void converge_ephemerons(GlobalState *g) {
  bool changed;
  do {
    GCHeader *next = g->ephemerons;
    g->ephemerons = nullptr;  // traversal relinks what still needs it
    changed = false;
    while (next) {
      Table *t = gc_as<Table>(next);
      next = t->gray_link;
      if (traverse_ephemeron(g, t)) {
        propagate_all(g);
        changed = true;
      }
    }
  } while (changed);
}

// Removes entries whose value is unmarked, in the tables of list up to (excluding) stop.
void clear_by_values(GlobalState *g, GCHeader *list, GCHeader *stop) {
  for (GCHeader *o = list; o != stop; o = gc_as<Table>(o)->gray_link) {
    Table *t = gc_as<Table>(o);
    for (u32 i = 0; i < t->array_size; i++)
      if (is_cleared(g, &t->array[i])) set_nil(&t->array[i]);
    for (Node *n = t->nodes, *end = n + hash_node_count(t); n < end; n++) {
      if (!is_nil(&n->value) && is_cleared(g, &n->value)) {
        set_nil(&n->value);
        clear_dead_key(n);
      }
    }
  }
}

// Removes entries whose key is unmarked. Empty entries get their dead keys here too: nothing
// else looks at those of a table weak in both keys and values, and a key left as it is would
// point to a freed object.
void clear_by_keys(GlobalState *g, GCHeader *list) {
  for (GCHeader *o = list; o; o = gc_as<Table>(o)->gray_link) {
    Table *t = gc_as<Table>(o);
    for (Node *n = t->nodes, *end = n + hash_node_count(t); n < end; n++) {
      if (!is_nil(&n->value) && is_cleared(g, node_key(n))) set_nil(&n->value);
      if (is_nil(&n->value)) clear_dead_key(n);
    }
  }
}

// Moves the objects of `finalizable` that marking did not reach (or all of them) to the end
// of `to_be_finalized`, in their order.
void separate_finalizable(GlobalState *g, bool all) {
  GCHeader **tail = &g->to_be_finalized;
  while (*tail) tail = &(*tail)->next;
  GCHeader **link = &g->finalizable;
  while (GCHeader *o = *link) {
    if (!all && !is_white(o)) {
      link = &o->next;
      continue;
    }
    *link = o->next;
    o->next = nullptr;
    *tail = o;
    tail = &o->next;
  }
}

// ---- Sweeping ---------------------------------------------------------------------------------

void free_object(kez_State *L, GCHeader *o) {
  switch (o->tag) {
    case object_tag(TAG_SHORT_STRING): {
      KString *ts = gc_as<KString>(o);
      kezS_remove(L, ts);
      kezM_free(L, ts, string_object_size(ts->short_length));
      break;
    }
    case object_tag(TAG_LONG_STRING): {
      KString *ts = gc_as<KString>(o);
      kezM_free(L, ts, string_object_size(ts->u.long_length));
      break;
    }
    case object_tag(TAG_USERDATA): {
      Userdata *u = gc_as<Userdata>(o);
      kezM_free(L, u, userdata_object_size(u->length));
      break;
    }
    case object_tag(TAG_THREAD): kezE_freethread(L, gc_as<kez_State>(o)); break;
    case object_tag(TAG_TABLE): kezH_free(L, gc_as<Table>(o)); break;
    case object_tag(TAG_SCRIPT_CLOSURE): {
      ScriptClosure *cl = gc_as<ScriptClosure>(o);
      for (int i = 0; i < cl->upvalue_count; i++)
        if (cl->upvalues[i]) kezC_upvdeccount(L, cl->upvalues[i]);
      kezM_free(L, cl, script_closure_size(cl->upvalue_count));
      break;
    }
    case object_tag(TAG_HOST_CLOSURE): {
      HostClosure *cl = gc_as<HostClosure>(o);
      kezM_free(L, cl, host_closure_size(cl->upvalue_count));
      break;
    }
    case OBJECT_TAG_PROTO: kezF_freeproto(L, gc_as<Prototype>(o)); break;
  }
}

// Sweeps up to count objects from the link at position: frees the dead, whitens the rest.
// Returns the link to continue from, or null at the end of the list.
GCHeader **sweep_list(kez_State *L, GCHeader **position, size_t count) {
  GlobalState *g = L->global;
  for (; *position != nullptr && count > 0; count--) {
    GCHeader *o = *position;
    // The list runs through memory in allocation order, not address order: asking for the
    // next header now lets its load overlap the work on this one.
    prefetch_for_write(o->next);
    if (is_dead(g, o)) {
      *position = o->next;
      free_object(L, o);
    } else {
      make_white(g, o);
      position = &o->next;
    }
  }
  return *position == nullptr ? nullptr : position;
}

// Sweeps one object at a time until one survives; returns the link after it (null at the end
// of the list) and counts the objects visited.
GCHeader **sweep_to_live(kez_State *L, GCHeader **position, size_t *visited) {
  GCHeader **start = position;
  while (position == start && *position != nullptr) {
    (*visited)++;
    position = sweep_list(L, position, 1);
  }
  return position == start ? nullptr : position;
}

// Starts sweeping `all_objects`; returns the number of objects visited on the way.
size_t enter_sweep(kez_State *L) {
  GlobalState *g = L->global;
  g->gc_state = GC_STATE_SWEEP_ALL;
  size_t visited = 0;
  g->sweep_position = sweep_to_live(L, &g->all_objects, &visited);
  return visited;
}

// One batch of a sweep state; at the end of its list, moves on to the next state and list.
SignedMem sweep_step(kez_State *L, GCState next_state, GCHeader **next_list) {
  GlobalState *g = L->global;
  if (g->sweep_position != nullptr) {
    SignedMem old_debt = g->gc_debt;
    g->sweep_position = sweep_list(L, g->sweep_position, GC_SWEEP_BATCH);
    g->gc_estimate += static_cast<UnsignedMem>(g->gc_debt - old_debt);  // frees lower both
    if (g->sweep_position != nullptr) return GC_SWEEP_BATCH * GC_SWEEP_COST;
  }
  g->gc_state = next_state;
  g->sweep_position = next_list;
  return 0;
}

// At the end of a normal cycle a string table less than a quarter full halves its buckets.
void shrink_string_table(kez_State *L) {
  GlobalState *g = L->global;
  if (g->gc_kind == GC_KIND_EMERGENCY || g->strings.count >= g->strings.size / 4) return;
  SignedMem old_debt = g->gc_debt;
  kezS_resize(L, g->strings.size / 2);
  g->gc_estimate += static_cast<UnsignedMem>(g->gc_debt - old_debt);
}

// ---- Finalizers -------------------------------------------------------------------------------

// Takes the first object whose finalizer is due back to `all_objects`: once finalized it is
// an ordinary object, freed by a later cycle when it is unreachable again.
GCHeader *take_due_object(GlobalState *g) {
  GCHeader *o = g->to_be_finalized;
  g->to_be_finalized = o->next;
  o->next = g->all_objects;
  g->all_objects = o;
  o->marked &= static_cast<u8>(~MARK_FINALIZED);
  // It was marked in the atomic phase. During a sweep the head of the list lies behind the
  // sweep position: without this it would enter the next cycle black and never be traversed.
  if (is_sweeping(g)) make_white(g, o);
  return o;
}

void call_pushed_finalizer(kez_State *L, void *) { kezD_callnoyield(L, L->top - 2, 0); }

// Runs the "__gc" metamethod of the first due object. With propagate_errors, its error is
// raised again as an error of the finalizer; otherwise it is dropped.
void call_finalizer(kez_State *L, bool propagate_errors) {
  GlobalState *g = L->global;
  Value object;
  set_object(&object, take_due_object(g));
  const Value *tm = kezT_gettmbyobj(L, &object, MM_GC);
  if (!is_function(tm)) return;
  // A finalizer runs inside a collector step: no nested steps, no hooks.
  u8 old_allow_hook = L->allow_hook;
  u8 old_running = g->gc_running;
  L->allow_hook = 0;
  g->gc_running = 0;
  copy_value(L->top, tm);  // EXTRA_STACK covers the two pushes
  copy_value(L->top + 1, &object);
  L->top += 2;
  int status = kezD_pcall(L, call_pushed_finalizer, nullptr, save_stack(L, L->top - 2), 0);
  L->allow_hook = old_allow_hook;
  g->gc_running = old_running;
  if (status == KEZ_STATUS_OK) return;
  if (!propagate_errors) {
    L->top--;  // the error object, so that many failing finalizers cannot pile up
    return;
  }
  if (status == KEZ_STATUS_RUNTIME_ERROR) {
    const Value *error = L->top - 1;
    kezO_pushfstring(L, message::FINALIZER_ERROR,
                     is_string(error) ? value_chars(error) : "no message");
    status = KEZ_STATUS_FINALIZER_ERROR;
  }
  kezD_throw(L, status);
}

// Runs up to finalizers_per_step due finalizers; the count doubles while some remain, so a
// long list is worked off in a few steps. Returns the number run.
unsigned run_a_few_finalizers(kez_State *L) {
  GlobalState *g = L->global;
  unsigned run = 0;
  for (; g->to_be_finalized != nullptr && run < g->finalizers_per_step; run++)
    call_finalizer(L, true);
  g->finalizers_per_step = g->to_be_finalized == nullptr ? 0 : g->finalizers_per_step * 2;
  return run;
}

// ---- Cycle ------------------------------------------------------------------------------------

void restart_collection(GlobalState *g) {
  g->gray = g->gray_again = nullptr;
  g->weak_values = g->all_weak = g->ephemerons = nullptr;
  mark_roots(g, g->main_thread, true);
}

// Finishes marking in one go; returns the work done.
SignedMem atomic(kez_State *L) {
  GlobalState *g = L->global;
  GCHeader *gray_again = g->gray_again;
  g->gray_again = nullptr;
  g->gc_state = GC_STATE_INSIDE_ATOMIC;
  g->gc_traversed = 0;
  mark_roots(g, L, false);
  remark_upvalues(g);
  propagate_all(g);
  SignedMem work = static_cast<SignedMem>(g->gc_traversed);
  g->gray = gray_again;  // threads and tables that wait for a second look (not counted)
  propagate_all(g);
  g->gc_traversed = 0;
  converge_ephemerons(g);
  // Everything reachable is marked: values can be cleared before finalizable objects are
  // resurrected, so that a finalizer cannot see an entry of a weak table that is gone.
  clear_by_values(g, g->weak_values, nullptr);
  clear_by_values(g, g->all_weak, nullptr);
  GCHeader *first_weak_values = g->weak_values;
  GCHeader *first_all_weak = g->all_weak;
  separate_finalizable(g, false);
  g->finalizers_per_step = 1;
  mark_being_finalized(g);  // resurrects them, and everything they reach, until finalized
  propagate_all(g);
  converge_ephemerons(g);
  // Keys are cleared only now: a resurrected object keeps its entries in weak-key tables.
  clear_by_keys(g, g->ephemerons);
  clear_by_keys(g, g->all_weak);
  // Values of the tables that resurrection added to the lists.
  clear_by_values(g, g->weak_values, first_weak_values);
  clear_by_values(g, g->all_weak, first_all_weak);
  kezS_clearcache(g);
  g->current_white ^= MARK_WHITES;  // whatever is unmarked now carries the dead white
  return work + static_cast<SignedMem>(g->gc_traversed);
}

// One unit of the cycle; returns the work it did.
SignedMem single_step(kez_State *L) {
  GlobalState *g = L->global;
  switch (g->gc_state) {
    case GC_STATE_PAUSE:
      restart_collection(g);
      g->gc_state = GC_STATE_PROPAGATE;
      return static_cast<SignedMem>(sizeof(KString *)) * g->strings.size;
    case GC_STATE_PROPAGATE: {
      UnsignedMem before = g->gc_traversed;
      propagate_mark(g);
      if (g->gray == nullptr) g->gc_state = GC_STATE_ATOMIC;
      return static_cast<SignedMem>(g->gc_traversed - before);
    }
    case GC_STATE_ATOMIC: {
      propagate_all(g);
      SignedMem work = atomic(L);
      work += static_cast<SignedMem>(enter_sweep(L)) * GC_SWEEP_COST;
      g->gc_estimate = static_cast<UnsignedMem>(total_bytes_in_use(g));
      return work;
    }
    case GC_STATE_SWEEP_ALL:
      return sweep_step(L, GC_STATE_SWEEP_FINALIZABLE, &g->finalizable);
    case GC_STATE_SWEEP_FINALIZABLE:
      return sweep_step(L, GC_STATE_SWEEP_TO_BE_FINALIZED, &g->to_be_finalized);
    case GC_STATE_SWEEP_TO_BE_FINALIZED: return sweep_step(L, GC_STATE_SWEEP_END, nullptr);
    case GC_STATE_SWEEP_END:
      make_white(g, to_gc(g->main_thread));  // on no list, so no sweep has whitened it
      shrink_string_table(L);
      g->gc_state = GC_STATE_CALL_FINALIZERS;
      return 0;
    case GC_STATE_CALL_FINALIZERS:
      if (g->to_be_finalized != nullptr && g->gc_kind != GC_KIND_EMERGENCY) {
        // Objects can join the list after its count ran out (at close, every finalizable
        // object does): a step here must still run one, or a full collection never ends.
        if (g->finalizers_per_step == 0) g->finalizers_per_step = 1;
        return static_cast<SignedMem>(run_a_few_finalizers(L)) * GC_FINALIZER_COST;
      }
      g->gc_state = GC_STATE_PAUSE;
      return 0;
    default: return 0;  // GC_STATE_INSIDE_ATOMIC never lasts across steps
  }
}

// Schedules the next cycle for when memory in use reaches gc_pause percent of the estimate.
void set_pause(GlobalState *g) {
  SignedMem estimate = static_cast<SignedMem>(g->gc_estimate / GC_PAUSE_SCALE);
  SignedMem threshold = (estimate == 0 || g->gc_pause < MAX_SIGNED_MEM / estimate)
                            ? estimate * g->gc_pause
                            : MAX_SIGNED_MEM;
  kezE_setdebt(g, total_bytes_in_use(g) - threshold);
}

// The work a step owes for the debt: gc_step_multiplier units per 200 bytes of debt.
SignedMem step_work(const GlobalState *g) {
  if (g->gc_debt <= 0) return 0;
  SignedMem units = g->gc_debt / GC_STEP_MULTIPLIER_SCALE + 1;
  return units < MAX_SIGNED_MEM / g->gc_step_multiplier ? units * g->gc_step_multiplier
                                                        : MAX_SIGNED_MEM;
}

}  // namespace

// ---- Entry points -----------------------------------------------------------------------------

GCHeader *kezC_newobj(kez_State *L, int tag, size_t size) {
  GlobalState *g = L->global;
  GCHeader *o = static_cast<GCHeader *>(kezM_newobject(L, tag & TYPE_MASK, size));
  o->tag = static_cast<u8>(tag);
  o->marked = current_white(g);
  o->next = g->all_objects;
  g->all_objects = o;
  return o;
}

void kezC_fix(kez_State *L, GCHeader *o) {
  GlobalState *g = L->global;
  white_to_gray(o);  // gray for ever: never swept, never traversed
  g->all_objects = o->next;
  o->next = g->fixed;
  g->fixed = o;
}

void kezC_step(kez_State *L) {
  GlobalState *g = L->global;
  SignedMem debt = step_work(g);
  if (!g->gc_running) {
    kezE_setdebt(g, GC_STOPPED_DEBT);
    return;
  }
  do {
    debt -= single_step(L);
  } while (debt > -GC_STEP_SIZE && g->gc_state != GC_STATE_PAUSE);
  if (g->gc_state == GC_STATE_PAUSE) {
    set_pause(g);
  } else {
    kezE_setdebt(g, (debt / g->gc_step_multiplier) * GC_STEP_MULTIPLIER_SCALE);
    run_a_few_finalizers(L);
  }
}

void kezC_runtilstate(kez_State *L, unsigned mask) {
  GlobalState *g = L->global;
  while ((mask & gc_state_bit(static_cast<GCState>(g->gc_state))) == 0) single_step(L);
}

void kezC_fullgc(kez_State *L, int emergency) {
  GlobalState *g = L->global;
  if (emergency) g->gc_kind = GC_KIND_EMERGENCY;
  // Sweeping now, without flipping the white, frees nothing and turns every black object
  // white again, so the new cycle below starts from a clean colouring.
  if (is_marking(g)) enter_sweep(L);
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE));       // finish the cycle under way
  kezC_runtilstate(L, ~gc_state_bit(GC_STATE_PAUSE));      // start a new one
  kezC_runtilstate(L, gc_state_bit(GC_STATE_CALL_FINALIZERS));
  kezC_runtilstate(L, gc_state_bit(GC_STATE_PAUSE));       // and run its finalizers
  g->gc_kind = GC_KIND_NORMAL;
  set_pause(g);
  // An allocation that failed in one of those finalizers ran an emergency collection, which
  // ended the finalizer phase early: the ones left run here, before the caller goes on.
  if (!emergency)
    while (g->to_be_finalized) call_finalizer(L, true);
}

void kezC_freeallobjects(kez_State *L) {
  GlobalState *g = L->global;
  separate_finalizable(g, true);
  while (g->to_be_finalized) call_finalizer(L, false);  // errors cannot be reported any more
  g->current_white = MARK_WHITES;  // every object counts as dead from here on
  g->gc_kind = GC_KIND_NORMAL;
  // Freeing a thread closes its open cells; were a cycle still marking, their barrier would
  // reach values that are already freed.
  g->gc_state = GC_STATE_PAUSE;
  for (GCHeader **list : {&g->finalizable, &g->all_objects, &g->fixed})
    sweep_list(L, list, MAX_SIZE_T);
}

void kezC_checkfinalizer(kez_State *L, GCHeader *o, Table *mt) {
  GlobalState *g = L->global;
  if (mt == nullptr || is_finalizable(o) ||
      kezT_fasttm(mt, MM_GC, g->event_names[MM_GC]) == nullptr)
    return;
  if (is_sweeping(g)) {
    make_white(g, o);  // not yet swept: it must not count as dead on its new list
    if (g->sweep_position == &o->next) {  // the sweep must not continue from inside o
      size_t visited = 0;
      g->sweep_position = sweep_to_live(L, g->sweep_position, &visited);
    }
  }
  GCHeader **link = &g->all_objects;
  while (*link != o) link = &(*link)->next;
  *link = o->next;
  o->next = g->finalizable;
  g->finalizable = o;
  o->marked |= MARK_FINALIZED;
}

// ---- Barriers ---------------------------------------------------------------------------------

void kezC_barrier_(kez_State *L, GCHeader *o, GCHeader *v) {
  GlobalState *g = L->global;
  if (is_marking(g)) mark_object(g, v);
  else make_white(g, o);  // sweeping: o will be white anyway, and then needs no barrier
}

void kezC_barrierback_(kez_State *L, Table *t) {
  GlobalState *g = L->global;
  black_to_gray(to_gc(t));
  link_gray(t, &g->gray_again);
}

void kezC_upvalbarrier_(kez_State *L, Upvalue *uv) {
  GlobalState *g = L->global;
  if (is_marking(g)) mark_value(g, uv->value_ptr);
}

void kezC_upvdeccount(kez_State *L, Upvalue *uv) {
  uv->refcount--;
  // An open cell with no references is freed when its level is closed.
  if (uv->refcount == 0 && !upvalue_is_open(uv)) kezM_delete(L, uv);
}
