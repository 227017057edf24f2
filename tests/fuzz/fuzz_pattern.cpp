// fuzz_pattern.cpp - string.find, match, gmatch and gsub.
//
// Input: subject, pattern, replacement and options, separated by 0x1F. The first option
// byte chooses the replacement of gsub (0 a string, 1 a table whose __index gives the key
// back, 2 a function that returns its first argument or nothing), the second one the start
// position (a signed byte), the third gsub's replacement limit.
#include <algorithm>
#include <cmath>

#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_PATTERN = 64;
constexpr size_t MAX_SUBJECT = 4096;
constexpr int MAX_GMATCH_STEPS = 256;
// Backtracking costs up to about length^(quantifiers + 1) steps: inputs beyond this many
// steps would only measure the matcher's speed.
constexpr double MAX_MATCH_STEPS = 1e7;

bool is_cheap_enough(const Bytes &subject, const Bytes &pattern) {
  size_t quantifiers = std::count_if(pattern.begin(), pattern.end(), [](char c) {
    return c == '*' || c == '+' || c == '-' || c == '?';
  });
  double length = static_cast<double>(std::max<size_t>(subject.size(), 2));
  return std::pow(length, static_cast<double>(quantifiers + 1)) <= MAX_MATCH_STEPS;
}

int key_back(kez_State *L) {
  kez_settop(L, 2);
  return 1;
}

int first_argument_or_nothing(kez_State *L) {
  if (kez_toboolean(L, kez_upvalueindex(1))) return 0;
  kez_settop(L, 1);
  return 1;
}

void push_replacement(kez_State *L, const Bytes &replacement, unsigned char kind) {
  switch (kind % 3) {
    case 0: kez_pushlstring(L, replacement.data(), replacement.size()); break;
    case 1:
      kez_newtable(L);
      kez_createtable(L, 0, 1);
      kez_pushcfunction(L, key_back);
      kez_setfield(L, -2, "__index");
      kez_setmetatable(L, -2);
      break;
    default:
      kez_pushboolean(L, kind & 4);
      kez_pushcclosure(L, first_argument_or_nothing, 1);
      break;
  }
}

struct Case {
  Bytes subject, pattern, replacement;
  unsigned char replacement_kind;
  kez_Integer init, limit;
};

void push_text(kez_State *L, const Bytes &text) { kez_pushlstring(L, text.data(), text.size()); }

void run_find_and_match(kez_State *L, const Case &c) {
  for (const char *name : {"find", "match"}) {
    if (!fuzz::push_library_function(L, "string", name)) continue;
    push_text(L, c.subject);
    push_text(L, c.pattern);
    kez_pushinteger(L, c.init);
    if (kez_pcall(L, 3, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
  }
  if (fuzz::push_library_function(L, "string", "find")) {  // plain search
    push_text(L, c.subject);
    push_text(L, c.pattern);
    kez_pushinteger(L, c.init);
    kez_pushboolean(L, 1);
    if (kez_pcall(L, 4, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
  }
}

void run_gmatch(kez_State *L, const Case &c) {
  if (!fuzz::push_library_function(L, "string", "gmatch")) return;
  push_text(L, c.subject);
  push_text(L, c.pattern);
  if (kez_pcall(L, 2, 1, 0) != KEZ_STATUS_OK) {
    kez_pop(L, 1);
    return;
  }
  for (int step = 0; step < MAX_GMATCH_STEPS; step++) {
    kez_pushvalue(L, -1);
    if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK || kez_isnil(L, -1)) {
      kez_pop(L, 1);
      break;
    }
    kez_pop(L, 1);
  }
  kez_pop(L, 1);
}

void run_gsub(kez_State *L, const Case &c) {
  if (!fuzz::push_library_function(L, "string", "gsub")) return;
  push_text(L, c.subject);
  push_text(L, c.pattern);
  push_replacement(L, c.replacement, c.replacement_kind);
  if (c.limit >= 0) kez_pushinteger(L, c.limit);
  if (kez_pcall(L, c.limit >= 0 ? 4 : 3, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
}

unsigned char option(const Bytes &options, size_t i) {
  return i < options.size() ? static_cast<unsigned char>(options[i]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 4);
  const Bytes &options = parts[3];
  Case c = {parts[0], parts[1], parts[2], option(options, 0),
            static_cast<signed char>(option(options, 1)),
            options.size() > 2 ? static_cast<kez_Integer>(option(options, 2)) - 1 : -1};
  if (c.pattern.size() > MAX_PATTERN || c.subject.size() > MAX_SUBJECT) return 0;
  if (!is_cheap_enough(c.subject, c.pattern)) return 0;
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  run_find_and_match(L, c);
  run_gmatch(L, c);
  run_gsub(L, c);
  return 0;
}
