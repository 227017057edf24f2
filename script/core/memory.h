// memory.h - the one way memory enters and leaves the interpreter.
//
// Every request goes to the host's allocator through kezM_realloc_, which keeps the
// collector's debt and turns a failure into a memory error (after one emergency collection
// once the interpreter is fully built). A new object passes its kind (a basic type code) in
// the old-size argument with a null block; every other block passes kind 0. Frees pass the
// exact size that was allocated.
#ifndef KEZ_CORE_MEMORY_H
#define KEZ_CORE_MEMORY_H

#include "limits.h"

// Allocates, resizes or (new size 0) frees a block; raises the memory error on failure.
// (The raw routine, hence the underscore: code goes through the typed helpers below.)
void *kezM_realloc_(kez_State *L, void *block, size_t old_size, size_t new_size);

// Grows a vector used by the compiler and the loaders to twice its size (at least 4, at most
// limit), raising "too many %s (limit is %d)" at the limit; stores the new size. (The raw
// routine, hence the underscore: code goes through kezM_growvector.)
void *kezM_growaux_(kez_State *L, void *block, int *size, size_t element_size, int limit,
                    const char *what);

// Raises "memory allocation error: block too big".
[[noreturn]] void kezM_toobig(kez_State *L);

// A block for a new object of the given kind (basic type code or TYPE_PROTO).
inline void *kezM_newobject(kez_State *L, int kind, size_t size) {
  return kezM_realloc_(L, nullptr, static_cast<size_t>(kind), size);
}

inline void kezM_free(kez_State *L, void *block, size_t size) { kezM_realloc_(L, block, size, 0); }

// ---- Typed helpers ----------------------------------------------------------------------------

// n elements of size e must satisfy (n + 1) <= MAX_SIZE_T / e, or the request is too big.
inline size_t kezM_checkedsize(kez_State *L, size_t n, size_t element_size) {
  if (n + 1 > MAX_SIZE_T / element_size) kezM_toobig(L);
  return n * element_size;
}

template <typename T>
inline T *kezM_new(kez_State *L) {
  return static_cast<T *>(kezM_realloc_(L, nullptr, 0, sizeof(T)));
}

template <typename T>
inline void kezM_delete(kez_State *L, T *block) {
  kezM_realloc_(L, block, sizeof(T), 0);
}

template <typename T>
inline T *kezM_newvector(kez_State *L, size_t n) {
  return static_cast<T *>(kezM_realloc_(L, nullptr, 0, kezM_checkedsize(L, n, sizeof(T))));
}

// Resizes vector from old_n to new_n elements; the pointer changes only on success.
template <typename T>
inline void kezM_reallocvector(kez_State *L, T *&vector, size_t old_n, size_t new_n) {
  size_t new_size = kezM_checkedsize(L, new_n, sizeof(T));
  vector = static_cast<T *>(kezM_realloc_(L, vector, old_n * sizeof(T), new_size));
}

template <typename T>
inline void kezM_freearray(kez_State *L, T *vector, size_t n) {
  kezM_realloc_(L, vector, n * sizeof(T), 0);
}

// Makes room for element number count (0-based) in vector, growing it with kezM_growaux_.
template <typename T>
inline void kezM_growvector(kez_State *L, T *&vector, int count, int &size, int limit,
                            const char *what) {
  if (count + 1 > size)
    vector = static_cast<T *>(kezM_growaux_(L, vector, &size, sizeof(T), limit, what));
}

#endif
