// A small PNG writer for screenshots: 8-bit RGB, no filtering, and a zlib stream of stored
// (uncompressed) deflate blocks, so it needs no compressor, only the two checksums.
#ifndef ZORP_DEMO_PNG_WRITER_H
#define ZORP_DEMO_PNG_WRITER_H

#include <cstddef>
#include <cstdint>

namespace demo {

// CRC-32 (the reflected 0xEDB88320 polynomial) of PNG chunks, continued from crc (0 to start).
uint32_t crc32(const unsigned char *data, size_t size, uint32_t crc = 0);
// Adler-32 of the zlib stream, continued from adler (1 to start).
uint32_t adler32(const unsigned char *data, size_t size, uint32_t adler = 1);

// Writes width x height RGB pixels (3 bytes each, rows from the bottom up, as glReadPixels
// returns them) to path. Returns false when the file cannot be written.
bool writePng(const char *path, int width, int height, const unsigned char *rgb_bottom_up);

}  // namespace demo

#endif
