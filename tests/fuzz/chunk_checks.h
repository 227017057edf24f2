// chunk_checks.h - the checks that every chunk which loads goes through, for the text and
// the binary chunk targets.
#ifndef ZORP_TESTS_FUZZ_CHUNK_CHECKS_H
#define ZORP_TESTS_FUZZ_CHUNK_CHECKS_H

#include "fuzz_support.h"

namespace fuzz {

// The function on the top was loaded from `input` with `mode`. Loading it again in 16-byte
// pieces with a collector step before each (a reader may run script code) must give the
// same function, and its dumps (stripped and not) must load back and dump to the same bytes:
// the reader accepts what the writer makes and reads back all of it. Leaves the stack as
// it was.
void check_loaded_chunk(kez_State *L, const Bytes &input, const char *mode);

}  // namespace fuzz

#endif
