// Tests of the code generator through the parser: source snippets and the instructions they
// compile to, written as a listing (see compile_fixture.h: "NAME A B C", constants as K(value),
// jump targets as ->pc), plus the prototype facts listings do not show.
#include "compile_fixture.h"

namespace {

struct ListingCase {
  const char *source;
  int child;  // -1: the main function; else that child of the main function
  const char *expected;
};

const ListingCase listing_cases[] = {
    // Constant folding, and what must stay for run time.
    {"local a = 2 ^ 53 + 1", -1, "LOADK 0 K(9.007199254741e+15); RETURN 0 1"},
    {"local a = 7 // 2 + 1.5 * 2", -1, "LOADK 0 K(6.0); RETURN 0 1"},
    {"local a = ~5", -1, "LOADK 0 K(-6); RETURN 0 1"},
    {"local a = 3 & 2.0", -1, "LOADK 0 K(2); RETURN 0 1"},
    {"local a = 1 // 0", -1, "IDIV 0 K(1) K(0); RETURN 0 1"},
    {"local a = 1 % 0", -1, "MOD 0 K(1) K(0); RETURN 0 1"},
    {"local a = 1 / 0", -1, "DIV 0 K(1) K(0); RETURN 0 1"},
    {"local a = 0.0 * -1", -1, "MUL 0 K(0.0) K(-1); RETURN 0 1"},
    {"local a = - 0.0", -1, "LOADK 0 K(0.0); UNM 0 0; RETURN 0 1"},
    {"local a = 3 & 1.5", -1, "BAND 0 K(3) K(1.5); RETURN 0 1"},
    {"local a = \"10\" + 1", -1, "ADD 0 K(\"10\") K(1); RETURN 0 1"},
    {"local a = #\"abc\"", -1, "LOADK 0 K(\"abc\"); LEN 0 0; RETURN 0 1"},
    // Nil runs merge unless a label lies between them.
    {"local a; local b", -1, "LOADNIL 0 1; RETURN 0 1"},
    {"local a ::l:: local b", -1, "LOADNIL 0 0; LOADNIL 1 0; RETURN 0 1"},
    // Comparisons as values and in conditions.
    {"local a, b; local c = a == b", -1,
     "LOADNIL 0 1; EQ 1 0 1; JMP 0 ->4; LOADBOOL 2 0 1; LOADBOOL 2 1 0; RETURN 0 1"},
    {"local a, b; if a > b then a = 1 end", -1,
     "LOADNIL 0 1; LT 0 1 0; JMP 0 ->4; LOADK 0 K(1); RETURN 0 1"},
    {"local a, b; if a ~= b then a = 1 end", -1,
     "LOADNIL 0 1; EQ 1 0 1; JMP 0 ->4; LOADK 0 K(1); RETURN 0 1"},
    {"local a, b; if a <= 2 then a = 1 end", -1,
     "LOADNIL 0 1; LE 0 0 K(2); JMP 0 ->4; LOADK 0 K(1); RETURN 0 1"},
    // and / or / not: TESTSET copies values, tests for control flow only become TEST.
    {"local a, b; local x = a and b", -1,
     "LOADNIL 0 1; TESTSET 2 0 0; JMP 0 ->4; MOVE 2 1; RETURN 0 1"},
    {"local a, b; local x = a or b", -1,
     "LOADNIL 0 1; TESTSET 2 0 1; JMP 0 ->4; MOVE 2 1; RETURN 0 1"},
    {"local a; if not a then a = 1 end", -1,
     "LOADNIL 0 0; TEST 0 1; JMP 0 ->4; LOADK 0 K(1); RETURN 0 1"},
    {"local a, b; if a and b then a = 1 end", -1,
     "LOADNIL 0 1; TEST 0 0; JMP 0 ->6; TEST 1 0; JMP 0 ->6; LOADK 0 K(1); RETURN 0 1"},
    {"local a, b; if a or b then a = 1 end", -1,
     "LOADNIL 0 1; TEST 0 1; JMP 0 ->5; TEST 1 0; JMP 0 ->6; LOADK 0 K(1); RETURN 0 1"},
    {"local a = not nil", -1, "LOADBOOL 0 1 0; RETURN 0 1"},
    // One CONCAT over consecutive registers for a whole chain.
    {"local b, c, d; local s = \"x\" .. b .. c .. d", -1,
     "LOADNIL 0 2; LOADK 3 K(\"x\"); MOVE 4 0; MOVE 5 1; MOVE 6 2; CONCAT 3 3 6; RETURN 0 1"},
    // Multiple assignment: values first, then stores from the last target to the first.
    {"local a, b = 1, 2; a, b = b, a", -1,
     "LOADK 0 K(1); LOADK 1 K(2); MOVE 2 1; MOVE 1 0; MOVE 0 2; RETURN 0 1"},
    {"local a, b, c; a, b, c = 1", -1,
     "LOADNIL 0 2; LOADK 3 K(1); LOADNIL 4 1; MOVE 2 5; MOVE 1 4; MOVE 0 3; RETURN 0 1"},
    {"local a; a = 1, f()", -1,
     "LOADNIL 0 0; LOADK 1 K(1); GETTABUP 2 0 K(\"f\"); CALL 2 1 1; MOVE 0 1; RETURN 0 1"},
    // The old value of i indexes the table.
    {"local t, i = {}, 1; t[i], i = 2, 3", -1,
     "NEWTABLE 0 0 0; LOADK 1 K(1); MOVE 2 1; LOADK 3 K(2); LOADK 1 K(3); SETTABLE 0 2 3; "
     "RETURN 0 1"},
    // Method calls.
    {"local t; t:m(1)", -1, "LOADNIL 0 0; SELF 1 0 K(\"m\"); LOADK 3 K(1); CALL 1 3 1; RETURN 0 1"},
    {"obj:m \"s\"", -1,
     "GETTABUP 0 0 K(\"obj\"); SELF 0 0 K(\"m\"); LOADK 2 K(\"s\"); CALL 0 3 1; RETURN 0 1"},
    // Varargs.
    {"local a, b = ...", -1, "VARARG 0 3; RETURN 0 1"},
    {"print(...)", -1, "GETTABUP 0 0 K(\"print\"); VARARG 1 0; CALL 0 0 1; RETURN 0 1"},
    {"local t = {...}", -1, "NEWTABLE 0 0 0; VARARG 1 0; SETLIST 0 0 1; RETURN 0 1"},
    {"return ...", -1, "VARARG 0 0; RETURN 0 0; RETURN 0 1"},
    // Returns: a tail call, and a call cut to one value by parentheses.
    {"return f(x)", -1,
     "GETTABUP 0 0 K(\"f\"); GETTABUP 1 0 K(\"x\"); TAILCALL 0 2 0; RETURN 0 0; RETURN 0 1"},
    {"return (f(x))", -1,
     "GETTABUP 0 0 K(\"f\"); GETTABUP 1 0 K(\"x\"); CALL 0 2 2; RETURN 0 2; RETURN 0 1"},
    // Loops.
    {"for i = 1, 10 do end", -1,
     "LOADK 0 K(1); LOADK 1 K(10); LOADK 2 K(1); FORPREP 0 ->4; FORLOOP 0 ->4; RETURN 0 1"},
    {"local s = 0; for i = 1, 3 do s = s + i end", -1,
     "LOADK 0 K(0); LOADK 1 K(1); LOADK 2 K(3); LOADK 3 K(1); FORPREP 1 ->6; ADD 0 0 4; "
     "FORLOOP 1 ->5; RETURN 0 1"},
    {"for k, v in pairs(t) do end", -1,
     "GETTABUP 0 0 K(\"pairs\"); GETTABUP 1 0 K(\"t\"); CALL 0 2 4; JMP 0 ->4; TFORCALL 0 2; "
     "TFORLOOP 2 ->4; RETURN 0 1"},
    {"local i = 0; repeat i = i + 1 until i > 9", -1,
     "LOADK 0 K(0); ADD 0 0 K(1); LT 0 K(9) 0; JMP 0 ->1; RETURN 0 1"},
    {"while x do break end", -1,
     "GETTABUP 0 0 K(\"x\"); TEST 0 0; JMP 0 ->5; JMP 0 ->5; JMP 0 ->0; RETURN 0 1"},
    // Closures, upvalues, and the closing of captured locals.
    {"local x = 1; local function f() return x end", -1, "LOADK 0 K(1); CLOSURE 1 0; RETURN 0 1"},
    {"local x = 1; local function f() return x end", 0, "GETUPVAL 0 0; RETURN 0 2; RETURN 0 1"},
    {"while true do local x; f = function() return x end end", -1,
     "LOADNIL 0 0; CLOSURE 1 0; SETTABUP 0 K(\"f\") 1; JMP 1 ->0; JMP 0 ->0; RETURN 0 1"},
    {"function f(a, b) return a + b end", -1, "CLOSURE 0 0; SETTABUP 0 K(\"f\") 0; RETURN 0 1"},
    {"function f(a, b) return a + b end", 0, "ADD 2 0 1; RETURN 2 2; RETURN 0 1"},
    {"function t:m(x) return self end", -1,
     "GETTABUP 0 0 K(\"t\"); CLOSURE 1 0; SETTABLE 0 K(\"m\") 1; RETURN 0 1"},
    // goto and labels: a forward goto to the end of a block passes a local; a backward
    // goto out of a block with a captured local closes it.
    {"goto l; local a; ::l::", -1, "JMP 0 ->2; LOADNIL 0 0; RETURN 0 1"},
    {"::top:: do local x; f = function() return x end; goto top end", -1,
     "LOADNIL 0 0; CLOSURE 1 0; SETTABUP 0 K(\"f\") 1; JMP 1 ->0; JMP 1 ->5; RETURN 0 1"},
    {"local t = {x = 1, 2, [3] = 4}", -1,
     "NEWTABLE 0 1 2; SETTABLE 0 K(\"x\") K(1); LOADK 1 K(2); SETTABLE 0 K(3) K(4); "
     "SETLIST 0 1 1; RETURN 0 1"},
};

const Prototype *function_of(const Prototype *main, int child) {
  if (child < 0) return main;
  return child < main->child_count ? main->children[child] : nullptr;
}

}  // namespace

TEST(snippets_compile_to_their_listings) {
  TestState ts;
  for (const ListingCase &c : listing_cases) {
    Compiled r = compile(ts.L, c.source);
    CHECK_MSG(r.status == KEZ_STATUS_OK, "%s: %s", c.source, r.message.c_str());
    if (r.status != KEZ_STATUS_OK) continue;
    const Prototype *p = function_of(r.main, c.child);
    std::string got = p ? listing(p) : "(no such function)";
    CHECK_MSG(got == c.expected, "%s\n  got:      %s\n  expected: %s", c.source, got.c_str(),
              c.expected);
    release_compiled(ts.L);
  }
}

// Debug facts of a compiled chunk: upvalue descriptors along a chain of functions, the
// main function's _ENV, parameter counts and vararg flags, and the local variable ranges.
TEST(prototype_facts) {
  TestState ts;
  Compiled r = compile(ts.L,
                       "local x\n"
                       "function f() return function() return x end end\n"
                       "function t:m(a, b) end\n"
                       "function v(...) end\n"
                       "function w(...) return ... end\n");
  CHECK_EQ(r.status, KEZ_STATUS_OK);
  if (r.status != KEZ_STATUS_OK) return;
  const Prototype *main = r.main;
  CHECK_EQ(main->upvalue_desc_count, 1);
  CHECK_STREQ(string_chars(main->upvalue_descs[0].name), "_ENV");
  CHECK_EQ(main->upvalue_descs[0].in_stack, 1);
  CHECK_EQ(main->vararg_flag, VARARG_DECLARED);
  CHECK_EQ(main->child_count, 4);
  const Prototype *f = main->children[0];
  CHECK_EQ(f->line_defined, 2);
  CHECK_EQ(f->upvalue_desc_count, 1);
  CHECK(f->upvalue_descs[0].in_stack == 1 && f->upvalue_descs[0].index == 0);
  const Prototype *inner = f->children[0];
  CHECK_EQ(inner->upvalue_desc_count, 1);
  CHECK(inner->upvalue_descs[0].in_stack == 0 && inner->upvalue_descs[0].index == 0);
  CHECK_STREQ(string_chars(inner->upvalue_descs[0].name), "x");
  const Prototype *m = main->children[1];
  CHECK_EQ(m->param_count, 3);  // self, a, b
  CHECK_STREQ(string_chars(m->locvars[0].name), "self");
  CHECK_EQ(main->children[2]->vararg_flag, VARARG_DECLARED);
  CHECK_EQ(main->children[3]->vararg_flag, VARARG_USED);
  CHECK_EQ(main->locvar_count, 1);
  CHECK_STREQ(string_chars(main->locvars[0].name), "x");
  CHECK_EQ(main->locvars[0].start_pc, 1);
  CHECK_EQ(main->locvars[0].end_pc, main->code_size);
  CHECK(main->source != nullptr && std::strcmp(string_chars(main->source), "=test") == 0);
  release_compiled(ts.L);
}

TEST(equal_constants_are_shared) {
  TestState ts;
  Compiled r = compile(ts.L, "local a, b, c, d, e = 'x', 'x', 1, 1.0, 1");
  CHECK_EQ(r.status, KEZ_STATUS_OK);
  if (r.status != KEZ_STATUS_OK) return;
  CHECK_EQ(r.main->constant_count, 3);  // "x", 1 and 1.0: an integer and a float differ
  release_compiled(ts.L);
}

TEST(instructions_carry_their_lines) {
  TestState ts;
  Compiled r = compile(ts.L, "local x = 1\n\nx = x\n  + 2\nreturn x");
  CHECK_EQ(r.status, KEZ_STATUS_OK);
  if (r.status != KEZ_STATUS_OK) return;
  const int lines[] = {1, 4, 5, 5};  // LOADK; ADD at its operator; both RETURNs
  CHECK_EQ(r.main->lineinfo_size, 4);
  for (int pc = 0; pc < 4 && pc < r.main->lineinfo_size; pc++)
    CHECK_MSG(r.main->lineinfo[pc] == lines[pc], "pc %d: line %d", pc, r.main->lineinfo[pc]);
  release_compiled(ts.L);
}

namespace {

std::string repeated(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += piece;
  return s;
}

std::string numbers_from(int first, int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += std::to_string(first + i) + ",";
  return s;
}

}  // namespace

// A constructor stores its items in batches of 50; past batch 511, C cannot count them and
// the batch number moves to an EXTRAARG.
TEST(setlist_batches) {
  TestState ts;
  struct Case {
    int items;
    const char *last_setlist;
  } cases[] = {
      {50, "SETLIST 0 50 1"},
      {51, "SETLIST 0 1 2"},
      {25550, "SETLIST 0 50 511"},
      {25551, "SETLIST 0 1 0; EXTRAARG 512"},
  };
  for (const Case &c : cases) {
    Compiled r = compile(ts.L, "local t = {" + repeated("1,", c.items) + "}");
    CHECK_EQ(r.status, KEZ_STATUS_OK);
    if (r.status != KEZ_STATUS_OK) continue;
    const Prototype *p = r.main;
    int last = p->code_size - 2;  // before the final RETURN
    int from = get_opcode(p->code[last]) == OP_EXTRAARG ? last - 1 : last;
    std::string got = listing(p, from);
    std::string expected = std::string(c.last_setlist) + "; RETURN 0 1";
    CHECK_MSG(got == expected, "%d items: %s", c.items, got.c_str());
    CHECK_EQ(get_arg_B(p->code[0]), kezO_int2fb(static_cast<unsigned>(c.items)));
    release_compiled(ts.L);
  }
}

// Constants 0..255 are RK operands; later ones are loaded into a register first.
TEST(constants_beyond_the_rk_range) {
  TestState ts;
  Compiled r = compile(
      ts.L, "local t = {" + numbers_from(0, 300) + "}; local x = t + 1000; local y = t + 7");
  CHECK_EQ(r.status, KEZ_STATUS_OK);
  if (r.status != KEZ_STATUS_OK) return;
  std::string got = listing(r.main, r.main->code_size - 4);
  CHECK_MSG(got == "LOADK 1 K(1000); ADD 1 0 1; ADD 2 0 K(7); RETURN 0 1", "%s", got.c_str());
  release_compiled(ts.L);
}

// Past index 262143 a constant is loaded by LOADKX and an EXTRAARG holding its index.
TEST(loadkx_past_the_bx_limit) {
  TestState ts;
  const int count = MAX_ARG_BX + 2;  // constants 0 .. 262144
  Compiled r = compile(ts.L, "local t = {" + numbers_from(0, count) + "}");
  CHECK_EQ(r.status, KEZ_STATUS_OK);
  if (r.status != KEZ_STATUS_OK) return;
  const Prototype *p = r.main;
  CHECK_EQ(p->constant_count, count);
  // Items go to registers 1..50 of their batch: 262143 is the 44th of the last batch and
  // 262144 the 45th, in batch 5243 (which needs an EXTRAARG too).
  std::string got = listing(p, p->code_size - 6);
  CHECK_MSG(got ==
                "LOADK 44 K(262143); LOADKX 45; EXTRAARG 262144; SETLIST 0 45 0; EXTRAARG 5243; "
                "RETURN 0 1",
            "%s", got.c_str());
  release_compiled(ts.L);
}

HARNESS_MAIN()
