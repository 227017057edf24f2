// The internals of Vorn shared by the portable layer (window/) and the Win32 back end
// (window/win32/): the records, the one library state `_vorn`, the error reporter, and the
// two one-way interfaces between the layers:
//
//   _vornPlatform*  portable layer -> back end  (the back end's operations)
//   _vornInput*     back end -> portable layer  (events the back end reports)
//
// Both are plain functions bound at link time: there is exactly one back end.
#ifndef ZORP_WINDOW_VORN_INTERNAL_H
#define ZORP_WINDOW_VORN_INTERNAL_H

#include <cstdint>

#include "vorn.h"
#ifdef _WIN32
#include "win32/win32_records.h"
#else
// The native build tests the portable decisions against a stand-in back end.
#include "standin_records.h"
#endif

// ---- Internal constants ---------------------------------------------------------------------

// A released key or button kept as pressed for one query by a sticky mode.
constexpr int VORN_STICK = 3;

constexpr int VORN_KEY_COUNT = VORN_KEY_LAST + 1;
constexpr int VORN_MOUSE_BUTTON_COUNT = VORN_MOUSE_BUTTON_LAST + 1;

// What the WGL back end concludes about a window's first context.
constexpr int VORN_RECREATION_NOT_NEEDED = 0;
constexpr int VORN_RECREATION_REQUIRED = 1;
constexpr int VORN_RECREATION_IMPOSSIBLE = 2;

// OpenGL entry points use the system's calling convention on 32-bit Windows.
#ifdef _WIN32
#define VORN_GLAPIENTRY __stdcall
#else
#define VORN_GLAPIENTRY
#endif
using VornGLGetStringi = const unsigned char *(VORN_GLAPIENTRY *)(unsigned name, unsigned index);
using VornGLGetIntegerv = void(VORN_GLAPIENTRY *)(unsigned name, int *data);
using VornGLGetString = const unsigned char *(VORN_GLAPIENTRY *)(unsigned name);
using VornGLClear = void(VORN_GLAPIENTRY *)(unsigned mask);

// ---- Configuration records, filled from the hints at window creation -------------------------

struct VornFramebufferConfig {
  int redBits, greenBits, blueBits, alphaBits;
  int depthBits, stencilBits;
  int accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
  int auxBuffers;
  int stereo;  // 0 or 1
  int samples;
  int sRGB;          // 0 or 1
  int doublebuffer;  // 0 or 1
  uintptr_t handle;  // the back end's pixel-format identifier; 0 in the hints
};

struct VornWindowConfig {
  int width, height;
  const char *title;  // UTF-8
  unsigned char resizable, visible, decorated, focused, autoIconify, floating;
  VornMonitor *monitor;  // null for a windowed window
};

struct VornContextConfig {
  int api;
  int major, minor;
  unsigned char forward, debug;
  int profile;
  int robustness;
  int release;
  VornWindow *share;  // the window whose context shares objects with the new one
};

// The hints that shape the next window. width, height, title, monitor and share are never
// set by hints: creation fills them from its arguments.
struct VornHintStore {
  VornFramebufferConfig framebuffer;
  VornWindowConfig window;
  VornContextConfig context;
  int refreshRate;
};

// ---- Objects ----------------------------------------------------------------------------------

struct VornWindowCallbacks {
  VornWindowPosCallback pos;
  VornWindowSizeCallback size;
  VornWindowCloseCallback close;
  VornWindowRefreshCallback refresh;
  VornWindowFocusCallback focus;
  VornWindowIconifyCallback iconify;
  VornFramebufferSizeCallback framebufferSize;
  VornMouseButtonCallback mouseButton;
  VornCursorPosCallback cursorPos;
  VornCursorEnterCallback cursorEnter;
  VornScrollCallback scroll;
  VornKeyCallback key;
  VornCharCallback character;
  VornCharModsCallback charMods;
  VornDropCallback drop;
};

struct VornWindow {
  VornWindow *next;  // window list, newest first
  unsigned char resizable, decorated, autoIconify, floating;
  unsigned char shouldClose;
  void *userPointer;
  VornVideoMode videoMode;  // what a full-screen window asks of its monitor
  VornMonitor *monitor;     // null for a windowed window
  VornCursor *cursor;       // null for the system arrow
  unsigned char stickyKeys, stickyMouseButtons;
  double cursorPosX, cursorPosY;  // the virtual cursor position in disabled mode
  int cursorMode;
  unsigned char mouseButtons[VORN_MOUSE_BUTTON_COUNT];
  unsigned char keys[VORN_KEY_COUNT];
  // The context as created (read back from it).
  int api, major, minor, revision;
  unsigned char forward, debug;
  int profile, robustness, release;
  VornGLGetStringi GetStringi;
  VornGLGetIntegerv GetIntegerv;
  VornGLGetString GetString;
  VornGLClear Clear;
  VornWindowCallbacks callbacks;
  VornWindowWin32 win32;
  VornContextWGL wgl;
};

struct VornMonitor {
  char *name;  // UTF-8
  int widthMM, heightMM;
  VornVideoMode *modes;  // sorted; null until first needed
  int modeCount;
  VornVideoMode currentMode;  // what vornGetVideoMode returns
  VornGammaRamp savedRamp;    // size 0 until Vorn first changes the ramp
  VornGammaRamp currentRamp;  // what vornGetGammaRamp returns
  VornMonitorWin32 win32;
};

struct VornCursor {
  VornCursor *next;  // cursor list, newest first
  VornCursorWin32 win32;
};

// ---- The library state ------------------------------------------------------------------------

struct VornLibraryState {
  VornHintStore hints;
  double savedCursorPosX, savedCursorPosY;  // restored when a disabled cursor is enabled
  VornCursor *cursorListHead;
  VornWindow *windowListHead;
  VornWindow *focusedWindow;
  VornMonitor **monitors;  // index 0 is the primary monitor
  int monitorCount;
  VornMonitorCallback monitorCallback;
  VornLibraryWin32 win32;
  VornLibraryWGL wgl;
  VornContextTLS contextTLS;
};

// Zeroed as a whole by vornInit and vornTerminate.
extern VornLibraryState _vorn;
extern bool _vornInitialized;

// ---- Errors ----------------------------------------------------------------------------------

#if defined(__MINGW_PRINTF_FORMAT)
#define VORN_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define VORN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Reports a failure to the host's error callback: the printf-style format with its
// arguments, or, with a null format, the fixed description of the code.
void _vornInputError(int code, const char *format, ...) VORN_PRINTF_FORMAT(2, 3);

// The fixed description of an error code (an "unknown" text for other codes).
const char *_vornErrorDescription(int code);

// The longest description handed to the error callback, terminator included.
constexpr int VORN_ERROR_BUFFER_SIZE = 8192;

// The first line of every public function but the exempt ones: false (after reporting
// VORN_NOT_INITIALIZED) when the library is not initialised.
inline bool _vornRequireInit() {
  if (_vornInitialized) return true;
  _vornInputError(VORN_NOT_INITIALIZED, nullptr);
  return false;
}

// Getters with output parameters zero them before the initialisation check, so that a
// failed call leaves zeros behind; null outputs are skipped.
template <typename... T>
inline void _vornClearOutputs(T *...outputs) {
  ((outputs ? (void)(*outputs = 0) : (void)0), ...);
}

// Installs a callback in its slot and returns the previous one.
template <typename Callback>
inline Callback _vornSwapCallback(Callback &slot, Callback callback) {
  Callback previous = slot;
  slot = callback;
  return previous;
}

// ---- Portable routines shared between the layers -------------------------------------------

// Hint store (window.cpp). _vornApplyWindowHint returns false for a code that is no hint.
void _vornResetWindowHints(VornHintStore *hints);
bool _vornApplyWindowHint(VornHintStore *hints, int hint, int value);

// Monitors and modes (monitor.cpp).
VornMonitor *_vornAllocMonitor(const char *name, int widthMM, int heightMM);
void _vornFreeMonitor(VornMonitor *monitor);
void _vornFreeMonitors(VornMonitor **monitors, int count);
void _vornAllocGammaArrays(VornGammaRamp *ramp, unsigned int size);
void _vornFreeGammaArrays(VornGammaRamp *ramp);
// Orders modes by colour depth, then area, then refresh rate (negative, 0, positive).
int _vornCompareVideoModes(const VornVideoMode *first, const VornVideoMode *second);
// The cached mode closest to desired, or null when the monitor lists none.
const VornVideoMode *_vornChooseVideoMode(VornMonitor *monitor, const VornVideoMode *desired);
void _vornSplitBPP(int bpp, int *red, int *green, int *blue);
// The 256-entry ramp of the exponent gamma, the same for the three channels.
constexpr int VORN_GAMMA_RAMP_SIZE = 256;
void _vornBuildGammaRamp(float gamma, unsigned short values[VORN_GAMMA_RAMP_SIZE]);

// Contexts (context.cpp). Window creation validates the context hints first, and after the
// back end made the context (current on the calling thread) reads it back and checks it.
// False from the validation (after reporting the first bad field) when the request is malformed.
bool _vornIsValidContextConfig(const VornContextConfig *ctxconfig);
// The alternative closest to desired (one element of the array), or null when none qualifies.
const VornFramebufferConfig *_vornChooseFBConfig(const VornFramebufferConfig *desired,
                                                 const VornFramebufferConfig *alternatives,
                                                 unsigned int count);
// Reads the version, profile, flags, robustness and release behaviour of the calling thread's
// current context into its window, fetching the window's four entry points; false after a report.
bool _vornRefreshContextAttribs(const VornContextConfig *ctxconfig);
// False (after reporting VORN_VERSION_UNAVAILABLE) when the current window's context is older
// than the requested version.
bool _vornIsValidContext(const VornContextConfig *ctxconfig);
// 1 when name is a whole word of the space-separated list, else 0.
int _vornStringInExtensionString(const char *name, const char *list);
// Splits a GL_VERSION text: an OpenGL ES prefix sets *api to VORN_OPENGL_ES_API (else *api is
// untouched), then "major.minor.revision" is read as far as it goes (unread fields keep their
// values). False when not even the major version is there.
bool _vornParseContextVersion(const char *text, int *api, int *major, int *minor, int *revision);

// ---- Back-end operations: portable layer -> back end -----------------------------------------

// Start-up and version (win32_init.cpp).
int _vornPlatformInit();
void _vornPlatformTerminate();  // copes with a partial start-up
const char *_vornPlatformGetVersionString();

// Monitors, modes and gamma (win32_monitor.cpp).
VornMonitor **_vornPlatformGetMonitors(int *count);  // primary first; null when none
int _vornPlatformIsSameMonitor(VornMonitor *first, VornMonitor *second);
void _vornPlatformGetMonitorPos(VornMonitor *monitor, int *xpos, int *ypos);
VornVideoMode *_vornPlatformGetVideoModes(VornMonitor *monitor, int *count);  // caller frees
void _vornPlatformGetVideoMode(VornMonitor *monitor, VornVideoMode *mode);
// Fills ramp (allocating its arrays); false, after a report, when the system cannot read it.
bool _vornPlatformGetGammaRamp(VornMonitor *monitor, VornGammaRamp *ramp);
void _vornPlatformSetGammaRamp(VornMonitor *monitor, const VornGammaRamp *ramp);
// Full-screen mode changes, used by the window back end.
int _vornSetVideoMode(VornMonitor *monitor, const VornVideoMode *desired);
void _vornRestoreVideoMode(VornMonitor *monitor);

// Timer (win32_time.cpp).
double _vornPlatformGetTime();
void _vornPlatformSetTime(double time);

// Current context of the calling thread (win32_tls.cpp).
VornWindow *_vornPlatformGetCurrentContext();

// Joysticks (winmm_joystick.cpp); the index is already validated.
int _vornPlatformJoystickPresent(int joy);
const float *_vornPlatformGetJoystickAxes(int joy, int *count);
const unsigned char *_vornPlatformGetJoystickButtons(int joy, int *count);
const char *_vornPlatformGetJoystickName(int joy);

// Windows, events, cursors and the clipboard (win32_window.cpp).
int _vornPlatformCreateWindow(VornWindow *window, const VornWindowConfig *wndconfig,
                              const VornContextConfig *ctxconfig,
                              const VornFramebufferConfig *fbconfig);
void _vornPlatformDestroyWindow(VornWindow *window);
void _vornPlatformSetWindowTitle(VornWindow *window, const char *title);
void _vornPlatformGetWindowPos(VornWindow *window, int *xpos, int *ypos);
void _vornPlatformSetWindowPos(VornWindow *window, int xpos, int ypos);
void _vornPlatformGetWindowSize(VornWindow *window, int *width, int *height);
void _vornPlatformSetWindowSize(VornWindow *window, int width, int height);
void _vornPlatformGetFramebufferSize(VornWindow *window, int *width, int *height);
void _vornPlatformGetWindowFrameSize(VornWindow *window, int *left, int *top, int *right,
                                     int *bottom);
void _vornPlatformIconifyWindow(VornWindow *window);
void _vornPlatformRestoreWindow(VornWindow *window);
void _vornPlatformShowWindow(VornWindow *window);
void _vornPlatformUnhideWindow(VornWindow *window);
void _vornPlatformHideWindow(VornWindow *window);
int _vornPlatformWindowFocused(VornWindow *window);
int _vornPlatformWindowIconified(VornWindow *window);
int _vornPlatformWindowVisible(VornWindow *window);
void _vornPlatformPollEvents();
void _vornPlatformWaitEvents();
void _vornPlatformPostEmptyEvent();
void _vornPlatformGetCursorPos(VornWindow *window, double *xpos, double *ypos);
void _vornPlatformSetCursorPos(VornWindow *window, double xpos, double ypos);
void _vornPlatformApplyCursorMode(VornWindow *window);
int _vornPlatformCreateCursor(VornCursor *cursor, const VornImage *image, int xhot, int yhot);
int _vornPlatformCreateStandardCursor(VornCursor *cursor, int shape);
void _vornPlatformDestroyCursor(VornCursor *cursor);
void _vornPlatformSetCursor(VornWindow *window, VornCursor *cursor);
void _vornPlatformSetClipboardString(VornWindow *window, const char *string);
const char *_vornPlatformGetClipboardString(VornWindow *window);

// Contexts (wgl_context.cpp).
void _vornPlatformMakeContextCurrent(VornWindow *window);
void _vornPlatformSwapBuffers(VornWindow *window);
void _vornPlatformSwapInterval(int interval);
int _vornPlatformExtensionSupported(const char *extension);
VornGLProc _vornPlatformGetProcAddress(const char *procname);

// ---- Event entry points: back end -> portable layer -----------------------------------------

// Window events (window.cpp).
void _vornInputWindowFocus(VornWindow *window, int focused);
void _vornInputWindowPos(VornWindow *window, int xpos, int ypos);
void _vornInputWindowSize(VornWindow *window, int width, int height);
void _vornInputFramebufferSize(VornWindow *window, int width, int height);
void _vornInputWindowIconify(VornWindow *window, int iconified);
void _vornInputWindowDamage(VornWindow *window);
void _vornInputWindowCloseRequest(VornWindow *window);

// Input events (input.cpp).
void _vornInputKey(VornWindow *window, int key, int scancode, int action, int mods);
void _vornInputChar(VornWindow *window, unsigned int codepoint, int mods, int plain);
void _vornInputScroll(VornWindow *window, double xoffset, double yoffset);
void _vornInputMouseClick(VornWindow *window, int button, int action, int mods);
void _vornInputCursorMotion(VornWindow *window, double x, double y);
void _vornInputCursorEnter(VornWindow *window, int entered);
void _vornInputDrop(VornWindow *window, int count, const char **paths);

// A display-device change: re-lists the monitors and reports the differences (monitor.cpp).
void _vornInputMonitorChange();

#endif
