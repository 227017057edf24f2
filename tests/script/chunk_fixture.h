// chunk_fixture.h - shared pieces of the precompiled-chunk tests: loading from memory,
// dumping, the reader's messages, and a heap with a ceiling.
#ifndef ZORP_TESTS_SCRIPT_CHUNK_FIXTURE_H
#define ZORP_TESTS_SCRIPT_CHUNK_FIXTURE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chunk_bytes.h"
#include "core_fixture.h"

using Bytes = std::string;

// Hands out the chunk in blocks of block_size bytes (0: all at once).
struct BlockReader {
  const Bytes *bytes;
  size_t position;
  size_t block_size;
};

inline const char *read_blocks(kez_State *, void *data, size_t *size) {
  BlockReader *r = static_cast<BlockReader *>(data);
  size_t left = r->bytes->size() - r->position;
  if (left == 0) return nullptr;
  *size = r->block_size == 0 ? left : std::min(left, r->block_size);
  const char *block = r->bytes->data() + r->position;
  r->position += *size;
  return block;
}

inline int load(kez_State *L, const Bytes &chunk, const char *name = "=chunk",
                const char *mode = "bt", size_t block_size = 0) {
  BlockReader reader = {&chunk, 0, block_size};
  return kez_load(L, read_blocks, &reader, name, mode);
}

inline Bytes dump_top(kez_State *L, int strip) {
  Bytes chunk;
  CHECK_EQ(kez_dump(L, append_bytes, &chunk, strip), 0);
  return chunk;
}

// Compiles source (leaving the function on the stack) and returns its chunk.
inline Bytes compile_to_chunk(kez_State *L, const Bytes &source, int strip,
                              const char *name = "=chunk") {
  int status = load(L, source, name, "t");
  CHECK_MSG(status == KEZ_STATUS_OK, "%s", kez_tostring(L, -1));
  return dump_top(L, strip);
}

inline Prototype *top_proto(kez_State *L) { return as_script_closure(L->top - 1)->proto; }

// The message of loading chunk, or "(loaded)"; the stack is left as it was.
inline Bytes load_message(kez_State *L, const Bytes &chunk, const char *name = "=chunk") {
  int status = load(L, chunk, name);
  Bytes message = kez_isstring(L, -1) ? kez_tostring(L, -1) : "(no message)";
  kez_pop(L, 1);
  return status == KEZ_STATUS_OK ? "(loaded)" : message;
}

// The reader's refusal of a chunk named "=chunk".
inline Bytes bad_chunk(const Bytes &reason) { return "chunk: " + reason + " precompiled chunk"; }

inline Bytes read_file(const Bytes &path) {
  Bytes content;
  FILE *f = std::fopen(path.c_str(), "rb");
  CHECK_MSG(f != nullptr, "cannot open %s", path.c_str());
  if (f == nullptr) return content;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) content.append(block, n);
  std::fclose(f);
  return content;
}

// An allocator that refuses to hold more than `limit` bytes, so that a chunk or a program
// asking for a huge block meets a memory error instead of the machine's limits.
struct LimitedHeap {
  size_t limit;
  size_t in_use = 0;
};

inline void *limited_heap_allocator(void *ud, void *block, size_t old_size, size_t new_size) {
  LimitedHeap *heap = static_cast<LimitedHeap *>(ud);
  size_t old_bytes = block ? old_size : 0;  // a new object passes its kind instead
  if (new_size == 0) {
    std::free(block);
    heap->in_use -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && heap->in_use - old_bytes + new_size > heap->limit) return nullptr;
  void *moved = std::realloc(block, new_size);
  if (moved) heap->in_use = heap->in_use - old_bytes + new_size;
  return moved;
}

#endif
