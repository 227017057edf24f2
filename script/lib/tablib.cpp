// The table library: sequences (tables indexed 1..n) joined into strings, grown and shrunk
// with shifting, packed from and unpacked into values, copied by ranges and sorted in place.
//
// Elements are read and written with kez_geti and kez_seti and lengths come from kezL_len,
// so "__index", "__newindex" and "__len" take part; a value that is not a table is accepted
// wherever its metatable provides what the operation needs.
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "kez.h"

namespace {

int table_concat(kez_State *L);
int table_insert(kez_State *L);
int table_pack(kez_State *L);
int table_unpack(kez_State *L);
int table_remove(kez_State *L);
int table_move(kez_State *L);
int table_sort(kez_State *L);

const kezL_Reg table_functions[] = {
    {"concat", table_concat},
    {"insert", table_insert},
    {"pack", table_pack},
    {"unpack", table_unpack},
    {"remove", table_remove},
    {"move", table_move},
    {"sort", table_sort},
    {nullptr, nullptr},
};

namespace message {
constexpr char TABLE_EXPECTED[] = "table expected";
constexpr char INVALID_CONCAT_VALUE[] = "invalid value (%s) at index %I in table for 'concat'";
constexpr char INSERT_ARGUMENT_COUNT[] = "wrong number of arguments to 'insert'";
constexpr char POSITION_OUT_OF_BOUNDS[] = "position out of bounds";
constexpr char TOO_MANY_RESULTS[] = "too many results to unpack";
constexpr char TOO_MANY_ELEMENTS[] = "too many elements to move";
constexpr char DESTINATION_WRAPS[] = "destination wrap around";
constexpr char ARRAY_TOO_BIG[] = "array too big";
constexpr char INVALID_ORDER[] = "invalid order function for sorting";
}  // namespace message

constexpr kez_Integer MAX_INTEGER = INT64_MAX;

// What an operation does with its list argument; a non-table must have the metamethod for
// each need.
enum Need : unsigned { NEED_READ = 1, NEED_WRITE = 2, NEED_LENGTH = 4 };

bool has_metafield(kez_State *L, const char *event) {
  kez_pushstring(L, event);
  bool present = kez_rawget(L, -2) != KEZ_TYPE_NIL;
  kez_pop(L, 1);
  return present;
}

void check_table(kez_State *L, int arg, unsigned needs) {
  if (kez_type(L, arg) == KEZ_TYPE_TABLE) return;
  bool usable = kez_getmetatable(L, arg) != 0;
  if (usable) {
    usable = (!(needs & NEED_READ) || has_metafield(L, "__index")) &&
             (!(needs & NEED_WRITE) || has_metafield(L, "__newindex")) &&
             (!(needs & NEED_LENGTH) || has_metafield(L, "__len"));
    kez_pop(L, 1);
  }
  if (!usable) kezL_argerror(L, arg, message::TABLE_EXPECTED);
}

// The length of the list at argument 1 after checking that it supports `needs`.
kez_Integer checked_length(kez_State *L, unsigned needs) {
  check_table(L, 1, needs | NEED_LENGTH);
  return kezL_len(L, 1);
}

// ---- concat, insert, pack, unpack ----------------------------------------------------------

// Appends the decimal text of n, as the conversion of an integer to a string writes it.
void add_integer_text(kezL_Buffer *buffer, kez_Integer n) {
  char digits[20];
  int count = 0;
  kez_Unsigned magnitude = n < 0 ? 0u - static_cast<kez_Unsigned>(n) : static_cast<kez_Unsigned>(n);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) kezL_addchar(buffer, '-');
  char *out = kezL_prepbuffsize(buffer, static_cast<size_t>(count));
  for (int i = 0; i < count; i++) out[i] = digits[count - 1 - i];
  kezL_addsize(buffer, static_cast<size_t>(count));
}

// Copies bytes into the buffer's free room when they fit, without a call; returns false when
// they do not (and nothing was copied).
bool copy_into_room(kezL_Buffer *buffer, const char *bytes, size_t length) {
  if (buffer->capacity - buffer->length < length) return false;
  memcpy(buffer->storage + buffer->length, bytes, length);
  buffer->length += length;
  return true;
}

// Appends list[index]. Strings and integers take the short ways below; floats, and strings
// that do not fit the buffer's free room, the general kezL_addvalue.
void add_concat_element(kez_State *L, kezL_Buffer *buffer, kez_Integer index) {
  int type = kez_geti(L, 1, index);
  if (type == KEZ_TYPE_STRING) {
    size_t length;
    const char *bytes = kez_tolstring(L, -1, &length);
    // Copied while it is still on the stack: with room to spare nothing is allocated, so
    // nothing can collect it, and the buffer's box need not be moved around it.
    if (copy_into_room(buffer, bytes, length)) {
      kez_pop(L, 1);
      return;
    }
  } else if (type == KEZ_TYPE_NUMBER && kez_isinteger(L, -1)) {
    // Written straight into the buffer: converting it would make and intern a string.
    kez_Integer n = kez_tointeger(L, -1);
    kez_pop(L, 1);
    add_integer_text(buffer, n);
    return;
  } else if (type != KEZ_TYPE_NUMBER) {
    kezL_error(L, message::INVALID_CONCAT_VALUE, kezL_typename(L, -1), index);
  }
  kezL_addvalue(buffer);
}

int table_concat(kez_State *L) {
  kez_Integer length = checked_length(L, NEED_READ);
  size_t separator_length;
  const char *separator = kezL_optlstring(L, 2, "", &separator_length);
  kez_Integer first = kezL_optinteger(L, 3, 1);
  kez_Integer last = kez_isnoneornil(L, 4) ? length : kezL_checkinteger(L, 4);
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  kez_Integer k = first;
  for (; k < last; k++) {
    add_concat_element(L, &buffer, k);
    if (!copy_into_room(&buffer, separator, separator_length))
      kezL_addlstring(&buffer, separator, separator_length);
  }
  if (k == last) add_concat_element(L, &buffer, last);  // the range was not empty
  kezL_pushresult(&buffer);
  return 1;
}

int table_insert(kez_State *L) {
  kez_Integer length = checked_length(L, NEED_READ | NEED_WRITE);
  // length + 1, wrapping like script arithmetic when "__len" answers maxinteger
  kez_Integer position = static_cast<kez_Integer>(static_cast<kez_Unsigned>(length) + 1);
  switch (kez_gettop(L)) {
    case 2: break;
    case 3: {
      kez_Integer end = position;
      position = kezL_checkinteger(L, 2);
      kezL_argcheck(L, position >= 1 && position - 1 <= length, 2, message::POSITION_OUT_OF_BOUNDS);
      for (kez_Integer k = end; k > position; k--) {
        kez_geti(L, 1, k - 1);
        kez_seti(L, 1, k);
      }
      break;
    }
    default: return kezL_error(L, message::INSERT_ARGUMENT_COUNT);
  }
  kez_seti(L, 1, position);  // the value is the last argument, on the top
  return 0;
}

int table_pack(kez_State *L) {
  int count = kez_gettop(L);
  kez_createtable(L, count, 1);
  kez_insert(L, 1);
  for (int i = count; i >= 1; i--) kez_seti(L, 1, i);
  kez_pushinteger(L, count);
  kez_setfield(L, 1, "n");
  return 1;
}

int table_unpack(kez_State *L) {
  kez_Integer first = kezL_optinteger(L, 2, 1);
  kez_Integer last = kez_isnoneornil(L, 3) ? kezL_len(L, 1) : kezL_checkinteger(L, 3);
  if (first > last) return 0;
  kez_Unsigned span = static_cast<kez_Unsigned>(last) - static_cast<kez_Unsigned>(first);
  if (span >= INT_MAX || !kez_checkstack(L, static_cast<int>(span + 1)))
    return kezL_error(L, message::TOO_MANY_RESULTS);
  for (kez_Integer k = first; k < last; k++) kez_geti(L, 1, k);  // never steps past last
  kez_geti(L, 1, last);
  return static_cast<int>(span + 1);
}

// ---- remove, move --------------------------------------------------------------------------

int table_remove(kez_State *L) {
  kez_Integer size = checked_length(L, NEED_READ | NEED_WRITE);
  kez_Integer position = kezL_optinteger(L, 2, size);
  if (position != size)
    kezL_argcheck(L, position >= 1 && position - 1 <= size, 1, message::POSITION_OUT_OF_BOUNDS);
  kez_geti(L, 1, position);  // the result
  for (; position < size; position++) {
    kez_geti(L, 1, position + 1);
    kez_seti(L, 1, position);
  }
  kez_pushnil(L);
  kez_seti(L, 1, position);
  return 1;
}

int table_move(kez_State *L) {
  kez_Integer from = kezL_checkinteger(L, 2);
  kez_Integer end = kezL_checkinteger(L, 3);
  kez_Integer to = kezL_checkinteger(L, 4);
  int destination = kez_isnoneornil(L, 5) ? 1 : 5;
  check_table(L, 1, NEED_READ);
  check_table(L, destination, NEED_WRITE);
  if (end >= from) {
    kezL_argcheck(L, from > 0 || end < MAX_INTEGER + from, 3, message::TOO_MANY_ELEMENTS);
    kez_Integer count = end - from + 1;
    kezL_argcheck(L, to <= MAX_INTEGER - count + 1, 4, message::DESTINATION_WRAPS);
    // Copying upward would overwrite elements not yet copied when the destination is the
    // same table further up inside the range, whichever argument names it.
    bool same_table = destination == 1 || kez_rawequal(L, 1, destination);
    if (to > end || to <= from || !same_table) {
      for (kez_Integer k = 0; k < count; k++) {
        kez_geti(L, 1, from + k);
        kez_seti(L, destination, to + k);
      }
    } else {
      for (kez_Integer k = count - 1; k >= 0; k--) {
        kez_geti(L, 1, from + k);
        kez_seti(L, destination, to + k);
      }
    }
  }
  kez_pushvalue(L, destination);
  return 1;
}

// ---- sort ----------------------------------------------------------------------------------

// Sorting works on unsigned 32-bit positions; a list of up to SORT_LIMIT - 1 elements fits.
using SortIndex = uint32_t;
constexpr kez_Integer SORT_LIMIT = INT_MAX;
// Stack slots the sort needs at most at once, reserved before it starts.
constexpr int SORT_STACK = 40;
// Ranges below this size always take the middle element as the pivot candidate.
constexpr SortIndex RANDOM_PIVOT_MIN = 100;
// A split whose smaller part is below 1/128 of the rest counts as unbalanced.
constexpr SortIndex UNBALANCED_RATIO = 128;

// list[i] = the value on the top, list[j] = the value below it; both are popped.
void store_pair(kez_State *L, SortIndex i, SortIndex j) {
  kez_seti(L, 1, i);
  kez_seti(L, 1, j);
}

// The sort is instantiated for each way of comparing (fixed for a whole sort), so that no
// comparison has to look for the function first.
enum class Order { less_than, by_function };

// a < b by the comparison function at argument 2, or by the language's less-than; a and b
// are negative stack indices.
template <Order order>
bool sort_less(kez_State *L, int a, int b) {
  if (order == Order::less_than) return kez_compare(L, a, b, KEZ_CMP_LT);
  kez_pushvalue(L, 2);
  kez_pushvalue(L, a - 1);
  kez_pushvalue(L, b - 2);
  kez_call(L, 2, 1);
  bool less = kez_toboolean(L, -1);
  kez_pop(L, 1);
  return less;
}

// A pivot position inside the middle half of lo..up, picked by `seed`.
SortIndex random_pivot(SortIndex lo, SortIndex up, unsigned seed) {
  SortIndex quarter = (up - lo) / 4;
  return seed % (quarter * 2) + (lo + quarter);
}

// Varies between runs, so that no fixed input can keep every split unbalanced.
unsigned fresh_seed() {
  return static_cast<unsigned>(clock()) + static_cast<unsigned>(time(nullptr));
}

// Partitions lo..up around the pivot value P on the top of the stack, which also sits at
// up - 1 (and list[lo] <= P <= list[up]). Returns P's final position. A comparison that is
// not a consistent order is caught before either scan leaves lo..up.
template <Order order>
SortIndex partition(kez_State *L, SortIndex lo, SortIndex up) {
  SortIndex i = lo;
  SortIndex j = up - 1;
  for (;;) {
    while (kez_geti(L, 1, ++i), sort_less<order>(L, -1, -2)) {  // list[i] < P
      if (i == up - 1) kezL_error(L, message::INVALID_ORDER);
      kez_pop(L, 1);
    }
    while (kez_geti(L, 1, --j), sort_less<order>(L, -3, -1)) {  // P < list[j]
      if (j < i) kezL_error(L, message::INVALID_ORDER);
      kez_pop(L, 1);
    }
    if (j < i) {  // stack: P list[i] list[j]
      kez_pop(L, 1);
      store_pair(L, up - 1, i);  // P moves to i, list[i] to up - 1
      return i;
    }
    store_pair(L, i, j);
  }
}

// Orders list[lo], list[p] and list[up] so that the middle one becomes the pivot. Returns
// false when that already sorts the whole range (three elements or fewer).
template <Order order>
bool median_of_three(kez_State *L, SortIndex lo, SortIndex p, SortIndex up) {
  kez_geti(L, 1, lo);
  kez_geti(L, 1, up);
  if (sort_less<order>(L, -1, -2))  // list[up] < list[lo]
    store_pair(L, lo, up);
  else
    kez_pop(L, 2);
  if (up - lo == 1) return false;
  kez_geti(L, 1, p);
  kez_geti(L, 1, lo);
  if (sort_less<order>(L, -2, -1)) {  // list[p] < list[lo]
    store_pair(L, p, lo);
  } else {
    kez_pop(L, 1);
    kez_geti(L, 1, up);
    if (sort_less<order>(L, -1, -2))  // list[up] < list[p]
      store_pair(L, p, up);
    else
      kez_pop(L, 2);
  }
  return up - lo != 2;
}

// Sorts lo..up, recursing into the smaller part of each split and looping on the larger, so
// the nesting depth stays logarithmic.
template <Order order>
void sort_range(kez_State *L, SortIndex lo, SortIndex up, unsigned seed) {
  while (lo < up) {
    SortIndex p = (up - lo < RANDOM_PIVOT_MIN || seed == 0) ? (lo + up) / 2
                                                             : random_pivot(lo, up, seed);
    if (!median_of_three<order>(L, lo, p, up)) return;
    kez_geti(L, 1, p);  // P, on the stack until the partition stores it in its place
    kez_pushvalue(L, -1);
    kez_geti(L, 1, up - 1);
    store_pair(L, p, up - 1);
    p = partition<order>(L, lo, up);
    SortIndex smaller;
    if (p - lo < up - p) {
      sort_range<order>(L, lo, p - 1, seed);
      smaller = p - lo;
      lo = p + 1;
    } else {
      sort_range<order>(L, p + 1, up, seed);
      smaller = up - p;
      up = p - 1;
    }
    if ((up - lo) / UNBALANCED_RATIO > smaller) seed = fresh_seed();
  }
}

int table_sort(kez_State *L) {
  kez_Integer length = checked_length(L, NEED_READ | NEED_WRITE);
  if (length <= 1) return 0;
  kezL_argcheck(L, length < SORT_LIMIT, 1, message::ARRAY_TOO_BIG);
  kezL_checkstack(L, SORT_STACK, "");
  if (!kez_isnoneornil(L, 2)) kezL_checktype(L, 2, KEZ_TYPE_FUNCTION);
  kez_settop(L, 2);
  if (kez_isnil(L, 2))
    sort_range<Order::less_than>(L, 1, static_cast<SortIndex>(length), 0);
  else
    sort_range<Order::by_function>(L, 1, static_cast<SortIndex>(length), 0);
  return 0;
}

}  // namespace

extern "C" KEZ_API int kezopen_table(kez_State *L) {
  kezL_newlib(L, table_functions);
  return 1;
}
