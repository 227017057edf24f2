// stream.h - buffered input streams over a host reader, and the compiler's scratch buffer.
//
// A load sees its chunk only through an InputStream: the host's kez_Reader hands out blocks
// of any size, one at a time, and the stream turns them into single bytes for the lexer and
// into counted runs of bytes for the precompiled-chunk reader. Nothing is read ahead beyond
// the block the reader gave last, so a reader may reuse its block between calls.
//
// The ScratchBuffer belongs to the load (it is freed whatever the outcome): the lexer keeps
// the text of the token being scanned in it.
#ifndef KEZ_COMPILER_STREAM_H
#define KEZ_COMPILER_STREAM_H

#include "core/limits.h"

// The result of reading past the last byte of a stream.
inline constexpr int END_OF_STREAM = -1;

struct InputStream {
  size_t available;      // bytes of the current block not yet consumed
  const char *position;  // next byte of the current block
  kez_Reader reader;
  void *reader_data;
  kez_State *state;  // handed to the reader
};

void kezZ_init(kez_State *L, InputStream *stream, kez_Reader reader, void *reader_data);

// Asks the reader for the next block and returns its first byte (0-255), or END_OF_STREAM
// when the reader gives a null block or one of size 0.
int kezZ_fill(InputStream *stream);

// Copies the next n bytes to destination; returns 0, or the number of bytes that could not
// be read because the stream ended.
size_t kezZ_read(InputStream *stream, void *destination, size_t n);

// The next byte (0-255) or END_OF_STREAM.
inline int kezZ_getc(InputStream *stream) {
  if (stream->available > 0) {
    stream->available--;
    return static_cast<unsigned char>(*stream->position++);
  }
  return kezZ_fill(stream);
}

// ---- Scratch buffer -------------------------------------------------------------------------

struct ScratchBuffer {
  char *bytes;
  size_t length;    // bytes in use
  size_t capacity;  // bytes allocated
};

// Capacity a load starts with; the lexer doubles it as tokens need.
inline constexpr size_t MIN_BUFFER = 32;

inline void kezZ_initbuffer(ScratchBuffer *buffer) {
  buffer->bytes = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

// Reallocates the buffer to capacity bytes (0 frees it); the content is kept up to the new
// capacity.
void kezZ_resizebuffer(kez_State *L, ScratchBuffer *buffer, size_t capacity);

inline void kezZ_freebuffer(kez_State *L, ScratchBuffer *buffer) {
  kezZ_resizebuffer(L, buffer, 0);
}
inline void kezZ_resetbuffer(ScratchBuffer *buffer) { buffer->length = 0; }
// Drops the last n bytes.
inline void kezZ_buffremove(ScratchBuffer *buffer, size_t n) { buffer->length -= n; }

#endif
