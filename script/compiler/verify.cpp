// verify.cpp - the instruction checks of precompiled chunks (see verify.h).
//
// One pass over each function, allocating nothing: every instruction is checked against the
// bounds of its prototype (frame size, constants, upvalues, nested functions, code size) and
// against the neighbours the interpreter reads with it (the JMP after a test, the EXTRAARG
// after LOADKX and SETLIST, the TFORLOOP after TFORCALL, the instruction that leaves open
// results before the one that takes them). The rules describe what the code generator makes,
// so every chunk it writes passes; the tests hold that over every script of the project.
//
// Open results: CALL with C = 0, VARARG with B = 0 and TAILCALL (of a host function) leave
// values from their register A up to the stack top, which may lie below the frame's end;
// CALL, TAILCALL, RETURN and SETLIST with B = 0 take them. Between the two the top is the
// only record of how many values there are, so the taker must come right after the
// instruction that leaves them, with no jump to it, and its register A must not lie above
// the first value. Everywhere else the top is the frame's end.
#include "compiler/verify.h"

#include <initializer_list>

#include "core/opcodes.h"

namespace {

// The largest table size byte (NEWTABLE's B and C) whose size fits an int: 15 << 27 slots.
// A larger one asks for more slots than a table can have.
constexpr int MAX_TABLE_SIZE_BYTE = 231;
// The registers of a generic for loop that TFORCALL touches besides the loop variables:
// generator, state and control, and their copies for the call.
constexpr int GENERIC_FOR_REGISTERS = 6;

// What is wrong, as a format with up to two numbers.
constexpr char FAULT_OPCODE[] = "unknown opcode %d";
constexpr char FAULT_REGISTER[] = "register %d outside a frame of %d";
constexpr char FAULT_CONSTANT[] = "constant %d outside %d constants";
constexpr char FAULT_UPVALUE[] = "upvalue %d outside %d upvalues";
constexpr char FAULT_CHILD[] = "function %d outside %d nested functions";
constexpr char FAULT_JUMP[] = "jump to %d outside instructions 1 to %d";
constexpr char FAULT_JUMP_TO_TAKER[] = "jump to %d, which takes open results";
constexpr char FAULT_BOOLEAN[] = "boolean %d";
constexpr char FAULT_TABLE_SIZE[] = "table size %d above %d";
constexpr char FAULT_CONCAT[] = "concatenation of registers %d to %d";
constexpr char FAULT_NO_JUMP[] = "no JMP after a test";
constexpr char FAULT_NO_TFORLOOP[] = "no TFORLOOP after TFORCALL";
constexpr char FAULT_NO_EXTRAARG[] = "no EXTRAARG after it";
constexpr char FAULT_STRAY_EXTRAARG[] = "EXTRAARG after neither LOADKX nor SETLIST";
constexpr char FAULT_BATCH[] = "list batch 0";
constexpr char FAULT_NO_OPEN_RESULTS[] = "no open results before it";
constexpr char FAULT_OPEN_RESULTS_BELOW[] = "open results from register %d, below %d";
constexpr char FAULT_OPEN_RESULTS_LOST[] = "open results the next instruction does not take";
constexpr char FAULT_NO_RETURN[] = "no RETURN at the end";
constexpr char FAULT_CAPTURED_REGISTER[] = "captured register %d outside the enclosing frame of %d";
constexpr char FAULT_CAPTURED_UPVALUE[] = "captured upvalue %d outside the enclosing %d upvalues";
constexpr char FAULT_LOCAL_ORDER[] = "local variable %d out of scope order";
constexpr char FAULT_LOCAL_COUNT[] = "%d local variables active at once in a frame of %d";

struct Fault {
  const char *what = nullptr;  // a format above; null when nothing is wrong
  int value = 0, bound = 0;
  explicit operator bool() const { return what != nullptr; }
};

Fault first_fault(std::initializer_list<Fault> faults) {
  for (const Fault &f : faults)
    if (f) return f;
  return Fault();
}

// ---- Operands -----------------------------------------------------------------------------------

// Registers first .. first + count - 1; with count 0, first may be the end of the frame.
Fault registers(const Prototype *p, int first, int count) {
  if (first + count <= p->frame_size) return Fault();
  return Fault{FAULT_REGISTER, count > 0 ? first + count - 1 : first, p->frame_size};
}

Fault reg(const Prototype *p, int r) { return registers(p, r, 1); }

Fault constant(const Prototype *p, int k) {
  return k < p->constant_count ? Fault() : Fault{FAULT_CONSTANT, k, p->constant_count};
}

Fault rk(const Prototype *p, int x) {
  return is_constant_operand(x) ? constant(p, constant_index(x)) : reg(p, x);
}

Fault upvalue(const Prototype *p, int u) {
  return u < p->upvalue_desc_count ? Fault() : Fault{FAULT_UPVALUE, u, p->upvalue_desc_count};
}

Fault child(const Prototype *p, int c) {
  return c < p->child_count ? Fault() : Fault{FAULT_CHILD, c, p->child_count};
}

Fault table_size(int size_byte) {
  return size_byte <= MAX_TABLE_SIZE_BYTE ? Fault()
                                          : Fault{FAULT_TABLE_SIZE, size_byte, MAX_TABLE_SIZE_BYTE};
}

// ---- Neighbours ---------------------------------------------------------------------------------

bool takes_open_results(Instruction i) {
  switch (get_opcode(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
    case OP_SETLIST: return get_arg_B(i) == 0;
    default: return false;
  }
}

bool leaves_open_results(Instruction i) {
  switch (get_opcode(i)) {
    case OP_CALL: return get_arg_C(i) == 0;
    case OP_VARARG: return get_arg_B(i) == 0;
    case OP_TAILCALL: return true;  // a host function's results stay for the RETURN after it
    default: return false;
  }
}

// An instruction reached other than by falling through: inside the code, and not one that
// takes open results.
Fault target(const Prototype *p, int to) {
  if (to < 0 || to >= p->code_size) return Fault{FAULT_JUMP, to + 1, p->code_size};
  if (takes_open_results(p->code[to])) return Fault{FAULT_JUMP_TO_TAKER, to + 1};
  return Fault();
}

Fault jump(const Prototype *p, int pc, Instruction i) {
  return target(p, pc + 1 + get_arg_sBx(i));
}

Fault followed_by(const Prototype *p, int pc, OpCode next, const char *fault) {
  if (pc + 1 < p->code_size && get_opcode(p->code[pc + 1]) == next) return Fault();
  return Fault{fault};
}

// A test performs the JMP after it or skips it.
Fault test_jump(const Prototype *p, int pc) {
  return first_fault({followed_by(p, pc, OP_JMP, FAULT_NO_JUMP), target(p, pc + 2)});
}

// B = 0 at pc: the values from register a + offset up to the top, left by the instruction
// before.
Fault takes_open(const Prototype *p, int pc, int a, int offset) {
  if (pc == 0 || !leaves_open_results(p->code[pc - 1])) return Fault{FAULT_NO_OPEN_RESULTS};
  int first = get_arg_A(p->code[pc - 1]);
  return first >= a + offset ? Fault() : Fault{FAULT_OPEN_RESULTS_BELOW, first, a + offset};
}

Fault leaves_open(const Prototype *p, int pc) {
  if (pc + 1 < p->code_size && takes_open_results(p->code[pc + 1])) return Fault();
  return Fault{FAULT_OPEN_RESULTS_LOST};
}

// The operand of LOADKX and of SETLIST with C = 0.
Fault extra_arg(const Prototype *p, int pc) {
  return followed_by(p, pc, OP_EXTRAARG, FAULT_NO_EXTRAARG);
}

// ---- Instructions -------------------------------------------------------------------------------

// Words of the instruction at pc: 2 when an EXTRAARG carries one of its operands.
int instruction_words(Instruction i) {
  OpCode op = get_opcode(i);
  return op == OP_LOADKX || (op == OP_SETLIST && get_arg_C(i) == 0) ? 2 : 1;
}

Fault check_instruction(const Prototype *p, int pc) {
  Instruction i = p->code[pc];
  int a = get_arg_A(i), b = get_arg_B(i), c = get_arg_C(i);
  switch (get_opcode(i)) {
    case OP_MOVE:
    case OP_UNM:
    case OP_BNOT:
    case OP_NOT:
    case OP_LEN: return first_fault({reg(p, a), reg(p, b)});
    case OP_LOADK: return first_fault({reg(p, a), constant(p, get_arg_Bx(i))});
    case OP_LOADKX:
      if (Fault f = first_fault({reg(p, a), extra_arg(p, pc)})) return f;
      return constant(p, get_arg_Ax(p->code[pc + 1]));
    case OP_LOADBOOL:
      return first_fault({reg(p, a), b <= 1 ? Fault() : Fault{FAULT_BOOLEAN, b},
                          c != 0 ? target(p, pc + 2) : Fault()});
    case OP_LOADNIL: return registers(p, a, b + 1);
    case OP_GETUPVAL:
    case OP_SETUPVAL: return first_fault({reg(p, a), upvalue(p, b)});
    case OP_GETTABUP: return first_fault({reg(p, a), upvalue(p, b), rk(p, c)});
    case OP_GETTABLE: return first_fault({reg(p, a), reg(p, b), rk(p, c)});
    case OP_SETTABUP: return first_fault({upvalue(p, a), rk(p, b), rk(p, c)});
    case OP_NEWTABLE: return first_fault({reg(p, a), table_size(b), table_size(c)});
    case OP_SELF: return first_fault({registers(p, a, 2), reg(p, b), rk(p, c)});
    case OP_SETTABLE:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_MOD:
    case OP_POW:
    case OP_DIV:
    case OP_IDIV:
    case OP_BAND:
    case OP_BOR:
    case OP_BXOR:
    case OP_SHL:
    case OP_SHR: return first_fault({reg(p, a), rk(p, b), rk(p, c)});
    case OP_CONCAT:  // at least two values, which the concatenation works on in place
      return first_fault(
          {reg(p, a), b < c ? registers(p, b, c - b + 1) : Fault{FAULT_CONCAT, b, c}});
    case OP_JMP:  // A - 1: the first register whose upvalues the jump closes
      return first_fault({a != 0 ? reg(p, a - 1) : Fault(), jump(p, pc, i)});
    case OP_EQ:
    case OP_LT:
    case OP_LE: return first_fault({rk(p, b), rk(p, c), test_jump(p, pc)});
    case OP_TEST: return first_fault({reg(p, a), test_jump(p, pc)});
    case OP_TESTSET: return first_fault({reg(p, a), reg(p, b), test_jump(p, pc)});
    case OP_CALL:  // the function and its arguments; the results from A
      return first_fault({reg(p, a), b != 0 ? registers(p, a, b) : takes_open(p, pc, a, 1),
                          c != 0 ? registers(p, a, c - 1) : leaves_open(p, pc)});
    case OP_TAILCALL:
      return first_fault({reg(p, a), b != 0 ? registers(p, a, b) : takes_open(p, pc, a, 1),
                          leaves_open(p, pc)});
    case OP_RETURN: return b != 0 ? registers(p, a, b - 1) : takes_open(p, pc, a, 0);
    case OP_FORLOOP: return first_fault({registers(p, a, 4), jump(p, pc, i)});
    case OP_FORPREP: return first_fault({registers(p, a, 3), jump(p, pc, i)});
    case OP_TFORCALL:
      return first_fault({registers(p, a, GENERIC_FOR_REGISTERS), registers(p, a + 3, c),
                          followed_by(p, pc, OP_TFORLOOP, FAULT_NO_TFORLOOP)});
    case OP_TFORLOOP: return first_fault({registers(p, a, 2), jump(p, pc, i)});
    case OP_SETLIST:
      if (Fault f = first_fault(
              {reg(p, a), b != 0 ? registers(p, a, b + 1) : takes_open(p, pc, a, 1)}))
        return f;
      if (c != 0) return Fault();
      if (Fault f = extra_arg(p, pc)) return f;
      return get_arg_Ax(p->code[pc + 1]) != 0 ? Fault() : Fault{FAULT_BATCH};
    case OP_CLOSURE: return first_fault({reg(p, a), child(p, get_arg_Bx(i))});
    case OP_VARARG:
      return first_fault({reg(p, a), b != 0 ? registers(p, a, b - 1) : leaves_open(p, pc)});
    case OP_EXTRAARG: return Fault{FAULT_STRAY_EXTRAARG};
    default: return Fault{FAULT_OPCODE, get_opcode(i)};
  }
}

// ---- Functions ----------------------------------------------------------------------------------

// A closure of p captures registers of the enclosing frame and upvalues of the enclosing
// closure; both must exist. The loader makes the main function's cells itself.
Fault check_captures(const Prototype *p, const Prototype *parent) {
  if (parent == nullptr) return Fault();
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    const UpvalueDesc &desc = p->upvalue_descs[i];
    if (desc.in_stack && desc.index >= parent->frame_size)
      return Fault{FAULT_CAPTURED_REGISTER, desc.index, parent->frame_size};
    if (!desc.in_stack && desc.index >= parent->upvalue_desc_count)
      return Fault{FAULT_CAPTURED_UPVALUE, desc.index, parent->upvalue_desc_count};
  }
  return Fault();
}

// The debug interface finds local n of a running function in register n - 1, counting the
// variables active at the current instruction, so no more may be active at once than the frame
// has registers. The compiler lists them in declaration order, each scope inside the scopes
// still open: a walk with a stack of their ends counts them.
Fault check_locals(const Prototype *p) {
  int ends[MAX_ARG_A + 1];
  int depth = 0;
  int last_start = 0;
  for (int i = 0; i < p->locvar_count; i++) {
    const LocalVarInfo &v = p->locvars[i];
    if (v.start_pc >= v.end_pc) continue;  // never active
    while (depth > 0 && ends[depth - 1] <= v.start_pc) depth--;
    if (v.start_pc < last_start || (depth > 0 && ends[depth - 1] < v.end_pc))
      return Fault{FAULT_LOCAL_ORDER, i + 1};
    if (depth == p->frame_size) return Fault{FAULT_LOCAL_COUNT, depth + 1, p->frame_size};
    last_start = v.start_pc;
    ends[depth++] = v.end_pc;
  }
  return Fault();
}

// A fault and the instruction it is in (-1: the function as a whole).
struct Finding {
  Fault fault;
  int pc;
};

Finding find_fault(const Prototype *p, const Prototype *parent) {
  int n = p->code_size;
  if (n == 0 || get_opcode(p->code[n - 1]) != OP_RETURN) return {Fault{FAULT_NO_RETURN}, -1};
  if (Fault f = check_captures(p, parent)) return {f, -1};
  for (int pc = 0; pc < n; pc += instruction_words(p->code[pc]))
    if (Fault f = check_instruction(p, pc)) return {f, pc};
  return {check_locals(p), -1};
}

const char *describe(kez_State *L, const Prototype *p, bool is_main, const Finding &found) {
  const char *what = kezO_pushfstring(L, found.fault.what, found.fault.value, found.fault.bound);
  const char *function = is_main ? "the main function"
                                 : kezO_pushfstring(L, "the function at line %d", p->line_defined);
  if (found.pc < 0) return kezO_pushfstring(L, "%s in %s of", what, function);
  OpCode op = get_opcode(p->code[found.pc]);
  if (op >= OPCODE_COUNT)
    return kezO_pushfstring(L, "%s at instruction %d of %s in", what, found.pc + 1, function);
  return kezO_pushfstring(L, "%s at instruction %d (%s) of %s in", what, found.pc + 1,
                          kezP_opnames[op], function);
}

// The nesting is as deep as the reader allowed, which the compiler's own limit bounds.
const char *verify_tree(kez_State *L, const Prototype *p, const Prototype *parent) {
  Finding found = find_fault(p, parent);
  if (found.fault) return describe(L, p, parent == nullptr, found);
  for (int i = 0; i < p->child_count; i++)
    if (const char *reason = verify_tree(L, p->children[i], p)) return reason;
  return nullptr;
}

}  // namespace

const char *kezU_verify(kez_State *L, const Prototype *main) {
  return verify_tree(L, main, nullptr);
}
