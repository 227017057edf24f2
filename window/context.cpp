// Contexts: making a window's context current on the calling thread, swapping, the swap
// interval, extension queries and entry-point lookup.
#include "vorn_internal.h"

void vornMakeContextCurrent(VornWindow *window) {
  if (!_vornRequireInit()) return;
  _vornPlatformMakeContextCurrent(window);
}

VornWindow *vornGetCurrentContext() {
  if (!_vornRequireInit()) return nullptr;
  return _vornPlatformGetCurrentContext();
}

void vornSwapBuffers(VornWindow *window) {
  if (!_vornRequireInit()) return;
  // TODO(window back end): _vornPlatformSwapBuffers(window).
  (void)window;
}

// The calling thread's current window, or null after reporting that there is none.
static VornWindow *requireCurrentContext() {
  VornWindow *window = _vornPlatformGetCurrentContext();
  if (!window) _vornInputError(VORN_NO_CURRENT_CONTEXT, nullptr);
  return window;
}

void vornSwapInterval(int interval) {
  if (!_vornRequireInit()) return;
  if (!requireCurrentContext()) return;
  // TODO(window back end): _vornPlatformSwapInterval(interval).
  (void)interval;
}

int vornExtensionSupported(const char *extension) {
  if (!_vornRequireInit()) return VORN_FALSE;
  if (!requireCurrentContext()) return VORN_FALSE;
  if (!*extension) {
    _vornInputError(VORN_INVALID_VALUE, nullptr);
    return VORN_FALSE;
  }
  // TODO(window back end): the context's own extension list, then
  // _vornPlatformExtensionSupported(extension).
  return VORN_FALSE;
}

VornGLProc vornGetProcAddress(const char *procname) {
  if (!_vornRequireInit()) return nullptr;
  if (!requireCurrentContext()) return nullptr;
  return _vornPlatformGetProcAddress(procname);
}
