// Tests of the input streams and the lexer: token sequences of source texts, the exact
// messages of lexical errors, and the stream's block handling.
#include <clocale>
#include <cstdarg>
#include <cstdint>

#include "compiler/lexer.h"
#include "compiler/stream.h"
#include "core/table.h"
#include "core_fixture.h"

namespace {

// ---- A reader over a text, handing it out in blocks of block_size bytes ------------------

struct Chunk {
  // The text is borrowed, not copied, and its length is counted, so it may hold NUL bytes and need
  // not end in one.
  const char *bytes;
  size_t length;
  // Must not be 0: the reader would then hand out an empty block without advancing, which a stream
  // takes for the end of the text.
  size_t block_size;
  size_t offset;
};

// Each call hands out the next slice of the text without copying it. With length 8 and block_size
// 3 the calls give 3, 3 and 2 bytes, then null.
const char *chunk_reader(kez_State *, void *data, size_t *size) {
  Chunk *chunk = static_cast<Chunk *>(data);
  size_t rest = chunk->length - chunk->offset;
  // At the end *size is left unwritten; the null pointer alone signals it. The offset no longer
  // moves, so a further call gives null again.
  if (rest == 0) return nullptr;
  *size = chunk->block_size < rest ? chunk->block_size : rest;
  const char *block = chunk->bytes + chunk->offset;
  chunk->offset += *size;
  return block;
}

// No remainder is larger than SIZE_MAX, so chunk_reader picks the remainder itself as the first
// and only block.
constexpr size_t WHOLE = SIZE_MAX;  // one block for the whole text

// ---- Text output ------------------------------------------------------------------------------

struct Output {
  // Longer output is cut at 299 characters without notice, so an expected text in the tables has
  // to be shorter than that to match.
  char text[300];
  size_t length;
};

// Appends to the text, so the caller must have set length to a valid position first, as lex_into
// does with 0.
void print(Output *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the full piece would need, not what it wrote. The room passed is
  // at least 1, because the clamp below keeps length at 299 or less.
  int n = std::vsnprintf(out->text + out->length, sizeof out->text - out->length, format, args);
  va_end(args);
  // A negative result is a formatting error and adds nothing to the length.
  if (n > 0) out->length += static_cast<size_t>(n);
  // With length 290 and a piece of 20 characters, 9 characters and the NUL are written but length
  // becomes 310; it is brought back to 299, the index of that NUL. Without this the next call's
  // room would wrap around to a huge size_t.
  if (out->length >= sizeof out->text) out->length = sizeof out->text - 1;
}

// Strings show printable bytes as they are (with \" and \\) and others as \ddd.
void print_string(Output *out, const KString *ts) {
  print(out, "s:\"");
  const char *s = string_chars(ts);
  // Runs by the stored length, since an escape such as \0 puts NUL bytes inside a string.
  for (size_t i = 0; i < string_length(ts); i++) {
    // Where char is signed, byte 255 would otherwise be -1 and print as \-01 instead of \255.
    int c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\')
      print(out, "\\%c", c);
    else if (c >= 0x20 && c < 0x7F)
      print(out, "%c", c);
    else
      print(out, "\\%03d", c);
  }
  print(out, "\"");
}

// Reserved words and operators as their text, literals with a class prefix, single
// characters as themselves or <byte> when not printable.
void print_token(Output *out, const Token *t) {
  // The value member read must match the kind: string for names and strings, integer or number for
  // numerals. Other kinds carry no value here and are printed from the kind alone.
  switch (t->kind) {
    case TOKEN_NAME: print(out, "n:%s", string_chars(t->value.string)); break;
    case TOKEN_INT: print(out, "i:%lld", static_cast<long long>(t->value.integer)); break;
    // 17 significant digits tell any two doubles apart, which is why 1.5E-1 shows as
    // 0.14999999999999999. The format drops a zero fraction, so "3." prints as f:3 and only the
    // prefix separates it from the integer i:3.
    case TOKEN_FLOAT: print(out, "f:%.17g", t->value.number); break;
    case TOKEN_STRING: print_string(out, t->value.string); break;
    default:
      if (t->kind >= FIRST_RESERVED_TOKEN)
        print(out, "%s", kezX_tokens[t->kind - FIRST_RESERVED_TOKEN]);
      else if (t->kind > 0x20 && t->kind < 0x7F)
        print(out, "%c", t->kind);
      else
        print(out, "<%d>", t->kind);
  }
}

// ---- Running the lexer ----------------------------------------------------------------------

// The records of one load, as the loader and the parser set them up.
struct LexSession {
  // The stream is given the chunk's address, and the lexer those of the buffer and the stream, so
  // a session must stay in place once started. It is declared outside the protected run so that
  // its buffer can still be freed after an error.
  Chunk chunk;
  InputStream stream;
  ScratchBuffer buffer;
  Lexer lexer;
};

// Fills the slot before top is raised over it, so the stack does not include an unset value.
void push_object(kez_State *L, GCHeader *o) {
  set_object(L->top, o);
  kezD_inctop(L);
}

// Inside a protected run: anchors the chunk name and the anchors table on the stack and
// starts the lexer on the chunk's first character.
void start_session(kez_State *L, LexSession *s, const char *chunkname) {
  kezZ_init(L, &s->stream, chunk_reader, &s->chunk);
  // Each new object is pushed before the next one is created, because creating the table could
  // start a collection that frees a string nothing refers to yet.
  KString *source = kezS_new(L, chunkname);
  push_object(L, to_gc(source));
  Table *anchors = kezH_new(L);
  push_object(L, to_gc(anchors));
  // These three fields are not among the arguments of kezX_setinput, so they are filled in before
  // it runs.
  s->lexer.buffer = &s->buffer;
  s->lexer.anchors = anchors;
  s->lexer.lists = nullptr;
  // Reading the first character makes the stream fetch its first block. For an empty text the
  // character is END_OF_STREAM, and the first token is then TOKEN_EOS.
  kezX_setinput(L, &s->lexer, &s->stream, source, kezZ_getc(&s->stream));
}

// Called before the protected run, so the buffer is in a valid state for kezZ_freebuffer even if
// start_session fails early.
void init_session(LexSession *s, const char *text, size_t length, size_t block_size) {
  s->chunk = Chunk{text, length, block_size, 0};
  kezZ_initbuffer(&s->buffer);
}

struct LexResult {
  int status;
  Output out;  // the tokens, or the error message
};

// Scans the whole text; tokens are separated by spaces, and "@n " precedes a token after
// which the lexer stands on a new line n.
void lex_into(LexResult *result, const char *text, size_t length, size_t block_size,
              const char *chunkname) {
  TestState ts;
  LexSession s;
  init_session(&s, text, length, block_size);
  // Output starts as an empty string because print appends, and a text without tokens has to
  // compare equal to "".
  result->out.length = 0;
  result->out.text[0] = '\0';
  result->status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, chunkname);
    int line = 1;
    for (kezX_next(&s.lexer); s.lexer.token.kind != TOKEN_EOS; kezX_next(&s.lexer)) {
      if (result->out.length > 0) print(&result->out, " ");
      if (s.lexer.line_number != line) print(&result->out, "@%d ", s.lexer.line_number);
      line = s.lexer.line_number;
      print_token(&result->out, &s.lexer.token);
    }
  });
  // Tokens scanned before the error are already in the output; resetting the length lets the
  // message replace them. It is copied here because the state that owns it ends with this
  // function.
  if (result->status != KEZ_STATUS_OK) {
    result->out.length = 0;
    print(&result->out, "%s", top_text(ts.L));
  }
  kezZ_freebuffer(ts.L, &s.buffer);
}

struct Case {
  const char *input;
  const char *expected;
  // Needed only for texts with a NUL inside, such as "a\0b" with length 3, where strlen would stop
  // after the first byte.
  size_t length = 0;  // 0: up to the NUL
};

// An empty input needs no special value: its 0 leads to strlen, which gives 0 as well.
size_t case_length(const Case &c) { return c.length ? c.length : std::strlen(c.input); }

// ---- Token sequences ------------------------------------------------------------------------

const Case token_cases[] = {
    // Reserved words, in code order, and names that only resemble them.
    {"and break do else elseif end false for function goto if in local nil not or repeat "
     "return then true until while",
     "and break do else elseif end false for function goto if in local nil not or repeat "
     "return then true until while"},
    {"x _y z9 _ And whilex _ENV self", "n:x n:_y n:z9 n:_ n:And n:whilex n:_ENV n:self"},
    // Operators and punctuation.
    {"+ - * / // % ^ # & ~ | << >> == ~= <= >= < > = ( ) { } [ ] :: ; : , . .. ...",
     "+ - * / // % ^ # & ~ | << >> == ~= <= >= < > = ( ) { } [ ] :: ; : , . .. ..."},
    {"a<=b>>c..d//e~=f::g", "n:a <= n:b >> n:c .. n:d // n:e ~= n:f :: n:g"},
    {"a.b:c[1]", "n:a . n:b : n:c [ i:1 ]"},
    {"<<=>>=====~~=..... ", "<< = >> == == = ~ ~= ... .."},
    {"! $ @ ` ?", "! $ @ ` ?"},
    // Numerals of every form.
    {"3 345 0xff 0XA 0x10 007", "i:3 i:345 i:255 i:10 i:16 i:7"},
    {"1e2 1E+2 25e-2 .5 3. 0.5 3.25e1 1.5E-1",
     "f:100 f:100 f:0.25 f:0.5 f:3 f:0.5 f:32.5 f:0.14999999999999999"},
    {"0x1p4 0x.8 0xA.8p1 0x10P-1 0x1P+2 0x.1", "f:16 f:0.5 f:21 f:8 f:4 f:0.0625"},
    {"9223372036854775807 9223372036854775808 18446744073709551617 0xffffffffffffffff "
     "0x10000000000000001",
     "i:9223372036854775807 i:-9223372036854775808 i:1 i:-1 i:1"},
    {"3 .. 2", "i:3 .. i:2"},
    {"3g 0x1g", "i:3 n:g i:1 n:g"},
    {"a.5", "n:a f:0.5"},
    // Short strings and every escape.
    {"'abc' \"d'e\" 'f\"g' \"\" ''", "s:\"abc\" s:\"d'e\" s:\"f\\\"g\" s:\"\" s:\"\""},
    {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\"", "s:\"\\007\\008\\012\\010\\013\\009\\011\\\\\\\"'\""},
    {"'\\65\\066\\0677\\0\\255\\9'", "s:\"ABC7\\000\\255\\009\""},
    {"'\\x41\\x6a\\x4A\\x00\\xfF'", "s:\"AjJ\\000\\255\""},
    {"'\\u{48}\\u{E9}\\u{20AC}\\u{10FFFF}\\u{0000041}\\u{0}'",
     "s:\"H\\195\\169\\226\\130\\172\\244\\143\\191\\191A\\000\""},
    {"'a\\z  \n\t \r\n b' c", "@3 s:\"ab\" n:c"},
    {"'a\\zb' '\\z'", "s:\"ab\" s:\"\""},
    {"'a\\\nb' 'c\\\r\nd' 'e\\\n\rf'", "@2 s:\"a\\010b\" @3 s:\"c\\010d\" @4 s:\"e\\010f\""},
    {"'a\\0b\\1c'", "s:\"a\\000b\\001c\""},
    // Long strings of any level.
    {"[[abc]] [[]] [=[]]]=]", "s:\"abc\" s:\"\" s:\"]]\""},
    {"[==[a]]b]=]c]===]d]==]", "s:\"a]]b]=]c]===]d\""},
    {"[[\nx]]", "@2 s:\"x\""},
    {"[[\r\nx\r\ny\n\rz\n\nw]]", "@6 s:\"x\\010y\\010z\\010\\010w\""},
    {"[=[\n\nx]=]", "@3 s:\"\\010x\""},
    {"[[a\\n'\"]]", "s:\"a\\\\n'\\\"\""},
    {"x[[y]]", "n:x s:\"y\""},
    // Comments.
    {"a -- comment\nb", "n:a @2 n:b"},
    {"a --[==[ long\n comment ]] ]=] ]==] b", "n:a @2 n:b"},
    {"--[= short\nb", "@2 n:b"},
    {"--[ short ]]\nb", "@2 n:b"},
    {"--[[ x ]]b --", "n:b"},
    {"a--\r\nb", "n:a @2 n:b"},
    {"- -", "- -"},
    {"a---b\nc", "n:a @2 n:c"},
    {"--[==[\n]=]]]==]x", "@2 n:x"},
    // Line counting.
    {"a\r\nb", "n:a @2 n:b"},
    {"a\n\rb", "n:a @2 n:b"},
    {"a\n\nb", "n:a @3 n:b"},
    {"a\r\rb", "n:a @3 n:b"},
    {"a\rb\n", "n:a @2 n:b"},
    {"a\r\n\r\nb", "n:a @3 n:b"},
    {"\v\f\ta", "n:a"},
    // Bytes that cannot be part of a name are single-character tokens.
    {"a\x80" "b \xc3\xa9", "n:a <128> n:b <195> <169>"},
    {"a\x01" "b", "n:a <1> n:b"},
    {"a\0b", "n:a <0> n:b", 3},
    {"", ""},
};

// Small blocks put block edges inside tokens, escapes and \r\n pairs, and the result must not
// change. Some expected values to know: decimal integers wrap modulo 2^64, so 18446744073709551617
// gives 1; 0xA.8p1 is 10.5 * 2 = 21; five dots split into "..." and "..", the longest operator
// first.
TEST(token_sequences_in_any_block_size) {
  const size_t block_sizes[] = {WHOLE, 1, 2, 5};
  for (const Case &c : token_cases) {
    for (size_t block : block_sizes) {
      LexResult r;
      lex_into(&r, c.input, case_length(c), block, "=t");
      // The message shows WHOLE as block 0, which is not otherwise a valid size.
      CHECK_MSG(r.status == KEZ_STATUS_OK && std::strcmp(r.out.text, c.expected) == 0,
                "input [%s] block %zu: got [%s] want [%s]", c.input, block == WHOLE ? 0 : block,
                r.out.text, c.expected);
    }
  }
}

// ---- Lexical errors -------------------------------------------------------------------------

const Case error_cases[] = {
    {"x = \"abc", "t:1: unfinished string near <eof>"},
    {"\"abc\ndef\"", "t:1: unfinished string near '\"abc'"},
    {"'abc\r'", "t:1: unfinished string near ''abc'"},
    {"'a\\", "t:1: unfinished string near <eof>"},
    {"a\n\n  \"x", "t:3: unfinished string near <eof>"},
    {"'g\\\n\nh'", "t:2: unfinished string near ''g\n'"},
    {"x = \"a\\qb\"", "t:1: invalid escape sequence near '\"a\\q'"},
    {"'\\X41'", "t:1: invalid escape sequence near ''\\X'"},
    {"\"\\xg\"", "t:1: hexadecimal digit expected near '\"\\xg'"},
    {"\"\\x4\"", "t:1: hexadecimal digit expected near '\"\\x4\"'"},
    {"\"\\x", "t:1: hexadecimal digit expected near '\"\\x'"},
    {"\"\\u48\"", "t:1: missing '{' near '\"\\u4'"},
    {"\"\\u{}\"", "t:1: hexadecimal digit expected near '\"\\u{}'"},
    {"\"\\u{48\"", "t:1: missing '}' near '\"\\u{48\"'"},
    {"\"ab\\u{110000}\"", "t:1: UTF-8 value too large near '\"ab\\u{110000'"},
    {"\"\\u{7FFFFFFF}\"", "t:1: UTF-8 value too large near '\"\\u{7FFFFF'"},
    {"\"\\256\"", "t:1: decimal escape too large near '\"\\256\"'"},
    {"\"x\\9999\"", "t:1: decimal escape too large near '\"x\\9999'"},
    {"[[abc", "t:1: unfinished long string (starting at line 1) near <eof>"},
    {"a = [=[x]]\n]==]", "t:2: unfinished long string (starting at line 1) near <eof>"},
    {"x\n--[==[ abc\n\n", "t:4: unfinished long comment (starting at line 2) near <eof>"},
    {"[==x", "t:1: invalid long string delimiter near '[=='"},
    {"a = [=", "t:1: invalid long string delimiter near '[='"},
    {"3..2", "t:1: malformed number near '3..2'"},
    {"x = 3f", "t:1: malformed number near '3f'"},
    {"0x", "t:1: malformed number near '0x'"},
    {"1e", "t:1: malformed number near '1e'"},
    {"1e+", "t:1: malformed number near '1e+'"},
    {"0x1p", "t:1: malformed number near '0x1p'"},
    {"1.2.3", "t:1: malformed number near '1.2.3'"},
    {"\n.5e", "t:2: malformed number near '.5e'"},
    {"0xep-", "t:1: malformed number near '0xep-'"},
};

TEST(lexical_error_messages) {
  const size_t block_sizes[] = {WHOLE, 1};
  for (const Case &c : error_cases) {
    for (size_t block : block_sizes) {
      LexResult r;
      lex_into(&r, c.input, case_length(c), block, "=t");
      // Both parts are needed: the status shows that the run failed with a syntax error, the text
      // that it was the right one.
      CHECK_MSG(r.status == KEZ_STATUS_SYNTAX_ERROR && std::strcmp(r.out.text, c.expected) == 0,
                "input [%s]: status %d, got [%s] want [%s]", c.input, r.status, r.out.text,
                c.expected);
    }
  }
}

// A leading '=' or '@' is dropped and the rest is used as the name. Any other chunk name is taken
// as source text and shown as [string "..."], cut to its first line with dots when more follows.
TEST(error_position_names_the_chunk) {
  const struct {
    const char *chunkname;
    const char *expected;
  } cases[] = {
      {"=stdin", "stdin:1: unfinished string near <eof>"},
      {"@scripts/main.kez", "scripts/main.kez:1: unfinished string near <eof>"},
      {"x = 'abc", "[string \"x = 'abc\"]:1: unfinished string near <eof>"},
      {"first line\nsecond", "[string \"first line...\"]:1: unfinished string near <eof>"},
  };
  for (const auto &c : cases) {
    LexResult r;
    lex_into(&r, "'abc", 4, WHOLE, c.chunkname);
    CHECK_MSG(std::strcmp(r.out.text, c.expected) == 0, "got [%s] want [%s]", r.out.text,
              c.expected);
  }
}

// A chunk of 2^31 lines is out of reach, so the lexer is started just below the limit.
TEST(too_many_lines) {
  TestState ts;
  LexSession s;
  const char text[] = "a\nb\nc";
  // The array's closing NUL is left out; it would otherwise be scanned as a token of its own.
  init_session(&s, text, sizeof text - 1, WHOLE);
  int status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, "=t");
    s.lexer.line_number = MAX_INT - 2;
    for (int i = 0; i < 3; i++) kezX_next(&s.lexer);
  });
  CHECK_EQ(status, KEZ_STATUS_SYNTAX_ERROR);
  CHECK_STREQ(top_text(ts.L), "t:2147483647: chunk has too many lines");
  kezZ_freebuffer(ts.L, &s.buffer);
}

// ---- Messages of the parser's syntax errors ---------------------------------------------

TEST(token2str_forms) {
  const struct {
    int token;
    const char *expected;
  } cases[] = {
      {'+', "'+'"},          {'(', "'('"},
      {0x80, "'<\\128>'"},   {TOKEN_AND, "'and'"},
      {TOKEN_WHILE, "'while'"}, {TOKEN_DBCOLON, "'::'"},
      {TOKEN_DOTS, "'...'"}, {TOKEN_EOS, "<eof>"},
      {TOKEN_FLOAT, "<number>"}, {TOKEN_INT, "<integer>"},
      {TOKEN_NAME, "<name>"}, {TOKEN_STRING, "<string>"},
  };
  TestState ts;
  Lexer lexer;
  // Only the state is set, so the test relies on kezX_token2str reading no other field of the
  // lexer.
  lexer.state = ts.L;
  for (const auto &c : cases) {
    // Stays null if the protected call fails, which the check below tests before comparing.
    const char *text = nullptr;
    int status = run_protected(ts.L, [&](kez_State *) { text = kezX_token2str(&lexer, c.token); });
    CHECK_EQ(status, KEZ_STATUS_OK);
    CHECK_MSG(text && std::strcmp(text, c.expected) == 0, "token %d: got [%s] want [%s]", c.token,
              text ? text : "(null)", c.expected);
  }
}

// The parser's errors name the current token; literals show their text as scanned.
TEST(syntax_error_near_current_token) {
  const struct {
    const char *input;
    // Counts the end of the stream too: reading 2 tokens from "a" makes TOKEN_EOS the current one.
    int tokens_to_read;
    // Asks for a message without the "near" part.
    bool drop_near;
    const char *expected;
  } cases[] = {
      {"foo bar", 1, false, "t:1: oops near 'foo'"},
      {"while", 1, false, "t:1: oops near 'while'"},
      {"x ==", 2, false, "t:1: oops near '=='"},
      {"'ab\\65' x", 1, false, "t:1: oops near ''abA''"},
      {"[==[\nlong]==]", 1, false, "t:2: oops near '[==[long]==]'"},
      {"0x10 y", 1, false, "t:1: oops near '0x10'"},
      {"\n1.5", 1, false, "t:2: oops near '1.5'"},
      {"a", 2, false, "t:1: oops near <eof>"},
      {"(", 1, false, "t:1: oops near '('"},
      {"foo", 1, true, "t:1: oops"},
  };
  for (const auto &c : cases) {
    TestState ts;
    LexSession s;
    init_session(&s, c.input, std::strlen(c.input), WHOLE);
    int status = run_protected(ts.L, [&](kez_State *L) {
      start_session(L, &s, "=t");
      // The last token read is the one the message names. Its text is what was kept while
      // scanning, not the raw source: \65 appears as A, and the newline right after a long bracket
      // is missing.
      for (int i = 0; i < c.tokens_to_read; i++) kezX_next(&s.lexer);
      // Kind 0 stands for no token, so kezX_syntaxerror leaves out "near".
      if (c.drop_near) s.lexer.token.kind = 0;
      // Raises the error and so ends the protected run; the message is then on top of the stack.
      kezX_syntaxerror(&s.lexer, "oops");
    });
    CHECK_EQ(status, KEZ_STATUS_SYNTAX_ERROR);
    CHECK_MSG(std::strcmp(top_text(ts.L), c.expected) == 0, "input [%s]: got [%s] want [%s]",
              c.input, top_text(ts.L), c.expected);
    kezZ_freebuffer(ts.L, &s.buffer);
  }
}

// ---- Lexer state ----------------------------------------------------------------------------

TEST(lookahead_and_line_bookkeeping) {
  TestState ts;
  LexSession s;
  const char text[] = "a\nb c";
  init_session(&s, text, sizeof text - 1, 1);
  int status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, "=t");
    Lexer *ls = &s.lexer;
    // TOKEN_EOS in this field means that no token is pending.
    CHECK_EQ(ls->lookahead.kind, TOKEN_EOS);
    kezX_next(ls);
    CHECK_EQ(ls->token.kind, TOKEN_NAME);
    CHECK_STREQ(string_chars(ls->token.value.string), "a");
    // Scanning ahead to "b" crosses the newline, so line_number moves to 2 at once. last_line
    // changes only in kezX_next, which sets it to the line reached before it moves on; it
    // therefore stays 1 until "b" is taken.
    CHECK_EQ(kezX_lookahead(ls), TOKEN_NAME);
    CHECK_STREQ(string_chars(ls->lookahead.value.string), "b");
    CHECK_STREQ(string_chars(ls->token.value.string), "a");  // the current token stays
    CHECK_EQ(ls->line_number, 2);
    CHECK_EQ(ls->last_line, 1);
    kezX_next(ls);  // takes the pending token
    CHECK_STREQ(string_chars(ls->token.value.string), "b");
    CHECK_EQ(ls->lookahead.kind, TOKEN_EOS);
    CHECK_EQ(ls->last_line, 2);
    kezX_next(ls);
    CHECK_STREQ(string_chars(ls->token.value.string), "c");
    kezX_next(ls);
    CHECK_EQ(ls->token.kind, TOKEN_EOS);
    kezX_next(ls);  // the end of the stream repeats
    CHECK_EQ(ls->token.kind, TOKEN_EOS);
  });
  CHECK_EQ(status, KEZ_STATUS_OK);
  kezZ_freebuffer(ts.L, &s.buffer);
}

TEST(setinput_starts_fresh) {
  TestState ts;
  LexSession s;
  init_session(&s, "x", 1, WHOLE);
  int status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, "=t");
    Lexer *ls = &s.lexer;
    CHECK_EQ(ls->token.kind, 0);
    // Already read by start_session, though no token has been scanned yet.
    CHECK_EQ(ls->current, 'x');
    CHECK_EQ(ls->decimal_point, '.');
    CHECK(ls->builder == nullptr);
    CHECK_EQ(ls->line_number, 1);
    CHECK_EQ(ls->last_line, 1);
    // init_session only initialises the buffer; its first storage comes with starting the lexer.
    CHECK_EQ(ls->buffer->capacity, MIN_BUFFER);
    CHECK_STREQ(string_chars(ls->env_name), "_ENV");
  });
  CHECK_EQ(status, KEZ_STATUS_OK);
  kezZ_freebuffer(ts.L, &s.buffer);
}

TEST(reserved_words_are_fixed_and_numbered) {
  TestState ts;
  int status = run_protected(ts.L, [&](kez_State *L) {
    for (int i = 0; i < RESERVED_WORD_COUNT; i++) {
      KString *word = kezS_new(L, kezX_tokens[i]);
      // The number is the index in kezX_tokens plus 1, which leaves 0 to mean "not reserved", as
      // for _ENV and self below.
      CHECK_MSG(word->extra == i + 1, "%s has extra %d", kezX_tokens[i], word->extra);
      CHECK_MSG(!is_white(to_gc(word)), "%s is collectable", kezX_tokens[i]);
    }
    KString *env = kezS_new(L, "_ENV");
    CHECK_EQ(env->extra, 0);
    // _ENV is kept from collection like the reserved words, although it is an ordinary name to the
    // lexer.
    CHECK(!is_white(to_gc(env)));
    CHECK_EQ(kezS_new(L, "self")->extra, 0);
  });
  CHECK_EQ(status, KEZ_STATUS_OK);
}

// Strings of one load are shared through the anchors table, long ones included.
TEST(equal_strings_of_a_load_are_one_object) {
  TestState ts;
  LexSession s;
  // The first two literals hold the same 45 bytes in different quoting, long enough not to count
  // as a short string. The last two tokens are a string and a name with equal text.
  const char text[] =
      "[[0123456789012345678901234567890123456789-long]] "
      "'0123456789012345678901234567890123456789-long' [=[short]=] short";
  init_session(&s, text, sizeof text - 1, 3);
  int status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, "=t");
    KString *strings[4];
    // The collector does not see this array. The strings stay valid across the later scans because
    // the anchors table, itself on the stack, refers to them.
    for (KString *&ts_ : strings) {
      kezX_next(&s.lexer);
      ts_ = s.lexer.token.value.string;
    }
    CHECK(!is_short(strings[0]));
    CHECK(strings[0] == strings[1]);
    CHECK(strings[2] == strings[3]);
    // Outside the load an equal long string is a different object.
    CHECK(kezS_newlstr(L, string_chars(strings[0]), string_length(strings[0])) != strings[0]);
    // The string is the key of its entry; the value is just true.
    const Value *anchored = kezH_getstr(s.lexer.anchors, strings[0]);
    CHECK(is_boolean(anchored) && anchored->payload.boolean == 1);
  });
  CHECK_EQ(status, KEZ_STATUS_OK);
  kezZ_freebuffer(ts.L, &s.buffer);
}

// Numerals are written with '.', whatever the host's locale says; the lexer learns the
// locale's decimal point when the conversion with the last one fails.
TEST(numerals_under_a_comma_locale) {
  // Locale names differ between systems, so several spellings are tried.
  const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German",
                         "fr_FR.UTF-8", "French"};
  const char *found = nullptr;
  for (const char *name : names) {
    // setlocale returns null for a locale that is not installed. One that exists is still accepted
    // only if it really uses a comma.
    if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
      found = name;
      break;
    }
  }
  if (!found) {
    // The loop may have switched to a locale that exists but has no comma, so "C" is restored on
    // this path as well. The test then ends without a failure.
    std::setlocale(LC_NUMERIC, "C");
    std::printf("numerals_under_a_comma_locale: no locale with a decimal comma here\n");
    return;
  }
  TestState ts;
  LexSession s;
  const char text[] = "3.5 0x1.8 7 2.25";
  init_session(&s, text, sizeof text - 1, WHOLE);
  kez_Number values[4] = {};
  int kinds[4] = {};
  char learnt = 0;
  int status = run_protected(ts.L, [&](kez_State *L) {
    start_session(L, &s, "=t");
    for (int i = 0; i < 4; i++) {
      // "3.5" is the numeral whose first conversion fails and makes the lexer switch to ','. Those
      // after it show that the learnt character keeps working, also for hexadecimal: 0x1.8 is 1 +
      // 8/16 = 1.5.
      kezX_next(&s.lexer);
      kinds[i] = s.lexer.token.kind;
      // The kind decides which value member is valid; the integer 7 is converted so that one array
      // can hold all four results.
      values[i] = kinds[i] == TOKEN_INT ? static_cast<kez_Number>(s.lexer.token.value.integer)
                                        : s.lexer.token.value.number;
    }
    learnt = s.lexer.decimal_point;
  });
  // Restored before the checks, since the locale is global to the process and would change number
  // handling in whatever runs next.
  std::setlocale(LC_NUMERIC, "C");
  CHECK_EQ(status, KEZ_STATUS_OK);
  CHECK_EQ(learnt, ',');
  CHECK(kinds[0] == TOKEN_FLOAT && values[0] == 3.5);
  CHECK(kinds[1] == TOKEN_FLOAT && values[1] == 1.5);
  CHECK(kinds[2] == TOKEN_INT && values[2] == 7);
  CHECK(kinds[3] == TOKEN_FLOAT && values[3] == 2.25);
  kezZ_freebuffer(ts.L, &s.buffer);
}

// ---- Input streams --------------------------------------------------------------------------

TEST(stream_reads_across_blocks) {
  TestState ts;
  const char text[] = "abcdefgh";
  const size_t block_sizes[] = {1, 3, WHOLE};
  for (size_t block : block_sizes) {
    Chunk chunk{text, 8, block, 0};
    InputStream z;
    kezZ_init(ts.L, &z, chunk_reader, &chunk);
    CHECK_EQ(kezZ_getc(&z), 'a');
    char out[8] = {};
    // kezZ_read returns how many bytes are missing, so 0 means that all were delivered. With
    // blocks of 3 these four bytes come from two blocks, "bc" and then "de".
    CHECK_EQ(kezZ_read(&z, out, 4), 0u);
    CHECK_MSG(std::memcmp(out, "bcde", 4) == 0, "block %zu", block);
    CHECK_EQ(kezZ_read(&z, out, 0), 0u);
    // Five bytes are asked for and three are left, so 5 - 3 = 2 are missing; the three are still
    // copied.
    CHECK_EQ(kezZ_read(&z, out, 5), 2u);  // only "fgh" is left
    CHECK_MSG(std::memcmp(out, "fgh", 3) == 0, "block %zu", block);
    CHECK_EQ(kezZ_getc(&z), END_OF_STREAM);
    // Reading past the end is harmless: the reader reports the end again and the one byte counts
    // as missing.
    CHECK_EQ(kezZ_read(&z, out, 1), 1u);
  }
}

// A reader ends the stream with a null block or a block of size 0; bytes 128-255 come back
// as positive values.
TEST(stream_end_and_byte_values) {
  struct Blocks {
    const char *first;
    size_t first_size;
    int calls;
  };
  kez_Reader reader = [](kez_State *, void *data, size_t *size) -> const char * {
    Blocks *b = static_cast<Blocks *>(data);
    // The count goes up on every call, so only the first call delivers data and the check at the
    // end can tell how often the stream asked.
    if (b->calls++ == 0) {
      *size = b->first_size;
      return b->first;
    }
    *size = 0;
    return "ignored";  // not null, but empty
  };
  TestState ts;
  Blocks blocks{"\xff\x80", 2, 0};
  InputStream z;
  kezZ_init(ts.L, &z, reader, &blocks);
  // kezZ_init does not call the reader; the first block is fetched by the first kezZ_getc.
  CHECK(z.available == 0 && z.position == nullptr);
  // Read as a signed char this byte would be -1; it must come back as 255 and stay distinct from
  // END_OF_STREAM.
  CHECK_EQ(kezZ_getc(&z), 0xff);
  CHECK_EQ(kezZ_getc(&z), 0x80);
  CHECK_EQ(kezZ_getc(&z), END_OF_STREAM);
  // One call brought both bytes and the second found the end, so no call is spent on a byte
  // already in the block.
  CHECK_EQ(blocks.calls, 2);
}

}  // namespace

HARNESS_MAIN()
