// fuzz_utf8.cpp - utf8.len, codepoint, offset, codes and char.
//
// Input: the string, then up to three integers as text (i, j and n), separated by 0x1F;
// an empty integer is left out of the calls. When utf8.len accepts the whole string, its
// code points must number as many, iterate alike with codes, and encode back to the string.
#include <cstdlib>

#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_STRING = 1024;
constexpr int MAX_ROUND_TRIP = 200;  // code points passed to utf8.char at once

void push_text(kez_State *L, const Bytes &text) { kez_pushlstring(L, text.data(), text.size()); }

struct Case {
  Bytes string;
  Bytes positions[3];  // i, j, n
};

// Pushes the integers of the named positions that are present; returns how many.
int push_positions(kez_State *L, const Case &c, std::initializer_list<int> which) {
  int pushed = 0;
  for (int k : which) {
    if (c.positions[k].empty()) break;
    kez_pushinteger(L, std::strtoll(c.positions[k].c_str(), nullptr, 0));
    pushed++;
  }
  return pushed;
}

void call_quietly(kez_State *L, int arguments) {
  if (kez_pcall(L, arguments, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
}

void run_with_positions(kez_State *L, const Case &c) {
  if (fuzz::push_library_function(L, "utf8", "len")) {
    push_text(L, c.string);
    call_quietly(L, 1 + push_positions(L, c, {0, 1}));
  }
  if (fuzz::push_library_function(L, "utf8", "codepoint")) {
    push_text(L, c.string);
    call_quietly(L, 1 + push_positions(L, c, {0, 1}));
  }
  if (fuzz::push_library_function(L, "utf8", "offset")) {
    push_text(L, c.string);
    call_quietly(L, 1 + push_positions(L, c, {2, 0}));
  }
}

// Counts the steps of `for p, c in utf8.codes(s)`, or returns -1 when it raises.
int count_codes(kez_State *L, const Bytes &string) {
  if (!fuzz::push_library_function(L, "utf8", "codes")) return -1;
  push_text(L, string);
  if (kez_pcall(L, 1, 3, 0) != KEZ_STATUS_OK) {
    kez_pop(L, 1);
    return -1;
  }
  int steps = 0;
  for (;;) {
    kez_pushvalue(L, -3);
    kez_pushvalue(L, -3);
    kez_pushvalue(L, -3);
    if (kez_pcall(L, 2, 2, 0) != KEZ_STATUS_OK) {
      kez_pop(L, 4);
      return -1;
    }
    if (kez_isnil(L, -2)) break;
    kez_pop(L, 1);
    kez_replace(L, -2);  // the position is the control value of the next step
    steps++;
  }
  kez_pop(L, 5);
  return steps;
}

void check_valid_string(kez_State *L, const Bytes &string) {
  if (!fuzz::push_library_function(L, "utf8", "len")) return;
  push_text(L, string);
  if (kez_pcall(L, 1, 1, 0) != KEZ_STATUS_OK || !kez_isinteger(L, -1)) {
    kez_pop(L, 1);
    return;
  }
  kez_Integer length = kez_tointeger(L, -1);
  kez_pop(L, 1);
  if (count_codes(L, string) != length) fuzz::fail("codes and len disagree", nullptr);
  if (length > MAX_ROUND_TRIP || !fuzz::push_library_function(L, "utf8", "char")) return;
  int base = kez_gettop(L);
  if (!fuzz::push_library_function(L, "utf8", "codepoint")) return;
  push_text(L, string);
  kez_pushinteger(L, 1);
  kez_pushinteger(L, -1);
  if (kez_pcall(L, 3, KEZ_MULTIPLE_RESULTS, 0) != KEZ_STATUS_OK)
    fuzz::fail("codepoint refuses a string that len accepts", kez_tostring(L, -1));
  if (kez_gettop(L) - base != length) fuzz::fail("codepoint and len disagree", nullptr);
  if (kez_pcall(L, static_cast<int>(length), 1, 0) != KEZ_STATUS_OK)
    fuzz::fail("char refuses the code points of a valid string", kez_tostring(L, -1));
  size_t encoded_length;
  const char *encoded = kez_tolstring(L, -1, &encoded_length);
  if (Bytes(encoded, encoded_length) != string)
    fuzz::fail("code points do not encode back to their string", nullptr);
  kez_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 4);
  if (parts[0].size() > MAX_STRING) return 0;
  Case c = {parts[0], {parts[1], parts[2], parts[3]}};
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  run_with_positions(L, c);
  check_valid_string(L, c.string);
  return 0;
}
