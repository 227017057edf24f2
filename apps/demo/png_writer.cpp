#include "png_writer.h"

#include <cstdio>
#include <vector>

namespace demo {

namespace {

// A stored deflate block holds at most 65535 bytes (its length field is 16 bits).
constexpr size_t kMaxStoredBlock = 65535;

struct CrcTable {
  uint32_t entries[256];
  constexpr CrcTable() : entries() {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};
constexpr CrcTable kCrcTable;

void putBigEndian32(std::vector<unsigned char> &out, uint32_t value) {
  out.push_back(static_cast<unsigned char>(value >> 24));
  out.push_back(static_cast<unsigned char>(value >> 16));
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

// A chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<unsigned char> &out, const char type[4],
              const std::vector<unsigned char> &data) {
  putBigEndian32(out, static_cast<uint32_t>(data.size()));
  size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBigEndian32(out, crc32(out.data() + type_at, out.size() - type_at));
}

// The image rows top down, each behind filter byte 0 (none).
std::vector<unsigned char> scanlines(int width, int height, const unsigned char *rgb_bottom_up) {
  size_t row_bytes = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> raw;
  raw.reserve((row_bytes + 1) * static_cast<size_t>(height));
  for (int y = height - 1; y >= 0; y--) {
    const unsigned char *row = rgb_bottom_up + row_bytes * static_cast<size_t>(y);
    raw.push_back(0);
    raw.insert(raw.end(), row, row + row_bytes);
  }
  return raw;
}

// A zlib stream (header 0x78 0x01: deflate, 32K window, no dictionary) of stored blocks,
// each with its final bit, length and one's complement, then the Adler-32 of the data.
std::vector<unsigned char> storedZlib(const std::vector<unsigned char> &raw) {
  std::vector<unsigned char> out = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t size = raw.size() - at < kMaxStoredBlock ? raw.size() - at : kMaxStoredBlock;
    bool final_block = at + size == raw.size();
    out.push_back(final_block ? 1 : 0);
    out.push_back(static_cast<unsigned char>(size));
    out.push_back(static_cast<unsigned char>(size >> 8));
    out.push_back(static_cast<unsigned char>(~size));
    out.push_back(static_cast<unsigned char>(~size >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < raw.size());
  putBigEndian32(out, adler32(raw.data(), raw.size()));
  return out;
}

}  // namespace

uint32_t crc32(const unsigned char *data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; i++) crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(const unsigned char *data, size_t size, uint32_t adler) {
  constexpr uint32_t kModulus = 65521;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the reduction.
  constexpr size_t kRun = 5552;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (size > 0) {
    size_t run = size < kRun ? size : kRun;
    size -= run;
    while (run--) {
      a += *data++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

bool writePng(const char *path, int width, int height, const unsigned char *rgb_bottom_up) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> file(kSignature, kSignature + 8);
  std::vector<unsigned char> header;
  putBigEndian32(header, static_cast<uint32_t>(width));
  putBigEndian32(header, static_cast<uint32_t>(height));
  // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", storedZlib(scanlines(width, height, rgb_bottom_up)));
  putChunk(file, "IEND", {});

  FILE *out = std::fopen(path, "wb");
  if (!out) return false;
  bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace demo
