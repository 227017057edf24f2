// parser.h - the compiler's front end: compile-time records of functions and expressions.
//
// The compiler is one pass with no syntax tree. The parser is recursive descent: each
// grammar rule is a function that reads its tokens and at once tells the code generator
// (codegen.h) what to emit. What lets this work without a tree is the ExprDesc: an
// expression whose code is not yet fully emitted. A name, a constant, a table field or a
// comparison is only described until its consumer decides where its value must go (a
// particular register, any register, an RK operand, or nowhere but a jump), so `a.b = c`,
// `x = 1 + 2` or `if a < b then` cost no more instructions than a compiler with a tree
// would make.
//
// The cost of one pass is paid in three places. Jumps forward are emitted before their
// targets exist, so they are chained through their own offset fields and patched later.
// Decisions that need context beyond one token of lookahead are not available, so the code
// is good but not optimised across statements. And the whole state of the compilation
// lives in the linked FunctionBuilders, the BlockScopes on the native stack and the
// per-load ParserLists; every piece of it must survive a longjmp, so none of it has a
// destructor, and the load (not the parser) frees the lists whatever the outcome.
#ifndef KEZ_COMPILER_PARSER_H
#define KEZ_COMPILER_PARSER_H

#include "compiler/lexer.h"

// ---- Expressions ----------------------------------------------------------------------------

enum ExprKind : u8 {
  EXPR_VOID = 0,  // no value (an empty expression list)
  EXPR_NIL = 1,
  EXPR_TRUE = 2,
  EXPR_FALSE = 3,
  EXPR_K = 4,           // a constant; info = its index
  EXPR_KFLT = 5,        // a float numeral; float_value
  EXPR_KINT = 6,        // an integer numeral; integer_value
  EXPR_NONRELOC = 7,    // a value in a fixed register; info = the register
  EXPR_LOCAL = 8,       // a local variable; info = its register
  EXPR_UPVAL = 9,       // an upvalue; info = its index
  EXPR_INDEXED = 10,    // a table field; indexed
  EXPR_JMP = 11,        // a comparison or test; info = pc of its JMP
  EXPR_RELOCABLE = 12,  // the result of instruction info, whose A is still to be set
  EXPR_CALL = 13,       // a call; info = pc of the CALL
  EXPR_VARARG = 14,     // '...'; info = pc of the VARARG
};

struct ExprDesc {
  ExprKind kind;
  union {
    kez_Integer integer_value;
    kez_Number float_value;
    int info;
    struct {
      short key;      // RK operand of the key
      u8 table;       // register or upvalue index of the table
      u8 table_kind;  // EXPR_LOCAL (register) or EXPR_UPVAL
    } indexed;
  } u;
  int true_list;   // jumps to patch when the expression turns out true
  int false_list;  // ... and false
};

inline bool is_variable(ExprKind k) {
  return k == EXPR_LOCAL || k == EXPR_UPVAL || k == EXPR_INDEXED;
}
inline bool has_multiple_results(ExprKind k) { return k == EXPR_CALL || k == EXPR_VARARG; }

// ---- Operators ------------------------------------------------------------------------------

// Binary operators: X(name, left priority, right priority). The first twelve are in the
// order of the arithmetic opcodes ADD..SHR, the comparisons '==' '<' '<=' in the order of
// EQ LT LE. A right priority below the left one makes an operator right-associative.
// clang-format off
#define KEZ_BINARY_OPERATORS(X)                                                            \
  X(BINOP_ADD, 10, 10) X(BINOP_SUB, 10, 10) X(BINOP_MUL, 11, 11) X(BINOP_MOD, 11, 11)      \
  X(BINOP_POW, 14, 13) X(BINOP_DIV, 11, 11) X(BINOP_IDIV, 11, 11) X(BINOP_BAND, 6, 6)      \
  X(BINOP_BOR, 4, 4) X(BINOP_BXOR, 5, 5) X(BINOP_SHL, 7, 7) X(BINOP_SHR, 7, 7)             \
  X(BINOP_CONCAT, 9, 8) X(BINOP_EQ, 3, 3) X(BINOP_LT, 3, 3) X(BINOP_LE, 3, 3)              \
  X(BINOP_NE, 3, 3) X(BINOP_GT, 3, 3) X(BINOP_GE, 3, 3) X(BINOP_AND, 2, 2) X(BINOP_OR, 1, 1)

enum BinaryOperator : int {
#define KEZ_BINOP_ENUM(name, left, right) name,
  KEZ_BINARY_OPERATORS(KEZ_BINOP_ENUM)
#undef KEZ_BINOP_ENUM
  BINOP_NONE
};
// clang-format on
static_assert(BINOP_NONE == 21 && BINOP_SHR == 11 && BINOP_EQ == 13, "binary operator codes");

enum UnaryOperator : int {
  UNOP_MINUS = 0,
  UNOP_BNOT = 1,
  UNOP_NOT = 2,
  UNOP_LEN = 3,
  UNOP_NONE = 4
};

// Every unary operator binds tighter than every binary one except '^'.
inline constexpr int UNARY_OPERATOR_PRIORITY = 12;

// ---- Scopes and the per-load lists ----------------------------------------------------------

struct BlockScope {
  BlockScope *previous;
  int first_label;     // length of the labels list at entry
  int first_goto;      // length of the pending-gotos list at entry
  u8 active_at_entry;  // active locals at entry
  u8 has_captured;     // some local of the block is an upvalue of an inner function
  u8 is_loop;          // a loop body that 'break' leaves
};

// A pending goto or a visible label.
struct LabelDesc {
  KString *name;
  int pc;  // the JMP of a goto; the position of a label
  int line;
  u8 active_count;  // active locals at that point
};

struct LabelList {
  LabelDesc *entries;
  int used;
  int capacity;
};

// The lists of one load, shared by the builders of all its functions.
struct ParserLists {
  struct {
    short *entries;  // indices into the current function's locvars, in declaration order
    int used;
    int capacity;
  } active;
  LabelList gotos;   // pending gotos and breaks
  LabelList labels;  // labels visible in the open blocks
};

// ---- Functions ------------------------------------------------------------------------------

struct FunctionBuilder {
  Prototype *proto;
  FunctionBuilder *enclosing;
  Lexer *lexer;
  BlockScope *block;  // innermost open block
  int pc;             // next instruction to emit
  int last_target;    // pc of the last position a jump may target
  int pending_jumps;  // jumps to patch to the next instruction emitted
  int constants_used;
  int children_used;
  int first_local;  // this function's first entry in the active-locals list
  short locvars_used;
  u8 active_count;  // active locals, in registers 0 .. active_count - 1
  u8 upvalues_used;
  u8 free_register;  // first free register
};

// The limit of active locals per function: locals live in registers, and the registers
// above them must leave room for temporaries within MAX_REGISTERS.
inline constexpr int MAX_LOCALS = 200;
// Upvalue indices are the 8-bit B operand of GETUPVAL/SETUPVAL and a u8 in closures.
inline constexpr int MAX_UPVALUES = 255;

// ---- Entry ----------------------------------------------------------------------------------

inline void kezY_initlists(ParserLists *lists) {
  lists->active = {nullptr, 0, 0};
  lists->gotos = {nullptr, 0, 0};
  lists->labels = {nullptr, 0, 0};
}

// Frees the arrays of the lists; the load calls it whatever the outcome of the parse.
void kezY_freelists(kez_State *L, ParserLists *lists);

// Compiles a text chunk whose first character the loader has already read. The new closure
// (one upvalue slot, "_ENV", not yet filled) is left on the stack one slot above the old top;
// errors are raised as syntax or memory errors. The buffer and lists are the load's.
ScriptClosure *kezY_parser(kez_State *L, InputStream *stream, ScratchBuffer *buffer,
                           ParserLists *lists, const char *name, int first_character);

#endif
