// charclass.h - the character classes of the lexer and the number conversions.
//
// They are fixed ASCII classes, independent of the locale, so that source text and numerals
// mean the same everywhere. The table is indexed by character + 1, so that the end-of-stream
// value -1 of the input streams maps to entry 0, which belongs to no class.
#ifndef KEZ_CORE_CHARCLASS_H
#define KEZ_CORE_CHARCLASS_H

#include "limits.h"

enum CharClassBit : u8 {
  CHAR_ALPHA = 1 << 0,   // 'A'-'Z', 'a'-'z', '_'
  CHAR_DIGIT = 1 << 1,   // '0'-'9'
  CHAR_PRINT = 1 << 2,   // 0x20-0x7E
  CHAR_SPACE = 1 << 3,   // 9-13 and ' '
  CHAR_XDIGIT = 1 << 4,  // '0'-'9', 'A'-'F', 'a'-'f'
};

struct CharClassTable {
  u8 classes[257];
};

constexpr u8 char_class_of(int c) {
  u8 bits = 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') bits |= CHAR_ALPHA;
  if (c >= '0' && c <= '9') bits |= CHAR_DIGIT | CHAR_XDIGIT;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= CHAR_XDIGIT;
  if (c >= 0x20 && c <= 0x7E) bits |= CHAR_PRINT;
  if ((c >= 9 && c <= 13) || c == ' ') bits |= CHAR_SPACE;
  return bits;
}

constexpr CharClassTable make_char_class_table() {
  CharClassTable table{};
  for (int c = -1; c < 256; c++) table.classes[c + 1] = char_class_of(c);
  return table;
}

inline constexpr CharClassTable kezi_ctype_ = make_char_class_table();

// c is a byte value 0-255 or -1 (end of stream).
inline constexpr bool char_has(int c, u8 bits) { return (kezi_ctype_.classes[c + 1] & bits) != 0; }
inline constexpr bool kez_isalpha(int c) { return char_has(c, CHAR_ALPHA); }
inline constexpr bool kez_isalnum(int c) { return char_has(c, CHAR_ALPHA | CHAR_DIGIT); }
inline constexpr bool kez_isdigit(int c) { return char_has(c, CHAR_DIGIT); }
inline constexpr bool kez_isspace(int c) { return char_has(c, CHAR_SPACE); }
inline constexpr bool kez_isprint(int c) { return char_has(c, CHAR_PRINT); }
inline constexpr bool kez_isxdigit(int c) { return char_has(c, CHAR_XDIGIT); }

static_assert(kezi_ctype_.classes['7' + 1] == 0x16 && kezi_ctype_.classes['b' + 1] == 0x15 &&
              kezi_ctype_.classes['z' + 1] == 0x05 && kezi_ctype_.classes['+' + 1] == 0x04 &&
              kezi_ctype_.classes[' ' + 1] == 0x0C && kezi_ctype_.classes['\n' + 1] == 0x08 &&
              kezi_ctype_.classes[0] == 0 && kezi_ctype_.classes[0x80 + 1] == 0,
              "class bits of the lexer's table");

#endif
