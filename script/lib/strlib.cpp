// strlib.cpp - the string library: lengths, slices, bytes, case mapping, repetition and
// dumping; the pattern language of find, match, gmatch and gsub; format; binary packing
// with pack, packsize and unpack. The opener also gives every string the metatable whose
// "__index" is this library, so that ("x"):rep(3) and s:find(p) reach these functions.
//
// Written on the public API and the auxiliary library only. Errors long-jump out of any of
// these functions, so the state of a match lives in a plain record (on the C stack, or in
// the userdata of a gmatch iterator) and results are collected in a kezL_Buffer, whose box
// the collector frees when an error abandons it.
//
// Strings may hold zero bytes, but every string of the interpreter is followed by a
// terminating zero: the matcher and the format scanner read that byte as "the character
// after the end" instead of testing the end before every look-ahead.
#include <ctype.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <bit>
#include <charconv>

#include "kez.h"
#include "shared_messages.h"

namespace {

int str_byte(kez_State *L);
int str_char(kez_State *L);
int str_dump(kez_State *L);
int str_find(kez_State *L);
int str_format(kez_State *L);
int str_gmatch(kez_State *L);
int str_gsub(kez_State *L);
int str_len(kez_State *L);
int str_lower(kez_State *L);
int str_match(kez_State *L);
int str_rep(kez_State *L);
int str_reverse(kez_State *L);
int str_sub(kez_State *L);
int str_upper(kez_State *L);
int str_pack(kez_State *L);
int str_packsize(kez_State *L);
int str_unpack(kez_State *L);

const kezL_Reg string_functions[] = {
    {"byte", str_byte},
    {"char", str_char},
    {"dump", str_dump},
    {"find", str_find},
    {"format", str_format},
    {"gmatch", str_gmatch},
    {"gsub", str_gsub},
    {"len", str_len},
    {"lower", str_lower},
    {"match", str_match},
    {"rep", str_rep},
    {"reverse", str_reverse},
    {"sub", str_sub},
    {"upper", str_upper},
    {"pack", str_pack},
    {"packsize", str_packsize},
    {"unpack", str_unpack},
    {nullptr, nullptr},
};

// The fixed texts of the library, one place for code, tests and grep. The pattern and
// format messages are formats for kezL_error, so "%%" shows as "%".
namespace message {
constexpr char RESULT_TOO_LARGE[] = "resulting string too large";
constexpr char UNABLE_TO_DUMP[] = "unable to dump given function";
constexpr char TOO_COMPLEX[] = "pattern too complex";
constexpr char TOO_MANY_CAPTURES[] = "too many captures";
constexpr char INVALID_PATTERN_CAPTURE[] = "invalid pattern capture";
constexpr char UNFINISHED_CAPTURE[] = "unfinished capture";
constexpr char INVALID_CAPTURE_INDEX[] = "invalid capture index %%%d";
constexpr char ENDS_WITH_ESCAPE[] = "malformed pattern (ends with '%%')";
constexpr char MISSING_BRACKET[] = "malformed pattern (missing ']')";
constexpr char MISSING_BALANCE_ARGUMENTS[] = "malformed pattern (missing arguments to '%%b')";
constexpr char MISSING_FRONTIER_SET[] = "missing '[' after '%%f' in pattern";
constexpr char REPLACEMENT_EXPECTED[] = "string/function/table expected";
constexpr char INVALID_ESCAPE_USE[] = "invalid use of '%c' in replacement string";
constexpr char INVALID_REPLACEMENT[] = "invalid replacement value (a %s)";
constexpr char NO_VALUE[] = "no value";
constexpr char REPEATED_FLAGS[] = "invalid format (repeated flags)";
constexpr char SPEC_TOO_LONG[] = "invalid format (width or precision too long)";
constexpr char HEX_MODIFIERS[] = "modifiers for format '%%a'/'%%A' not implemented";
constexpr char CONTAINS_ZEROS[] = "string contains zeros";
constexpr char INVALID_CONVERSION[] = "invalid option '%%%c' to 'format'";
constexpr char SIZE_OUT_OF_LIMITS[] = "integral size (%d) out of limits [1,%d]";
constexpr char MISSING_C_SIZE[] = "missing size for format option 'c'";
constexpr char INVALID_PACK_OPTION[] = "invalid format option '%c'";
constexpr char INVALID_AFTER_X[] = "invalid next option for option 'X'";
constexpr char ALIGNMENT_NOT_POWER_OF_2[] = "format asks for alignment not power of 2";
constexpr char INTEGER_OVERFLOW[] = "integer overflow";
constexpr char UNSIGNED_OVERFLOW[] = "unsigned overflow";
constexpr char LENGTH_DOES_NOT_FIT[] = "string length does not fit in given size";
constexpr char FORMAT_TOO_LARGE[] = "format result too large";
constexpr char VARIABLE_LENGTH[] = "variable-length format";
constexpr char DATA_TOO_SHORT[] = "data string too short";
constexpr char TOO_MANY_RESULTS[] = "too many results";
constexpr char INTEGER_DOES_NOT_FIT[] = "%d-byte integer does not fit into Kez Integer";
}  // namespace message

// The largest string that rep builds and the largest size a pack format may describe: the
// limit of a 32-bit signed size, so that both builds refuse the same requests.
constexpr size_t MAX_STRING_SIZE = 2147483647;

inline unsigned char byte_at(const char *p) { return static_cast<unsigned char>(*p); }

// The decimal digits are '0'..'9' in every locale; testing them here saves a library call
// per byte in the format and option scanners.
inline bool is_digit(const char *p) { return *p >= '0' && *p <= '9'; }

// ---- Positions ------------------------------------------------------------------------------

// A position counted from 1, or from the end when negative (-1 is the last byte); a negative
// position before the start gives 0.
kez_Integer relative_position(kez_Integer position, size_t length) {
  if (position >= 0) return position;
  if (0u - static_cast<kez_Unsigned>(position) > length) return 0;
  return static_cast<kez_Integer>(length) + position + 1;
}

// ---- byte, char, dump -----------------------------------------------------------------------

int str_byte(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer first = relative_position(kezL_optinteger(L, 2, 1), length);
  kez_Integer last = relative_position(kezL_optinteger(L, 3, first), length);
  if (first < 1) first = 1;
  if (last > static_cast<kez_Integer>(length)) last = static_cast<kez_Integer>(length);
  if (first > last) return 0;
  if (last - first >= INT_MAX) return kezL_error(L, message::SLICE_TOO_LONG);
  int count = static_cast<int>(last - first) + 1;
  kezL_checkstack(L, count, message::SLICE_TOO_LONG);
  const char *bytes = s + first - 1;
  for (int i = 0; i < count; i++) kez_pushinteger(L, byte_at(bytes + i));
  return count;
}

int str_char(kez_State *L) {
  int count = kez_gettop(L);
  kezL_Buffer b;
  char *out = kezL_buffinitsize(L, &b, static_cast<size_t>(count));
  for (int i = 1; i <= count; i++) {
    kez_Unsigned code = static_cast<kez_Unsigned>(kezL_checkinteger(L, i));
    kezL_argcheck(L, code <= UCHAR_MAX, i, message::VALUE_OUT_OF_RANGE);
    out[i - 1] = static_cast<char>(code);
  }
  kezL_pushresultsize(&b, static_cast<size_t>(count));
  return 1;
}

int write_to_buffer(kez_State *, const void *piece, size_t size, void *buffer) {
  kezL_addlstring(static_cast<kezL_Buffer *>(buffer), static_cast<const char *>(piece), size);
  return 0;
}

int str_dump(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_FUNCTION);
  int strip = kez_toboolean(L, 2);
  kez_settop(L, 1);  // the dump reads the function on the top
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  if (kez_dump(L, write_to_buffer, &b, strip) != 0) return kezL_error(L, message::UNABLE_TO_DUMP);
  kezL_pushresult(&b);
  return 1;
}

// ---- The pattern matcher --------------------------------------------------------------------

constexpr int MAX_CAPTURES = 32;
// Deepest nesting of matcher calls: each capture and each backtracking point nests one.
constexpr int MAX_MATCH_DEPTH = 200;
constexpr ptrdiff_t CAPTURE_OPEN = -1;
constexpr ptrdiff_t CAPTURE_POSITION = -2;
constexpr char ESCAPE = '%';
constexpr const char *PATTERN_SPECIALS = "^$*+?.([%-";

struct Capture {
  const char *start;
  ptrdiff_t length;  // CAPTURE_OPEN, CAPTURE_POSITION or the captured length
};

struct MatchContext {
  const char *subject_start;
  const char *subject_end;  // the subject's terminating zero
  const char *pattern_end;
  kez_State *state;
  size_t step_budget;  // single-item matches still allowed for the whole call
  int depth_budget;
  unsigned char capture_count;
  Capture captures[MAX_CAPTURES];
};

// The budget of one call (or one gmatch iterator), linear in the subject. Every item test
// that succeeds uses one step, so heavy backtracking ends in "pattern too complex"; counting
// a run and failed tests use none, so the work stays below the budget times the subject
// length.
size_t step_budget_for(size_t subject_length) {
  constexpr size_t base = 100000;
  if (subject_length > (SIZE_MAX - base) / 4) return SIZE_MAX;
  return 4 * subject_length + base;
}

void prepare_context(MatchContext *ms, kez_State *L, const char *s, size_t s_length,
                     const char *p, size_t p_length) {
  ms->state = L;
  ms->subject_start = s;
  ms->subject_end = s + s_length;
  ms->pattern_end = p + p_length;
  ms->step_budget = step_budget_for(s_length);
  ms->depth_budget = MAX_MATCH_DEPTH;
  ms->capture_count = 0;
}

// A pattern that starts with '^' matches only at the first start position: drops the anchor
// from the pattern and tells whether it was there.
bool strip_anchor(const char **p, size_t *p_length) {
  if (**p != '^') return false;
  (*p)++;
  (*p_length)--;
  return true;
}

// Before a match at a new start position. The depth budget is back at its start after every
// match that returns; it is reset too, so that a gmatch iterator whose previous call was
// abandoned by an error starts with the whole budget again.
void restart_context(MatchContext *ms) {
  ms->capture_count = 0;
  ms->depth_budget = MAX_MATCH_DEPTH;
}

// Class letters in either case; the upper-case letter is the complement. Other bytes after
// the escape stand for themselves.
bool in_class(int c, int class_letter) {
  bool member;
  switch (class_letter | 0x20) {  // only 'A'..'Z' and 'a'..'z' reach the letters below
    case 'a': member = isalpha(c); break;
    case 'c': member = iscntrl(c); break;
    case 'd': member = c >= '0' && c <= '9'; break;
    case 'g': member = isgraph(c); break;
    case 'l': member = islower(c); break;
    case 'p': member = ispunct(c); break;
    case 's': member = isspace(c); break;
    case 'u': member = isupper(c); break;
    case 'w': member = isalnum(c); break;
    case 'x': member = isxdigit(c); break;
    case 'z': member = c == 0; break;
    default: return class_letter == c;
  }
  bool complement = (class_letter & 0x20) == 0;
  return member != complement;
}

// Is c in the set that starts at the '[' at p and ends at the ']' at set_end?
bool in_set(int c, const char *p, const char *set_end) {
  bool member = true;
  if (p[1] == '^') {
    member = false;
    p++;
  }
  while (++p < set_end) {
    if (*p == ESCAPE) {
      p++;
      if (in_class(c, byte_at(p))) return member;
    } else if (p[1] == '-' && p + 2 < set_end) {
      p += 2;
      if (byte_at(p - 2) <= c && c <= byte_at(p)) return member;
    } else if (byte_at(p) == c) {
      return member;
    }
  }
  return !member;
}

// Where the single-character class at p ends (a quantifier may follow it there).
const char *item_end(MatchContext *ms, const char *p) {
  switch (*p++) {
    case ESCAPE:
      if (p == ms->pattern_end) kezL_error(ms->state, message::ENDS_WITH_ESCAPE);
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // the first member may be ']'
        if (p == ms->pattern_end) kezL_error(ms->state, message::MISSING_BRACKET);
        if (*p++ == ESCAPE && p < ms->pattern_end) p++;
      } while (*p != ']');
      return p + 1;
    default: return p;
  }
}

// Does the byte at s match the class p..item_end?
bool single_match(const MatchContext *ms, const char *s, const char *p, const char *end) {
  if (s >= ms->subject_end) return false;
  int c = byte_at(s);
  switch (*p) {
    case '.': return true;
    case ESCAPE: return in_class(c, byte_at(p + 1));
    case '[': return in_set(c, p, end - 1);
    default: return byte_at(p) == c;
  }
}

const char *match(MatchContext *ms, const char *s, const char *p);

// The byte the item at p stands for when it is a literal that must occur (no quantifier
// that allows none follows it), or -1. A byte other than '(', ')', '.', '[', '%' and a final
// '$' is a literal, and so is '%' with a byte that is neither a letter nor a digit.
int mandatory_literal(const MatchContext *ms, const char *p) {
  if (p == ms->pattern_end) return -1;
  int byte = byte_at(p);
  const char *next = p + 1;
  switch (byte) {
    case '(':
    case ')':
    case '.':
    case '[': return -1;
    case '$':
      if (next == ms->pattern_end) return -1;
      break;
    case ESCAPE:
      if (next == ms->pattern_end || isalnum(byte_at(next))) return -1;  // classes, %b, %f, %1
      byte = byte_at(next);
      next++;
      break;
    default: break;
  }
  if (*next == '*' || *next == '?' || *next == '-') return -1;
  return byte;
}

// The byte that must stand where the rest of the pattern at p starts, or -1: its first item
// after the captures it closes (no more than are open, so that the matcher's error for an
// unmatched ')' is still raised), when that is a mandatory literal. Backtracking tries the
// rest only where that byte is: elsewhere the attempt would fail at it, using no budget.
int required_next_byte(const MatchContext *ms, const char *p) {
  int open = 0;
  for (int i = 0; i < ms->capture_count; i++)
    if (ms->captures[i].length == CAPTURE_OPEN) open++;
  for (; p < ms->pattern_end && *p == ')' && open > 0; open--) p++;
  return mandatory_literal(ms, p);
}

// May the rest of the pattern match at s, judged by the byte it requires?
inline bool may_continue_at(const MatchContext *ms, const char *s, int required) {
  return required < 0 || (s < ms->subject_end && byte_at(s) == required);
}

// The longest run of the item first, then one byte shorter each time the rest fails.
const char *expand_greedy(MatchContext *ms, const char *s, const char *p, const char *end) {
  ptrdiff_t count = 0;
  if (*p == '.') {
    count = ms->subject_end - s;
  } else {
    while (single_match(ms, s + count, p, end)) count++;
  }
  int required = required_next_byte(ms, end + 1);
  for (; count >= 0; count--) {
    if (!may_continue_at(ms, s + count, required)) continue;
    const char *result = match(ms, s + count, end + 1);
    if (result != nullptr) return result;
  }
  return nullptr;
}

// The shortest run first, one byte longer each time the rest fails.
const char *expand_lazy(MatchContext *ms, const char *s, const char *p, const char *end) {
  int required = required_next_byte(ms, end + 1);
  for (;; s++) {
    if (may_continue_at(ms, s, required)) {
      const char *result = match(ms, s, end + 1);
      if (result != nullptr) return result;
    }
    if (!single_match(ms, s, p, end)) return nullptr;
  }
}

const char *start_capture(MatchContext *ms, const char *s, const char *p, ptrdiff_t kind) {
  int index = ms->capture_count;
  if (index >= MAX_CAPTURES) kezL_error(ms->state, message::TOO_MANY_CAPTURES);
  ms->captures[index].start = s;
  ms->captures[index].length = kind;
  ms->capture_count = static_cast<unsigned char>(index + 1);
  const char *result = match(ms, s, p);
  if (result == nullptr) ms->capture_count--;
  return result;
}

int innermost_open_capture(MatchContext *ms) {
  for (int i = ms->capture_count - 1; i >= 0; i--)
    if (ms->captures[i].length == CAPTURE_OPEN) return i;
  return kezL_error(ms->state, message::INVALID_PATTERN_CAPTURE);
}

const char *end_capture(MatchContext *ms, const char *s, const char *p) {
  int index = innermost_open_capture(ms);
  ms->captures[index].length = s - ms->captures[index].start;
  const char *result = match(ms, s, p);
  if (result == nullptr) ms->captures[index].length = CAPTURE_OPEN;
  return result;
}

// "%b" followed by the opening and closing bytes at p.
const char *match_balance(MatchContext *ms, const char *s, const char *p) {
  if (p + 1 >= ms->pattern_end) kezL_error(ms->state, message::MISSING_BALANCE_ARGUMENTS);
  if (s >= ms->subject_end || *s != p[0]) return nullptr;
  char open = p[0], close = p[1];
  size_t level = 1;
  while (++s < ms->subject_end) {
    if (*s == close) {  // tested first: with equal bytes the next one closes
      if (--level == 0) return s + 1;
    } else if (*s == open) {
      level++;
    }
  }
  return nullptr;
}

// "%f" with the set at p: the empty string where the previous byte is outside the set and
// the current one inside (zero before the start and at the end). Returns where the pattern
// goes on, or null when the frontier is not here.
const char *match_frontier(MatchContext *ms, const char *s, const char *p) {
  if (*p != '[') kezL_error(ms->state, message::MISSING_FRONTIER_SET);
  const char *end = item_end(ms, p);
  int previous = s == ms->subject_start ? 0 : byte_at(s - 1);
  int current = byte_at(s);
  if (!in_set(previous, p, end - 1) && in_set(current, p, end - 1)) return end;
  return nullptr;
}

// "%1".."%9": a copy of a finished capture ("%0" and open or missing captures are errors).
const char *match_back_reference(MatchContext *ms, const char *s, int digit) {
  int index = digit - '1';
  if (index < 0 || index >= ms->capture_count || ms->captures[index].length == CAPTURE_OPEN)
    kezL_error(ms->state, message::INVALID_CAPTURE_INDEX, index + 1);
  ptrdiff_t length = ms->captures[index].length;
  if (length == CAPTURE_POSITION) return nullptr;
  if (ms->subject_end - s < length) return nullptr;
  if (memcmp(ms->captures[index].start, s, static_cast<size_t>(length)) != 0) return nullptr;
  return s + length;
}

// The items of the pattern from p against the subject from s: the end of the match, or null.
// Items in tail position continue the loop; captures and backtracking points recurse.
inline const char *match_items(MatchContext *ms, const char *s, const char *p) {
  for (;;) {
    if (p == ms->pattern_end) return s;
    switch (*p) {
      case '(':
        if (p[1] == ')') return start_capture(ms, s, p + 2, CAPTURE_POSITION);
        return start_capture(ms, s, p + 1, CAPTURE_OPEN);
      case ')': return end_capture(ms, s, p + 1);
      case '$':
        if (p + 1 == ms->pattern_end) return s == ms->subject_end ? s : nullptr;
        break;  // elsewhere an ordinary byte
      case ESCAPE:
        if (p[1] == 'b') {
          s = match_balance(ms, s, p + 2);
          if (s == nullptr) return nullptr;
          p += 4;
          continue;
        }
        if (p[1] == 'f') {
          p = match_frontier(ms, s, p + 2);
          if (p == nullptr) return nullptr;
          continue;
        }
        if (p[1] >= '0' && p[1] <= '9') {
          s = match_back_reference(ms, s, p[1]);
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;
      default: break;
    }
    const char *end = item_end(ms, p);
    if (!single_match(ms, s, p, end)) {
      if (*end == '*' || *end == '?' || *end == '-') {  // the item may match nothing
        p = end + 1;
        continue;
      }
      return nullptr;
    }
    if (ms->step_budget-- == 0) kezL_error(ms->state, message::TOO_COMPLEX);
    switch (*end) {
      case '?': {
        const char *result = match(ms, s + 1, end + 1);
        if (result != nullptr) return result;
        p = end + 1;
        continue;
      }
      case '+': return expand_greedy(ms, s + 1, p, end);
      case '*': return expand_greedy(ms, s, p, end);
      case '-': return expand_lazy(ms, s, p, end);
      default:
        s++;
        p = end;
        continue;
    }
  }
}

const char *match(MatchContext *ms, const char *s, const char *p) {
  if (ms->depth_budget-- == 0) kezL_error(ms->state, message::TOO_COMPLEX);
  const char *result = match_items(ms, s, p);
  ms->depth_budget++;
  return result;
}

// ---- Start positions ------------------------------------------------------------------------

// Where a match may start, worked out once per call (or per gmatch iterator): when the
// pattern's first item, after the captures that open it, must match one byte, a match can
// start only at a byte of that item's class. The callers jump over the other positions
// (with memchr for a single byte) instead of running the matcher there, where it would
// fail at the first item without using any budget.
// A class's table of members is filled only once the matcher has failed at a number of
// start positions: a search that ends within a few bytes (a scanner's find over a long
// text) would spend more on the 256 members than on the search.
enum class StartKind : unsigned char { any, byte, table, table_later };

struct StartFilter {
  StartKind kind;
  unsigned char byte;
  size_t starts_before_table;  // table_later: plain start positions still to try
  const char *item;            // table_later: the item whose class fills members
  const char *item_end;
  bool members[UCHAR_MAX + 1];
};

// About as many failed start positions as filling the 256 members costs.
constexpr size_t START_TABLE_WORTHWHILE = 256;

// The pattern's first item that consumes one byte, past the captures that open it (no
// more of them than the matcher opens without error), or null when it starts otherwise.
const char *first_item(const MatchContext *ms, const char *p) {
  for (int opened = 0; p < ms->pattern_end && *p == '(' && opened < MAX_CAPTURES; opened++)
    p += p[1] == ')' ? 2 : 1;
  if (p == ms->pattern_end) return nullptr;
  switch (*p) {
    case '(':
    case ')':
    case '.': return nullptr;
    case '$': return p + 1 == ms->pattern_end ? nullptr : p;
    case ESCAPE: return p[1] == 'b' || p[1] == 'f' || is_digit(p + 1) ? nullptr : p;
    default: return p;
  }
}

// The item's errors are raised here: the matcher raises them at the first start position.
void prepare_start_filter(MatchContext *ms, const char *p, StartFilter *filter) {
  filter->kind = StartKind::any;
  const char *item = first_item(ms, p);
  if (item == nullptr) return;
  const char *end = item_end(ms, item);
  if (*end == '*' || *end == '?' || *end == '-') return;  // may match no byte at all
  int literal = mandatory_literal(ms, item);
  if (literal >= 0) {
    filter->kind = StartKind::byte;
    filter->byte = static_cast<unsigned char>(literal);
    return;
  }
  filter->kind = StartKind::table_later;
  filter->starts_before_table = START_TABLE_WORTHWHILE;
  filter->item = item;
  filter->item_end = end;
}

void fill_start_table(StartFilter *filter) {
  const char *item = filter->item, *end = filter->item_end;
  for (int c = 0; c <= UCHAR_MAX; c++)
    filter->members[c] = *item == '[' ? in_set(c, item, end - 1) : in_class(c, byte_at(item + 1));
  filter->kind = StartKind::table;
}

// The first position from s where a match may start, or null when none remains. With a
// filter the subject end never qualifies: no byte is there.
const char *next_start(const MatchContext *ms, StartFilter &filter, const char *s) {
  switch (filter.kind) {
    case StartKind::any: return s;
    case StartKind::byte:
      return static_cast<const char *>(memchr(s, filter.byte, static_cast<size_t>(ms->subject_end - s)));
    case StartKind::table_later:
      if (filter.starts_before_table > 0) {
        filter.starts_before_table--;
        return s;
      }
      fill_start_table(&filter);
      [[fallthrough]];
    case StartKind::table:
      for (; s < ms->subject_end; s++)
        if (filter.members[byte_at(s)]) return s;
      return nullptr;
  }
  return s;
}

// ---- Captures as values ---------------------------------------------------------------------

// Pushes capture i (from 0) of the match s..e; with no captures, index 0 is the whole match.
void push_capture(MatchContext *ms, int i, const char *s, const char *e) {
  kez_State *L = ms->state;
  if (i >= ms->capture_count) {
    if (i != 0) kezL_error(L, message::INVALID_CAPTURE_INDEX, i + 1);
    kez_pushlstring(L, s, static_cast<size_t>(e - s));
    return;
  }
  const Capture &capture = ms->captures[i];
  if (capture.length == CAPTURE_OPEN) kezL_error(L, message::UNFINISHED_CAPTURE);
  if (capture.length == CAPTURE_POSITION)
    kez_pushinteger(L, capture.start - ms->subject_start + 1);
  else
    kez_pushlstring(L, capture.start, static_cast<size_t>(capture.length));
}

// Pushes the captures, or the whole match when there are none and s is not null.
int push_captures(MatchContext *ms, const char *s, const char *e) {
  int count = (ms->capture_count == 0 && s != nullptr) ? 1 : ms->capture_count;
  kezL_checkstack(ms->state, count, message::TOO_MANY_CAPTURES);
  for (int i = 0; i < count; i++) push_capture(ms, i, s, e);
  return count;
}

// ---- find, match ----------------------------------------------------------------------------

// Does the pattern lack every special character? Looks past embedded zero bytes too.
bool has_no_specials(const char *p, size_t length) {
  size_t checked = 0;
  do {
    if (strpbrk(p + checked, PATTERN_SPECIALS) != nullptr) return false;
    checked += strlen(p + checked) + 1;  // past the next zero byte
  } while (checked <= length);
  return true;
}

// The first occurrence of the needle in the subject, or null.
const char *find_plain(const char *s, size_t s_length, const char *needle, size_t n_length) {
  if (n_length == 0) return s;
  if (n_length > s_length) return nullptr;
  const char *last_start = s + (s_length - n_length);
  char first = needle[0];
  while (s <= last_start) {
    const char *candidate =
        static_cast<const char *>(memchr(s, first, static_cast<size_t>(last_start - s) + 1));
    if (candidate == nullptr) return nullptr;
    if (memcmp(candidate + 1, needle + 1, n_length - 1) == 0) return candidate;
    s = candidate + 1;
  }
  return nullptr;
}

int find_or_match(kez_State *L, bool find) {
  size_t s_length, p_length;
  const char *s = kezL_checklstring(L, 1, &s_length);
  const char *p = kezL_checklstring(L, 2, &p_length);
  kez_Integer init = relative_position(kezL_optinteger(L, 3, 1), s_length);
  if (init < 1) init = 1;
  if (init > static_cast<kez_Integer>(s_length) + 1) {
    kez_pushnil(L);
    return 1;
  }
  const char *from = s + init - 1;
  if (find && (kez_toboolean(L, 4) || has_no_specials(p, p_length))) {
    const char *found = find_plain(from, s_length - static_cast<size_t>(init - 1), p, p_length);
    if (found != nullptr) {
      kez_pushinteger(L, found - s + 1);
      kez_pushinteger(L, static_cast<kez_Integer>(found - s + p_length));
      return 2;
    }
    kez_pushnil(L);
    return 1;
  }
  bool anchored = strip_anchor(&p, &p_length);
  MatchContext ms;
  prepare_context(&ms, L, s, s_length, p, p_length);
  StartFilter filter;
  filter.kind = StartKind::any;
  if (!anchored) prepare_start_filter(&ms, p, &filter);
  for (const char *start = from; (start = next_start(&ms, filter, start)) != nullptr; start++) {
    restart_context(&ms);
    const char *end = match(&ms, start, p);
    if (end != nullptr) {
      if (!find) return push_captures(&ms, start, end);
      kez_pushinteger(L, start - s + 1);
      kez_pushinteger(L, end - s);
      return push_captures(&ms, nullptr, nullptr) + 2;
    }
    if (anchored || start == ms.subject_end) break;
  }
  kez_pushnil(L);
  return 1;
}

int str_find(kez_State *L) { return find_or_match(L, true); }

// ---- format ---------------------------------------------------------------------------------

// Room reserved for one conversion: the longest fixed one is the largest double with 99
// decimals.
constexpr size_t MAX_FORMAT_ITEM = 428;
constexpr size_t MAX_FLAGS = 5;
// '%', the flags, two digits of width, '.', two of precision, the letter, the zero.
constexpr size_t MAX_FORMAT_SPEC = 32;

// One conversion directive, as written (for the runtime library's formatter) and read.
struct Conversion {
  char text[MAX_FORMAT_SPEC];
  char letter;
  bool left_justify, plus_sign, space_sign, alternate, zero_pad;
  bool has_modifiers;  // anything between '%' and the letter
  int width;           // 0 when absent
  int precision;       // -1 when absent
};

// Records a flag; false for a byte that is none of the flags "-+ #0".
bool read_flag(Conversion *c, char flag) {
  switch (flag) {
    case '-': c->left_justify = true; return true;
    case '+': c->plus_sign = true; return true;
    case ' ': c->space_sign = true; return true;
    case '#': c->alternate = true; return true;
    case '0': c->zero_pad = true; return true;
    default: return false;
  }
}

// At most two digits; returns the value, or `absent` without a digit.
int read_two_digits(const char **p, int absent) {
  if (!is_digit(*p)) return absent;
  int value = *(*p)++ - '0';
  if (is_digit(*p)) value = value * 10 + (*(*p)++ - '0');
  return value;
}

// Reads the directive after a '%' at spec; returns the address after its letter.
const char *scan_conversion(kez_State *L, const char *spec, Conversion *c) {
  *c = Conversion{};
  const char *p = spec;
  while (read_flag(c, *p)) p++;
  if (static_cast<size_t>(p - spec) > MAX_FLAGS) kezL_error(L, message::REPEATED_FLAGS);
  c->width = read_two_digits(&p, 0);
  c->precision = -1;
  if (*p == '.') {
    p++;
    c->precision = read_two_digits(&p, 0);
  }
  if (is_digit(p)) kezL_error(L, message::SPEC_TOO_LONG);
  c->letter = *p;  // the terminating zero when the template ends after '%'
  c->has_modifiers = p != spec;
  c->text[0] = '%';
  size_t length = static_cast<size_t>(p - spec) + 1;
  memcpy(c->text + 1, spec, length);
  c->text[length + 1] = '\0';
  return p + 1;
}

char *fill(char *out, char c, size_t count) {
  memset(out, c, count);
  return out + count;
}

// Writes prefix (a sign, "0x") and body with the padding the width asks for: spaces on the
// left, on the right when left-justified, or zeros after the prefix when `zeros_allowed`
// and the '0' flag say so. Returns the length written.
int write_padded(char *out, const Conversion &c, const char *prefix, size_t prefix_length,
                 const char *body, size_t body_length, bool zeros_allowed) {
  size_t length = prefix_length + body_length;
  size_t width = static_cast<size_t>(c.width);
  size_t padding = width > length ? width - length : 0;
  bool zeros = zeros_allowed && c.zero_pad && !c.left_justify;
  char *p = out;
  if (!c.left_justify && !zeros) p = fill(p, ' ', padding);
  memcpy(p, prefix, prefix_length);
  p += prefix_length;
  if (zeros) p = fill(p, '0', padding);
  memcpy(p, body, body_length);
  p += body_length;
  if (c.left_justify) p = fill(p, ' ', padding);
  return static_cast<int>(p - out);
}

// The sign prefix of a signed conversion.
size_t sign_prefix(const Conversion &c, bool negative, char *prefix) {
  if (negative) {
    *prefix = '-';
  } else if (c.plus_sign) {
    *prefix = '+';
  } else if (c.space_sign) {
    *prefix = ' ';
  } else {
    return 0;
  }
  return 1;
}

// The digits of m (none for 0) ending at `end`; returns where they start. The base is a
// constant so that no digit costs a hardware division.
template <unsigned base>
char *write_digits(char *end, kez_Unsigned m, const char *digit_set) {
  for (; m != 0; m /= base) *--end = digit_set[m % base];
  return end;
}

// "%d", "%i", "%o", "%u", "%x", "%X" of a 64-bit integer, with the runtime library's rules
// for flags, width and precision (the minimum number of digits); the unsigned conversions
// take a negative value as its two's complement.
int write_integer(char *out, const Conversion &c, kez_Integer n) {
  bool is_signed = c.letter == 'd' || c.letter == 'i';
  bool negative = is_signed && n < 0;
  kez_Unsigned magnitude = negative ? 0u - static_cast<kez_Unsigned>(n) : static_cast<kez_Unsigned>(n);
  unsigned base = c.letter == 'o' ? 8 : (c.letter == 'x' || c.letter == 'X') ? 16 : 10;
  const char *digit_set = c.letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[MAX_FORMAT_ITEM];
  char *end = digits + sizeof digits;
  char *p = base == 10  ? write_digits<10>(end, magnitude, digit_set)
            : base == 16 ? write_digits<16>(end, magnitude, digit_set)
                         : write_digits<8>(end, magnitude, digit_set);
  int minimum_digits = c.precision < 0 ? 1 : c.precision;  // precision 0 writes no 0
  while (end - p < minimum_digits) *--p = '0';
  if (c.letter == 'o' && c.alternate && (p == end || *p != '0')) *--p = '0';
  char prefix[2];
  size_t prefix_length = 0;
  if (is_signed) {
    prefix_length = sign_prefix(c, negative, prefix);
  } else if (base == 16 && c.alternate && magnitude != 0) {
    prefix[0] = '0';
    prefix[1] = c.letter;
    prefix_length = 2;
  }
  return write_padded(out, c, prefix, prefix_length, p, static_cast<size_t>(end - p),
                      c.precision < 0);
}

char locale_decimal_point() { return localeconv()->decimal_point[0]; }

// A float conversion through the runtime library. The runtime libraries disagree on NaN
// (one writes its sign, the other drops it), but give an infinity the same sign, flags and
// padding: so NaN is written as the infinity of its sign with the letters replaced, the
// same text in both builds.
int format_float_by_runtime(char *out, const char *spec, kez_Number x) {
  if (!isnan(x)) return snprintf(out, MAX_FORMAT_ITEM, spec, static_cast<double>(x));
  int written = snprintf(out, MAX_FORMAT_ITEM, spec, signbit(x) ? -HUGE_VAL : HUGE_VAL);
  char *letters = strpbrk(out, "iI");
  memcpy(letters, *letters == 'I' ? "NAN" : "nan", 3);
  return written;
}

// "%e", "%E", "%f", "%g", "%G". The standard library's exact conversion gives the digits
// that printf gives in the "C" locale at a fraction of the cost of the runtime library's
// multi-precision formatter; infinities, NaN, the '#' flag and other decimal points go to
// the runtime library.
int write_float(char *out, const Conversion &c, kez_Number x) {
  if (!isfinite(x) || c.alternate || locale_decimal_point() != '.')
    return format_float_by_runtime(out, c.text, x);
  std::chars_format form = c.letter == 'f'                      ? std::chars_format::fixed
                           : (c.letter == 'e' || c.letter == 'E') ? std::chars_format::scientific
                                                                  : std::chars_format::general;
  char body[MAX_FORMAT_ITEM];
  char *end = std::to_chars(body, body + sizeof body, static_cast<double>(x), form,
                            c.precision < 0 ? 6 : c.precision).ptr;
  if (c.letter == 'E' || c.letter == 'G') {
    char *exponent = static_cast<char *>(memchr(body, 'e', static_cast<size_t>(end - body)));
    if (exponent != nullptr) *exponent = 'E';
  }
  const char *digits = body;
  bool negative = *digits == '-';
  if (negative) digits++;
  char prefix[1];
  size_t prefix_length = sign_prefix(c, negative, prefix);
  return write_padded(out, c, prefix, prefix_length, digits, static_cast<size_t>(end - digits), true);
}

// The exact hexadecimal form of x: "0x1.8p+1" for 3, every bit written, trailing zeros
// omitted; the same text on every runtime library.
int write_hex_float(char *out, kez_Number x) {
  if (isnan(x) || isinf(x)) return format_float_by_runtime(out, "%.14g", x);
  if (x == 0) return snprintf(out, MAX_FORMAT_ITEM, "%.14gx0p+0", x);
  char *p = out;
  int exponent;
  kez_Number fraction = frexp(x, &exponent);  // 0.5 <= |fraction| < 1
  if (fraction < 0) {
    *p++ = '-';
    fraction = -fraction;
  }
  *p++ = '0';
  *p++ = 'x';
  fraction *= 2;  // now 1 <= fraction < 2: its integer part is the leading digit
  exponent--;
  int leading = static_cast<int>(fraction);
  *p++ = static_cast<char>('0' + leading);
  fraction -= leading;
  if (fraction != 0) {
    *p++ = locale_decimal_point();
    do {
      fraction *= 16;
      int digit = static_cast<int>(fraction);
      *p++ = "0123456789abcdef"[digit];
      fraction -= digit;
    } while (fraction != 0);
  }
  p += snprintf(p, MAX_FORMAT_ITEM - static_cast<size_t>(p - out), "p%+d", exponent);
  return static_cast<int>(p - out);
}

// A string as a literal that reads back as the same string.
void add_quoted(kezL_Buffer *b, const char *s, size_t length) {
  kezL_addchar(b, '"');
  for (const char *end = s + length; s < end; s++) {
    unsigned char c = byte_at(s);
    if (c == '"' || c == '\\' || c == '\n') {
      kezL_addchar(b, '\\');
      kezL_addchar(b, static_cast<char>(c));
    } else if (c == '\0' || iscntrl(c)) {
      // Three digits when a digit follows, so that it is not read as part of the escape.
      char escape[8];
      int written = snprintf(escape, sizeof escape, is_digit(s + 1) ? "\\%03d" : "\\%d", c);
      kezL_addlstring(b, escape, static_cast<size_t>(written));
    } else {
      kezL_addchar(b, static_cast<char>(c));
    }
  }
  kezL_addchar(b, '"');
}

// "%s": the value's string form. Without modifiers it goes in whole; with them it must be
// free of zeros, and a long one without precision goes in whole too (the width cannot
// matter for it). The flags other than '-' do not apply to strings.
int format_string(kez_State *L, kezL_Buffer *b, int arg, const Conversion &c, char *out) {
  size_t length;
  const char *s = kezL_tolstring(L, arg, &length);
  if (!c.has_modifiers) {
    kezL_addvalue(b);
    return 0;
  }
  kezL_argcheck(L, length == strlen(s), arg, message::CONTAINS_ZEROS);
  if (c.precision < 0 && length >= 100) {
    kezL_addvalue(b);
    return 0;
  }
  if (c.precision >= 0 && length > static_cast<size_t>(c.precision)) length = static_cast<size_t>(c.precision);
  int written = write_padded(out, c, "", 0, s, length, false);
  kez_pop(L, 1);
  return written;
}

// One conversion, for argument `arg`; returns the number of bytes written at `out` (bytes
// added to the buffer itself are already counted in it).
int format_conversion(kez_State *L, kezL_Buffer *b, int arg, const Conversion &c, char *out) {
  switch (c.letter) {
    case 'c': {
      char byte = static_cast<char>(static_cast<int>(kezL_checkinteger(L, arg)));
      return write_padded(out, c, "", 0, &byte, 1, false);
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': return write_integer(out, c, kezL_checkinteger(L, arg));
    case 'a':
    case 'A': {
      kez_Number x = kezL_checknumber(L, arg);
      if (c.has_modifiers) return kezL_error(L, message::HEX_MODIFIERS);
      int written = write_hex_float(out, x);
      if (c.letter == 'A')
        for (int i = 0; i < written; i++) out[i] = static_cast<char>(toupper(byte_at(out + i)));
      return written;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return write_float(out, c, kezL_checknumber(L, arg));
    case 'q': {
      size_t length;
      const char *s = kezL_checklstring(L, arg, &length);
      add_quoted(b, s, length);
      return 0;
    }
    case 's': return format_string(L, b, arg, c, out);
    default: return kezL_error(L, message::INVALID_CONVERSION, c.letter);
  }
}

int str_format(kez_State *L) {
  int top = kez_gettop(L);
  size_t length;
  const char *f = kezL_checklstring(L, 1, &length);
  const char *end = f + length;
  int arg = 1;
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  while (f < end) {
    if (*f != '%') {
      const char *next = static_cast<const char *>(memchr(f, '%', static_cast<size_t>(end - f)));
      if (next == nullptr) next = end;
      kezL_addlstring(&b, f, static_cast<size_t>(next - f));
      f = next;
      continue;
    }
    if (*++f == '%') {
      kezL_addchar(&b, '%');
      f++;
      continue;
    }
    char *out = kezL_prepbuffsize(&b, MAX_FORMAT_ITEM);
    if (++arg > top) return kezL_argerror(L, arg, message::NO_VALUE);
    Conversion conversion;
    f = scan_conversion(L, f, &conversion);
    kezL_addsize(&b, static_cast<size_t>(format_conversion(L, &b, arg, conversion, out)));
  }
  kezL_pushresult(&b);
  return 1;
}

// ---- gmatch ---------------------------------------------------------------------------------

struct GlobalMatchIterator {
  const char *next_start;
  const char *pattern;
  MatchContext context;
  bool filter_ready;  // made at the first call, where the matcher would raise its errors
  StartFilter filter;
};

// Upvalues: the subject, the pattern (both kept alive for the pointers of the context) and
// the iterator's userdata.
int gmatch_step(kez_State *L) {
  auto *iterator = static_cast<GlobalMatchIterator *>(kez_touserdata(L, kez_upvalueindex(3)));
  MatchContext *ms = &iterator->context;
  // The iterator may be called from another thread than the one that made it: errors and
  // captures belong to the caller's.
  ms->state = L;
  if (!iterator->filter_ready) {
    prepare_start_filter(ms, iterator->pattern, &iterator->filter);
    iterator->filter_ready = true;
  }
  for (const char *start = iterator->next_start;
       start <= ms->subject_end && (start = next_start(ms, iterator->filter, start)) != nullptr;
       start++) {
    restart_context(ms);
    const char *end = match(ms, start, iterator->pattern);
    if (end != nullptr) {
      iterator->next_start = end == start ? start + 1 : end;  // an empty match moves on
      return push_captures(ms, start, end);
    }
  }
  iterator->next_start = ms->subject_end + 1;  // exhausted: later calls find nothing at once
  return 0;
}

// A leading '^' is an ordinary byte here: anchoring would make the iteration pointless.
int str_gmatch(kez_State *L) {
  size_t s_length, p_length;
  const char *s = kezL_checklstring(L, 1, &s_length);
  const char *p = kezL_checklstring(L, 2, &p_length);
  kez_settop(L, 2);
  auto *iterator =
      static_cast<GlobalMatchIterator *>(kez_newuserdata(L, sizeof(GlobalMatchIterator)));
  prepare_context(&iterator->context, L, s, s_length, p, p_length);
  iterator->next_start = s;
  iterator->pattern = p;
  iterator->filter_ready = false;
  kez_pushcclosure(L, gmatch_step, 3);
  return 1;
}

// ---- gsub -----------------------------------------------------------------------------------

// A replacement string: '%' with a digit adds a capture ("%0" the whole match), "%%" adds one
// '%'. Plain runs are copied in one piece.
void add_replacement_string(MatchContext *ms, kezL_Buffer *b, const char *s, const char *e,
                            const char *r, size_t r_length) {
  kez_State *L = ms->state;
  const char *r_end = r + r_length;
  while (r < r_end) {
    const char *escape = static_cast<const char *>(memchr(r, ESCAPE, static_cast<size_t>(r_end - r)));
    if (escape == nullptr) {
      kezL_addlstring(b, r, static_cast<size_t>(r_end - r));
      return;
    }
    kezL_addlstring(b, r, static_cast<size_t>(escape - r));
    r = escape + 1;  // at the end this is the string's terminating zero
    if (*r == ESCAPE) {
      kezL_addchar(b, ESCAPE);
    } else if (*r == '0') {
      kezL_addlstring(b, s, static_cast<size_t>(e - s));
    } else if (is_digit(r)) {
      push_capture(ms, *r - '1', s, e);
      kezL_tolstring(L, -1, nullptr);  // a position capture becomes its decimal text
      kez_remove(L, -2);
      kezL_addvalue(b);
    } else {
      kezL_error(L, message::INVALID_ESCAPE_USE, ESCAPE);
    }
    r++;
  }
}

// The value of a table or function replacement is on the top: false or nil keeps the match.
void add_replacement_value(MatchContext *ms, kezL_Buffer *b, const char *s, const char *e) {
  kez_State *L = ms->state;
  if (!kez_toboolean(L, -1)) {
    kez_pop(L, 1);
    kezL_addlstring(b, s, static_cast<size_t>(e - s));
    return;
  }
  if (!kez_isstring(L, -1)) kezL_error(L, message::INVALID_REPLACEMENT, kezL_typename(L, -1));
  kezL_addvalue(b);
}

void add_replacement(MatchContext *ms, kezL_Buffer *b, const char *s, const char *e,
                     int replacement_type, const char *r, size_t r_length) {
  kez_State *L = ms->state;
  switch (replacement_type) {
    case KEZ_TYPE_FUNCTION:
      kez_pushvalue(L, 3);
      kez_call(L, push_captures(ms, s, e), 1);
      break;
    case KEZ_TYPE_TABLE:
      push_capture(ms, 0, s, e);
      kez_gettable(L, 3);
      break;
    default: add_replacement_string(ms, b, s, e, r, r_length); return;
  }
  add_replacement_value(ms, b, s, e);
}

int str_gsub(kez_State *L) {
  size_t s_length, p_length;
  const char *subject = kezL_checklstring(L, 1, &s_length);
  const char *p = kezL_checklstring(L, 2, &p_length);
  int replacement_type = kez_type(L, 3);
  kezL_argcheck(L, replacement_type == KEZ_TYPE_NUMBER || replacement_type == KEZ_TYPE_STRING ||
                       replacement_type == KEZ_TYPE_TABLE || replacement_type == KEZ_TYPE_FUNCTION,
                3, message::REPLACEMENT_EXPECTED);
  kez_Integer max_replacements = kezL_optinteger(L, 4, static_cast<kez_Integer>(s_length) + 1);
  size_t r_length = 0;
  const char *r = nullptr;
  if (replacement_type == KEZ_TYPE_NUMBER || replacement_type == KEZ_TYPE_STRING)
    r = kez_tolstring(L, 3, &r_length);  // a number becomes its text once
  bool anchored = strip_anchor(&p, &p_length);
  MatchContext ms;
  prepare_context(&ms, L, subject, s_length, p, p_length);
  StartFilter filter;
  filter.kind = StartKind::any;
  if (!anchored && max_replacements > 0) prepare_start_filter(&ms, p, &filter);
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  const char *s = subject;
  kez_Integer count = 0;
  while (count < max_replacements) {
    const char *candidate = next_start(&ms, filter, s);
    if (candidate == nullptr) break;  // no match further on: the rest is copied below
    kezL_addlstring(&b, s, static_cast<size_t>(candidate - s));
    s = candidate;
    restart_context(&ms);
    const char *end = match(&ms, s, p);
    if (end != nullptr) {
      count++;
      add_replacement(&ms, &b, s, end, replacement_type, r, r_length);
    }
    if (end != nullptr && end > s) {
      s = end;
    } else if (s < ms.subject_end) {
      kezL_addchar(&b, *s++);
    } else {
      break;
    }
    if (anchored) break;
  }
  kezL_addlstring(&b, s, static_cast<size_t>(ms.subject_end - s));
  kezL_pushresult(&b);
  kez_pushinteger(L, count);
  return 2;
}

// ---- len, lower, match, rep, reverse, sub, upper --------------------------------------------

int str_len(kez_State *L) {
  size_t length;
  kezL_checklstring(L, 1, &length);
  kez_pushinteger(L, static_cast<kez_Integer>(length));
  return 1;
}

// Flips the case of the ASCII letters from `first` to first + 25 ('a' or 'A') and copies
// every other byte: eight bytes at a time, each byte's tests done in its own lane.
void flip_ascii_letters(char *out, const char *s, size_t length, unsigned char first) {
  constexpr uint64_t ones = 0x0101010101010101u, high_bits = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, s + i, 8);
    uint64_t low_bits = word & ~high_bits;
    // No lane carries into the next: each sum stays below 0x100.
    uint64_t from_first = low_bits + ones * (0x80u - first);
    uint64_t past_last = low_bits + ones * (0x80u - first - 26);
    uint64_t letters = from_first & ~past_last & ~word & high_bits;
    word ^= letters >> 2;  // 0x80 of each letter's lane becomes its 0x20
    memcpy(out + i, &word, 8);
  }
  for (; i < length; i++) {
    unsigned char c = byte_at(s + i);
    out[i] = static_cast<char>(static_cast<unsigned>(c - first) < 26u ? c ^ 0x20 : c);
  }
}

// Does the mapping change exactly the 26 ASCII letters from `first` (as the "C" locale and
// the usual UTF-8 locales do)?
bool flips_ascii_letters_only(const char *mapped, unsigned char first) {
  for (int c = 0; c <= UCHAR_MAX; c++) {
    int expected = c - first >= 0 && c - first < 26 ? c ^ 0x20 : c;
    if (byte_at(mapped + c) != expected) return false;
  }
  return true;
}

// Maps every byte of argument 1 through `map` (the runtime library's case mapping, for the
// current locale), whose letters start at `first`. Each call of `map` is a locale lookup
// that costs more than the rest of the loop, so a longer string goes through a table of
// all 256 results, or eight bytes at a time when the table is the plain ASCII one.
int map_bytes(kez_State *L, int (*map)(int), unsigned char first) {
  constexpr size_t TABLE_WORTHWHILE = 256;
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kezL_Buffer b;
  char *out = kezL_buffinitsize(L, &b, length);
  if (length < TABLE_WORTHWHILE) {
    for (size_t i = 0; i < length; i++) out[i] = static_cast<char>(map(byte_at(s + i)));
  } else {
    char mapped[UCHAR_MAX + 1];
    for (int c = 0; c <= UCHAR_MAX; c++) mapped[c] = static_cast<char>(map(c));
    if (flips_ascii_letters_only(mapped, first)) {
      flip_ascii_letters(out, s, length, first);
    } else {
      for (size_t i = 0; i < length; i++) out[i] = mapped[byte_at(s + i)];
    }
  }
  kezL_pushresultsize(&b, length);
  return 1;
}

int str_lower(kez_State *L) { return map_bytes(L, tolower, 'A'); }

int str_match(kez_State *L) { return find_or_match(L, false); }

// Fills `out` up to `total` bytes with copies of its first `filled` bytes, doubling the
// copied part each time.
void repeat_prefix(char *out, size_t filled, size_t total) {
  while (filled < total) {
    size_t piece = filled < total - filled ? filled : total - filled;
    memcpy(out + filled, out, piece);
    filled += piece;
  }
}

int str_rep(kez_State *L) {
  size_t length, separator_length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer n = kezL_checkinteger(L, 2);
  const char *separator = kezL_optlstring(L, 3, "", &separator_length);
  size_t unit = length + separator_length;
  if (n <= 0 || unit == 0) {  // nothing to copy, however many times
    kez_pushliteral(L, "");
    return 1;
  }
  if (unit < length || unit > MAX_STRING_SIZE / static_cast<kez_Unsigned>(n))
    return kezL_error(L, message::RESULT_TOO_LARGE);
  size_t copies = static_cast<size_t>(n);
  size_t total = copies * length + (copies - 1) * separator_length;
  kezL_Buffer b;
  char *out = kezL_buffinitsize(L, &b, total);
  // Copies of s, each followed by the separator, cut where the last copy of s ends; a run
  // of one byte (the commonest use) is a single fill.
  if (unit == 1 && length == 1) {
    memset(out, *s, total);
  } else {
    memcpy(out, s, length);
    if (copies > 1) {
      memcpy(out + length, separator, separator_length);
      repeat_prefix(out, unit, total);
    }
  }
  kezL_pushresultsize(&b, total);
  return 1;
}

// Eight bytes at a time: the last word of s, byte-swapped, is the first word of the result.
int str_reverse(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kezL_Buffer b;
  char *out = kezL_buffinitsize(L, &b, length);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, s + length - i - 8, 8);
    word = __builtin_bswap64(word);
    memcpy(out + i, &word, 8);
  }
  for (; i < length; i++) out[i] = s[length - 1 - i];
  kezL_pushresultsize(&b, length);
  return 1;
}

int str_sub(kez_State *L) {
  size_t length;
  const char *s = kezL_checklstring(L, 1, &length);
  kez_Integer start = relative_position(kezL_checkinteger(L, 2), length);
  kez_Integer end = relative_position(kezL_optinteger(L, 3, -1), length);
  if (start < 1) start = 1;
  if (end > static_cast<kez_Integer>(length)) end = static_cast<kez_Integer>(length);
  if (start > end) {
    kez_pushliteral(L, "");
  } else if (start == 1 && end == static_cast<kez_Integer>(length)) {
    kez_pushvalue(L, 1);  // the whole string: no copy
  } else {
    kez_pushlstring(L, s + start - 1, static_cast<size_t>(end - start) + 1);
  }
  return 1;
}

int str_upper(kez_State *L) { return map_bytes(L, toupper, 'a'); }

// ---- pack, packsize, unpack -----------------------------------------------------------------

enum class PackKind {
  signed_int,
  unsigned_int,
  floating,
  fixed_string,
  counted_string,
  zero_string,
  padding,
  align_padding,
  no_op,
};

struct PackHeader {
  kez_State *state;
  bool little_endian;
  int max_alignment;
};

constexpr bool NATIVE_LITTLE_ENDIAN = std::endian::native == std::endian::little;
constexpr int MAX_INTEGER_SIZE = 16;  // of 'i', 'I', 's' and '!'
constexpr int INTEGER_SIZE = sizeof(kez_Integer);
constexpr int DEFAULT_INT_SIZE = 4;
constexpr int DEFAULT_LENGTH_SIZE = 4;  // of 's' without a size
constexpr int DEFAULT_MAX_ALIGNMENT = 8;  // of '!' without a size

void init_header(PackHeader *h, kez_State *L) {
  h->state = L;
  h->little_endian = NATIVE_LITTLE_ENDIAN;
  h->max_alignment = 1;
}

// The decimal size after an option letter, or `absent` without digits. Stops before the
// value could pass MAX_STRING_SIZE.
int read_size(const char **fmt, int absent) {
  if (!is_digit(*fmt)) return absent;
  int size = 0;
  do {
    size = size * 10 + (*(*fmt)++ - '0');
  } while (is_digit(*fmt) && size <= (static_cast<int>(MAX_STRING_SIZE) - 9) / 10);
  return size;
}

int read_limited_size(PackHeader *h, const char **fmt, int absent) {
  int size = read_size(fmt, absent);
  if (size > MAX_INTEGER_SIZE || size <= 0)
    return kezL_error(h->state, message::SIZE_OUT_OF_LIMITS, size, MAX_INTEGER_SIZE);
  return size;
}

// Reads one option; sets its size and returns its kind. Byte order and alignment options
// change the header at once.
PackKind read_option(PackHeader *h, const char **fmt, int *size) {
  int option = byte_at((*fmt)++);
  *size = 0;
  switch (option) {
    case 'b': *size = 1; return PackKind::signed_int;
    case 'B': *size = 1; return PackKind::unsigned_int;
    case 'h': *size = sizeof(short); return PackKind::signed_int;
    case 'H': *size = sizeof(short); return PackKind::unsigned_int;
    case 'l': *size = sizeof(long); return PackKind::signed_int;
    case 'L': *size = sizeof(long); return PackKind::unsigned_int;
    case 'j': *size = sizeof(kez_Integer); return PackKind::signed_int;
    case 'J': *size = sizeof(kez_Integer); return PackKind::unsigned_int;
    case 'T': *size = sizeof(size_t); return PackKind::unsigned_int;
    case 'f': *size = sizeof(float); return PackKind::floating;
    case 'd': *size = sizeof(double); return PackKind::floating;
    case 'n': *size = sizeof(kez_Number); return PackKind::floating;
    case 'i': *size = read_limited_size(h, fmt, DEFAULT_INT_SIZE); return PackKind::signed_int;
    case 'I': *size = read_limited_size(h, fmt, DEFAULT_INT_SIZE); return PackKind::unsigned_int;
    case 's':
      *size = read_limited_size(h, fmt, DEFAULT_LENGTH_SIZE);
      return PackKind::counted_string;
    case 'c':
      *size = read_size(fmt, -1);
      if (*size == -1) kezL_error(h->state, message::MISSING_C_SIZE);
      return PackKind::fixed_string;
    case 'z': return PackKind::zero_string;
    case 'x': *size = 1; return PackKind::padding;
    case 'X': return PackKind::align_padding;
    case ' ': return PackKind::no_op;
    case '<': h->little_endian = true; return PackKind::no_op;
    case '>': h->little_endian = false; return PackKind::no_op;
    case '=': h->little_endian = NATIVE_LITTLE_ENDIAN; return PackKind::no_op;
    case '!': h->max_alignment = read_limited_size(h, fmt, DEFAULT_MAX_ALIGNMENT); return PackKind::no_op;
    default: kezL_error(h->state, message::INVALID_PACK_OPTION, option); return PackKind::no_op;
  }
}

// Reads the next option and works out the padding that aligns it at offset `total`.
PackKind read_details(PackHeader *h, size_t total, const char **fmt, int *size, int *padding) {
  PackKind kind = read_option(h, fmt, size);
  int alignment = *size;
  if (kind == PackKind::align_padding) {  // aligned as the next option, which is consumed
    if (**fmt == '\0' || read_option(h, fmt, &alignment) == PackKind::fixed_string ||
        alignment == 0)
      kezL_argerror(h->state, 1, message::INVALID_AFTER_X);
  }
  *padding = 0;
  if (alignment <= 1 || kind == PackKind::fixed_string) return kind;
  if (alignment > h->max_alignment) alignment = h->max_alignment;
  if ((alignment & (alignment - 1)) != 0) kezL_argerror(h->state, 1, message::ALIGNMENT_NOT_POWER_OF_2);
  size_t mask = static_cast<size_t>(alignment) - 1;
  *padding = static_cast<int>((static_cast<size_t>(alignment) - (total & mask)) & mask);
  return kind;
}

// `size` bytes of n's two's complement in the chosen order; bytes past the eighth extend
// the sign.
void pack_integer(kezL_Buffer *b, kez_Unsigned n, bool little_endian, int size, bool negative) {
  char *out = kezL_prepbuffsize(b, static_cast<size_t>(size));
  for (int i = 0; i < size; i++) {
    unsigned char byte = i < INTEGER_SIZE ? static_cast<unsigned char>(n >> (8 * i))
                                          : (negative ? 0xFF : 0x00);
    out[little_endian ? i : size - 1 - i] = static_cast<char>(byte);
  }
  kezL_addsize(b, static_cast<size_t>(size));
}

// Copies `size` bytes, reversed when the wanted order is not the machine's.
void copy_ordered(char *to, const char *from, int size, bool little_endian) {
  if (little_endian == NATIVE_LITTLE_ENDIAN) {
    memcpy(to, from, static_cast<size_t>(size));
  } else {
    for (int i = 0; i < size; i++) to[i] = from[size - 1 - i];
  }
}

void pack_float(kezL_Buffer *b, kez_Number x, bool little_endian, int size) {
  char bytes[sizeof(double)];
  if (size == sizeof(float)) {
    float f = static_cast<float>(x);
    memcpy(bytes, &f, sizeof f);
  } else {
    double d = x;
    memcpy(bytes, &d, sizeof d);
  }
  copy_ordered(kezL_prepbuffsize(b, static_cast<size_t>(size)), bytes, size, little_endian);
  kezL_addsize(b, static_cast<size_t>(size));
}

void add_zero_bytes(kezL_Buffer *b, size_t count) {
  if (count == 0) return;
  memset(kezL_prepbuffsize(b, count), 0, count);
  kezL_addsize(b, count);
}

// Packs argument `arg` as an option of the given kind and size.
void pack_value(PackHeader *h, kezL_Buffer *b, int arg, PackKind kind, int size, size_t *total) {
  kez_State *L = h->state;
  switch (kind) {
    case PackKind::signed_int: {
      kez_Integer n = kezL_checkinteger(L, arg);
      if (size < INTEGER_SIZE) {
        kez_Integer limit = static_cast<kez_Integer>(1) << (size * 8 - 1);
        kezL_argcheck(L, -limit <= n && n < limit, arg, message::INTEGER_OVERFLOW);
      }
      pack_integer(b, static_cast<kez_Unsigned>(n), h->little_endian, size, n < 0);
      break;
    }
    case PackKind::unsigned_int: {
      kez_Unsigned n = static_cast<kez_Unsigned>(kezL_checkinteger(L, arg));
      if (size < INTEGER_SIZE)
        kezL_argcheck(L, n < (static_cast<kez_Unsigned>(1) << (size * 8)), arg, message::UNSIGNED_OVERFLOW);
      pack_integer(b, n, h->little_endian, size, false);
      break;
    }
    case PackKind::floating:
      pack_float(b, kezL_checknumber(L, arg), h->little_endian, size);
      break;
    case PackKind::fixed_string: {
      size_t length;
      const char *s = kezL_checklstring(L, arg, &length);
      size_t width = static_cast<size_t>(size);
      if (length > width) length = width;  // a longer string is cut
      kezL_addlstring(b, s, length);
      add_zero_bytes(b, width - length);
      break;
    }
    case PackKind::counted_string: {
      size_t length;
      const char *s = kezL_checklstring(L, arg, &length);
      kezL_argcheck(L, size >= static_cast<int>(sizeof(size_t)) ||
                           length < (static_cast<size_t>(1) << (size * 8)),
                    arg, message::LENGTH_DOES_NOT_FIT);
      pack_integer(b, length, h->little_endian, size, false);
      kezL_addlstring(b, s, length);
      *total += length;
      break;
    }
    case PackKind::zero_string: {
      size_t length;
      const char *s = kezL_checklstring(L, arg, &length);
      kezL_argcheck(L, strlen(s) == length, arg, message::CONTAINS_ZEROS);
      kezL_addlstring(b, s, length);
      kezL_addchar(b, '\0');
      *total += length + 1;
      break;
    }
    case PackKind::padding:
    case PackKind::align_padding:
    case PackKind::no_op: break;
  }
}

bool takes_value(PackKind kind) {
  return kind != PackKind::padding && kind != PackKind::align_padding && kind != PackKind::no_op;
}

int str_pack(kez_State *L) {
  PackHeader h;
  init_header(&h, L);
  const char *fmt = kezL_checkstring(L, 1);
  int arg = 1;
  kez_pushnil(L);  // keeps the arguments apart from the buffer's box
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  size_t total = 0;
  while (*fmt != '\0') {
    int size, padding;
    PackKind kind = read_details(&h, total, &fmt, &size, &padding);
    total += static_cast<size_t>(padding) + static_cast<size_t>(size);
    add_zero_bytes(&b, static_cast<size_t>(padding));
    if (kind == PackKind::padding) kezL_addchar(&b, '\0');
    if (takes_value(kind)) pack_value(&h, &b, ++arg, kind, size, &total);
  }
  kezL_pushresult(&b);
  return 1;
}

int str_packsize(kez_State *L) {
  PackHeader h;
  init_header(&h, L);
  const char *fmt = kezL_checkstring(L, 1);
  size_t total = 0;
  while (*fmt != '\0') {
    int size, padding;
    PackKind kind = read_details(&h, total, &fmt, &size, &padding);
    size_t length = static_cast<size_t>(size) + static_cast<size_t>(padding);
    kezL_argcheck(L, length <= MAX_STRING_SIZE - total, 1, message::FORMAT_TOO_LARGE);
    if (kind == PackKind::counted_string || kind == PackKind::zero_string)
      kezL_argerror(L, 1, message::VARIABLE_LENGTH);
    total += length;
  }
  kez_pushinteger(L, static_cast<kez_Integer>(total));
  return 1;
}

// An integer of `size` bytes; one wider than kez_Integer must be a sign extension.
kez_Integer unpack_integer(PackHeader *h, const char *data, int size, bool is_signed) {
  bool little_endian = h->little_endian;
  int read = size < INTEGER_SIZE ? size : INTEGER_SIZE;
  kez_Unsigned n = 0;
  for (int i = read - 1; i >= 0; i--)
    n = (n << 8) | byte_at(data + (little_endian ? i : size - 1 - i));
  if (size < INTEGER_SIZE) {
    if (is_signed) {
      kez_Unsigned sign = static_cast<kez_Unsigned>(1) << (size * 8 - 1);
      n = (n ^ sign) - sign;
    }
  } else if (size > INTEGER_SIZE) {
    unsigned char extension = (is_signed && static_cast<kez_Integer>(n) < 0) ? 0xFF : 0x00;
    for (int i = read; i < size; i++)
      if (byte_at(data + (little_endian ? i : size - 1 - i)) != extension)
        kezL_error(h->state, message::INTEGER_DOES_NOT_FIT, size);
  }
  return static_cast<kez_Integer>(n);
}

kez_Number unpack_float(const char *data, int size, bool little_endian) {
  char bytes[sizeof(double)];
  copy_ordered(bytes, data, size, little_endian);
  if (size == sizeof(float)) {
    float f;
    memcpy(&f, bytes, sizeof f);
    return static_cast<kez_Number>(f);
  }
  double d;
  memcpy(&d, bytes, sizeof d);
  return static_cast<kez_Number>(d);
}

// Pushes the value of one option read at data + pos; returns the number of values pushed.
// `pos` advances past a variable-length string's bytes.
int unpack_value(PackHeader *h, const char *data, size_t data_length, size_t *pos, PackKind kind,
                 int size) {
  kez_State *L = h->state;
  const char *at = data + *pos;
  switch (kind) {
    case PackKind::signed_int:
    case PackKind::unsigned_int:
      kez_pushinteger(L, unpack_integer(h, at, size, kind == PackKind::signed_int));
      return 1;
    case PackKind::floating:
      kez_pushnumber(L, unpack_float(at, size, h->little_endian));
      return 1;
    case PackKind::fixed_string:
      kez_pushlstring(L, at, static_cast<size_t>(size));
      return 1;
    case PackKind::counted_string: {
      // Compared before any narrowing: in the DLL an 8-byte length does not fit a size_t.
      kez_Unsigned length = static_cast<kez_Unsigned>(unpack_integer(h, at, size, false));
      kezL_argcheck(L, length <= data_length - *pos - static_cast<size_t>(size), 2,
                    message::DATA_TOO_SHORT);
      kez_pushlstring(L, at + size, static_cast<size_t>(length));
      *pos += static_cast<size_t>(length);
      return 1;
    }
    case PackKind::zero_string: {
      size_t length = strlen(at);  // at most up to the data's terminating zero
      kez_pushlstring(L, at, length);
      *pos += length + 1;
      return 1;
    }
    case PackKind::padding:
    case PackKind::align_padding:
    case PackKind::no_op: return 0;
  }
  return 0;
}

int str_unpack(kez_State *L) {
  PackHeader h;
  init_header(&h, L);
  const char *fmt = kezL_checkstring(L, 1);
  size_t data_length;
  const char *data = kezL_checklstring(L, 2, &data_length);
  kez_Integer init = relative_position(kezL_optinteger(L, 3, 1), data_length);
  kezL_argcheck(L, init >= 1 && static_cast<kez_Unsigned>(init) - 1 <= data_length, 3,
                message::INITIAL_OUT_OF_STRING);
  size_t pos = static_cast<size_t>(init) - 1;
  int count = 0;
  while (*fmt != '\0') {
    int size, padding;
    PackKind kind = read_details(&h, pos, &fmt, &size, &padding);
    size_t needed = static_cast<size_t>(padding) + static_cast<size_t>(size);
    if (pos > data_length || needed > data_length - pos) kezL_argerror(L, 2, message::DATA_TOO_SHORT);
    pos += static_cast<size_t>(padding);
    kezL_checkstack(L, 2, message::TOO_MANY_RESULTS);
    count += unpack_value(&h, data, data_length, &pos, kind, size);
    pos += static_cast<size_t>(size);
  }
  kez_pushinteger(L, static_cast<kez_Integer>(pos) + 1);
  return count + 1;
}

// ---- The library ----------------------------------------------------------------------------

// Every string shares one metatable whose "__index" is the library table (on the top).
void install_string_metatable(kez_State *L) {
  kez_createtable(L, 0, 1);
  kez_pushliteral(L, "");
  kez_pushvalue(L, -2);
  kez_setmetatable(L, -2);  // set on the string type through any string
  kez_pop(L, 1);
  kez_pushvalue(L, -2);
  kez_setfield(L, -2, "__index");
  kez_pop(L, 1);
}

}  // namespace

extern "C" KEZ_API int kezopen_string(kez_State *L) {
  kezL_newlib(L, string_functions);
  install_string_metatable(L);
  return 1;
}
