// The library set, the base library's openers, and the base functions that must survive a
// yield (pcall, xpcall, dofile), seen from a host through the public API.
#include "harness.h"
#include "kez.h"

namespace {

// Runs an opener as a protected host call and returns the status; the result or the error
// message is left on the stack.
int call_protected(kez_State *L, kez_CFunction function) {
  kez_pushcfunction(L, function);
  return kez_pcall(L, 0, 1, 0);
}

bool global_is_absent(kez_State *L, const char *name) {
  bool absent = kez_getglobal(L, name) == KEZ_TYPE_NIL;
  kez_pop(L, 1);
  return absent;
}

}  // namespace

TEST(openlibs_registers_each_library_in_loaded_and_as_a_global) {
  kez_State *L = kezL_newstate();
  kez_pushinteger(L, 7);  // the stack top must survive the call
  kezL_openlibs(L);
  CHECK_EQ(kez_gettop(L), 1);
  kez_getfield(L, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_getfield(L, -1, "_G");
  kez_pushglobaltable(L);
  kez_getglobal(L, "_G");
  CHECK(kez_rawequal(L, -1, -2));
  CHECK(kez_rawequal(L, -1, -3));
  kez_settop(L, 1);
  CHECK(global_is_absent(L, "bit32"));
  CHECK(!global_is_absent(L, "print"));
  kez_close(L);
}

TEST(openlibs_keeps_a_library_already_in_loaded) {
  kez_State *L = kezL_newstate();
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_pushboolean(L, 1);
  kez_setfield(L, -2, "_G");
  kez_pop(L, 1);
  kezL_openlibs(L);
  CHECK(global_is_absent(L, "print"));  // the base library was not opened
  CHECK_EQ(kez_getglobal(L, "_G"), KEZ_TYPE_BOOLEAN);  // bound to the stored value
  kez_pop(L, 1);
  CHECK_EQ(kez_gettop(L), 0);
  kez_close(L);
}

TEST(openlibs_twice_does_not_reopen) {
  kez_State *L = kezL_newstate();
  kezL_openlibs(L);
  kez_pushinteger(L, 1);
  kez_setglobal(L, "print");
  kezL_openlibs(L);
  CHECK_EQ(kez_getglobal(L, "print"), KEZ_TYPE_NUMBER);
  kez_close(L);
}

TEST(base_opener_fills_the_globals_and_returns_them) {
  kez_State *L = kezL_newstate();
  CHECK_EQ(kezopen_base(L), 1);
  kez_pushglobaltable(L);
  CHECK(kez_rawequal(L, -1, -2));
  CHECK_EQ(kez_getfield(L, -1, "_VERSION"), KEZ_TYPE_STRING);
  CHECK_STREQ(kez_tostring(L, -1), "Kez 5.3");
  static const char *const names[] = {
      "assert", "collectgarbage", "dofile", "error", "getmetatable", "ipairs", "loadfile",
      "load", "next", "pairs", "pcall", "print", "rawequal", "rawlen", "rawget", "rawset",
      "select", "setmetatable", "tonumber", "tostring", "type", "xpcall"};
  for (const char *name : names) {
    CHECK_MSG(kez_getglobal(L, name) == KEZ_TYPE_FUNCTION, "%s is not a function", name);
    kez_pop(L, 1);
  }
  kez_close(L);
}

TEST(bit32_opener_refuses) {
  kez_State *L = kezL_newstate();
  CHECK_EQ(call_protected(L, kezopen_bit32), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tostring(L, -1), "library 'bit32' has been deprecated");
  kez_close(L);
}

// A host function that yields its arguments: lets a script pause inside pcall or dofile
// without the coroutine library.
int yield_arguments(kez_State *L) { return kez_yield(L, kez_gettop(L)); }

// Runs `source` in a new thread with `yield` available and the global `fixture` naming a file
// that yields; the first resume must yield 1, the second (given 41) must finish. Returns the
// chunk's results in string form, joined by blanks.
const char *results_across_one_yield(kez_State *L, const char *source) {
  kezL_openlibs(L);
  kez_register(L, "yield", yield_arguments);
  kez_pushstring(L, KEZ_YIELDING_FIXTURE);
  kez_setglobal(L, "fixture");
  kez_State *thread = kez_newthread(L);
  CHECK_EQ(kezL_loadstring(thread, source), KEZ_STATUS_OK);
  CHECK_EQ(kez_resume(thread, L, 0), KEZ_STATUS_YIELD);
  CHECK_EQ(kez_tointeger(thread, -1), 1);
  kez_settop(thread, 0);
  kez_pushinteger(thread, 41);
  if (kez_resume(thread, L, 1) != KEZ_STATUS_OK) return kez_tostring(thread, -1);
  int results = kez_gettop(thread);
  for (int i = 1; i <= results; i++) {
    if (i > 1) kez_pushliteral(thread, " ");
    kezL_tolstring(thread, i, nullptr);
  }
  kez_concat(thread, results > 0 ? 2 * results - 1 : 0);
  kez_xmove(thread, L, 1);
  return kez_tostring(L, -1);
}

TEST(pcall_xpcall_and_dofile_finish_after_a_yield_inside_them) {
  struct Case {
    const char *source;
    const char *results;
  } const cases[] = {
      {"return pcall(function() return yield(1) + 1 end)", "true 42"},
      {"return pcall(function() error(yield(1), 0) end)", "false 41"},
      {"return xpcall(function(a) return a, yield(1) end, print, 'a')", "true a 41"},
      {"return xpcall(function() error(yield(1), 0) end, function(m) return 'h' .. m end)",
       "false h41"},
      {"return select('#', pcall(yield, 1))", "2"},
      {"return 'before', dofile(fixture)", "before 42 after"},
  };
  for (const Case &c : cases) {
    kez_State *L = kezL_newstate();
    const char *results = results_across_one_yield(L, c.source);
    CHECK_MSG(strcmp(results, c.results) == 0, "%s gave '%s'", c.source, results);
    kez_close(L);
  }
}

HARNESS_MAIN()
