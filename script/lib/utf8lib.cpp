// The UTF-8 library: decoding and encoding UTF-8 in byte strings. Strings stay plain bytes;
// these functions only read them as sequences of encoded characters. Decoding refuses
// overlong forms and code points past the last one, and accepts surrogates.
#include <limits.h>

#include "kez.h"
#include "shared_messages.h"

namespace {

int utf8_offset(kez_State *L);
int utf8_codepoint(kez_State *L);
int utf8_char(kez_State *L);
int utf8_len(kez_State *L);
int utf8_codes(kez_State *L);

// "charpattern" only reserves its slot: the opener stores the pattern.
const kezL_Reg utf8_functions[] = {
    {"offset", utf8_offset},
    {"codepoint", utf8_codepoint},
    {"char", utf8_char},
    {"len", utf8_len},
    {"codes", utf8_codes},
    {"charpattern", nullptr},
    {nullptr, nullptr},
};

namespace message {
constexpr char FINAL_OUT_OF_STRING[] = "final position out of string";
constexpr char OUT_OF_RANGE[] = "out of range";
constexpr char INVALID_CODE[] = "invalid UTF-8 code";
constexpr char POSITION_OUT_OF_RANGE[] = "position out of range";
constexpr char CONTINUATION_START[] = "initial position is a continuation byte";
}  // namespace message

// One encoded character: a lead byte, then any continuation bytes (14 bytes, with a zero).
constexpr char CHAR_PATTERN[] = "[\0-\x7F\xC2-\xF4][\x80-\xBF]*";

constexpr kez_Unsigned MAX_CODE_POINT = 0x10FFFF;
constexpr int MAX_CONTINUATION_BYTES = 3;

bool is_continuation(const char *p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// A negative position counts from the end (-1 is the last byte); one before the start is 0.
kez_Integer relative_position(kez_Integer position, size_t length) {
  if (position >= 0) return position;
  if (position < -static_cast<kez_Integer>(length)) return 0;
  return static_cast<kez_Integer>(length) + position + 1;
}

// Decodes the character at s (the string's terminating zero ends any sequence). Returns the
// position after it, or null for an invalid sequence: a stray continuation byte, a missing
// one, an overlong form, more than three continuation bytes or a code point past the last.
const char *decode_utf8_sequence(const char *s, kez_Unsigned *code_point) {
  // The smallest code points each count of continuation bytes may encode, minus one.
  static constexpr kez_Unsigned below_shortest[] = {0xFF, 0x7F, 0x7FF, 0xFFFF};
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(s);
  kez_Unsigned lead = bytes[0];
  if (lead < 0x80) {
    *code_point = lead;
    return s + 1;
  }
  kez_Unsigned result = 0;
  int count = 0;
  for (; lead & 0x40; lead <<= 1) {  // each further leading one bit announces a byte
    if (count == MAX_CONTINUATION_BYTES) return nullptr;
    unsigned char next = bytes[++count];
    if ((next & 0xC0) != 0x80) return nullptr;
    result = (result << 6) | (next & 0x3F);
  }
  result |= (lead & 0x7F) << (count * 5);
  if (result > MAX_CODE_POINT || result <= below_shortest[count]) return nullptr;
  *code_point = result;
  return s + count + 1;
}

int utf8_offset(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer n = kezL_checkinteger(L, 2);
  kez_Integer default_start = n >= 0 ? 1 : static_cast<kez_Integer>(length) + 1;
  kez_Integer start = relative_position(kezL_optinteger(L, 3, default_start), length);
  kezL_argcheck(L, 1 <= start && start - 1 <= static_cast<kez_Integer>(length), 3,
                message::POSITION_OUT_OF_RANGE);
  kez_Integer p = start - 1;
  if (n == 0) {  // the start of the character that holds byte p
    while (p > 0 && is_continuation(s + p)) p--;
  } else if (is_continuation(s + p)) {
    return kezL_error(L, message::CONTINUATION_START);
  } else if (n < 0) {
    for (; n < 0 && p > 0; n++) {
      do p--;
      while (p > 0 && is_continuation(s + p));
    }
  } else {
    for (n--; n > 0 && p < static_cast<kez_Integer>(length); n--) {
      do p++;
      while (is_continuation(s + p));  // the terminating zero stops it
    }
  }
  if (n == 0)
    kez_pushinteger(L, p + 1);
  else
    kez_pushnil(L);
  return 1;
}

int utf8_codepoint(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer first = relative_position(kezL_optinteger(L, 2, 1), length);
  kez_Integer last = relative_position(kezL_optinteger(L, 3, first), length);
  kezL_argcheck(L, first >= 1, 2, message::OUT_OF_RANGE);
  kezL_argcheck(L, last <= static_cast<kez_Integer>(length), 3, message::OUT_OF_RANGE);
  if (first > last) return 0;
  if (last - first >= INT_MAX) return kezL_error(L, message::SLICE_TOO_LONG);
  kezL_checkstack(L, static_cast<int>(last - first) + 1, message::SLICE_TOO_LONG);
  int count = 0;
  const char *end = s + last;
  // A character that starts in the range is decoded whole, even when it runs past it.
  for (const char *p = s + first - 1; p < end; count++) {
    kez_Unsigned code_point;
    p = decode_utf8_sequence(p, &code_point);
    if (p == nullptr) return kezL_error(L, message::INVALID_CODE);
    kez_pushinteger(L, static_cast<kez_Integer>(code_point));
  }
  return count;
}

void push_encoded_argument(kez_State *L, int arg) {
  kez_Integer code_point = kezL_checkinteger(L, arg);
  kezL_argcheck(L, 0 <= code_point && code_point <= static_cast<kez_Integer>(MAX_CODE_POINT), arg,
                message::VALUE_OUT_OF_RANGE);
  kez_pushfstring(L, "%U", static_cast<long>(code_point));
}

int utf8_char(kez_State *L) {
  int count = kez_gettop(L);
  if (count == 1) {
    push_encoded_argument(L, 1);
    return 1;
  }
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  for (int arg = 1; arg <= count; arg++) {
    push_encoded_argument(L, arg);
    kezL_addvalue(&buffer);
  }
  kezL_pushresult(&buffer);
  return 1;
}

int utf8_len(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer first = relative_position(kezL_optinteger(L, 2, 1), length);
  kez_Integer last = relative_position(kezL_optinteger(L, 3, -1), length);
  kezL_argcheck(L, 1 <= first && first - 1 <= static_cast<kez_Integer>(length), 2,
                message::INITIAL_OUT_OF_STRING);
  kezL_argcheck(L, last <= static_cast<kez_Integer>(length), 3, message::FINAL_OUT_OF_STRING);
  kez_Integer count = 0;
  for (kez_Integer p = first - 1; p < last; count++) {
    kez_Unsigned code_point;
    const char *next = decode_utf8_sequence(s + p, &code_point);
    if (next == nullptr) {
      kez_pushnil(L);
      kez_pushinteger(L, p + 1);
      return 2;
    }
    p = next - s;
  }
  kez_pushinteger(L, count);
  return 1;
}

// One step of codes: (s, position of the previous character) -> its successor's position
// and code point, or nothing at the end.
int codes_step(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer previous = kez_tointeger(L, 2);
  kez_Integer p = 0;
  if (previous > 0) {  // skip the previous character
    p = previous - 1;
    if (p < static_cast<kez_Integer>(length)) {
      p++;
      while (is_continuation(s + p)) p++;
    }
  }
  if (p >= static_cast<kez_Integer>(length)) return 0;
  kez_Unsigned code_point;
  const char *next = decode_utf8_sequence(s + p, &code_point);
  if (next == nullptr || is_continuation(next)) return kezL_error(L, message::INVALID_CODE);
  kez_pushinteger(L, p + 1);
  kez_pushinteger(L, static_cast<kez_Integer>(code_point));
  return 2;
}

int utf8_codes(kez_State *L) {
  kezL_checkstring(L, 1);
  kez_pushcfunction(L, codes_step);
  kez_pushvalue(L, 1);
  kez_pushinteger(L, 0);
  return 3;
}

}  // namespace

extern "C" KEZ_API int kezopen_utf8(kez_State *L) {
  kezL_newlib(L, utf8_functions);
  kez_pushlstring(L, CHAR_PATTERN, sizeof CHAR_PATTERN - 1);
  kez_setfield(L, -2, "charpattern");
  return 1;
}
