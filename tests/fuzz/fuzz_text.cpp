// fuzz_text.cpp - text chunks: compiled, checked, and run.
//
// A chunk that compiles goes through the checks of chunk_checks.h, then runs inside
// kez_pcall with the standard libraries open and sandboxed (fuzz_support.cpp), under an
// instruction limit and a memory limit.
#include "chunk_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes input(reinterpret_cast<const char *>(data), size);
  fuzz::FuzzState state(true);
  if (fuzz::load_bytes(state.L, input, "=fuzz", "t") != KEZ_STATUS_OK) return 0;
  fuzz::check_loaded_chunk(state.L, input, "t");
  fuzz::run_limited(state.L, 0, 0);
  return 0;
}
