// The math library: the runtime library's elementary functions, rounding and remainders that
// keep the integer/float distinction of numbers, unsigned comparison and a pseudo-random
// generator.
//
// The generator is the library's own rather than the C runtime's rand: every build then
// gives the same sequence for a seed, and a result may take as many 15-bit draws as it needs
// (a float gets 53 random bits, an integer interval of any width gets every value with the
// same chance), where one draw of rand would leave most values of a wide interval unreachable.
#include <math.h>
#include <stdint.h>

#include "kez.h"

namespace {

int math_abs(kez_State *L);
int math_acos(kez_State *L);
int math_asin(kez_State *L);
int math_atan(kez_State *L);
int math_ceil(kez_State *L);
int math_cos(kez_State *L);
int math_deg(kez_State *L);
int math_exp(kez_State *L);
int math_tointeger(kez_State *L);
int math_floor(kez_State *L);
int math_fmod(kez_State *L);
int math_ult(kez_State *L);
int math_log(kez_State *L);
int math_max(kez_State *L);
int math_min(kez_State *L);
int math_modf(kez_State *L);
int math_rad(kez_State *L);
int math_random(kez_State *L);
int math_randomseed(kez_State *L);
int math_sin(kez_State *L);
int math_sqrt(kez_State *L);
int math_tan(kez_State *L);
int math_type(kez_State *L);

// The last four entries only reserve their names: the opener stores the constants.
const kezL_Reg math_functions[] = {
    {"abs", math_abs},
    {"acos", math_acos},
    {"asin", math_asin},
    {"atan", math_atan},
    {"ceil", math_ceil},
    {"cos", math_cos},
    {"deg", math_deg},
    {"exp", math_exp},
    {"tointeger", math_tointeger},
    {"floor", math_floor},
    {"fmod", math_fmod},
    {"ult", math_ult},
    {"log", math_log},
    {"max", math_max},
    {"min", math_min},
    {"modf", math_modf},
    {"rad", math_rad},
    {"random", math_random},
    {"randomseed", math_randomseed},
    {"sin", math_sin},
    {"sqrt", math_sqrt},
    {"tan", math_tan},
    {"type", math_type},
    {"pi", nullptr},
    {"huge", nullptr},
    {"maxinteger", nullptr},
    {"mininteger", nullptr},
    {nullptr, nullptr},
};

namespace message {
constexpr char ZERO[] = "zero";
constexpr char INTERVAL_EMPTY[] = "interval is empty";
constexpr char INTERVAL_TOO_LARGE[] = "interval too large";
constexpr char WRONG_ARGUMENT_COUNT[] = "wrong number of arguments";
}  // namespace message

constexpr kez_Number PI = 3.141592653589793;
constexpr kez_Integer MAX_INTEGER = INT64_MAX;
constexpr kez_Integer MIN_INTEGER = INT64_MIN;
constexpr kez_Number TWO_TO_63 = 9223372036854775808.0;

// A float with an integral value becomes an integer when it lies in the integer range
// [-2^63, 2^63); infinities, NaN and huge values stay floats.
void push_integral(kez_State *L, kez_Number integral) {
  if (integral >= -TWO_TO_63 && integral < TWO_TO_63)
    kez_pushinteger(L, static_cast<kez_Integer>(integral));
  else
    kez_pushnumber(L, integral);
}

// ---- abs, the runtime library's functions, ceil ------------------------------------------

int math_abs(kez_State *L) {
  if (kez_isinteger(L, 1)) {
    kez_Integer n = kez_tointeger(L, 1);
    // Negated as unsigned, so it wraps: the absolute value of mininteger is itself.
    kez_Unsigned magnitude = n < 0 ? 0u - static_cast<kez_Unsigned>(n) : static_cast<kez_Unsigned>(n);
    kez_pushinteger(L, static_cast<kez_Integer>(magnitude));
  } else {
    kez_pushnumber(L, fabs(kezL_checknumber(L, 1)));
  }
  return 1;
}

// One float argument to one float result through a function of the runtime library.
template <double (*function)(double)>
int float_function(kez_State *L) {
  kez_pushnumber(L, function(kezL_checknumber(L, 1)));
  return 1;
}

int math_acos(kez_State *L) { return float_function<acos>(L); }
int math_asin(kez_State *L) { return float_function<asin>(L); }

int math_atan(kez_State *L) {
  kez_Number y = kezL_checknumber(L, 1);
  kez_Number x = kezL_optnumber(L, 2, 1.0);
  kez_pushnumber(L, atan2(y, x));
  return 1;
}

// floor and ceil: an integer comes back unchanged, a float rounded (as an integer if it fits).
template <double (*rounding)(double)>
int round_to_integral(kez_State *L) {
  if (kez_isinteger(L, 1)) {
    kez_settop(L, 1);
  } else {
    push_integral(L, rounding(kezL_checknumber(L, 1)));
  }
  return 1;
}

int math_ceil(kez_State *L) { return round_to_integral<ceil>(L); }
int math_cos(kez_State *L) { return float_function<cos>(L); }

int math_deg(kez_State *L) {
  kez_pushnumber(L, kezL_checknumber(L, 1) * (180.0 / PI));
  return 1;
}

int math_exp(kez_State *L) { return float_function<exp>(L); }

// ---- tointeger, floor, fmod, ult -----------------------------------------------------------

int math_tointeger(kez_State *L) {
  int is_integer = 0;
  kez_Integer n = kez_tointegerx(L, 1, &is_integer);
  if (is_integer) {
    kez_pushinteger(L, n);
  } else {
    kezL_checkany(L, 1);
    kez_pushnil(L);
  }
  return 1;
}

int math_floor(kez_State *L) { return round_to_integral<floor>(L); }

int math_fmod(kez_State *L) {
  if (kez_isinteger(L, 1) && kez_isinteger(L, 2)) {
    kez_Integer a = kez_tointeger(L, 1);
    kez_Integer b = kez_tointeger(L, 2);
    if (b == 0) return kezL_argerror(L, 2, message::ZERO);
    // a % -1 is 0, but the division behind it overflows for mininteger.
    kez_pushinteger(L, b == -1 ? 0 : a % b);
  } else {
    kez_pushnumber(L, fmod(kezL_checknumber(L, 1), kezL_checknumber(L, 2)));
  }
  return 1;
}

int math_ult(kez_State *L) {
  kez_Unsigned m = static_cast<kez_Unsigned>(kezL_checkinteger(L, 1));
  kez_Unsigned n = static_cast<kez_Unsigned>(kezL_checkinteger(L, 2));
  kez_pushboolean(L, m < n);
  return 1;
}

// ---- log, max, min, modf, rad --------------------------------------------------------------

int math_log(kez_State *L) {
  kez_Number x = kezL_checknumber(L, 1);
  kez_Number result;
  if (kez_isnoneornil(L, 2)) {
    result = log(x);
  } else {
    kez_Number base = kezL_checknumber(L, 2);
    result = base == 10.0 ? log10(x) : log(x) / log(base);
  }
  kez_pushnumber(L, result);
  return 1;
}

// The first argument that no later one beats: `beats(later, best)` is the core's less-than
// with the operands in the order the caller gives, so ties keep the earlier argument.
template <bool later_is_greater>
int extreme_argument(kez_State *L) {
  int count = kez_gettop(L);
  kezL_checkany(L, 1);
  int best = 1;
  for (int i = 2; i <= count; i++) {
    bool beats = later_is_greater ? kez_compare(L, best, i, KEZ_CMP_LT)
                                  : kez_compare(L, i, best, KEZ_CMP_LT);
    if (beats) best = i;
  }
  kez_pushvalue(L, best);
  return 1;
}

int math_max(kez_State *L) { return extreme_argument<true>(L); }
int math_min(kez_State *L) { return extreme_argument<false>(L); }

int math_modf(kez_State *L) {
  if (kez_isinteger(L, 1)) {
    kez_settop(L, 1);
    kez_pushnumber(L, 0.0);
    return 2;
  }
  kez_Number x = kezL_checknumber(L, 1);
  kez_Number integral = x < 0 ? ceil(x) : floor(x);
  push_integral(L, integral);
  kez_pushnumber(L, x == integral ? 0.0 : x - integral);  // infinities give 0.0, not NaN
  return 2;
}

int math_rad(kez_State *L) {
  kez_pushnumber(L, kezL_checknumber(L, 1) * (PI / 180.0));
  return 1;
}

// ---- The generator -------------------------------------------------------------------------

// The generator has the interface of the C runtime's rand and srand, and like them one state
// for the whole process, shared by every interpreter (the library takes no locks: see the
// threading rules of the interface). Each draw advances a 64-bit counter by an odd constant
// and hashes it with a multiply-xorshift mixer; the draw is the top 15 bits of the hash.
// Unseeded, it behaves as if seeded with 1, as rand does.
namespace generator {

constexpr int DRAW_BITS = 15;
constexpr uint64_t COUNTER_STEP = 0x9E3779B97F4A7C15u;

uint64_t counter = 1;

void seed(uint32_t value) { counter = value; }

unsigned draw() {
  counter += COUNTER_STEP;
  uint64_t z = counter;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return static_cast<unsigned>(z >> (64 - DRAW_BITS));
}

// `bits` random bits (1..64), the first DRAW_BITS of them from `first_draw`.
uint64_t bits_from(unsigned first_draw, int bits) {
  uint64_t value = first_draw;
  for (int have = DRAW_BITS; have < bits; have += DRAW_BITS) value = (value << DRAW_BITS) | draw();
  return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

// A float in [0, 1) with 53 random bits.
kez_Number unit_float(unsigned first_draw) {
  constexpr int MANTISSA_BITS = 53;
  constexpr int DRAWN_BITS = (MANTISSA_BITS + DRAW_BITS - 1) / DRAW_BITS * DRAW_BITS;
  uint64_t bits = bits_from(first_draw, DRAWN_BITS) >> (DRAWN_BITS - MANTISSA_BITS);
  return static_cast<kez_Number>(bits) * 0x1p-53;
}

// A value in 0..span, each with the same chance: candidates of span's bit width are drawn
// until one is not above span (fewer than two rounds on average).
uint64_t up_to(unsigned first_draw, uint64_t span) {
  int width = 0;
  while (width < 64 && (span >> width) != 0) width++;
  if (width == 0) return 0;
  uint64_t candidate = bits_from(first_draw, width);
  while (candidate > span) candidate = bits_from(draw(), width);
  return candidate;
}

}  // namespace generator

int math_random(kez_State *L) {
  unsigned first_draw = generator::draw();  // consumed even when the arguments are bad
  kez_Integer low, up;
  switch (kez_gettop(L)) {
    case 0:
      kez_pushnumber(L, generator::unit_float(first_draw));
      return 1;
    case 1:
      low = 1;
      up = kezL_checkinteger(L, 1);
      break;
    case 2:
      low = kezL_checkinteger(L, 1);
      up = kezL_checkinteger(L, 2);
      break;
    default: return kezL_error(L, message::WRONG_ARGUMENT_COUNT);
  }
  kezL_argcheck(L, low <= up, 1, message::INTERVAL_EMPTY);
  kezL_argcheck(L, low >= 0 || up <= MAX_INTEGER + low, 1, message::INTERVAL_TOO_LARGE);
  kez_Unsigned span = static_cast<kez_Unsigned>(up) - static_cast<kez_Unsigned>(low);
  kez_pushinteger(L, static_cast<kez_Integer>(static_cast<kez_Unsigned>(low) +
                                              generator::up_to(first_draw, span)));
  return 1;
}

// The seed is the low 32 bits of the number truncated to an integer, that is the truncated
// value modulo 2^32, computed in floating point so that it is defined for every number (a
// float outside the integer range has no integer to truncate to); NaN and infinities give 0.
uint32_t seed_of(kez_Number x) {
  constexpr kez_Number TWO_TO_32 = 4294967296.0;
  if (!isfinite(x)) return 0;
  kez_Number residue = fmod(trunc(x), TWO_TO_32);  // exact, in (-2^32, 2^32)
  if (residue < 0) residue += TWO_TO_32;
  return static_cast<uint32_t>(residue);
}

int math_randomseed(kez_State *L) {
  generator::seed(seed_of(kezL_checknumber(L, 1)));
  generator::draw();  // the first value after seeding is discarded, as the interface says
  return 0;
}

// ---- sin, sqrt, tan, type ------------------------------------------------------------------

int math_sin(kez_State *L) { return float_function<sin>(L); }
int math_sqrt(kez_State *L) { return float_function<sqrt>(L); }
int math_tan(kez_State *L) { return float_function<tan>(L); }

int math_type(kez_State *L) {
  if (kez_type(L, 1) == KEZ_TYPE_NUMBER) {
    kez_pushstring(L, kez_isinteger(L, 1) ? "integer" : "float");
  } else {
    kezL_checkany(L, 1);
    kez_pushnil(L);
  }
  return 1;
}

}  // namespace

extern "C" KEZ_API int kezopen_math(kez_State *L) {
  kezL_newlib(L, math_functions);
  kez_pushnumber(L, PI);
  kez_setfield(L, -2, "pi");
  kez_pushnumber(L, HUGE_VAL);
  kez_setfield(L, -2, "huge");
  kez_pushinteger(L, MAX_INTEGER);
  kez_setfield(L, -2, "maxinteger");
  kez_pushinteger(L, MIN_INTEGER);
  kez_setfield(L, -2, "mininteger");
  return 1;
}
