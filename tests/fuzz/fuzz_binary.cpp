// fuzz_binary.cpp - the chunk reader on arbitrary bytes.
//
// The input is a binary chunk (a signature byte is put in front when missing, so every
// input reaches the reader). A chunk that loads goes through the checks of chunk_checks.h;
// it is not run: the reader checks a chunk's structure, not its instructions.
#include "chunk_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes input(reinterpret_cast<const char *>(data), size);
  if (input.empty() || input[0] != KEZ_SIGNATURE[0]) input.insert(0, 1, KEZ_SIGNATURE[0]);
  fuzz::FuzzState state(false);
  if (fuzz::load_bytes(state.L, input, "=fuzz", "b") == KEZ_STATUS_OK)
    fuzz::check_loaded_chunk(state.L, input, "b");
  return 0;
}
