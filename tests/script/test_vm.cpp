// The interpreter loop, driven with compiled source: every opcode family with its number
// rules, tables and list constructors, closures and their cache, varargs, calls, tail calls
// and returns, both for loops, goto, metamethods written in script, errors raised inside the
// loop, yields out of it and the completion of the interrupted instruction after a resume.
// Operands are kept in locals wherever the compiler would fold constants, so the loop (not
// the code generator) computes the results.
#include <string>

#include "compile_fixture.h"
#include "core/memory.h"
#include "core/table.h"

namespace {

// ---- Host functions the snippets use ----------------------------------------------------------

int host_setmetatable(kez_State *L) {
  // Fixing the stack at two slots pads a missing metatable with nil and drops extra arguments. The
  // single result is taken from the top, so it is the table that snippets such as "local a =
  // setmetatable({}, mt)" receive back.
  kez_settop(L, 2);
  kez_setmetatable(L, 1);
  return 1;
}

// Compares identity without running __eq. The closure-cache snippets depend on this to tell a
// reused closure from a new one, because value_text prints every function alike.
int host_rawequal(kez_State *L) {
  kez_pushboolean(L, kez_rawequal(L, 1, 2));
  return 1;
}

int host_id(kez_State *L) { return kez_gettop(L); }  // all its arguments back

// Yields all its arguments. The values passed to the next resume become the results of the
// yield(...) call in the script.
int host_yield(kez_State *L) { return kez_yield(L, kez_gettop(L)); }

int host_error(kez_State *L) {
  // Leaves exactly one value to raise: the first argument, or nil when there is none.
  kez_settop(L, 1);
  return kez_error(L);
}

// The stack and call-record sizes: constant across a tail-call chain.
int host_stacksize(kez_State *L) {
  kez_pushinteger(L, L->stack_size);
  kez_pushinteger(L, L->frame_count);
  return 2;
}

// Makes the host functions globals of the state. Snippets look them up by name at run time, so
// this must happen before they run; threads created from L see them too.
void register_host_functions(kez_State *L) {
  const struct {
    const char *name;
    kez_CFunction f;
  } functions[] = {{"setmetatable", host_setmetatable}, {"rawequal", host_rawequal},
                   {"id", host_id},                     {"yield", host_yield},
                   {"error", host_error},               {"stacksize", host_stacksize}};
  // Each pass pushes one function and stores it under its name, so the stack ends at the height it
  // had before.
  for (const auto &f : functions) {
    kez_pushcfunction(L, f.f);
    kez_setglobal(L, f.name);
  }
}

// ---- Running snippets ---------------------------------------------------------------------------

// The printable form of a result: numbers keep their kind (3 against 3.0).
std::string value_text(const Value *v) {
  char buffer[MAX_NUMBER_TEXT];
  switch (basic_type(v)) {
    case KEZ_TYPE_NIL: return "nil";
    case KEZ_TYPE_BOOLEAN: return v->payload.boolean ? "true" : "false";
    // The text is built from the returned length, so it does not depend on the buffer ending in a
    // zero byte.
    case KEZ_TYPE_NUMBER: return std::string(buffer, static_cast<size_t>(kezO_numbertext(v, buffer)));
    // Takes the stored length instead of stopping at a zero byte, so a string with embedded zeros
    // is kept whole.
    case KEZ_TYPE_STRING: return std::string(value_chars(v), value_length(v));
    // Tables, functions and threads print only as their type name. A snippet that cares which
    // object it got has to compare inside the script and return a boolean.
    default: return type_name(basic_type(v));
  }
}

// The values from the stack index first (1-based) to the top, space-separated.
std::string stack_text(kez_State *L, int first) {
  std::string text;
  for (int idx = first; idx <= kez_gettop(L); idx++) {
    if (idx > first) text += " ";
    // The slot frame->func holds the running function itself, so index 1 is func + 1. The index is
    // relative to the frame current at the time of the call, and first > top simply gives an empty
    // string.
    text += value_text(L->frame->func + idx);
  }
  return text;
}

// Compiles source onto L's stack as a function whose first upvalue is the global table, as
// the loader makes it. Returns false with the message on a compile error.
bool load(kez_State *L, const std::string &source, std::string *message) {
  Compiled compiled = compile(L, source);
  if (compiled.status != KEZ_STATUS_OK) {
    *message = compiled.message;
    return false;
  }
  // A successful compile leaves the new closure on top of the stack, where kez_pcall or kez_resume
  // later expects it.
  ScriptClosure *cl = as_script_closure(L->top - 1);
  // The guard is for a closure without upvalues, which has no cell 0 to fill. Otherwise the table
  // is written through value_ptr into the cell, so functions nested in the chunk that share this
  // cell see the same globals.
  if (cl->upvalue_count > 0) {
    const Value *globals = kezH_getint(as_table(&L->global->registry), KEZ_REGISTRY_GLOBALS);
    copy_value(cl->upvalues[0]->value_ptr, globals);
  }
  return true;
}

// Runs a chunk in protected mode: its results as text, or "error: " and the message.
std::string run(kez_State *L, const std::string &source) {
  // Remembers the height so that whatever the call leaves, several results or one error message,
  // can be read from old_top + 1 and then dropped.
  int old_top = kez_gettop(L);
  std::string message;
  if (!load(L, source, &message)) return "compile error: " + message;
  int status = kez_pcall(L, 0, KEZ_MULTIPLE_RESULTS, 0);
  // The values are copied into a C++ string before the stack is cut back, because afterwards
  // nothing here keeps those objects reachable.
  std::string text = stack_text(L, old_top + 1);
  kez_settop(L, old_top);
  return status == KEZ_STATUS_OK ? text : "error: " + text;
}

// One row of a test table: a chunk to run and what run() must return for it.
struct Snippet {
  const char *source;
  const char *expected;  // the results; for "error: ..." the message must contain the rest
};

// Runs every row in one state, in order. Globals set by one snippet stay visible to later ones,
// and a row that raises an error also tests that the state is still usable for the rows after it.
void check_snippets(const Snippet *snippets, size_t count) {
  TestState s;
  register_host_functions(s.L);
  for (size_t n = 0; n < count; n++) {
    std::string expected = snippets[n].expected;
    std::string got = run(s.L, snippets[n].source);
    // An expected error is matched loosely: substr(7) drops "error: " and the rest may appear
    // anywhere in the message. So "error: index is nil" accepts "error: test:1: index is nil". A
    // compile error never satisfies such a row, as its text starts with "compile error: ".
    // Anything else must match exactly, including 3 against 3.0.
    bool ok = expected.rfind("error: ", 0) == 0
                  ? got.rfind("error: ", 0) == 0 && got.find(expected.substr(7)) != std::string::npos
                  : got == expected;
    CHECK_MSG(ok, "%s\n  expected: %s\n  got:      %s", snippets[n].source, expected.c_str(),
              got.c_str());
  }
}

// The argument must be the array itself, not a pointer to it, since the row count comes from
// sizeof.
#define CHECK_SNIPPETS(table) check_snippets(table, sizeof(table) / sizeof(table[0]))

}  // namespace

// Division and power give floats even for integer operands, and strings take part as floats: '10'
// + 1 is 11.0. Floor division rounds down and the remainder takes the divisor's sign: 7 // -2 is
// -4, so 7 % -2 is 7 - 8 = -1. Integer overflow wraps: the largest integer times 2 is -2, and
// negating the smallest gives itself. Only integer division and remainder by zero raise errors;
// the float forms give infinities here.
TEST(arithmetic_keeps_integers_and_converts_the_rest) {
  const Snippet snippets[] = {
      {"local a, b = 10, 3 return a + b, a - b, a * b, a % b, a // b, a / b, a ^ b",
       "13 7 30 1 3 3.3333333333333 1000.0"},
      {"local s, i, h, t = '10', 1, 0.5, 2 return s + i, i + h, i * 2.0, s * '2', -s, t ^ t",
       "11.0 1.5 2.0 20.0 -10.0 4.0"},
      {"local a, b, c, d = 7, 2, 7.0, -7 return a // b, c // b, d % 3, -7.0 % 3, a % -2, d // b",
       "3 3.0 2 2.0 -1 -4"},
      {"local one, zero, fzero = 1, 0, 0.0 return 1.0 // zero, -one // fzero, one / zero",
       "inf -inf inf"},
      {"local x = 9223372036854775807 return x + 1 == -x - 1, x * 2, -(-x - 1) == -x - 1",
       "true -2 true"},
      {"local a, z = 1, 0 return a // z", "error: test:1: attempt to divide by zero"},
      {"local a, z = 1, 0 return a % z", "error: test:1: attempt to perform 'n%0'"},
      {"local a, z = 5.5, 0 return a % 2, -a % 2, a % -2", "1.5 0.5 -0.5"},
      {"local t = {} return t + 1", "error: test:1: attempt to perform arithmetic on a table value"},
      {"local s = 'x' return -s", "error: attempt to perform arithmetic on a string value"},
  };
  CHECK_SNIPPETS(snippets);
}

// Floats and strings are accepted when they hold an exact integer, so 1.0 passes and 1.5 fails.
// Right shifts fill with zeros: -3 >> 62 keeps just the top two bits, giving 3. Shifting by 64
// gives 0, and a negative count shifts the other way, so -1 >> 1 equals the largest integer, and 1
// << -1 equals 1 >> 1, which is 0.
TEST(bitwise_operations_need_exact_integers) {
  const Snippet snippets[] = {
      {"local a, b, s = 3, 1.0, '3' return a & b, s | 0, a ~ 5, ~a, a << 2, -a >> 62",
       "1 3 6 -4 12 3"},
      {"local one, sixty4, neg = 1, 64, -1 return one << sixty4, one << neg, neg >> one, one << 63",
       "0 0 9223372036854775807 -9223372036854775808"},
      {"local a, f = 3, 1.5 return a & f", "error: number (local 'f') has no integer representation"},
      {"local a = {} return ~a", "error: attempt to perform bitwise operation on a table value"},
  };
  CHECK_SNIPPETS(snippets);
}

// The value 9007199254740993 is 2^53 + 1, which a double cannot hold. Converting it to float first
// would round it to 2^53 and make the two equal, so the mixed comparison has to be exact. NaN
// makes every comparison false except ~=. The and/or rows check that the operand itself is
// returned: "n or 'x'" gives x, not true.
TEST(comparisons_and_logical_jumps) {
  const Snippet snippets[] = {
      {"local a, b, f, s, t = 1, 2, 1.0, 'a', 'b' "
       "return a < b, a <= f, a == f, b > f, s < t, s <= s, f ~= a, a < 2.5, 3.5 <= b",
       "true true true true true true false true false"},
      {"local big, zero = 9007199254740993, 0 local nan = zero / zero "
       "return big > 2^53, big == 2^53, nan == nan, nan ~= nan, nan < 1, 1 <= nan",
       "true false false true false false"},
      {"local a, b, n = 1, false, nil "
       "return a and b, a or b, n or 'x', b and 1, not a, not n, a and 2 or 3, n and 2 or 3",
       "false 1 x false false true 2 3"},
      {"local x, r = 5, '' if x > 3 and x < 10 then r = r .. 'in' end "
       "if not (x == 5) or x ~= 5 then r = r .. 'bad' end return r",
       "in"},
      {"local t = {} return t < 1", "error: attempt to compare table with number"},
      {"local t, u = {}, {} return t <= u", "error: attempt to compare two table values"},
  };
  CHECK_SNIPPETS(snippets);
}

// Integers and floats are converted as they are joined: 'x' .. 1 .. 2.5 is "x" + "1" + "2.5",
// printed as x12.5. The longer chains join four or five operands into strings of 40 and 50
// characters, and a string operand that is empty must not change the text of the other one.
TEST(concatenation_and_length) {
  const Snippet snippets[] = {
      {"local a, b, n = 'x', 1, 2.5 return a .. b .. n, '' .. b, b .. '', a .. a .. a",
       "x12.5 1 1 xxx"},
      {"local s = '0123456789' local l = s .. s .. s .. s .. s return #l, #(s .. s .. s .. s)",
       "50 40"},
      {"local t, s, e = {1, 2, 3}, 'hello', '' return #t, #s, #e", "3 5 0"},
      {"local t = {} return 'a' .. t", "error: attempt to concatenate a table value"},
      {"local n return #n", "error: attempt to get length of a nil value"},
  };
  CHECK_SNIPPETS(snippets);
}

TEST(tables_and_list_constructors) {
  std::string big = "local t = {";  // more batches than C can count: SETLIST takes EXTRAARG
  for (int n = 0; n < 25600; n++) big += "7, ";
  big += "8} return #t, t[25601], t[25551], t[1]";
  // Each element equals its own index, so a batch stored at the wrong offset shows up at once in
  // t[100], t[101] or t[120]. The trailing comma is legal in a constructor.
  std::string hundred_twenty = "local t = {";
  for (int n = 1; n <= 120; n++) hundred_twenty += std::to_string(n) + ", ";
  hundred_twenty += "} return #t, t[100], t[101], t[120]";
  // The last two rows keep pointers from c_str(), so big and hundred_twenty must outlive this
  // array and stay unmodified while it is in use. In the {f(), f()} row the first call is cut to
  // one value and the last keeps all three: 1, 1, 2, 3, hence length 4, t[2] = 1 and t[4] = 3. The
  // key 2.0 must land on the same entry as 2.
  const Snippet snippets[] = {
      {"local t = {} t[1] = 'a' t.x = 10 t[2.0] = 'b' local k = 'x' "
       "return t[1], t.x, t[2], t[k], #t, t.missing, t[1.5]",
       "a 10 b 10 2 nil nil"},
      {"local function f() return 1, 2, 3 end local t = {f(), f()} return #t, t[2], t[4]", "4 1 3"},
      {"local t = {id(1, 2, 3, 4, 5, 6, 7)} return #t, t[7]", "7 7"},
      {"local t = {x = 1, 'a', y = 2, 'b', [10] = 'c'} return t[1], t[2], t.x, t.y, t[10]",
       "a b 1 2 c"},
      {"t = {n = 0} t.n = t.n + 1 g = 'G' return t.n, g", "1 G"},
      {"local t = {} t[nil] = 1", "error: index is nil"},
      {"local x return x.y", "error: attempt to index a nil value"},
      {"local x = 1 x.y = 2", "error: attempt to index a number value"},
      {big.c_str(), "25601 8 7 7"},
      {hundred_twenty.c_str(), "120 100 101 120"},
  };
  CHECK_SNIPPETS(snippets);
}

// A closure may be reused only if it would capture the very same cells. Two calls of f capture one
// x, so rawequal is true, and the later x = 5 is visible through it. A loop variable gets a new
// cell in each pass, and each call of outer has its own y, so there a cached closure must be
// rejected. Reusing it would make fs[1]() and fs[3]() return the same number.
TEST(closures_upvalues_and_the_closure_cache) {
  const Snippet snippets[] = {
      {"local function counter() local n = 0 return function() n = n + 1 return n end end "
       "local c1, c2 = counter(), counter() c1() c1() return c1(), c2()",
       "3 1"},
      {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end "
       "return fs[1](), fs[2](), fs[3]()",
       "1 2 3"},
      {"local function mk() local v = 0 return function() v = v + 1 end, function() return v end end "
       "local inc, get = mk() inc() inc() return get()",
       "2"},
      {"local fs, i = {}, 1 while i <= 3 do local j = i fs[i] = function() return j end i = i + 1 end "
       "return fs[1](), fs[3]()",
       "1 3"},
      {"local x = 1 local function f() return function() return x end end "
       "local a, b = f(), f() x = 5 return rawequal(a, b), a()",
       "true 5"},
      {"local t = {} for i = 1, 2 do t[i] = function() return i end end return rawequal(t[1], t[2])",
       "false"},
      {"local function outer() local y = 1 return function() return function() return y end end end "
       "local m = outer() return rawequal(m(), m()), rawequal(outer()(), outer()())",
       "true false"},
  };
  CHECK_SNIPPETS(snippets);
}

// A call that is not last in a list gives exactly one value, nil if it returned none: "n(), two(),
// (two())" gives nil 1 1, the parentheses cutting the last call too. For the same reason id(id(1,
// 2), id(3, 4)) gives 1 3 4. In the last row the pending addition keeps r from being a tail call,
// so frames pile up until the overflow is raised as an ordinary, catchable error.
TEST(varargs_calls_and_returns) {
  const Snippet snippets[] = {
      {"local function f(...) return ... end return f(1, nil, 3)", "1 nil 3"},
      {"local function g(a, ...) local x, y, z = ... return a, x, y, z end return g(1, 2)",
       "1 2 nil nil"},
      {"local function h(...) local t = {...} return #t end return h(1, 2, 3, 4, 5)", "5"},
      {"local function c(a, b, ...) return ... end return c(1, 2, 3, 4, 5)", "3 4 5"},
      {"local function c(a, b, ...) return a, b end return c(1)", "1 nil"},
      {"local function n() end local function two() return 1, 2 end "
       "return n(), two(), (two())",
       "nil 1 1"},
      {"return id(id(1, 2), id(3, 4))", "1 3 4"},
      {"local function f(...) return id(...) end return f('a', 'b')", "a b"},
      {"local x = 1 x()", "error: attempt to call a number value"},
      {"local function r(n) return 1 + r(n + 1) end return r(1)", "error: stack overflow"},
  };
  CHECK_SNIPPETS(snippets);
}

// The stack size and frame count seen after 10 and after 1000000 tail calls must be equal, which
// fails if any call keeps its frame. The clobber row checks the order of steps: x must be moved
// into its closed cell before the callee takes over the registers. Otherwise get() would read
// something clobber wrote there, not 10.
TEST(tail_calls_reuse_the_frame) {
  const Snippet snippets[] = {
      {"local function loop(n) if n == 0 then return stacksize() end return loop(n - 1) end "
       "local s1, f1 = loop(10) local s2, f2 = loop(1000000) return s1 == s2, f1 == f2",
       "true true"},
      {"local function even(n) if n == 0 then return true end return odd(n - 1) end "
       "function odd(n) if n == 0 then return false end return even(n - 1) end "
       "return even(100001)",
       "false"},
      {"local function t() return id(1, 2, 3) end return t()", "1 2 3"},
      {"local get local function clobber(a, b, c, d) local p, q = 1, 2 return get() end "
       "local function f() local x = 10 get = function() return x end return clobber() end "
       "return f()",
       "10"},
      {"local function v(...) return ... end local function t(...) return v(...) end "
       "return t(1, 2, 3)",
       "1 2 3"},
  };
  CHECK_SNIPPETS(snippets);
}

// With an integer start and step the loop stays integer and a float limit is rounded towards the
// start: 3.5 becomes 3 going up, 0.5 becomes 1 going down. Limits beyond the integer range, such
// as 1e300, must not be converted blindly. A float or string start, or a float step, makes the
// whole loop float, hence 1.0,2.0. A zero step is tested like a downward one: it runs from 1 to 1
// until the break, but not at all from 1 to 2.
TEST(numeric_for_loops) {
  const Snippet snippets[] = {
      {"local r = '' for i = 1, 3.5 do r = r .. i .. ',' end return r", "1,2,3,"},
      {"local r = '' for i = 3, 0.5, -1 do r = r .. i .. ',' end return r", "3,2,1,"},
      {"local r = '' for i = 1, 0 do r = r .. i end return r", ""},
      {"local r = '' for i = 1, -1e300 do r = r .. i end return r", ""},
      {"local r = '' for i = 1, 1e300, -1 do r = r .. i end return r", ""},
      {"local r = '' for i = 1.0, 3 do r = r .. i .. ',' end return r", "1.0,2.0,3.0,"},
      {"local r = '' for i = '1', 2 do r = r .. i .. ',' end return r", "1.0,2.0,"},
      {"local r = '' for i = 1, 2, 0.5 do r = r .. i .. ',' end return r", "1.0,1.5,2.0,"},
      {"local r = '' for i = 10, 1, -4 do r = r .. i .. ',' end return r", "10,6,2,"},
      {"local n = 0 for i = -9223372036854775807 - 1, -9223372036854775807 do n = n + 1 end "
       "return n",
       "2"},
      {"local n = 0 for i = 1, 1, 0 do n = n + 1 if n == 5 then break end end return n", "5"},
      {"local n = 0 for i = 1, 2, 0 do n = n + 1 end return n", "0"},
      {"for i = 1, {} do end", "error: 'for' limit must be a number"},
      {"for i = 1, 2, {} do end", "error: 'for' step must be a number"},
      {"for i = {}, 2 do end", "error: 'for' initial value must be a number"},
  };
  CHECK_SNIPPETS(snippets);
}

// The visited values of an integer loop (a list ending in ','), or "runaway" when it passes
// more than three times.
#define VISIT_LOOP                                                                           \
  "local max, min = 9223372036854775807, -9223372036854775807 - 1 "                           \
  "local function visit(a, b, c) local r, n = '', 0 "                                         \
  "for i = a, b, c do n = n + 1 if n > 3 then return 'runaway' end r = r .. i .. ',' end "    \
  "return r end "

// Adding the step and then comparing would wrap past the end: the largest integer plus 1 is
// negative, still below the limit, and the loop would never stop. For visit(min, max, max) the
// values are min, min + max = -1 and -1 + max = 9223372036854775806; one more step would overflow,
// so three passes are right. The visit function gives up on its fourth pass, which turns an
// endless loop into a failed comparison.
TEST(integer_for_loops_stop_at_the_ends_of_the_range) {
  const Snippet snippets[] = {
      {VISIT_LOOP "return visit(max - 1, max, 1)", "9223372036854775806,9223372036854775807,"},
      {VISIT_LOOP "return visit(max, max, 1)", "9223372036854775807,"},
      {VISIT_LOOP "return visit(min + 1, min, -1)", "-9223372036854775807,-9223372036854775808,"},
      {VISIT_LOOP "return visit(min, min, -1)", "-9223372036854775808,"},
      {VISIT_LOOP "return visit(max - 5, 1e300, 4)", "9223372036854775802,9223372036854775806,"},
      {VISIT_LOOP "return visit(min + 5, -1e300, -4)",
       "-9223372036854775803,-9223372036854775807,"},
      // Steps of the largest magnitude cross the whole range in one or two passes.
      {VISIT_LOOP "return visit(0, max, max)", "0,9223372036854775807,"},
      {VISIT_LOOP "return visit(min, max, max)",
       "-9223372036854775808,-1,9223372036854775806,"},
      {VISIT_LOOP "return visit(1, max, max)", "1,"},
      {VISIT_LOOP "return visit(max, min, min)", "9223372036854775807,-1,"},
      {VISIT_LOOP "return visit(0, min, min)", "0,-9223372036854775808,"},
      {VISIT_LOOP "return visit(-1, min, min)", "-1,"},
      // Runs of none and of one pass, near the ends and in the middle.
      {VISIT_LOOP "return visit(max, max - 1, 1)", ""},
      {VISIT_LOOP "return visit(min, min + 1, -1)", ""},
      {VISIT_LOOP "return visit(min, max, min)", ""},
      {VISIT_LOOP "return visit(max, min, max)", ""},
      {VISIT_LOOP "return visit(5, 5, -3)", "5,"},
      {VISIT_LOOP "return visit(5, 7, 3)", "5,"},
      {VISIT_LOOP "return visit(5, 3, -3)", "5,"},
      {VISIT_LOOP "return visit(7, 1, -3)", "7,4,1,"},
      // A zero step still runs for good when the limit is at or below the start.
      {VISIT_LOOP "return visit(max, max, 0)", "runaway"},
      {VISIT_LOOP "return visit(min, max, 0)", ""},
  };
  CHECK_SNIPPETS(snippets);
}

#undef VISIT_LOOP

// The first row sums 1*5 + 2*6 + 3*7 = 38 and stops when the iterator returns nothing. In the
// second, each pass must give i a new cell, or all three closures would return the same value. In
// the last, the jump to continue skips the even numbers but still goes on to the next pass,
// leaving 13.
TEST(generic_for_and_goto) {
  const Snippet snippets[] = {
      {"local function iter(t, i) i = i + 1 local v = t[i] if v then return i, v end end "
       "local s = 0 for i, v in iter, {5, 6, 7}, 0 do s = s + i * v end return s",
       "38"},
      {"local function range(n) local i = 0 return function() i = i + 1 if i <= n then return i end end end "
       "local fs = {} for i in range(3) do fs[i] = function() return i end end "
       "return fs[1](), fs[3](), rawequal(fs[1], fs[2])",
       "1 3 false"},
      {"local i = 1 ::top:: if i < 5 then i = i + 1 goto top end return i", "5"},
      {"local r = '' for i = 1, 4 do if i % 2 == 0 then goto continue end r = r .. i ::continue:: end "
       "return r",
       "13"},
  };
  CHECK_SNIPPETS(snippets);
}

// There is no __le here, so a <= b is computed as not (b < a); __lt returns true, which makes the
// result false. Likewise a ~= b negates __eq. Handlers are found on either side, so both 1 + a and
// 'x' .. a reach them. A table used as __index or __newindex is followed as a chain, which is why
// a table that is its own __index has to end in an error, not an endless lookup.
TEST(metamethods_written_in_script) {
  const Snippet snippets[] = {
      {"local mt = {} mt.__add = function(a, b) return 100 end "
       "mt.__index = function(t, k) return k .. '!' end mt.__call = function(self, x) return x * 2 end "
       "mt.__len = function() return 42 end mt.__concat = function(a, b) return 'cat' end "
       "mt.__unm = function() return 'neg' end mt.__lt = function(a, b) return true end "
       "mt.__eq = function() return true end mt.__band = function() return 'and' end "
       "local a, b = setmetatable({}, mt), setmetatable({}, mt) "
       "return a + 1, 1 + a, a.foo, a(21), #a, a .. 'x', 'x' .. a, -a, a < b, a <= b, a == b, "
       "a ~= b, a & 1",
       "100 100 foo! 42 42 cat cat neg true false true false and"},
      {"local base = {x = 1} local mid = setmetatable({}, {__index = base}) "
       "local top = setmetatable({}, {__index = mid}) return top.x, top.y",
       "1 nil"},
      {"local store = {} local t = setmetatable({}, {__newindex = store}) t.a = 5 "
       "return store.a, t.a",
       "5 nil"},
      {"local log = '' local t = setmetatable({}, {__newindex = function(t, k, v) log = k .. '=' .. v end}) "
       "t.q = 9 return log",
       "q=9"},
      {"local obj = {v = 3} function obj:get(n) return self.v + n end return obj:get(4)", "7"},
      {"local t = setmetatable({}, {}) t.__index = t setmetatable(t, t) return t.missing",
       "error: gettable chain too long; possible loop"},
  };
  CHECK_SNIPPETS(snippets);
}

TEST(errors_inside_the_loop_carry_their_position) {
  const Snippet snippets[] = {
      {"local t = nil\nreturn t.x", "error: test:2: attempt to index a nil value"},
      {"local function f()\n local t\n return t.x\nend\nlocal function g() return f() + 1 end\n"
       "return g()",
       "error: test:3: attempt to index a nil value"},
      {"error('plain')", "error: plain"},
      {"local t return t.x", "error: attempt to index a nil value (local 't')"},
      {"return nothing.x", "error: attempt to index a nil value (global 'nothing')"},
      {"local u local function f() return u.x end return f()",
       "error: attempt to index a nil value (upvalue 'u')"},
      {"local t = {} return t.a.b", "error: attempt to index a nil value (field 'a')"},
      {"nofunc()", "error: attempt to call a nil value (global 'nofunc')"},
      {"local t = {} t:nomethod()", "error: attempt to call a nil value (method 'nomethod')"},
      {"local a = {} return 1 + a", "error: attempt to perform arithmetic on a table value (local 'a')"},
      {"local ok = 1 return ok", "1"},  // the state goes on after the errors above
  };
  CHECK_SNIPPETS(snippets);
}

// ---- Yields out of the loop -----------------------------------------------------------------

struct ResumeStep {
  const char *argument;  // pushed as a string, or nothing when null
  int status;
  const char *values;  // yielded values or results
};

// Runs source as a coroutine and compares status and values after each resume. The functions are
// registered through L, and the new thread uses the same globals. The first resume starts the
// chunk that load left on co's stack; each later one continues it.
void check_coroutine(const char *source, const ResumeStep *steps, size_t count) {
  TestState s;
  kez_State *L = s.L;
  register_host_functions(L);
  kez_State *co = kez_newthread(L);
  std::string message;
  if (!load(co, source, &message)) {
    CHECK_MSG(false, "%s: %s", source, message.c_str());
    return;
  }
  for (size_t n = 0; n < count; n++) {
    int nargs = 0;
    // A null argument resumes with no values at all, so the pending yield(...) returns nothing.
    // That differs from passing an empty string.
    if (steps[n].argument) {
      kez_pushstring(co, steps[n].argument);
      nargs = 1;
    }
    int status = kez_resume(co, L, nargs);
    // Index 1 is the first yielded value while the coroutine is suspended, and the first result
    // once it has finished, so one call reads both.
    std::string values = stack_text(co, 1);
    CHECK_MSG(status == steps[n].status && values == steps[n].values,
              "%s, step %zu: status %d, values '%s'", source, n, status, values.c_str());
    // Removes the values just read, so that the next resume passes only its own argument and the
    // next comparison starts from an empty stack.
    kez_settop(co, 0);
  }
}

#define CHECK_COROUTINE(source, steps) check_coroutine(source, steps, sizeof(steps) / sizeof(steps[0]))

// The first resume value is the string "10", so a + 1 is 11.0, and the final sum 10 + 5 is 15.0,
// both floats.
TEST(a_host_function_called_by_script_yields) {
  const ResumeStep steps[] = {
      {nullptr, KEZ_STATUS_YIELD, "1"},
      {"10", KEZ_STATUS_YIELD, "11.0"},  // the resume values are strings
      {"5", KEZ_STATUS_OK, "15.0 done"},
  };
  CHECK_COROUTINE("local a = yield(1) local b = yield(a + 1) return a + b, 'done'", steps);
}

// Each operator is interrupted inside its handler, and the resume value must still reach the right
// register. Truthy "yes" makes t < t choose 'in'. For t <= t it answers t < t in place of the
// absent __le and must be negated, giving false. Concatenation works from the right: t .. 'c'
// yields and becomes X, after which the same instruction still has to join 'a' and 'b', giving
// abX.
TEST(metamethods_that_yield_complete_their_instruction) {
  const ResumeStep steps[] = {
      {nullptr, KEZ_STATUS_YIELD, "add"},  {"7", KEZ_STATUS_YIELD, "idx"},
      {"v", KEZ_STATUS_YIELD, "lt"},       {"yes", KEZ_STATUS_YIELD, "lt"},
      {"yes", KEZ_STATUS_YIELD, "cat"},    {"X", KEZ_STATUS_YIELD, "len"},
      {"3", KEZ_STATUS_OK, "7 v in false abX 3"},
  };
  CHECK_COROUTINE("local mt = {__add = function() return yield('add') end, "
                  "__index = function() return yield('idx') end, "
                  "__lt = function() return yield('lt') end, "
                  "__concat = function(a, b) return yield('cat') end, "
                  "__len = function() return yield('len') end} "
                  "local t = setmetatable({}, mt) "
                  "local r1 = t + 1 local r2 = t.k local r3 = t < t and 'in' or 'out' "
                  "local r4 = t <= t local r5 = 'a' .. 'b' .. t .. 'c' local r6 = #t "
                  "return r1, r2, r3, r4, r5, r6",
                  steps);
}

// The iterator is called by the loop instruction, so its result must become both v and the next
// control value after the resume. That is why "1" and "2" are yielded back in turn. The last
// resume passes nothing, the iterator returns nothing and the loop ends with 0 + 1 + 2 = 3.0.
TEST(an_iterator_that_yields_resumes_the_generic_for) {
  const ResumeStep steps[] = {
      {nullptr, KEZ_STATUS_YIELD, "0"},
      {"1", KEZ_STATUS_YIELD, "1"},
      {"2", KEZ_STATUS_YIELD, "2"},
      {nullptr, KEZ_STATUS_OK, "3.0 [1][2]"},
  };
  CHECK_COROUTINE("local s, r = 0, '' "
                  "for v in function(_, c) return yield(c) end, nil, 0 do "
                  "s = s + v r = r .. '[' .. v .. ']' end return s + 0.0, r",
                  steps);
}

// ---- Hooks before instructions ------------------------------------------------------------------

std::string lines_seen;

void record_line(kez_State *, kez_Debug *ar) {
  // Appends to a global, so a test has to clear lines_seen before it installs this hook.
  if (ar->event == KEZ_HOOK_LINE) lines_seen += std::to_string(ar->currentline) + " ";
}

void yield_on_count(kez_State *L, kez_Debug *ar) {
  // Suspends the thread with no values, so the loop resuming it has nothing to remove from the
  // stack.
  if (ar->event == KEZ_HOOK_COUNT) kez_yield(L, 0);
}

TEST(the_line_hook_runs_before_each_new_line) {
  TestState s;
  lines_seen.clear();
  kez_sethook(s.L, record_line, KEZ_MASK_LINE, 0);
  std::string results = run(s.L, "local a = 1\nlocal b = 2\nfor i = 1, 2 do\n a = a + i\nend\nreturn a + b");
  CHECK_STREQ(results.c_str(), "6");
  CHECK_STREQ(lines_seen.c_str(), "1 2 3 4 3 4 3 6 ");
}

// A count hook that yields suspends the script between instructions; each resume re-runs
// the interrupted instruction without calling the hook for it again.
TEST(a_count_hook_yields_out_of_the_loop_and_resumes_it) {
  TestState s;
  kez_State *L = s.L;
  kez_State *co = kez_newthread(L);
  std::string message;
  CHECK(load(co, "local s = 0 for i = 1, 100 do s = s + i end return s", &message));
  // Set after the chunk is loaded, and on co, the thread that runs it. The hook fires after every
  // 7 instructions.
  kez_sethook(co, yield_on_count, KEZ_MASK_COUNT, 7);
  int yields = 0, status;
  while ((status = kez_resume(co, L, 0)) == KEZ_STATUS_YIELD) yields++;
  CHECK_EQ(status, KEZ_STATUS_OK);
  std::string results = stack_text(co, 1);
  // The sum of 1 to 100 is right only if no addition was skipped or executed twice around a yield.
  CHECK_STREQ(results.c_str(), "5050");
  // The 100 passes take at least 200 instructions, and 200 / 7 is 28 in integer division. This is
  // a lower bound because the instructions before and after the loop add to the count.
  CHECK_MSG(yields >= 200 / 7, "%d yields", yields);  // two instructions per iteration
}

// ---- Hand-assembled code: what the compiler never emits on small inputs ---------------------------

TEST(loadkx_extraarg_and_unknown_opcodes) {
  TestState s;
  kez_State *L = s.L;
  // The closure goes on the stack before the prototype is allocated, and the prototype is attached
  // to it at once, so both are reachable by the collector during the allocations that follow.
  ScriptClosure *cl = kezF_newLclosure(L, 0);
  set_object(L->top, cl);
  kezD_inctop(L);
  Prototype *p = kezF_newproto(L);
  cl->proto = p;
  // The code below uses two registers, R0 and R1.
  p->frame_size = 2;
  p->vararg_flag = VARARG_DECLARED;
  // LOADKX carries 0 in its own operand while the EXTRAARG after it says 1, so reading the wrong
  // one would load 10 in place of "kx". The undefined opcode is the largest number its field can
  // hold. RETURN with B = 3 returns B - 1 = 2 values, starting at R0.
  const Instruction code[] = {
      create_ABx(OP_LOADKX, 0, 0), create_Ax(OP_EXTRAARG, 1),  // R0 := K(1), named by EXTRAARG
      create_ABx(OP_LOADK, 1, 0),                               // R1 := K(0)
      create_Ax(OP_EXTRAARG, 5),                                // a stray EXTRAARG does nothing
      static_cast<Instruction>((1 << SIZE_OP) - 1),             // so does an undefined opcode
      create_ABC(OP_RETURN, 0, 3, 0)};
  p->code_size = static_cast<int>(sizeof(code) / sizeof(code[0]));
  // The prototype owns its code array and frees it with the recorded size, so the instructions are
  // copied out of the local array into memory from the state's allocator.
  p->code = kezM_newvector<Instruction>(L, static_cast<size_t>(p->code_size));
  for (int n = 0; n < p->code_size; n++) p->code[n] = code[n];
  p->constants = kezM_newvector<Value>(L, 2);
  p->constant_count = 2;
  set_integer(&p->constants[0], 10);
  set_string(&p->constants[1], kezS_new(L, "kx"));
  CHECK_EQ(kez_pcall(L, 0, KEZ_MULTIPLE_RESULTS, 0), KEZ_STATUS_OK);
  std::string results = stack_text(L, 1);
  CHECK_STREQ(results.c_str(), "kx 10");
}

HARNESS_MAIN()
