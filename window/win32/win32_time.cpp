// The timer: the performance counter when the system has one, else winmm's millisecond
// clock. Time is the raw tick count minus a base, so setting the time moves the base.
#include "win32_platform.h"

static uint64_t readRawTicks() {
  if (_vorn.win32.timer.hasPC) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
  }
  return static_cast<uint64_t>(_vorn.win32.winmm.timeGetTime());
}

void _vornInitTimer() {
  VornTimerWin32 &timer = _vorn.win32.timer;
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency)) {
    timer.hasPC = 1;
    timer.resolution = 1.0 / static_cast<double>(static_cast<uint64_t>(frequency.QuadPart));
  } else {
    timer.hasPC = 0;
    timer.resolution = 0.001;
  }
  timer.base = readRawTicks();
}

double _vornPlatformGetTime() {
  // Unsigned arithmetic: a base set above the raw value wraps back correctly.
  return static_cast<double>(readRawTicks() - _vorn.win32.timer.base) *
         _vorn.win32.timer.resolution;
}

void _vornPlatformSetTime(double time) {
  _vorn.win32.timer.base =
      readRawTicks() - static_cast<uint64_t>(time / _vorn.win32.timer.resolution);
}
