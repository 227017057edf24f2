// vmops.cpp - the value operations of the virtual machine.
#include "vmops.h"

#include <cmath>
#include <cstring>

#include "calls.h"
#include "debug.h"
#include "strings.h"

namespace {

// The fixed texts of the value operations.
namespace message {
constexpr char DIVIDE_BY_ZERO[] = "attempt to divide by zero";
constexpr char MODULO_BY_ZERO[] = "attempt to perform 'n%%0'";  // a format: shows one '%'
constexpr char STRING_TOO_LONG[] = "string length overflow";
constexpr char GET_LOOP[] = "gettable chain too long; possible loop";
constexpr char SET_LOOP[] = "settable chain too long; possible loop";
constexpr char FOR_LIMIT[] = "'for' limit must be a number";
constexpr char FOR_STEP[] = "'for' step must be a number";
constexpr char FOR_INITIAL[] = "'for' initial value must be a number";
}  // namespace message

// 2^63 as a float: the first float beyond the integers; -2^63 is the smallest integer.
constexpr kez_Number TWO_POW_63 = 9223372036854775808.0;

KString *event_name(kez_State *L, MetaEvent event) { return L->global->event_names[event]; }

// The "__index" or "__newindex" of a table's metatable through the absence cache, or null.
const Value *table_metamethod(kez_State *L, Table *t, MetaEvent event) {
  return kezT_fasttm(t->metatable, event, event_name(L, event));
}

}  // namespace

// ---- Conversions --------------------------------------------------------------------------------

namespace {

// A numeral string converts only when the whole of it (up to its length) was read, so a
// string with an embedded NUL never converts.
bool string_to_number(const Value *v, Value *out) {
  return is_string(v) && kezO_str2num(value_chars(v), out) == value_length(v) + 1;
}

// -2^63 <= f < 2^63, the floats that convert to an integer without overflow.
bool float_fits_integer(kez_Number f) { return f >= -TWO_POW_63 && f < TWO_POW_63; }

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

// ---- Equality and ordering ----------------------------------------------------------------------

namespace {

// The "__eq" of a's metatable, else of b's, through the absence cache; null when neither.
const Value *equality_metamethod(kez_State *L, Table *mta, Table *mtb) {
  const Value *tm = kezT_fasttm(mta, MM_EQ, event_name(L, MM_EQ));
  if (tm == nullptr) tm = kezT_fasttm(mtb, MM_EQ, event_name(L, MM_EQ));
  return tm;
}

Table *own_metatable(const Value *v) {
  return is_table(v) ? as_table(v)->metatable : as_userdata(v)->metatable;
}

// Distinct tables (or distinct userdata) are equal when their "__eq" says so; the result is
// left in the free slot at the top.
int equal_by_metamethod(kez_State *L, const Value *a, const Value *b) {
  const Value *tm = equality_metamethod(L, own_metatable(a), own_metatable(b));
  if (tm == nullptr) return 0;
  kezT_callTM(L, tm, a, b, L->top, 1);
  return is_false(L->top) ? 0 : 1;
}

// The integers that a double holds exactly: -2^53 <= i <= 2^53.
bool integer_fits_float(kez_Integer i) {
  constexpr kez_Unsigned TWO_POW_53 = kez_Unsigned{1} << 53;
  return to_unsigned(i) + TWO_POW_53 <= 2 * TWO_POW_53;
}

// A float known to lie in [-2^63, 2^63), truncated toward zero.
kez_Integer truncate(kez_Number f) { return static_cast<kez_Integer>(f); }

// Mixed comparisons by exact mathematical value. An integer beyond 2^53 is not rounded to a
// float; the float is classified against the integer range instead. NaN compares false.
int integer_less_than_float(kez_Integer i, kez_Number f) {
  if (integer_fits_float(i)) return static_cast<kez_Number>(i) < f;
  if (f >= TWO_POW_63) return 1;
  if (f > -TWO_POW_63) return i < truncate(f);
  return 0;  // f <= -2^63, or NaN
}

int integer_less_equal_float(kez_Integer i, kez_Number f) {
  if (integer_fits_float(i)) return static_cast<kez_Number>(i) <= f;
  if (f >= TWO_POW_63) return 1;
  if (f >= -TWO_POW_63) return i <= truncate(f);
  return 0;  // f < -2^63, or NaN
}

int float_less_than_integer(kez_Number f, kez_Integer i) {
  if (std::isnan(f)) return 0;
  if (integer_fits_float(i)) return f < static_cast<kez_Number>(i);
  if (f >= TWO_POW_63) return 0;
  if (f >= -TWO_POW_63) return truncate(f) < i;
  return 1;  // f < -2^63
}

int float_less_equal_integer(kez_Number f, kez_Integer i) {
  if (std::isnan(f)) return 0;
  if (integer_fits_float(i)) return f <= static_cast<kez_Number>(i);
  if (f >= TWO_POW_63) return 0;
  if (f > -TWO_POW_63) return truncate(f) <= i;
  return 1;  // f <= -2^63
}

int numbers_less_than(const Value *l, const Value *r) {
  if (is_integer(l)) {
    if (is_integer(r)) return as_integer(l) < as_integer(r);
    return integer_less_than_float(as_integer(l), as_float(r));
  }
  if (is_float(r)) return as_float(l) < as_float(r);
  return float_less_than_integer(as_float(l), as_integer(r));
}

int numbers_less_equal(const Value *l, const Value *r) {
  if (is_integer(l)) {
    if (is_integer(r)) return as_integer(l) <= as_integer(r);
    return integer_less_equal_float(as_integer(l), as_float(r));
  }
  if (is_float(r)) return as_float(l) <= as_float(r);
  return float_less_equal_integer(as_float(l), as_integer(r));
}

// Collation of two strings that may hold NULs: strcoll sees NUL-terminated pieces, so equal
// pieces are stepped over one at a time (every string has a NUL after its bytes). Negative,
// zero or positive like strcoll.
int compare_strings(const KString *ls, const KString *rs) {
  const char *l = string_chars(ls);
  const char *r = string_chars(rs);
  size_t l_left = string_length(ls);
  size_t r_left = string_length(rs);
  for (;;) {
    int order = std::strcoll(l, r);
    if (order != 0) return order;
    size_t piece = std::strlen(l);  // equal pieces: the same length in both
    if (piece == r_left) return piece == l_left ? 0 : 1;  // r ends here
    if (piece == l_left) return -1;                       // l ends here, r goes on
    piece++;  // past the NUL
    l += piece;
    l_left -= piece;
    r += piece;
    r_left -= piece;
  }
}

bool both_numbers(const Value *l, const Value *r) { return is_number(l) && is_number(r); }
bool both_strings(const Value *l, const Value *r) { return is_string(l) && is_string(r); }

}  // namespace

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

int kezV_lessthan(kez_State *L, const Value *l, const Value *r) {
  if (both_numbers(l, r)) return numbers_less_than(l, r);
  if (both_strings(l, r)) return compare_strings(as_string(l), as_string(r)) < 0;
  int result = kezT_callorderTM(L, l, r, MM_LT);
  if (result < 0) kezG_ordererror(L, l, r);
  return result;
}

int kezV_lessequal(kez_State *L, const Value *l, const Value *r) {
  if (both_numbers(l, r)) return numbers_less_equal(l, r);
  if (both_strings(l, r)) return compare_strings(as_string(l), as_string(r)) <= 0;
  int result = kezT_callorderTM(L, l, r, MM_LE);
  if (result >= 0) return result;
  // l <= r as not (r < l). The frame is marked while "__lt" runs, so that a yield inside it
  // can be completed with the answer negated.
  L->frame->call_status |= FRAME_LE_AS_LT;
  result = kezT_callorderTM(L, r, l, MM_LT);
  L->frame->call_status &= static_cast<u8>(~FRAME_LE_AS_LT);
  if (result < 0) kezG_ordererror(L, l, r);
  return !result;
}

// ---- Concatenation and length -------------------------------------------------------------------

namespace {

bool is_empty_short_string(const Value *v) {
  return is_short_string(v) && as_string(v)->short_length == 0;
}

bool is_string_or_number(const Value *v) { return is_string(v) || is_number(v); }

// The length of an operand's text. An integer is not turned into a string of its own (it
// would be interned only to be copied once): its digits are written straight into the
// result, and formatted here once more just to be measured. A float, whose formatting costs
// more, becomes its string in place.
size_t operand_length(kez_State *L, Value *v) {
  if (is_integer(v)) {
    char digits[MAX_NUMBER_TEXT];
    return static_cast<size_t>(kezO_numbertext(v, digits));
  }
  to_string_in_place(L, v);
  return value_length(v);
}

// Copies the texts of the n values from top - n into buffer, lowest first.
void copy_texts(const Value *top, int n, char *buffer) {
  size_t at = 0;
  for (; n > 0; n--) {
    const Value *v = top - n;
    if (is_integer(v)) {
      char digits[MAX_NUMBER_TEXT];
      size_t length = static_cast<size_t>(kezO_numbertext(v, digits));
      std::memcpy(buffer + at, digits, length);
      at += length;
    } else {
      std::memcpy(buffer + at, value_chars(v), value_length(v));
      at += value_length(v);
    }
  }
}

// Concatenates as many string-or-number values as possible below top (at least the two top
// ones); stores the result in the lowest and returns how many values it consumed. A result
// that fits a short string is built on the native stack and interned; a longer one is built
// right inside its new string.
int concat_run(kez_State *L, int total) {
  Value *top = L->top;
  size_t length = operand_length(L, top - 1);
  int n = 1;
  for (; n < total && is_string_or_number(top - n - 1); n++) {
    size_t l = operand_length(L, top - n - 1);
    if (l >= MAX_SIZE_T - length) kezG_runerror(L, message::STRING_TOO_LONG);
    length += l;
  }
  KString *result;
  if (length <= static_cast<size_t>(SHORT_STRING_MAX)) {
    char buffer[SHORT_STRING_MAX];
    copy_texts(top, n, buffer);
    result = kezS_newlstr(L, buffer, length);
  } else {
    result = kezS_createlngstrobj(L, length);
    copy_texts(top, n, string_chars(result));
  }
  set_string(top - n, result);
  return n;
}

}  // namespace

void kezV_concat(kez_State *L, int total) {
  do {
    Value *top = L->top;
    int n = 2;  // values consumed by this pass
    if (!is_string_or_number(top - 2) || !is_string_or_number(top - 1)) {
      kezT_trybinTM(L, top - 2, top - 1, top - 2, MM_CONCAT);
    } else if (is_empty_short_string(top - 1)) {
      to_string_in_place(L, top - 2);
    } else if (is_empty_short_string(top - 2)) {
      to_string_in_place(L, top - 1);
      copy_value(top - 2, top - 1);
    } else {
      n = concat_run(L, total);
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

void kezV_objlen(kez_State *L, Value *ra, const Value *rb) {
  const Value *tm;
  switch (tag_of(rb)) {
    case TAG_TABLE: {
      Table *t = as_table(rb);
      tm = table_metamethod(L, t, MM_LEN);
      if (tm == nullptr) {
        set_integer(ra, static_cast<kez_Integer>(kezH_getn(t)));
        return;
      }
      break;
    }
    case TAG_SHORT_STRING:
    case TAG_LONG_STRING:  // strings never consult a metamethod for their length
      set_integer(ra, static_cast<kez_Integer>(value_length(rb)));
      return;
    default:
      tm = kezT_gettmbyobj(L, rb, MM_LEN);
      if (is_nil(tm)) kezG_typeerror(L, rb, operation::GET_LENGTH);
      break;
  }
  kezT_callTM(L, tm, rb, rb, ra, 1);
}

// ---- Table chains -------------------------------------------------------------------------------

namespace {

// The raw store that ends an assignment chain. A new key may be a new string key, which could
// be an event name of a table used as a metatable: its absence cache is reset.
void raw_store(kez_State *L, Table *t, const Value *key, const Value *val, const Value *slot) {
  Value *cell = slot == &kezO_nilobject_ ? kezH_newkey(L, t, key) : const_cast<Value *>(slot);
  copy_value(cell, val);
  t->absent_events = 0;
  kezC_barrierback(L, t, val);
}

// The "__index" chain of a read from its given step on: tm is the metamethod found for t
// (null when t is not a table).
void index_chain(kez_State *L, const Value *t, const Value *key, Value *val, const Value *tm,
                 int first_step) {
  for (int step = first_step; step < META_CHAIN_LIMIT; step++) {
    if (tm == nullptr) {  // t is not a table: its type's metatable decides
      tm = kezT_gettmbyobj(L, t, MM_INDEX);
      if (is_nil(tm)) kezG_typeerror(L, t, operation::INDEX);
    }
    if (is_function(tm)) {
      kezT_callTM(L, tm, t, key, val, 1);
      return;
    }
    t = tm;
    if (!is_table(tm)) {
      tm = nullptr;  // index that value in turn
      continue;
    }
    const Value *found = kezH_get(as_table(t), key);
    if (!is_nil(found)) {
      copy_value(val, found);
      return;
    }
    tm = table_metamethod(L, as_table(t), MM_INDEX);
    if (tm == nullptr) {
      set_nil(val);
      return;
    }
  }
  kezG_runerror(L, message::GET_LOOP);
}

}  // namespace

void kezV_finishget(kez_State *L, const Value *t, const Value *key, Value *val, const Value *tm) {
  index_chain(L, t, key, val, tm, 0);
}

void kezV_finishgetpast(kez_State *L, const Value *t, const Value *key, Value *val) {
  const Value *tm = table_metamethod(L, as_table(t), MM_INDEX);
  if (tm == nullptr) set_nil(val);
  else index_chain(L, t, key, val, tm, 1);
}

void kezV_finishset(kez_State *L, const Value *t, const Value *key, const Value *val,
                    const Value *slot) {
  for (int step = 0; step < META_CHAIN_LIMIT; step++) {
    const Value *tm;
    if (slot != nullptr) {  // a table without the key: its "__newindex", if any
      tm = table_metamethod(L, as_table(t), MM_NEWINDEX);
      if (tm == nullptr) {
        raw_store(L, as_table(t), key, val, slot);
        return;
      }
    } else {
      tm = kezT_gettmbyobj(L, t, MM_NEWINDEX);
      if (is_nil(tm)) kezG_typeerror(L, t, operation::INDEX);
    }
    if (is_function(tm)) {
      // With no result wanted, the third operand is only read: it is passed as an argument.
      kezT_callTM(L, tm, t, key, const_cast<Value *>(val), 0);
      return;
    }
    t = tm;
    slot = nullptr;
    if (is_table(tm)) {
      slot = kezH_get(as_table(tm), key);
      if (!is_nil(slot)) {
        copy_value(const_cast<Value *>(slot), val);
        kezC_barrierback(L, as_table(tm), val);
        return;
      }
    }
  }
  kezG_runerror(L, message::SET_LOOP);
}

// ---- Integer arithmetic -------------------------------------------------------------------------

kez_Integer kezV_div(kez_State *L, kez_Integer m, kez_Integer n) {
  if (to_unsigned(n) + 1u <= 1u) {  // n is 0 or -1
    if (n == 0) kezG_runerror(L, message::DIVIDE_BY_ZERO);
    return to_signed(0u - to_unsigned(m));  // avoids the overflow of the most negative / -1
  }
  kez_Integer q = m / n;
  if ((m ^ n) < 0 && m % n != 0) q -= 1;  // truncation rounded up a negative quotient
  return q;
}

kez_Integer kezV_mod(kez_State *L, kez_Integer m, kez_Integer n) {
  if (to_unsigned(n) + 1u <= 1u) {  // n is 0 or -1
    if (n == 0) kezG_runerror(L, message::MODULO_BY_ZERO);
    return 0;  // and the most negative % -1 does not trap
  }
  kez_Integer r = m % n;
  if (r != 0 && (m ^ n) < 0) r += n;  // give the remainder the divisor's sign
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

// ---- For loops ----------------------------------------------------------------------------------

namespace {

// The limit of an integer loop: rounded toward the loop's start (so a float limit is never
// passed), or, for a number beyond the integers, clipped to the nearest end of the range, in
// which case the loop may not run at all (*skip). False when the limit is not a number.
bool for_limit(const Value *limit, kez_Integer step, kez_Integer *out, bool *skip) {
  *skip = false;
  if (kezV_tointeger(limit, out, step < 0 ? TOINT_CEIL : TOINT_FLOOR)) return true;
  kez_Number n;
  if (!to_number(limit, &n)) return false;
  if (std::isnan(n)) {
    // No index passes a NaN limit: a limit the first step already passed, whatever the sign.
    *out = step > 0 ? INT64_MIN : INT64_MAX;
    *skip = true;
  } else if (n > 0) {
    *out = INT64_MAX;
    *skip = step < 0;
  } else {
    *out = INT64_MIN;
    *skip = step >= 0;
  }
  return true;
}

// How many times an integer loop runs, counted in unsigned arithmetic so that no index
// beyond the limit is ever computed: a loop that reaches the largest or smallest integer ends
// there instead of wrapping around to the other end. A zero step runs forever (the count is
// never taken down, see FORLOOP) when the limit is at or below the initial value. The one
// count that does not fit, 2^64 passes of a unit step over the whole range, is cut to
// 2^64 - 1.
kez_Unsigned integer_loop_count(kez_Integer initial, kez_Integer limit, kez_Integer step) {
  kez_Unsigned distance, stride;
  if (step > 0) {
    if (initial > limit) return 0;
    distance = to_unsigned(limit) - to_unsigned(initial);
    stride = to_unsigned(step);
  } else if (step < 0) {
    if (initial < limit) return 0;
    distance = to_unsigned(initial) - to_unsigned(limit);
    stride = 0u - to_unsigned(step);  // the smallest step too
  } else {
    return limit <= initial ? 1 : 0;
  }
  kez_Unsigned later_passes = distance / stride;
  return later_passes == ~kez_Unsigned{0} ? later_passes : later_passes + 1;
}

// A float loop: every value converted to a float, in the order limit, step, initial value.
void prepare_float_loop(kez_State *L, Value *ra) {
  kez_Number limit, step, initial;
  if (!to_number(ra + 1, &limit)) kezG_runerror(L, message::FOR_LIMIT);
  set_float(ra + 1, limit);
  if (!to_number(ra + 2, &step)) kezG_runerror(L, message::FOR_STEP);
  set_float(ra + 2, step);
  if (!to_number(ra, &initial)) kezG_runerror(L, message::FOR_INITIAL);
  set_float(ra, initial - step);
}

}  // namespace

void kezV_forprep(kez_State *L, Value *ra) {
  Value *initial = ra, *limit = ra + 1, *step = ra + 2;
  if (is_integer(initial) && is_integer(step)) {
    kez_Integer ilimit;
    bool skip;
    if (for_limit(limit, as_integer(step), &ilimit, &skip)) {
      kez_Unsigned count = skip ? 0 : integer_loop_count(as_integer(initial), ilimit, as_integer(step));
      set_integer(limit, to_signed(count));
      set_integer(initial, to_signed(to_unsigned(as_integer(initial)) - to_unsigned(as_integer(step))));
      return;
    }
  }
  prepare_float_loop(L, ra);
}
