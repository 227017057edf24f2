// The current context of each thread lives in one thread-local slot.
#include "win32_platform.h"

// The texts this file reports.
namespace message {
constexpr char TLS_FAILED[] = "Win32: Failed to allocate TLS index";
}  // namespace message

bool _vornCreateContextTLS() {
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) {
    _vornInputError(VORN_PLATFORM_ERROR, message::TLS_FAILED);
    return false;
  }
  _vorn.contextTLS.index = index;
  _vorn.contextTLS.allocated = 1;
  return true;
}

void _vornDestroyContextTLS() {
  if (_vorn.contextTLS.allocated) TlsFree(_vorn.contextTLS.index);
  _vorn.contextTLS.allocated = 0;
}

void _vornSetContextTLS(VornWindow *window) { TlsSetValue(_vorn.contextTLS.index, window); }

VornWindow *_vornPlatformGetCurrentContext() {
  // A thread that never made a context current reads null.
  return static_cast<VornWindow *>(TlsGetValue(_vorn.contextTLS.index));
}
