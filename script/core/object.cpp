// object.cpp - number conversions and the small text routines of the object layer.
#include "object.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calls.h"
#include "charclass.h"
#include "debug.h"
#include "strings.h"
#include "tagmethods.h"
#include "vmops.h"

const Value kezO_nilobject_ = {};

const char *const kezT_typenames_[KEZ_TYPE_COUNT + 2] = {
    "no value", "nil",   "boolean",  "userdata", "number", "string",
    "table",    "function", "userdata", "thread",  "proto",
};

namespace {

// The texts this file reports.
namespace message {
constexpr char INVALID_FORMAT_OPTION[] = "invalid option '%%%c' to 'kez_pushfstring'";
}  // namespace message

// ---- Text to number ---------------------------------------------------------------------------

const char *skip_spaces(const char *s) {
  while (kez_isspace(byte_at(s, 0))) s++;
  return s;
}

// Consumes an optional sign; true for '-'.
bool read_sign(const char *&s) {
  if (*s == '-') {
    s++;
    return true;
  }
  if (*s == '+') s++;
  return false;
}

bool starts_hex(const char *s) { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// Decimal or hexadecimal integer numeral, accumulated modulo 2^64 (so out-of-range decimal
// numerals wrap just like hexadecimal ones). Returns the end of the text or null.
const char *read_integer(const char *s, kez_Integer *result) {
  kez_Unsigned a = 0;
  bool empty = true;
  s = skip_spaces(s);
  bool negative = read_sign(s);
  if (starts_hex(s)) {
    for (s += 2; kez_isxdigit(byte_at(s, 0)); s++) {
      a = a * 16 + static_cast<kez_Unsigned>(kezO_hexavalue(byte_at(s, 0)));
      empty = false;
    }
  } else {
    for (; kez_isdigit(byte_at(s, 0)); s++) {
      a = a * 10 + static_cast<kez_Unsigned>(*s - '0');
      empty = false;
    }
  }
  s = skip_spaces(s);
  if (empty || *s != '\0') return nullptr;
  *result = to_signed(negative ? 0u - a : a);
  return s;
}

char locale_decimal_point() { return std::localeconv()->decimal_point[0]; }

// A binary exponent stops accumulating at this magnitude (it would overflow otherwise); the
// digit count of any text held in memory stays far below it, so the sum stays exact.
constexpr long long HEX_EXPONENT_SATURATION = 1LL << 40;
// Powers of two beyond this magnitude take any significand (1 to 2^120, or 0) to infinity or
// zero, so the final exponent handed to ldexp can be clamped without changing the result.
constexpr long long HEX_EXPONENT_CLAMP = 100000;

int clamp_exponent(long long e) {
  if (e > HEX_EXPONENT_CLAMP) return static_cast<int>(HEX_EXPONENT_CLAMP);
  if (e < -HEX_EXPONENT_CLAMP) return static_cast<int>(-HEX_EXPONENT_CLAMP);
  return static_cast<int>(e);
}

// The hexadecimal float reader ("0x" digits, an optional radix point, an optional binary
// exponent "p"). *end is where recognition stopped; it stays at s when nothing was recognised.
kez_Number read_hex_float(const char *s, const char **end) {
  const char radix_point = locale_decimal_point();
  kez_Number r = 0.0;
  int significant = 0, non_significant = 0;
  long long exponent = 0;
  bool seen_point = false;
  *end = s;
  s = skip_spaces(s);
  bool negative = read_sign(s);
  if (!starts_hex(s)) return 0.0;
  for (s += 2;; s++) {
    int c = byte_at(s, 0);
    if (c == radix_point) {
      if (seen_point) break;
      seen_point = true;
    } else if (kez_isxdigit(c)) {
      if (significant == 0 && c == '0') {
        non_significant++;
      } else if (++significant <= MAX_HEX_SIGNIFICANT_DIGITS) {
        r = r * 16.0 + kezO_hexavalue(c);
      } else {
        exponent++;  // a dropped digit still scales the result
      }
      if (seen_point) exponent--;
    } else {
      break;
    }
  }
  if (non_significant + significant == 0) return 0.0;
  *end = s;
  exponent *= 4;
  if (*s == 'p' || *s == 'P') {
    s++;
    bool negative_exponent = read_sign(s);
    if (!kez_isdigit(byte_at(s, 0))) return 0.0;  // recognised text ends before the 'p'
    long long binary_exponent = 0;
    for (; kez_isdigit(byte_at(s, 0)); s++)
      if (binary_exponent < HEX_EXPONENT_SATURATION) binary_exponent = binary_exponent * 10 + (*s - '0');
    exponent += negative_exponent ? -binary_exponent : binary_exponent;
    *end = s;
  }
  if (negative) r = -r;
  return std::ldexp(r, clamp_exponent(exponent));
}

// Float numeral: hexadecimal through the own reader, decimal through strtod (which honours
// the locale's decimal point). Infinity and not-a-number spellings are refused.
const char *read_float(const char *s, kez_Number *result) {
  if (std::strpbrk(s, "nN")) return nullptr;
  const char *end;
  if (std::strpbrk(s, "xX")) {
    *result = read_hex_float(s, &end);
  } else {
    char *strtod_end;
    *result = std::strtod(s, &strtod_end);
    end = strtod_end;
  }
  if (end == s) return nullptr;
  end = skip_spaces(end);
  return *end == '\0' ? end : nullptr;
}

// ---- Number to text ---------------------------------------------------------------------------

// True when the text has only '-' and digits, so a float printed as an integer.
bool looks_like_integer(const char *text) {
  return text[std::strspn(text, "-0123456789")] == '\0';
}

// ---- Arithmetic -------------------------------------------------------------------------------

bool is_bitwise(int op) {
  return (op >= KEZ_ARITH_BAND && op <= KEZ_ARITH_SHR) || op == KEZ_ARITH_BNOT;
}

kez_Integer integer_arith(kez_State *L, int op, kez_Integer a, kez_Integer b) {
  kez_Unsigned ua = to_unsigned(a), ub = to_unsigned(b);
  switch (op) {
    case KEZ_ARITH_ADD: return to_signed(ua + ub);
    case KEZ_ARITH_SUB: return to_signed(ua - ub);
    case KEZ_ARITH_MUL: return to_signed(ua * ub);
    case KEZ_ARITH_MOD: return kezV_mod(L, a, b);
    case KEZ_ARITH_IDIV: return kezV_div(L, a, b);
    case KEZ_ARITH_BAND: return to_signed(ua & ub);
    case KEZ_ARITH_BOR: return to_signed(ua | ub);
    case KEZ_ARITH_BXOR: return to_signed(ua ^ ub);
    case KEZ_ARITH_SHL: return kezV_shiftl(a, b);
    case KEZ_ARITH_SHR: return kezV_shiftl(a, to_signed(0u - ub));
    case KEZ_ARITH_UNM: return to_signed(0u - ua);
    default: return to_signed(~ua);  // KEZ_ARITH_BNOT
  }
}

kez_Number float_arith(int op, kez_Number a, kez_Number b) {
  switch (op) {
    case KEZ_ARITH_ADD: return a + b;
    case KEZ_ARITH_SUB: return a - b;
    case KEZ_ARITH_MUL: return a * b;
    case KEZ_ARITH_DIV: return a / b;
    case KEZ_ARITH_POW: return std::pow(a, b);
    case KEZ_ARITH_IDIV: return std::floor(a / b);
    case KEZ_ARITH_UNM: return -a;
    default: {  // KEZ_ARITH_MOD: the remainder takes the sign of the divisor
      kez_Number m = std::fmod(a, b);
      if (m * b < 0) m += b;
      return m;
    }
  }
}

// Number of bits needed to write v, for v below 256.
constexpr u8 bits_needed(unsigned v) {
  u8 n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

struct Log2Table {
  u8 bits[256];
};

constexpr Log2Table make_log2_table() {
  Log2Table t{};
  for (unsigned v = 0; v < 256; v++) t.bits[v] = bits_needed(v);
  return t;
}

constexpr Log2Table log_2 = make_log2_table();

// ---- Formatted strings ------------------------------------------------------------------------

void push_text(kez_State *L, const char *text, size_t length) {
  set_string(L->top, kezS_newlstr(L, text, length));
  kezD_inctop(L);
}

void push_number_text(kez_State *L) {
  kezD_inctop(L);
  kezO_tostring(L, L->top - 1);
}

void push_char(kez_State *L, int c) {
  char byte = static_cast<char>(c);
  if (kez_isprint(static_cast<unsigned char>(byte)))
    push_text(L, &byte, 1);
  else
    kezO_pushfstring(L, "<\\%d>", static_cast<unsigned char>(byte));
}

// Pushes the text of one directive; the directive character is d.
void push_directive(kez_State *L, char d, va_list &args) {
  switch (d) {
    case 's': {
      const char *s = va_arg(args, const char *);
      if (!s) s = "(null)";
      push_text(L, s, std::strlen(s));
      break;
    }
    case 'c': push_char(L, va_arg(args, int)); break;
    case 'd':
      set_integer(L->top, va_arg(args, int));
      push_number_text(L);
      break;
    case 'I':
      set_integer(L->top, static_cast<kez_Integer>(va_arg(args, kez_Integer)));
      push_number_text(L);
      break;
    case 'f':
      set_float(L->top, static_cast<kez_Number>(va_arg(args, double)));
      push_number_text(L);
      break;
    case 'p': {
      char text[4 * sizeof(void *) + 8];
      int length = std::snprintf(text, sizeof text, "%p", va_arg(args, void *));
      push_text(L, text, static_cast<size_t>(length));
      break;
    }
    case 'U': {
      char text[UTF8_BUFFER_SIZE];
      int length = kezO_utf8esc(text, static_cast<u32>(va_arg(args, long)));
      push_text(L, text + UTF8_BUFFER_SIZE - length, static_cast<size_t>(length));
      break;
    }
    case '%': push_text(L, "%", 1); break;
    default: kezG_runerror(L, message::INVALID_FORMAT_OPTION, d);
  }
}

// ---- Chunk names ------------------------------------------------------------------------------

constexpr char ELLIPSIS[] = "...";
constexpr char SOURCE_PREFIX[] = "[string \"";
constexpr char SOURCE_SUFFIX[] = "\"]";
template <size_t N>
constexpr size_t literal_length(const char (&)[N]) {
  return N - 1;
}

char *append(char *out, const char *text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

size_t kezO_str2num(const char *text, Value *out) {
  kez_Integer i;
  kez_Number n;
  const char *end = read_integer(text, &i);
  if (end) {
    set_integer(out, i);
  } else if ((end = read_float(text, &n)) != nullptr) {
    set_float(out, n);
  } else {
    return 0;
  }
  return static_cast<size_t>(end - text) + 1;
}

namespace {

// The decimal text of an integer, as "%lld" writes it, without the formatter's overhead:
// integers are turned into text at every concatenation with a number.
int integer_text(kez_Integer i, char *buffer) {
  char digits[MAX_NUMBER_TEXT];
  char *p = digits + sizeof digits;
  kez_Unsigned u = i < 0 ? 0u - to_unsigned(i) : to_unsigned(i);  // the smallest one too
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (i < 0) *--p = '-';
  int length = static_cast<int>(digits + sizeof digits - p);
  std::memcpy(buffer, p, static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace

int kezO_numbertext(const Value *number, char *buffer) {
  if (is_integer(number)) return integer_text(as_integer(number), buffer);
  kez_Number x = as_float(number);
  // NaN is written here with its sign: the Windows runtime's formatter drops the sign that
  // glibc's writes, and both builds must print the same text.
  if (std::isnan(x)) return std::snprintf(buffer, MAX_NUMBER_TEXT, "%s", std::signbit(x) ? "-nan" : "nan");
  int length = std::snprintf(buffer, MAX_NUMBER_TEXT, "%.14g", x);
  if (looks_like_integer(buffer)) {
    buffer[length++] = locale_decimal_point();
    buffer[length++] = '0';
    buffer[length] = '\0';
  }
  return length;
}

void kezO_tostring(kez_State *L, Value *slot) {
  char text[MAX_NUMBER_TEXT];
  int length = kezO_numbertext(slot, text);
  set_string(slot, kezS_newlstr(L, text, static_cast<size_t>(length)));
}

void kezO_arith(kez_State *L, int op, const Value *a, const Value *b, Value *result) {
  if (is_bitwise(op)) {
    kez_Integer i1, i2;
    if (to_integer(a, &i1) && to_integer(b, &i2)) {
      set_integer(result, integer_arith(L, op, i1, i2));
      return;
    }
  } else if (op == KEZ_ARITH_DIV || op == KEZ_ARITH_POW) {
    kez_Number n1, n2;
    if (to_number(a, &n1) && to_number(b, &n2)) {
      set_float(result, float_arith(op, n1, n2));
      return;
    }
  } else {
    kez_Number n1, n2;
    if (is_integer(a) && is_integer(b)) {
      set_integer(result, integer_arith(L, op, as_integer(a), as_integer(b)));
      return;
    }
    if (to_number(a, &n1) && to_number(b, &n2)) {
      set_float(result, float_arith(op, n1, n2));
      return;
    }
  }
  kezT_trybinTM(L, a, b, result, static_cast<MetaEvent>(MM_ADD + op));
}

int kezO_int2fb(unsigned int x) {
  if (x < 8) return static_cast<int>(x);
  int e = 0;
  while (x >= (8u << 4)) {
    x = (x + 0xF) >> 4;  // ceil(x / 16)
    e += 4;
  }
  while (x >= (8u << 1)) {
    x = (x + 1) >> 1;  // ceil(x / 2)
    e++;
  }
  return ((e + 1) << 3) | (static_cast<int>(x) - 8);
}

int kezO_fb2int(int b) {
  if (b < 8) return b;
  return ((b & 7) + 8) << ((b >> 3) - 1);
}

int kezO_ceillog2(unsigned int x) {
  int l = 0;
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_2.bits[x];
}

int kezO_hexavalue(int c) {
  if (kez_isdigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

int kezO_utf8esc(char *buffer, u32 code) {
  int n = 1;
  if (code < 0x80) {
    buffer[UTF8_BUFFER_SIZE - 1] = static_cast<char>(code);
    return n;
  }
  u32 first_byte_max = 0x3F;  // largest payload that still fits in the first byte
  do {
    buffer[UTF8_BUFFER_SIZE - (n++)] = static_cast<char>(0x80 | (code & 0x3F));
    code >>= 6;
    first_byte_max >>= 1;
  } while (code > first_byte_max);
  buffer[UTF8_BUFFER_SIZE - n] = static_cast<char>((~first_byte_max << 1) | code);
  return n;
}

const char *kezO_pushvfstring(kez_State *L, const char *format, va_list args) {
  va_list rest;
  va_copy(rest, args);
  int pieces = 0;
  for (const char *e; (e = std::strchr(format, '%')) != nullptr; format = e + 2) {
    push_text(L, format, static_cast<size_t>(e - format));
    push_directive(L, e[1], rest);
    pieces += 2;
  }
  va_end(rest);
  kezD_checkstack(L, 1);
  push_text(L, format, std::strlen(format));
  if (pieces > 0) kezV_concat(L, pieces + 1);
  return value_chars(L->top - 1);
}

const char *kezO_pushfstring(kez_State *L, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = kezO_pushvfstring(L, format, args);
  va_end(args);
  return text;
}

void kezO_chunkid(char *out, const char *source, size_t size) {
  size_t l = std::strlen(source);
  if (*source == '=') {  // literal name
    if (l <= size) {
      std::memcpy(out, source + 1, l);
    } else {
      out = append(out, source + 1, size - 1);
      *out = '\0';
    }
  } else if (*source == '@') {  // file name: keep its end
    if (l <= size) {
      std::memcpy(out, source + 1, l);
    } else {
      out = append(out, ELLIPSIS, literal_length(ELLIPSIS));
      size -= literal_length(ELLIPSIS);
      std::memcpy(out, source + 1 + l - size, size);
    }
  } else {  // source text: its first line, shortened
    const char *newline = std::strchr(source, '\n');
    out = append(out, SOURCE_PREFIX, literal_length(SOURCE_PREFIX));
    size_t space = size - (literal_length(SOURCE_PREFIX) + literal_length(ELLIPSIS) +
                           literal_length(SOURCE_SUFFIX) + 1);
    if (l < space && newline == nullptr) {
      out = append(out, source, l);
    } else {
      if (newline) l = static_cast<size_t>(newline - source);
      if (l > space) l = space;
      out = append(out, source, l);
      out = append(out, ELLIPSIS, literal_length(ELLIPSIS));
    }
    std::memcpy(out, SOURCE_SUFFIX, literal_length(SOURCE_SUFFIX) + 1);
  }
}
