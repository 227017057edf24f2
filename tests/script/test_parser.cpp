// Tests of the parser's syntax errors and limits: source snippets with their exact messages
// (the chunk is named "=test"), snippets at a limit that must compile, and nesting deep
// enough to overflow the native stack if the level count did not stop it.
#include <vector>

#include "compile_fixture.h"

namespace {

std::string repeated(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += piece;
  return s;
}

// "p1,p2,...,pn" with the prefix p.
std::string names(const char *prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i > 1 ? "," : "") + std::string(prefix) + std::to_string(i);
  return s;
}

// "x=p1 x=p2 ..." : one statement per name, so no expression needs many registers.
std::string uses(const char *prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += " x=" + std::string(prefix) + std::to_string(i);
  return s;
}

// A function whose innermost closure captures `count` distinct outer locals: 199 from the
// main chunk (which also declares g, reaching its limit of 200) and the rest from g.
std::string upvalue_chain(int count) {
  const int outer = 199;
  return "local " + names("a", outer) + "\n" + "local function g() local " +
         names("b", count - outer) + "\n" + "return function() local x\n" + uses("a", outer) +
         uses("b", count - outer) + " end end";
}

struct ErrorCase {
  std::string source;
  const char *message;  // null: the snippet must compile
};

std::vector<ErrorCase> error_cases() {
  return {
      {"x = = 1", "test:1: unexpected symbol near '='"},
      {"x = }", "test:1: unexpected symbol near '}'"},
      {"a, b 1", "test:1: '=' expected near '1'"},
      {"f() = 1", "test:1: syntax error near '='"},
      {"x", "test:1: syntax error near <eof>"},
      {"local function f() x = 1", "test:1: 'end' expected near <eof>"},
      {"local function f()\nx = 1",
       "test:2: 'end' expected (to close 'function' at line 1) near <eof>"},
      {"if x then\n\n", "test:3: 'end' expected (to close 'if' at line 1) near <eof>"},
      {"local t = {1, 2", "test:1: '}' expected near <eof>"},
      {"return 1 x = 2", "test:1: <eof> expected near 'x'"},
      {"for i 1", "test:1: '=' or 'in' expected near '1'"},
      {"x = function(a, 1) end", "test:1: <name> or '...' expected near '1'"},
      {"f:m", "test:1: function arguments expected near <eof>"},
      {"function f() return ... end",
       "test:1: cannot use '...' outside a vararg function near '...'"},
      {"return ...", nullptr},
      // Labels and gotos.
      {"goto l; local a; ::l:: print(a)",
       "test:1: <goto l> at line 1 jumps into the scope of local 'a'"},
      {"goto l; local a; ::l::", nullptr},
      {"for i = 1, 3 do\n if i == 2 then goto continue end\n local x = i\n ::continue::\nend",
       nullptr},
      {"for i = 1, 3 do\n goto continue\n local x = i\n ::continue::\n print(x)\nend",
       "test:5: <goto continue> at line 2 jumps into the scope of local 'x'"},
      {"::a:: ::a::", "test:1: label 'a' already defined on line 1"},
      {"::a:: do ::a:: end", nullptr},
      {"goto nowhere", "test:1: no visible label 'nowhere' for <goto> at line 1"},
      {"do goto out end", "test:1: no visible label 'out' for <goto> at line 1"},
      {"x = 1\nbreak", "test:2: <break> at line 2 not inside a loop"},
      {"while true do local function f() break end end",
       "test:1: <break> at line 1 not inside a loop"},
      // Limits.
      {"function f() local " + names("v", 200) + " end", nullptr},
      {"function f() local " + names("v", 201) + " end",
       "test:1: too many local variables (limit is 200) in function at line 1 near 'end'"},
      {"local " + names("v", 201),
       "test:1: too many local variables (limit is 200) in main function near <eof>"},
      {upvalue_chain(255), nullptr},
      {upvalue_chain(256),
       "test:4: too many upvalues (limit is 255) in function at line 3 near 'end'"},
      {"f(" + repeated("1,", 300) + "1)",
       "test:1: function or expression needs too many registers near '1'"},
      {"while x do" + repeated(" x=1", 140000) + " end",
       "test:1: control structure too long near 'end'"},
      {"x = " + repeated("(", 300) + "1" + repeated(")", 300),
       "test:1: too many C levels (limit is 200) in main function near '('"},
  };
}

}  // namespace

TEST(syntax_errors_and_their_messages) {
  TestState ts;
  for (const ErrorCase &c : error_cases()) {
    std::string shown = c.source.substr(0, 60);
    Compiled r = compile(ts.L, c.source);
    if (c.message == nullptr) {
      CHECK_MSG(r.status == KEZ_STATUS_OK, "%s: %s", shown.c_str(), r.message.c_str());
    } else {
      CHECK_MSG(r.status == KEZ_STATUS_SYNTAX_ERROR, "%s: status %d", shown.c_str(), r.status);
      CHECK_MSG(r.message == c.message, "%s\n  got:      %s\n  expected: %s", shown.c_str(),
                r.message.c_str(), c.message);
    }
    if (r.status == KEZ_STATUS_OK) release_compiled(ts.L);
  }
}

// Every kind of nesting the grammar allows ends in the level error long before the native
// stack would overflow, however deep the input goes.
TEST(deep_nesting_ends_in_the_level_error) {
  TestState ts;
  const int depth = 100000;
  const std::string cases[] = {
      "x = " + repeated("(", depth),
      "x = " + repeated("{", depth),
      "x = " + repeated("- ", depth) + "1",
      "x = " + repeated("not ", depth) + "1",
      "x = 1" + repeated(" .. 1", depth),
      "x = 2" + repeated(" ^ 2", depth),
      repeated("do ", depth),
      repeated("if x then ", depth),
      repeated("while x do ", depth),
      "x = " + repeated("function() return ", depth),
      repeated("a,", depth) + "a = 1",
      repeated("x = function() ", depth),
  };
  for (const std::string &source : cases) {
    u16 depth_before = ts.L->host_call_depth;
    Compiled r = compile(ts.L, source);
    std::string shown = source.substr(0, 30);
    CHECK_MSG(r.status == KEZ_STATUS_SYNTAX_ERROR, "%s: status %d", shown.c_str(), r.status);
    CHECK_MSG(r.message.find("too many C levels (limit is 200) in ") != std::string::npos, "%s: %s",
              shown.c_str(), r.message.c_str());
    CHECK_EQ(ts.L->host_call_depth, depth_before);
  }
}

// A failed compile leaves nothing behind: the stack is back where it was and every block
// of the load is freed (the state's allocator checks that at close).
TEST(failed_compiles_leave_no_garbage_on_the_stack) {
  TestState ts;
  ptrdiff_t top = save_stack(ts.L, ts.L->top);
  for (int i = 0; i < 3; i++) {
    Compiled r = compile(ts.L, "local t = {" + repeated("'s',", 100) + "} x = = 1");
    CHECK_EQ(r.status, KEZ_STATUS_SYNTAX_ERROR);
    CHECK(save_stack(ts.L, ts.L->top) == top);
  }
}

HARNESS_MAIN()
