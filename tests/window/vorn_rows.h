// Records written in one line, for the rows of the window tests: video modes and framebuffer
// configurations.
#ifndef ZORP_TESTS_WINDOW_VORN_ROWS_H
#define ZORP_TESTS_WINDOW_VORN_ROWS_H

#include <cstring>

#include "vorn_internal.h"

inline VornVideoMode mode(int w, int h, int r, int g, int b, int rate) {
  return VornVideoMode{w, h, r, g, b, rate};
}

inline bool sameMode(const VornVideoMode &a, const VornVideoMode &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The counts of one configuration: colour, alpha, depth, stencil, then the rarer buffers.
struct FB {
  int r, g, b, a, depth, stencil;
  int samples = 0, sRGB = 0, doublebuffer = 1, stereo = 0, aux = 0, accum = 0;
};

inline VornFramebufferConfig makeConfig(const FB &f) {
  VornFramebufferConfig c{};
  c.redBits = f.r, c.greenBits = f.g, c.blueBits = f.b, c.alphaBits = f.a;
  c.depthBits = f.depth, c.stencilBits = f.stencil;
  c.accumRedBits = c.accumGreenBits = c.accumBlueBits = c.accumAlphaBits = f.accum;
  c.auxBuffers = f.aux, c.stereo = f.stereo, c.samples = f.samples, c.sRGB = f.sRGB;
  c.doublebuffer = f.doublebuffer;
  return c;
}

// What the hints ask for by default.
inline constexpr FB defaults{8, 8, 8, 8, 24, 8};

#endif
