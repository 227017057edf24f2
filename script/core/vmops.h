// vmops.h - value operations of the virtual machine shared with the rest of the core.
//
// The interpreter loop handles the common case of each instruction inline and hands the rest
// here: conversions, equality, ordering, concatenation and length with their metamethod
// fallbacks, the chains of "__index" and "__newindex" behind table reads and writes, integer
// floor division, modulo and shift, and the preparation of numeric for loops. The host API
// uses the same operations, so a script and a host see one semantics.
//
// Every operation that may call a metamethod or allocate may move the stack: callers keep no
// raw pointer into it across such a call (they hold offsets, or re-read their base).
#ifndef KEZ_CORE_VMOPS_H
#define KEZ_CORE_VMOPS_H

#include "gc.h"
#include "object.h"
#include "state.h"
#include "table.h"
#include "tagmethods.h"

// The most steps an "__index" or "__newindex" chain may take before it is taken for a loop.
inline constexpr int META_CHAIN_LIMIT = 2000;

// How kezV_tointeger treats a float that is not integral.
enum ToIntMode : int {
  TOINT_EXACT = 0,  // fail
  TOINT_FLOOR = 1,  // take the floor
  TOINT_CEIL = 2,   // take the ceiling
};

// A number or a numeral string to a float; 1 on success. (The slow path, hence the
// underscore: code goes through to_number, below, which takes floats as they are.)
int kezV_tonumber_(const Value *v, kez_Number *out);
// A number or a numeral string to an integer under the mode; 1 on success.
int kezV_tointeger(const Value *v, kez_Integer *out, int mode);

// The fast forms: floats and integers as they are, everything else through the conversions.
inline bool to_number(const Value *v, kez_Number *out) {
  if (is_float(v)) {
    *out = as_float(v);
    return true;
  }
  return kezV_tonumber_(v, out) != 0;
}
inline bool to_integer(const Value *v, kez_Integer *out) {
  if (is_integer(v)) {
    *out = as_integer(v);
    return true;
  }
  return kezV_tointeger(v, out, TOINT_EXACT) != 0;
}

// A number in a stack slot becomes its string form; true when the slot now holds a string.
inline bool to_string_in_place(kez_State *L, Value *v) {
  if (is_string(v)) return true;
  if (!is_number(v)) return false;
  kezO_tostring(L, v);
  return true;
}

// Equality; with a null thread it is raw equality (no metamethods).
int kezV_equalobj(kez_State *L, const Value *a, const Value *b);

// Ordering: numbers by exact value, strings by the locale's collation, anything else through
// "__lt" (and "__le", or not "__lt" with the operands swapped), else an error.
int kezV_lessthan(kez_State *L, const Value *l, const Value *r);
int kezV_lessequal(kez_State *L, const Value *l, const Value *r);

// Concatenates the total (>= 2) values on the stack top into one; top drops by total - 1.
void kezV_concat(kez_State *L, int total);

// The length of rb (or the result of its "__len") into the slot ra.
void kezV_objlen(kez_State *L, Value *ra, const Value *rb);

// Completes a read t[key] into val that the fast path did not finish: tm is the "__index"
// metamethod already found for the table t, or null when t is not a table.
void kezV_finishget(kez_State *L, const Value *t, const Value *key, Value *val, const Value *tm);
// Goes on with a read whose first "__index", the table t, was looked into without finding
// key: the same chain as kezV_finishget's from its second step (inherited methods).
void kezV_finishgetpast(kez_State *L, const Value *t, const Value *key, Value *val);
// Completes a write t[key] = val: slot is the raw lookup of key in the table t when that gave
// nil (possibly &kezO_nilobject_), or null when t is not a table.
void kezV_finishset(kez_State *L, const Value *t, const Value *key, const Value *val,
                    const Value *slot);

// Floor division and modulo of integers, raising on a zero divisor.
kez_Integer kezV_div(kez_State *L, kez_Integer m, kez_Integer n);
kez_Integer kezV_mod(kez_State *L, kez_Integer m, kez_Integer n);
// Shifts left for a positive count, logically right for a negative one; 0 from 64 bits on.
kez_Integer kezV_shiftl(kez_Integer x, kez_Integer y);

// Prepares the numeric for loop whose index, limit and step are ra[0..2]: an integer loop
// when index and step are integers and the limit can be clipped to an integer, otherwise a
// float loop (raising when a value is not a number). The index is left one step before its
// start, so the first FORLOOP adds the step back. An integer loop keeps in place of its
// limit the number of passes left (an unsigned count in the integer's bits), which FORLOOP
// takes down: comparing a wrapping index with the limit could not tell a loop that reached
// the end of the integer range from one still inside it.
void kezV_forprep(kez_State *L, Value *ra);

// ---- The fast path of table reads and writes ----------------------------------------------------

// The raw lookup of key in t when t is a table, else null (the slot convention of the
// operations above).
inline const Value *kezV_rawslot(const Value *t, const Value *key) {
  return is_table(t) ? kezH_get(as_table(t), key) : nullptr;
}

// t[key] into val, given the raw lookup slot of key (null when t is not a table). A present
// value is the answer; a miss asks the metatable's "__index" through the absence cache.
inline void kezV_getwithslot(kez_State *L, const Value *t, const Value *key, const Value *slot,
                             Value *val) {
  if (slot == nullptr) {
    kezV_finishget(L, t, key, val, nullptr);
    return;
  }
  if (!is_nil(slot)) {
    copy_value(val, slot);
    return;
  }
  const Value *tm =
      kezT_fasttm(as_table(t)->metatable, MM_INDEX, L->global->event_names[MM_INDEX]);
  if (tm == nullptr) set_nil(val);
  else kezV_finishget(L, t, key, val, tm);
}

// t[key] = val, given the raw lookup slot of key (null when t is not a table). A present
// entry is overwritten in place; everything else takes the assignment chain.
inline void kezV_setwithslot(kez_State *L, const Value *t, const Value *key, const Value *slot,
                             const Value *val) {
  if (slot != nullptr && !is_nil(slot)) {
    copy_value(const_cast<Value *>(slot), val);  // a present entry, never the absent constant
    kezC_barrierback(L, as_table(t), val);
    return;
  }
  kezV_finishset(L, t, key, val, slot);
}

inline void kezV_gettable(kez_State *L, const Value *t, const Value *key, Value *val) {
  kezV_getwithslot(L, t, key, kezV_rawslot(t, key), val);
}
inline void kezV_settable(kez_State *L, const Value *t, const Value *key, const Value *val) {
  kezV_setwithslot(L, t, key, kezV_rawslot(t, key), val);
}

#endif
