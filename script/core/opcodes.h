// opcodes.h - the instruction word of the register machine and the table of its opcodes.
//
// An instruction is one 32-bit word: a 6-bit opcode in the low bits, then operand fields.
//
//     bit  31        23 22       14 13      6 5      0
//          [    B    ][    C     ][    A    ][ opcode ]   ABC
//          [         Bx          ][    A    ][ opcode ]   ABx, AsBx (Bx - MAX_ARG_SBX)
//          [              Ax              ][ opcode ]     Ax
//
// C lies below B, so Bx and Ax are plain shifts of the word. Everything about an opcode that
// other modules rely on (its number, its name, whether it is a test that a JMP follows,
// whether it writes register A, what kind of thing B and C are) comes from the one table
// KEZ_OPCODES below; the code generator, the interpreter, the chunk reader and the debug
// interface all read that table and nothing else.
#ifndef KEZ_CORE_OPCODES_H
#define KEZ_CORE_OPCODES_H

#include "limits.h"

// ---- Fields ---------------------------------------------------------------------------------

inline constexpr int SIZE_OP = 6;
inline constexpr int SIZE_A = 8;
inline constexpr int SIZE_C = 9;
inline constexpr int SIZE_B = 9;
inline constexpr int SIZE_BX = SIZE_C + SIZE_B;
inline constexpr int SIZE_AX = SIZE_A + SIZE_C + SIZE_B;

inline constexpr int POS_OP = 0;
inline constexpr int POS_A = POS_OP + SIZE_OP;
inline constexpr int POS_C = POS_A + SIZE_A;
inline constexpr int POS_B = POS_C + SIZE_C;
inline constexpr int POS_BX = POS_C;
inline constexpr int POS_AX = POS_A;

static_assert(POS_B + SIZE_B == 32 && POS_BX + SIZE_BX == 32 && POS_AX + SIZE_AX == 32,
              "the fields fill the word");

// ---- Limits that follow from the fields -----------------------------------------------------

// The 8-bit A field: registers, upvalue indices of SETUPVAL/GETUPVAL targets.
inline constexpr int MAX_ARG_A = (1 << SIZE_A) - 1;  // 255
// The 9-bit B and C fields.
inline constexpr int MAX_ARG_BC = (1 << SIZE_B) - 1;  // 511
// The 18-bit Bx field: constant indices of LOADK, child indices of CLOSURE.
inline constexpr int MAX_ARG_BX = (1 << SIZE_BX) - 1;  // 262143
// The excess of the signed sBx, which is stored in Bx: half of Bx's range.
inline constexpr int MAX_ARG_SBX = MAX_ARG_BX >> 1;  // 131071
// The 26-bit Ax field of EXTRAARG: constant indices of LOADKX, SETLIST batch numbers.
inline constexpr int MAX_ARG_AX = (1 << SIZE_AX) - 1;  // 67108863

// Bit 8 of a 9-bit B or C operand marks a constant: RK(x) is K(x & 0xFF) or R(x).
inline constexpr int RK_CONSTANT_FLAG = 1 << (SIZE_B - 1);  // 256
// The largest constant index an RK operand can name: the 8 bits below the flag.
inline constexpr int MAX_RK_INDEX = RK_CONSTANT_FLAG - 1;  // 255

// "No register": the largest A, never a register of a finished function (the frame size
// must stay below it). A TESTSET whose A is this is always rewritten before it is finished.
inline constexpr int NO_REGISTER = MAX_ARG_A;
// Registers a function may use: A must name each, and NO_REGISTER stays free.
inline constexpr int MAX_REGISTERS = MAX_ARG_A - 1;  // 254

// The sBx of a jump whose target is unknown, and the end of a list of pending jumps.
inline constexpr int JUMP_NONE = -1;

// Items a list constructor stores per SETLIST; C counts batches of this size.
inline constexpr int SETLIST_BATCH = 50;

// ---- Opcodes --------------------------------------------------------------------------------

// Operand kinds of the B and C fields (2 bits each in the mode byte).
enum OperandMode : u8 {
  OPERAND_UNUSED = 0,    // not used
  OPERAND_NUMBER = 1,    // a plain number or index
  OPERAND_REGISTER = 2,  // a register, or a jump offset
  OPERAND_RK = 3,        // a constant or a register (a constant index for LOADK)
};

enum InstructionFormat : u8 { FORMAT_ABC = 0, FORMAT_ABX = 1, FORMAT_ASBX = 2, FORMAT_AX = 3 };

// Bits of the mode byte above the two operand modes and the format.
inline constexpr u8 MODE_TEST_FLAG = 1 << 7;    // a JMP follows that is taken or skipped
inline constexpr u8 MODE_SETS_A_FLAG = 1 << 6;  // writes register A

// Every opcode, in number order: X(name, test, sets A, B mode, C mode, format). The order
// is a contract: ADD..SHR follow the arithmetic operator codes KEZ_ARITH_ADD..SHR (and
// UNM, BNOT after them), EQ, LT, LE follow the parser's comparison operators, and the
// numbers are stored in precompiled chunks.
// clang-format off
#define KEZ_OPCODES(X)                                                           \
  X(MOVE, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ABC)                    \
  X(LOADK, 0, 1, OPERAND_RK, OPERAND_UNUSED, FORMAT_ABX)                         \
  X(LOADKX, 0, 1, OPERAND_UNUSED, OPERAND_UNUSED, FORMAT_ABX)                    \
  X(LOADBOOL, 0, 1, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_ABC)                  \
  X(LOADNIL, 0, 1, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABC)                   \
  X(GETUPVAL, 0, 1, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABC)                  \
  X(GETTABUP, 0, 1, OPERAND_NUMBER, OPERAND_RK, FORMAT_ABC)                      \
  X(GETTABLE, 0, 1, OPERAND_REGISTER, OPERAND_RK, FORMAT_ABC)                    \
  X(SETTABUP, 0, 0, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                          \
  X(SETUPVAL, 0, 0, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABC)                  \
  X(SETTABLE, 0, 0, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                          \
  X(NEWTABLE, 0, 1, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_ABC)                  \
  X(SELF, 0, 1, OPERAND_REGISTER, OPERAND_RK, FORMAT_ABC)                        \
  X(ADD, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(SUB, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(MUL, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(MOD, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(POW, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(DIV, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(IDIV, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                              \
  X(BAND, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                              \
  X(BOR, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(BXOR, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                              \
  X(SHL, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(SHR, 0, 1, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                               \
  X(UNM, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ABC)                     \
  X(BNOT, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ABC)                    \
  X(NOT, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ABC)                     \
  X(LEN, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ABC)                     \
  X(CONCAT, 0, 1, OPERAND_REGISTER, OPERAND_REGISTER, FORMAT_ABC)                \
  X(JMP, 0, 0, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ASBX)                    \
  X(EQ, 1, 0, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                                \
  X(LT, 1, 0, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                                \
  X(LE, 1, 0, OPERAND_RK, OPERAND_RK, FORMAT_ABC)                                \
  X(TEST, 1, 0, OPERAND_UNUSED, OPERAND_NUMBER, FORMAT_ABC)                      \
  X(TESTSET, 1, 1, OPERAND_REGISTER, OPERAND_NUMBER, FORMAT_ABC)                 \
  X(CALL, 0, 1, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_ABC)                      \
  X(TAILCALL, 0, 1, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_ABC)                  \
  X(RETURN, 0, 0, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABC)                    \
  X(FORLOOP, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ASBX)                \
  X(FORPREP, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ASBX)                \
  X(TFORCALL, 0, 0, OPERAND_UNUSED, OPERAND_NUMBER, FORMAT_ABC)                  \
  X(TFORLOOP, 0, 1, OPERAND_REGISTER, OPERAND_UNUSED, FORMAT_ASBX)               \
  X(SETLIST, 0, 0, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_ABC)                   \
  X(CLOSURE, 0, 1, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABX)                   \
  X(VARARG, 0, 1, OPERAND_NUMBER, OPERAND_UNUSED, FORMAT_ABC)                    \
  X(EXTRAARG, 0, 0, OPERAND_NUMBER, OPERAND_NUMBER, FORMAT_AX)

enum OpCode : int {
#define KEZ_OPCODE_ENUM(name, test, sets_a, b, c, format) OP_##name,
  KEZ_OPCODES(KEZ_OPCODE_ENUM)
#undef KEZ_OPCODE_ENUM
  OPCODE_COUNT
};
// clang-format on

static_assert(OPCODE_COUNT == 47 && OP_ADD == 13 && OP_SHR == 24 && OP_JMP == 30 && OP_EQ == 31 &&
                  OP_EXTRAARG == 46,
              "opcode numbers");
static_assert(OP_SHR - OP_ADD == KEZ_ARITH_SHR - KEZ_ARITH_ADD &&
                  OP_UNM - OP_ADD == KEZ_ARITH_UNM && OP_BNOT - OP_ADD == KEZ_ARITH_BNOT,
              "arithmetic opcodes follow the operator codes");
static_assert(OPCODE_COUNT <= (1 << SIZE_OP), "opcodes fit their field");

constexpr u8 opcode_mode(int test, int sets_a, OperandMode b, OperandMode c, InstructionFormat f) {
  return static_cast<u8>((test ? MODE_TEST_FLAG : 0) | (sets_a ? MODE_SETS_A_FLAG : 0) | (b << 4) |
                         (c << 2) | f);
}

// One mode byte per opcode, indexed by opcode.
inline constexpr u8 kezP_opmodes[OPCODE_COUNT] = {
#define KEZ_OPCODE_MODE(name, test, sets_a, b, c, format) opcode_mode(test, sets_a, b, c, format),
    KEZ_OPCODES(KEZ_OPCODE_MODE)
#undef KEZ_OPCODE_MODE
};

// The upper-case name of each opcode, indexed by opcode, then a null pointer.
extern const char *const kezP_opnames[OPCODE_COUNT + 1];

// ---- Reading and building words -------------------------------------------------------------

constexpr Instruction field_mask(int size, int position) {
  return ((Instruction{1} << size) - 1) << position;
}
constexpr int get_field(Instruction i, int size, int position) {
  return static_cast<int>((i >> position) & ((Instruction{1} << size) - 1));
}
constexpr void set_field(Instruction &i, int value, int size, int position) {
  i = (i & ~field_mask(size, position)) |
      ((static_cast<Instruction>(value) << position) & field_mask(size, position));
}

constexpr OpCode get_opcode(Instruction i) {
  return static_cast<OpCode>(get_field(i, SIZE_OP, POS_OP));
}
constexpr int get_arg_A(Instruction i) { return get_field(i, SIZE_A, POS_A); }
constexpr int get_arg_B(Instruction i) { return get_field(i, SIZE_B, POS_B); }
constexpr int get_arg_C(Instruction i) { return get_field(i, SIZE_C, POS_C); }
constexpr int get_arg_Bx(Instruction i) { return get_field(i, SIZE_BX, POS_BX); }
constexpr int get_arg_sBx(Instruction i) { return get_arg_Bx(i) - MAX_ARG_SBX; }
constexpr int get_arg_Ax(Instruction i) { return get_field(i, SIZE_AX, POS_AX); }

constexpr void set_opcode(Instruction &i, OpCode op) { set_field(i, op, SIZE_OP, POS_OP); }
constexpr void set_arg_A(Instruction &i, int v) { set_field(i, v, SIZE_A, POS_A); }
constexpr void set_arg_B(Instruction &i, int v) { set_field(i, v, SIZE_B, POS_B); }
constexpr void set_arg_C(Instruction &i, int v) { set_field(i, v, SIZE_C, POS_C); }
constexpr void set_arg_Bx(Instruction &i, int v) { set_field(i, v, SIZE_BX, POS_BX); }
constexpr void set_arg_sBx(Instruction &i, int v) { set_arg_Bx(i, v + MAX_ARG_SBX); }
constexpr void set_arg_Ax(Instruction &i, int v) { set_field(i, v, SIZE_AX, POS_AX); }

constexpr Instruction create_ABC(OpCode op, int a, int b, int c) {
  return static_cast<Instruction>(op) << POS_OP | static_cast<Instruction>(a) << POS_A |
         static_cast<Instruction>(b) << POS_B | static_cast<Instruction>(c) << POS_C;
}
constexpr Instruction create_ABx(OpCode op, int a, int bx) {
  return static_cast<Instruction>(op) << POS_OP | static_cast<Instruction>(a) << POS_A |
         static_cast<Instruction>(bx) << POS_BX;
}
constexpr Instruction create_Ax(OpCode op, int ax) {
  return static_cast<Instruction>(op) << POS_OP | static_cast<Instruction>(ax) << POS_AX;
}

// RK operands.
constexpr bool is_constant_operand(int x) { return (x & RK_CONSTANT_FLAG) != 0; }
constexpr int constant_index(int x) { return x & ~RK_CONSTANT_FLAG; }
constexpr int rk_constant(int index) { return index | RK_CONSTANT_FLAG; }

// The parts of an opcode's mode byte.
constexpr bool test_mode(OpCode op) { return (kezP_opmodes[op] & MODE_TEST_FLAG) != 0; }
constexpr bool sets_A_mode(OpCode op) { return (kezP_opmodes[op] & MODE_SETS_A_FLAG) != 0; }
constexpr OperandMode b_mode(OpCode op) {
  return static_cast<OperandMode>((kezP_opmodes[op] >> 4) & 3);
}
constexpr OperandMode c_mode(OpCode op) {
  return static_cast<OperandMode>((kezP_opmodes[op] >> 2) & 3);
}
constexpr InstructionFormat op_format(OpCode op) {
  return static_cast<InstructionFormat>(kezP_opmodes[op] & 3);
}

#endif
