// fuzz_binary.cpp - the chunk reader and its verifier on arbitrary bytes.
//
// The input is a binary chunk (a signature byte is put in front when missing, so every
// input reaches the reader). A chunk that loads goes through the checks of chunk_checks.h,
// then runs as a text chunk does (fuzz_text.cpp): the verifier must have refused every
// chunk whose instructions could take the interpreter outside its arrays.
#include "chunk_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes input(reinterpret_cast<const char *>(data), size);
  if (input.empty() || input[0] != KEZ_SIGNATURE[0]) input.insert(0, 1, KEZ_SIGNATURE[0]);
  fuzz::FuzzState state(true);
  if (fuzz::load_bytes(state.L, input, "=fuzz", "b") != KEZ_STATUS_OK) return 0;
  fuzz::check_loaded_chunk(state.L, input, "b");
  fuzz::run_limited(state.L, 0, 0);
  return 0;
}
