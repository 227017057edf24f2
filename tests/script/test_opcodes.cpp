// Tests of the instruction word: field round trips at the limits, the reserved encodings,
// and the two opcode tables.
#include <initializer_list>

#include "core/opcodes.h"
#include "harness.h"

// Checks how instructions are packed into and read from a 32-bit word, and the mode and name
// tables indexed by opcode. Values go through the create and set helpers and come back through the
// getters, so an error in a shift or mask shows as a mismatch. The tests share no state. The
// literal numbers pin the encoding, so a layout change has to be repeated here.
TEST(fields_round_trip_at_their_limits) {
  struct Case {
    int a, b, c;
  } cases[] = {
      {0, 0, 0}, {MAX_ARG_A, MAX_ARG_BC, MAX_ARG_BC}, {1, 2, 3}, {MAX_ARG_A, 0, MAX_ARG_BC}};
  // Unequal operands such as 1, 2, 3 expose swapped fields; a zero B between full A and C exposes
  // bits spilling over.
  for (const Case &k : cases) {
    Instruction i = create_ABC(OP_SETTABLE, k.a, k.b, k.c);
    CHECK_EQ(get_opcode(i), OP_SETTABLE);
    CHECK_EQ(get_arg_A(i), k.a);
    CHECK_EQ(get_arg_B(i), k.b);
    CHECK_EQ(get_arg_C(i), k.c);
  }
  for (int bx : {0, 1, MAX_ARG_SBX, MAX_ARG_BX}) {
    Instruction i = create_ABx(OP_LOADK, MAX_ARG_A, bx);
    CHECK_EQ(get_arg_Bx(i), bx);
    CHECK_EQ(get_arg_A(i), MAX_ARG_A);
  }
  Instruction ax = create_Ax(OP_EXTRAARG, MAX_ARG_AX);
  CHECK_EQ(get_arg_Ax(ax), MAX_ARG_AX);
  CHECK_EQ(get_opcode(ax), OP_EXTRAARG);
}

// The widths add up to the word: 6 opcode bits, 8 for A and 9 each for B and C. Bx joins B and C
// into 18 bits, and Ax adds A for 26.
TEST(limits_are_the_field_widths) {
  CHECK_EQ(MAX_ARG_A, 255);
  CHECK_EQ(MAX_ARG_BC, 511);
  CHECK_EQ(MAX_ARG_BX, 262143);
  CHECK_EQ(MAX_ARG_SBX, 131071);
  CHECK_EQ(MAX_ARG_AX, 67108863);
  CHECK_EQ(RK_CONSTANT_FLAG, 256);
  CHECK_EQ(NO_REGISTER, 255);
  CHECK_EQ(SETLIST_BATCH, 50);
}

TEST(setters_change_one_field_only) {
  Instruction i = create_ABC(OP_ADD, 7, 300, 400);
  // The old bits must be cleared first: merely OR-ing 5 into 300 would give 301.
  set_arg_B(i, 5);
  CHECK_EQ(get_arg_A(i), 7);
  CHECK_EQ(get_arg_B(i), 5);
  CHECK_EQ(get_arg_C(i), 400);
  set_arg_C(i, MAX_ARG_BC);
  set_arg_A(i, 0);
  CHECK_EQ(get_arg_B(i), 5);
  CHECK_EQ(get_arg_C(i), MAX_ARG_BC);
  set_opcode(i, OP_SUB);
  CHECK_EQ(get_opcode(i), OP_SUB);
  CHECK_EQ(get_arg_C(i), MAX_ARG_BC);
  // sBx across its whole range, and values too wide for a field are cut to it.
  for (int sbx : {-MAX_ARG_SBX, -1, 0, MAX_ARG_SBX}) {
    Instruction j = create_ABx(OP_JMP, 3, 0);
    set_arg_sBx(j, sbx);
    CHECK_EQ(get_arg_sBx(j), sbx);
    CHECK_EQ(get_arg_A(j), 3);
  }
  // Nine one bits go in, and A keeps the low eight.
  set_arg_A(i, 0x1FF);
  CHECK_EQ(get_arg_A(i), 0xFF);
  CHECK_EQ(get_opcode(i), OP_SUB);
}

TEST(reserved_encodings) {
  // 0x7FFF801E: JMP, A 0, sBx -1 (JUMP_NONE, stored as Bx 131070).
  Instruction i = 0x7FFF801Eu;
  CHECK_EQ(get_opcode(i), OP_JMP);
  CHECK_EQ(get_arg_A(i), 0);
  CHECK_EQ(get_arg_sBx(i), JUMP_NONE);
  CHECK_EQ(get_arg_Bx(i), 131070);
  CHECK_EQ(create_ABx(OP_JMP, 0, JUMP_NONE + MAX_ARG_SBX), i);
  // sBx is Bx minus 131071, so the raw extremes decode to -131071 and 131072, one past
  // MAX_ARG_SBX.
  CHECK_EQ(get_arg_sBx(create_ABx(OP_JMP, 0, 0)), -131071);
  CHECK_EQ(get_arg_sBx(create_ABx(OP_JMP, 0, MAX_ARG_BX)), 131072);
  // RK: 256 names constant 0, 511 constant 255, 255 is a register.
  CHECK(is_constant_operand(256) && constant_index(256) == 0);
  CHECK(is_constant_operand(511) && constant_index(511) == 255);
  CHECK(!is_constant_operand(255));
  CHECK_EQ(rk_constant(MAX_RK_INDEX), 511);
}

// Every byte of the mode table, in opcode order.
TEST(mode_table_bytes) {
  // Entries are positional. If OPCODE_COUNT grows without a new byte here, the missing one is
  // zero-initialized.
  const u8 expected[OPCODE_COUNT] = {0x60, 0x71, 0x41, 0x54, 0x50, 0x50, 0x5C, 0x6C, 0x3C, 0x10,
                                     0x3C, 0x54, 0x6C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C,
                                     0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x60, 0x60, 0x60, 0x60, 0x68,
                                     0x22, 0xBC, 0xBC, 0xBC, 0x84, 0xE4, 0x54, 0x54, 0x10, 0x62,
                                     0x62, 0x04, 0x62, 0x14, 0x51, 0x50, 0x17};
  for (int op = 0; op < OPCODE_COUNT; op++)
    CHECK_MSG(kezP_opmodes[op] == expected[op], "%s: 0x%02X", kezP_opnames[op], kezP_opmodes[op]);
  // TESTSET and LE are both tests but differ in setting A, which tells the two flags apart.
  CHECK(test_mode(OP_TESTSET) && sets_A_mode(OP_TESTSET));
  CHECK(test_mode(OP_LE) && !sets_A_mode(OP_LE));
  CHECK(!test_mode(OP_JMP));
  CHECK_EQ(b_mode(OP_GETTABUP), OPERAND_NUMBER);
  CHECK_EQ(c_mode(OP_GETTABUP), OPERAND_RK);
  CHECK_EQ(op_format(OP_FORLOOP), FORMAT_ASBX);
  CHECK_EQ(op_format(OP_EXTRAARG), FORMAT_AX);
  CHECK_EQ(op_format(OP_CLOSURE), FORMAT_ABX);
}

TEST(opcode_names) {
  struct Case {
    OpCode op;
    const char *name;
  } cases[] = {{OP_MOVE, "MOVE"},     {OP_LOADKX, "LOADKX"},    {OP_SETTABUP, "SETTABUP"},
               {OP_ADD, "ADD"},       {OP_SHR, "SHR"},          {OP_CONCAT, "CONCAT"},
               {OP_JMP, "JMP"},       {OP_TESTSET, "TESTSET"},  {OP_TFORCALL, "TFORCALL"},
               {OP_VARARG, "VARARG"}, {OP_EXTRAARG, "EXTRAARG"}};
  for (const Case &c : cases) CHECK_STREQ(kezP_opnames[c.op], c.name);
  // A null entry follows the last name, so the array holds OPCODE_COUNT + 1 pointers.
  CHECK(kezP_opnames[OPCODE_COUNT] == nullptr);
  CHECK_EQ(OPCODE_COUNT, 47);
}

HARNESS_MAIN()
