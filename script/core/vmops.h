// vmops.h - value operations of the virtual machine shared with the rest of the core:
// conversions, equality, concatenation and integer division, modulo and shift.
#ifndef KEZ_CORE_VMOPS_H
#define KEZ_CORE_VMOPS_H

#include "object.h"

// How kezV_tointeger treats a float that is not integral.
enum ToIntMode : int {
  TOINT_EXACT = 0,  // fail
  TOINT_FLOOR = 1,  // take the floor
  TOINT_CEIL = 2,   // take the ceiling
};

// A number or a numeral string to a float; 1 on success.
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

// Concatenates the total (>= 2) values on the stack top into one.
void kezV_concat(kez_State *L, int total);

// Floor division and modulo of integers, raising on a zero divisor.
kez_Integer kezV_div(kez_State *L, kez_Integer m, kez_Integer n);
kez_Integer kezV_mod(kez_State *L, kez_Integer m, kez_Integer n);
// Shifts left for a positive count, logically right for a negative one; 0 from 64 bits on.
kez_Integer kezV_shiftl(kez_Integer x, kez_Integer y);

#endif
