// debug.cpp - the debug interface (call levels, function information, locals, hooks) and
// raising runtime errors with their position and the names of the values involved.
//
// Names of variables are not kept at run time: they are recovered from the bytecode by a
// symbolic scan that finds which instruction last wrote a register and what it loaded
// there (a global, a field, an upvalue, a constant, a method).
#include "debug.h"

#include <cstring>

#include "calls.h"
#include "func.h"
#include "opcodes.h"
#include "state.h"
#include "table.h"
#include "tagmethods.h"
#include "vmops.h"

namespace {

// The fixed texts of this module.
namespace message {
constexpr char POSITION[] = "%s:%d: %s";   // chunk, line, message
constexpr char VARIABLE[] = " (%s '%s')";  // kind, name
constexpr char TYPE[] = "attempt to %s a %s value%s";
constexpr char NO_INTEGER[] = "number%s has no integer representation";
constexpr char COMPARE_SAME[] = "attempt to compare two %s values";
constexpr char COMPARE[] = "attempt to compare %s with %s";
}  // namespace message

}  // namespace

// ---- Frames and lines -------------------------------------------------------------------

namespace {

const Prototype *frame_proto(const CallFrame *frame) {
  return as_script_closure(frame->func)->proto;
}

// The index of the instruction a saved pc has fetched (it points just past it).
int pc_index(const Prototype *p, const Instruction *pc) {
  return static_cast<int>(pc - p->code) - 1;
}

int current_pc(const CallFrame *frame) {
  return pc_index(frame_proto(frame), frame->u.script.saved_pc);
}

// -1 without line information; a frame set up but not yet started has no instruction either.
int line_at(const Prototype *p, int pc) {
  return (pc >= 0 && pc < p->lineinfo_size) ? p->lineinfo[pc] : -1;
}

int current_line(const CallFrame *frame) { return line_at(frame_proto(frame), current_pc(frame)); }

// While a thread is suspended its yielded frame's func slot holds where the yielded values
// start and `extra` the real function slot; the debug functions swap them around their work
// so that they see the real function.
void swap_suspended_func(kez_State *L) {
  if (L->status != KEZ_STATUS_YIELD) return;
  CallFrame *frame = L->frame;
  Value *func = frame->func;
  frame->func = restore_stack(L, frame->extra);
  frame->extra = save_stack(L, func);
}

void push_value(kez_State *L, const Value *v) {
  copy_value(L->top, v);
  kezD_inctop(L);
}

}  // namespace

// ---- Naming values from the bytecode ----------------------------------------------------

namespace {

const char *upvalue_name(const Prototype *p, int index) {
  const KString *name = index < p->upvalue_desc_count ? p->upvalue_descs[index].name : nullptr;
  return name != nullptr ? string_chars(name) : "?";
}

// A match before the latest forward-jump target may have been skipped, so it names nothing.
int filter_setter(int pc, int jump_target) { return pc < jump_target ? -1 : pc; }

// The instruction before last_pc that last wrote reg, or -1.
int find_setter(const Prototype *p, int last_pc, int reg) {
  int setter = -1;
  int jump_target = 0;
  for (int pc = 0; pc < last_pc; pc++) {
    Instruction i = p->code[pc];
    OpCode op = get_opcode(i);
    int a = get_arg_A(i);
    bool sets = false;
    switch (op) {
      case OP_LOADNIL: sets = a <= reg && reg <= a + get_arg_B(i); break;
      case OP_TFORCALL: sets = reg >= a + 2; break;
      case OP_CALL:
      case OP_TAILCALL: sets = reg >= a; break;
      case OP_JMP: {
        int destination = pc + 1 + get_arg_sBx(i);
        if (pc < destination && destination <= last_pc && destination > jump_target)
          jump_target = destination;
        break;
      }
      default: sets = op < OPCODE_COUNT && sets_A_mode(op) && reg == a; break;
    }
    if (sets) setter = filter_setter(pc, jump_target);
  }
  return setter;
}

const char *register_kind(const Prototype *p, int last_pc, int reg, const char **name);

// The name of an RK operand used as a key: a string constant, or a register holding one.
const char *key_name(const Prototype *p, int pc, int operand) {
  if (is_constant_operand(operand)) {
    const Value *k = &p->constants[constant_index(operand)];
    if (is_string(k)) return value_chars(k);
  } else {
    const char *name;
    const char *kind = register_kind(p, pc, operand, &name);
    if (kind != nullptr && kind[0] == 'c') return name;  // "constant"
  }
  return "?";
}

// Indexing the table named _ENV is how the compiler reaches a global.
const char *indexed_kind(const char *table_name) {
  return table_name != nullptr && std::strcmp(table_name, "_ENV") == 0 ? "global" : "field";
}

// What register reg holds at last_pc: its kind ("local", "global", ...) and, in name, its
// name; null when the bytecode does not tell.
const char *register_kind(const Prototype *p, int last_pc, int reg, const char **name) {
  *name = kezF_getlocalname(p, reg + 1, last_pc);
  if (*name != nullptr) return "local";
  int pc = find_setter(p, last_pc, reg);
  if (pc == -1) return nullptr;
  Instruction i = p->code[pc];
  switch (get_opcode(i)) {
    case OP_MOVE: {
      int b = get_arg_B(i);
      if (b < get_arg_A(i)) return register_kind(p, pc, b, name);  // the value came from b
      return nullptr;
    }
    case OP_GETTABUP:
      *name = key_name(p, pc, get_arg_C(i));
      return indexed_kind(upvalue_name(p, get_arg_B(i)));
    case OP_GETTABLE:
      *name = key_name(p, pc, get_arg_C(i));
      return indexed_kind(kezF_getlocalname(p, get_arg_B(i) + 1, pc));
    case OP_GETUPVAL: *name = upvalue_name(p, get_arg_B(i)); return "upvalue";
    case OP_LOADK:
    case OP_LOADKX: {
      int index = get_opcode(i) == OP_LOADK ? get_arg_Bx(i) : get_arg_Ax(p->code[pc + 1]);
      if (!is_string(&p->constants[index])) return nullptr;
      *name = value_chars(&p->constants[index]);
      return "constant";
    }
    case OP_SELF: *name = key_name(p, pc, get_arg_C(i)); return "method";
    default: return nullptr;
  }
}

// The metamethod event an instruction calls when it is not a plain call.
MetaEvent event_of(OpCode op) {
  switch (op) {
    case OP_SETTABUP:
    case OP_SETTABLE: return MM_NEWINDEX;
    case OP_UNM: return MM_UNM;
    case OP_BNOT: return MM_BNOT;
    case OP_LEN: return MM_LEN;
    case OP_CONCAT: return MM_CONCAT;
    case OP_EQ: return MM_EQ;
    case OP_LT: return MM_LT;
    case OP_LE: return MM_LE;
    default:
      if (op >= OP_ADD && op <= OP_SHR) return static_cast<MetaEvent>(MM_ADD + (op - OP_ADD));
      return MM_INDEX;  // SELF, GETTABUP, GETTABLE
  }
}

// The name of the function the script frame caller is calling, from its current instruction.
const char *called_function_kind(const CallFrame *caller, const char **name) {
  if (caller->call_status & FRAME_HOOKED) {
    *name = "?";
    return "hook";
  }
  const Prototype *p = frame_proto(caller);
  int pc = current_pc(caller);
  Instruction i = p->code[pc];
  switch (get_opcode(i)) {
    case OP_CALL:
    case OP_TAILCALL: return register_kind(p, pc, get_arg_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    default: *name = kezT_eventname[event_of(get_opcode(i))]; return "metamethod";
  }
}

// A tail call replaced its caller, and a host caller has no instruction to read.
const char *function_kind(const CallFrame *frame, const char **name) {
  if (frame == nullptr || (frame->call_status & FRAME_TAIL_CALL) ||
      !is_script_frame(frame->previous))
    return nullptr;
  return called_function_kind(frame->previous, name);
}

// The upvalue of the running closure whose cell holds o, or null.
const char *upvalue_kind(const CallFrame *frame, const Value *o, const char **name) {
  const ScriptClosure *cl = as_script_closure(frame->func);
  for (int i = 0; i < cl->upvalue_count; i++) {
    if (cl->upvalues[i]->value_ptr == o) {
      *name = upvalue_name(cl->proto, i);
      return "upvalue";
    }
  }
  return nullptr;
}

// The register of the frame that o is, or -1. The slots are compared one by one: o may point
// anywhere (a table slot, a constant), and only pointers into the same array are ordered.
int register_of(const CallFrame *frame, const Value *o) {
  const Value *base = frame->u.script.base;
  for (const Value *p = base; p < frame->top; p++)
    if (p == o) return static_cast<int>(p - base);
  return -1;
}

// " (kind 'name')" naming where a value lives, for the messages, or "". Only a running
// script function has the debug information to say it.
const char *variable_info(kez_State *L, const Value *o) {
  const CallFrame *frame = L->frame;
  if (!is_script_frame(frame)) return "";
  const char *name = nullptr;
  const char *kind = upvalue_kind(frame, o, &name);
  if (kind == nullptr) {
    int reg = register_of(frame, o);
    if (reg >= 0) kind = register_kind(frame_proto(frame), current_pc(frame), reg, &name);
  }
  return kind != nullptr ? kezO_pushfstring(L, message::VARIABLE, kind, name) : "";
}

}  // namespace

// ---- Raising errors ---------------------------------------------------------------------

const char *kezG_addinfo(kez_State *L, const char *msg, KString *src, int line) {
  char chunk[KEZ_ID_SIZE];
  if (src != nullptr)
    kezO_chunkid(chunk, string_chars(src), KEZ_ID_SIZE);
  else
    std::strcpy(chunk, "?");
  return kezO_pushfstring(L, message::POSITION, chunk, line, msg);
}

void kezG_runerror(kez_State *L, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *message = kezO_pushvfstring(L, format, args);
  va_end(args);
  const CallFrame *frame = L->frame;
  if (is_script_frame(frame))
    kezG_addinfo(L, message, frame_proto(frame)->source, current_line(frame));
  kezG_errormsg(L);
}

// The value on the top is the error object. A message handler (error_handler) belongs to a
// protected call and transforms the value before the raise, while the failing calls are still
// on the stack for it to inspect; without one the value goes as it is. An error inside the
// handler comes back here and calls the handler again, until the host-call limit turns the
// recursion into KEZ_STATUS_HANDLER_ERROR.
void kezG_errormsg(kez_State *L) {
  if (L->error_handler != 0) {
    Value *handler = restore_stack(L, L->error_handler);
    copy_value(L->top, L->top - 1);  // the error value moves up: EXTRA_STACK covers it
    copy_value(L->top - 1, handler);
    L->top++;
    kezD_callnoyield(L, L->top - 2, 1);
  }
  kezD_throw(L, KEZ_STATUS_RUNTIME_ERROR);
}

// o often points into the stack, which naming it may move (the name is pushed as a string):
// everything read from o is read before.
void kezG_typeerror(kez_State *L, const Value *o, const char *operation) {
  const char *type = type_name(basic_type(o));
  const char *info = variable_info(L, o);
  kezG_runerror(L, message::TYPE, operation, type, info);
}

void kezG_concaterror(kez_State *L, const Value *a, const Value *b) {
  if (is_string(a) || is_number(a)) a = b;
  kezG_typeerror(L, a, operation::CONCATENATE);
}

void kezG_opinterror(kez_State *L, const Value *a, const Value *b, const char *message) {
  kez_Number n;
  if (!to_number(a, &n)) b = a;  // blame the operand that is not a number
  kezG_typeerror(L, b, message);
}

void kezG_tointerror(kez_State *L, const Value *a, const Value *b) {
  kez_Integer i;
  if (!kezV_tointeger(a, &i, TOINT_EXACT)) b = a;
  const char *info = variable_info(L, b);
  kezG_runerror(L, message::NO_INTEGER, info);
}

// Both userdata kinds read "userdata", so they compare as one type here.
void kezG_ordererror(kez_State *L, const Value *a, const Value *b) {
  const char *t1 = type_name(basic_type(a));
  const char *t2 = type_name(basic_type(b));
  if (std::strcmp(t1, t2) == 0) kezG_runerror(L, message::COMPARE_SAME, t1);
  kezG_runerror(L, message::COMPARE, t1, t2);
}

// ---- Hooks ------------------------------------------------------------------------------

namespace {

// A line event is due on entering a function, on a jump backwards (or a repeated
// instruction), and when the line changes. old_pc may belong to another function after an
// error unwound to this one; then the line counts as new.
bool line_event_due(const kez_State *L, const Prototype *p, int npc, int new_line) {
  const Instruction *pc = L->frame->u.script.saved_pc;
  if (npc == 0) return true;
  const Instruction *old = L->old_pc;
  if (old <= p->code || old > p->code + p->code_size) return true;
  return pc <= old || new_line != line_at(p, pc_index(p, old));
}

}  // namespace

void kezG_traceexec(kez_State *L) {
  CallFrame *frame = L->frame;
  u8 mask = L->hook_mask;
  bool count_due = --L->hook_count == 0 && (mask & KEZ_MASK_COUNT);
  if (count_due)
    L->hook_count = L->base_hook_count;
  else if (!(mask & KEZ_MASK_LINE))
    return;
  if (frame->call_status & FRAME_HOOK_YIELD) {  // the hook ran before the yield already
    frame->call_status &= static_cast<u8>(~FRAME_HOOK_YIELD);
    return;
  }
  if (count_due) kezD_hook(L, KEZ_HOOK_COUNT, -1);
  if (mask & KEZ_MASK_LINE) {
    const Prototype *p = frame_proto(frame);
    int npc = current_pc(frame);
    int new_line = line_at(p, npc);
    if (line_event_due(L, p, npc, new_line)) kezD_hook(L, KEZ_HOOK_LINE, new_line);
  }
  L->old_pc = frame->u.script.saved_pc;
  if (L->status == KEZ_STATUS_YIELD) {  // the hook yielded: this instruction runs at resume
    if (count_due) L->hook_count = 1;   // and its count hook fires again first
    frame->u.script.saved_pc--;
    frame->call_status |= FRAME_HOOK_YIELD;
    frame->func = L->top - 1;
    kezD_throw(L, KEZ_STATUS_YIELD);
  }
}

KEZ_API void kez_sethook(kez_State *L, kez_Hook func, int mask, int count) {
  if (func == nullptr || mask == 0) {
    func = nullptr;
    mask = 0;
  }
  if (is_script_frame(L->frame)) L->old_pc = L->frame->u.script.saved_pc;
  L->hook = func;
  L->base_hook_count = count;
  L->hook_count = count;
  L->hook_mask = static_cast<u8>(mask);
}

KEZ_API kez_Hook kez_gethook(kez_State *L) { return L->hook; }
KEZ_API int kez_gethookmask(kez_State *L) { return L->hook_mask; }
KEZ_API int kez_gethookcount(kez_State *L) { return L->base_hook_count; }

// ---- Call levels and function information -----------------------------------------------

namespace {

void set_source_info(kez_Debug *ar, const Value *func) {
  if (is_script_closure(func)) {
    const Prototype *p = as_script_closure(func)->proto;
    ar->source = p->source != nullptr ? string_chars(p->source) : "=?";
    ar->linedefined = p->line_defined;
    ar->lastlinedefined = p->last_line_defined;
    ar->what = p->line_defined == 0 ? "main" : "Kez";
  } else {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  }
  kezO_chunkid(ar->short_src, ar->source, KEZ_ID_SIZE);
}

void set_parameter_info(kez_Debug *ar, const Value *func) {
  if (is_script_closure(func)) {
    const ScriptClosure *cl = as_script_closure(func);
    ar->nups = cl->upvalue_count;
    ar->isvararg = static_cast<char>(cl->proto->vararg_flag);
    ar->nparams = cl->proto->param_count;
  } else {
    ar->nups = is_host_closure(func) ? as_host_closure(func)->upvalue_count : 0;
    ar->isvararg = 1;
    ar->nparams = 0;
  }
}

// Fills the fields of every letter but 'f' and 'L'; 0 when a letter is unknown.
int fill_info(const char *what, kez_Debug *ar, const Value *func, const CallFrame *frame) {
  int result = 1;
  for (; *what; what++) {
    switch (*what) {
      case 'S': set_source_info(ar, func); break;
      case 'l':
        ar->currentline = frame != nullptr && is_script_frame(frame) ? current_line(frame) : -1;
        break;
      case 'u': set_parameter_info(ar, func); break;
      case 't':
        ar->istailcall =
            frame != nullptr ? static_cast<char>(frame->call_status & FRAME_TAIL_CALL) : 0;
        break;
      case 'n':
        ar->namewhat = function_kind(frame, &ar->name);
        if (ar->namewhat == nullptr) {
          ar->namewhat = "";
          ar->name = nullptr;
        }
        break;
      case 'L':
      case 'f': break;
      default: result = 0;
    }
  }
  return result;
}

// Pushes a table with every line that has code as a key (value true), or nil for a host
// function.
void push_active_lines(kez_State *L, const Value *func) {
  if (!is_script_closure(func)) {
    set_nil(L->top);
    kezD_inctop(L);
    return;
  }
  const Prototype *p = as_script_closure(func)->proto;
  Table *t = kezH_new(L);
  set_object(L->top, t);
  kezD_inctop(L);
  Value yes;
  set_boolean(&yes, true);
  for (int i = 0; i < p->lineinfo_size; i++) kezH_setint(L, t, p->lineinfo[i], &yes);
}

// Removes the slot at offset from the stack, moving the values above it down.
void remove_slot(kez_State *L, ptrdiff_t offset) {
  for (Value *p = restore_stack(L, offset); p + 1 < L->top; p++) copy_value(p, p + 1);
  L->top--;
}

}  // namespace

KEZ_API int kez_getstack(kez_State *L, int level, kez_Debug *ar) {
  if (level < 0) return 0;
  CallFrame *frame = L->frame;
  for (; level > 0 && frame != &L->base_frame; frame = frame->previous) level--;
  if (level != 0 || frame == &L->base_frame) return 0;
  ar->call_frame = frame;
  return 1;
}

KEZ_API int kez_getinfo(kez_State *L, const char *what, kez_Debug *ar) {
  swap_suspended_func(L);
  const CallFrame *frame = nullptr;
  const Value *func;
  bool from_top = *what == '>';  // the function on the top, which has no activation
  if (from_top) {
    what++;
    func = L->top - 1;
  } else {
    frame = ar->call_frame;
    func = frame->func;
  }
  int result = fill_info(what, ar, func, frame);
  ptrdiff_t func_offset = save_stack(L, func);  // pushing may move the stack
  if (std::strchr(what, 'f')) push_value(L, func);
  swap_suspended_func(L);
  // The function given on the top is popped only now: it stays anchored on the stack while
  // the table of lines is built, in case that allocation runs an emergency collection.
  if (std::strchr(what, 'L')) push_active_lines(L, restore_stack(L, func_offset));
  if (from_top) remove_slot(L, func_offset);
  return result;
}

// ---- Locals -----------------------------------------------------------------------------

namespace {

constexpr char NAME_VARARG[] = "(*vararg)";
constexpr char NAME_TEMPORARY[] = "(*temporary)";

// The extra argument -n of a vararg frame, which lies between the function and its base.
const char *find_vararg(const CallFrame *frame, int n, Value **slot) {
  int fixed = frame_proto(frame)->param_count;
  if (n >= static_cast<int>(frame->u.script.base - frame->func) - fixed) return nullptr;
  *slot = frame->func + fixed + n;
  return NAME_VARARG;
}

// The name and slot of local n of a frame: a named local, else a temporary while the slot is
// in use by the frame.
const char *find_local(kez_State *L, const CallFrame *frame, int n, Value **slot) {
  const char *name = nullptr;
  Value *base;
  if (is_script_frame(frame)) {
    if (n < 0) return find_vararg(frame, -n, slot);
    base = frame->u.script.base;
    name = kezF_getlocalname(frame_proto(frame), n, current_pc(frame));
  } else {
    base = frame->func + 1;
  }
  if (name == nullptr) {
    const Value *limit = frame == L->frame ? L->top : frame->next->func;
    if (n < 1 || limit - base < n) return nullptr;
    name = NAME_TEMPORARY;
  }
  *slot = base + (n - 1);
  return name;
}

}  // namespace

KEZ_API const char *kez_getlocal(kez_State *L, const kez_Debug *ar, int n) {
  swap_suspended_func(L);
  const char *name = nullptr;
  if (ar == nullptr) {  // the parameters of the function on the top
    const Value *top = L->top - 1;
    if (is_script_closure(top)) name = kezF_getlocalname(as_script_closure(top)->proto, n, 0);
  } else {
    Value *slot = nullptr;
    name = find_local(L, ar->call_frame, n, &slot);
    if (name != nullptr) push_value(L, slot);
  }
  swap_suspended_func(L);
  return name;
}

KEZ_API const char *kez_setlocal(kez_State *L, const kez_Debug *ar, int n) {
  swap_suspended_func(L);
  Value *slot = nullptr;
  const char *name = find_local(L, ar->call_frame, n, &slot);
  if (name != nullptr) {
    L->top--;
    copy_value(slot, L->top);
  }
  swap_suspended_func(L);
  return name;
}
