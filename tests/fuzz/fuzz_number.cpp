// fuzz_number.cpp - the conversion of text to numbers: tonumber with and without a base,
// kez_stringtonumber, and io's "n" read format.
//
// Input: the text, then 0x1F and a byte whose value is the base (no base when absent).
// tonumber and kez_stringtonumber must agree, and an integer's text must convert back to it.
#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_TEXT = 512;

void push_text(kez_State *L, const Bytes &text) { kez_pushlstring(L, text.data(), text.size()); }

// Leaves tonumber(text [, base]) or the error message on the top; returns the status.
int call_tonumber(kez_State *L, const Bytes &text, const Bytes &base) {
  if (!fuzz::push_library_function(L, "_G", "tonumber")) {
    kez_pushnil(L);
    return KEZ_STATUS_RUNTIME_ERROR;
  }
  push_text(L, text);
  if (!base.empty()) kez_pushinteger(L, static_cast<unsigned char>(base[0]));
  return kez_pcall(L, base.empty() ? 1 : 2, 1, 0);
}

// The value on the top came from tonumber(text).
void check_agrees_with_stringtonumber(kez_State *L, const Bytes &text) {
  size_t used = kez_stringtonumber(L, text.c_str());  // pushes the number when it converts
  int from_tonumber = used != 0 ? -2 : -1;
  bool converted = used == text.size() + 1;  // the whole text, up to its terminating zero
  if (converted != !kez_isnil(L, from_tonumber))
    fuzz::fail("tonumber and kez_stringtonumber disagree", text.c_str());
  if (converted && (!kez_rawequal(L, -1, -2) || kez_isinteger(L, -1) != kez_isinteger(L, -2)))
    fuzz::fail("tonumber and kez_stringtonumber give different numbers", text.c_str());
  if (used != 0) kez_pop(L, 1);
}

void check_integer_text(kez_State *L) {
  if (!kez_isinteger(L, -1)) return;
  kez_pushvalue(L, -1);
  size_t length;
  const char *text = kez_tolstring(L, -1, &length);  // converts the copy in place
  Bytes copy(text, length);
  if (call_tonumber(L, copy, Bytes()) != KEZ_STATUS_OK || !kez_rawequal(L, -1, -3) ||
      !kez_isinteger(L, -1))
    fuzz::fail("an integer does not convert back from its text", copy.c_str());
  kez_pop(L, 2);
}

// Writes the text to a temporary file and reads it back with the "n" format.
void read_number_from_file(kez_State *L, const Bytes &text) {
  if (!fuzz::push_library_function(L, "io", "tmpfile")) return;
  if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK || !kez_isuserdata(L, -1)) {
    kez_pop(L, 1);
    return;
  }
  static const char *const steps[][2] = {{"write", nullptr}, {"seek", "set"}, {"read", "n"}};
  for (const auto &step : steps) {
    if (kez_getfield(L, -1, step[0]) != KEZ_TYPE_FUNCTION) {
      kez_pop(L, 1);
      break;
    }
    kez_pushvalue(L, -2);
    if (step[1] != nullptr)
      kez_pushstring(L, step[1]);
    else
      push_text(L, text);
    if (kez_pcall(L, 2, 0, 0) != KEZ_STATUS_OK) {
      kez_pop(L, 1);
      break;
    }
  }
  kez_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 2);
  const Bytes &text = parts[0];
  if (text.size() > MAX_TEXT) return 0;
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  if (call_tonumber(L, text, Bytes()) == KEZ_STATUS_OK) {
    check_agrees_with_stringtonumber(L, text);
    check_integer_text(L);
  }
  kez_pop(L, 1);
  if (!parts[1].empty()) {
    call_tonumber(L, text, parts[1]);
    kez_pop(L, 1);
  }
  read_number_from_file(L, text);
  return 0;
}
