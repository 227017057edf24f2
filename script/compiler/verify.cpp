// verify.cpp - the instruction checks of precompiled chunks (see verify.h).
//
// One pass over each function, allocating nothing: every instruction is checked against the
// bounds of its prototype (frame size, constants, upvalues, nested functions, code size) and
// against the neighbours the interpreter reads with it (the JMP after a test, the EXTRAARG
// after LOADKX and SETLIST, the TFORLOOP after TFORCALL, the instruction that leaves open
// results before the one that takes them). The rules describe what the code generator makes,
// so every chunk it writes passes; the tests hold that over every script of the project.
//
// What each opcode's operands are comes from one table (ROLES), so that checking an
// instruction is a few loads and compares with few branches on the opcode: loading a chunk
// is fast, and this pass runs over every instruction of it.
//
// Open results: CALL with C = 0, VARARG with B = 0 and TAILCALL (of a host function) leave
// values from their register A up to the stack top, which may lie below the frame's end;
// CALL, TAILCALL, RETURN and SETLIST with B = 0 take them. Between the two the top is the
// only record of how many values there are, so the taker must come right after the
// instruction that leaves them, with no jump to it, and its register A must not lie above
// the first value. Everywhere else the top is the frame's end.
#include "compiler/verify.h"

#include <cstdint>

#include "core/opcodes.h"

namespace {

// The largest table size byte (NEWTABLE's B and C) whose size fits an int: 15 << 27 slots.
// A larger one asks for more slots than a table can have.
constexpr int MAX_TABLE_SIZE_BYTE = 231;
// The registers of a generic for loop that TFORCALL touches besides the loop variables:
// generator, state and control, and their copies for the call.
constexpr int GENERIC_FOR_REGISTERS = 6;

// The fixed texts of the verifier.
namespace message {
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
// Where it is: the function, and the instruction when there is one.
constexpr char MAIN_FUNCTION[] = "the main function";
constexpr char NESTED_FUNCTION[] = "the function at line %d";
constexpr char FAULT_IN[] = "%s in %s of";
constexpr char FAULT_AT[] = "%s at instruction %d of %s in";
constexpr char FAULT_AT_OPCODE[] = "%s at instruction %d (%s) of %s in";
}  // namespace message

struct Fault {
  const char *what = nullptr;  // a format above; null when nothing is wrong
  int value = 0, bound = 0;
  explicit operator bool() const { return what != nullptr; }
};

// ---- What each opcode's operands are -----------------------------------------------------------

// What an A, B or C operand names. A 9-bit operand with bit 8 set names a constant where it is
// RK and is out of range everywhere else.
enum OperandKind : u8 {
  OPERAND_FREE,      // anything (unused, a flag, or checked by a span below)
  OPERAND_REG,       // a register
  OPERAND_RK_REG,    // a register, or a constant with bit 8
  OPERAND_UPVAL,     // an upvalue of the running closure
  OPERAND_SIZE,      // a table size byte
  OPERAND_BOOL,      // 0 or 1
  OPERAND_KINDS
};

// What Bx names.
enum WideKind : u8 { WIDE_FREE, WIDE_CONSTANT, WIDE_CHILD, WIDE_JUMP, WIDE_KINDS };

// Which open results an instruction takes when its B is 0, and when it leaves them.
enum TakesOpen : u8 {
  TAKES_NONE,
  TAKES_ABOVE_A,  // from register A + 1 on (CALL, TAILCALL, SETLIST)
  TAKES_FROM_A,   // from register A on (RETURN)
};
enum LeavesOpen : u8 {
  LEAVES_NONE,
  LEAVES_IF_B0,   // VARARG
  LEAVES_IF_C0,   // CALL
  LEAVES_ALWAYS,  // TAILCALL, for a host function
};

// The registers an instruction touches as a span: A + base + (B or C & mask) <= frame size.
struct Span {
  int16_t base = -MAX_ARG_BC - 1;  // the default never fails
  u16 mask = 0;
};

struct Roles {
  OperandKind a = OPERAND_FREE, b = OPERAND_FREE, c = OPERAND_FREE;
  WideKind bx = WIDE_FREE;
  Span span_b, span_c;         // with B, with C
  u8 next = OPCODE_COUNT;      // the opcode that must follow, or none
  TakesOpen takes = TAKES_NONE;
  LeavesOpen leaves = LEAVES_NONE;
  bool rare = false;           // more checks, in check_rare
  bool neighbours = false;     // a jump, a next opcode or open results to check
};

constexpr Roles roles_of(int op) {
  Roles r;
  constexpr u16 ALL = MAX_ARG_BC;
  switch (op) {
    case OP_MOVE: case OP_UNM: case OP_BNOT: case OP_NOT: case OP_LEN:
      r.a = r.b = OPERAND_REG; break;
    case OP_LOADK: r.a = OPERAND_REG; r.bx = WIDE_CONSTANT; break;
    case OP_LOADKX: r.a = OPERAND_REG; r.rare = true; break;
    case OP_LOADBOOL: r.a = OPERAND_REG; r.b = OPERAND_BOOL; r.rare = true; break;
    case OP_LOADNIL: r.a = OPERAND_REG; r.span_b = {1, ALL}; break;  // A .. A + B
    case OP_GETUPVAL: case OP_SETUPVAL: r.a = OPERAND_REG; r.b = OPERAND_UPVAL; break;
    case OP_GETTABUP: r.a = OPERAND_REG; r.b = OPERAND_UPVAL; r.c = OPERAND_RK_REG; break;
    case OP_GETTABLE: r.a = r.b = OPERAND_REG; r.c = OPERAND_RK_REG; break;
    case OP_SETTABUP: r.a = OPERAND_UPVAL; r.b = r.c = OPERAND_RK_REG; break;
    case OP_NEWTABLE: r.a = OPERAND_REG; r.b = r.c = OPERAND_SIZE; break;
    case OP_SELF:  // A and A + 1
      r.a = r.b = OPERAND_REG; r.c = OPERAND_RK_REG; r.span_b = {2, 0}; break;
    case OP_SETTABLE: case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW:
    case OP_DIV: case OP_IDIV: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL:
    case OP_SHR:
      r.a = OPERAND_REG; r.b = r.c = OPERAND_RK_REG; break;
    case OP_CONCAT: r.a = r.b = r.c = OPERAND_REG; r.rare = true; break;
    case OP_JMP:  // A - 1, the first register whose upvalues the jump closes
      r.bx = WIDE_JUMP; r.span_b = {0, 0}; break;
    case OP_EQ: case OP_LT: case OP_LE:
      r.b = r.c = OPERAND_RK_REG; r.next = OP_JMP; break;
    case OP_TEST: r.a = OPERAND_REG; r.next = OP_JMP; break;
    case OP_TESTSET: r.a = r.b = OPERAND_REG; r.next = OP_JMP; break;
    case OP_CALL:  // the function and B - 1 arguments; C - 1 results from A
      r.a = OPERAND_REG; r.span_b = {0, ALL}; r.span_c = {-1, ALL};
      r.takes = TAKES_ABOVE_A; r.leaves = LEAVES_IF_C0;
      break;
    case OP_TAILCALL:
      r.a = OPERAND_REG; r.span_b = {0, ALL}; r.takes = TAKES_ABOVE_A; r.leaves = LEAVES_ALWAYS;
      break;
    case OP_RETURN: r.span_b = {-1, ALL}; r.takes = TAKES_FROM_A; break;  // B - 1 values
    case OP_FORLOOP: r.a = OPERAND_REG; r.bx = WIDE_JUMP; r.span_b = {4, 0}; break;
    case OP_FORPREP: r.a = OPERAND_REG; r.bx = WIDE_JUMP; r.span_b = {3, 0}; break;
    case OP_TFORCALL:  // generator, state, control, their copies; C results from A + 3
      r.a = OPERAND_REG; r.span_b = {GENERIC_FOR_REGISTERS, 0}; r.span_c = {3, ALL};
      r.next = OP_TFORLOOP;
      break;
    case OP_TFORLOOP: r.a = OPERAND_REG; r.bx = WIDE_JUMP; r.span_b = {2, 0}; break;
    case OP_SETLIST:  // the table and B values
      r.a = OPERAND_REG; r.span_b = {1, ALL}; r.takes = TAKES_ABOVE_A; r.rare = true;
      break;
    case OP_CLOSURE: r.a = OPERAND_REG; r.bx = WIDE_CHILD; break;
    case OP_VARARG: r.a = OPERAND_REG; r.span_b = {-1, ALL}; r.leaves = LEAVES_IF_B0; break;
    default: r.rare = true; break;  // EXTRAARG and the undefined opcodes
  }
  r.neighbours = r.bx == WIDE_JUMP || r.next != OPCODE_COUNT || r.takes != TAKES_NONE ||
                 r.leaves != LEAVES_NONE;
  return r;
}

struct RolesTable {
  Roles of[1 << SIZE_OP];
  constexpr RolesTable() {
    for (int op = 0; op < (1 << SIZE_OP); op++) of[op] = roles_of(op);
  }
};
constexpr RolesTable ROLES;

static_assert(GENERIC_FOR_REGISTERS + MAX_ARG_BC <= 0x7FFF, "every span fits its fields");

// ---- Bounds of one function ---------------------------------------------------------------------

struct Bounds {
  const Prototype *p;
  const Instruction *code;
  int n;
  int frame_size;
  unsigned operand_limit[OPERAND_KINDS][2];  // by kind and bit 8 of the operand
  unsigned wide_limit[WIDE_KINDS];
};

Bounds bounds_of(const Prototype *p) {
  unsigned fs = p->frame_size, nk = p->constant_count, nup = p->upvalue_desc_count;
  constexpr unsigned ANY = 1u << SIZE_B;
  return Bounds{p,
                p->code,
                p->code_size,
                p->frame_size,
                {{ANY, ANY}, {fs, 0}, {fs, nk}, {nup, 0}, {MAX_TABLE_SIZE_BYTE + 1, 0}, {2, 0}},
                {~0u, nk, static_cast<unsigned>(p->child_count),
                 static_cast<unsigned>(p->code_size)}};
}

bool fits(const Bounds &k, OperandKind kind, int x) {
  return static_cast<unsigned>(x & MAX_RK_INDEX) < k.operand_limit[kind][x >> (SIZE_B - 1)];
}

Fault operand_fault(const Bounds &k, OperandKind kind, int x) {
  switch (kind) {
    case OPERAND_RK_REG:
      if (is_constant_operand(x))
        return Fault{message::FAULT_CONSTANT, constant_index(x), k.p->constant_count};
      [[fallthrough]];
    case OPERAND_REG: return Fault{message::FAULT_REGISTER, x, k.frame_size};
    case OPERAND_UPVAL: return Fault{message::FAULT_UPVALUE, x, k.p->upvalue_desc_count};
    case OPERAND_SIZE: return Fault{message::FAULT_TABLE_SIZE, x, MAX_TABLE_SIZE_BYTE};
    default: return Fault{message::FAULT_BOOLEAN, x};
  }
}

Fault wide_fault(const Bounds &k, WideKind kind, int pc, int bx) {
  switch (kind) {
    case WIDE_CONSTANT: return Fault{message::FAULT_CONSTANT, bx, k.p->constant_count};
    case WIDE_CHILD: return Fault{message::FAULT_CHILD, bx, k.p->child_count};
    default: return Fault{message::FAULT_JUMP, pc + 2 + bx - MAX_ARG_SBX, k.n};
  }
}

// ---- Checks -------------------------------------------------------------------------------------

// Each check is written once, as a requirement with the fault that describes its failure; a
// sink either only gathers the verdict (what loading runs) or keeps the first fault (run again
// over the faulty instruction to say what is wrong). The faults are lambdas, so the verdict
// pass does not build them.
struct Verdict {
  bool sound = true;
  template <typename Describe>
  void require(bool holds, Describe) { sound &= holds; }
};

struct Description {
  Fault fault;
  template <typename Describe>
  void require(bool holds, Describe describe) {
    if (!holds && !fault) fault = describe();
  }
};

bool takes_open_results(Instruction i) {
  return ROLES.of[get_opcode(i)].takes != TAKES_NONE && get_arg_B(i) == 0;
}

bool leaves_open_results(Instruction i) {
  switch (ROLES.of[get_opcode(i)].leaves) {
    case LEAVES_IF_B0: return get_arg_B(i) == 0;
    case LEAVES_IF_C0: return get_arg_C(i) == 0;
    case LEAVES_ALWAYS: return true;
    default: return false;
  }
}

// An instruction reached other than by falling through must not take open results (whether
// it lies inside the code is the jump's own check).
template <typename Sink>
void check_target(const Bounds &k, int to, Sink &s) {
  bool inside = static_cast<unsigned>(to) < static_cast<unsigned>(k.n);
  s.require(!inside || !takes_open_results(k.code[to]),
            [&] { return Fault{message::FAULT_JUMP_TO_TAKER, to + 1}; });
}

// B = 0 takes the values from register A + offset up to the top: the instruction before must
// have left them, from that register or above. Leaving them, the next must take them.
template <typename Sink>
void check_open_results(const Bounds &k, int pc, const Roles &r, Instruction i, Sink &s) {
  if (r.takes != TAKES_NONE && get_arg_B(i) == 0) {
    bool left = pc > 0 && leaves_open_results(k.code[pc - 1]);
    s.require(left, [] { return Fault{message::FAULT_NO_OPEN_RESULTS}; });
    int first = left ? get_arg_A(k.code[pc - 1]) : 0;
    int wanted = get_arg_A(i) + (r.takes == TAKES_ABOVE_A);
    s.require(!left || first >= wanted,
              [&] { return Fault{message::FAULT_OPEN_RESULTS_BELOW, first, wanted}; });
  }
  if (leaves_open_results(i)) {
    s.require(pc + 1 < k.n && takes_open_results(k.code[pc + 1]),
              [] { return Fault{message::FAULT_OPEN_RESULTS_LOST}; });
  }
}

// The instruction after pc: the code ends in a RETURN, which needs none, so every other
// instruction has one.
template <typename Sink>
void check_next(const Bounds &k, int pc, int next, const char *fault, Sink &s) {
  s.require(pc + 1 < k.n && get_opcode(k.code[pc + 1]) == next, [&] { return Fault{fault}; });
}

// The opcodes with checks of their own; returns the words of the instruction (2 when an
// EXTRAARG follows with one of its operands).
template <typename Sink>
int check_rare(const Bounds &k, int pc, Instruction i, Sink &s) {
  int b = get_arg_B(i), c = get_arg_C(i);
  switch (get_opcode(i)) {
    case OP_LOADKX: {
      check_next(k, pc, OP_EXTRAARG, message::FAULT_NO_EXTRAARG, s);
      int index = pc + 1 < k.n ? get_arg_Ax(k.code[pc + 1]) : 0;
      s.require(index < k.p->constant_count,
                [&] { return Fault{message::FAULT_CONSTANT, index, k.p->constant_count}; });
      return 2;
    }
    case OP_LOADBOOL:  // C != 0 skips the next instruction
      if (c != 0) {
        s.require(pc + 2 < k.n, [&] { return Fault{message::FAULT_JUMP, pc + 3, k.n}; });
        check_target(k, pc + 2, s);
      }
      return 1;
    case OP_CONCAT:  // at least two values, which the concatenation works on in place
      s.require(b < c, [&] { return Fault{message::FAULT_CONCAT, b, c}; });
      return 1;
    case OP_SETLIST: {
      if (c != 0) return 1;  // else the batch number follows
      check_next(k, pc, OP_EXTRAARG, message::FAULT_NO_EXTRAARG, s);
      s.require(pc + 1 >= k.n || get_arg_Ax(k.code[pc + 1]) != 0,
                [] { return Fault{message::FAULT_BATCH}; });
      return 2;
    }
    case OP_EXTRAARG:
      s.require(false, [] { return Fault{message::FAULT_STRAY_EXTRAARG}; });
      return 1;
    default:
      s.require(false, [&] { return Fault{message::FAULT_OPCODE, get_opcode(i)}; });
      return 1;
  }
}

// Checks the instruction at pc; returns its words.
template <typename Sink>
int check_instruction(const Bounds &k, int pc, Sink &s) {
  Instruction i = k.code[pc];
  const Roles &r = ROLES.of[get_opcode(i)];
  int a = get_arg_A(i), b = get_arg_B(i), c = get_arg_C(i), bx = get_arg_Bx(i);
  s.require(fits(k, r.a, a), [&] { return operand_fault(k, r.a, a); });
  s.require(fits(k, r.b, b), [&] { return operand_fault(k, r.b, b); });
  s.require(fits(k, r.c, c), [&] { return operand_fault(k, r.c, c); });
  int end_b = a + r.span_b.base + (b & r.span_b.mask);
  int end_c = a + r.span_c.base + (c & r.span_c.mask);
  int fs = k.frame_size;
  s.require(end_b <= fs, [&] { return Fault{message::FAULT_REGISTER, end_b - 1, fs}; });
  s.require(end_c <= fs, [&] { return Fault{message::FAULT_REGISTER, end_c - 1, fs}; });
  // A jump's Bx is its target less the excess, counted from the next instruction.
  unsigned wide = static_cast<unsigned>(bx);
  if (r.bx == WIDE_JUMP) wide += static_cast<unsigned>(pc + 1 - MAX_ARG_SBX);
  s.require(wide < k.wide_limit[r.bx], [&] { return wide_fault(k, r.bx, pc, bx); });
  if (r.neighbours) {  // one test for all three: the order of opcodes defeats prediction
    if (r.bx == WIDE_JUMP) check_target(k, static_cast<int>(wide), s);
    if (r.next != OPCODE_COUNT)
      check_next(k, pc, r.next,
                 r.next == OP_JMP ? message::FAULT_NO_JUMP : message::FAULT_NO_TFORLOOP, s);
    if (r.takes != TAKES_NONE || r.leaves != LEAVES_NONE) check_open_results(k, pc, r, i, s);
  }
  return r.rare ? check_rare(k, pc, i, s) : 1;
}

// ---- Functions ----------------------------------------------------------------------------------

// A closure of p captures registers of the enclosing frame and upvalues of the enclosing
// closure; both must exist. The loader makes the main function's cells itself.
Fault check_captures(const Prototype *p, const Prototype *parent) {
  if (parent == nullptr) return Fault();
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    const UpvalueDesc &desc = p->upvalue_descs[i];
    if (desc.in_stack && desc.index >= parent->frame_size)
      return Fault{message::FAULT_CAPTURED_REGISTER, desc.index, parent->frame_size};
    if (!desc.in_stack && desc.index >= parent->upvalue_desc_count)
      return Fault{message::FAULT_CAPTURED_UPVALUE, desc.index, parent->upvalue_desc_count};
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
      return Fault{message::FAULT_LOCAL_ORDER, i + 1};
    if (depth == p->frame_size) return Fault{message::FAULT_LOCAL_COUNT, depth + 1, p->frame_size};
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
  if (n == 0 || get_opcode(p->code[n - 1]) != OP_RETURN)
    return {Fault{message::FAULT_NO_RETURN}, -1};
  if (Fault f = check_captures(p, parent)) return {f, -1};
  Bounds k = bounds_of(p);
  Verdict all;
  for (int pc = 0; pc < n; pc += check_instruction(k, pc, all)) {
  }
  if (!all.sound) {  // find and describe the first faulty instruction
    for (int pc = 0; pc < n;) {
      Description one;
      int words = check_instruction(k, pc, one);
      if (one.fault) return {one.fault, pc};
      pc += words;
    }
  }
  return {check_locals(p), -1};
}

const char *describe(kez_State *L, const Prototype *p, bool is_main, const Finding &found) {
  const char *what = kezO_pushfstring(L, found.fault.what, found.fault.value, found.fault.bound);
  const char *function = is_main ? message::MAIN_FUNCTION
                                 : kezO_pushfstring(L, message::NESTED_FUNCTION, p->line_defined);
  if (found.pc < 0) return kezO_pushfstring(L, message::FAULT_IN, what, function);
  OpCode op = get_opcode(p->code[found.pc]);
  if (op >= OPCODE_COUNT)
    return kezO_pushfstring(L, message::FAULT_AT, what, found.pc + 1, function);
  return kezO_pushfstring(L, message::FAULT_AT_OPCODE, what, found.pc + 1,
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
