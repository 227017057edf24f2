// Allocation failures everywhere: workloads that use every standard library, and the
// compiler on a large source text, run again and again on an allocator that fails at the
// N-th request (once, or from then on) for every N. Every run must end in success with the
// same result as a run without failures, or in a memory error; the state must stay usable
// after the error (once memory suffices again) and give every block back when it is closed.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core_fixture.h"
#include "kez.h"

namespace {

std::string read_fixture(const char *name) {
  std::string content;
  FILE *f = std::fopen((std::string(KEZ_FIXTURE_DIR) + "/" + name).c_str(), "rb");
  CHECK_MSG(f != nullptr, "cannot open fixture %s", name);
  if (f == nullptr) return content;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) content.append(block, n);
  std::fclose(f);
  return content;
}

// The text of the string on the top, or null for any other value (converting a number
// would allocate, outside any protected call).
const char *text_on_top(kez_State *L) {
  return kez_type(L, -1) == KEZ_TYPE_STRING ? kez_tostring(L, -1) : nullptr;
}

// A memory error reaches the host as its own status with the fixed message, or, where a
// script or a library caught it and raised it again or reported its own failure, as an
// error whose message says so.
bool is_memory_failure(kez_State *L, int status) {
  const char *message = text_on_top(L);
  if (message == nullptr) return false;
  if (status == KEZ_STATUS_MEMORY_ERROR) return std::strcmp(message, "not enough memory") == 0;
  return status != KEZ_STATUS_OK && std::strstr(message, "not enough memory") != nullptr;
}

// After a memory error, once memory suffices again, the state collects everything it
// holds (whatever the error interrupted must be in order) and runs a script (needing no
// library) to the right result.
bool runs_after_the_error(kez_State *L) {
  kez_settop(L, 0);
  kez_gc(L, KEZ_GC_COLLECT, 0);
  const char script[] = "local t = {} for i = 1, 50 do t[i] = i .. 'x' end return #t .. t[50]";
  if (kezL_loadbuffer(L, script, sizeof script - 1, "=after") != KEZ_STATUS_OK) return false;
  if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK) return false;
  const char *result = text_on_top(L);
  return result != nullptr && std::strcmp(result, "5050x") == 0;
}

// One workload: run(L) returns a status and, on success, leaves its result (a string or a
// boolean) on the top.
using Workload = int (*)(kez_State *L);

// Runs the workload on a fresh state whose allocator fails at request n counted from the
// moment the state is built (n = 0: never). Returns whether the run finished before
// reaching request n; a fault is reported with what, n and the mode.
bool run_failing_at(const char *what, Workload run, unsigned long n, bool onwards,
                    std::string *result) {
  AllocationLog log;
  kez_State *L = kez_newstate(checking_allocator, &log);
  CHECK(L != nullptr);
  if (L == nullptr) return true;
  if (n > 0) log.fail_at = log.requests + n;
  log.fail_onwards = onwards;
  const char *mode = onwards ? " onwards" : " once";
  int status = run(L);
  bool finished = status == KEZ_STATUS_OK && (n == 0 || log.requests < log.fail_at);
  bool sound;
  if (status == KEZ_STATUS_OK) {
    const char *text = kez_isboolean(L, -1) ? (kez_toboolean(L, -1) ? "true" : "false")
                                            : text_on_top(L);
    sound = text != nullptr && (result->empty() || *result == text);
    CHECK_MSG(sound, "%s, failing at request %lu%s: a different result", what, n, mode);
    if (sound) *result = text;
  } else {
    sound = is_memory_failure(L, status) && log.requests >= log.fail_at;
    CHECK_MSG(sound, "%s, failing at request %lu%s: status %d, \"%s\"", what, n, mode, status,
              text_on_top(L) ? text_on_top(L) : "(not a string)");
    log.fail_at = 0;  // from here on memory suffices again
    bool usable = runs_after_the_error(L);
    CHECK_MSG(usable, "%s, failing at request %lu%s: the state fails afterwards", what, n, mode);
    sound = sound && usable;
  }
  kez_close(L);
  bool returned = log.in_use == 0 && log.blocks == 0 && log.size_mismatches == 0;
  CHECK_MSG(returned, "%s, failing at request %lu%s: %zu bytes in %zu blocks kept, %lu wrong sizes",
            what, n, mode, log.in_use, log.blocks, log.size_mismatches);
  return finished || !(sound && returned);  // the first fault ends the sweep
}

// The collector-stress build runs a full collection at every check, which makes each run
// far slower: it tries every seventh request there, the other builds every one.
#ifdef KEZ_GC_STRESS
constexpr unsigned long SWEEP_STRIDE = 7;
#else
constexpr unsigned long SWEEP_STRIDE = 1;
#endif

// A run without failures gives the reference result; then every request in turn fails,
// once and from then on, until a run finishes before its failing request. Returns the
// reference result.
std::string sweep(const char *what, Workload run) {
  std::string reference;
  CHECK(run_failing_at(what, run, 0, false, &reference));
  for (bool onwards : {false, true}) {
    unsigned long n = 1;
    while (!run_failing_at(what, run, n, onwards, &reference)) n += SWEEP_STRIDE;
    CHECK_MSG(n > 100, "%s: only %lu requests", what, n);  // the sweep covered real work
  }
  return reference;
}

// ---- Every standard library ----------------------------------------------------------------

// Opens the libraries and returns the directory of the workload's module.
int open_libraries(kez_State *L) {
  kezL_openlibs(L);
  kez_pushstring(L, KEZ_FIXTURE_DIR);
  return 1;
}

int library_workload(kez_State *L) {
  static const std::string source = read_fixture("sweep_libraries.kez");
  kez_pushcfunction(L, open_libraries);
  int status = kez_pcall(L, 0, 1, 0);
  if (status != KEZ_STATUS_OK) return status;
  status = kezL_loadbuffer(L, source.data(), source.size(), "=sweep_libraries");
  if (status != KEZ_STATUS_OK) return status;
  kez_insert(L, -2);  // the chunk, then its argument
  return kez_pcall(L, 1, 1, 0);
}

TEST(allocation_failures_anywhere_in_every_library) {
  CHECK(!sweep("libraries", library_workload).empty());
}

// ---- The compiler on a large source ------------------------------------------------------------

// The source: copies of a block of every construct, each in a scope of its own, and a long
// function with more constants than an instruction's constant field can reach. Its lines
// outnumber its allocations, so that the sweep stays short while the compiler sees
// thousands of lines.
std::string large_source() {
  std::string block = read_fixture("sweep_compiler.kez");
  std::string source;
  for (int copy = 0; copy < 4; copy++) source += "do\n" + block + "end\n";
  source += "local function many_constants(a, b, c)\n  local t = {}\n";
  for (int i = 0; i < 1700; i++) {
    std::string n = std::to_string(i);
    source += "  a = a * b + " + n + " - c // " + n + ".5\n";
    if (i % 100 == 0) source += "  t['k" + n + "'] = a .. 'k" + n + "'\n";
  }
  source += "  return t\nend\nreturn many_constants\n";
  return source;
}

int dump_writer(kez_State *, const void *p, size_t size, void *buffer) {
  kezL_addlstring(static_cast<kezL_Buffer *>(buffer), static_cast<const char *>(p), size);
  return 0;
}

// Replaces the function on the top by its precompiled chunk (a string).
int dump_function(kez_State *L) {
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  kez_dump(L, dump_writer, &buffer, 0);
  kezL_pushresult(&buffer);
  return 1;
}

int dump_top(kez_State *L) {
  kez_pushcfunction(L, dump_function);
  kez_insert(L, -2);
  return kez_pcall(L, 1, 1, 0);
}

// Compiles the source, dumps the result, reads the chunk back and dumps that again: the
// result is true when both chunks are equal.
int compiler_workload(kez_State *L) {
  static const std::string source = large_source();
  int status = kezL_loadbufferx(L, source.data(), source.size(), "=sweep_compiler", "t");
  if (status != KEZ_STATUS_OK || (status = dump_top(L)) != KEZ_STATUS_OK) return status;
  size_t size;
  const char *chunk = kez_tolstring(L, -1, &size);
  status = kezL_loadbufferx(L, chunk, size, "=sweep_compiler", "b");
  if (status != KEZ_STATUS_OK || (status = dump_top(L)) != KEZ_STATUS_OK) return status;
  kez_pushboolean(L, kez_rawequal(L, -1, -2));
  return KEZ_STATUS_OK;
}

TEST(allocation_failures_anywhere_in_the_compiler) {
  std::string source = large_source();
  CHECK(std::count(source.begin(), source.end(), '\n') > 2000);
  CHECK_EQ(sweep("compiler", compiler_workload), std::string("true"));
}

}  // namespace

HARNESS_MAIN()
