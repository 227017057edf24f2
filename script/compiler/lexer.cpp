// lexer.cpp - scanning source text into tokens.
//
// The scanner looks at one character at a time (`current`) and keeps the text of the token
// being scanned in the load's scratch buffer, which also provides the "near" text of error
// messages. Escape sequences leave their backslash in the buffer until they are complete,
// so that a faulty escape is shown as it was written.
#include "compiler/lexer.h"

#include <clocale>

#include "core/calls.h"
#include "core/charclass.h"
#include "core/debug.h"
#include "core/gc.h"
#include "core/state.h"
#include "core/strings.h"
#include "core/table.h"

const char *const kezX_tokens[TOKEN_COUNT] = {
#define KEZ_TOKEN_TEXT(name, text) text,
    KEZ_TOKENS(KEZ_TOKEN_TEXT)
#undef KEZ_TOKEN_TEXT
};

namespace {

// The fixed texts of lexical errors.
namespace message {
constexpr char ELEMENT_TOO_LONG[] = "lexical element too long";
constexpr char TOO_MANY_LINES[] = "chunk has too many lines";
constexpr char MALFORMED_NUMBER[] = "malformed number";
constexpr char UNFINISHED_LONG[] = "unfinished long %s (starting at line %d)";
constexpr char INVALID_DELIMITER[] = "invalid long string delimiter";
constexpr char UNFINISHED_STRING[] = "unfinished string";
constexpr char HEX_DIGIT_EXPECTED[] = "hexadecimal digit expected";
constexpr char MISSING_OPEN_BRACE[] = "missing '{'";
constexpr char MISSING_CLOSE_BRACE[] = "missing '}'";
constexpr char UTF8_TOO_LARGE[] = "UTF-8 value too large";
constexpr char INVALID_ESCAPE[] = "invalid escape sequence";
constexpr char DECIMAL_TOO_LARGE[] = "decimal escape too large";
}  // namespace message

// Token texts and line numbers must be countable by an int wherever they are reported.
constexpr size_t MAX_TOKEN_TEXT = 2147483647;
constexpr int MAX_LINE_NUMBER = 2147483647;
// The largest code point a \u{...} escape may give.
constexpr u32 MAX_UTF8_ESCAPE = 0x10FFFF;

// ---- Characters and the buffer ------------------------------------------------------------

void next(Lexer *ls) { ls->current = kezZ_getc(ls->input); }

bool current_is_newline(const Lexer *ls) { return ls->current == '\n' || ls->current == '\r'; }

void save(Lexer *ls, int c) {
  ScratchBuffer *b = ls->buffer;
  if (b->length + 1 > b->capacity) {
    if (b->capacity >= MAX_TOKEN_TEXT) kezX_lexerror(ls, message::ELEMENT_TOO_LONG, 0);
    kezZ_resizebuffer(ls->state, b, b->capacity * 2);
  }
  b->bytes[b->length++] = static_cast<char>(c);
}

void save_and_next(Lexer *ls) {
  save(ls, ls->current);
  next(ls);
}

// Consumes `current` when it is c.
bool check_next1(Lexer *ls, int c) {
  if (ls->current != c) return false;
  next(ls);
  return true;
}

// Saves and consumes `current` when it is one of the two characters of pair.
bool check_next2(Lexer *ls, const char pair[2]) {
  if (ls->current != pair[0] && ls->current != pair[1]) return false;
  save_and_next(ls);
  return true;
}

// Consumes a new line: "\n", "\r", "\r\n" or "\n\r" count as one, "\n\n" as two.
void inclinenumber(Lexer *ls) {
  int first = ls->current;
  next(ls);
  if (current_is_newline(ls) && ls->current != first) next(ls);
  if (++ls->line_number >= MAX_LINE_NUMBER) kezX_lexerror(ls, message::TOO_MANY_LINES, 0);
}

// The text of the token being scanned, NUL-terminated, in quotes (pushed).
const char *buffer_text(Lexer *ls) {
  save(ls, '\0');
  return kezO_pushfstring(ls->state, "'%s'", ls->buffer->bytes);
}

const char *token_text(Lexer *ls, int token) {
  switch (token) {
    case TOKEN_FLOAT:
    case TOKEN_INT:
    case TOKEN_NAME:
    case TOKEN_STRING: return buffer_text(ls);
    default: return kezX_token2str(ls, token);
  }
}

// ---- Numerals -------------------------------------------------------------------------------

void replace_in_buffer(Lexer *ls, char from, char to) {
  ScratchBuffer *b = ls->buffer;
  for (size_t i = 0; i < b->length; i++)
    if (b->bytes[i] == from) b->bytes[i] = to;
}

// Converts the NUL-terminated numeral in the buffer. The text is written with '.', which is
// replaced by the locale's decimal point as last learnt; when that fails, the locale may have
// changed since, so its decimal point is asked for once more before giving up.
void convert_numeral(Lexer *ls, Value *number) {
  replace_in_buffer(ls, '.', ls->decimal_point);
  if (kezO_str2num(ls->buffer->bytes, number) != 0) return;
  char old_point = ls->decimal_point;
  ls->decimal_point = std::localeconv()->decimal_point[0];
  replace_in_buffer(ls, old_point, ls->decimal_point);
  if (kezO_str2num(ls->buffer->bytes, number) != 0) return;
  replace_in_buffer(ls, ls->decimal_point, '.');  // show the numeral as written
  kezX_lexerror(ls, message::MALFORMED_NUMBER, TOKEN_FLOAT);
}

// Reads a numeral starting at `current` (a '.' before it may already be in the buffer).
// Hexadecimal digits and points are taken greedily, so "3f" or "3..2" are one malformed
// numeral rather than a numeral followed by something else.
int read_numeral(Lexer *ls, TokenValue *value) {
  const char *exponent = "Ee";
  int first = ls->current;
  save_and_next(ls);
  if (first == '0' && check_next2(ls, "xX")) exponent = "Pp";
  for (;;) {
    if (check_next2(ls, exponent)) check_next2(ls, "-+");  // an exponent may have a sign
    if (kez_isxdigit(ls->current) || ls->current == '.')
      save_and_next(ls);
    else
      break;
  }
  save(ls, '\0');
  Value number;
  convert_numeral(ls, &number);
  if (is_integer(&number)) {
    value->integer = as_integer(&number);
    return TOKEN_INT;
  }
  value->number = as_float(&number);
  return TOKEN_FLOAT;
}

// ---- Long brackets ------------------------------------------------------------------------

struct Bracket {
  size_t level;   // '=' signs
  bool complete;  // followed by the same bracket character again
};

// Saves and consumes a '[' or ']' and the '=' signs that follow.
Bracket read_bracket(Lexer *ls) {
  int bracket = ls->current;
  size_t level = 0;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    level++;
  }
  return Bracket{level, ls->current == bracket};
}

// Reads a long string (value not null) or skips a long comment, `current` being the second
// '[' of the opening bracket.
void read_long_string(Lexer *ls, TokenValue *value, size_t level) {
  int start_line = ls->line_number;
  save_and_next(ls);
  if (current_is_newline(ls)) inclinenumber(ls);  // a first new line is not part of the text
  for (;;) {
    switch (ls->current) {
      case END_OF_STREAM: {
        const char *what = value ? "string" : "comment";
        const char *text =
            kezO_pushfstring(ls->state, message::UNFINISHED_LONG, what, start_line);
        kezX_lexerror(ls, text, TOKEN_EOS);
      }
      case ']': {
        Bracket closing = read_bracket(ls);
        if (closing.complete && closing.level == level) {
          save_and_next(ls);
          ScratchBuffer *b = ls->buffer;
          size_t bracket_length = level + 2;  // "[==[" and "]==]"
          if (value)
            value->string = kezX_newstring(ls, b->bytes + bracket_length,
                                           b->length - 2 * bracket_length);
          return;
        }
        break;  // not the closing bracket: its characters are text
      }
      case '\n':
      case '\r':
        save(ls, '\n');
        inclinenumber(ls);
        if (!value) kezZ_resetbuffer(ls->buffer);  // a comment's text is never needed
        break;
      default:
        if (value)
          save_and_next(ls);
        else
          next(ls);
    }
  }
}

// ---- Short strings and escapes ------------------------------------------------------------

// Raises an escape error unless ok, showing the faulty character after the text so far.
void escape_check(Lexer *ls, bool ok, const char *text) {
  if (ok) return;
  if (ls->current != END_OF_STREAM) save_and_next(ls);
  kezX_lexerror(ls, text, TOKEN_STRING);
}

// Saves the character before `current` and checks that `current` is a hexadecimal digit;
// returns its value.
int read_hex_digit(Lexer *ls) {
  save_and_next(ls);
  escape_check(ls, kez_isxdigit(ls->current), message::HEX_DIGIT_EXPECTED);
  return kezO_hexavalue(ls->current);
}

// \xXX, `current` at the 'x'; the second digit is left as `current`.
int read_hex_escape(Lexer *ls) {
  int r = read_hex_digit(ls);
  r = (r << 4) + read_hex_digit(ls);
  kezZ_buffremove(ls->buffer, 2);  // the 'x' and the first digit
  return r;
}

// \u{XXX}, `current` at the 'u'; consumes the whole escape and removes it from the buffer.
u32 read_utf8_escape(Lexer *ls) {
  size_t saved = 4;  // the backslash, 'u', '{' and the first digit
  save_and_next(ls);
  escape_check(ls, ls->current == '{', message::MISSING_OPEN_BRACE);
  u32 r = static_cast<u32>(read_hex_digit(ls));
  for (;;) {
    save_and_next(ls);
    if (!kez_isxdigit(ls->current)) break;
    saved++;
    r = (r << 4) + static_cast<u32>(kezO_hexavalue(ls->current));
    escape_check(ls, r <= MAX_UTF8_ESCAPE, message::UTF8_TOO_LARGE);
  }
  escape_check(ls, ls->current == '}', message::MISSING_CLOSE_BRACE);
  next(ls);
  kezZ_buffremove(ls->buffer, saved);
  return r;
}

// \ddd, up to three decimal digits, `current` at the first; consumes them.
int read_decimal_escape(Lexer *ls) {
  int r = 0;
  size_t digits = 0;
  for (; digits < 3 && kez_isdigit(ls->current); digits++) {
    r = 10 * r + ls->current - '0';
    save_and_next(ls);
  }
  escape_check(ls, r <= 255, message::DECIMAL_TOO_LARGE);
  kezZ_buffremove(ls->buffer, digits);
  return r;
}

// Replaces the saved backslash by the byte c.
void replace_backslash(Lexer *ls, int c) {
  kezZ_buffremove(ls->buffer, 1);
  save(ls, c);
}

int simple_escape_byte(int c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\':
    case '"':
    case '\'': return c;
    default: return -1;
  }
}

// An escape sequence, `current` at the backslash.
void read_escape(Lexer *ls) {
  save_and_next(ls);  // kept until the escape is complete, for error messages
  int c = ls->current;
  int simple = simple_escape_byte(c);
  if (simple >= 0) {
    next(ls);
    replace_backslash(ls, simple);
  } else if (c == 'x') {
    int byte = read_hex_escape(ls);
    next(ls);
    replace_backslash(ls, byte);
  } else if (c == 'u') {
    char utf8[UTF8_BUFFER_SIZE];
    int n = kezO_utf8esc(utf8, read_utf8_escape(ls));
    for (; n > 0; n--) save(ls, utf8[UTF8_BUFFER_SIZE - n]);
  } else if (c == '\n' || c == '\r') {
    inclinenumber(ls);
    replace_backslash(ls, '\n');
  } else if (c == 'z') {  // skips the following white space, new lines included
    kezZ_buffremove(ls->buffer, 1);
    next(ls);
    while (kez_isspace(ls->current)) {
      if (current_is_newline(ls))
        inclinenumber(ls);
      else
        next(ls);
    }
  } else if (c == END_OF_STREAM) {
    // Nothing to do: the string's loop reports the unfinished string.
  } else {
    escape_check(ls, kez_isdigit(c), message::INVALID_ESCAPE);
    replace_backslash(ls, read_decimal_escape(ls));
  }
}

void read_string(Lexer *ls, int delimiter, TokenValue *value) {
  save_and_next(ls);
  while (ls->current != delimiter) {
    switch (ls->current) {
      case END_OF_STREAM: kezX_lexerror(ls, message::UNFINISHED_STRING, TOKEN_EOS);
      case '\n':
      case '\r': kezX_lexerror(ls, message::UNFINISHED_STRING, TOKEN_STRING);
      case '\\': read_escape(ls); break;
      default: save_and_next(ls);
    }
  }
  save_and_next(ls);
  ScratchBuffer *b = ls->buffer;
  value->string = kezX_newstring(ls, b->bytes + 1, b->length - 2);
}

// ---- Tokens ---------------------------------------------------------------------------------

// After "--": a long comment when a complete long bracket follows, else a comment to the end
// of the line.
void skip_comment(Lexer *ls) {
  if (ls->current == '[') {
    Bracket opening = read_bracket(ls);
    kezZ_resetbuffer(ls->buffer);
    if (opening.complete) {
      read_long_string(ls, nullptr, opening.level);
      kezZ_resetbuffer(ls->buffer);
      return;
    }
  }
  while (!current_is_newline(ls) && ls->current != END_OF_STREAM) next(ls);
}

// A token that is c, or the token two when c is followed by second.
int one_or_two(Lexer *ls, int second, int two) {
  int c = ls->current;
  next(ls);
  return check_next1(ls, second) ? two : c;
}

int read_name(Lexer *ls, TokenValue *value) {
  do {
    save_and_next(ls);
  } while (kez_isalnum(ls->current));
  KString *ts = kezX_newstring(ls, ls->buffer->bytes, ls->buffer->length);
  if (is_short(ts) && ts->extra > 0) return FIRST_RESERVED_TOKEN - 1 + ts->extra;
  value->string = ts;
  return TOKEN_NAME;
}

int scan_token(Lexer *ls, TokenValue *value) {
  kezZ_resetbuffer(ls->buffer);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r': inclinenumber(ls); break;
      case ' ':
      case '\f':
      case '\t':
      case '\v': next(ls); break;
      case '-':
        next(ls);
        if (ls->current != '-') return '-';
        next(ls);
        skip_comment(ls);
        break;
      case '[': {
        Bracket opening = read_bracket(ls);
        if (opening.complete) {
          read_long_string(ls, value, opening.level);
          return TOKEN_STRING;
        }
        if (opening.level > 0) kezX_lexerror(ls, message::INVALID_DELIMITER, TOKEN_STRING);
        return '[';
      }
      case '=': return one_or_two(ls, '=', TOKEN_EQ);
      case '<':
        next(ls);
        if (check_next1(ls, '=')) return TOKEN_LE;
        if (check_next1(ls, '<')) return TOKEN_SHL;
        return '<';
      case '>':
        next(ls);
        if (check_next1(ls, '=')) return TOKEN_GE;
        if (check_next1(ls, '>')) return TOKEN_SHR;
        return '>';
      case '/': return one_or_two(ls, '/', TOKEN_IDIV);
      case '~': return one_or_two(ls, '=', TOKEN_NE);
      case ':': return one_or_two(ls, ':', TOKEN_DBCOLON);
      case '"':
      case '\'': read_string(ls, ls->current, value); return TOKEN_STRING;
      case '.':
        save_and_next(ls);
        if (check_next1(ls, '.')) return check_next1(ls, '.') ? TOKEN_DOTS : TOKEN_CONCAT;
        if (!kez_isdigit(ls->current)) return '.';
        return read_numeral(ls, value);
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return read_numeral(ls, value);
      case END_OF_STREAM: return TOKEN_EOS;
      default: {
        if (kez_isalpha(ls->current)) return read_name(ls, value);
        int c = ls->current;  // a single-character token, any other byte included
        next(ls);
        return c;
      }
    }
  }
}

}  // namespace

void kezX_init(kez_State *L) {
  kezC_fix(L, to_gc(kezS_newliteral(L, "_ENV")));
  for (int i = 0; i < RESERVED_WORD_COUNT; i++) {
    KString *word = kezS_new(L, kezX_tokens[i]);
    kezC_fix(L, to_gc(word));
    word->extra = static_cast<u8>(i + 1);
  }
}

void kezX_setinput(kez_State *L, Lexer *ls, InputStream *stream, KString *source,
                   int first_character) {
  ls->token.kind = 0;
  ls->decimal_point = '.';
  ls->state = L;
  ls->current = first_character;
  ls->lookahead.kind = TOKEN_EOS;
  ls->input = stream;
  ls->builder = nullptr;
  ls->line_number = 1;
  ls->last_line = 1;
  ls->source = source;
  ls->env_name = kezS_newliteral(L, "_ENV");
  kezZ_resizebuffer(L, ls->buffer, MIN_BUFFER);
}

KString *kezX_newstring(Lexer *ls, const char *bytes, size_t length) {
  kez_State *L = ls->state;
  kezD_checkstack(L, 1);  // before the string exists: growing the stack may collect
  KString *ts = kezS_newlstr(L, bytes, length);
  Value *key = L->top++;
  set_string(key, ts);  // anchored while the table may grow
  Value *slot = kezH_set(L, ls->anchors, key);
  if (!is_nil(slot)) {
    // Created earlier in this load: keep that object, so equal long strings are shared.
    // String keys live in the hash part, where a slot is the value field of its node.
    ts = as_string(node_key(reinterpret_cast<Node *>(slot)));
  } else {
    set_boolean(slot, true);
    kezC_checkGC(L);
  }
  L->top--;
  return ts;
}

void kezX_next(Lexer *ls) {
  ls->last_line = ls->line_number;
  if (ls->lookahead.kind != TOKEN_EOS) {
    ls->token = ls->lookahead;
    ls->lookahead.kind = TOKEN_EOS;
  } else {
    ls->token.kind = scan_token(ls, &ls->token.value);
  }
}

int kezX_lookahead(Lexer *ls) {
  ls->lookahead.kind = scan_token(ls, &ls->lookahead.value);
  return ls->lookahead.kind;
}

const char *kezX_token2str(Lexer *ls, int token) {
  if (token < FIRST_RESERVED_TOKEN) return kezO_pushfstring(ls->state, "'%c'", token);
  const char *text = kezX_tokens[token - FIRST_RESERVED_TOKEN];
  if (token < TOKEN_EOS) return kezO_pushfstring(ls->state, "'%s'", text);
  return text;
}

void kezX_lexerror(Lexer *ls, const char *text, int token) {
  text = kezG_addinfo(ls->state, text, ls->source, ls->line_number);
  if (token != 0) kezO_pushfstring(ls->state, "%s near %s", text, token_text(ls, token));
  kezD_throw(ls->state, KEZ_STATUS_SYNTAX_ERROR);
}

void kezX_syntaxerror(Lexer *ls, const char *text) { kezX_lexerror(ls, text, ls->token.kind); }
