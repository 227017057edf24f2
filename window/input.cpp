// Input: key and mouse-button state with the sticky modes, cursor modes and cursor objects,
// the input callbacks, and the front doors to joysticks, the clipboard and the timer.
#include <cmath>
#include <cstdlib>

#include "vorn_internal.h"

// ---- Input modes, keys and buttons ----------------------------------------------------------

int vornGetInputMode(VornWindow *window, int mode) {
  if (!_vornRequireInit()) return 0;
  switch (mode) {
    case VORN_CURSOR: return window->cursorMode;
    case VORN_STICKY_KEYS: return window->stickyKeys;
    case VORN_STICKY_MOUSE_BUTTONS: return window->stickyMouseButtons;
  }
  _vornInputError(VORN_INVALID_ENUM, "Invalid input mode");
  return 0;
}

static bool isValidCursorMode(int value) {
  return value >= VORN_CURSOR_NORMAL && value <= VORN_CURSOR_DISABLED;
}

void vornSetInputMode(VornWindow *window, int mode, int value) {
  if (!_vornRequireInit()) return;
  switch (mode) {
    case VORN_CURSOR:
      if (!isValidCursorMode(value)) {
        _vornInputError(VORN_INVALID_ENUM, "Invalid cursor mode");
        return;
      }
      // TODO(window back end): store the mode and, for the focused window, save or put back
      // the cursor position and _vornPlatformApplyCursorMode(window).
      return;
    case VORN_STICKY_KEYS:
    case VORN_STICKY_MOUSE_BUTTONS:
      // TODO(window back end): set the flag, dropping pending sticky states when it goes off.
      return;
  }
  (void)window;
  _vornInputError(VORN_INVALID_ENUM, "Invalid input mode");
}

// A sticky release is reported as one last press.
static int takeState(unsigned char &state) {
  if (state != VORN_STICK) return state;
  state = VORN_RELEASE;
  return VORN_PRESS;
}

int vornGetKey(VornWindow *window, int key) {
  if (!_vornRequireInit()) return VORN_RELEASE;
  if (key < 0 || key > VORN_KEY_LAST) {
    _vornInputError(VORN_INVALID_ENUM, "Invalid key");
    return VORN_RELEASE;
  }
  return takeState(window->keys[key]);
}

int vornGetMouseButton(VornWindow *window, int button) {
  if (!_vornRequireInit()) return VORN_RELEASE;
  if (button < 0 || button > VORN_MOUSE_BUTTON_LAST) {
    _vornInputError(VORN_INVALID_ENUM, "Invalid mouse button");
    return VORN_RELEASE;
  }
  return takeState(window->mouseButtons[button]);
}

// ---- Cursor position and cursors ----------------------------------------------------------

void vornGetCursorPos(VornWindow *window, double *xpos, double *ypos) {
  _vornClearOutputs(xpos, ypos);
  if (!_vornRequireInit()) return;
  // TODO(window back end): the virtual position in disabled mode, else
  // _vornPlatformGetCursorPos(window, xpos, ypos).
  (void)window;
}

void vornSetCursorPos(VornWindow *window, double xpos, double ypos) {
  if (!_vornRequireInit()) return;
  // TODO(window back end): only for the focused window; the virtual position in disabled
  // mode, else _vornPlatformSetCursorPos(window, xpos, ypos).
  (void)window;
  (void)xpos;
  (void)ypos;
}

VornCursor *vornCreateCursor(const VornImage *image, int xhot, int yhot) {
  if (!_vornRequireInit()) return nullptr;
  // TODO(window back end): list a new cursor and _vornPlatformCreateCursor(cursor, image,
  // xhot, yhot).
  (void)image;
  (void)xhot;
  (void)yhot;
  _vornInputError(VORN_API_UNAVAILABLE, "Cursors are not available in this build");
  return nullptr;
}

static bool isValidStandardCursor(int shape) {
  return shape >= VORN_ARROW_CURSOR && shape <= VORN_VRESIZE_CURSOR;
}

VornCursor *vornCreateStandardCursor(int shape) {
  if (!_vornRequireInit()) return nullptr;
  if (!isValidStandardCursor(shape)) {
    _vornInputError(VORN_INVALID_ENUM, "Invalid standard cursor");
    return nullptr;
  }
  // TODO(window back end): list a new cursor and _vornPlatformCreateStandardCursor(cursor,
  // shape).
  _vornInputError(VORN_API_UNAVAILABLE, "Cursors are not available in this build");
  return nullptr;
}

static void unlinkCursor(VornCursor *cursor) {
  VornCursor **link = &_vorn.cursorListHead;
  while (*link != cursor) link = &(*link)->next;
  *link = cursor->next;
}

void vornDestroyCursor(VornCursor *cursor) {
  if (!_vornRequireInit()) return;
  if (!cursor) return;
  for (VornWindow *window = _vorn.windowListHead; window; window = window->next) {
    // TODO(window back end): _vornPlatformSetCursor(window, nullptr) for these windows.
    if (window->cursor == cursor) window->cursor = nullptr;
  }
  // TODO(window back end): _vornPlatformDestroyCursor(cursor).
  unlinkCursor(cursor);
  std::free(cursor);
}

void vornSetCursor(VornWindow *window, VornCursor *cursor) {
  if (!_vornRequireInit()) return;
  // TODO(window back end): _vornPlatformSetCursor(window, cursor).
  window->cursor = cursor;
}

// ---- Callback setters ---------------------------------------------------------------------

VornKeyCallback vornSetKeyCallback(VornWindow *window, VornKeyCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.key, cb);
}

VornCharCallback vornSetCharCallback(VornWindow *window, VornCharCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.character, cb);
}

VornCharModsCallback vornSetCharModsCallback(VornWindow *window, VornCharModsCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.charMods, cb);
}

VornMouseButtonCallback vornSetMouseButtonCallback(VornWindow *window,
                                                   VornMouseButtonCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.mouseButton, cb);
}

VornCursorPosCallback vornSetCursorPosCallback(VornWindow *window, VornCursorPosCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.cursorPos, cb);
}

VornCursorEnterCallback vornSetCursorEnterCallback(VornWindow *window,
                                                   VornCursorEnterCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.cursorEnter, cb);
}

VornScrollCallback vornSetScrollCallback(VornWindow *window, VornScrollCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.scroll, cb);
}

VornDropCallback vornSetDropCallback(VornWindow *window, VornDropCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.drop, cb);
}

// ---- Joysticks ----------------------------------------------------------------------------

static bool isValidJoystick(int joy) {
  if (joy >= 0 && joy <= VORN_JOYSTICK_LAST) return true;
  _vornInputError(VORN_INVALID_ENUM, "Invalid joystick");
  return false;
}

int vornJoystickPresent(int joy) {
  if (!_vornRequireInit()) return VORN_FALSE;
  if (!isValidJoystick(joy)) return VORN_FALSE;
  return _vornPlatformJoystickPresent(joy);
}

const float *vornGetJoystickAxes(int joy, int *count) {
  *count = 0;
  if (!_vornRequireInit()) return nullptr;
  if (!isValidJoystick(joy)) return nullptr;
  return _vornPlatformGetJoystickAxes(joy, count);
}

const unsigned char *vornGetJoystickButtons(int joy, int *count) {
  *count = 0;
  if (!_vornRequireInit()) return nullptr;
  if (!isValidJoystick(joy)) return nullptr;
  return _vornPlatformGetJoystickButtons(joy, count);
}

const char *vornGetJoystickName(int joy) {
  if (!_vornRequireInit()) return nullptr;
  if (!isValidJoystick(joy)) return nullptr;
  return _vornPlatformGetJoystickName(joy);
}

// ---- Clipboard ----------------------------------------------------------------------------

void vornSetClipboardString(VornWindow *window, const char *string) {
  if (!_vornRequireInit()) return;
  // TODO(window back end): _vornPlatformSetClipboardString(window, string).
  (void)window;
  (void)string;
}

const char *vornGetClipboardString(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  // TODO(window back end): return _vornPlatformGetClipboardString(window).
  (void)window;
  return nullptr;
}

// ---- Time ---------------------------------------------------------------------------------

// The largest time the timer's 64-bit tick count can hold at any counter frequency up to
// 1 GHz, in whole seconds.
constexpr double VORN_TIME_MAX = 18446744073.0;

double vornGetTime() {
  if (!_vornRequireInit()) return 0.0;
  return _vornPlatformGetTime();
}

void vornSetTime(double time) {
  if (!_vornRequireInit()) return;
  if (std::isnan(time) || time < 0.0 || time > VORN_TIME_MAX) {
    _vornInputError(VORN_INVALID_VALUE, "Invalid time");
    return;
  }
  _vornPlatformSetTime(time);
}
