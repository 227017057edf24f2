// codegen.h - the compiler's back end: instructions, registers, constants and jumps.
//
// The parser describes every expression with an ExprDesc and calls these operations, which
// decide when a value is materialised and where. Registers are allocated stack-wise above
// the active locals: whatever is allocated last is freed first. Constants are de-duplicated
// per function through the load's anchors table. Conditions compile to a test followed by a
// JMP; jumps whose target is not known yet are kept in lists threaded through their own sBx
// fields and patched once the target is reached.
#ifndef KEZ_COMPILER_CODEGEN_H
#define KEZ_COMPILER_CODEGEN_H

#include "compiler/parser.h"
#include "core/opcodes.h"

// Stands for "all results" in the counts of setreturns, ret and setlist.
inline constexpr int ALL_RESULTS = KEZ_MULTIPLE_RESULTS;

inline void init_expr(ExprDesc *e, ExprKind kind, int info) {
  e->kind = kind;
  e->u.info = info;
  e->true_list = JUMP_NONE;
  e->false_list = JUMP_NONE;
}

// ---- Emission -------------------------------------------------------------------------------

int kezK_code(FunctionBuilder *fs, Instruction i);
int kezK_codeABC(FunctionBuilder *fs, OpCode op, int a, int b, int c);
int kezK_codeABx(FunctionBuilder *fs, OpCode op, int a, int bx);
inline int kezK_codeAsBx(FunctionBuilder *fs, OpCode op, int a, int sbx) {
  return kezK_codeABx(fs, op, a, sbx + MAX_ARG_SBX);
}
// Loads constant index into reg (LOADK, or LOADKX with EXTRAARG past MAX_ARG_BX).
int kezK_codek(FunctionBuilder *fs, int reg, int index);
// Sets the line of the last instruction emitted.
void kezK_fixline(FunctionBuilder *fs, int line);
// Sets n registers from `from` to nil, widening the previous LOADNIL when it may.
void kezK_nil(FunctionBuilder *fs, int from, int n);
// Returns n values (ALL_RESULTS: up to top) from register first.
void kezK_ret(FunctionBuilder *fs, int first, int n);
// Stores the pending list items of a constructor at base; to_store ALL_RESULTS means up to top.
void kezK_setlist(FunctionBuilder *fs, int base, int items, int to_store);

// ---- Jumps ----------------------------------------------------------------------------------

int kezK_jump(FunctionBuilder *fs);
// Marks the current pc as a jump target and returns it.
int kezK_getlabel(FunctionBuilder *fs);
void kezK_concat(FunctionBuilder *fs, int *list, int l2);
void kezK_patchlist(FunctionBuilder *fs, int list, int target);
void kezK_patchtohere(FunctionBuilder *fs, int list);
// Makes every jump of the list close the upvalues at or above register level.
void kezK_patchclose(FunctionBuilder *fs, int list, int level);

// ---- Registers and constants ----------------------------------------------------------------

void kezK_checkstack(FunctionBuilder *fs, int n);
void kezK_reserveregs(FunctionBuilder *fs, int n);
int kezK_stringK(FunctionBuilder *fs, KString *s);
int kezK_intK(FunctionBuilder *fs, kez_Integer n);

// ---- Expressions ----------------------------------------------------------------------------

void kezK_dischargevars(FunctionBuilder *fs, ExprDesc *e);
void kezK_exp2nextreg(FunctionBuilder *fs, ExprDesc *e);
int kezK_exp2anyreg(FunctionBuilder *fs, ExprDesc *e);
void kezK_exp2anyregup(FunctionBuilder *fs, ExprDesc *e);
void kezK_exp2val(FunctionBuilder *fs, ExprDesc *e);
int kezK_exp2RK(FunctionBuilder *fs, ExprDesc *e);
void kezK_setreturns(FunctionBuilder *fs, ExprDesc *e, int n);
void kezK_setoneret(FunctionBuilder *fs, ExprDesc *e);
inline void kezK_setmultret(FunctionBuilder *fs, ExprDesc *e) {
  kezK_setreturns(fs, e, ALL_RESULTS);
}
void kezK_storevar(FunctionBuilder *fs, ExprDesc *variable, ExprDesc *value);
void kezK_self(FunctionBuilder *fs, ExprDesc *e, ExprDesc *key);
void kezK_indexed(FunctionBuilder *fs, ExprDesc *table, ExprDesc *key);
void kezK_goiftrue(FunctionBuilder *fs, ExprDesc *e);
void kezK_goiffalse(FunctionBuilder *fs, ExprDesc *e);
void kezK_prefix(FunctionBuilder *fs, UnaryOperator op, ExprDesc *e, int line);
void kezK_infix(FunctionBuilder *fs, BinaryOperator op, ExprDesc *e);
void kezK_posfix(FunctionBuilder *fs, BinaryOperator op, ExprDesc *e1, ExprDesc *e2, int line);

#endif
