// stream.cpp - refilling input streams from the host's reader; the scratch buffer.
#include "compiler/stream.h"

#include <cstring>

#include "core/memory.h"

void kezZ_init(kez_State *L, InputStream *stream, kez_Reader reader, void *reader_data) {
  stream->state = L;
  stream->reader = reader;
  stream->reader_data = reader_data;
  stream->available = 0;
  stream->position = nullptr;
}

int kezZ_fill(InputStream *stream) {
  size_t size = 0;
  const char *block = stream->reader(stream->state, stream->reader_data, &size);
  if (block == nullptr || size == 0) return END_OF_STREAM;
  stream->available = size - 1;  // the first byte is consumed at once
  stream->position = block + 1;
  return static_cast<unsigned char>(block[0]);
}

size_t kezZ_read(InputStream *stream, void *destination, size_t n) {
  char *out = static_cast<char *>(destination);
  while (n > 0) {
    if (stream->available == 0) {
      if (kezZ_fill(stream) == END_OF_STREAM) return n;
      // The refill consumed the block's first byte: put it back for the copy below.
      stream->available++;
      stream->position--;
    }
    size_t m = n <= stream->available ? n : stream->available;
    std::memcpy(out, stream->position, m);
    stream->available -= m;
    stream->position += m;
    out += m;
    n -= m;
  }
  return 0;
}

void kezZ_resizebuffer(kez_State *L, ScratchBuffer *buffer, size_t capacity) {
  kezM_reallocvector(L, buffer->bytes, buffer->capacity, capacity);
  buffer->capacity = capacity;
  if (buffer->length > capacity) buffer->length = capacity;
}
