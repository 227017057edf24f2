// gc.h - object creation and the collector's entry points.
//
// Objects are made by kezC_newobj, white and at the head of all_objects, and are never freed
// explicitly: the collector frees what it proves unreachable, and kezC_freeallobjects frees
// everything when the interpreter closes. The core calls kezC_checkGC at the points where a
// collector step may run (the debt is positive after allocation).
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

// ---- Entry points -----------------------------------------------------------------------------

// A new object of the given tag and size, white, at the head of all_objects.
GCHeader *kezC_newobj(kez_State *L, int tag, size_t size);

// Moves the object just created (the head of all_objects) to the fixed list: never collected.
void kezC_fix(kez_State *L, GCHeader *o);

// One incremental step, paid for by the debt.
void kezC_step(kez_State *L);

// A complete cycle; an emergency one runs no finalizers and resizes nothing.
void kezC_fullgc(kez_State *L, int emergency);

// Frees every object when the interpreter closes.
void kezC_freeallobjects(kez_State *L);

// ---- Barriers ---------------------------------------------------------------------------------

// While marking, no black object may point to a white one. A store of a white object into a
// black container either marks the object (forward: o is black, v white), or turns a table
// gray again to be traversed once more (backward: for tables, where many stores follow one
// another), or marks the value a closed upvalue cell receives.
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
