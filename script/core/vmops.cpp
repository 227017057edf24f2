// vmops.cpp - conversions, equality, concatenation and integer division of values.
#include "vmops.h"

#include <cmath>
#include <cstring>

#include "calls.h"
#include "debug.h"
#include "strings.h"
#include "tagmethods.h"

namespace {

// Messages of the value operations.
constexpr char MESSAGE_DIVIDE_BY_ZERO[] = "attempt to divide by zero";
constexpr char MESSAGE_MODULO_BY_ZERO[] = "attempt to perform 'n%%0'";  // a format: shows one '%'
constexpr char MESSAGE_STRING_TOO_LONG[] = "string length overflow";

// A numeral string converts only when the whole of it (up to its length) was read, so a
// string with an embedded NUL never converts.
bool string_to_number(const Value *v, Value *out) {
  return is_string(v) && kezO_str2num(value_chars(v), out) == value_length(v) + 1;
}

// -2^63 <= f < 2^63, the floats that convert to an integer without overflow.
bool float_fits_integer(kez_Number f) {
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0;
}

int float_to_integer(kez_Number n, kez_Integer *out, int mode) {
  kez_Number f = std::floor(n);
  if (n != f) {  // not integral (NaN included)
    if (mode == TOINT_EXACT) return 0;
    if (mode == TOINT_CEIL) f += 1;
  }
  if (!float_fits_integer(f)) return 0;
  *out = static_cast<kez_Integer>(f);
  return 1;
}

// Tables and userdata that are distinct objects are equal only through "__eq"; no value can
// carry a metatable before tables exist, so there is none to ask yet.
int equal_by_metamethod(kez_State *, const Value *, const Value *) { return 0; }

bool is_empty_short_string(const Value *v) {
  return is_short_string(v) && as_string(v)->short_length == 0;
}

bool is_string_or_number(const Value *v) { return is_string(v) || is_number(v); }

// Copies the strings of the n values from top - n into buffer, lowest first.
void copy_strings(Value *top, int n, char *buffer) {
  size_t at = 0;
  for (; n > 0; n--) {
    size_t length = value_length(top - n);
    std::memcpy(buffer + at, value_chars(top - n), length);
    at += length;
  }
}

// Concatenates as many string-or-number values as possible below top (at least the two top
// ones); stores the result in the lowest and returns how many values it consumed.
int concat_run(kez_State *L, int total) {
  Value *top = L->top;
  size_t length = value_length(top - 1);
  int n = 1;
  for (; n < total && to_string_in_place(L, top - n - 1); n++) {
    size_t l = value_length(top - n - 1);
    if (l >= MAX_SIZE_T - length) kezG_runerror(L, MESSAGE_STRING_TOO_LONG);
    length += l;
  }
  KString *result;
  if (length <= static_cast<size_t>(SHORT_STRING_MAX)) {
    char buffer[SHORT_STRING_MAX];
    copy_strings(top, n, buffer);
    result = kezS_newlstr(L, buffer, length);
  } else {
    result = kezS_createlngstrobj(L, length);
    copy_strings(top, n, string_chars(result));
  }
  set_string(top - n, result);
  return n;
}

}  // namespace

int kezV_tonumber_(const Value *v, kez_Number *out) {
  Value converted;
  if (is_float(v)) {
    *out = as_float(v);
    return 1;
  }
  if (is_integer(v)) {
    *out = static_cast<kez_Number>(as_integer(v));
    return 1;
  }
  if (string_to_number(v, &converted)) {
    *out = as_number(&converted);
    return 1;
  }
  return 0;
}

int kezV_tointeger(const Value *v, kez_Integer *out, int mode) {
  Value converted;
  if (string_to_number(v, &converted)) v = &converted;
  if (is_float(v)) return float_to_integer(as_float(v), out, mode);
  if (is_integer(v)) {
    *out = as_integer(v);
    return 1;
  }
  return 0;
}

int kezV_equalobj(kez_State *L, const Value *a, const Value *b) {
  if (variant_of(a) != variant_of(b)) {
    if (basic_type(a) != basic_type(b) || basic_type(a) != KEZ_TYPE_NUMBER) return 0;
    kez_Integer i1, i2;  // an integer and a float: equal when the float is that integer
    return kezV_tointeger(a, &i1, TOINT_EXACT) && kezV_tointeger(b, &i2, TOINT_EXACT) && i1 == i2;
  }
  switch (variant_of(a)) {
    case TAG_NIL: return 1;
    case TAG_INTEGER: return as_integer(a) == as_integer(b);
    case TAG_FLOAT: return as_float(a) == as_float(b);
    case TAG_BOOLEAN: return a->payload.boolean == b->payload.boolean;
    case TAG_LIGHT_USERDATA: return a->payload.pointer == b->payload.pointer;
    case TAG_LIGHT_HOST_FUNCTION: return a->payload.host_function == b->payload.host_function;
    case object_tag(TAG_LONG_STRING): return kezS_eqlngstr(as_string(a), as_string(b));
    case object_tag(TAG_TABLE):
    case object_tag(TAG_USERDATA):
      if (as_object(a) == as_object(b)) return 1;
      return L ? equal_by_metamethod(L, a, b) : 0;
    default: return as_object(a) == as_object(b);  // interned short strings, functions, threads
  }
}

void kezV_concat(kez_State *L, int total) {
  do {
    Value *top = L->top;
    int n = 2;  // values consumed by this pass
    if (!is_string_or_number(top - 2) || !to_string_in_place(L, top - 1)) {
      kezT_trybinTM(L, top - 2, top - 1, top - 2, MM_CONCAT);
    } else if (is_empty_short_string(top - 1)) {
      to_string_in_place(L, top - 2);
    } else if (is_empty_short_string(top - 2)) {
      copy_value(top - 2, top - 1);
    } else {
      n = concat_run(L, total);
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

kez_Integer kezV_div(kez_State *L, kez_Integer m, kez_Integer n) {
  if (to_unsigned(n) + 1u <= 1u) {  // n is 0 or -1
    if (n == 0) kezG_runerror(L, MESSAGE_DIVIDE_BY_ZERO);
    return to_signed(0u - to_unsigned(m));  // avoids the overflow of the most negative / -1
  }
  kez_Integer q = m / n;
  if ((m ^ n) < 0 && m % n != 0) q -= 1;
  return q;
}

kez_Integer kezV_mod(kez_State *L, kez_Integer m, kez_Integer n) {
  if (to_unsigned(n) + 1u <= 1u) {  // n is 0 or -1
    if (n == 0) kezG_runerror(L, MESSAGE_MODULO_BY_ZERO);
    return 0;
  }
  kez_Integer r = m % n;
  if (r != 0 && (m ^ n) < 0) r += n;
  return r;
}

kez_Integer kezV_shiftl(kez_Integer x, kez_Integer y) {
  constexpr kez_Integer BITS = 64;
  if (y < 0) {
    if (y <= -BITS) return 0;
    return to_signed(to_unsigned(x) >> static_cast<unsigned>(-y));
  }
  if (y >= BITS) return 0;
  return to_signed(to_unsigned(x) << static_cast<unsigned>(y));
}
