// fuzz_support.h - what the fuzz targets share: a state with a memory limit and sandboxed
// standard libraries, runs under an instruction limit, calls of library functions by name,
// and the splitting of an input into its parts.
//
// Each target defines LLVMFuzzerTestOneInput. Under the fuzz preset libFuzzer drives it;
// in the other builds replay_main.cpp feeds it every file of a corpus folder.
#ifndef ZORP_TESTS_FUZZ_SUPPORT_H
#define ZORP_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kez.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

using Bytes = std::string;

// Ends the process with a message: a failed check is a fault of the library, and both
// libFuzzer and the replay program report the input that caused it.
[[noreturn]] void fail(const char *what, const char *detail);

// A fresh state whose allocator refuses to go beyond a memory limit, closed at the end of
// the scope. With `libraries`, the standard libraries are open and sandboxed.
class FuzzState {
  size_t in_use_ = 0;  // before L: the state's own allocations count
  static void *allocate(void *ud, void *block, size_t old_size, size_t new_size);

 public:
  explicit FuzzState(bool libraries);
  ~FuzzState();
  FuzzState(const FuzzState &) = delete;
  FuzzState &operator=(const FuzzState &) = delete;
  kez_State *L;
};

// kez_pcall under a count hook that raises an error after a fixed number of instructions.
int run_limited(kez_State *L, int nargs, int nresults);

// Pushes library.name when both exist and returns true; pushes nothing otherwise.
bool push_library_function(kez_State *L, const char *library, const char *name);

// Loads a whole byte string as one chunk.
int load_bytes(kez_State *L, const Bytes &chunk, const char *name, const char *mode);

Bytes dump_top(kez_State *L, int strip);

// Splits an input at SEPARATOR into `parts` pieces (the last one takes the rest, separators
// included; missing pieces are empty), or into as many as there are when `parts` is 0.
constexpr char SEPARATOR = '\x1f';
std::vector<Bytes> split_input(const uint8_t *data, size_t size, size_t parts);

// Pushes the values that a list of argument texts describes (see push_argument in
// fuzz_support.cpp); returns how many it pushed.
int push_arguments(kez_State *L, const std::vector<Bytes> &arguments, size_t first);

}  // namespace fuzz

#endif
