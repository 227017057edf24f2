// verify.h - checking the instructions of a precompiled chunk before they can run.
//
// The interpreter takes every operand as the code generator made it: a register below the
// frame size, a constant, upvalue or nested function that exists, a jump that lands inside
// the code, a test followed by its JMP, an open call result taken by the very next
// instruction. A chunk read from a file or the network promises none of this, so the chunk
// reader runs this pass over every function it has read, before the closure can be called,
// and refuses the chunk at the first instruction that could lead the interpreter (or the
// debug interface, which reads the same code, line and local information) outside its
// arrays. What the pass cannot prove without following values through the code is left to
// the instructions themselves (the table of SETLIST, the key of SELF, the numbers of FORLOOP).
#ifndef KEZ_COMPILER_VERIFY_H
#define KEZ_COMPILER_VERIFY_H

#include "core/object.h"

// Checks main and every function nested in it. Returns null when all are sound, else the
// reason, pushed on the stack, in the form the chunk reader's messages take: "<what> at
// instruction <n> (<opcode>) of <function> in" or "<what> in <function> of".
const char *kezU_verify(kez_State *L, const Prototype *main);

#endif
