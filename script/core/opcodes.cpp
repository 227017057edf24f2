// opcodes.cpp - the opcode name table.
#include "opcodes.h"

const char *const kezP_opnames[OPCODE_COUNT + 1] = {
#define KEZ_OPCODE_NAME(name, test, sets_a, b, c, format) #name,
    KEZ_OPCODES(KEZ_OPCODE_NAME)
#undef KEZ_OPCODE_NAME
    nullptr,
};

// A few bytes of the mode table as the instruction format fixes them; the rest follow from
// the same rule.
static_assert(kezP_opmodes[OP_MOVE] == 0x60 && kezP_opmodes[OP_LOADK] == 0x71 &&
                  kezP_opmodes[OP_SETTABUP] == 0x3C && kezP_opmodes[OP_JMP] == 0x22 &&
                  kezP_opmodes[OP_EQ] == 0xBC && kezP_opmodes[OP_TESTSET] == 0xE4 &&
                  kezP_opmodes[OP_EXTRAARG] == 0x17,
              "mode bytes");
