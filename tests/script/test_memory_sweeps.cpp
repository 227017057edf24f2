// Allocation failures everywhere: workloads that use every standard library, and the
// compiler on a large source text, run again and again on an allocator that fails at the
// N-th request (in each of the ways of FailureMode) for every N. Every run must end in
// success with the same result as a run without failures, or in a memory error; the state
// must stay usable after the error (once memory suffices again) and give every block back
// when it is closed.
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
// error whose message says so. Libraries that make room on a stack with kez_checkstack,
// which reports any failure to grow (a memory error among them) as a lack of room, raise
// their own message for it: the workload never runs out of stack otherwise.
bool is_memory_failure(kez_State *L, int status) {
  static const char *const texts[] = {"not enough memory", "stack overflow",
                                      "too many results to unpack",
                                      "too many arguments to resume"};
  const char *message = text_on_top(L);
  if (message == nullptr) return false;
  if (status == KEZ_STATUS_MEMORY_ERROR) return std::strcmp(message, "not enough memory") == 0;
  if (status == KEZ_STATUS_OK) return false;
  for (const char *text : texts)
    if (std::strstr(message, text) != nullptr) return true;
  return false;
}

// One workload: run(L) returns a status and, on success, leaves its result (a string or a
// boolean) on the top. Run again in the same state it gives the same result.
using Workload = int (*)(kez_State *L);

// The result of a run that succeeded, or null.
const char *result_on_top(kez_State *L) {
  if (kez_isboolean(L, -1)) return kez_toboolean(L, -1) ? "true" : "false";
  return text_on_top(L);
}

// After a memory error, once memory suffices again, the state collects everything it
// holds (whatever the error interrupted must be in order), counts the bytes it uses right,
// runs a script that needs no library, and then the whole workload again, to its usual
// result. Returns what went wrong, or "" when nothing did.
std::string fault_after_the_error(kez_State *L, const AllocationLog &log, Workload run,
                                  const std::string &reference) {
  kez_settop(L, 0);
  kez_gc(L, KEZ_GC_COLLECT, 0);
  size_t counted = static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT, 0)) * 1024 +
                   static_cast<size_t>(kez_gc(L, KEZ_GC_COUNT_BYTES, 0));
  if (counted != log.in_use)
    return "the state counts " + std::to_string(counted) + " bytes in use, not " +
           std::to_string(log.in_use);
  const char script[] = "local t = {} for i = 1, 50 do t[i] = i .. 'x' end return #t .. t[50]";
  int status = kezL_loadbuffer(L, script, sizeof script - 1, "=after");
  if (status == KEZ_STATUS_OK) status = kez_pcall(L, 0, 1, 0);
  const char *result = text_on_top(L);
  if (status != KEZ_STATUS_OK || result == nullptr || std::strcmp(result, "5050x") != 0)
    return std::string("a script gives ") + (result ? result : "(not a string)");
  kez_settop(L, 0);
  status = run(L);
  result = status == KEZ_STATUS_OK ? result_on_top(L) : text_on_top(L);
  if (status == KEZ_STATUS_OK && result != nullptr && reference == result) return "";
  return "the workload again gives status " + std::to_string(status) + ", " +
         (result ? result : "(not a string)");
}

// How the allocator fails from the n-th request on: that request alone (the emergency
// collection's retry succeeds, so a full collection runs at that point instead), the
// request and its retry (a memory error, after which memory suffices again), or every
// request from then on.
struct FailureMode {
  const char *name;
  unsigned long retries_failing;
  bool onwards;
};
constexpr FailureMode ONCE = {"once", 0, false};
constexpr FailureMode WITH_ITS_RETRY = {"with its retry", 1, false};
constexpr FailureMode ONWARDS = {"onwards", 0, true};

// Runs the workload on a fresh state whose allocator fails at request n counted from the
// moment the state is built, and closes the state. Returns whether the run and the closing
// finished before reaching request n; a fault is reported with what, n and the mode.
bool run_failing_at(const char *what, Workload run, unsigned long n, FailureMode mode,
                    const std::string &reference) {
  AllocationLog log;
  kez_State *L = kez_newstate(checking_allocator, &log);
  CHECK(L != nullptr);
  if (L == nullptr) return true;
  log.fail_at = log.requests + n;
  log.fail_through = log.fail_at + mode.retries_failing;
  log.fail_onwards = mode.onwards;
  int status = run(L);
  bool sound;
  if (status == KEZ_STATUS_OK) {
    const char *result = result_on_top(L);
    sound = result != nullptr && reference == result;
    CHECK_MSG(sound, "%s, failing at request %lu %s: result \"%s\"", what, n, mode.name,
              result ? result : "(not a string)");
  } else {
    sound = is_memory_failure(L, status) && log.requests >= log.fail_at;
    CHECK_MSG(sound, "%s, failing at request %lu %s: status %d, \"%s\"", what, n, mode.name,
              status, text_on_top(L) ? text_on_top(L) : "(not a string)");
    log.fail_at = 0;  // from here on memory suffices again
    std::string fault = fault_after_the_error(L, log, run, reference);
    bool usable = fault.empty();
    CHECK_MSG(usable, "%s, failing at request %lu %s, then: %s", what, n, mode.name,
              fault.c_str());
    sound = sound && usable;
  }
  kez_close(L);  // after a success, still failing: the finalizers it runs allocate
  bool finished = status == KEZ_STATUS_OK && log.requests < log.fail_at;
  bool returned = log.in_use == 0 && log.blocks == 0 && log.size_mismatches == 0;
  CHECK_MSG(returned, "%s, failing at request %lu %s: %zu bytes in %zu blocks kept, %lu wrong sizes",
            what, n, mode.name, log.in_use, log.blocks, log.size_mismatches);
  return finished || !(sound && returned);  // the first fault ends the sweep
}

// The result of a run on an allocator that never fails, closed and checked like the others.
std::string reference_result(Workload run) {
  TestState s;
  int status = run(s.L);
  const char *result = status == KEZ_STATUS_OK ? result_on_top(s.L) : text_on_top(s.L);
  CHECK_MSG(status == KEZ_STATUS_OK && result != nullptr, "status %d, %s", status,
            result ? result : "(not a string)");
  return status == KEZ_STATUS_OK && result != nullptr ? result : "";
}

// The sanitized builds run many times slower, and the collector-stress build (a full
// collection at every check) slower still: there the sweep tries every k-th request only,
// of a smaller library workload; the other builds try them all.
#if defined(KEZ_GC_STRESS)
constexpr unsigned long SWEEP_STRIDE = 19;
constexpr int LIBRARY_WORKLOAD_SCALE = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr unsigned long SWEEP_STRIDE = 4;
constexpr int LIBRARY_WORKLOAD_SCALE = 1;
#else
constexpr unsigned long SWEEP_STRIDE = 1;
constexpr int LIBRARY_WORKLOAD_SCALE = 1;
#endif

// Every request in turn fails in the given mode, until a run finishes before its failing
// request; each run must end with the result of a run without failures, or in a memory
// error after which the state is still usable. Returns the reference result.
std::string sweep(const char *what, Workload run, FailureMode mode) {
  std::string reference = reference_result(run);
  unsigned long n = 1;
  while (!run_failing_at(what, run, n, mode, reference)) n += SWEEP_STRIDE;
  CHECK_MSG(n > 100, "%s: only %lu requests", what, n);  // the sweep covered real work
  return reference;
}

// ---- Every standard library ----------------------------------------------------------------

// Opens the libraries and returns the workload's arguments: the directory of its module
// and its scale.
int open_libraries(kez_State *L) {
  kezL_openlibs(L);
  kez_pushstring(L, KEZ_FIXTURE_DIR);
  kez_pushinteger(L, LIBRARY_WORKLOAD_SCALE);
  return 2;
}

int library_workload(kez_State *L) {
  static const std::string source = read_fixture("sweep_libraries.kez");
  kez_pushcfunction(L, open_libraries);
  int status = kez_pcall(L, 0, 2, 0);
  if (status != KEZ_STATUS_OK) return status;
  status = kezL_loadbuffer(L, source.data(), source.size(), "=sweep_libraries");
  if (status != KEZ_STATUS_OK) return status;
  kez_insert(L, -3);  // the chunk, then its arguments
  return kez_pcall(L, 2, 1, 0);
}

// One test per mode, so that they run side by side.
TEST(every_library_with_each_request_failing_once) {
  sweep("libraries", library_workload, ONCE);
}
TEST(every_library_with_each_request_failing_with_its_retry) {
  sweep("libraries", library_workload, WITH_ITS_RETRY);
}
TEST(every_library_with_each_request_failing_onwards) {
  sweep("libraries", library_workload, ONWARDS);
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

// A block of every construct and then a source cut short inside a table constructor in a
// nested function: a syntax error at its very end, with three functions under way.
std::string broken_source() {
  return "do\n" + read_fixture("sweep_compiler.kez") +
         "end\nlocal function outer()\n  local function inner()\n    local unclosed = {1, 2\n";
}

// Compiles the source, dumps the result, reads the chunk back and dumps that again, then
// compiles a broken source. The result is false when the two chunks differ, else the
// broken source's syntax error.
int compiler_workload(kez_State *L) {
  static const std::string source = large_source();
  static const std::string broken = broken_source();
  int status = kezL_loadbufferx(L, source.data(), source.size(), "=sweep_compiler", "t");
  if (status != KEZ_STATUS_OK || (status = dump_top(L)) != KEZ_STATUS_OK) return status;
  size_t size;
  const char *chunk = kez_tolstring(L, -1, &size);
  status = kezL_loadbufferx(L, chunk, size, "=sweep_compiler", "b");
  if (status != KEZ_STATUS_OK || (status = dump_top(L)) != KEZ_STATUS_OK) return status;
  if (!kez_rawequal(L, -1, -2)) {
    kez_pushboolean(L, 0);
    return KEZ_STATUS_OK;
  }
  status = kezL_loadbufferx(L, broken.data(), broken.size(), "=sweep_compiler", "t");
  return status == KEZ_STATUS_SYNTAX_ERROR ? KEZ_STATUS_OK : status;
}

// What the compiler workload gives: the broken source's message, at its end.
bool is_the_syntax_error(const std::string &result) {
  std::string broken = broken_source();
  auto lines = std::count(broken.begin(), broken.end(), '\n');
  return result == "sweep_compiler:" + std::to_string(lines + 1) +
                       ": '}' expected (to close '{' at line " + std::to_string(lines) +
                       ") near <eof>";
}

TEST(the_compiler_on_a_large_source_with_each_request_failing_once) {
  std::string source = large_source();
  CHECK(std::count(source.begin(), source.end(), '\n') > 2000);
  CHECK(is_the_syntax_error(sweep("compiler", compiler_workload, ONCE)));
}
TEST(the_compiler_on_a_large_source_with_each_request_failing_with_its_retry) {
  CHECK(is_the_syntax_error(sweep("compiler", compiler_workload, WITH_ITS_RETRY)));
}
TEST(the_compiler_on_a_large_source_with_each_request_failing_onwards) {
  CHECK(is_the_syntax_error(sweep("compiler", compiler_workload, ONWARDS)));
}

}  // namespace

HARNESS_MAIN()
