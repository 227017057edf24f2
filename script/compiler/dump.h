// dump.h - precompiled chunks: writing a prototype tree and reading it back.
//
// A precompiled chunk is a fixed header (signature, version, the widths of the number types
// and two check numbers that catch byte-order and float-format differences), the main
// function's upvalue count and then the function records, depth first. The widths and the
// byte order are the same in every build of this library, so a chunk written by one build
// loads in any other.
#ifndef KEZ_COMPILER_DUMP_H
#define KEZ_COMPILER_DUMP_H

#include "compiler/stream.h"
#include "core/object.h"

// ---- Header -----------------------------------------------------------------------------------

// KEZ_SIGNATURE (kez.h) opens the chunk; the loader tells chunks from text by its first byte.
inline constexpr char CHUNK_SIGNATURE[] = KEZ_SIGNATURE;
inline constexpr u8 CHUNK_VERSION = 0x53;
inline constexpr u8 CHUNK_FORMAT = 0;
// Bytes that text-mode transfers and truncating tools tend to damage (CR LF, ^Z, LF).
inline constexpr char CHUNK_CHECK_DATA[] = "\x19\x93\r\n\x1a\n";
inline constexpr kez_Integer CHUNK_CHECK_INTEGER = 0x5678;
inline constexpr kez_Number CHUNK_CHECK_FLOAT = 370.5;

// The widths of the numbers in a chunk, fixed in every build (a size is 4 bytes even where
// size_t is 8): X(name in messages, width).
#define KEZ_CHUNK_WIDTHS(X) \
  X("int", 4)               \
  X("size_t", 4)            \
  X("Instruction", 4)       \
  X("kez_Integer", 8)       \
  X("kez_Number", 8)

// Constant tags in a chunk: the value tags without the collectable bit.
inline constexpr u8 CHUNK_TAG_NIL = TAG_NIL;
inline constexpr u8 CHUNK_TAG_BOOLEAN = TAG_BOOLEAN;
inline constexpr u8 CHUNK_TAG_FLOAT = TAG_FLOAT;
inline constexpr u8 CHUNK_TAG_INTEGER = TAG_INTEGER;
inline constexpr u8 CHUNK_TAG_SHORT_STRING = object_tag(TAG_SHORT_STRING);
inline constexpr u8 CHUNK_TAG_LONG_STRING = object_tag(TAG_LONG_STRING);

// A string field's first byte: 0 is a null string, 1-254 the length + 1, and this one says
// that a 4-byte length + 1 follows.
inline constexpr u8 CHUNK_LONG_STRING_MARK = 0xFF;

// Writes the chunk of f through the writer; with strip set the debug information (sources,
// line information, local and upvalue names) is left out. Returns 0, or the first non-zero
// value the writer returned (nothing is written after it); KEZ_STATUS_MEMORY_ERROR when a
// string is too long for the 4-byte size field. Raises nothing itself.
int kezU_dump(kez_State *L, const Prototype *f, kez_Writer writer, void *data, int strip);

// Reads a chunk whose first byte (ESC) the caller has already consumed; returns the new
// closure, which is also left on the stack top. A malformed chunk raises a syntax error
// naming the chunk; an array count beyond what a 32-bit build can hold raises the memory
// error "block too big".
ScriptClosure *kezU_undump(kez_State *L, InputStream *Z, const char *name);

#endif
