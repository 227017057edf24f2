// lexer.h - tokens of the script language and the lexer shared with the parser.
//
// The compiler makes one pass over the chunk: there is no syntax tree, and the parser pulls
// tokens one at a time, asking for at most one token of lookahead (to tell a table field
// `name = value` from an expression). The price is that every decision must be taken with
// that much context, and that the lexer's state is the parser's state: the Lexer record
// carries the current token, the line numbers the code generator records, the function
// being compiled and the per-load lists of the parser.
//
// Tokens are small integers: a single-character token is its byte value, every other token
// has a code from FIRST_RESERVED_TOKEN on, in the order of the one table below. Reserved
// words are recognised without a lookup: their interned strings are made at start-up and
// carry their position in the table in `extra`.
//
// Strings made while compiling (names and string literals) are anchored in a table of the
// load, so a collection cannot free them before the prototype holds them; the code
// generator reuses that table to find constants. Every lexical error is a syntax error
// whose message carries the chunk name, the line and, usually, the offending text.
#ifndef KEZ_COMPILER_LEXER_H
#define KEZ_COMPILER_LEXER_H

#include "compiler/stream.h"
#include "core/object.h"

struct FunctionBuilder;  // the parser's per-function record
struct ParserLists;      // the parser's per-load lists: active locals, pending gotos, labels

// Single-character tokens are byte values 0-255 (256 is unused).
inline constexpr int FIRST_RESERVED_TOKEN = 257;

// Every token beyond single characters, in code order: X(code name, text in messages). The
// reserved words come first and in this order (their `extra` numbers depend on it), then
// the other operators, then the end of the stream and the literal classes.
#define KEZ_TOKENS(X)                                                                    \
  X(TOKEN_AND, "and") X(TOKEN_BREAK, "break") X(TOKEN_DO, "do") X(TOKEN_ELSE, "else")    \
  X(TOKEN_ELSEIF, "elseif") X(TOKEN_END, "end") X(TOKEN_FALSE, "false")                  \
  X(TOKEN_FOR, "for") X(TOKEN_FUNCTION, "function") X(TOKEN_GOTO, "goto")                \
  X(TOKEN_IF, "if") X(TOKEN_IN, "in") X(TOKEN_LOCAL, "local") X(TOKEN_NIL, "nil")        \
  X(TOKEN_NOT, "not") X(TOKEN_OR, "or") X(TOKEN_REPEAT, "repeat")                        \
  X(TOKEN_RETURN, "return") X(TOKEN_THEN, "then") X(TOKEN_TRUE, "true")                  \
  X(TOKEN_UNTIL, "until") X(TOKEN_WHILE, "while")                                        \
  X(TOKEN_IDIV, "//") X(TOKEN_CONCAT, "..") X(TOKEN_DOTS, "...") X(TOKEN_EQ, "==")       \
  X(TOKEN_GE, ">=") X(TOKEN_LE, "<=") X(TOKEN_NE, "~=") X(TOKEN_SHL, "<<")               \
  X(TOKEN_SHR, ">>") X(TOKEN_DBCOLON, "::")                                              \
  X(TOKEN_EOS, "<eof>") X(TOKEN_FLOAT, "<number>") X(TOKEN_INT, "<integer>")             \
  X(TOKEN_NAME, "<name>") X(TOKEN_STRING, "<string>")

enum TokenKind : int {
  TOKEN_BEFORE_FIRST_ = FIRST_RESERVED_TOKEN - 1,
#define KEZ_TOKEN_CODE(name, text) name,
  KEZ_TOKENS(KEZ_TOKEN_CODE)
#undef KEZ_TOKEN_CODE
  TOKEN_AFTER_LAST_
};

inline constexpr int TOKEN_COUNT = TOKEN_AFTER_LAST_ - FIRST_RESERVED_TOKEN;
inline constexpr int RESERVED_WORD_COUNT = TOKEN_WHILE - FIRST_RESERVED_TOKEN + 1;

static_assert(TOKEN_COUNT == 37 && RESERVED_WORD_COUNT == 22 && TOKEN_DBCOLON == 288 &&
                  TOKEN_STRING == 293,
              "token codes");

// The text of each token from FIRST_RESERVED_TOKEN on (index = token - FIRST_RESERVED_TOKEN).
extern const char *const kezX_tokens[TOKEN_COUNT];

union TokenValue {
  kez_Number number;   // TOKEN_FLOAT
  kez_Integer integer; // TOKEN_INT
  KString *string;     // TOKEN_NAME, TOKEN_STRING
};

struct Token {
  int kind;  // a token code
  TokenValue value;
};

struct Lexer {
  int current;      // the character read but not yet consumed (0-255 or END_OF_STREAM)
  int line_number;  // line of `current`
  int last_line;    // line of the last token consumed
  Token token;      // the current token
  Token lookahead;  // a token read ahead, or kind TOKEN_EOS when none is pending
  FunctionBuilder *builder;  // the function being compiled, null before the first
  kez_State *state;
  InputStream *input;
  ScratchBuffer *buffer;  // text of the token being scanned (set by the parser)
  Table *anchors;         // strings of this load, and the constant index (set by the parser)
  ParserLists *lists;     // set by the parser
  KString *source;        // chunk name
  KString *env_name;      // "_ENV"
  char decimal_point;     // the locale's decimal point, as last learnt
};

// At interpreter start-up: makes "_ENV" and the reserved words fixed strings and numbers the
// reserved words 1..RESERVED_WORD_COUNT in `extra`.
void kezX_init(kez_State *L);

// Starts scanning a chunk whose first character the loader has already read. The parser sets
// `buffer`, `anchors` and `lists` first.
void kezX_setinput(kez_State *L, Lexer *lexer, InputStream *stream, KString *source,
                   int first_character);

// The string of that content, anchored for the rest of the load; equal contents created
// during one load (long strings included) give one object.
KString *kezX_newstring(Lexer *lexer, const char *bytes, size_t length);

// Makes the next token current (the pending lookahead, if any).
void kezX_next(Lexer *lexer);

// Scans the token after the current one into `lookahead` and returns its kind; at most one
// may be pending.
int kezX_lookahead(Lexer *lexer);

// The printable form of a token for messages: 'c' for a single character and 'text' for
// reserved words and operators (both pushed on the stack), the bare static text for
// TOKEN_EOS and the literal classes.
const char *kezX_token2str(Lexer *lexer, int token);

// Raises a syntax error "chunk:line: message near token"; token 0 leaves out the near
// part, and for literal tokens the near part is the text of the token just scanned.
[[noreturn]] void kezX_lexerror(Lexer *lexer, const char *message, int token);

// kezX_lexerror near the current token (the parser sets its kind to 0 to leave that out).
[[noreturn]] void kezX_syntaxerror(Lexer *lexer, const char *message);

#endif
