// chunk_bytes.h - chunks held in memory as byte strings, for the tests, the fuzz targets and
// the load benchmark: a reader that hands kez_load the whole string, and a writer for kez_dump
// that appends to one.
#ifndef ZORP_TESTS_CHUNK_BYTES_H
#define ZORP_TESTS_CHUNK_BYTES_H

#include <stddef.h>

#include <string>

#include "kez.h"

struct WholeReader {
  const std::string *bytes;
  bool done;
};

inline const char *read_whole(kez_State *, void *data, size_t *size) {
  WholeReader *reader = static_cast<WholeReader *>(data);
  if (reader->done) return nullptr;
  reader->done = true;
  *size = reader->bytes->size();
  return reader->bytes->data();
}

inline int load_whole(kez_State *L, const std::string &chunk, const char *name, const char *mode) {
  WholeReader reader = {&chunk, false};
  return kez_load(L, read_whole, &reader, name, mode);
}

inline int append_bytes(kez_State *, const void *p, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(p), size);
  return 0;
}

#endif
