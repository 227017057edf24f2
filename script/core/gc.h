// gc.h - object creation and the collector's entry points.
//
// Objects are made by kezC_newobj, white and at the head of all_objects, and are never freed
// explicitly: the collector frees what it proves unreachable, and kezC_freeallobjects frees
// everything when the interpreter closes.
//
// The collector is an incremental tri-colour mark and sweep with two whites. A cycle marks
// from the roots, a gray object at a time, then finishes marking in one atomic step, flips
// the current white (whatever still carries the old one is dead) and sweeps the object lists
// a batch at a time, freeing the dead and whitening the survivors. Allocation pays for it:
// every byte allocated adds to gc_debt, and the core calls kezC_checkGC at the points where a
// step may run, which does work in proportion to the debt. Between cycles the debt is made
// negative enough that the next cycle starts when memory in use reaches gc_pause percent of
// what the last cycle found alive.
//
// Because marking is interleaved with the program, stores into objects that are already
// black must keep the invariant "no black object points to a white one": that is what the
// barriers below do.
#ifndef KEZ_CORE_GC_H
#define KEZ_CORE_GC_H

#include "state.h"

// Initial debt of a stopped collector: a step is not tried again before 16000 bytes.
inline constexpr SignedMem GC_STOPPED_DEBT = -16000;
// Work units of a small step, and the credit that ends a step.
inline constexpr SignedMem GC_STEP_SIZE = 1600;
// Below this multiplier a step would do too little work to ever keep up with allocation.
inline constexpr int GC_MIN_STEP_MULTIPLIER = 40;
// gc_pause is a percentage of the live-memory estimate.
inline constexpr SignedMem GC_PAUSE_SCALE = 100;
// gc_step_multiplier converts debt into work in units of this many bytes: the default 200
// does one unit of work per byte allocated.
inline constexpr SignedMem GC_STEP_MULTIPLIER_SCALE = 200;
// Objects swept by one sweep step, and the work each one counts for.
inline constexpr int GC_SWEEP_BATCH = 80;
inline constexpr SignedMem GC_SWEEP_COST = 5;
// Work one finalizer call counts for.
inline constexpr SignedMem GC_FINALIZER_COST = 5;

// ---- Colours ----------------------------------------------------------------------------------

inline u8 current_white(const GlobalState *g) { return g->current_white & MARK_WHITES; }
inline u8 other_white(const GlobalState *g) { return g->current_white ^ MARK_WHITES; }
inline bool is_white(const GCHeader *o) { return (o->marked & MARK_WHITES) != 0; }
inline bool is_black(const GCHeader *o) { return (o->marked & MARK_BLACK) != 0; }
inline bool is_gray(const GCHeader *o) { return (o->marked & (MARK_WHITES | MARK_BLACK)) == 0; }
// Dead: carries the other white, so the running cycle did not reach it.
inline bool is_dead(const GlobalState *g, const GCHeader *o) {
  return ((o->marked ^ MARK_WHITES) & other_white(g)) == 0;
}
// Flipping both white bits turns a dead object back into a current-white one.
inline void change_white(GCHeader *o) { o->marked ^= MARK_WHITES; }
// Registered for finalization: the object is on `finalizable` (or `to_be_finalized`).
inline bool is_finalizable(const GCHeader *o) { return (o->marked & MARK_FINALIZED) != 0; }

// While marking, no black object may point to a white one; from the sweep on, that
// invariant no longer holds and is not needed.
inline bool is_marking(const GlobalState *g) { return g->gc_state <= GC_STATE_ATOMIC; }
inline bool is_sweeping(const GlobalState *g) {
  return g->gc_state >= GC_STATE_SWEEP_ALL && g->gc_state <= GC_STATE_SWEEP_END;
}
// The bit of a state in the masks of kezC_runtilstate.
constexpr unsigned gc_state_bit(GCState state) { return 1u << state; }

// ---- Entry points -----------------------------------------------------------------------------

// A new object of the given tag and size, white, at the head of all_objects.
GCHeader *kezC_newobj(kez_State *L, int tag, size_t size);

// Moves the object just created (the head of all_objects) to the fixed list: never collected.
void kezC_fix(kez_State *L, GCHeader *o);

// One incremental step, paid for by the debt.
void kezC_step(kez_State *L);

// A complete cycle; an emergency one runs no finalizers and resizes nothing.
void kezC_fullgc(kez_State *L, int emergency);

// Runs single steps until the collector is in a state whose gc_state_bit is in mask.
void kezC_runtilstate(kez_State *L, unsigned mask);

// Registers a table or full userdata for finalization when its new metatable mt has a
// "__gc" field. A "__gc" added to the metatable afterwards registers nothing.
void kezC_checkfinalizer(kez_State *L, GCHeader *o, Table *mt);

// Frees every object when the interpreter closes.
void kezC_freeallobjects(kez_State *L);

// ---- Barriers ---------------------------------------------------------------------------------

// While marking, no black object may point to a white one. A store of a white object into a
// black container either marks the object (forward: o is black, v white), or turns a table
// gray again to be traversed once more (backward: for tables, where many stores follow one
// another), or marks the value a closed upvalue cell receives. (The slow paths, hence the
// underscores: code goes through the inline checks below, which call them only when needed.)
void kezC_barrier_(kez_State *L, GCHeader *o, GCHeader *v);
void kezC_barrierback_(kez_State *L, Table *t);
void kezC_upvalbarrier_(kez_State *L, Upvalue *uv);

// Drops one closure's reference to a cell; a closed cell nobody refers to is freed.
void kezC_upvdeccount(kez_State *L, Upvalue *uv);

// The cheap tests come first: only a collectable white value stored into a black container
// needs a barrier.
inline bool needs_barrier(const GCHeader *container, const Value *v) {
  return is_collectable(v) && is_black(container) && is_white(as_object(v));
}
inline void kezC_barrier(kez_State *L, GCHeader *o, const Value *v) {
  if (needs_barrier(o, v)) kezC_barrier_(L, o, as_object(v));
}
// The same for a store of an object that is not held in a Value (a metatable, a prototype's
// child).
inline void kezC_objbarrier(kez_State *L, GCHeader *o, GCHeader *v) {
  if (is_black(o) && is_white(v)) kezC_barrier_(L, o, v);
}
inline void kezC_barrierback(kez_State *L, Table *t, const Value *v) {
  if (needs_barrier(to_gc(t), v)) kezC_barrierback_(L, t);
}
inline void kezC_upvalbarrier(kez_State *L, Upvalue *uv) {
  if (is_collectable(uv->value_ptr) && !upvalue_is_open(uv)) kezC_upvalbarrier_(L, uv);
}

// The check point: a step when the debt is positive. The stress build runs a full collection
// at every check instead, so that an object left unanchored across an allocation is freed at
// once and shows up under the sanitizers.
inline void kezC_checkGC(kez_State *L) {
#ifdef KEZ_GC_STRESS
  if (L->global->gc_running) kezC_fullgc(L, 0);
#else
  if (L->global->gc_debt > 0) kezC_step(L);
#endif
}

#endif
