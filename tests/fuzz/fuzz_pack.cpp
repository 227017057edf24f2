// fuzz_pack.cpp - string.pack, unpack and packsize.
//
// Input: format, data, start position and the values to pack, separated by 0x1F (values
// encoded as fuzz::push_arguments describes; an empty position is none). The data is
// unpacked with the format; the values are packed, and what pack makes must unpack with
// the same format, and be as long as packsize says when the format has a fixed size.
#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_FORMAT = 256;

void push_text(kez_State *L, const Bytes &text) { kez_pushlstring(L, text.data(), text.size()); }

// Calls the function below the `arguments` values on the top; leaves its first result, or
// nothing on an error.
bool call_string_function(kez_State *L, int arguments) {
  if (kez_pcall(L, arguments, 1, 0) == KEZ_STATUS_OK) return true;
  kez_pop(L, 1);
  return false;
}

void unpack_data(kez_State *L, const Bytes &format, const Bytes &data, const Bytes &position) {
  if (!fuzz::push_library_function(L, "string", "unpack")) return;
  push_text(L, format);
  push_text(L, data);
  if (!position.empty()) kez_pushinteger(L, static_cast<signed char>(position[0]));
  if (kez_pcall(L, position.empty() ? 2 : 3, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
}

// Leaves packsize(format) on the stack, or nothing.
bool push_packsize(kez_State *L, const Bytes &format) {
  if (!fuzz::push_library_function(L, "string", "packsize")) return false;
  push_text(L, format);
  return call_string_function(L, 1);
}

void check_pack(kez_State *L, const Bytes &format, const std::vector<Bytes> &parts) {
  if (!fuzz::push_library_function(L, "string", "pack")) return;
  push_text(L, format);
  int values = fuzz::push_arguments(L, parts, 3);
  if (!call_string_function(L, values + 1)) return;
  size_t packed_size = kez_rawlen(L, -1);
  if (!fuzz::push_library_function(L, "string", "unpack")) return;
  push_text(L, format);
  kez_pushvalue(L, -3);
  if (kez_pcall(L, 2, 0, 0) != KEZ_STATUS_OK)
    fuzz::fail("what pack makes does not unpack", kez_tostring(L, -1));
  if (push_packsize(L, format)) {
    if (static_cast<size_t>(kez_tointeger(L, -1)) != packed_size)
      fuzz::fail("packsize differs from the size of the packed string", nullptr);
    kez_pop(L, 1);
  }
  kez_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 0);
  parts.resize(std::max<size_t>(parts.size(), 3));
  if (parts[0].size() > MAX_FORMAT) return 0;
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  unpack_data(L, parts[0], parts[1], parts[2]);
  if (push_packsize(L, parts[0])) kez_pop(L, 1);
  check_pack(L, parts[0], parts);
  return 0;
}
