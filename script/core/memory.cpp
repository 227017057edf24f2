// memory.cpp - the allocation routine with its accounting and memory errors.
#include "memory.h"

#include "calls.h"
#include "debug.h"
#include "gc.h"
#include "state.h"

namespace {

constexpr int MIN_VECTOR_SIZE = 4;

// Messages of the memory layer.
namespace message {
constexpr char TOO_MANY[] = "too many %s (limit is %d)";
constexpr char BLOCK_TOO_BIG[] = "memory allocation error: block too big";
}  // namespace message

}  // namespace

void *kezM_realloc_(kez_State *L, void *block, size_t old_size, size_t new_size) {
  GlobalState *g = L->global;
  size_t real_old_size = block ? old_size : 0;  // for a new block old_size carries its kind
  void *result = g->allocator(g->allocator_data, block, old_size, new_size);
  if (result == nullptr && new_size > 0) {
    // While the interpreter is being built nothing can be collected; afterwards one
    // emergency collection may free enough for a second attempt.
    if (g->version) {
      kezC_fullgc(L, 1);
      result = g->allocator(g->allocator_data, block, old_size, new_size);
    }
    if (result == nullptr) kezD_throw(L, KEZ_STATUS_MEMORY_ERROR);
  }
  g->gc_debt += static_cast<SignedMem>(new_size) - static_cast<SignedMem>(real_old_size);
  return result;
}

void *kezM_growaux_(kez_State *L, void *block, int *size, size_t element_size, int limit,
                    const char *what) {
  int new_size;
  if (*size >= limit / 2) {
    if (*size >= limit) kezG_runerror(L, message::TOO_MANY, what, limit);
    new_size = limit;
  } else {
    new_size = *size * 2;
    if (new_size < MIN_VECTOR_SIZE) new_size = MIN_VECTOR_SIZE;
  }
  size_t bytes = kezM_checkedsize(L, static_cast<size_t>(new_size), element_size);
  void *grown = kezM_realloc_(L, block, static_cast<size_t>(*size) * element_size, bytes);
  *size = new_size;  // only once the block has been reallocated
  return grown;
}

void kezM_toobig(kez_State *L) { kezG_runerror(L, message::BLOCK_TOO_BIG); }
