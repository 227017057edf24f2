// compile_fixture.h - compiling source text in the unit tests, and reading the result: a
// protected compile like the loader's, and a disassembler that writes instructions as text.
#ifndef ZORP_TESTS_SCRIPT_COMPILE_FIXTURE_H
#define ZORP_TESTS_SCRIPT_COMPILE_FIXTURE_H

#include <string>

#include "compiler/parser.h"
#include "core/func.h"
#include "core/opcodes.h"
#include "core_fixture.h"

struct TextReader {
  const char *text;
  size_t length;
};

inline const char *text_reader(kez_State *, void *data, size_t *size) {
  TextReader *r = static_cast<TextReader *>(data);
  if (r->length == 0) return nullptr;
  *size = r->length;
  r->length = 0;
  return r->text;
}

// The outcome of compiling one chunk named "=test" (so messages start with "test:").
struct Compiled {
  int status = KEZ_STATUS_OK;
  std::string message;        // the error message when status is not OK
  Prototype *main = nullptr;  // valid while the closure stays on the stack (until release)
};

// Compiles source as the loader does: protected, with the load's buffer and lists freed
// whatever happens. On success the closure stays on the stack until release_compiled.
inline Compiled compile(kez_State *L, const std::string &source) {
  Compiled result;
  TextReader reader = {source.data(), source.size()};
  InputStream stream;
  ScratchBuffer buffer;
  ParserLists lists;
  kezZ_init(L, &stream, text_reader, &reader);
  kezZ_initbuffer(&buffer);
  kezY_initlists(&lists);
  ptrdiff_t old_top = save_stack(L, L->top);  // the stack may move while compiling
  ScriptClosure *cl = nullptr;
  result.status = run_protected(L, [&](kez_State *state) {
    int first = kezZ_getc(&stream);
    cl = kezY_parser(state, &stream, &buffer, &lists, "=test", first);
    kezF_initupvals(state, cl);
  });
  kezZ_freebuffer(L, &buffer);
  kezY_freelists(L, &lists);
  if (result.status != KEZ_STATUS_OK) {
    result.message = top_text(L);
    L->top = restore_stack(L, old_top);
  } else {
    result.main = cl->proto;
  }
  return result;
}

inline void release_compiled(kez_State *L) { L->top--; }

// ---- Disassembly ------------------------------------------------------------------------------

inline std::string constant_text(const Value *k) {
  char buffer[MAX_NUMBER_TEXT];
  switch (basic_type(k)) {
    case KEZ_TYPE_NIL: return "nil";
    case KEZ_TYPE_BOOLEAN: return k->payload.boolean ? "true" : "false";
    case KEZ_TYPE_NUMBER:
      return std::string(buffer, static_cast<size_t>(kezO_numbertext(k, buffer)));
    case KEZ_TYPE_STRING: return "\"" + std::string(value_chars(k), value_length(k)) + "\"";
    default: return "?";
  }
}

inline std::string k_operand(const Prototype *p, int index) {
  if (index < 0 || index >= p->constant_count) return "K(bad)";
  return "K(" + constant_text(&p->constants[index]) + ")";
}

// A B or C operand: RK operands that name a constant show its value.
inline std::string operand_text(const Prototype *p, OperandMode mode, int x) {
  if (mode == OPERAND_RK && is_constant_operand(x)) return " " + k_operand(p, constant_index(x));
  return " " + std::to_string(x);
}

// One instruction as "NAME A B C": operands the opcode does not use are left out, jump
// offsets are shown as their absolute target "->pc", and constants as K(value).
inline std::string instruction_text(const Prototype *p, int pc) {
  Instruction i = p->code[pc];
  OpCode op = get_opcode(i);
  if (op >= OPCODE_COUNT) return "?";
  std::string text = kezP_opnames[op];
  switch (op_format(op)) {
    case FORMAT_ABC:
      text += " " + std::to_string(get_arg_A(i));
      if (b_mode(op) != OPERAND_UNUSED) text += operand_text(p, b_mode(op), get_arg_B(i));
      if (c_mode(op) != OPERAND_UNUSED) text += operand_text(p, c_mode(op), get_arg_C(i));
      break;
    case FORMAT_ABX:
      text += " " + std::to_string(get_arg_A(i));
      if (b_mode(op) == OPERAND_RK)
        text += " " + k_operand(p, get_arg_Bx(i));
      else if (b_mode(op) != OPERAND_UNUSED)
        text += " " + std::to_string(get_arg_Bx(i));
      break;
    case FORMAT_ASBX:
      text += " " + std::to_string(get_arg_A(i)) + " ->" + std::to_string(pc + 1 + get_arg_sBx(i));
      break;
    case FORMAT_AX: text += " " + std::to_string(get_arg_Ax(i)); break;
  }
  return text;
}

// The instructions from pc `from` on, joined by "; ".
inline std::string listing(const Prototype *p, int from = 0) {
  std::string text;
  for (int pc = from; pc < p->code_size; pc++) {
    if (pc > from) text += "; ";
    text += instruction_text(p, pc);
  }
  return text;
}

#endif
