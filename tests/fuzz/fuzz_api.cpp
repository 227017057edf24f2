// fuzz_api.cpp - the host API driven by a byte string.
//
// The input is a program for a small interpreter of kez_* calls: each instruction is an
// opcode byte followed by its operand bytes. The interpreter keeps to the host's side of
// the API contract: it never holds more than MAX_VALUES values (and checked the stack for
// them), it names only valid indices, and it makes the calls that may raise an error
// (metamethods, conversions, memory) inside kez_pcall, through a host function whose
// arguments are the operands; the one value that pcall leaves (a result or an error
// message) joins the stack. Stack index 1 holds a table of helper values (functions,
// tables with metatables, strings) made by a small script, HELPERS.
#include <cmath>
#include <cstring>
#include <limits>

#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr int MAX_VALUES = 32;  // values above the helper table
constexpr int FIRST_VALUE = 2;

constexpr char HELPERS[] = R"(
local mt = {}
for _, event in ipairs{"add", "sub", "mul", "div", "mod", "pow", "unm", "idiv", "band",
                       "bor", "bxor", "shl", "shr", "bnot"} do
  mt["__" .. event] = function(a, b) return 7 end
end
mt.__concat = function(a, b) return "joined" end
mt.__len = function(a) return 3 end
mt.__eq = function(a, b) return true end
mt.__lt = function(a, b) return false end
mt.__le = function(a, b) return true end
mt.__index = function(t, k) return k end
mt.__newindex = function(t, k, v) rawset(t, k, v) end
mt.__call = function(self, ...) return ... end
mt.__tostring = function(self) return "object" end
mt.__gc = function(self) end
local raising = setmetatable({}, {__index = function(t, k) error("no field " .. tostring(k)) end,
                                  __tostring = function() return {} end,
                                  __len = function() error("no length") end})
return {
  function(...) return ... end,
  function(a, b) return a + b end,
  function(...) error(...) end,
  function(...) return select("#", ...) end,
  function(a) local t = {} for i = 1, 100 do t[i] = a end return t end,
  function(f, ...) return pcall(f, ...) end,
  function(a) while true do a = (a or 0) + 1 end end,
  function(a) coroutine.yield(a) return a end,
  setmetatable({}, mt),
  mt,
  raising,
  setmetatable({}, {__mode = "k"}),
  {1, 2, 3, x = "y"},
  "key", "10", "0x10", "",
  print,
}
)";

// The operations that run inside kez_pcall; each is a host function whose arguments are
// its operands, with the operation's own operand byte as upvalue 1.
enum Protected : uint8_t {
  ARITH, COMPARE, CONCAT, LENGTH, GET_TABLE, SET_TABLE, GET_I, SET_I, RAW_GET, RAW_SET,
  RAW_LEN, SET_METATABLE, GET_METATABLE, CALL, TO_STRING, TO_NUMBER, NEXT, NEW_USERDATA,
  RESUME, COLLECT, DUMP, PROTECTED_COUNT
};

// How many operands each protected operation takes from the stack (CALL: 1 to 4 and
// CONCAT: 0 to 3, by their operand byte).
constexpr int OPERANDS[PROTECTED_COUNT] = {2, 2, -1, 1, 2, 3, 1, 2, 2, 3, 1,
                                           2, 1, -1, 1, 1, 2, 0, 1, 0, 1};

int operand_byte(kez_State *L) { return static_cast<int>(kez_tointeger(L, kez_upvalueindex(1))); }

bool is_table(kez_State *L, int i) { return kez_type(L, i) == KEZ_TYPE_TABLE; }

int count_bytes(kez_State *, const void *, size_t size, void *data) {
  *static_cast<size_t *>(data) += size;
  return 0;
}

const char *read_once(kez_State *, void *data, size_t *size) {
  Bytes *source = static_cast<Bytes *>(data);
  if (source->empty()) return nullptr;
  *size = source->size();
  const char *text = source->data();
  source->clear();  // the next call ends the chunk; the text stays valid until the load ends
  return text;
}

int run_protected(kez_State *L) {
  int op = operand_byte(L);
  int what = static_cast<int>(kez_tointeger(L, kez_upvalueindex(2)));
  switch (what) {
    case ARITH: {
      int arith = op % (KEZ_ARITH_BNOT + 1);
      if (arith == KEZ_ARITH_UNM || arith == KEZ_ARITH_BNOT) kez_pop(L, 1);
      kez_arith(L, arith);
      return 1;
    }
    case COMPARE: kez_pushboolean(L, kez_compare(L, 1, 2, op % (KEZ_CMP_LE + 1))); return 1;
    case CONCAT: kez_concat(L, kez_gettop(L)); return 1;
    case LENGTH: kez_len(L, 1); return 1;
    case GET_TABLE: kez_gettable(L, 1); return 1;
    case SET_TABLE: kez_settable(L, 1); return 0;
    case GET_I: kez_geti(L, 1, static_cast<int8_t>(op)); return 1;
    case SET_I: kez_seti(L, 1, static_cast<int8_t>(op)); return 0;
    case RAW_GET:
      if (!is_table(L, 1)) return 0;
      kez_rawget(L, 1);
      return 1;
    case RAW_SET:
      if (!is_table(L, 1)) return 0;
      kez_rawset(L, 1);
      return 0;
    case RAW_LEN: kez_pushinteger(L, static_cast<kez_Integer>(kez_rawlen(L, 1))); return 1;
    case SET_METATABLE:
      if (!is_table(L, 2) && !kez_isnil(L, 2)) return 0;
      kez_setmetatable(L, 1);
      return 1;
    case GET_METATABLE: return kez_getmetatable(L, 1);
    case CALL: {
      int results = op % 4 == 3 ? KEZ_MULTIPLE_RESULTS : op % 4;
      kez_call(L, kez_gettop(L) - 1, results);
      return kez_gettop(L);
    }
    case TO_STRING: kezL_tolstring(L, 1, nullptr); return 1;
    case TO_NUMBER: {
      int isnum;
      kez_Integer i = kez_tointegerx(L, 1, &isnum);
      if (isnum) kez_pushinteger(L, i);
      else kez_pushnumber(L, kez_tonumberx(L, 1, nullptr));
      kez_pushboolean(L, kez_toboolean(L, 1));
      return 2;
    }
    case NEXT:
      if (!is_table(L, 1)) return 0;
      return kez_next(L, 1) ? 2 : 0;
    case NEW_USERDATA: {
      void *block = kez_newuserdata(L, static_cast<size_t>(op));
      std::memset(block, op, static_cast<size_t>(op));
      kez_pushvalue(L, kez_upvalueindex(1));
      kez_setuservalue(L, -2);
      return 1;
    }
    case RESUME: {
      kez_State *thread = kez_newthread(L);
      kez_pushvalue(L, 1);
      kez_pushinteger(L, op);
      kez_xmove(L, thread, 2);
      int status = kez_resume(thread, L, 1);
      kez_pushinteger(L, status);
      if (status == KEZ_STATUS_YIELD) {  // resumed once more, so it may end or stay suspended
        if (kez_gettop(thread) > 0) kez_xmove(thread, L, 1);
        kez_settop(thread, 0);
        kez_resume(thread, L, 0);
      }
      return 1;
    }
    case COLLECT: kez_pushinteger(L, kez_gc(L, op % 2 ? KEZ_GC_COLLECT : KEZ_GC_STEP, op)); return 1;
    case DUMP: {
      size_t size = 0;
      kez_pushinteger(L, kez_isfunction(L, 1) ? kez_dump(L, count_bytes, &size, op & 1) : -1);
      return 1;
    }
  }
  return 0;
}

class Interpreter {
 public:
  Interpreter(kez_State *L, const uint8_t *program, size_t size)
      : L_(L), program_(program), size_(size) {}

  void run() {
    while (position_ < size_) step(take());
  }

 private:
  kez_State *L_;
  const uint8_t *program_;
  size_t size_;
  size_t position_ = 0;

  uint8_t take() { return position_ < size_ ? program_[position_++] : 0; }

  int values() const { return kez_gettop(L_) - FIRST_VALUE + 1; }
  bool room_for(int n) const { return values() + n <= MAX_VALUES; }

  // A valid index of a value above the helpers, positive or negative by the top bit.
  bool pick(uint8_t b, int *index) const {
    int n = values();
    if (n == 0) return false;
    int k = (b & 0x7F) % n;
    *index = b & 0x80 ? -1 - k : FIRST_VALUE + k;
    return true;
  }

  void push_number(uint8_t b) {
    static const kez_Number numbers[] = {0.0, -0.0, 0.5, -1.5, 1e308, 1e-310, 9007199254740993.0,
                                         9.2233720368547758e18, -9.2233720368547758e18,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(), 3.0, 255.0};
    kez_pushnumber(L_, numbers[b % std::size(numbers)]);
  }

  void push_integer(uint8_t b) {
    static const kez_Integer edges[] = {std::numeric_limits<kez_Integer>::min(),
                                        std::numeric_limits<kez_Integer>::max(), -1, 0, 64, 63};
    if (b >= 0xF0)
      kez_pushinteger(L_, edges[(b - 0xF0) % std::size(edges)]);
    else
      kez_pushinteger(L_, static_cast<int8_t>(b));
  }

  // A string of the program's next bytes, at most 32 of them by the length byte.
  Bytes take_text(uint8_t length_byte) {
    size_t length = std::min<size_t>(length_byte % 33, size_ - position_);
    Bytes text(reinterpret_cast<const char *>(program_ + position_), length);
    position_ += length;
    return text;
  }

  void push_helper(uint8_t b) {
    kez_Integer count = static_cast<kez_Integer>(kez_rawlen(L_, 1));
    kez_rawgeti(L_, 1, 1 + b % count);
  }

  // Runs a protected operation with its operands copied from the stack, and keeps the one
  // value that kez_pcall leaves.
  void run_protected_operation(uint8_t what) {
    uint8_t op = take();
    int operands = OPERANDS[what];
    if (what == CALL) operands = 1 + op / 4 % 4;
    if (what == CONCAT) operands = op / 4 % 4;
    if (!room_for(1)) return;
    int indices[4];
    for (int i = 0; i < operands; i++) {
      if (!pick(take(), &indices[i])) return;
      indices[i] = kez_absindex(L_, indices[i]);
    }
    kez_pushinteger(L_, op);
    kez_pushinteger(L_, what);
    kez_pushcclosure(L_, run_protected, 2);
    for (int i = 0; i < operands; i++) kez_pushvalue(L_, indices[i]);
    kez_pcall(L_, operands, 1, 0);
  }

  void load_chunk(uint8_t length_byte) {
    Bytes source = take_text(length_byte);
    if (!room_for(1)) return;
    kez_load(L_, read_once, &source, "=api", "t");
  }

  // Instructions: an opcode byte (taken modulo 32) and an operand byte b, then for some
  // one more byte. 0 nil, 1 boolean, 2 integer, 3 float (b picks edge values), 4 a string of
  // the next b bytes, 5 table, 6 helper b, 7 pushvalue, 8 settop (down only), 9 rotate (by
  // the next byte), 10 insert, 11 remove, 12 copy (to the next byte's index), 13 replace,
  // 14 rawequal (with the next byte's index), 15 type, 16 load of the next b bytes as
  // source; 17 to 31 protected operation b (modulo PROTECTED_COUNT), then its operand byte
  // and one index byte per operand. An index byte picks a value above the helpers.
  void step(uint8_t code) {
    uint8_t b = take();
    int index, other;
    switch (code % 32) {
      case 0: if (room_for(1)) kez_pushnil(L_); break;
      case 1: if (room_for(1)) kez_pushboolean(L_, b & 1); break;
      case 2: if (room_for(1)) push_integer(b); break;
      case 3: if (room_for(1)) push_number(b); break;
      case 4: {
        Bytes text = take_text(b);
        if (room_for(1)) kez_pushlstring(L_, text.data(), text.size());
        break;
      }
      case 5: if (room_for(1)) kez_createtable(L_, b % 8, b / 8 % 8); break;
      case 6: if (room_for(1)) push_helper(b); break;
      case 7: if (room_for(1) && pick(b, &index)) kez_pushvalue(L_, index); break;
      case 8: kez_settop(L_, FIRST_VALUE - 1 + b % (values() + 1)); break;
      case 9:
        if (pick(b, &index)) {
          int span = kez_gettop(L_) - kez_absindex(L_, index) + 1;
          kez_rotate(L_, index, static_cast<int8_t>(take()) % span);
        }
        break;
      case 10: if (pick(b, &index)) kez_insert(L_, index); break;
      case 11: if (pick(b, &index)) kez_remove(L_, index); break;
      case 12: if (pick(b, &index) && pick(take(), &other)) kez_copy(L_, index, other); break;
      case 13: if (pick(b, &index)) kez_replace(L_, index); break;
      case 14:
        if (room_for(1) && pick(b, &index) && pick(take(), &other))
          kez_pushboolean(L_, kez_rawequal(L_, index, other));
        break;
      case 15:
        if (room_for(1) && pick(b, &index)) kez_pushinteger(L_, kez_type(L_, index));
        break;
      case 16: load_chunk(b); break;
      default: run_protected_operation(b % PROTECTED_COUNT); break;
    }
  }
};

// Runs the program inside a protected call: a memory error anywhere ends it cleanly.
int interpret(kez_State *L) {
  const Bytes *program = static_cast<const Bytes *>(kez_touserdata(L, 2));
  kez_settop(L, 1);
  if (!kez_checkstack(L, MAX_VALUES + 8)) return 0;
  Interpreter(L, reinterpret_cast<const uint8_t *>(program->data()), program->size()).run();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes program(reinterpret_cast<const char *>(data), size);
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  if (fuzz::load_bytes(L, HELPERS, "=helpers", "t") != KEZ_STATUS_OK)
    fuzz::fail("the helpers do not compile", kez_tostring(L, -1));
  if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK) fuzz::fail("the helpers do not run", kez_tostring(L, -1));
  kez_pushcfunction(L, interpret);
  kez_insert(L, -2);
  kez_pushlightuserdata(L, &program);
  fuzz::run_limited(L, 2, 0);
  return 0;
}
