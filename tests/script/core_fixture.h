// core_fixture.h - shared pieces of the unit tests of the script core: an allocator that
// checks the allocation protocol and can fail on request, and protected runs of test code.
#ifndef ZORP_TESTS_SCRIPT_CORE_FIXTURE_H
#define ZORP_TESTS_SCRIPT_CORE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/calls.h"
#include "core/gc.h"
#include "core/state.h"
#include "core/strings.h"
#include "core/table.h"
#include "harness.h"

// What the allocator saw. Each block carries its size in a prefix, so that every resize and
// free can be checked against the old size the interpreter claims.
struct AllocationLog {
  size_t in_use = 0;
  size_t blocks = 0;                  // blocks handed out and not freed yet
  unsigned long requests = 0;         // requests for memory (new blocks and growth)
  unsigned long new_by_kind[10] = {};  // new blocks by the kind passed in old_size
  unsigned long bad_kinds = 0;        // new blocks with a kind outside 0..9
  unsigned long size_mismatches = 0;  // resizes and frees whose old size was wrong
  unsigned long frees = 0;
  unsigned long fail_at = 0;       // 0: never fail; else fail request number fail_at ...
  unsigned long fail_through = 0;  // ... and every one up to number fail_through ...
  bool fail_onwards = false;       // ... or, when set, every later one
  size_t last_new_kind = 0, last_new_size = 0;
};

constexpr size_t BLOCK_PREFIX = 16;  // keeps the blocks 16-aligned

inline size_t *block_header(void *block) {
  return reinterpret_cast<size_t *>(static_cast<char *>(block) - BLOCK_PREFIX);
}

inline bool should_fail(AllocationLog *log) {
  if (log->fail_at == 0 || log->requests < log->fail_at) return false;
  return log->requests == log->fail_at || log->requests <= log->fail_through ||
         log->fail_onwards;
}

inline void *checking_allocator(void *ud, void *block, size_t old_size, size_t new_size) {
  AllocationLog *log = static_cast<AllocationLog *>(ud);
  size_t real_old = 0;
  if (block) {
    real_old = *block_header(block);
    if (real_old != old_size) log->size_mismatches++;
  }
  if (new_size == 0) {
    if (block) {
      log->in_use -= real_old;
      log->blocks--;
      log->frees++;
      std::free(block_header(block));
    }
    return nullptr;
  }
  if (new_size > real_old) {  // shrinking never fails
    log->requests++;
    if (should_fail(log)) return nullptr;
  }
  void *raw = std::realloc(block ? block_header(block) : nullptr, new_size + BLOCK_PREFIX);
  if (!raw) return nullptr;
  *static_cast<size_t *>(raw) = new_size;
  if (!block) {
    log->blocks++;
    if (old_size < 10)
      log->new_by_kind[old_size]++;
    else
      log->bad_kinds++;
    log->last_new_kind = old_size;
    log->last_new_size = new_size;
  }
  log->in_use = log->in_use - real_old + new_size;
  return static_cast<char *>(raw) + BLOCK_PREFIX;
}

// A state on a fresh checking allocator, closed (and checked) at the end of the scope.
struct TestState {
  AllocationLog log;
  kez_State *L;
  TestState() : L(kez_newstate(checking_allocator, &log)) {}
  ~TestState() {
    if (L) kez_close(L);
    CHECK_EQ(log.in_use, 0u);
    CHECK_EQ(log.blocks, 0u);
    CHECK_EQ(log.size_mismatches, 0u);
    CHECK_EQ(log.bad_kinds, 0u);
  }
  TestState(const TestState &) = delete;
  TestState &operator=(const TestState &) = delete;
};

// Runs body(L) with a recovery point; returns the status of the raise, if any. The body is a
// lambda; nothing with a destructor may live on its frame.
template <typename Body>
int run_protected(kez_State *L, Body body) {
  return kezD_rawrunprotected(
      L, [](kez_State *state, void *data) { (*static_cast<Body *>(data))(state); }, &body);
}

// The characters of the string on the top of the stack, or "(not a string)".
inline const char *top_text(kez_State *L) {
  const Value *top = L->top - 1;
  return is_string(top) ? value_chars(top) : "(not a string)";
}

// Values for tables of cases.
inline Value int_value(kez_Integer i) {
  Value v;
  set_integer(&v, i);
  return v;
}
inline Value float_value(kez_Number n) {
  Value v;
  set_float(&v, n);
  return v;
}

// A new table anchored on the stack, so that it lives as long as the test needs it.
inline Table *new_table(kez_State *L) {
  Table *t = kezH_new(L);
  set_object(L->top, t);
  L->top++;
  return t;
}

// The message of the error that body raises, or "" when it raises none. The stack and the
// frame are put back as they were.
template <typename Body>
std::string error_of(kez_State *L, Body body) {
  int top = kez_gettop(L);
  CallFrame *frame = L->frame;
  int status = run_protected(L, body);
  std::string message = status == KEZ_STATUS_OK ? "" : top_text(L);
  L->frame = frame;
  kez_settop(L, top);
  return message;
}

#endif
