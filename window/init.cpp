// Library state, start-up and shutdown, error reporting and the version queries.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vorn_internal.h"

// The texts this file reports.
namespace message {
constexpr char UNKNOWN_CODE[] = "ERROR: UNKNOWN ERROR TOKEN PASSED TO vornErrorString";
}  // namespace message

VornLibraryState _vorn;
bool _vornInitialized;

// Outside _vorn on purpose: the host may install it before vornInit, and it survives
// vornTerminate, which zeroes _vorn.
static VornErrorCallback _vornErrorCallback;

// Fixed descriptions, indexed by code - VORN_NOT_INITIALIZED.
static constexpr const char *errorDescriptions[] = {
    "The Vorn library is not initialized",               // VORN_NOT_INITIALIZED
    "There is no current context",                       // VORN_NO_CURRENT_CONTEXT
    "Invalid argument for enum parameter",               // VORN_INVALID_ENUM
    "Invalid value for parameter",                       // VORN_INVALID_VALUE
    "Out of memory",                                     // VORN_OUT_OF_MEMORY
    "The requested client API is unavailable",           // VORN_API_UNAVAILABLE
    "The requested client API version is unavailable",   // VORN_VERSION_UNAVAILABLE
    "A platform-specific error occurred",                // VORN_PLATFORM_ERROR
    "The requested format is unavailable",               // VORN_FORMAT_UNAVAILABLE
};
static_assert(sizeof errorDescriptions / sizeof *errorDescriptions ==
                  VORN_FORMAT_UNAVAILABLE - VORN_NOT_INITIALIZED + 1,
              "one description per error code");

const char *_vornErrorDescription(int code) {
  if (code < VORN_NOT_INITIALIZED || code > VORN_FORMAT_UNAVAILABLE)
    return message::UNKNOWN_CODE;
  return errorDescriptions[code - VORN_NOT_INITIALIZED];
}

void _vornInputError(int code, const char *format, ...) {
  // Without a callback the arguments are not even read.
  if (!_vornErrorCallback) return;
  if (!format) {
    _vornErrorCallback(code, _vornErrorDescription(code));
    return;
  }
  // On the caller's stack, so reports from different threads share nothing.
  char buffer[VORN_ERROR_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
    buffer[sizeof buffer - 1] = '\0';
  va_end(args);
  _vornErrorCallback(code, buffer);
}

int vornInit() {
  if (_vornInitialized) return VORN_TRUE;
  std::memset(&_vorn, 0, sizeof _vorn);
  if (!_vornPlatformInit()) {
    // The back end has reported what failed.
    _vornPlatformTerminate();
    return VORN_FALSE;
  }
  _vorn.monitors = _vornPlatformGetMonitors(&_vorn.monitorCount);
  _vornInitialized = true;
  vornDefaultWindowHints();  // checks the flag just set
  return VORN_TRUE;
}

static void restoreGammaRamps() {
  for (int i = 0; i < _vorn.monitorCount; i++) {
    VornMonitor *monitor = _vorn.monitors[i];
    // A saved ramp exists only where Vorn changed the ramp.
    if (monitor->savedRamp.size) _vornPlatformSetGammaRamp(monitor, &monitor->savedRamp);
  }
}

void vornTerminate() {
  if (!_vornInitialized) return;
  // No monitor event may reach the host during teardown.
  _vorn.monitorCallback = nullptr;
  while (_vorn.windowListHead) vornDestroyWindow(_vorn.windowListHead);
  while (_vorn.cursorListHead) vornDestroyCursor(_vorn.cursorListHead);
  restoreGammaRamps();
  _vornFreeMonitors(_vorn.monitors, _vorn.monitorCount);
  _vorn.monitors = nullptr;
  _vorn.monitorCount = 0;
  _vornPlatformTerminate();
  _vornInitialized = false;
  std::memset(&_vorn, 0, sizeof _vorn);
}

void vornGetVersion(int *major, int *minor, int *rev) {
  if (major) *major = VORN_VERSION_MAJOR;
  if (minor) *minor = VORN_VERSION_MINOR;
  if (rev) *rev = VORN_VERSION_REVISION;
}

const char *vornGetVersionString() { return _vornPlatformGetVersionString(); }

VornErrorCallback vornSetErrorCallback(VornErrorCallback callback) {
  VornErrorCallback previous = _vornErrorCallback;
  _vornErrorCallback = callback;
  return previous;
}
