// vm.h - the virtual machine's entry points used by the call layer.
//
// The call layer sets up a script frame (kezD_precall) and hands it to the interpreter loop,
// which runs it until that frame returns. After a coroutine yield out of a metamethod or a
// call made by script code, the interrupted instruction is completed before the loop goes on.
#ifndef KEZ_CORE_VM_H
#define KEZ_CORE_VM_H

#include "state.h"

// Runs the script function of the current frame, just set up by kezD_precall, until it
// returns; the results are left where kezD_poscall puts them.
void kezV_execute(kez_State *L);

// Completes the instruction of the current script frame whose metamethod or call yielded
// and has now returned its values on the stack top.
void kezV_finishOp(kez_State *L);

#endif
