// OpenGL contexts through WGL: the system library loaded at run time, making a window's
// context current per thread, and entry-point lookup.
#include "win32_platform.h"

bool _vornInitContextAPI() {
  if (!_vornCreateContextTLS()) return false;
  VornLibraryWGL &wgl = _vorn.wgl;
  wgl.instance = LoadLibraryW(L"opengl32.dll");
  if (!wgl.instance) {
    _vornInputError(VORN_PLATFORM_ERROR, "WGL: Failed to load opengl32.dll");
    return false;
  }
  _vornTakeProc(wgl.instance, "wglCreateContext", wgl.CreateContext);
  _vornTakeProc(wgl.instance, "wglDeleteContext", wgl.DeleteContext);
  _vornTakeProc(wgl.instance, "wglGetProcAddress", wgl.GetProcAddress);
  _vornTakeProc(wgl.instance, "wglMakeCurrent", wgl.MakeCurrent);
  _vornTakeProc(wgl.instance, "wglShareLists", wgl.ShareLists);
  if (!wgl.CreateContext || !wgl.DeleteContext || !wgl.GetProcAddress || !wgl.MakeCurrent ||
      !wgl.ShareLists) {
    _vornInputError(VORN_PLATFORM_ERROR, "WGL: Failed to load opengl32 functions");
    return false;
  }
  return true;
}

void _vornTerminateContextAPI() {
  if (_vorn.wgl.instance) FreeLibrary(_vorn.wgl.instance);
  _vorn.wgl.instance = nullptr;
  _vornDestroyContextTLS();
}

void _vornPlatformMakeContextCurrent(VornWindow *window) {
  // A failure leaves the previous context current; there is nothing better to do.
  if (window)
    _vorn.wgl.MakeCurrent(window->wgl.dc, window->wgl.context);
  else
    _vorn.wgl.MakeCurrent(nullptr, nullptr);
  _vornSetContextTLS(window);
}

VornGLProc _vornPlatformGetProcAddress(const char *procname) {
  // wglGetProcAddress knows only extension functions; the OpenGL 1.1 ones are exported by
  // the system library itself.
  void *proc = _vorn.wgl.GetProcAddress(procname);
  if (!proc) proc = reinterpret_cast<void *>(GetProcAddress(_vorn.wgl.instance, procname));
  return reinterpret_cast<VornGLProc>(proc);
}

void *vornGetWGLContext(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return window->wgl.context;
}
