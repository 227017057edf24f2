// The debug interface: call levels, function information, locals, line and count hooks, and
// the runtime error messages with their position and the names found from the bytecode.
#include <string>

#include "core/debug.h"
#include "core/strings.h"
#include "core_fixture.h"

namespace {

// ---- Running source text ------------------------------------------------------------------

struct TextReader {
  const char *text;
  size_t length;
};

const char *text_reader(kez_State *, void *data, size_t *size) {
  TextReader *r = static_cast<TextReader *>(data);
  if (r->length == 0) return nullptr;
  *size = r->length;
  r->length = 0;
  return r->text;
}

int load(kez_State *L, const char *source, const char *name = "=test") {
  TextReader reader = {source, std::strlen(source)};
  return kez_load(L, text_reader, &reader, name, nullptr);
}

// Loads and runs a chunk; returns the status and leaves the error message (or the first
// result, or nil) in message.
struct Outcome {
  int status;
  std::string message;
};

Outcome run(kez_State *L, const char *source, const char *name = "=test") {
  int base = kez_gettop(L);
  int status = load(L, source, name);
  if (status == KEZ_STATUS_OK) status = kez_pcallk(L, 0, 1, 0, 0, nullptr);
  const char *text = kez_tolstring(L, -1, nullptr);
  Outcome outcome{status, text != nullptr ? text : "(not a string)"};
  kez_settop(L, base);
  return outcome;
}

// ---- Runtime error messages -----------------------------------------------------------------

TEST(runtime_errors_name_the_values_involved) {
  struct Case {
    const char *source;
    const char *message;
  };
  const Case cases[] = {
      {"x.y = 1", "test:1: attempt to index a nil value (global 'x')"},
      {"\nlocal x\nx.y = 1", "test:3: attempt to index a nil value (local 'x')"},
      {"local t = {}\nt.y.z = 1", "test:2: attempt to index a nil value (field 'y')"},
      {"local z\nlocal function f() return z.a end\nf()",
       "test:2: attempt to index a nil value (upvalue 'z')"},
      {"local t = {}\nlocal function f() return t.a.b end\nf()",
       "test:2: attempt to index a nil value (field 'a')"},
      {"local _ENV = {}\nreturn x.y", "test:2: attempt to index a nil value (global 'x')"},
      {"f()", "test:1: attempt to call a nil value (global 'f')"},
      {"local t = {}\nt:m()", "test:2: attempt to call a nil value (method 'm')"},
      {"return -'a'", "test:1: attempt to perform arithmetic on a string value (constant 'a')"},
      {"local t = {}\nreturn t + 1",
       "test:2: attempt to perform arithmetic on a table value (local 't')"},
      {"local s = 'x'\nreturn s + {}",
       "test:2: attempt to perform arithmetic on a string value (local 's')"},
      {"local n = 1\nreturn n + {}", "test:2: attempt to perform arithmetic on a table value"},
      {"local a = 1.5\nreturn a | 1", "test:2: number (local 'a') has no integer representation"},
      {"local a, b = 1, 2.5\nreturn a & b",
       "test:2: number (local 'b') has no integer representation"},
      {"local a = 'x'\nreturn a | 1",
       "test:2: attempt to perform bitwise operation on a string value (local 'a')"},
      {"return 1 < nil", "test:1: attempt to compare number with nil"},
      {"return {} < 1", "test:1: attempt to compare table with number"},
      {"return {} < {}", "test:1: attempt to compare two table values"},
      {"local t = {}\nreturn 'x' .. t", "test:2: attempt to concatenate a table value (local 't')"},
      {"local t = {}\nreturn t .. 'x'", "test:2: attempt to concatenate a table value (local 't')"},
      {"local g = {}\nreturn #g.n", "test:2: attempt to get length of a nil value (field 'n')"},
      {"local up = 3\nlocal function f() up() end\nf()",
       "test:2: attempt to call a number value (upvalue 'up')"},
      // The register was last written in a branch a jump may skip: nothing is claimed.
      {"local a = {}\nreturn (a.b or a.c).d", "test:2: attempt to index a nil value"},
      {"local a = {}\nreturn a.c.d", "test:2: attempt to index a nil value (field 'c')"},
      // A key held in a register names the field when the register holds a constant.
      {"local a = {}\nlocal k = 'key'\nreturn a[k].z",
       "test:3: attempt to index a nil value (field '?')"},
      {"local a = {}\nreturn a['some key'].z",
       "test:2: attempt to index a nil value (field 'some key')"},
  };
  TestState s;
  for (const Case &c : cases) {
    Outcome o = run(s.L, c.source);
    CHECK_MSG(o.status == KEZ_STATUS_RUNTIME_ERROR, "%s: status %d", c.source, o.status);
    CHECK_MSG(o.message == c.message, "%s: got \"%s\"", c.source, o.message.c_str());
  }
}

TEST(the_position_prefix_comes_from_the_chunk_name) {
  TestState s;
  Outcome file =
      run(s.L, "\n\n\n\n\n\n\n\n\n\n\nlocal function f() return nil + 1 end\nf()", "@prog.kez");
  CHECK_STREQ(file.message.c_str(), "prog.kez:12: attempt to perform arithmetic on a nil value");
  const char *text = "local x = nil; return x.y";
  Outcome own = run(s.L, text, text);
  CHECK_STREQ(own.message.c_str(),
              "[string \"local x = nil; return x.y\"]:1: attempt to index a nil value (local 'x')");
  // Raised while a host function runs: no position.
  kez_pushcfunction(s.L, [](kez_State *L) -> int {
    kez_pushnil(L);
    kez_pushinteger(L, 1);
    kez_arith(L, KEZ_ARITH_ADD);
    return 0;
  });
  CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tolstring(s.L, -1, nullptr), "attempt to perform arithmetic on a nil value");
}

TEST(addinfo_uses_the_printable_chunk_name) {
  TestState s;
  KString *name = kezS_new(s.L, "@some/dir/file.kez");
  CHECK_STREQ(kezG_addinfo(s.L, "boom", name, 7), "some/dir/file.kez:7: boom");
  CHECK_STREQ(kezG_addinfo(s.L, "boom", nullptr, 3), "?:3: boom");
}

// ---- Function information -------------------------------------------------------------------

int do_nothing(kez_State *) { return 0; }

TEST(getinfo_of_a_host_function) {
  TestState s;
  kez_pushinteger(s.L, 5);
  kez_pushcclosure(s.L, do_nothing, 1);
  kez_Debug ar{};
  CHECK_EQ(kez_getinfo(s.L, ">Sulnt", &ar), 1);
  CHECK_EQ(kez_gettop(s.L), 0);  // the function was popped
  CHECK_STREQ(ar.what, "C");
  CHECK_STREQ(ar.source, "=[C]");
  CHECK_STREQ(ar.short_src, "[C]");
  CHECK_EQ(ar.linedefined, -1);
  CHECK_EQ(ar.lastlinedefined, -1);
  CHECK_EQ(ar.currentline, -1);
  CHECK_EQ(ar.nups, 1);
  CHECK_EQ(ar.nparams, 0);
  CHECK_EQ(ar.isvararg, 1);
  CHECK_EQ(ar.istailcall, 0);
  CHECK_STREQ(ar.namewhat, "");
  CHECK(ar.name == nullptr);
  // 'f' pushes the function, 'L' nil for a host function; an unknown letter gives 0 but the
  // known ones are still filled.
  kez_pushcfunction(s.L, do_nothing);
  ar = kez_Debug{};
  CHECK_EQ(kez_getinfo(s.L, ">fLSq", &ar), 0);
  CHECK_STREQ(ar.what, "C");
  CHECK_EQ(kez_gettop(s.L), 2);
  CHECK(kez_tocfunction(s.L, 1) == do_nothing);
  CHECK(kez_isnil(s.L, 2));
}

TEST(getinfo_of_a_script_function_on_the_top) {
  TestState s;
  CHECK_EQ(load(s.L, "local u\nlocal function f(a, b, ...)\n  u = a\n\n  return b\nend\nreturn f"),
           KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(s.L, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  kez_Debug ar{};
  CHECK_EQ(kez_getinfo(s.L, ">SuL", &ar), 1);
  CHECK_STREQ(ar.what, "Kez");
  CHECK_STREQ(ar.source, "=test");
  CHECK_STREQ(ar.short_src, "test");
  CHECK_EQ(ar.linedefined, 2);
  CHECK_EQ(ar.lastlinedefined, 6);
  CHECK_EQ(ar.nups, 1);
  CHECK_EQ(ar.nparams, 2);
  CHECK(ar.isvararg != 0);
  // The lines with code: 3, 5 and the closing line 6 (the final return), not 2 or 4.
  CHECK(kez_istable(s.L, -1));
  for (int line = 1; line <= 7; line++) {
    bool has_code = line == 3 || line == 5 || line == 6;
    CHECK_MSG((kez_rawgeti(s.L, -1, line) == KEZ_TYPE_BOOLEAN) == has_code, "line %d", line);
    kez_pop(s.L, 1);
  }
  kez_settop(s.L, 0);
  CHECK_EQ(load(s.L, "return 1"), KEZ_STATUS_OK);
  CHECK_EQ(kez_getinfo(s.L, ">S", &ar), 1);
  CHECK_STREQ(ar.what, "main");
  CHECK_EQ(ar.linedefined, 0);
}

// What a probe saw of the frames above it.
struct Seen {
  int levels;
  kez_Debug self, caller;
  std::string self_name, self_namewhat, caller_name;
};
Seen seen;

// Fills `seen` with the information about itself (level 0) and its caller (level 1).
int probe(kez_State *L) {
  seen.levels = 0;
  kez_Debug ar;
  while (kez_getstack(L, seen.levels, &ar)) seen.levels++;
  CHECK(kez_getstack(L, 0, &seen.self));
  CHECK_EQ(kez_getinfo(L, "Slnut", &seen.self), 1);
  seen.self_name = seen.self.name ? seen.self.name : "(null)";
  seen.self_namewhat = seen.self.namewhat;
  if (kez_getstack(L, 1, &seen.caller)) {
    CHECK_EQ(kez_getinfo(L, "Slnt", &seen.caller), 1);
    seen.caller_name = seen.caller.name ? seen.caller.name : "(null)";
  }
  return 0;
}

void register_probe(kez_State *L) {
  kez_pushcfunction(L, probe);
  kez_setglobal(L, "probe");
}

TEST(getstack_counts_the_active_levels) {
  TestState s;
  kez_Debug ar;
  CHECK_EQ(kez_getstack(s.L, 0, &ar), 0);  // nothing runs
  CHECK_EQ(kez_getstack(s.L, -1, &ar), 0);
  register_probe(s.L);
  CHECK_EQ(run(s.L, "local function f() probe() end\nlocal function g() f() end\ng()").status,
           KEZ_STATUS_OK);
  CHECK_EQ(seen.levels, 4);  // probe, f, g, the main chunk
  CHECK_STREQ(seen.self.what, "C");
  CHECK_EQ(seen.self.currentline, -1);
  CHECK_STREQ(seen.caller.what, "Kez");
  CHECK_EQ(seen.caller.currentline, 1);
  CHECK_EQ(seen.caller.linedefined, 1);
}

TEST(function_names_come_from_the_calling_instruction) {
  struct Case {
    const char *source;
    const char *namewhat;
    const char *name;
  };
  const Case cases[] = {
      {"probe()", "global", "probe"},
      {"local p = probe\np()", "local", "p"},
      {"local t = {f = probe}\nt.f()", "field", "f"},
      {"local t = {m = probe}\nt:m()", "method", "m"},
      {"local p = probe\nlocal function f() p() end\nf()", "upvalue", "p"},
      {"for k in probe do end", "for iterator", "for iterator"},
      {"local t = setmeta({}, {__index = probe})\nlocal v = t.x", "metamethod", "__index"},
      {"local t = setmeta({}, {__newindex = probe})\nt.x = 1", "metamethod", "__newindex"},
      {"local t = setmeta({}, {__add = probe})\nlocal v = t + 1", "metamethod", "__add"},
      {"local t = setmeta({}, {__shr = probe})\nlocal v = t >> 1", "metamethod", "__shr"},
      {"local t = setmeta({}, {__lt = probe})\nlocal v = t < t", "metamethod", "__lt"},
      {"local t = setmeta({}, {__concat = probe})\nlocal v = t .. 'x'", "metamethod", "__concat"},
      {"local t = setmeta({}, {__len = probe})\nlocal v = #t", "metamethod", "__len"},
      {"local t = setmeta({}, {__unm = probe})\nlocal v = -t", "metamethod", "__unm"},
      {"local t = setmeta({}, {__call = probe})\nt()", "local", "t"},
      // A host function called by a tail call keeps its caller's frame below it.
      {"return probe()", "global", "probe"},
  };
  TestState s;
  register_probe(s.L);
  kez_pushcfunction(s.L, [](kez_State *L) -> int {
    kez_settop(L, 2);
    kez_setmetatable(L, 1);
    return 1;
  });
  kez_setglobal(s.L, "setmeta");
  for (const Case &c : cases) {
    seen = Seen{};
    Outcome o = run(s.L, c.source);
    CHECK_MSG(o.status == KEZ_STATUS_OK, "%s: %s", c.source, o.message.c_str());
    CHECK_MSG(seen.self_namewhat == c.namewhat && seen.self_name == c.name, "%s: got %s '%s'",
              c.source, seen.self_namewhat.c_str(), seen.self_name.c_str());
  }
}

TEST(tail_calls_mark_the_frame_and_hide_the_name) {
  TestState s;
  register_probe(s.L);
  seen = Seen{};
  CHECK_EQ(
      run(s.L, "local function g() probe() end\nlocal function f() return g() end\nf()").status,
      KEZ_STATUS_OK);
  CHECK_EQ(seen.levels, 3);  // probe, g (in place of f), the main chunk
  CHECK_EQ(seen.caller.istailcall, 32);
  CHECK_STREQ(seen.caller.namewhat, "");
  CHECK(seen.caller.name == nullptr);
  CHECK_EQ(seen.self.istailcall, 0);
}

// ---- Locals ---------------------------------------------------------------------------------

std::string local_list;  // "name=value name=value ..." as a probe saw them

void describe_locals(kez_State *L, int level, int from, int to) {
  local_list.clear();
  kez_Debug ar;
  CHECK(kez_getstack(L, level, &ar));
  for (int n = from; n <= to; n++) {
    const char *name = kez_getlocal(L, &ar, n);
    if (name == nullptr) {
      local_list += "-";
    } else {
      const char *value = kez_tolstring(L, -1, nullptr);
      local_list += std::string(name) + "=" + (value ? value : kez_typename(L, kez_type(L, -1)));
      kez_pop(L, 1);
    }
    local_list += " ";
  }
}

TEST(getlocal_sees_locals_varargs_and_temporaries) {
  TestState s;
  kez_pushcfunction(s.L, [](kez_State *L) -> int {
    describe_locals(L, 1, -3, 4);
    kez_pushstring(L, "");
    return 1;
  });
  kez_setglobal(s.L, "locals");
  // From -3 to 4: beyond the two extra arguments, the extra arguments, nothing at 0, the
  // locals, the pending left operand of '..', and the slot of the called function (the
  // limit of the frame).
  CHECK_EQ(run(s.L,
               "local function f(a, ...)\n  local b = 'two'\n"
               "  local s = 'pre' .. locals()\n  return ...\nend\nf(1, 'x', 'y')")
               .status,
           KEZ_STATUS_OK);
  CHECK_STREQ(local_list.c_str(), "- (*vararg)=y (*vararg)=x - a=1 b=two (*temporary)=pre - ");
  // Without '...' in its body a function keeps no extra arguments.
  CHECK_EQ(run(s.L, "local function f(a, ...)\n  locals()\nend\nf(1, 2)").status, KEZ_STATUS_OK);
  CHECK_STREQ(local_list.c_str(), "- - - - a=1 - - - ");
}

TEST(getlocal_of_a_host_frame_sees_its_stack) {
  TestState s;
  kez_pushcfunction(s.L, [](kez_State *L) -> int {
    kez_pushstring(L, "pushed");
    describe_locals(L, 0, -1, 4);
    return 0;
  });
  kez_pushinteger(s.L, 10);
  kez_pushinteger(s.L, 20);
  CHECK_EQ(kez_pcallk(s.L, 2, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_STREQ(local_list.c_str(), "- - (*temporary)=10 (*temporary)=20 (*temporary)=pushed - ");
}

TEST(getlocal_without_record_names_parameters) {
  TestState s;
  CHECK_EQ(load(s.L, "return function(alpha, beta) local gamma end"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(s.L, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_STREQ(kez_getlocal(s.L, nullptr, 1), "alpha");
  CHECK_STREQ(kez_getlocal(s.L, nullptr, 2), "beta");
  CHECK(kez_getlocal(s.L, nullptr, 3) == nullptr);  // not active at the first instruction
  CHECK_EQ(kez_gettop(s.L), 1);
  kez_pushcfunction(s.L, do_nothing);
  CHECK(kez_getlocal(s.L, nullptr, 1) == nullptr);
}

TEST(setlocal_changes_a_local_of_a_running_function) {
  TestState s;
  kez_pushcfunction(s.L, [](kez_State *L) -> int {
    kez_Debug ar;
    CHECK(kez_getstack(L, 1, &ar));
    kez_pushinteger(L, 42);
    CHECK_STREQ(kez_setlocal(L, &ar, 1), "v");
    kez_pushinteger(L, 7);
    CHECK_STREQ(kez_setlocal(L, &ar, -1), "(*vararg)");
    kez_pushinteger(L, 9);
    int top = kez_gettop(L);
    CHECK(kez_setlocal(L, &ar, 50) == nullptr);  // no such local: the stack is unchanged
    CHECK_EQ(kez_gettop(L), top);
    return 0;
  });
  kez_setglobal(s.L, "change");
  Outcome o = run(
      s.L, "local function f(...)\n  local v = 1\n  change()\n  return v + ...\nend\nreturn f(0)");
  CHECK_EQ(o.status, KEZ_STATUS_OK);
  CHECK_STREQ(o.message.c_str(), "49");
}

// ---- Hooks ----------------------------------------------------------------------------------

std::string events;  // what the recording hooks saw, space-separated

void record_lines(kez_State *, kez_Debug *ar) {
  CHECK_EQ(ar->event, KEZ_HOOK_LINE);
  events += std::to_string(ar->currentline) + " ";
}

TEST(line_hooks_follow_new_lines_and_backward_jumps) {
  struct Case {
    const char *source;
    const char *lines;
  };
  const Case cases[] = {
      // The loop test (FORLOOP) belongs to the 'for' line, which is entered anew after
      // every pass through the body.
      {"local s = 0\nfor i = 1, 3 do\n  s = s + i\nend\nreturn s", "1 2 3 2 3 2 3 2 5 "},
      // A loop on one line: the backward jump alone makes each pass a new line event.
      {"local s = 0\nfor i = 1, 3 do s = s + i end\nreturn s", "1 2 2 2 2 3 "},
      {"local a = 1\n\n\nlocal b = 2", "1 4 "},
      // Entering a function reports its first line; returning goes on where the caller
      // was without a new event for the same line.
      {"local function f()\n  return 1\nend\nlocal x = f() + f()\nreturn x", "3 4 2 2 5 "},
  };
  TestState s;
  for (const Case &c : cases) {
    events.clear();
    CHECK_EQ(load(s.L, c.source), KEZ_STATUS_OK);
    kez_sethook(s.L, record_lines, KEZ_MASK_LINE, 0);
    CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
    kez_sethook(s.L, nullptr, 0, 0);
    CHECK_MSG(events == c.lines, "%s: got \"%s\"", c.source, events.c_str());
  }
}

int count_events;
void count_hook(kez_State *, kez_Debug *ar) {
  CHECK_EQ(ar->event, KEZ_HOOK_COUNT);
  CHECK_EQ(ar->currentline, -1);
  count_events++;
}

TEST(count_hooks_fire_every_count_instructions) {
  TestState s;
  // Thirteen instructions run: four LOADK, FORPREP, four FORLOOP, three ADD and RETURN.
  const char *source = "local s = 0\nfor i = 1, 3 do s = s + i end\nreturn s";
  const int counts[][2] = {{1, 13}, {2, 6}, {5, 2}, {13, 1}, {14, 0}};
  for (const auto &c : counts) {
    count_events = 0;
    CHECK_EQ(load(s.L, source), KEZ_STATUS_OK);
    kez_sethook(s.L, count_hook, KEZ_MASK_COUNT, c[0]);
    CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
    CHECK_MSG(count_events == c[1], "count %d: %d events", c[0], count_events);
  }
  kez_sethook(s.L, nullptr, 0, 0);
}

TEST(sethook_and_its_getters) {
  TestState s;
  kez_sethook(s.L, count_hook, KEZ_MASK_COUNT | KEZ_MASK_LINE, 7);
  CHECK(kez_gethook(s.L) == count_hook);
  CHECK_EQ(kez_gethookmask(s.L), KEZ_MASK_COUNT | KEZ_MASK_LINE);
  CHECK_EQ(kez_gethookcount(s.L), 7);
  kez_sethook(s.L, count_hook, 0, 3);  // a zero mask turns hooks off
  CHECK(kez_gethook(s.L) == nullptr);
  CHECK_EQ(kez_gethookmask(s.L), 0);
  CHECK_EQ(kez_gethookcount(s.L), 3);
  kez_sethook(s.L, nullptr, KEZ_MASK_CALL, 0);
  CHECK_EQ(kez_gethookmask(s.L), 0);
  // New threads take the creating thread's hook.
  kez_sethook(s.L, count_hook, KEZ_MASK_LINE, 4);
  kez_State *thread = kez_newthread(s.L);
  CHECK(kez_gethook(thread) == count_hook);
  CHECK_EQ(kez_gethookmask(thread), KEZ_MASK_LINE);
  CHECK_EQ(kez_gethookcount(thread), 4);
}

// Records "event:what:name" for call and return events.
void record_calls(kez_State *L, kez_Debug *ar) {
  static const char *const names[] = {"call", "return", "line", "count", "tailcall"};
  CHECK(kez_getinfo(L, "Sn", ar));
  events +=
      std::string(names[ar->event]) + ":" + ar->what + ":" + (ar->name ? ar->name : "?") + " ";
}

TEST(call_and_return_hooks) {
  TestState s;
  kez_pushcfunction(s.L, do_nothing);
  kez_setglobal(s.L, "host");
  events.clear();
  kez_sethook(s.L, record_calls, KEZ_MASK_CALL | KEZ_MASK_RETURN, 0);
  kez_pushcfunction(s.L, do_nothing);
  CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  CHECK_STREQ(events.c_str(), "call:C:? return:C:? ");
  events.clear();
  CHECK_EQ(
      load(s.L, "local function f() return host() end\nlocal function g() return f() end\ng()"),
      KEZ_STATUS_OK);
  CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  kez_sethook(s.L, nullptr, 0, 0);
  CHECK_STREQ(events.c_str(),
              "call:main:? call:Kez:g tailcall:Kez:? call:C:host return:C:host return:Kez:? "
              "return:main:? ");
}

// A function the hook calls is named as called by the hook.
void hook_calling_probe(kez_State *L, kez_Debug *) {
  kez_pushcfunction(L, probe);
  kez_callk(L, 0, 0, 0, nullptr);
}

TEST(functions_called_by_a_hook_are_named_hook) {
  TestState s;
  seen = Seen{};
  CHECK_EQ(load(s.L, "local a = 1"), KEZ_STATUS_OK);
  kez_sethook(s.L, hook_calling_probe, KEZ_MASK_LINE, 0);
  CHECK_EQ(kez_pcallk(s.L, 0, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  kez_sethook(s.L, nullptr, 0, 0);
  CHECK_STREQ(seen.self_namewhat.c_str(), "hook");
  CHECK_STREQ(seen.self_name.c_str(), "?");
  CHECK_EQ(seen.caller.currentline, 1);  // the hooked frame, at its current line
}

// A hook may yield; the instruction it interrupted runs when the coroutine is resumed.
void yielding_count_hook(kez_State *L, kez_Debug *ar) {
  count_events++;
  CHECK_EQ(ar->event, KEZ_HOOK_COUNT);
  kez_yieldk(L, 0, 0, nullptr);
}

TEST(a_hook_can_yield_and_the_instruction_runs_on_resume) {
  TestState s;
  kez_State *co = kez_newthread(s.L);
  CHECK_EQ(load(co, "local s = 0\nfor i = 1, 4 do s = s + i end\nreturn s"), KEZ_STATUS_OK);
  kez_sethook(co, yielding_count_hook, KEZ_MASK_COUNT, 1);
  count_events = 0;
  int yields = 0, status;
  while ((status = kez_resume(co, s.L, 0)) == KEZ_STATUS_YIELD) {
    CHECK_EQ(kez_gettop(co), 0);  // a hook yields no values
    yields++;
  }
  CHECK_EQ(status, KEZ_STATUS_OK);
  CHECK_EQ(kez_tointegerx(co, -1, nullptr), 10);
  // Each instruction yields once: count events and yields agree, one per instruction run.
  CHECK_EQ(yields, count_events);
  CHECK(yields > 10);
}

int yield_now(kez_State *L) { return kez_yieldk(L, 0, 0, nullptr); }

TEST(getinfo_and_getlocal_of_a_suspended_thread) {
  TestState s;
  kez_State *co = kez_newthread(s.L);
  kez_pushcfunction(co, yield_now);
  kez_setglobal(co, "yield_now");
  CHECK_EQ(load(co,
                "local function body(x)\n  local y = x * 2\n  yield_now()\n  return y\nend\n"
                "return body(21)"),
           KEZ_STATUS_OK);
  CHECK_EQ(kez_resume(co, s.L, 0), KEZ_STATUS_YIELD);
  kez_Debug ar;
  CHECK(kez_getstack(co, 0, &ar));
  CHECK_EQ(kez_getinfo(co, "Sf", &ar), 1);
  CHECK_STREQ(ar.what, "C");
  CHECK(kez_tocfunction(co, -1) == yield_now);  // the real function, not the yielded values
  kez_pop(co, 1);
  CHECK(kez_getstack(co, 1, &ar));
  CHECK_EQ(kez_getinfo(co, "Sl", &ar), 1);
  CHECK_EQ(ar.currentline, 3);
  CHECK_STREQ(kez_getlocal(co, &ar, 2), "y");
  CHECK_EQ(kez_tointegerx(co, -1, nullptr), 42);
  kez_pop(co, 1);
  CHECK_EQ(kez_resume(co, s.L, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointegerx(co, -1, nullptr), 42);
}

}  // namespace

HARNESS_MAIN()
