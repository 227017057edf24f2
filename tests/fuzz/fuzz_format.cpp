// fuzz_format.cpp - string.format.
//
// Input: the format, then the arguments, separated by 0x1F; each argument is encoded as
// fuzz::push_arguments describes. Beside the format itself, every string argument goes
// through "%q", whose result must read back as the same string.
#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_FORMAT = 512;

bool format_succeeds(kez_State *L, int arguments) {
  if (kez_pcall(L, arguments, 1, 0) == KEZ_STATUS_OK) return true;
  kez_pop(L, 1);
  return false;
}

// The string on the top, written by "%q" and read back as an expression, must not change.
void check_quoted(kez_State *L) {
  int value = kez_gettop(L);
  if (!fuzz::push_library_function(L, "string", "format")) return;
  kez_pushliteral(L, "return %q");
  kez_pushvalue(L, value);
  if (!format_succeeds(L, 2)) return;
  size_t length;
  const char *source = kez_tolstring(L, -1, &length);
  if (fuzz::load_bytes(L, Bytes(source, length), "=quoted", "t") != KEZ_STATUS_OK)
    fuzz::fail("a quoted value does not read back", kez_tostring(L, -1));
  if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK) fuzz::fail("a quoted value does not run", nullptr);
  if (kez_type(L, -1) != KEZ_TYPE_STRING || !kez_rawequal(L, value, -1)) fuzz::fail("a quoted value reads back changed", source);
  kez_pop(L, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 0);
  if (parts[0].size() > MAX_FORMAT) return 0;
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  if (!fuzz::push_library_function(L, "string", "format")) return 0;
  kez_pushlstring(L, parts[0].data(), parts[0].size());
  int arguments = fuzz::push_arguments(L, parts, 1);
  if (format_succeeds(L, arguments + 1)) kez_pop(L, 1);
  for (size_t i = 1; i < parts.size(); i++) {
    fuzz::push_arguments(L, {parts[i]}, 0);
    if (kez_type(L, -1) == KEZ_TYPE_STRING) check_quoted(L);
    kez_pop(L, 1);
  }
  return 0;
}
