// A stand-in back end for the native build: a system with nothing attached. It starts, has no
// monitors, joysticks, clipboard or time source, and cannot make windows, cursors or contexts,
// so that the portable layer links natively and its decisions (the hint store and checks, the
// framebuffer chooser, the order and choice of video modes) run there and under the sanitizers.
// Everything that needs a real window is tested against the Win32 back end under Wine.
#include "vorn_internal.h"

namespace message {
constexpr char NO_WINDOWS[] = "Stand-in: no windows";
}  // namespace message

// ---- Library --------------------------------------------------------------------------------

int _vornPlatformInit() { return VORN_TRUE; }
void _vornPlatformTerminate() {}
const char *_vornPlatformGetVersionString() { return "stand-in"; }

// ---- Monitors -------------------------------------------------------------------------------

VornMonitor **_vornPlatformGetMonitors(int *count) {
  *count = 0;
  return nullptr;
}
int _vornPlatformIsSameMonitor(VornMonitor *first, VornMonitor *second) { return first == second; }
void _vornPlatformGetMonitorPos(VornMonitor *, int *xpos, int *ypos) { *xpos = *ypos = 0; }
VornVideoMode *_vornPlatformGetVideoModes(VornMonitor *, int *count) {
  *count = 0;
  return nullptr;
}
void _vornPlatformGetVideoMode(VornMonitor *monitor, VornVideoMode *mode) {
  *mode = monitor->currentMode;
}
bool _vornPlatformGetGammaRamp(VornMonitor *, VornGammaRamp *) { return false; }
void _vornPlatformSetGammaRamp(VornMonitor *, const VornGammaRamp *) {}

// ---- Time, joysticks ------------------------------------------------------------------------

double _vornPlatformGetTime() { return 0.0; }
void _vornPlatformSetTime(double) {}

int _vornPlatformJoystickPresent(int) { return VORN_FALSE; }
const float *_vornPlatformGetJoystickAxes(int, int *count) {
  *count = 0;
  return nullptr;
}
const unsigned char *_vornPlatformGetJoystickButtons(int, int *count) {
  *count = 0;
  return nullptr;
}
const char *_vornPlatformGetJoystickName(int) { return nullptr; }

// ---- Windows and input ----------------------------------------------------------------------

int _vornPlatformCreateWindow(VornWindow *, const VornWindowConfig *, const VornContextConfig *,
                              const VornFramebufferConfig *) {
  _vornInputError(VORN_PLATFORM_ERROR, message::NO_WINDOWS);
  return VORN_FALSE;
}
void _vornPlatformDestroyWindow(VornWindow *) {}
void _vornPlatformSetWindowTitle(VornWindow *, const char *) {}
void _vornPlatformGetWindowPos(VornWindow *, int *xpos, int *ypos) { *xpos = *ypos = 0; }
void _vornPlatformSetWindowPos(VornWindow *, int, int) {}
void _vornPlatformGetWindowSize(VornWindow *, int *width, int *height) { *width = *height = 0; }
void _vornPlatformSetWindowSize(VornWindow *, int, int) {}
void _vornPlatformGetFramebufferSize(VornWindow *, int *width, int *height) {
  *width = *height = 0;
}
void _vornPlatformGetWindowFrameSize(VornWindow *, int *left, int *top, int *right, int *bottom) {
  *left = *top = *right = *bottom = 0;
}
void _vornPlatformIconifyWindow(VornWindow *) {}
void _vornPlatformRestoreWindow(VornWindow *) {}
void _vornPlatformShowWindow(VornWindow *) {}
void _vornPlatformUnhideWindow(VornWindow *) {}
void _vornPlatformHideWindow(VornWindow *) {}
int _vornPlatformWindowFocused(VornWindow *) { return VORN_FALSE; }
int _vornPlatformWindowIconified(VornWindow *) { return VORN_FALSE; }
int _vornPlatformWindowVisible(VornWindow *) { return VORN_FALSE; }
void _vornPlatformPollEvents() {}
void _vornPlatformWaitEvents() {}
void _vornPlatformPostEmptyEvent() {}
void _vornPlatformGetCursorPos(VornWindow *, double *xpos, double *ypos) { *xpos = *ypos = 0; }
void _vornPlatformSetCursorPos(VornWindow *, double, double) {}
void _vornPlatformApplyCursorMode(VornWindow *) {}
int _vornPlatformCreateCursor(VornCursor *, const VornImage *, int, int) { return VORN_FALSE; }
int _vornPlatformCreateStandardCursor(VornCursor *, int) { return VORN_FALSE; }
void _vornPlatformDestroyCursor(VornCursor *) {}
void _vornPlatformSetCursor(VornWindow *, VornCursor *) {}
void _vornPlatformSetClipboardString(VornWindow *, const char *) {}
const char *_vornPlatformGetClipboardString(VornWindow *) { return nullptr; }

// ---- Contexts -------------------------------------------------------------------------------

VornWindow *_vornPlatformGetCurrentContext() { return nullptr; }
void _vornPlatformMakeContextCurrent(VornWindow *) {}
void _vornPlatformSwapBuffers(VornWindow *) {}
void _vornPlatformSwapInterval(int) {}
int _vornPlatformExtensionSupported(const char *) { return VORN_FALSE; }
VornGLProc _vornPlatformGetProcAddress(const char *) { return nullptr; }
