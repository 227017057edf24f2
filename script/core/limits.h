// limits.h - basic types, named limits and small numeric helpers of the script core.
//
// Every fixed size of the runtime core is named here once, with what fixes it. Limits that
// belong to the compiler or the instruction format live with those modules.
#ifndef KEZ_CORE_LIMITS_H
#define KEZ_CORE_LIMITS_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "kez.h"

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using i32 = int32_t;

// Memory figures: unsigned and signed integers of pointer width. The signed form holds the
// collector's debt, which is negative while the collector is ahead of allocation.
using UnsignedMem = size_t;
using SignedMem = ptrdiff_t;

// A 32-bit instruction word of the register machine (its fields belong to the opcode module).
using Instruction = u32;

// The largest block size a request may reach; size computations are checked against it.
inline constexpr size_t MAX_SIZE_T = SIZE_MAX;
// The largest signed memory figure (2147483647 on the 32-bit DLL).
inline constexpr SignedMem MAX_SIGNED_MEM = PTRDIFF_MAX;
inline constexpr int MAX_INT = INT_MAX;

// ---- Stack ----------------------------------------------------------------------------------

// Slots above stack_last that always exist, so metamethod calls and error objects can be
// pushed without a space check.
inline constexpr int EXTRA_STACK = 5;
// A new thread's stack: room for the base frame's KEZ_MIN_STACK slots twice over.
inline constexpr int BASIC_STACK_SIZE = 2 * KEZ_MIN_STACK;
// The normal maximum number of slots; stack offsets are ints, and runaway recursion must end
// in "stack overflow" long before memory runs out.
inline constexpr int KEZ_MAX_STACK = 1000000;
// The size a stack takes while "stack overflow" is being reported: 200 slots more, so the
// message handler can still run.
inline constexpr int ERROR_STACK_SIZE = KEZ_MAX_STACK + 200;
// Nesting of host calls (and parser levels), which use the native stack; `host_call_depth` is
// a u16, and 200 levels stay well inside a default thread stack.
inline constexpr int MAX_HOST_CALLS = 200;

// ---- Strings --------------------------------------------------------------------------------

// Strings up to this length are interned; `short_length` is a u8, and the concatenation
// buffer on the native stack has this size.
inline constexpr int SHORT_STRING_MAX = 40;
// Buckets of the string table at start-up (a power of two).
inline constexpr int MIN_STRING_TABLE_SIZE = 128;
// Shape of the cache from host text addresses to strings: a prime number of rows, so that
// aligned addresses spread over all of them, and two entries per row.
inline constexpr int STRING_CACHE_ROWS = 53;
inline constexpr int STRING_CACHE_WAYS = 2;

// ---- Conversions ----------------------------------------------------------------------------

// A UTF-8 escape of a code below 2^32 takes at most 7 bytes; the buffer rounds up to 8.
inline constexpr int UTF8_BUFFER_SIZE = 8;
// Text of one number: "%.14g" of a double, or "%lld" of an integer, with room to spare.
inline constexpr int MAX_NUMBER_TEXT = 50;
// Hexadecimal digits accumulated by the float reader: 30 digits are 120 bits, beyond the
// precision of a double; further digits only scale the result.
inline constexpr int MAX_HEX_SIGNIFICANT_DIGITS = 30;

// ---- Small helpers --------------------------------------------------------------------------

// Integer arithmetic of the language wraps: these conversions make it well defined in C++.
inline constexpr kez_Unsigned to_unsigned(kez_Integer i) { return static_cast<kez_Unsigned>(i); }
inline constexpr kez_Integer to_signed(kez_Unsigned u) { return static_cast<kez_Integer>(u); }

// A pointer as an unsigned 32-bit number, for hashing.
inline u32 pointer_to_u32(const void *p) {
  return static_cast<u32>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu);
}

// The byte at a position of a text, as an unsigned value 0-255.
inline constexpr int byte_at(const char *s, size_t i) { return static_cast<unsigned char>(s[i]); }

#endif
