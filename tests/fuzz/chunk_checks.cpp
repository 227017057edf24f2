// chunk_checks.cpp - piecewise loading and dump round trips of loaded chunks.
#include "chunk_checks.h"

#include <algorithm>

namespace fuzz {

namespace {

// Reloads the function on top of the stack, first from its input in pieces, then from its own
// dumps, and compares dumps to find differences. Running out of memory during a reload ends that
// check without a failure. Each check pops what its load pushed, so the next finds the original on
// top.
constexpr const char CHUNK_NAME[] = "=fuzz";

struct SteppingReader {
  const Bytes *bytes;
  size_t position;
};

const char *read_stepping(kez_State *L, void *data, size_t *size) {
  SteppingReader *reader = static_cast<SteppingReader *>(data);
  kez_gc(L, KEZ_GC_STEP, 0);
  // A 40-byte input goes out as 16, 16 and 8 bytes; the fourth call returns null, which ends the
  // input.
  size_t left = reader->bytes->size() - reader->position;
  if (left == 0) return nullptr;
  *size = std::min<size_t>(left, 16);
  const char *block = reader->bytes->data() + reader->position;
  reader->position += *size;
  return block;
}

void check_stepping_load(kez_State *L, const Bytes &input, const char *mode) {
  SteppingReader reader = {&input, 0};
  int status = kez_load(L, read_stepping, &reader, CHUNK_NAME, mode);
  if (status == KEZ_STATUS_MEMORY_ERROR) {
    kez_pop(L, 1);
    return;
  }
  if (status != KEZ_STATUS_OK) fail("a chunk does not load in pieces", kez_tostring(L, -1));
  Bytes again = dump_top(L, 0);
  // Uncovers the original function, which the next dump_top then reads.
  kez_pop(L, 1);
  if (again != dump_top(L, 0)) fail("a chunk loads differently in pieces", nullptr);
}

void check_round_trip(kez_State *L, int strip) {
  Bytes first = dump_top(L, strip);
  int status = load_bytes(L, first, CHUNK_NAME, "b");
  if (status == KEZ_STATUS_MEMORY_ERROR) {
    kez_pop(L, 1);
    return;
  }
  if (status != KEZ_STATUS_OK) fail("a dump does not load back", kez_tostring(L, -1));
  // Uses the same strip value as the first dump, so the bytes are comparable.
  Bytes second = dump_top(L, strip);
  kez_pop(L, 1);
  if (first != second) fail("a reloaded dump differs from the dump", nullptr);
}

}  // namespace

void check_loaded_chunk(kez_State *L, const Bytes &input, const char *mode) {
  check_stepping_load(L, input, mode);
  check_round_trip(L, 0);
  check_round_trip(L, 1);
}

}  // namespace fuzz
