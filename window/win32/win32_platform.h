// What the files of the Win32 back end share among themselves: the system headers and the
// helpers that the portable layer never calls.
#ifndef ZORP_WINDOW_WIN32_PLATFORM_H
#define ZORP_WINDOW_WIN32_PLATFORM_H

// Only the wide functions are used; UNICODE makes the resource macros (IDC_ARROW ...) wide
// as well.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../vorn_internal.h"

// Looks a function up in a library loaded at run time; null when the library lacks it.
template <typename Function>
inline void _vornTakeProc(HMODULE module, const char *name, Function &function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Loads a system library that Vorn needs at run time; reports `failure` and returns null when
// the system lacks it.
inline HMODULE _vornLoadRequiredLibrary(const wchar_t *file, const char *failure) {
  HMODULE module = LoadLibraryW(file);
  if (!module) _vornInputError(VORN_PLATFORM_ERROR, failure);
  return module;
}

// Whether every function taken from a required library was there; reports `failure` if not.
template <typename... Functions>
inline bool _vornFoundAll(const char *failure, const Functions &...functions) {
  if ((... && (functions != nullptr))) return true;
  _vornInputError(VORN_PLATFORM_ERROR, failure);
  return false;
}

// The window class (win32_window.cpp).
bool _vornRegisterWindowClass();
void _vornUnregisterWindowClass();

// The styles of a native window (win32_window.cpp): a framed window when decorated and
// windowed (with a sizing border when resizable), else a bare popup.
DWORD _vornWindowStyle(bool decorated, bool resizable, bool fullScreen);
DWORD _vornWindowExStyle(bool decorated, bool fullScreen);

// UTF-8 <-> UTF-16 at the system boundary, allocated with calloc (the caller frees); null on
// failure.
wchar_t *_vornCreateWideStringFromUTF8(const char *source);
char *_vornCreateUTF8FromWideString(const wchar_t *source);

// The OpenGL system library and the context slot (wgl_context.cpp).
bool _vornInitContextAPI();
void _vornTerminateContextAPI();
// Gives the window a device context, sets the pixel format closest to fbconfig and creates the
// context of ctxconfig (sharing with ctxconfig->share), current on the calling thread, then
// loads its WGL extensions. False after a report; what was made stays for _vornDestroyContext.
bool _vornCreateContext(VornWindow *window, const VornContextConfig *ctxconfig,
                        const VornFramebufferConfig *fbconfig);
// Deletes the window's context and releases its device context (each when present); safe to
// call on a window whose creation failed part way. Call before destroying the native window.
void _vornDestroyContext(VornWindow *window);
// Whether the first (legacy) context must be remade, with a fresh native window, to meet the
// request through the WGL extensions it revealed: VORN_RECREATION_NOT_NEEDED, _REQUIRED, or
// _IMPOSSIBLE (already reported; creation fails).
int _vornAnalyzeContext(VornWindow *window, const VornContextConfig *ctxconfig,
                        const VornFramebufferConfig *fbconfig);
// Whether the desktop compositor is on (false when it cannot be asked).
bool _vornIsCompositionEnabled();
// The pure steps of context creation. A GDI descriptor becomes a record (false for a format
// that cannot draw OpenGL in RGBA to a window, or only through the system's software
// renderer); a request becomes the zero-terminated attribute pairs for
// wglCreateContextAttribsARB, given the extensions the window's previous context offered.
bool _vornFBConfigFromDescriptor(const PIXELFORMATDESCRIPTOR *pfd,
                                 VornFramebufferConfig *fbconfig);
constexpr int VORN_WGL_ATTRIB_CAPACITY = 16;  // six pairs at most, then the terminating pair
void _vornBuildContextAttribs(const VornContextConfig *ctxconfig, const VornContextWGL *wgl,
                              int attribs[VORN_WGL_ATTRIB_CAPACITY]);

// The thread-local current context (win32_tls.cpp).
bool _vornCreateContextTLS();
void _vornDestroyContextTLS();
void _vornSetContextTLS(VornWindow *window);

// Timer (win32_time.cpp).
void _vornInitTimer();

// Joysticks (winmm_joystick.cpp).
void _vornInitJoysticks();
void _vornTerminateJoysticks();
// An axis position mapped to -1 (minimum) .. +1 (maximum).
float _vornJoystickAxisValue(unsigned position, unsigned minimum, unsigned maximum);
// The hat directions (bits: up 1, right 2, down 4, left 8) of a point-of-view angle in
// hundredths of a degree; none for the centred value.
unsigned _vornHatDirections(unsigned angle);

// The bits per pixel a display-mode change asks for a mode's colour channels
// (win32_monitor.cpp).
int _vornBitsPerPixelOfMode(const VornVideoMode *mode);

#endif
