// func.h - closures, upvalue cells and prototypes.
//
// A script closure pairs a Prototype with cells for the variables it captures. A cell is open
// while its variable lives in a thread's stack (it points there and is linked in the thread's
// `open_upvalues`, highest slot first, at most one cell per slot, so closures over the same
// variable share it) and closed once the variable's scope ends (it holds the value itself).
// Cells are not collected: they count the script closures referring to them and are freed
// when that count is 0 and they are closed.
//
// A host closure pairs a host function with values stored inline.
#ifndef KEZ_CORE_FUNC_H
#define KEZ_CORE_FUNC_H

#include "object.h"

// A script closure with n null upvalue slots and no prototype.
ScriptClosure *kezF_newLclosure(kez_State *L, int n);
// A host closure with n upvalue values (nil until the caller fills them).
HostClosure *kezF_newCclosure(kez_State *L, int n);

// Gives every upvalue slot of a fresh closure its own closed cell holding nil.
void kezF_initupvals(kez_State *L, ScriptClosure *cl);

// The open cell of a stack slot, created when missing; the caller counts its reference.
Upvalue *kezF_findupval(kez_State *L, Value *level);

// Closes every open cell of the thread at or above level; cells no closure refers to are freed.
void kezF_close(kez_State *L, Value *level);

// A prototype with every array empty and every count 0.
Prototype *kezF_newproto(kez_State *L);
void kezF_freeproto(kez_State *L, Prototype *p);

// The name of the n-th (from 1) local variable active at instruction pc, or null.
const char *kezF_getlocalname(const Prototype *p, int n, int pc);

#endif
