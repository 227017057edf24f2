// The instruction checks of precompiled chunks: every chunk the compiler writes passes, each
// rule refuses what it names with its message, chunks with one instruction or one field
// changed are either refused or run without leaving the interpreter's arrays (the sanitizer
// builds are what makes that a real check), and the instructions check at run time what the
// verifier cannot prove.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "chunk_fixture.h"
#include "core/opcodes.h"

namespace {

// ---- Chunks the compiler writes ----------------------------------------------------------------

bool has_suffix(const Bytes &name, const char *suffix) {
  size_t n = std::strlen(suffix);
  return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The scripts (.kez) and chunks (.kzc) of a directory of the source tree, in name order.
std::vector<Bytes> scripts_in(const char *dir) {
  Bytes path = Bytes(KEZ_SOURCE_DIR) + dir;
  std::vector<Bytes> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *entry = readdir(d))
      if (has_suffix(entry->d_name, ".kez") || has_suffix(entry->d_name, ".kzc"))
        names.push_back(path + "/" + entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  CHECK_MSG(!names.empty(), "no scripts in %s", path.c_str());
  return names;
}

// Compiled as text, dumped with and without debug information and loaded back; or, for a
// precompiled chunk, loaded as it is. Returns whether the source compiled (or the chunk's
// structure was sound).
bool check_chunks_of(const Bytes &content, const Bytes &what) {
  TestState s;
  if (!content.empty() && content[0] == KEZ_SIGNATURE[0]) {
    // Damaged on purpose, like text that does not compile: the reader refuses its structure.
    Bytes message = load_message(s.L, content);
    if (message == bad_chunk("corrupted") || message == bad_chunk("truncated")) return false;
    CHECK_MSG(message == "(loaded)", "%s: %s", what.c_str(), message.c_str());
    return true;
  }
  if (load(s.L, content, "=chunk", "t") != KEZ_STATUS_OK) return false;
  for (int strip = 0; strip <= 1; strip++) {
    Bytes message = load_message(s.L, dump_top(s.L, strip));
    CHECK_MSG(message == "(loaded)", "%s, strip %d: %s", what.c_str(), strip, message.c_str());
  }
  return true;
}

Bytes numbered_list(int items) {
  Bytes source = "return {";
  for (int i = 0; i < items; i++) source += std::to_string(i) + ",";
  return source + "}";
}

TEST(every_chunk_the_compiler_writes_verifies) {
  // The fuzz corpus holds text that does not compile on purpose; everything else must.
  const struct {
    const char *dir;
    bool all_compile;
  } dirs[] = {{"/tests/scripts", true}, {"/tests/fuzz/corpus", false}, {"/bench", true}};
  for (const auto &d : dirs)
    for (const Bytes &path : scripts_in(d.dir))
      CHECK_MSG(check_chunks_of(read_file(path), path) || !d.all_compile, "%s", path.c_str());
  // Operands at the edges of their fields: a list of more than 511 batches (SETLIST with
  // EXTRAARG), more constants than LOADK reaches (LOADKX), a frame of 254 registers (200
  // locals, the most there may be, and a call with 53 arguments).
  Bytes locals = "local v1";
  for (int i = 2; i <= 200; i++) locals += ", v" + std::to_string(i);
  Bytes call = " = 1, 2 return select(1";
  for (int i = 2; i <= 53; i++) call += ", " + std::to_string(i);
  const Bytes generated[] = {numbered_list(512 * SETLIST_BATCH), numbered_list(MAX_ARG_BX + 2),
                             locals + call + ")"};
  for (const Bytes &source : generated)
    CHECK(check_chunks_of(source, source.substr(0, 40)));
}

// ---- Refusals -----------------------------------------------------------------------------------

// The first program of the table below, and the main function's code as the compiler makes it
// (instruction: opcode A B C):
//    1 NEWTABLE 0 3 1     2-4 LOADK        5 SETTABLE 0 259 260   6 SETLIST 0 3 1
//   12 FORPREP 3 (to 15) 14 ADD 1 1 7     15 FORLOOP 3 (to 13)   22 GETTABUP 3 0 265
//   23 MOVE 4 0          24 CALL 3 2 4    25 JMP (to 34)         29 CALL 9 2 2
//   33 CONCAT 2 8 12     34 TFORCALL 3 2  35 TFORLOOP 5          38 CLOSURE 4 0
//   41 SELF 5 3 271      50 CALL 7 4 0    51 SETLIST 4 0 1       52 LT 0 256 1, 53 JMP
//   80 RETURN 7 7        81 RETURN 0 1
// The frame has 13 registers, the function 24 constants, 1 upvalue and 1 nested function, on
// line 7, whose first instruction is GETTABLE 2 0 256 in a frame of 4.
const char TABLE_PROGRAM[] =
    "local t = {10, 20, 30, n = 3}\n"
    "local sum, s = 0, ''\n"
    "for i = 1, #t do sum = sum + t[i] end\n"
    "for i = 3, 1, -1.5 do sum = sum - i end\n"
    "for k, v in pairs(t) do s = s .. tostring(k) .. '=' .. v .. ';' end\n"
    "local obj = {value = 5}\n"
    "function obj:get(d) return self.value + (d or 0) end\n"
    "local u = {obj:get(1), obj:get(), select('#', 1, 2)}\n"
    "if sum > 10 and not (sum <= 0) or sum == 7 then sum = sum // 2 % 7 else sum = -sum end\n"
    "local bits = (sum & 0xF | 3 ~ 1) << 2 >> 1\n"
    "local x = 2 ^ 3 / 4 * sum - bits\n"
    "counter = (counter or 0) + 1\n"
    "return sum, s, #u, x, ~bits, counter\n";

struct Edit {
  int pc;  // counted from 1, as in the messages; 0: no edit
  Instruction word;
};

Instruction jump_word(OpCode op, int a, int from, int to) {  // from and to counted from 1
  return create_ABx(op, a, to - (from + 1) + MAX_ARG_SBX);
}

TEST(each_rule_refuses_with_its_message) {
  const Bytes main = " of the main function in";
  const struct {
    int function;  // 0: the main function, 1: its nested function
    Edit edit, second;
    Bytes reason;
  } cases[] = {
      {0, {23, create_ABC(OP_MOVE, 4, 13, 0)}, {},
       "register 13 outside a frame of 13 at instruction 23 (MOVE)" + main},
      {0, {23, create_ABC(OP_LOADNIL, 4, 9, 0)}, {},
       "register 13 outside a frame of 13 at instruction 23 (LOADNIL)" + main},
      {0, {2, create_ABx(OP_LOADK, 1, 24)}, {},
       "constant 24 outside 24 constants at instruction 2 (LOADK)" + main},
      {0, {14, create_ABC(OP_ADD, 1, 1, rk_constant(24))}, {},
       "constant 24 outside 24 constants at instruction 14 (ADD)" + main},
      {0, {22, create_ABC(OP_GETTABUP, 3, 1, 265)}, {},
       "upvalue 1 outside 1 upvalues at instruction 22 (GETTABUP)" + main},
      {0, {38, create_ABx(OP_CLOSURE, 4, 1)}, {},
       "function 1 outside 1 nested functions at instruction 38 (CLOSURE)" + main},
      {0, {25, jump_word(OP_JMP, 0, 25, 82)}, {},
       "jump to 82 outside instructions 1 to 81 at instruction 25 (JMP)" + main},
      {0, {15, jump_word(OP_FORLOOP, 3, 15, 0)}, {},
       "jump to 0 outside instructions 1 to 81 at instruction 15 (FORLOOP)" + main},
      {0, {25, jump_word(OP_JMP, 0, 25, 51)}, {},
       "jump to 51, which takes open results at instruction 25 (JMP)" + main},
      {0, {25, jump_word(OP_JMP, 14, 25, 34)}, {},
       "register 13 outside a frame of 13 at instruction 25 (JMP)" + main},
      {0, {23, create_ABC(static_cast<OpCode>(50), 4, 0, 0)}, {},
       "unknown opcode 50 at instruction 23" + main},
      {0, {23, create_Ax(OP_EXTRAARG, 0)}, {},
       "EXTRAARG after neither LOADKX nor SETLIST at instruction 23 (EXTRAARG)" + main},
      {0, {2, create_ABx(OP_LOADKX, 1, 0)}, {},
       "no EXTRAARG after it at instruction 2 (LOADKX)" + main},
      {0, {2, create_ABx(OP_LOADKX, 1, 0)}, {3, create_Ax(OP_EXTRAARG, 24)},
       "constant 24 outside 24 constants at instruction 2 (LOADKX)" + main},
      {0, {6, create_ABC(OP_SETLIST, 0, 3, 0)}, {},
       "no EXTRAARG after it at instruction 6 (SETLIST)" + main},
      {0, {6, create_ABC(OP_SETLIST, 0, 3, 0)}, {7, create_Ax(OP_EXTRAARG, 0)},
       "list batch 0 at instruction 6 (SETLIST)" + main},
      {0, {6, create_ABC(OP_SETLIST, 0, 13, 1)}, {},
       "register 13 outside a frame of 13 at instruction 6 (SETLIST)" + main},
      {0, {53, create_ABC(OP_MOVE, 0, 0, 0)}, {},
       "no JMP after a test at instruction 52 (LT)" + main},
      {0, {35, create_ABC(OP_MOVE, 0, 0, 0)}, {},
       "no TFORLOOP after TFORCALL at instruction 34 (TFORCALL)" + main},
      {0, {34, create_ABC(OP_TFORCALL, 3, 0, 8)}, {},
       "register 13 outside a frame of 13 at instruction 34 (TFORCALL)" + main},
      {0, {12, jump_word(OP_FORPREP, 11, 12, 15)}, {},
       "register 13 outside a frame of 13 at instruction 12 (FORPREP)" + main},
      {0, {23, create_ABC(OP_LOADBOOL, 4, 2, 0)}, {},
       "boolean 2 at instruction 23 (LOADBOOL)" + main},
      {0, {1, create_ABC(OP_NEWTABLE, 0, 232, 1)}, {},
       "table size 232 above 231 at instruction 1 (NEWTABLE)" + main},
      {0, {33, create_ABC(OP_CONCAT, 2, 12, 12)}, {},
       "concatenation of registers 12 to 12 at instruction 33 (CONCAT)" + main},
      {0, {41, create_ABC(OP_SELF, 12, 3, 271)}, {},
       "register 13 outside a frame of 13 at instruction 41 (SELF)" + main},
      {0, {24, create_ABC(OP_CALL, 3, 11, 4)}, {},
       "register 13 outside a frame of 13 at instruction 24 (CALL)" + main},
      {0, {29, create_ABC(OP_CALL, 9, 2, 6)}, {},
       "register 13 outside a frame of 13 at instruction 29 (CALL)" + main},
      {0, {80, create_ABC(OP_RETURN, 7, 8, 0)}, {},
       "register 13 outside a frame of 13 at instruction 80 (RETURN)" + main},
      {0, {24, create_ABC(OP_CALL, 3, 0, 4)}, {},
       "no open results before it at instruction 24 (CALL)" + main},
      {0, {51, create_ABC(OP_SETLIST, 7, 0, 1)}, {},
       "open results from register 7, below 8 at instruction 51 (SETLIST)" + main},
      {0, {29, create_ABC(OP_CALL, 9, 2, 0)}, {},
       "open results the next instruction does not take at instruction 29 (CALL)" + main},
      {0, {81, create_ABC(OP_MOVE, 0, 0, 0)}, {}, "no RETURN at the end in the main function of"},
      {1, {1, create_ABC(OP_GETTABLE, 4, 0, 256)}, {},
       "register 4 outside a frame of 4 at instruction 1 (GETTABLE) of the function at line 7 in"},
  };
  for (const auto &c : cases) {
    TestState s;
    CHECK_EQ(load(s.L, TABLE_PROGRAM, "=chunk", "t"), KEZ_STATUS_OK);
    Prototype *p = c.function == 0 ? top_proto(s.L) : top_proto(s.L)->children[0];
    for (const Edit &e : {c.edit, c.second})
      if (e.pc != 0) p->code[e.pc - 1] = e.word;
    Bytes message = load_message(s.L, dump_top(s.L, 0));
    CHECK_MSG(message == bad_chunk(c.reason), "%s: %s", c.reason.c_str(), message.c_str());
  }
}

// The debug interface finds a running function's locals by counting the active ones.
TEST(local_variable_information_the_debug_interface_cannot_use_is_refused) {
  const struct {
    const char *what;
    void (*edit)(Prototype *p);
    Bytes reason;
  } cases[] = {
      {"all active at once",
       [](Prototype *p) {
         for (int i = 0; i < p->locvar_count; i++) {
           p->locvars[i].start_pc = 0;
           p->locvars[i].end_pc = p->code_size;
         }
       },
       "14 local variables active at once in a frame of 13 in the main function of"},
      {"out of order",
       [](Prototype *p) { p->locvars[1].start_pc = p->locvars[0].start_pc - 1; },
       "local variable 2 out of scope order in the main function of"},
      {"overlapping",
       [](Prototype *p) { p->locvars[1].end_pc = p->locvars[0].end_pc + 1; },
       "local variable 2 out of scope order in the main function of"},
  };
  for (const auto &c : cases) {
    TestState s;
    CHECK_EQ(load(s.L, TABLE_PROGRAM, "=chunk", "t"), KEZ_STATUS_OK);
    c.edit(top_proto(s.L));
    Bytes message = load_message(s.L, dump_top(s.L, 0));
    CHECK_MSG(message == bad_chunk(c.reason), "%s: %s", c.what, message.c_str());
  }
}

// ---- Mutants ------------------------------------------------------------------------------------

const char *const PROGRAMS[] = {
    TABLE_PROGRAM,  // tables, loops, strings, methods, arithmetic and comparisons
    // Closures, upvalues, varargs, calls, tail calls, goto and the other loops.
    "local function outer(...)\n"
    "  local n = select('#', ...)\n"
    "  local acc = 0\n"
    "  local function add(v) acc = acc + v return acc end\n"
    "  for i = 1, n do\n"
    "    local captured = i\n"
    "    add((function() return captured end)())\n"
    "    if i == 2 then break end\n"
    "  end\n"
    "  do local a, b, c; a = b end\n"
    "  return add(n), ...\n"
    "end\n"
    "local function tail(n) if n > 0 then return tail(n - 1) end return 'done' end\n"
    "local r = {outer(1, 2, 3)}\n"
    "local ok, err = pcall(error, 'boom')\n"
    "local w = 0\n"
    "while w < 5 do w = w + 1 if w == 3 then goto skip end ::skip:: end\n"
    "repeat local z = w w = z - 1 until w <= 0\n"
    "return tail(10), r[1], ok, err, w, {...}\n",
    // Metamethods of every kind the interpreter calls.
    "local mt = {__index = function(t, k) return k .. '!' end,\n"
    "  __add = function(a, b) return 1 end, __concat = function(a, b) return 'c' end,\n"
    "  __len = function() return 9 end, __eq = function() return true end,\n"
    "  __lt = function() return true end, __le = function() return false end,\n"
    "  __call = function(self, x) return x end, __newindex = function() end}\n"
    "local a, b = setmetatable({}, mt), setmetatable({}, mt)\n"
    "a.field = 1\n"
    "return a.key, a + b, a .. 's', #a, a == b, a < b, a <= b, a(4)\n",
};

constexpr unsigned MUTATION_SEED = 20261231;
constexpr int MUTANTS_PER_INSTRUCTION = 6;
constexpr int HOOK_INTERVAL = 100;
constexpr int HOOK_CALLS_ALLOWED = 20;  // so a mutant runs at most 2000 instructions
constexpr size_t MUTANT_HEAP_LIMIT = 16u << 20;

int hook_calls = 0;

void count_hook(kez_State *L, kez_Debug *) {
  if (++hook_calls > HOOK_CALLS_ALLOWED) {
    kez_pushliteral(L, "instruction limit");
    kez_error(L);
  }
}

// Every prototype of the tree, parents first.
void collect(Prototype *p, std::vector<Prototype *> *out) {
  out->push_back(p);
  for (int i = 0; i < p->child_count; i++) collect(p->children[i], out);
}

// Changes one field of an instruction to a value at one of the bounds of its function, or its
// opcode to any other number.
class Mutator {
 public:
  Mutator() : random_(MUTATION_SEED) {}

  Instruction mutate(const Prototype *p, int pc) {
    Instruction i = p->code[pc];
    const int bounds[] = {0, 1, 2, p->frame_size - 1, p->frame_size, p->frame_size + 1,
                          p->constant_count - 1, p->constant_count, p->upvalue_desc_count,
                          p->child_count, MAX_ARG_A, MAX_ARG_BC};
    int value = bounds[below(std::size(bounds))];
    int operand = below(2) ? value : rk_constant(value);
    // Jump targets: before the code, its first and last instruction, past its end, anywhere.
    const int targets[] = {-1, 0, p->code_size - 1, p->code_size,
                           static_cast<int>(below(p->code_size))};
    switch (below(6)) {
      case 0: set_opcode(i, static_cast<OpCode>(below(1 << SIZE_OP))); break;
      case 1: set_arg_A(i, value); break;
      case 2: set_arg_B(i, operand); break;
      case 3: set_arg_C(i, operand); break;
      case 4: set_arg_Bx(i, value); break;
      default: set_arg_sBx(i, targets[below(std::size(targets))] - (pc + 1)); break;
    }
    return i;
  }

 private:
  std::mt19937 random_;  // the same sequence everywhere, unlike the distributions

  unsigned below(size_t n) { return static_cast<unsigned>(random_() % n); }
};

kez_State *new_mutant_state(LimitedHeap *heap) {
  kez_State *L = kez_newstate(limited_heap_allocator, heap);
  kezL_requiref(L, "_G", kezopen_base, 1);
  kez_pop(L, 1);
  return L;
}

// Runs the function on the top within an instruction budget, to any end.
void run_limited(kez_State *L) {
  hook_calls = 0;
  kez_sethook(L, count_hook, KEZ_MASK_COUNT, HOOK_INTERVAL);
  kez_pcall(L, 0, 0, 0);
}

bool is_refusal(const Bytes &message, const char *reason_end) {
  return message.rfind("mutant: ", 0) == 0 && has_suffix(message, reason_end);
}

// A mutant is refused by the verifier or runs safely, leaking nothing. Returns whether it ran.
bool try_mutant(const Bytes &chunk) {
  LimitedHeap heap = {MUTANT_HEAP_LIMIT};
  kez_State *L = new_mutant_state(&heap);
  int status = load(L, chunk, "=mutant", "b");
  if (status == KEZ_STATUS_OK) {
    run_limited(L);
  } else {
    Bytes message = kez_tostring(L, -1);
    CHECK_MSG(status == KEZ_STATUS_SYNTAX_ERROR && (is_refusal(message, " in precompiled chunk") ||
                                                    is_refusal(message, " of precompiled chunk")),
              "%d %s", status, message.c_str());
  }
  kez_close(L);
  CHECK_EQ(heap.in_use, 0u);  // closing freed everything the mutant made
  return status == KEZ_STATUS_OK;
}

TEST(changed_instructions_are_refused_or_run_safely) {
  Mutator mutator;
  int refused = 0, ran = 0;
  for (const char *program : PROGRAMS) {
    LimitedHeap heap = {MUTANT_HEAP_LIMIT};
    kez_State *L = new_mutant_state(&heap);
    CHECK_EQ(load(L, program, "=chunk", "t"), KEZ_STATUS_OK);
    kez_pushvalue(L, -1);
    CHECK_MSG(kez_pcall(L, 0, 0, 0) == KEZ_STATUS_OK, "%s", kez_tostring(L, -1));  // as written
    std::vector<Prototype *> functions;
    collect(top_proto(L), &functions);
    for (Prototype *p : functions) {
      for (int pc = 0; pc < p->code_size; pc++) {
        for (int n = 0; n < MUTANTS_PER_INSTRUCTION; n++) {
          Instruction original = p->code[pc];
          p->code[pc] = mutator.mutate(p, pc);
          Bytes chunk = dump_top(L, n % 2);
          p->code[pc] = original;
          (try_mutant(chunk) ? ran : refused)++;
        }
      }
    }
    kez_close(L);
  }
  CHECK(refused > 0 && ran > 0);  // both kinds of mutant were tried
}


// Counts, sizes, string lengths and indices beyond what the input holds, anywhere in a chunk:
// each 4-byte run of it takes each value below in turn. The reader refuses the chunk, or a
// count is beyond its limit or the allowed memory, or the chunk is sound and runs.
TEST(fields_at_their_edges_are_refused_or_run_safely) {
  const uint32_t values[] = {0, 1, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                             0x0FFFFFFF, 0x3FFFFFFF, 0x15555555};
  LimitedHeap heap = {MUTANT_HEAP_LIMIT};
  kez_State *L = new_mutant_state(&heap);
  CHECK_EQ(load(L, PROGRAMS[1], "=chunk", "t"), KEZ_STATUS_OK);
  Bytes chunk = dump_top(L, 0);
  for (size_t at = 1; at + 4 <= chunk.size(); at++) {  // byte 0 makes it a binary chunk
    for (uint32_t value : values) {
      Bytes changed = chunk;
      std::memcpy(&changed[at], &value, sizeof value);
      int status = load(L, changed, "=mutant", "b");
      Bytes message = status == KEZ_STATUS_OK ? "" : kez_tostring(L, -1);
      kez_pop(L, 1);
      if (status == KEZ_STATUS_OK) {
        CHECK(try_mutant(changed));  // in a state of its own
      } else {
        bool refused =
            status == KEZ_STATUS_SYNTAX_ERROR && is_refusal(message, " precompiled chunk");
        bool too_big = message == "memory allocation error: block too big";  // a count's limit
        CHECK_MSG(refused || too_big || status == KEZ_STATUS_MEMORY_ERROR, "offset %zu: %d %s", at,
                  status, message.c_str());
      }
    }
  }
  kez_close(L);
}

// ---- What the instructions check themselves -----------------------------------------------------

int first_instruction(const Prototype *p, OpCode op) {
  for (int pc = 0; pc < p->code_size; pc++)
    if (get_opcode(p->code[pc]) == op) return pc;
  CHECK_MSG(false, "no %s", kezP_opnames[op]);
  return 0;
}

// Chunks that pass the verifier but break what the compiler's code guarantees about the values
// in registers: the instructions that rely on it see the difference at run time.
TEST(instructions_check_what_the_verifier_cannot_prove) {
  const struct {
    const char *source;
    OpCode op;  // the first instruction of this opcode becomes edit(instruction)
    Instruction (*edit)(Instruction i);
    int status;
    const char *result;  // the error message or the result
  } cases[] = {
      // SETLIST on a number instead of the table NEWTABLE made.
      {"local t = {1, 2} return t", OP_NEWTABLE,
       [](Instruction i) { return create_ABx(OP_LOADK, get_arg_A(i), 0); },
       KEZ_STATUS_RUNTIME_ERROR,
       "chunk:1: attempt to index a number value"},
      // SELF with a key that is no string: an ordinary lookup.
      {"local o = {} o[o] = function() return 'found' end return o:m()", OP_SELF,
       [](Instruction i) { set_arg_C(i, get_arg_B(i)); return i; }, KEZ_STATUS_OK, "found"},
      // FORLOOP without its FORPREP, over a limit and an initial value that are tables: the
      // loops run on numbers read from the tables' slots until the budget ends them.
      {"for i = 1, {} do end", OP_FORPREP,
       [](Instruction i) { set_opcode(i, OP_JMP); set_arg_A(i, 0); return i; },
       KEZ_STATUS_RUNTIME_ERROR, "instruction limit"},
      {"for i = {}, 1e300 do end", OP_FORPREP,
       [](Instruction i) { set_opcode(i, OP_JMP); set_arg_A(i, 0); return i; },
       KEZ_STATUS_RUNTIME_ERROR, "instruction limit"},
  };
  for (const auto &c : cases) {
    TestState s;
    CHECK_EQ(load(s.L, c.source, "=chunk", "t"), KEZ_STATUS_OK);
    Prototype *p = top_proto(s.L);
    int pc = first_instruction(p, c.op);
    p->code[pc] = c.edit(p->code[pc]);
    Bytes chunk = dump_top(s.L, 0);
    CHECK_EQ(load(s.L, chunk, "=chunk", "b"), KEZ_STATUS_OK);
    hook_calls = 0;
    kez_sethook(s.L, count_hook, KEZ_MASK_COUNT, HOOK_INTERVAL);
    CHECK_EQ(kez_pcall(s.L, 0, 1, 0), c.status);
    CHECK_MSG(Bytes(kez_tostring(s.L, -1)) == c.result, "%s: %s", c.source, kez_tostring(s.L, -1));
    kez_gc(s.L, KEZ_GC_COLLECT, 0);  // nothing the loops wrote looks like an object
  }
}

}  // namespace

HARNESS_MAIN()
