// Number conversions of the script core: text to number, number to text, the integer modes,
// raw arithmetic with its errors, floating-point bytes, ceiling log2 and UTF-8 escapes.
#include <cmath>
#include <cstdint>

#include "core/vmops.h"
#include "core_fixture.h"

namespace {

// The outcome a case expects. NONE means the text is refused; INT and FLT also choose which
// expected field is compared, so a right value with the wrong number type still fails.
enum Kind { NONE, INT, FLT };

// One text and its expected conversion. `integer` is read only for INT and `number` only for FLT;
// the unused field is left at 0.
struct NumeralCase {
  const char *text;
  Kind kind;
  kez_Integer integer;
  double number;
};

const double INF = HUGE_VAL;

// Refused texts come first, then integers, then floats. Integers too large for 64 bits wrap modulo
// 2^64 in decimal as well as in hex: 18446744073709551617 is 2^64 + 1 and gives 1. A point or an
// exponent makes the result a float, so "3.0" is not the integer 3. In hex the exponent is a power
// of two: "0xA.8P1" is 10.5 * 2 = 21.0. Float overflow gives infinity, not a refusal.
const NumeralCase numerals[] = {
    {"", NONE, 0, 0},
    {"  ", NONE, 0, 0},
    {"-", NONE, 0, 0},
    {"0x", NONE, 0, 0},
    {"1e", NONE, 0, 0},
    {"1e+", NONE, 0, 0},
    {"0x1p", NONE, 0, 0},
    {"0x1p-", NONE, 0, 0},
    {"0x.p1", NONE, 0, 0},
    {"0x-1", NONE, 0, 0},
    {"1x", NONE, 0, 0},
    {"1 2", NONE, 0, 0},
    {"inf", NONE, 0, 0},
    {"-inf", NONE, 0, 0},
    {"nan", NONE, 0, 0},
    {"0x1n", NONE, 0, 0},
    {"1e500x", NONE, 0, 0},
    {"1.5.2", NONE, 0, 0},
    {"0x1.8.1", NONE, 0, 0},
    {" 10 ", INT, 10, 0},
    {"\t\n\v\f\r7\r\n", INT, 7, 0},
    {"+5", INT, 5, 0},
    {"-0", INT, 0, 0},
    {"0x10", INT, 16, 0},
    {"  -0X1a  ", INT, -26, 0},
    {"0x1e", INT, 30, 0},
    {"9223372036854775807", INT, INT64_MAX, 0},
    {"9223372036854775808", INT, INT64_MIN, 0},
    {"-9223372036854775808", INT, INT64_MIN, 0},
    {"18446744073709551617", INT, 1, 0},
    {"0xffffffffffffffff", INT, -1, 0},
    {"0x10000000000000001", INT, 1, 0},
    {"3.0", FLT, 0, 3.0},
    {".5", FLT, 0, 0.5},
    {"5.", FLT, 0, 5.0},
    {" -1.25e2 ", FLT, 0, -125.0},
    {"1e500", FLT, 0, INF},
    {"0x1p4", FLT, 0, 16.0},
    {"0x.8", FLT, 0, 0.5},
    {"0xA.8P1", FLT, 0, 21.0},
    {"0X1.8p1", FLT, 0, 3.0},
    {"0x1P-2", FLT, 0, 0.25},
    {"0x1p+2", FLT, 0, 4.0},
    {"-0x.1", FLT, 0, -0.0625},
    {"0x.08", FLT, 0, 0.03125},
    {"0x0.0", FLT, 0, 0.0},
    {" 0x1p4 ", FLT, 0, 16.0},
    // More than 30 significant digits: the dropped ones still scale (0x1 and 35 zeros).
    {"0x100000000000000000000000000000000000.0", FLT, 0, 0x1p140},
    {"0x1p99999999999999999999999", FLT, 0, INF},
    {"0x1p-99999999999999999999999", FLT, 0, 0.0},
};

// A refusal is reported as 0 consumed characters. v is left unread in that case, since no value is
// expected in it.
TEST(text_to_number_cases) {
  for (const NumeralCase &c : numerals) {
    Value v;
    size_t consumed = kezO_str2num(c.text, &v);
    if (c.kind == NONE) {
      CHECK_MSG(consumed == 0, "\"%s\" should not convert", c.text);
      continue;
    }
    // The count on success includes the terminating NUL, so " 10 " gives 5. This keeps it distinct
    // from the 0 of a refusal.
    CHECK_MSG(consumed == std::strlen(c.text) + 1, "\"%s\" consumed %zu", c.text, consumed);
    // The sign bit is compared as well because 0.0 == -0.0 holds; without it a zero of the wrong
    // sign would pass for "0x0.0".
    if (c.kind == INT)
      CHECK_MSG(is_integer(&v) && as_integer(&v) == c.integer, "\"%s\" -> integer %lld", c.text,
                (long long)c.integer);
    else
      CHECK_MSG(is_float(&v) && as_float(&v) == c.number && std::signbit(as_float(&v)) ==
                                                                 std::signbit(c.number),
                "\"%s\" -> float %.17g", c.text, c.number);
  }
}

// A string object converts only on its whole length, so an embedded NUL stops conversion.
TEST(strings_with_embedded_nul_never_convert) {
  TestState s;
  // The explicit length keeps the NUL inside the string. The text seen up to that NUL is "10",
  // which consumes 3, while a string of length 3 would have to consume 4.
  KString *ts = kezS_newlstr(s.L, "10\0", 3);
  Value v;
  set_string(&v, ts);
  kez_Number n;
  kez_Integer i;
  CHECK(!kezV_tonumber_(&v, &n));
  CHECK(!kezV_tointeger(&v, &i, TOINT_FLOOR));
  // Control case in the same slot: the plain string "10" does convert, so the refusals above come
  // from the embedded NUL and not from strings as such.
  set_string(&v, kezS_newliteral(s.L, "10"));
  CHECK(kezV_tonumber_(&v, &n) && n == 10.0);
}

// Deterministic pseudo-random generator for the byte-string runs below.
struct Rng {
  uint32_t state;
  uint32_t next() {
    // The unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator
    // repeat after short periods, so the low eight are dropped and callers get 24-bit values.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Arbitrary byte strings, mostly numeral-like, each in a heap block of exactly its length
// plus the NUL: the sanitized build reports any read beyond the terminator.
TEST(arbitrary_bytes_are_read_within_bounds) {
  static const char alphabet[] = "0123456789abcdefABCDEFxXpPnN.+-eE \t\n";
  Rng rng{12345};
  for (int round = 0; round < 20000; round++) {
    // Lengths run from 0 to 47, so the empty string is covered too.
    size_t length = rng.next() % 48;
    char *text = static_cast<char *>(std::malloc(length + 1));
    for (size_t i = 0; i < length; i++) {
      uint32_t r = rng.next();
      // The low three bits choose the branch and the higher bits choose the byte, so the two
      // choices use separate bits. About one byte in eight is arbitrary, from 1 to 255; 0 is left
      // out so that the text does not end early. The alphabet's size is reduced by one to exclude
      // its own NUL.
      text[i] = (r & 7) == 0 ? static_cast<char>(1 + (r >> 3) % 255)
                             : alphabet[(r >> 3) % (sizeof alphabet - 1)];
    }
    text[length] = '\0';
    Value v;
    size_t consumed = kezO_str2num(text, &v);
    // With random text the expected value is unknown, so just the all-or-nothing rule is checked:
    // either nothing is consumed or the entire text with its NUL. A partial count would mean
    // trailing garbage was accepted.
    CHECK_MSG(consumed == 0 || consumed == std::strlen(text) + 1, "\"%s\"", text);
    std::free(text);
  }
}

// `result` is compared only where `ok` is true; `name` identifies the case in failure messages.
struct ToIntegerCase {
  const char *name;
  Value value;
  int mode;
  bool ok;
  kez_Integer result;
};

TEST(to_integer_modes) {
  TestState s;
  Value text_3_0, text_3_5, text_hex;
  set_string(&text_3_0, kezS_newliteral(s.L, " 3.0 "));
  set_string(&text_3_5, kezS_newliteral(s.L, "3.5"));
  set_string(&text_hex, kezS_newliteral(s.L, "0x10"));
  Value boolean;
  set_boolean(&boolean, true);
  // 2^63 is exact as a double but one more than INT64_MAX, so it must be refused in all three
  // modes, while -2^63 equals INT64_MIN and must convert. Just below 2^63 doubles are 1024 apart,
  // which makes 9223372036854774784 the largest one that fits.
  const double two63 = 9223372036854775808.0;
  const ToIntegerCase cases[] = {
      {"2^63 exact", float_value(two63), TOINT_EXACT, false, 0},
      {"2^63 floor", float_value(two63), TOINT_FLOOR, false, 0},
      {"2^63 ceil", float_value(two63), TOINT_CEIL, false, 0},
      {"-2^63", float_value(-two63), TOINT_EXACT, true, INT64_MIN},
      {"below -2^63", float_value(-two63 * 2), TOINT_FLOOR, false, 0},
      {"largest double below 2^63", float_value(9223372036854774784.0), TOINT_EXACT, true,
       9223372036854774784LL},
      {"3.5 exact", float_value(3.5), TOINT_EXACT, false, 0},
      {"3.5 floor", float_value(3.5), TOINT_FLOOR, true, 3},
      {"3.5 ceil", float_value(3.5), TOINT_CEIL, true, 4},
      {"-3.5 floor", float_value(-3.5), TOINT_FLOOR, true, -4},
      {"-3.5 ceil", float_value(-3.5), TOINT_CEIL, true, -3},
      {"-0.0", float_value(-0.0), TOINT_EXACT, true, 0},
      {"NaN exact", float_value(NAN), TOINT_EXACT, false, 0},
      {"NaN floor", float_value(NAN), TOINT_FLOOR, false, 0},
      {"NaN ceil", float_value(NAN), TOINT_CEIL, false, 0},
      {"inf", float_value(INF), TOINT_FLOOR, false, 0},
      {"integer", int_value(-7), TOINT_EXACT, true, -7},
      {"text 3.0", text_3_0, TOINT_EXACT, true, 3},
      {"text 3.5 exact", text_3_5, TOINT_EXACT, false, 0},
      {"text 3.5 ceil", text_3_5, TOINT_CEIL, true, 4},
      {"text 0x10", text_hex, TOINT_EXACT, true, 16},
      {"boolean", boolean, TOINT_FLOOR, false, 0},
  };
  for (const ToIntegerCase &c : cases) {
    // The starting value matches none of the expected results, so a conversion that reports
    // success without storing anything is caught.
    kez_Integer out = 12345;
    int ok = kezV_tointeger(&c.value, &out, c.mode);
    // The return value has to be exactly 1 or 0, not merely nonzero or zero.
    CHECK_MSG(ok == (c.ok ? 1 : 0), "%s: ok %d", c.name, ok);
    if (c.ok) CHECK_MSG(out == c.result, "%s: %lld", c.name, (long long)out);
  }
}

struct TextCase {
  Value number;
  const char *text;
};

TEST(number_to_text) {
  // The expected float texts carry 14 significant digits, and ".0" is added where the digits alone
  // would read as an integer. 1e13 has 14 digits and becomes "10000000000000.0"; 1e14 would need
  // 15, so it switches to "1e+14", which takes no suffix. Nor do the infinities. The text can lose
  // precision: 2^63 comes out as 9.2233720368548e+18.
  const TextCase cases[] = {
      {float_value(3.0), "3.0"},
      {float_value(-0.0), "-0.0"},
      {float_value(1e13), "10000000000000.0"},
      {float_value(1e14), "1e+14"},
      {float_value(0.1), "0.1"},
      {float_value(100.0), "100.0"},
      {float_value(1e100), "1e+100"},
      {float_value(9223372036854775808.0), "9.2233720368548e+18"},
      {float_value(1.0 / 3), "0.33333333333333"},
      {float_value(-1.5e-7), "-1.5e-07"},
      {float_value(INF), "inf"},
      {float_value(-INF), "-inf"},
      {int_value(0), "0"},
      {int_value(-7), "-7"},
      {int_value(INT64_MIN), "-9223372036854775808"},
  };
  for (const TextCase &c : cases) {
    char buffer[MAX_NUMBER_TEXT];
    // The returned length does not count the terminating NUL, hence the comparison with strlen.
    int length = kezO_numbertext(&c.number, buffer);
    CHECK_STREQ(buffer, c.text);
    CHECK_EQ(length, (long long)std::strlen(c.text));
  }
  char buffer[MAX_NUMBER_TEXT];
  Value nan = float_value(NAN);
  kezO_numbertext(&nan, buffer);
  // The printed form of a NaN can differ between platforms, for example by a sign, so the test
  // looks for "nan" inside the text. The absence of a point shows that no ".0" was appended.
  CHECK(std::strstr(buffer, "nan") != nullptr && std::strchr(buffer, '.') == nullptr);
}

TEST(tostring_replaces_the_slot_with_a_string) {
  TestState s;
  kez_pushnumber(s.L, 2.5);
  // The slot is both input and output: the number on top of the stack is overwritten by its text,
  // with no extra push.
  kezO_tostring(s.L, s.L->top - 1);
  CHECK(is_short_string(s.L->top - 1));
  CHECK_STREQ(top_text(s.L), "2.5");
}

// Unary operators take their operand in both a and b. As in NumeralCase, `kind` chooses which
// expected field counts.
struct ArithCase {
  int op;
  Value a, b;
  Kind kind;
  kez_Integer integer;
  double number;
};

TEST(raw_arithmetic) {
  TestState s;
  Value ten_text, three_text;
  set_string(&ten_text, kezS_newliteral(s.L, "10"));
  set_string(&three_text, kezS_newliteral(s.L, "3"));
  // Integer results wrap: INT64_MAX * 2 is -2. Division floors and the remainder takes the
  // divisor's sign, so -7 // 2 is -4 and -7 % 2 is 1. INT64_MIN with -1 has its own rows because
  // the plain C division overflows. Shifts fill with zeros, a negative count shifts the other way,
  // and a count of 64 or more gives 0; INT64_MIN as a count cannot be negated. A numeric string
  // becomes a float in arithmetic ("10" + 1 is 11.0) but an integer in bitwise operations.
  const ArithCase cases[] = {
      {KEZ_ARITH_ADD, int_value(1), int_value(2), INT, 3, 0},
      {KEZ_ARITH_ADD, int_value(INT64_MAX), int_value(1), INT, INT64_MIN, 0},
      {KEZ_ARITH_SUB, int_value(INT64_MIN), int_value(1), INT, INT64_MAX, 0},
      {KEZ_ARITH_MUL, int_value(INT64_MAX), int_value(2), INT, -2, 0},
      {KEZ_ARITH_MOD, int_value(-7), int_value(2), INT, 1, 0},
      {KEZ_ARITH_MOD, int_value(7), int_value(-2), INT, -1, 0},
      {KEZ_ARITH_MOD, int_value(INT64_MIN), int_value(-1), INT, 0, 0},
      {KEZ_ARITH_IDIV, int_value(-7), int_value(2), INT, -4, 0},
      {KEZ_ARITH_IDIV, int_value(7), int_value(2), INT, 3, 0},
      {KEZ_ARITH_IDIV, int_value(INT64_MIN), int_value(-1), INT, INT64_MIN, 0},
      {KEZ_ARITH_UNM, int_value(INT64_MIN), int_value(INT64_MIN), INT, INT64_MIN, 0},
      {KEZ_ARITH_UNM, int_value(5), int_value(5), INT, -5, 0},
      {KEZ_ARITH_DIV, int_value(7), int_value(2), FLT, 0, 3.5},
      {KEZ_ARITH_DIV, int_value(1), int_value(0), FLT, 0, INF},
      {KEZ_ARITH_POW, int_value(2), int_value(10), FLT, 0, 1024.0},
      {KEZ_ARITH_ADD, int_value(1), float_value(0.5), FLT, 0, 1.5},
      {KEZ_ARITH_ADD, ten_text, int_value(1), FLT, 0, 11.0},
      {KEZ_ARITH_MOD, float_value(5.5), int_value(2), FLT, 0, 1.5},
      {KEZ_ARITH_MOD, float_value(-5.5), int_value(2), FLT, 0, 0.5},
      {KEZ_ARITH_MOD, float_value(5.5), int_value(-2), FLT, 0, -0.5},
      {KEZ_ARITH_IDIV, float_value(7.0), int_value(2), FLT, 0, 3.0},
      {KEZ_ARITH_IDIV, float_value(-7.0), int_value(2), FLT, 0, -4.0},
      {KEZ_ARITH_UNM, float_value(0.0), float_value(0.0), FLT, 0, -0.0},
      {KEZ_ARITH_BAND, int_value(0xF0), int_value(0x3C), INT, 0x30, 0},
      {KEZ_ARITH_BOR, int_value(0xF0), int_value(0x0F), INT, 0xFF, 0},
      {KEZ_ARITH_BXOR, int_value(0xFF), int_value(0x0F), INT, 0xF0, 0},
      {KEZ_ARITH_SHL, int_value(1), int_value(63), INT, INT64_MIN, 0},
      {KEZ_ARITH_SHL, int_value(1), int_value(64), INT, 0, 0},
      {KEZ_ARITH_SHL, int_value(8), int_value(-2), INT, 2, 0},
      {KEZ_ARITH_SHR, int_value(-1), int_value(1), INT, INT64_MAX, 0},
      {KEZ_ARITH_SHR, int_value(1), int_value(-1), INT, 2, 0},
      {KEZ_ARITH_SHR, int_value(-1), int_value(64), INT, 0, 0},
      {KEZ_ARITH_SHR, int_value(1), int_value(INT64_MIN), INT, 0, 0},
      {KEZ_ARITH_BNOT, int_value(0), int_value(0), INT, -1, 0},
      {KEZ_ARITH_BAND, float_value(3.0), int_value(1), INT, 1, 0},
      {KEZ_ARITH_BAND, three_text, int_value(2), INT, 2, 0},
  };
  for (const ArithCase &c : cases) {
    Value result;
    kezO_arith(s.L, c.op, &c.a, &c.b, &result);
    // The type is checked before the value, since 3 and 3.0 are different results here. For floats
    // the sign bit separates -0.0, expected from negating 0.0, from 0.0.
    if (c.kind == INT)
      CHECK_MSG(is_integer(&result) && as_integer(&result) == c.integer, "op %d -> %lld", c.op,
                (long long)as_integer(&result));
    else
      CHECK_MSG(is_float(&result) && as_float(&result) == c.number &&
                    std::signbit(as_float(&result)) == std::signbit(c.number),
                "op %d -> %.17g", c.op, as_float(&result));
  }
  // This case stands outside the table because NaN is unequal to itself and would fail the ==
  // comparison there.
  Value result, zero = float_value(0.0);
  kezO_arith(s.L, KEZ_ARITH_MOD, &zero, &zero, &result);
  CHECK(is_float(&result) && std::isnan(as_float(&result)));
}

struct ArithErrorCase {
  int op;
  Value a, b;
  const char *message;
};

TEST(arithmetic_errors) {
  TestState s;
  Value text, boolean, nil;
  set_string(&text, kezS_newliteral(s.L, "abc"));
  set_boolean(&boolean, true);
  set_nil(&nil);
  // Integer division and modulo by zero have separate messages. A bitwise operand that is a number
  // but not integral gets the "no integer representation" text, and 2^63 counts as such because it
  // is out of range. Otherwise the message names the type of the offending operand, whichever side
  // it is on: 1 + nil blames the nil.
  const ArithErrorCase cases[] = {
      {KEZ_ARITH_IDIV, int_value(1), int_value(0), "attempt to divide by zero"},
      {KEZ_ARITH_MOD, int_value(1), int_value(0), "attempt to perform 'n%0'"},
      {KEZ_ARITH_BAND, float_value(1.5), int_value(2), "number has no integer representation"},
      {KEZ_ARITH_BOR, int_value(2), float_value(9223372036854775808.0),
       "number has no integer representation"},
      {KEZ_ARITH_BOR, text, int_value(1), "attempt to perform bitwise operation on a string value"},
      {KEZ_ARITH_BNOT, boolean, boolean, "attempt to perform bitwise operation on a boolean value"},
      {KEZ_ARITH_ADD, boolean, int_value(1), "attempt to perform arithmetic on a boolean value"},
      {KEZ_ARITH_ADD, int_value(1), nil, "attempt to perform arithmetic on a nil value"},
      {KEZ_ARITH_POW, text, int_value(1), "attempt to perform arithmetic on a string value"},
      {KEZ_ARITH_SUB, int_value(1), text, "attempt to perform arithmetic on a string value"},
  };
  for (const ArithErrorCase &c : cases) {
    // The caught error leaves its message on the stack. Restoring the recorded height afterwards
    // lets the next case start from the same stack.
    int top = kez_gettop(s.L);
    // The error leaves kezO_arith without returning, so the call has to run under protection;
    // `result` is a throwaway that is not read.
    int status = run_protected(s.L, [&](kez_State *L) {
      Value result;
      kezO_arith(L, c.op, &c.a, &c.b, &result);
    });
    CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
    CHECK_STREQ(top_text(s.L), c.message);
    kez_settop(s.L, top);
  }
}

TEST(floating_point_bytes) {
  for (unsigned x = 0; x < 8; x++) CHECK_EQ(kezO_int2fb(x), (long long)x);
  CHECK_EQ(kezO_int2fb(8), 8);
  // From 16 to 30 the representable values are 2 apart, so 17 is rounded up to 18.
  CHECK_EQ(kezO_fb2int(kezO_int2fb(17)), 18);
  // Encoding rounds up by at most an eighth: decoding never gives less than was encoded.
  for (unsigned x = 0; x < 200000; x += 7) {
    // The extra 1 in the upper bound covers the truncation in x / 8. For x = 21 the limit is 21 +
    // 2 + 1 = 24, and the decoded value is 22. The step of 7 shares no factor with 8, so the
    // samples pass through all remainders modulo 8.
    int decoded = kezO_fb2int(kezO_int2fb(x));
    CHECK_MSG(decoded >= (int)x && decoded <= (int)(x + x / 8 + 1), "x %u -> %d", x, decoded);
  }
  // The low three bits hold 7 and the bits above them 15. Decoding adds the implied 8 and shifts
  // by one less than the exponent: (8 + 7) << 14.
  CHECK_EQ(kezO_fb2int(0x7F), 15 << 14);
}

TEST(ceiling_log2) {
  // The inputs pair powers of two with their successors, where the result steps up: 256 gives 8
  // and 257 gives 9. The last input needs 32, one more than the highest bit number of a 32-bit
  // value. Zero has no logarithm and is left out.
  const unsigned inputs[] = {1, 2, 3, 4, 5, 8, 9, 256, 257, 65536, 65537, 0x80000000u, 0xFFFFFFFFu};
  const int expected[] = {0, 1, 2, 2, 3, 3, 4, 8, 9, 16, 17, 31, 32};
  for (size_t i = 0; i < sizeof inputs / sizeof inputs[0]; i++)
    CHECK_MSG(kezO_ceillog2(inputs[i]) == expected[i], "ceillog2(%u)", inputs[i]);
}

// Samples both ends of the decimal digits and of the letters, with one letter in each case.
TEST(hexadecimal_digit_values) {
  CHECK_EQ(kezO_hexavalue('0'), 0);
  CHECK_EQ(kezO_hexavalue('9'), 9);
  CHECK_EQ(kezO_hexavalue('a'), 10);
  CHECK_EQ(kezO_hexavalue('F'), 15);
}

// The expected bytes are a C string whose strlen is the expected length, so code 0 cannot be
// written as a case.
struct Utf8Case {
  u32 code;
  const char *bytes;
};

TEST(utf8_escapes) {
  // Most codes sit on either side of a change in length: 0x7F takes one byte and 0x80 two, 0x7FF
  // two and 0x800 three. 0x20AC splits into the bit groups 0010, 000010 and 101100, which gives E2
  // 82 AC. Codes above 0x10FFFF are still encoded, in five or six bytes.
  const Utf8Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const Utf8Case &c : cases) {
    char buffer[UTF8_BUFFER_SIZE];
    int n = kezO_utf8esc(buffer, c.code);
    // The bytes are placed at the end of the buffer, so the sequence starts n bytes before it. The
    // comparison uses the length n and does not rely on a terminator.
    CHECK_MSG(n == (int)std::strlen(c.bytes) &&
                  std::memcmp(buffer + UTF8_BUFFER_SIZE - n, c.bytes, n) == 0,
              "code 0x%X", (unsigned)c.code);
  }
  char buffer[UTF8_BUFFER_SIZE];
  // Six bytes carry 31 bits, one in the first byte and six in each of the other five, so a full
  // 32-bit value needs a seventh.
  CHECK_EQ(kezO_utf8esc(buffer, 0xFFFFFFFFu), 7);  // still inside the buffer
}

}  // namespace

HARNESS_MAIN()
