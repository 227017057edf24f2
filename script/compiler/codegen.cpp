// codegen.cpp - instruction emission, registers, constants, jumps and expression code.
#include "compiler/codegen.h"

#include "core/gc.h"
#include "core/memory.h"
#include "core/table.h"
#include "core/vmops.h"

namespace {

namespace message {
constexpr char JUMP_TOO_LONG[] = "control structure too long";
constexpr char TOO_MANY_REGISTERS[] = "function or expression needs too many registers";
}  // namespace message

// Growth limits of the prototype's arrays, in the memory layer's "too many %s" form: the
// code is counted by an int, and constant indices reach at most Ax.
constexpr int MAX_CODE_SIZE = MAX_INT;
constexpr int MAX_CONSTANTS = MAX_ARG_AX;

Instruction &instruction_at(FunctionBuilder *fs, int pc) { return fs->proto->code[pc]; }
Instruction &expr_instruction(FunctionBuilder *fs, const ExprDesc *e) {
  return instruction_at(fs, e->u.info);
}

bool has_jumps(const ExprDesc *e) { return e->true_list != e->false_list; }

// ---- Jump lists -------------------------------------------------------------------------------

// The next jump of a list, or JUMP_NONE at its end.
int next_jump(FunctionBuilder *fs, int pc) {
  int offset = get_arg_sBx(instruction_at(fs, pc));
  return offset == JUMP_NONE ? JUMP_NONE : pc + 1 + offset;
}

void fix_jump(FunctionBuilder *fs, int pc, int target) {
  int offset = target - (pc + 1);
  if (offset > MAX_ARG_SBX || offset < -MAX_ARG_SBX)
    kezX_syntaxerror(fs->lexer, message::JUMP_TOO_LONG);
  set_arg_sBx(instruction_at(fs, pc), offset);
}

// The instruction that decides whether the jump at pc is taken: the test before it, if any.
Instruction &jump_control(FunctionBuilder *fs, int pc) {
  if (pc >= 1 && test_mode(get_opcode(instruction_at(fs, pc - 1))))
    return instruction_at(fs, pc - 1);
  return instruction_at(fs, pc);
}

// Whether some jump of the list needs a boolean materialised (its control is not a TESTSET,
// which copies the value itself).
bool list_needs_value(FunctionBuilder *fs, int list) {
  for (; list != JUMP_NONE; list = next_jump(fs, list))
    if (get_opcode(jump_control(fs, list)) != OP_TESTSET) return true;
  return false;
}

// Settles the TESTSET controlling the jump at node, if there is one: it copies into reg, or
// becomes a plain TEST when no copy is wanted (reg is NO_REGISTER or the tested register).
// Returns whether there was a TESTSET.
bool patch_test_register(FunctionBuilder *fs, int node, int reg) {
  Instruction &control = jump_control(fs, node);
  if (get_opcode(control) != OP_TESTSET) return false;
  if (reg != NO_REGISTER && reg != get_arg_B(control))
    set_arg_A(control, reg);
  else
    control = create_ABC(OP_TEST, get_arg_B(control), 0, get_arg_C(control));
  return true;
}

// Drops the value copies of every TESTSET controlling a jump of the list.
void remove_values(FunctionBuilder *fs, int list) {
  for (; list != JUMP_NONE; list = next_jump(fs, list)) patch_test_register(fs, list, NO_REGISTER);
}

// Jumps controlled by a TESTSET go to value_target (with their copy into reg), the others
// to default_target.
void patch_list_to(FunctionBuilder *fs, int list, int value_target, int reg, int default_target) {
  while (list != JUMP_NONE) {
    int next = next_jump(fs, list);
    if (patch_test_register(fs, list, reg))
      fix_jump(fs, list, value_target);
    else
      fix_jump(fs, list, default_target);
    list = next;
  }
}

void discharge_pending_jumps(FunctionBuilder *fs) {
  patch_list_to(fs, fs->pending_jumps, fs->pc, NO_REGISTER, fs->pc);
  fs->pending_jumps = JUMP_NONE;
}

int cond_jump(FunctionBuilder *fs, OpCode op, int a, int b, int c) {
  kezK_codeABC(fs, op, a, b, c);
  return kezK_jump(fs);
}

// Flips the sense of the comparison or test controlling the jump of e.
void negate_condition(FunctionBuilder *fs, ExprDesc *e) {
  Instruction &control = jump_control(fs, e->u.info);
  set_arg_A(control, !get_arg_A(control));
}

// ---- Registers --------------------------------------------------------------------------------

void free_register(FunctionBuilder *fs, int reg) {
  if (!is_constant_operand(reg) && reg >= fs->active_count) fs->free_register--;
}

void free_expr(FunctionBuilder *fs, const ExprDesc *e) {
  if (e->kind == EXPR_NONRELOC) free_register(fs, e->u.info);
}

// ---- Constants --------------------------------------------------------------------------------

// Adds value to the constants unless an equal one of the same variant is there; key finds
// it in the anchors table (integers and nil have keys of their own, see the callers).
int add_constant(FunctionBuilder *fs, const Value *key, const Value *value) {
  kez_State *L = fs->lexer->state;
  Prototype *f = fs->proto;
  Value *index = kezH_set(L, fs->lexer->anchors, key);
  if (is_integer(index)) {
    kez_Integer k = as_integer(index);
    if (k < fs->constants_used && variant_of(&f->constants[k]) == variant_of(value) &&
        kezV_equalobj(nullptr, &f->constants[k], value))
      return static_cast<int>(k);
  }
  // A new constant; a key that named another constant is simply re-pointed.
  int k = fs->constants_used;
  set_integer(index, k);
  int old_size = f->constant_count;
  kezM_growvector(L, f->constants, k, f->constant_count, MAX_CONSTANTS, "constants");
  for (int i = old_size; i < f->constant_count; i++) set_nil(&f->constants[i]);
  copy_value(&f->constants[k], value);
  fs->constants_used++;
  kezC_barrier(L, to_gc(f), value);
  return k;
}

int float_constant(FunctionBuilder *fs, kez_Number n) {
  Value v;
  set_float(&v, n);
  return add_constant(fs, &v, &v);
}

int boolean_constant(FunctionBuilder *fs, bool b) {
  Value v;
  set_boolean(&v, b);
  return add_constant(fs, &v, &v);
}

// nil cannot be a table key: the anchors table itself stands for it.
int nil_constant(FunctionBuilder *fs) {
  Value key, v;
  set_object(&key, fs->lexer->anchors);
  set_nil(&v);
  return add_constant(fs, &key, &v);
}

// ---- Expressions ------------------------------------------------------------------------------

void discharge_to_register(FunctionBuilder *fs, ExprDesc *e, int reg) {
  kezK_dischargevars(fs, e);
  switch (e->kind) {
    case EXPR_NIL: kezK_nil(fs, reg, 1); break;
    case EXPR_FALSE:
    case EXPR_TRUE: kezK_codeABC(fs, OP_LOADBOOL, reg, e->kind == EXPR_TRUE, 0); break;
    case EXPR_K: kezK_codek(fs, reg, e->u.info); break;
    case EXPR_KFLT: kezK_codek(fs, reg, float_constant(fs, e->u.float_value)); break;
    case EXPR_KINT: kezK_codek(fs, reg, kezK_intK(fs, e->u.integer_value)); break;
    case EXPR_RELOCABLE: set_arg_A(expr_instruction(fs, e), reg); break;
    case EXPR_NONRELOC:
      if (reg != e->u.info) kezK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
      break;
    default: return;  // EXPR_VOID and EXPR_JMP have nothing to put in a register
  }
  e->u.info = reg;
  e->kind = EXPR_NONRELOC;
}

void discharge_to_any_register(FunctionBuilder *fs, ExprDesc *e) {
  if (e->kind == EXPR_NONRELOC) return;
  kezK_reserveregs(fs, 1);
  discharge_to_register(fs, e, fs->free_register - 1);
}

int code_loadbool(FunctionBuilder *fs, int reg, int b, int skip) {
  kezK_getlabel(fs);  // both loads are jump targets
  return kezK_codeABC(fs, OP_LOADBOOL, reg, b, skip);
}

// Puts e into reg, materialising the booleans of its jump lists when some jump needs them.
void expr_to_register(FunctionBuilder *fs, ExprDesc *e, int reg) {
  discharge_to_register(fs, e, reg);
  if (e->kind == EXPR_JMP) kezK_concat(fs, &e->true_list, e->u.info);
  if (has_jumps(e)) {
    int load_false = JUMP_NONE, load_true = JUMP_NONE;
    if (list_needs_value(fs, e->true_list) || list_needs_value(fs, e->false_list)) {
      int skip = e->kind == EXPR_JMP ? JUMP_NONE : kezK_jump(fs);
      load_false = code_loadbool(fs, reg, 0, 1);
      load_true = code_loadbool(fs, reg, 1, 0);
      kezK_patchtohere(fs, skip);
    }
    int final = kezK_getlabel(fs);
    patch_list_to(fs, e->false_list, final, reg, load_false);
    patch_list_to(fs, e->true_list, final, reg, load_true);
  }
  e->true_list = e->false_list = JUMP_NONE;
  e->u.info = reg;
  e->kind = EXPR_NONRELOC;
}

// Emits a jump taken when e's truth equals cond. A NOT just emitted is folded into the test.
int jump_on_condition(FunctionBuilder *fs, ExprDesc *e, int cond) {
  if (e->kind == EXPR_RELOCABLE) {
    Instruction ie = expr_instruction(fs, e);
    if (get_opcode(ie) == OP_NOT) {
      fs->pc--;  // drop the NOT
      return cond_jump(fs, OP_TEST, get_arg_B(ie), 0, !cond);
    }
  }
  discharge_to_any_register(fs, e);
  free_expr(fs, e);
  return cond_jump(fs, OP_TESTSET, NO_REGISTER, e->u.info, cond);
}

void code_not(FunctionBuilder *fs, ExprDesc *e) {
  kezK_dischargevars(fs, e);
  switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE: e->kind = EXPR_TRUE; break;
    case EXPR_K:
    case EXPR_KFLT:
    case EXPR_KINT:
    case EXPR_TRUE: e->kind = EXPR_FALSE; break;
    case EXPR_JMP: negate_condition(fs, e); break;
    case EXPR_RELOCABLE:
    case EXPR_NONRELOC:
      discharge_to_any_register(fs, e);
      free_expr(fs, e);
      e->u.info = kezK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
      e->kind = EXPR_RELOCABLE;
      break;
    default: break;  // no other kind reaches here
  }
  int t = e->false_list;
  e->false_list = e->true_list;
  e->true_list = t;
  // The values the TESTSETs would copy are no longer the result.
  remove_values(fs, e->false_list);
  remove_values(fs, e->true_list);
}

// ---- Constant folding -------------------------------------------------------------------------

bool as_numeral(const ExprDesc *e, Value *v) {
  if (has_jumps(e)) return false;
  switch (e->kind) {
    case EXPR_KINT: set_integer(v, e->u.integer_value); return true;
    case EXPR_KFLT: set_float(v, e->u.float_value); return true;
    default: return false;
  }
}

// Whether folding op cannot fail: no division by zero, no bitwise operation on a value
// without an exact integer form. Errors must happen at run time, where they belong.
bool folding_is_safe(int op, const Value *v1, const Value *v2) {
  switch (op) {
    case KEZ_ARITH_BAND:
    case KEZ_ARITH_BOR:
    case KEZ_ARITH_BXOR:
    case KEZ_ARITH_SHL:
    case KEZ_ARITH_SHR:
    case KEZ_ARITH_BNOT: {
      kez_Integer i;
      return kezV_tointeger(v1, &i, TOINT_EXACT) && kezV_tointeger(v2, &i, TOINT_EXACT);
    }
    case KEZ_ARITH_DIV:
    case KEZ_ARITH_IDIV:
    case KEZ_ARITH_MOD: return as_number(v2) != 0;
    default: return true;
  }
}

// Folds e1 op e2 into e1 when both are numerals and the operation is safe. A float result
// that is NaN or a zero is left to run time: NaN cannot be a constant key, and folding
// would let 0.0 and -0.0 share one constant.
bool fold_constants(FunctionBuilder *fs, int op, ExprDesc *e1, const ExprDesc *e2) {
  Value v1, v2, result;
  if (!as_numeral(e1, &v1) || !as_numeral(e2, &v2) || !folding_is_safe(op, &v1, &v2)) return false;
  kezO_arith(fs->lexer->state, op, &v1, &v2, &result);
  if (is_integer(&result)) {
    e1->kind = EXPR_KINT;
    e1->u.integer_value = as_integer(&result);
  } else {
    kez_Number n = as_float(&result);
    if (n != n || n == 0) return false;
    e1->kind = EXPR_KFLT;
    e1->u.float_value = n;
  }
  return true;
}

bool is_unary_opcode(OpCode op) { return op == OP_UNM || op == OP_BNOT || op == OP_LEN; }

// The arithmetic path: fold, or emit op with RK operands (a register for unary ones).
void code_expression_value(FunctionBuilder *fs, OpCode op, ExprDesc *e1, ExprDesc *e2, int line) {
  if (op <= OP_BNOT && fold_constants(fs, op - OP_ADD + KEZ_ARITH_ADD, e1, e2)) return;
  int o1, o2;
  if (is_unary_opcode(op)) {
    o2 = 0;
    o1 = kezK_exp2anyreg(fs, e1);
  } else {
    o2 = kezK_exp2RK(fs, e2);
    o1 = kezK_exp2RK(fs, e1);
  }
  // The register allocated last is freed first.
  if (o1 > o2) {
    free_expr(fs, e1);
    free_expr(fs, e2);
  } else {
    free_expr(fs, e2);
    free_expr(fs, e1);
  }
  e1->u.info = kezK_codeABC(fs, op, 0, o1, o2);
  e1->kind = EXPR_RELOCABLE;
  kezK_fixline(fs, line);
}

// A comparison: the test with A = cond, then its JMP. `swap` computes a > b as b < a.
void code_comparison(FunctionBuilder *fs, OpCode op, int cond, bool swap, ExprDesc *e1,
                     ExprDesc *e2) {
  int o1 = kezK_exp2RK(fs, e1);
  int o2 = kezK_exp2RK(fs, e2);
  free_expr(fs, e2);
  free_expr(fs, e1);
  e1->u.info = swap ? cond_jump(fs, op, cond, o2, o1) : cond_jump(fs, op, cond, o1, o2);
  e1->kind = EXPR_JMP;
}

}  // namespace

// ---- Emission ---------------------------------------------------------------------------------

int kezK_code(FunctionBuilder *fs, Instruction i) {
  Prototype *f = fs->proto;
  kez_State *L = fs->lexer->state;
  discharge_pending_jumps(fs);
  kezM_growvector(L, f->code, fs->pc, f->code_size, MAX_CODE_SIZE, "opcodes");
  f->code[fs->pc] = i;
  kezM_growvector(L, f->lineinfo, fs->pc, f->lineinfo_size, MAX_CODE_SIZE, "opcodes");
  f->lineinfo[fs->pc] = fs->lexer->last_line;
  return fs->pc++;
}

int kezK_codeABC(FunctionBuilder *fs, OpCode op, int a, int b, int c) {
  return kezK_code(fs, create_ABC(op, a, b, c));
}

int kezK_codeABx(FunctionBuilder *fs, OpCode op, int a, int bx) {
  return kezK_code(fs, create_ABx(op, a, bx));
}

int kezK_codek(FunctionBuilder *fs, int reg, int index) {
  if (index <= MAX_ARG_BX) return kezK_codeABx(fs, OP_LOADK, reg, index);
  int pc = kezK_codeABx(fs, OP_LOADKX, reg, 0);
  kezK_code(fs, create_Ax(OP_EXTRAARG, index));
  return pc;
}

void kezK_fixline(FunctionBuilder *fs, int line) { fs->proto->lineinfo[fs->pc - 1] = line; }

void kezK_nil(FunctionBuilder *fs, int from, int n) {
  int last = from + n - 1;
  // Merging is safe only when no jump lands between the two loads.
  if (fs->pc > fs->last_target) {
    Instruction &previous = instruction_at(fs, fs->pc - 1);
    if (get_opcode(previous) == OP_LOADNIL) {
      int previous_from = get_arg_A(previous);
      int previous_last = previous_from + get_arg_B(previous);
      if ((previous_from <= from && from <= previous_last + 1) ||
          (from <= previous_from && previous_from <= last + 1)) {
        if (previous_from < from) from = previous_from;
        if (previous_last > last) last = previous_last;
        set_arg_A(previous, from);
        set_arg_B(previous, last - from);
        return;
      }
    }
  }
  kezK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

void kezK_ret(FunctionBuilder *fs, int first, int n) {
  kezK_codeABC(fs, OP_RETURN, first, n + 1, 0);
}

void kezK_setlist(FunctionBuilder *fs, int base, int items, int to_store) {
  int batch = (items - 1) / SETLIST_BATCH + 1;
  int b = to_store == ALL_RESULTS ? 0 : to_store;
  if (batch <= MAX_ARG_BC) {
    kezK_codeABC(fs, OP_SETLIST, base, b, batch);
  } else {
    kezK_codeABC(fs, OP_SETLIST, base, b, 0);
    kezK_code(fs, create_Ax(OP_EXTRAARG, batch));
  }
  fs->free_register = static_cast<u8>(base + 1);  // the table stays
}

// ---- Jumps ------------------------------------------------------------------------------------

int kezK_jump(FunctionBuilder *fs) {
  int pending = fs->pending_jumps;
  fs->pending_jumps = JUMP_NONE;
  int j = kezK_codeAsBx(fs, OP_JMP, 0, JUMP_NONE);
  kezK_concat(fs, &j, pending);  // what was pending here now follows this jump
  return j;
}

int kezK_getlabel(FunctionBuilder *fs) {
  fs->last_target = fs->pc;
  return fs->pc;
}

void kezK_concat(FunctionBuilder *fs, int *list, int l2) {
  if (l2 == JUMP_NONE) return;
  if (*list == JUMP_NONE) {
    *list = l2;
    return;
  }
  int last = *list;
  for (int next; (next = next_jump(fs, last)) != JUMP_NONE;) last = next;
  fix_jump(fs, last, l2);
}

void kezK_patchlist(FunctionBuilder *fs, int list, int target) {
  if (target == fs->pc)
    kezK_patchtohere(fs, list);
  else
    patch_list_to(fs, list, target, NO_REGISTER, target);
}

void kezK_patchtohere(FunctionBuilder *fs, int list) {
  kezK_getlabel(fs);
  kezK_concat(fs, &fs->pending_jumps, list);
}

void kezK_patchclose(FunctionBuilder *fs, int list, int level) {
  for (; list != JUMP_NONE; list = next_jump(fs, list))
    set_arg_A(instruction_at(fs, list), level + 1);
}

// ---- Registers and constants ------------------------------------------------------------------

void kezK_checkstack(FunctionBuilder *fs, int n) {
  int needed = fs->free_register + n;
  if (needed <= fs->proto->frame_size) return;
  if (needed > MAX_REGISTERS) kezX_syntaxerror(fs->lexer, message::TOO_MANY_REGISTERS);
  fs->proto->frame_size = static_cast<u8>(needed);
}

void kezK_reserveregs(FunctionBuilder *fs, int n) {
  kezK_checkstack(fs, n);
  fs->free_register = static_cast<u8>(fs->free_register + n);
}

int kezK_stringK(FunctionBuilder *fs, KString *s) {
  Value v;
  set_string(&v, s);
  return add_constant(fs, &v, &v);
}

// An integer's key is a light userdata of that value, so that it never meets the key of an
// equal float (integral float keys are normalised to integers by the table).
int kezK_intK(FunctionBuilder *fs, kez_Integer n) {
  Value key, v;
  set_light_userdata(&key, reinterpret_cast<void *>(static_cast<uintptr_t>(to_unsigned(n))));
  set_integer(&v, n);
  return add_constant(fs, &key, &v);
}

// ---- Expressions ------------------------------------------------------------------------------

void kezK_setreturns(FunctionBuilder *fs, ExprDesc *e, int n) {
  if (e->kind == EXPR_CALL) {
    set_arg_C(expr_instruction(fs, e), n + 1);
  } else if (e->kind == EXPR_VARARG) {
    Instruction &i = expr_instruction(fs, e);
    set_arg_B(i, n + 1);
    set_arg_A(i, fs->free_register);
    kezK_reserveregs(fs, 1);
  }
}

void kezK_setoneret(FunctionBuilder *fs, ExprDesc *e) {
  if (e->kind == EXPR_CALL) {
    e->kind = EXPR_NONRELOC;  // the result lands in the call's own register
    e->u.info = get_arg_A(expr_instruction(fs, e));
  } else if (e->kind == EXPR_VARARG) {
    set_arg_B(expr_instruction(fs, e), 2);
    e->kind = EXPR_RELOCABLE;
  }
}

void kezK_dischargevars(FunctionBuilder *fs, ExprDesc *e) {
  switch (e->kind) {
    case EXPR_LOCAL: e->kind = EXPR_NONRELOC; break;
    case EXPR_UPVAL:
      e->u.info = kezK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
      e->kind = EXPR_RELOCABLE;
      break;
    case EXPR_INDEXED: {
      int table = e->u.indexed.table, key = e->u.indexed.key;
      OpCode op = OP_GETTABUP;
      free_register(fs, key);
      if (e->u.indexed.table_kind == EXPR_LOCAL) {
        free_register(fs, table);
        op = OP_GETTABLE;
      }
      e->u.info = kezK_codeABC(fs, op, 0, table, key);
      e->kind = EXPR_RELOCABLE;
      break;
    }
    case EXPR_CALL:
    case EXPR_VARARG: kezK_setoneret(fs, e); break;
    default: break;
  }
}

void kezK_exp2nextreg(FunctionBuilder *fs, ExprDesc *e) {
  kezK_dischargevars(fs, e);
  free_expr(fs, e);
  kezK_reserveregs(fs, 1);
  expr_to_register(fs, e, fs->free_register - 1);
}

int kezK_exp2anyreg(FunctionBuilder *fs, ExprDesc *e) {
  kezK_dischargevars(fs, e);
  if (e->kind == EXPR_NONRELOC) {
    if (!has_jumps(e)) return e->u.info;
    if (e->u.info >= fs->active_count) {  // a temporary: its own register will do
      expr_to_register(fs, e, e->u.info);
      return e->u.info;
    }
  }
  kezK_exp2nextreg(fs, e);
  return e->u.info;
}

void kezK_exp2anyregup(FunctionBuilder *fs, ExprDesc *e) {
  if (e->kind != EXPR_UPVAL || has_jumps(e)) kezK_exp2anyreg(fs, e);
}

void kezK_exp2val(FunctionBuilder *fs, ExprDesc *e) {
  if (has_jumps(e))
    kezK_exp2anyreg(fs, e);
  else
    kezK_dischargevars(fs, e);
}

int kezK_exp2RK(FunctionBuilder *fs, ExprDesc *e) {
  kezK_exp2val(fs, e);
  switch (e->kind) {
    case EXPR_TRUE:
    case EXPR_FALSE:
    case EXPR_NIL:
      if (fs->constants_used <= MAX_RK_INDEX) {
        e->u.info =
            e->kind == EXPR_NIL ? nil_constant(fs) : boolean_constant(fs, e->kind == EXPR_TRUE);
        e->kind = EXPR_K;
        return rk_constant(e->u.info);
      }
      break;
    case EXPR_KINT:
      e->u.info = kezK_intK(fs, e->u.integer_value);
      e->kind = EXPR_K;
      if (e->u.info <= MAX_RK_INDEX) return rk_constant(e->u.info);
      break;
    case EXPR_KFLT:
      e->u.info = float_constant(fs, e->u.float_value);
      e->kind = EXPR_K;
      if (e->u.info <= MAX_RK_INDEX) return rk_constant(e->u.info);
      break;
    case EXPR_K:
      if (e->u.info <= MAX_RK_INDEX) return rk_constant(e->u.info);
      break;
    default: break;
  }
  return kezK_exp2anyreg(fs, e);
}

void kezK_storevar(FunctionBuilder *fs, ExprDesc *variable, ExprDesc *value) {
  switch (variable->kind) {
    case EXPR_LOCAL:
      free_expr(fs, value);
      expr_to_register(fs, value, variable->u.info);
      return;
    case EXPR_UPVAL: {
      int reg = kezK_exp2anyreg(fs, value);
      kezK_codeABC(fs, OP_SETUPVAL, reg, variable->u.info, 0);
      break;
    }
    case EXPR_INDEXED: {
      OpCode op = variable->u.indexed.table_kind == EXPR_LOCAL ? OP_SETTABLE : OP_SETTABUP;
      int rk = kezK_exp2RK(fs, value);
      kezK_codeABC(fs, op, variable->u.indexed.table, variable->u.indexed.key, rk);
      break;
    }
    default: break;  // the parser stores only into variables
  }
  free_expr(fs, value);
}

void kezK_self(FunctionBuilder *fs, ExprDesc *e, ExprDesc *key) {
  kezK_exp2anyreg(fs, e);
  int object = e->u.info;
  free_expr(fs, e);
  e->u.info = fs->free_register;  // the method, then the object as its first argument
  e->kind = EXPR_NONRELOC;
  kezK_reserveregs(fs, 2);
  kezK_codeABC(fs, OP_SELF, e->u.info, object, kezK_exp2RK(fs, key));
  free_expr(fs, key);
}

void kezK_indexed(FunctionBuilder *fs, ExprDesc *table, ExprDesc *key) {
  int where = table->u.info;  // read before the union is rewritten
  u8 kind = table->kind == EXPR_UPVAL ? EXPR_UPVAL : EXPR_LOCAL;
  table->u.indexed.key = static_cast<short>(kezK_exp2RK(fs, key));
  table->u.indexed.table = static_cast<u8>(where);
  table->u.indexed.table_kind = kind;
  table->kind = EXPR_INDEXED;
}

void kezK_goiftrue(FunctionBuilder *fs, ExprDesc *e) {
  int jump;
  kezK_dischargevars(fs, e);
  switch (e->kind) {
    case EXPR_JMP:
      negate_condition(fs, e);
      jump = e->u.info;
      break;
    case EXPR_K:
    case EXPR_KFLT:
    case EXPR_KINT:
    case EXPR_TRUE: jump = JUMP_NONE; break;  // always true
    default: jump = jump_on_condition(fs, e, 0); break;
  }
  kezK_concat(fs, &e->false_list, jump);
  kezK_patchtohere(fs, e->true_list);
  e->true_list = JUMP_NONE;
}

void kezK_goiffalse(FunctionBuilder *fs, ExprDesc *e) {
  int jump;
  kezK_dischargevars(fs, e);
  switch (e->kind) {
    case EXPR_JMP: jump = e->u.info; break;
    case EXPR_NIL:
    case EXPR_FALSE: jump = JUMP_NONE; break;  // always false
    default: jump = jump_on_condition(fs, e, 1); break;
  }
  kezK_concat(fs, &e->true_list, jump);
  kezK_patchtohere(fs, e->false_list);
  e->false_list = JUMP_NONE;
}

void kezK_prefix(FunctionBuilder *fs, UnaryOperator op, ExprDesc *e, int line) {
  ExprDesc zero;
  init_expr(&zero, EXPR_KINT, 0);
  zero.u.integer_value = 0;
  switch (op) {
    case UNOP_MINUS: code_expression_value(fs, OP_UNM, e, &zero, line); break;
    case UNOP_BNOT: code_expression_value(fs, OP_BNOT, e, &zero, line); break;
    case UNOP_LEN: code_expression_value(fs, OP_LEN, e, &zero, line); break;
    case UNOP_NOT: code_not(fs, e); break;
    default: break;
  }
}

void kezK_infix(FunctionBuilder *fs, BinaryOperator op, ExprDesc *e) {
  switch (op) {
    case BINOP_AND: kezK_goiftrue(fs, e); break;
    case BINOP_OR: kezK_goiffalse(fs, e); break;
    case BINOP_CONCAT: kezK_exp2nextreg(fs, e); break;  // operands in consecutive registers
    case BINOP_EQ:
    case BINOP_LT:
    case BINOP_LE:
    case BINOP_NE:
    case BINOP_GT:
    case BINOP_GE: kezK_exp2RK(fs, e); break;
    default: {
      Value ignored;
      if (!as_numeral(e, &ignored)) kezK_exp2RK(fs, e);  // numerals wait for folding
      break;
    }
  }
}

void kezK_posfix(FunctionBuilder *fs, BinaryOperator op, ExprDesc *e1, ExprDesc *e2, int line) {
  switch (op) {
    case BINOP_AND:
      kezK_dischargevars(fs, e2);
      kezK_concat(fs, &e2->false_list, e1->false_list);
      *e1 = *e2;
      break;
    case BINOP_OR:
      kezK_dischargevars(fs, e2);
      kezK_concat(fs, &e2->true_list, e1->true_list);
      *e1 = *e2;
      break;
    case BINOP_CONCAT:
      kezK_exp2val(fs, e2);
      if (e2->kind == EXPR_RELOCABLE && get_opcode(expr_instruction(fs, e2)) == OP_CONCAT) {
        // e2 is the CONCAT of the rest of a chain, parsed right to left: extend it down.
        free_expr(fs, e1);
        set_arg_B(expr_instruction(fs, e2), e1->u.info);
        e1->kind = EXPR_RELOCABLE;
        e1->u.info = e2->u.info;
      } else {
        kezK_exp2nextreg(fs, e2);
        code_expression_value(fs, OP_CONCAT, e1, e2, line);
      }
      break;
    case BINOP_EQ:
    case BINOP_LT:
    case BINOP_LE:
      code_comparison(fs, static_cast<OpCode>(op - BINOP_EQ + OP_EQ), 1, false, e1, e2);
      break;
    case BINOP_NE: code_comparison(fs, OP_EQ, 0, false, e1, e2); break;
    case BINOP_GT: code_comparison(fs, OP_LT, 1, true, e1, e2); break;
    case BINOP_GE: code_comparison(fs, OP_LE, 1, true, e1, e2); break;
    default:  // arithmetic and bitwise, in opcode order
      code_expression_value(fs, static_cast<OpCode>(op - BINOP_ADD + OP_ADD), e1, e2, line);
      break;
  }
}
