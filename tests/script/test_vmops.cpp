// Value operations of the virtual machine: equality and ordering across integers and floats,
// string collation, the comparison, concatenation and length metamethods, the chains of
// "__index" and "__newindex", integer division, modulo and shifts, and the preparation of
// numeric for loops; driven through the host API where it offers the operation.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/vmops.h"
#include "core_fixture.h"

namespace {

constexpr kez_Integer INT_MIN64 = INT64_MIN;
constexpr kez_Integer INT_MAX64 = INT64_MAX;
constexpr double TWO_53 = 9007199254740992.0;
constexpr double TWO_63 = 9223372036854775808.0;

// A number operand of a table row.
struct Num {
  bool is_int;
  kez_Integer i;
  double f;
};
constexpr Num I(kez_Integer i) { return {true, i, 0}; }
constexpr Num F(double f) { return {false, 0, f}; }

void push_num(kez_State *L, Num n) {
  if (n.is_int) kez_pushinteger(L, n.i);
  else kez_pushnumber(L, n.f);
}

std::string describe(Num n) {
  char text[64];
  if (n.is_int) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.i));
  else std::snprintf(text, sizeof text, "%.17g", n.f);
  return text;
}


// The table at the top gets the table at index mt as its metatable.
void set_metatable(kez_State *L, int mt) {
  kez_pushvalue(L, mt);
  kez_setmetatable(L, -2);
}

// A new metatable at the top with one host function field.
void push_metatable_with(kez_State *L, const char *event, kez_CFunction f) {
  kez_newtable(L);
  kez_pushcfunction(L, f);
  kez_setfield(L, -2, event);
}

std::string string_at(kez_State *L, int idx) {
  size_t length = 0;
  const char *s = kez_tolstring(L, idx, &length);
  return s ? std::string(s, length) : "(not a string)";
}

// ---- Host functions used as metamethods -------------------------------------------------------

// Records the call: its arguments' types and whether the calling frame was computing <= as
// not "__lt".
int calls;
int argument_types[3];
bool caller_had_le_as_lt;

void record_call(kez_State *L) {
  calls++;
  for (int i = 0; i < 3; i++) argument_types[i] = kez_type(L, i + 1);
  caller_had_le_as_lt = (L->frame->previous->call_status & FRAME_LE_AS_LT) != 0;
}

// "__eq", "__lt", "__le" comparing the integer fields v of the operands (numbers as they are).
kez_Integer field_v(kez_State *L, int idx) {
  if (kez_type(L, idx) == KEZ_TYPE_NUMBER) return kez_tointeger(L, idx);
  kez_getfield(L, idx, "v");
  kez_Integer v = kez_tointeger(L, -1);
  kez_pop(L, 1);
  return v;
}
int eq_by_v(kez_State *L) {
  record_call(L);
  kez_pushboolean(L, field_v(L, 1) == field_v(L, 2));
  return 1;
}
int lt_by_v(kez_State *L) {
  record_call(L);
  kez_pushboolean(L, field_v(L, 1) < field_v(L, 2));
  return 1;
}
int always_false(kez_State *L) {
  record_call(L);
  kez_pushboolean(L, 0);
  return 1;
}
int returns_nil(kez_State *L) {
  record_call(L);
  kez_pushnil(L);
  return 1;
}

// "__concat" writing its operands as [a|b], a table as T and anything else as its string.
void add_operand(kez_State *L, int idx, std::string *out) {
  *out += kez_type(L, idx) == KEZ_TYPE_TABLE ? std::string("T") : string_at(L, idx);
}
int bracket_concat(kez_State *L) {
  record_call(L);
  std::string text = "[";
  add_operand(L, 1, &text);
  text += "|";
  add_operand(L, 2, &text);
  text += "]";
  kez_pushlstring(L, text.data(), text.size());
  return 1;
}

// "__len" returning 42; "__index" returning "key!" for any key; "__newindex" storing raw.
int length_42(kez_State *L) {
  record_call(L);
  kez_pushinteger(L, 42);
  return 1;
}
int index_echo(kez_State *L) {
  record_call(L);
  kez_pushstring(L, (string_at(L, 2) + "!").c_str());
  return 1;
}
int newindex_raw_doubled(kez_State *L) {
  record_call(L);
  kez_pushvalue(L, 2);
  kez_pushinteger(L, kez_tointeger(L, 3) * 2);
  kez_rawset(L, 1);
  return 0;
}

}  // namespace

// ---- Equality and ordering --------------------------------------------------------------------

TEST(numbers_compare_by_exact_value_across_integer_and_float) {
  TestState s;
  kez_State *L = s.L;
  const double nan = std::nan("");
  struct Case {
    Num a, b;
    bool eq, lt, le;
    bool unordered;  // a NaN: every comparison is false both ways
  } cases[] = {
      {I(1), F(1.0), true, false, true, false},
      {I(1), I(2), false, true, true, false},
      {F(0.5), I(0), false, false, false, false},
      {F(-0.0), F(0.0), true, false, true, false},
      {F(-0.0), I(0), true, false, true, false},
      {I(1LL << 53), F(TWO_53), true, false, true, false},
      {I((1LL << 53) + 1), F(TWO_53), false, false, false, false},
      {I((1LL << 53) + 1), F(TWO_53 + 2), false, true, true, false},
      {I((1LL << 60) + 1), F(1152921504606846976.0), false, false, false, false},
      {I(-(1LL << 60) - 1), F(-1152921504606846976.0), false, true, true, false},
      {I(INT_MAX64), F(TWO_63), false, true, true, false},
      {I(INT_MAX64), F(9223372036854774784.0), false, false, false, false},  // 2^63 - 1024
      {I(INT_MIN64), F(-TWO_63), true, false, true, false},
      {I(INT_MIN64 + 1), F(-TWO_63), false, false, false, false},
      {I(INT_MAX64), F(1e300), false, true, true, false},
      {F(-1e300), I(INT_MIN64), false, true, true, false},
      {I(INT_MIN64), F(-INFINITY), false, false, false, false},
      {I(3), F(INFINITY), false, true, true, false},
      {F(nan), F(nan), false, false, false, true},
      {I(1), F(nan), false, false, false, true},
      {I(INT_MAX64), F(nan), false, false, false, true},
      {F(nan), I(INT_MIN64), false, false, false, true},
  };
  for (const Case &c : cases) {
    push_num(L, c.a);
    push_num(L, c.b);
    bool lt_ba = c.unordered ? false : !c.le;
    bool le_ba = c.unordered ? false : !c.lt;
    std::string row = describe(c.a) + " vs " + describe(c.b);
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_EQ) == c.eq, "eq %s", row.c_str());
    CHECK_MSG(kez_compare(L, 2, 1, KEZ_CMP_EQ) == c.eq, "eq reversed %s", row.c_str());
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_LT) == c.lt, "lt %s", row.c_str());
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_LE) == c.le, "le %s", row.c_str());
    CHECK_MSG(kez_compare(L, 2, 1, KEZ_CMP_LT) == lt_ba, "lt reversed %s", row.c_str());
    CHECK_MSG(kez_compare(L, 2, 1, KEZ_CMP_LE) == le_ba, "le reversed %s", row.c_str());
    CHECK_MSG(kez_rawequal(L, 1, 2) == c.eq, "raw eq %s", row.c_str());
    kez_settop(L, 0);
  }
  kez_pushinteger(L, 1);
  CHECK_EQ(kez_compare(L, 1, 2, KEZ_CMP_EQ), 0);  // an absent index
  CHECK_EQ(kez_compare(L, 1, 1, 3), 0);           // an unknown operator
}

TEST(raw_equality_by_type) {
  TestState s;
  kez_State *L = s.L;
  std::string long_text(60, 'x');
  kez_pushstring(L, long_text.c_str());  // 1, 2: equal long strings, distinct objects
  kez_pushstring(L, (long_text.substr(0, 30) + long_text.substr(30)).c_str());
  kez_pushstring(L, "short");  // 3, 4: the same interned short string
  kez_pushlstring(L, "shortest", 5);
  kez_newtable(L);  // 5, 6: distinct tables
  kez_newtable(L);
  kez_newuserdata(L, 0);  // 7
  kez_pushboolean(L, 1);  // 8, 9
  kez_pushboolean(L, 7);
  kez_pushlightuserdata(L, L);  // 10
  kez_pushinteger(L, 1);        // 11
  kez_pushstring(L, "1");       // 12
  CHECK(is_long_string(L->frame->func + 1) && as_object(L->frame->func + 1) != as_object(L->frame->func + 2));
  struct Case {
    int a, b;
    bool equal;
  } cases[] = {{1, 2, true}, {3, 4, true}, {5, 6, false}, {5, 5, true}, {5, 7, false},
               {8, 9, true}, {10, 10, true}, {10, 7, false}, {11, 12, false}, {1, 3, false}};
  for (const Case &c : cases) {
    CHECK_MSG(kez_rawequal(L, c.a, c.b) == c.equal, "%d %d", c.a, c.b);
    CHECK_MSG(kez_compare(L, c.a, c.b, KEZ_CMP_EQ) == c.equal, "%d %d", c.a, c.b);
  }
}

TEST(strings_order_piece_by_piece_over_embedded_zeros) {
  TestState s;
  kez_State *L = s.L;
  std::string long_a = std::string(50, 'q') + std::string("\0a", 2);
  std::string long_b = std::string(50, 'q') + std::string("\0b", 2);
  struct Case {
    std::string a, b;
    int order;  // -1, 0 or 1
  } cases[] = {
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"a", std::string("a\0", 2), -1},
      {std::string("a\0", 2), std::string("a\0", 2), 0},
      {std::string("a\0\0", 3), std::string("a\0", 2), 1},
      {"", std::string("\0", 1), -1},
      {"abc", "abd", -1},
      {"b", std::string("a\0z", 3), 1},
      {std::string("a\0b\0c", 5), std::string("a\0b\0d", 5), -1},
      {long_a, long_b, -1},
      {long_a, long_a.substr(0, 51), 1},
  };
  for (const Case &c : cases) {
    kez_pushlstring(L, c.a.data(), c.a.size());
    kez_pushlstring(L, c.b.data(), c.b.size());
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_LT) == (c.order < 0), "%zu/%zu", c.a.size(), c.b.size());
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_LE) == (c.order <= 0), "%zu/%zu", c.a.size(), c.b.size());
    CHECK_MSG(kez_compare(L, 2, 1, KEZ_CMP_LT) == (c.order > 0), "%zu/%zu", c.a.size(), c.b.size());
    CHECK_MSG(kez_compare(L, 1, 2, KEZ_CMP_EQ) == (c.order == 0), "%zu/%zu", c.a.size(), c.b.size());
    kez_settop(L, 0);
  }
}

TEST(equality_metamethod_of_either_operand) {
  TestState s;
  kez_State *L = s.L;
  push_metatable_with(L, "__eq", eq_by_v);  // 1
  for (int v : {5, 5, 6}) {                  // 2, 3, 4: two equal by v, one not
    kez_newtable(L);
    kez_pushinteger(L, v);
    kez_setfield(L, -2, "v");
  }
  set_metatable(L, 1);  // only the last one has the metamethod at first
  calls = 0;
  CHECK_EQ(kez_compare(L, 2, 3, KEZ_CMP_EQ), 0);  // neither has "__eq"
  CHECK_EQ(calls, 0);
  CHECK_EQ(kez_compare(L, 4, 2, KEZ_CMP_EQ), 0);  // called, and 6 ~= 5
  CHECK_EQ(calls, 1);
  CHECK_EQ(kez_compare(L, 2, 4, KEZ_CMP_EQ), 0);  // through the second operand
  CHECK_EQ(calls, 2);
  kez_pushvalue(L, 2);
  set_metatable(L, 1);
  kez_pop(L, 1);
  CHECK_EQ(kez_compare(L, 2, 3, KEZ_CMP_EQ), 1);  // the first operand's, 5 == 5
  CHECK_EQ(argument_types[0], KEZ_TYPE_TABLE);
  CHECK_EQ(kez_rawequal(L, 2, 3), 0);            // raw equality asks no metamethod
  CHECK_EQ(kezV_equalobj(nullptr, L->frame->func + 2, L->frame->func + 3), 0);
  calls = 0;
  CHECK_EQ(kez_compare(L, 2, 2, KEZ_CMP_EQ), 1);  // the same object: no call
  CHECK_EQ(calls, 0);

  // A result of nil is false; a table never equals a userdata, whatever their metatables.
  push_metatable_with(L, "__eq", returns_nil);  // 5
  kez_pushvalue(L, 5);
  kez_setmetatable(L, 2);
  CHECK_EQ(kez_compare(L, 2, 3, KEZ_CMP_EQ), 0);
  CHECK_EQ(calls, 1);
  kez_newuserdata(L, 4);  // 6
  set_metatable(L, 1);
  calls = 0;
  CHECK_EQ(kez_compare(L, 6, 4, KEZ_CMP_EQ), 0);
  CHECK_EQ(calls, 0);

  // A metatable that missed "__eq" remembers it in its absence cache.
  kez_newtable(L);  // 7, 8: two tables sharing a metatable without "__eq"
  kez_newtable(L);
  kez_newtable(L);
  kez_pushvalue(L, -1);
  kez_setmetatable(L, 7);
  kez_setmetatable(L, 8);
  Table *mt = as_table(L->frame->func + 7)->metatable;
  mt->absent_events = 0;
  CHECK_EQ(kez_compare(L, 7, 8, KEZ_CMP_EQ), 0);
  CHECK((mt->absent_events & (1 << MM_EQ)) != 0);
}

TEST(order_metamethods_and_le_as_not_lt) {
  TestState s;
  kez_State *L = s.L;
  push_metatable_with(L, "__lt", lt_by_v);  // 1
  for (int v : {1, 2}) {                     // 2, 3
    kez_newtable(L);
    kez_pushinteger(L, v);
    kez_setfield(L, -2, "v");
    set_metatable(L, 1);
  }
  struct Case {
    int a, b, op;
    int expected;
    bool as_lt;  // computed as not (b < a)
  } cases[] = {
      {2, 3, KEZ_CMP_LT, 1, false}, {3, 2, KEZ_CMP_LT, 0, false}, {2, 2, KEZ_CMP_LT, 0, false},
      {2, 3, KEZ_CMP_LE, 1, true},  {3, 2, KEZ_CMP_LE, 0, true},  {2, 2, KEZ_CMP_LE, 1, true},
  };
  for (const Case &c : cases) {
    calls = 0;
    CHECK_MSG(kez_compare(L, c.a, c.b, c.op) == c.expected, "%d %d op %d", c.a, c.b, c.op);
    CHECK_EQ(calls, 1);
    CHECK_MSG(caller_had_le_as_lt == c.as_lt, "%d %d op %d", c.a, c.b, c.op);
    CHECK_EQ(L->frame->call_status & FRAME_LE_AS_LT, 0);  // cleared after the call
  }
  // With "__le" present it decides alone.
  kez_pushcfunction(L, always_false);
  kez_setfield(L, 1, "__le");
  calls = 0;
  CHECK_EQ(kez_compare(L, 2, 3, KEZ_CMP_LE), 0);
  CHECK(calls == 1 && !caller_had_le_as_lt);
  // A number and a table reach the table's metamethod, in operand order.
  kez_pushinteger(L, 0);  // 4
  CHECK_EQ(kez_compare(L, 4, 2, KEZ_CMP_LT), 1);  // 0 < 1
  CHECK_EQ(argument_types[0], KEZ_TYPE_NUMBER);
  CHECK_EQ(argument_types[1], KEZ_TYPE_TABLE);
}

TEST(ordering_incompatible_values_raises) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);              // 1
  kez_newtable(L);              // 2
  kez_pushinteger(L, 1);        // 3
  kez_pushstring(L, "2");       // 4
  kez_newuserdata(L, 1);        // 5
  kez_pushlightuserdata(L, L);  // 6
  kez_pushnil(L);               // 7
  kez_pushboolean(L, 1);        // 8
  struct Case {
    int a, b, op;
    const char *message;
  } cases[] = {
      {1, 2, KEZ_CMP_LT, "attempt to compare two table values"},
      {1, 3, KEZ_CMP_LE, "attempt to compare table with number"},
      {3, 4, KEZ_CMP_LT, "attempt to compare number with string"},  // no string converts
      {4, 3, KEZ_CMP_LE, "attempt to compare string with number"},
      {5, 6, KEZ_CMP_LT, "attempt to compare two userdata values"},
      {7, 7, KEZ_CMP_LE, "attempt to compare two nil values"},
      {8, 3, KEZ_CMP_LT, "attempt to compare boolean with number"},
  };
  for (const Case &c : cases) {
    std::string message = error_of(L, [&](kez_State *S) { kez_compare(S, c.a, c.b, c.op); });
    CHECK_MSG(message == c.message, "%d %d: %s", c.a, c.b, message.c_str());
  }
  // A table with only "__le" cannot answer <.
  push_metatable_with(L, "__le", always_false);
  kez_setmetatable(L, 1);
  CHECK(error_of(L, [](kez_State *S) { kez_compare(S, 1, 2, KEZ_CMP_LE); }).empty());
  CHECK(error_of(L, [](kez_State *S) { kez_compare(S, 1, 2, KEZ_CMP_LT); }) ==
        "attempt to compare two table values");
}

// ---- Concatenation and length -----------------------------------------------------------------

TEST(concatenation_of_strings_and_numbers) {
  TestState s;
  kez_State *L = s.L;
  std::string s20(20, 'a'), s21(21, 'b');
  struct Piece {
    int kind;  // 0 string, 1 integer, 2 float
    const char *text;
    double number;
  };
  struct Case {
    Piece pieces[4];
    int count;
    std::string expected;
  } cases[] = {
      {{{0, "", 0}, {1, nullptr, 1}}, 2, "1"},
      {{{1, nullptr, 1}, {0, "", 0}}, 2, "1"},
      {{{2, nullptr, 1.0}, {0, "", 0}}, 2, "1.0"},
      {{{0, "", 0}, {0, "", 0}}, 2, ""},
      {{{0, "a", 0}, {1, nullptr, 1}, {2, nullptr, 2.5}, {0, "b", 0}}, 4, "a12.5b"},
      {{{1, nullptr, -7}, {2, nullptr, -0.0}}, 2, "-7-0.0"},
      {{{0, s20.c_str(), 0}, {0, s20.c_str(), 0}}, 2, s20 + s20},
      {{{0, s20.c_str(), 0}, {0, s21.c_str(), 0}}, 2, s20 + s21},
      {{{0, "k", 0}, {1, nullptr, 123}, {0, "=", 0}, {1, nullptr, -45}}, 4, "k123=-45"},
      {{{1, nullptr, -9223372036854775808.0}, {0, s21.c_str(), 0}}, 2,
       "-9223372036854775808" + s21},
      {{{0, s20.c_str(), 0}, {1, nullptr, 0}, {0, s20.c_str(), 0}, {1, nullptr, 99}}, 4,
       s20 + "0" + s20 + "99"},
  };
  for (const Case &c : cases) {
    for (int i = 0; i < c.count; i++) {
      const Piece &p = c.pieces[i];
      if (p.kind == 0) kez_pushstring(L, p.text);
      else if (p.kind == 1) kez_pushinteger(L, static_cast<kez_Integer>(p.number));
      else kez_pushnumber(L, p.number);
    }
    kez_concat(L, c.count);
    CHECK_EQ(kez_gettop(L), 1);
    CHECK_EQ(kez_type(L, 1), KEZ_TYPE_STRING);
    CHECK_MSG(string_at(L, 1) == c.expected, "%s", string_at(L, 1).c_str());
    // Up to 40 bytes the result is interned; beyond it is a long string.
    const Value *result = L->frame->func + 1;
    CHECK_MSG(is_short_string(result) == (c.expected.size() <= 40), "%zu", c.expected.size());
    if (is_short_string(result))
      CHECK(as_string(result) == kezS_newlstr(L, c.expected.data(), c.expected.size()));
    kez_settop(L, 0);
  }
  kez_concat(L, 0);  // no values: the empty string
  CHECK(kez_gettop(L) == 1 && string_at(L, 1).empty());
  kez_pushinteger(L, 5);
  kez_concat(L, 1);  // one value: left as it is
  CHECK(kez_gettop(L) == 2 && kez_isinteger(L, 2));
}

TEST(concatenation_metamethod_chain_runs_right_to_left) {
  TestState s;
  kez_State *L = s.L;
  push_metatable_with(L, "__concat", bracket_concat);  // 1
  kez_newtable(L);                                     // 2
  set_metatable(L, 1);
  // "a" .. t .. "b" .. "c": "bc" first, then t .. "bc" by the metamethod, then "a" .. that.
  kez_pushstring(L, "a");
  kez_pushvalue(L, 2);
  kez_pushstring(L, "b");
  kez_pushstring(L, "c");
  calls = 0;
  kez_concat(L, 4);
  CHECK_EQ(calls, 1);
  CHECK(string_at(L, -1) == "a[T|bc]");
  kez_pop(L, 1);
  // t .. 1 .. 2: the numbers join first and reach the metamethod as the string "12".
  kez_pushvalue(L, 2);
  kez_pushinteger(L, 1);
  kez_pushinteger(L, 2);
  kez_concat(L, 3);
  CHECK(string_at(L, -1) == "[T|12]");
  CHECK_EQ(argument_types[1], KEZ_TYPE_STRING);
  kez_pop(L, 1);
  // 1 .. t: the number operand is passed unconverted to the second operand's metamethod.
  kez_pushinteger(L, 1);
  kez_pushvalue(L, 2);
  kez_concat(L, 2);
  CHECK_EQ(argument_types[0], KEZ_TYPE_NUMBER);
  CHECK(string_at(L, -1) == "[1|T]");
  kez_pop(L, 1);
  // t .. t .. t: two metamethod calls, the second on the first one's result.
  for (int i = 0; i < 3; i++) kez_pushvalue(L, 2);
  calls = 0;
  kez_concat(L, 3);
  CHECK_EQ(calls, 2);
  CHECK(string_at(L, -1) == "[T|[T|T]]");
}

TEST(concatenation_errors) {
  TestState s;
  kez_State *L = s.L;
  struct Case {
    void (*push_pair)(kez_State *);
    const char *message;
  } cases[] = {
      {[](kez_State *S) { kez_pushstring(S, "a"); kez_newtable(S); },
       "attempt to concatenate a table value"},
      {[](kez_State *S) { kez_newtable(S); kez_pushstring(S, "a"); },
       "attempt to concatenate a table value"},
      {[](kez_State *S) { kez_pushinteger(S, 1); kez_pushnil(S); },
       "attempt to concatenate a nil value"},
      {[](kez_State *S) { kez_pushboolean(S, 1); kez_pushnumber(S, 1.5); },
       "attempt to concatenate a boolean value"},
  };
  for (const Case &c : cases) {
    std::string message = error_of(L, [&](kez_State *S) {
      c.push_pair(S);
      kez_concat(S, 2);
    });
    CHECK_MSG(message == c.message, "%s", message.c_str());
  }

  // A total length that does not fit a size_t is refused before anything is allocated. The
  // long string's recorded length is forged for the test and put back afterwards.
  kez_pushstring(L, std::string(41, 'x').c_str());
  KString *forged = as_string(L->top - 1);
  size_t real_length = forged->u.long_length;
  forged->u.long_length = MAX_SIZE_T - 3;
  std::string message = error_of(L, [](kez_State *S) {
    kez_pushvalue(S, 1);
    kez_pushstring(S, "abc");
    kez_concat(S, 2);
  });
  forged->u.long_length = real_length;
  CHECK_STREQ(message.c_str(), "string length overflow");
}

TEST(length_of_strings_tables_and_metamethods) {
  TestState s;
  kez_State *L = s.L;
  push_metatable_with(L, "__len", length_42);  // 1
  kez_createtable(L, 4, 0);                    // 2: an array part of 3 values
  for (int i = 1; i <= 3; i++) {
    kez_pushinteger(L, i);
    kez_rawseti(L, 2, i);
  }
  kez_len(L, 2);
  CHECK_EQ(kez_tointeger(L, -1), 3);  // the border without a metamethod
  kez_pop(L, 1);
  kez_pushvalue(L, 2);
  set_metatable(L, 1);
  kez_pop(L, 1);
  calls = 0;
  kez_len(L, 2);
  CHECK_EQ(kez_tointeger(L, -1), 42);  // "__len" wins over the array part
  CHECK(calls == 1 && argument_types[0] == KEZ_TYPE_TABLE && argument_types[1] == KEZ_TYPE_TABLE);
  kez_pop(L, 1);
  CHECK_EQ(kez_rawlen(L, 2), 3u);

  // Strings never consult a metamethod, short or long; other types need one.
  kez_pushstring(L, "");  // 3: gives strings a metatable with "__len"
  kez_pushvalue(L, 1);
  kez_setmetatable(L, 3);
  kez_pushstring(L, "four");                         // 4
  kez_pushstring(L, std::string(45, 'l').c_str());  // 5
  calls = 0;
  kez_len(L, 4);
  kez_len(L, 5);
  CHECK(kez_tointeger(L, -2) == 4 && kez_tointeger(L, -1) == 45 && calls == 0);
  kez_pop(L, 2);
  kez_pushnumber(L, 2.5);  // 6
  CHECK(error_of(L, [](kez_State *S) { kez_len(S, 6); }) == "attempt to get length of a number value");
  kez_newuserdata(L, 3);  // 7
  CHECK(error_of(L, [](kez_State *S) { kez_len(S, 7); }) ==
        "attempt to get length of a userdata value");
  CHECK_EQ(kez_rawlen(L, 7), 3u);
  kez_pushvalue(L, 1);
  kez_setmetatable(L, 6);  // every number now has "__len"
  kez_len(L, 6);
  CHECK_EQ(kez_tointeger(L, -1), 42);
  kez_pushnil(L);
  kez_setmetatable(L, 6);
  kez_pushnil(L);
  kez_setmetatable(L, 3);
}

// ---- Index and assignment chains ---------------------------------------------------------------

namespace {

// Builds a chain below the holder table at index 1: tables T0 .. Tn at holder[0 .. n], each
// Ti (i < n) being its own metatable with `event` = T(i + 1). Tn has no metatable.
void build_chain(kez_State *L, int n, const char *event) {
  for (int i = n; i >= 0; i--) {
    kez_newtable(L);
    if (i < n) {
      kez_rawgeti(L, 1, i + 1);
      kez_setfield(L, -2, event);
      kez_pushvalue(L, -1);
      kez_setmetatable(L, -2);
    }
    kez_rawseti(L, 1, i);
  }
}

}  // namespace

TEST(index_chain_through_tables_functions_and_types) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);  // 1: holder
  build_chain(L, 3, "__index");
  kez_rawgeti(L, 1, 3);
  kez_pushinteger(L, 33);
  kez_setfield(L, -2, "deep");
  kez_rawgeti(L, 1, 0);  // 2: T0
  kez_getfield(L, 2, "deep");
  CHECK_EQ(kez_tointeger(L, -1), 33);
  CHECK_EQ(kez_getfield(L, 2, "missing"), KEZ_TYPE_NIL);
  CHECK_EQ(kez_geti(L, 2, 7), KEZ_TYPE_NIL);
  kez_settop(L, 2);
  Table *t0 = as_table(L->frame->func + 2);
  CHECK((t0->absent_events & (1 << MM_INDEX)) == 0);  // T0 has "__index"

  // An "__index" function receives the table and the key.
  push_metatable_with(L, "__index", index_echo);  // 3
  kez_newtable(L);                                // 4
  set_metatable(L, 3);
  calls = 0;
  kez_pushstring(L, "key");
  CHECK_EQ(kez_gettable(L, 4), KEZ_TYPE_STRING);
  CHECK(string_at(L, -1) == "key!" && calls == 1);
  CHECK(argument_types[0] == KEZ_TYPE_TABLE && argument_types[1] == KEZ_TYPE_STRING);
  kez_settop(L, 4);

  // Non-tables are indexed through their type's metatable: a number's "__index" function,
  // and an "__index" that is a string, which is indexed in turn through the strings'
  // metatable.
  kez_pushinteger(L, 5);  // 5
  kez_pushvalue(L, 3);
  kez_setmetatable(L, 5);
  kez_geti(L, 5, 12);
  CHECK(string_at(L, -1) == "12!" && argument_types[0] == KEZ_TYPE_NUMBER);
  kez_settop(L, 5);
  kez_pushstring(L, "s");  // 6: strings' metatable {__index = {upper = "U"}}
  kez_newtable(L);
  kez_newtable(L);
  kez_pushstring(L, "U");
  kez_setfield(L, -2, "upper");
  kez_setfield(L, -2, "__index");
  kez_setmetatable(L, 6);
  kez_newtable(L);  // 7: its "__index" is the string "x"
  kez_newtable(L);
  kez_pushstring(L, "x");
  kez_setfield(L, -2, "__index");
  kez_setmetatable(L, 7);
  kez_getfield(L, 7, "upper");
  CHECK(string_at(L, -1) == "U");
  kez_settop(L, 7);

  struct Case {
    void (*push)(kez_State *);
    const char *message;
  } cases[] = {
      {kez_pushnil, "attempt to index a nil value"},
      {[](kez_State *S) { kez_pushboolean(S, 0); }, "attempt to index a boolean value"},
      {[](kez_State *S) { kez_pushlightuserdata(S, S); }, "attempt to index a userdata value"},
  };
  for (const Case &c : cases) {
    std::string message = error_of(L, [&](kez_State *S) {
      c.push(S);
      kez_getfield(S, -1, "k");
    });
    CHECK_MSG(message == c.message, "%s", message.c_str());
  }
  // An "__index" that is neither function nor table names that value in the error.
  std::string message = error_of(L, [](kez_State *S) {
    kez_newtable(S);
    kez_newtable(S);
    kez_pushboolean(S, 1);
    kez_setfield(S, -2, "__index");
    kez_setmetatable(S, -2);
    kez_getfield(S, -1, "k");
  });
  CHECK_STREQ(message.c_str(), "attempt to index a boolean value");
  kez_pushnil(L);
  kez_setmetatable(L, 5);
  kez_pushnil(L);
  kez_setmetatable(L, 6);
}

TEST(index_chain_limit) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);  // 1: holder
  build_chain(L, META_CHAIN_LIMIT, "__index");
  kez_rawgeti(L, 1, META_CHAIN_LIMIT);  // 2: the last table, 2000 steps from T0
  kez_pushstring(L, "found");
  kez_setfield(L, 2, "k");
  kez_rawgeti(L, 1, 0);  // 3: T0
  kez_getfield(L, 3, "k");
  CHECK(string_at(L, -1) == "found");
  kez_pop(L, 1);
  // One table more is one step too many.
  kez_pushnil(L);
  kez_setfield(L, 2, "k");
  kez_newtable(L);  // the metatable {__index = {k = "beyond"}}
  kez_newtable(L);
  kez_pushstring(L, "beyond");
  kez_setfield(L, -2, "k");
  kez_setfield(L, -2, "__index");
  kez_setmetatable(L, 2);
  CHECK(error_of(L, [](kez_State *S) { kez_getfield(S, 3, "k"); }) ==
        "gettable chain too long; possible loop");
  // A table that is its own metatable and "__index" loops for a missing key, not for a present
  // one.
  kez_newtable(L);  // 4
  kez_pushvalue(L, 4);
  kez_setfield(L, 4, "__index");
  kez_pushvalue(L, 4);
  kez_setmetatable(L, 4);
  CHECK_EQ(kez_getfield(L, 4, "__index"), KEZ_TYPE_TABLE);
  CHECK(error_of(L, [](kez_State *S) { kez_getfield(S, 4, "missing"); }) ==
        "gettable chain too long; possible loop");
}

TEST(assignment_chain_through_tables_and_functions) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);  // 1: holder
  build_chain(L, 2, "__newindex");
  kez_rawgeti(L, 1, 0);  // 2: T0
  kez_rawgeti(L, 1, 1);  // 3: T1
  kez_rawgeti(L, 1, 2);  // 4: T2, without metatable
  kez_pushinteger(L, 7);
  kez_setfield(L, 2, "k");  // lands in T2, the end of the chain
  CHECK_EQ(kez_rawlen(L, 2), 0u);
  kez_pushstring(L, "k");
  CHECK_EQ(kez_rawget(L, 2), KEZ_TYPE_NIL);
  kez_pushstring(L, "k");
  CHECK_EQ(kez_rawget(L, 3), KEZ_TYPE_NIL);
  kez_pushstring(L, "k");
  kez_rawget(L, 4);
  CHECK_EQ(kez_tointeger(L, -1), 7);
  kez_settop(L, 4);
  // A key already in T1 is written there; a key present in T0 is written in place.
  kez_pushstring(L, "here");
  kez_pushinteger(L, 1);
  kez_rawset(L, 3);
  kez_pushinteger(L, 2);
  kez_setfield(L, 2, "here");
  kez_pushstring(L, "here");
  kez_rawget(L, 3);
  CHECK_EQ(kez_tointeger(L, -1), 2);
  kez_settop(L, 4);
  kez_pushinteger(L, 3);
  kez_rawseti(L, 2, 1);
  kez_pushinteger(L, 4);
  kez_seti(L, 2, 1);
  kez_rawgeti(L, 2, 1);
  CHECK_EQ(kez_tointeger(L, -1), 4);
  kez_settop(L, 4);

  // An "__newindex" function receives table, key and value and stores nothing itself.
  push_metatable_with(L, "__newindex", newindex_raw_doubled);  // 5
  kez_newtable(L);                                             // 6
  set_metatable(L, 5);
  calls = 0;
  kez_pushstring(L, "n");
  kez_pushinteger(L, 21);
  kez_settable(L, 6);
  CHECK(calls == 1 && argument_types[2] == KEZ_TYPE_NUMBER);
  kez_getfield(L, 6, "n");
  CHECK_EQ(kez_tointeger(L, -1), 42);
  kez_settop(L, 6);
  // Numbers take the type's "__newindex".
  kez_pushinteger(L, 1);  // 7
  kez_newtable(L);
  kez_pushcfunction(L, returns_nil);
  kez_setfield(L, -2, "__newindex");
  kez_setmetatable(L, 7);
  calls = 0;
  kez_pushinteger(L, 1);
  kez_setfield(L, 7, "x");
  CHECK(calls == 1 && argument_types[0] == KEZ_TYPE_NUMBER && kez_gettop(L) == 7);
  kez_pushnil(L);
  kez_setmetatable(L, 7);

  struct Case {
    void (*push)(kez_State *);
    const char *message;
  } cases[] = {
      {kez_pushnil, "attempt to index a nil value"},
      {[](kez_State *S) { kez_pushinteger(S, 3); }, "attempt to index a number value"},
      {[](kez_State *S) { kez_pushstring(S, "s"); }, "attempt to index a string value"},
  };
  for (const Case &c : cases) {
    std::string message = error_of(L, [&](kez_State *S) {
      c.push(S);
      kez_pushinteger(S, 1);
      kez_setfield(S, -2, "k");
    });
    CHECK_MSG(message == c.message, "%s", message.c_str());
  }
  // Keys that cannot exist are refused when the chain ends in a raw store.
  std::string message = error_of(L, [](kez_State *S) {
    kez_newtable(S);
    kez_pushnil(S);
    kez_pushinteger(S, 1);
    kez_settable(S, -3);
  });
  CHECK_STREQ(message.c_str(), "table index is nil");
  message = error_of(L, [](kez_State *S) {
    kez_newtable(S);
    kez_pushnumber(S, std::nan(""));
    kez_pushinteger(S, 1);
    kez_settable(S, -3);
  });
  CHECK_STREQ(message.c_str(), "table index is NaN");
}

TEST(assignment_chain_limit) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);  // 1: holder
  // 1999 steps: the store lands raw in the last table, which has no "__newindex".
  build_chain(L, META_CHAIN_LIMIT - 1, "__newindex");
  kez_rawgeti(L, 1, 0);
  kez_pushinteger(L, 5);
  kez_setfield(L, -2, "k");
  kez_rawgeti(L, 1, META_CHAIN_LIMIT - 1);
  kez_getfield(L, -1, "k");
  CHECK_EQ(kez_tointeger(L, -1), 5);
  kez_settop(L, 1);
  // 2000 steps are too many, even when the last table would take the store.
  build_chain(L, META_CHAIN_LIMIT, "__newindex");
  CHECK(error_of(L, [](kez_State *S) {
          kez_rawgeti(S, 1, 0);
          kez_pushinteger(S, 5);
          kez_setfield(S, -2, "other");
        }) == "settable chain too long; possible loop");
  // A table that is its own metatable and "__newindex".
  CHECK(error_of(L, [](kez_State *S) {
          kez_newtable(S);
          kez_pushvalue(S, -1);
          kez_setfield(S, -2, "__newindex");
          kez_pushvalue(S, -1);
          kez_setmetatable(S, -2);
          kez_pushinteger(S, 1);
          kez_setfield(S, -2, "missing");
        }) == "settable chain too long; possible loop");
}

TEST(a_new_key_resets_the_absence_cache) {
  TestState s;
  kez_State *L = s.L;
  kez_newtable(L);  // 1: the metatable, without "__index" yet
  kez_newtable(L);  // 2
  set_metatable(L, 1);
  kez_getfield(L, 2, "k");  // the miss is cached in the metatable
  kez_pop(L, 1);
  Table *mt = as_table(L->frame->func + 1);
  CHECK((mt->absent_events & (1 << MM_INDEX)) != 0);
  kez_newtable(L);
  kez_pushstring(L, "via index");
  kez_setfield(L, -2, "k");
  kez_setfield(L, 1, "__index");  // a new key through the assignment chain
  CHECK_EQ(mt->absent_events, 0);
  kez_getfield(L, 2, "k");
  CHECK(string_at(L, -1) == "via index");
}

// ---- Integer arithmetic -----------------------------------------------------------------------

TEST(integer_floor_division_and_modulo) {
  TestState s;
  kez_State *L = s.L;
  struct Case {
    kez_Integer m, n, quotient, remainder;
  } cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -4, 1},
      {7, -2, -4, -1},
      {-7, -2, 3, -1},
      {6, 3, 2, 0},
      {-6, 3, -2, 0},
      {0, 5, 0, 0},
      {INT_MIN64, -1, INT_MIN64, 0},  // no overflow trap
      {INT_MAX64, -1, -INT_MAX64, 0},
      {INT_MIN64, 2, INT_MIN64 / 2, 0},
      {INT_MIN64, INT_MAX64, -2, INT_MAX64 - 1},
      {5, INT_MIN64, -1, INT_MIN64 + 5},
  };
  for (const Case &c : cases) {
    kez_pushinteger(L, c.m);
    kez_pushinteger(L, c.n);
    kez_arith(L, KEZ_ARITH_IDIV);
    CHECK_MSG(kez_isinteger(L, -1) && kez_tointeger(L, -1) == c.quotient, "%lld // %lld",
              static_cast<long long>(c.m), static_cast<long long>(c.n));
    kez_pushinteger(L, c.m);
    kez_pushinteger(L, c.n);
    kez_arith(L, KEZ_ARITH_MOD);
    CHECK_MSG(kez_isinteger(L, -1) && kez_tointeger(L, -1) == c.remainder, "%lld %% %lld",
              static_cast<long long>(c.m), static_cast<long long>(c.n));
    kez_settop(L, 0);
  }
  struct ErrorCase {
    int op;
    const char *message;
  } errors[] = {{KEZ_ARITH_IDIV, "attempt to divide by zero"},
                {KEZ_ARITH_MOD, "attempt to perform 'n%0'"}};
  for (const ErrorCase &e : errors) {
    std::string message = error_of(L, [&](kez_State *S) {
      kez_pushinteger(S, 1);
      kez_pushinteger(S, 0);
      kez_arith(S, e.op);
    });
    CHECK_STREQ(message.c_str(), e.message);
  }
  // Float operands never reach the integer routines.
  kez_pushnumber(L, 1);
  kez_pushinteger(L, 0);
  kez_arith(L, KEZ_ARITH_MOD);
  CHECK(std::isnan(kez_tonumber(L, -1)));
}

TEST(shifts_are_logical_and_vanish_from_64_bits) {
  TestState s;
  kez_State *L = s.L;
  struct Case {
    kez_Integer x, y, expected;
  } cases[] = {
      {1, 63, INT_MIN64},
      {1, 64, 0},
      {1, 100, 0},
      {-1, -1, INT_MAX64},
      {-1, -63, 1},
      {-1, -64, 0},
      {-8, -1, to_signed(0x7FFFFFFFFFFFFFFCull)},
      {5, 0, 5},
      {3, INT_MAX64, 0},
      {3, INT_MIN64, 0},
  };
  for (const Case &c : cases)
    CHECK_MSG(kezV_shiftl(c.x, c.y) == c.expected, "%lld << %lld", static_cast<long long>(c.x),
              static_cast<long long>(c.y));
  // A right shift negates its count, wrapping: by the most negative integer it is a left
  // shift by as much, so 0.
  kez_pushinteger(L, -1);
  kez_pushinteger(L, INT_MIN64);
  kez_arith(L, KEZ_ARITH_SHR);
  CHECK_EQ(kez_tointeger(L, -1), 0);
  kez_pushinteger(L, 1);
  kez_pushinteger(L, -63);
  kez_arith(L, KEZ_ARITH_SHR);
  CHECK_EQ(kez_tointeger(L, -1), INT_MIN64);
  kez_pushinteger(L, 5);
  kez_arith(L, KEZ_ARITH_BNOT);  // a unary operator takes one operand
  CHECK(kez_gettop(L) == 3 && kez_tointeger(L, -1) == -6);
}

// ---- For loops --------------------------------------------------------------------------------

TEST(for_loop_preparation) {
  TestState s;
  kez_State *L = s.L;
  const double nan = std::nan("");
  struct Value3 {
    int kind;  // 0 integer, 1 float, 2 string
    double number;
    const char *text;
  };
  auto push = [&](const Value3 &v) {
    if (v.kind == 0) kez_pushinteger(L, static_cast<kez_Integer>(v.number));
    else if (v.kind == 1) kez_pushnumber(L, v.number);
    else kez_pushstring(L, v.text);
  };
  auto Int = [](double n) { return Value3{0, n, nullptr}; };
  auto Flt = [](double n) { return Value3{1, n, nullptr}; };
  auto Str = [](const char *s) { return Value3{2, 0, s}; };
  struct Case {
    Value3 initial, limit, step;
    bool integer_loop;
    // The prepared registers: the index one step before the start, then for an integer loop
    // the number of passes (an unsigned count in the integer's bits), else the float limit.
    double index, limit_out, step_out;
  } cases[] = {
      {Int(1), Int(10), Int(1), true, 0, 10, 1},
      {Int(1), Flt(3.5), Int(1), true, 0, 3, 1},    // floor toward the start
      {Int(10), Flt(3.5), Int(-1), true, 11, 7, -1},  // ceiling toward the start
      {Int(1), Str("5"), Int(2), true, -1, 3, 2},
      {Int(1), Str("5.5"), Int(1), true, 0, 5, 1},
      {Int(1), Flt(1e30), Int(1), true, 0, 9223372036854775807.0, 1},
      {Int(1), Flt(TWO_63), Int(1), true, 0, 9223372036854775807.0, 1},
      {Int(1), Flt(1e30), Int(-1), true, 2, 0, -1},  // must not run
      {Int(1), Flt(-1e30), Int(1), true, 0, 0, 1},   // must not run
      {Int(1), Flt(-1e30), Int(-1), true, 2, -TWO_63, -1},  // 2^63 + 2 passes, shown signed
      {Int(1), Flt(-1e30), Int(0), true, 1, 0, 0},   // clipped below: must not run
      {Int(1), Flt(nan), Int(1), true, 0, 0, 1},     // must not run
      {Int(1), Flt(nan), Int(-1), true, 2, 0, -1},   // must not run
      {Int(1), Flt(nan), Int(0), true, 1, 0, 0},     // must not run
      {Flt(1), Int(10), Int(1), false, 0, 10, 1},
      {Int(1), Int(10), Flt(0.5), false, 0.5, 10, 0.5},
      {Str("3"), Int(10), Int(1), false, 2, 10, 1},
      {Int(1), Str("0x10"), Flt(2), false, -1, 16, 2},
  };
  for (const Case &c : cases) {
    push(c.initial);
    push(c.limit);
    push(c.step);
    Value *ra = L->frame->func + 1;
    kezV_forprep(L, ra);
    bool ok = true;
    for (int i = 0; i < 3; i++) ok = ok && is_integer(ra + i) == c.integer_loop;
    double expected[3] = {c.index, c.limit_out, c.step_out};
    for (int i = 0; i < 3; i++) ok = ok && as_number(ra + i) == expected[i];
    CHECK_MSG(ok, "row %d: %g %g %g", static_cast<int>(&c - cases), as_number(ra),
              as_number(ra + 1), as_number(ra + 2));
    kez_settop(L, 0);
  }
  // The integer limits themselves, beyond what a double shows.
  kez_pushinteger(L, INT_MIN64);
  kez_pushnumber(L, 1e30);
  kez_pushinteger(L, 1);
  kezV_forprep(L, L->frame->func + 1);
  CHECK_EQ(kez_tointeger(L, 1), INT_MAX64);  // the index wrapped: INT_MIN - 1
  CHECK_EQ(kez_tointeger(L, 2), -1);  // 2^64 - 1 passes: the whole range, cut by one
  kez_settop(L, 0);

  struct ErrorCase {
    Value3 initial, limit, step;
    const char *message;
  } errors[] = {
      {Int(1), Str("x"), Int(1), "'for' limit must be a number"},
      {Int(1), Int(10), Str("x"), "'for' step must be a number"},
      {Str("x"), Int(10), Int(1), "'for' initial value must be a number"},
      {Str("x"), Str("y"), Str("z"), "'for' limit must be a number"},  // limit first
      {Str("x"), Int(1), Str("z"), "'for' step must be a number"},     // then the step
  };
  for (const ErrorCase &e : errors) {
    std::string message = error_of(L, [&](kez_State *S) {
      push(e.initial);
      push(e.limit);
      push(e.step);
      kezV_forprep(S, S->frame->func + 1);
    });
    CHECK_STREQ(message.c_str(), e.message);
  }
}

// ---- Host API access to tables and values -----------------------------------------------------

TEST(raw_access_iteration_and_user_values) {
  TestState s;
  kez_State *L = s.L;
  kez_createtable(L, 2, 2);  // 1
  kez_pushstring(L, "one");
  kez_rawseti(L, 1, 1);
  int marker = 0;
  kez_pushinteger(L, 99);
  kez_rawsetp(L, 1, &marker);
  kez_pushstring(L, "key");
  kez_pushboolean(L, 1);
  kez_rawset(L, 1);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(kez_rawgetp(L, 1, &marker), KEZ_TYPE_NUMBER);
  CHECK_EQ(kez_tointeger(L, -1), 99);
  CHECK_EQ(kez_rawgeti(L, 1, 1), KEZ_TYPE_STRING);
  kez_pushstring(L, "key");
  CHECK_EQ(kez_rawget(L, 1), KEZ_TYPE_BOOLEAN);
  kez_settop(L, 1);
  int entries = 0;
  kez_pushnil(L);
  while (kez_next(L, 1)) {
    entries++;
    kez_pop(L, 1);
  }
  CHECK_EQ(entries, 3);
  CHECK_EQ(kez_gettop(L), 1);  // the last kez_next popped the key

  // Metatables: a table's own, and one shared by every number.
  kez_pushinteger(L, 1);  // 2
  CHECK_EQ(kez_getmetatable(L, 2), 0);
  kez_newtable(L);
  kez_setmetatable(L, 2);
  kez_pushnumber(L, 2.5);  // 3
  CHECK_EQ(kez_getmetatable(L, 3), 1);
  CHECK(kez_topointer(L, -1) == L->global->type_metatables[KEZ_TYPE_NUMBER]);
  kez_pop(L, 1);
  kez_pushnil(L);
  kez_setmetatable(L, 3);
  CHECK_EQ(kez_getmetatable(L, 2), 0);

  // User values keep their type; identity pointers for the types that have them.
  void *block = kez_newuserdata(L, 8);  // 4
  kez_pushstring(L, "attached");
  kez_setuservalue(L, 4);
  CHECK_EQ(kez_getuservalue(L, 4), KEZ_TYPE_STRING);
  CHECK(string_at(L, -1) == "attached");
  kez_pop(L, 1);
  CHECK(kez_topointer(L, 4) == block && kez_touserdata(L, 4) == block);
  CHECK(kez_topointer(L, 1) == as_table(L->frame->func + 1));
  kez_pushcfunction(L, length_42);
  CHECK(kez_topointer(L, -1) == reinterpret_cast<const void *>(length_42));
  CHECK(kez_topointer(L, 2) == nullptr);
  CHECK_EQ(kez_rawlen(L, 2), 0u);
}

HARNESS_MAIN()
