// Input: key and mouse-button state with the sticky modes, cursor modes and cursor objects,
// the input callbacks, and the front doors to joysticks, the clipboard and the timer.
#include <cmath>
#include <cstdlib>

#include "vorn_internal.h"

// The texts this file reports.
namespace message {
constexpr char INVALID_INPUT_MODE[] = "Invalid input mode";
constexpr char INVALID_CURSOR_MODE[] = "Invalid cursor mode";
constexpr char INVALID_KEY[] = "Invalid key";
constexpr char INVALID_MOUSE_BUTTON[] = "Invalid mouse button";
constexpr char INVALID_STANDARD_CURSOR[] = "Invalid standard cursor";
constexpr char INVALID_JOYSTICK[] = "Invalid joystick";
constexpr char INVALID_TIME[] = "Invalid time";
}  // namespace message

// ---- Input modes, keys and buttons ----------------------------------------------------------

int vornGetInputMode(VornWindow *window, int mode) {
  if (!_vornRequireInit()) return 0;
  switch (mode) {
    case VORN_CURSOR: return window->cursorMode;
    case VORN_STICKY_KEYS: return window->stickyKeys;
    case VORN_STICKY_MOUSE_BUTTONS: return window->stickyMouseButtons;
  }
  _vornInputError(VORN_INVALID_ENUM, message::INVALID_INPUT_MODE);
  return 0;
}

// A plain range test, so it holds only while the cursor modes are consecutive values with
// VORN_CURSOR_NORMAL lowest and VORN_CURSOR_DISABLED highest. A mode added outside that range
// would be refused.
static bool isValidCursorMode(int value) {
  return value >= VORN_CURSOR_NORMAL && value <= VORN_CURSOR_DISABLED;
}

// Turning a sticky mode off forgets the releases it was holding.
static void setStickyMode(unsigned char &flag, unsigned char *states, int count, int value) {
  // Any nonzero value counts as on. Folding it to 1 first lets the comparison below work: with the
  // flag at 1, a value of 5 changes nothing.
  unsigned char sticky = value ? 1 : 0;
  if (sticky == flag) return;
  // Only entries at VORN_STICK are reset. A key that is physically down stays at VORN_PRESS, so
  // its later release is still recognised.
  if (!sticky)
    for (int i = 0; i < count; i++)
      if (states[i] == VORN_STICK) states[i] = VORN_RELEASE;
  flag = sticky;
}

// Only the focused window owns the system cursor; another window's mode waits until it gains
// focus. Entering disabled mode parks the real cursor at the client centre and keeps where it
// was, so that leaving the mode can put it back.
static void setCursorMode(VornWindow *window, int mode) {
  if (!isValidCursorMode(mode)) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_CURSOR_MODE);
    return;
  }
  if (mode == window->cursorMode) return;
  int previous = window->cursorMode;
  window->cursorMode = mode;
  if (window != _vorn.focusedWindow) return;
  if (previous == VORN_CURSOR_DISABLED) {
    _vornPlatformSetCursorPos(window, _vorn.savedCursorPosX, _vorn.savedCursorPosY);
  } else if (mode == VORN_CURSOR_DISABLED) {
    _vornPlatformGetCursorPos(window, &_vorn.savedCursorPosX, &_vorn.savedCursorPosY);
    window->cursorPosX = _vorn.savedCursorPosX;
    window->cursorPosY = _vorn.savedCursorPosY;
    int width, height;
    _vornPlatformGetWindowSize(window, &width, &height);
    _vornPlatformSetCursorPos(window, width / 2, height / 2);
  }
  _vornPlatformApplyCursorMode(window);
}

void vornSetInputMode(VornWindow *window, int mode, int value) {
  if (!_vornRequireInit()) return;
  switch (mode) {
    case VORN_CURSOR:
      setCursorMode(window, value);
      return;
    case VORN_STICKY_KEYS:
      setStickyMode(window->stickyKeys, window->keys, VORN_KEY_COUNT, value);
      return;
    case VORN_STICKY_MOUSE_BUTTONS:
      setStickyMode(window->stickyMouseButtons, window->mouseButtons, VORN_MOUSE_BUTTON_COUNT,
                    value);
      return;
  }
  _vornInputError(VORN_INVALID_ENUM, message::INVALID_INPUT_MODE);
}

// A sticky release is reported as one last press.
static int takeState(unsigned char &state) {
  // With sticky keys on, a key pressed and released between two polls is stored as VORN_STICK. The
  // first poll returns VORN_PRESS and resets the entry, the second returns VORN_RELEASE.
  if (state != VORN_STICK) return state;
  state = VORN_RELEASE;
  return VORN_PRESS;
}

int vornGetKey(VornWindow *window, int key) {
  if (!_vornRequireInit()) return VORN_RELEASE;
  if (key < 0 || key > VORN_KEY_LAST) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_KEY);
    return VORN_RELEASE;
  }
  return takeState(window->keys[key]);
}

int vornGetMouseButton(VornWindow *window, int button) {
  if (!_vornRequireInit()) return VORN_RELEASE;
  if (button < 0 || button > VORN_MOUSE_BUTTON_LAST) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_MOUSE_BUTTON);
    return VORN_RELEASE;
  }
  return takeState(window->mouseButtons[button]);
}

// ---- Input events reported by the back end ------------------------------------------------

void _vornInputKey(VornWindow *window, int key, int scancode, int action, int mods) {
  // Keys without a code reach the host but have no state.
  if (key >= 0 && key <= VORN_KEY_LAST) {
    unsigned char &state = window->keys[key];
    // A release for a key already recorded as up is dropped without a callback. An unread
    // VORN_STICK is not VORN_RELEASE, so a release arriving then still gets through.
    if (action == VORN_RELEASE && state == VORN_RELEASE) return;
    // Must be worked out before the state is overwritten on the next line, since it compares the
    // new action with the old state.
    bool repeated = action == VORN_PRESS && state == VORN_PRESS;
    // The state array keeps the sticky mark, but action itself is untouched, so the callback still
    // hears VORN_RELEASE at once. Press, press, release reaches the host as press, repeat,
    // release.
    state = static_cast<unsigned char>(
        action == VORN_RELEASE && window->stickyKeys ? VORN_STICK : action);
    // Changed only after the state is stored, so pollers go on seeing VORN_PRESS while the key
    // repeats.
    if (repeated) action = VORN_REPEAT;
  }
  if (window->callbacks.key) window->callbacks.key(window, key, scancode, action, mods);
}

// Control characters (C0, DEL and C1) are no text.
static bool isControlCharacter(unsigned int codepoint) {
  // Codepoints 10, 127 and 133 are held back, while 32 (space) and 160 (no-break space) pass.
  return codepoint < 32 || (codepoint >= 127 && codepoint <= 159);
}

// One character can cause two callbacks, charMods first. The plain argument limits only the
// second, so charMods also hears characters that the back end marks as not plain text.
void _vornInputChar(VornWindow *window, unsigned int codepoint, int mods, int plain) {
  if (isControlCharacter(codepoint)) return;
  if (window->callbacks.charMods) window->callbacks.charMods(window, codepoint, mods);
  if (plain && window->callbacks.character) window->callbacks.character(window, codepoint);
}

void _vornInputScroll(VornWindow *window, double xoffset, double yoffset) {
  if (window->callbacks.scroll) window->callbacks.scroll(window, xoffset, yoffset);
}

void _vornInputMouseClick(VornWindow *window, int button, int action, int mods) {
  // Unlike keys without a code, buttons outside the range are dropped entirely and never reach the
  // host.
  if (button < 0 || button > VORN_MOUSE_BUTTON_LAST) return;
  // There is no repeat detection here: each report is passed on as it came. As with keys, only the
  // stored state may become VORN_STICK.
  window->mouseButtons[button] = static_cast<unsigned char>(
      action == VORN_RELEASE && window->stickyMouseButtons ? VORN_STICK : action);
  if (window->callbacks.mouseButton) window->callbacks.mouseButton(window, button, action, mods);
}

// The meaning of x and y depends on the cursor mode: an offset when disabled, a position
// otherwise. From a virtual position of (100, 50), an offset of (5, -3) is reported to the host as
// (105, 47).
void _vornInputCursorMotion(VornWindow *window, double x, double y) {
  if (window->cursorMode == VORN_CURSOR_DISABLED) {
    // The back end reports relative motion here; the host sees a virtual position that
    // moves without bounds.
    if (x == 0.0 && y == 0.0) return;
    window->cursorPosX += x;
    window->cursorPosY += y;
    x = window->cursorPosX;
    y = window->cursorPosY;
  }
  // Outside disabled mode cursorPosX and cursorPosY are not updated, which is why vornGetCursorPos
  // asks the back end then.
  if (window->callbacks.cursorPos) window->callbacks.cursorPos(window, x, y);
}

void _vornInputCursorEnter(VornWindow *window, int entered) {
  if (window->callbacks.cursorEnter) window->callbacks.cursorEnter(window, entered);
}

void _vornInputDrop(VornWindow *window, int count, const char **paths) {
  if (window->callbacks.drop) window->callbacks.drop(window, count, paths);
}

// ---- Cursor position and cursors ----------------------------------------------------------

void vornGetCursorPos(VornWindow *window, double *xpos, double *ypos) {
  // Done ahead of the init check, so that a refused call does not leave the caller's old values
  // looking like an answer.
  _vornClearOutputs(xpos, ypos);
  if (!_vornRequireInit()) return;
  // The real cursor is parked in this mode, so its position would tell the host nothing.
  if (window->cursorMode == VORN_CURSOR_DISABLED) {
    if (xpos) *xpos = window->cursorPosX;
    if (ypos) *ypos = window->cursorPosY;
    return;
  }
  _vornPlatformGetCursorPos(window, xpos, ypos);
}

void vornSetCursorPos(VornWindow *window, double xpos, double ypos) {
  if (!_vornRequireInit()) return;
  // A window without focus is ignored without an error, as it must not move the system cursor.
  if (window != _vorn.focusedWindow) return;
  if (window->cursorMode == VORN_CURSOR_DISABLED) {
    // Moves only the virtual position. Later offsets add to it, and no cursor callback is made
    // here.
    window->cursorPosX = xpos;
    window->cursorPosY = ypos;
    return;
  }
  _vornPlatformSetCursorPos(window, xpos, ypos);
}

// A zero-filled cursor at the head of the cursor list.
static VornCursor *allocateCursor() {
  auto *cursor = static_cast<VornCursor *>(std::calloc(1, sizeof(VornCursor)));
  if (!cursor) {
    // A null format makes _vornInputError send the fixed description for the code, so no text has
    // to be formatted when memory is short.
    _vornInputError(VORN_OUT_OF_MEMORY, nullptr);
    return nullptr;
  }
  // Linked before the back end has created anything, so that vornDestroyCursor, which expects the
  // cursor in the list, can also clean up a failed creation.
  cursor->next = _vorn.cursorListHead;
  _vorn.cursorListHead = cursor;
  return cursor;
}

VornCursor *vornCreateCursor(const VornImage *image, int xhot, int yhot) {
  if (!_vornRequireInit()) return nullptr;
  VornCursor *cursor = allocateCursor();
  if (!cursor) return nullptr;
  if (!_vornPlatformCreateCursor(cursor, image, xhot, yhot)) {
    // The back end's destroy function is therefore also called for cursors whose creation failed
    // and must cope with fields still at zero.
    vornDestroyCursor(cursor);
    return nullptr;
  }
  return cursor;
}

static bool isValidStandardCursor(int shape) {
  return shape >= VORN_ARROW_CURSOR && shape <= VORN_VRESIZE_CURSOR;
}

VornCursor *vornCreateStandardCursor(int shape) {
  if (!_vornRequireInit()) return nullptr;
  if (!isValidStandardCursor(shape)) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_STANDARD_CURSOR);
    return nullptr;
  }
  VornCursor *cursor = allocateCursor();
  if (!cursor) return nullptr;
  if (!_vornPlatformCreateStandardCursor(cursor, shape)) {
    vornDestroyCursor(cursor);
    return nullptr;
  }
  return cursor;
}

static void unlinkCursor(VornCursor *cursor) {
  // Walking the address of each link lets the head and later entries be removed the same way. The
  // loop has no end test: the cursor must be in the list.
  VornCursor **link = &_vorn.cursorListHead;
  while (*link != cursor) link = &(*link)->next;
  *link = cursor->next;
}

void vornDestroyCursor(VornCursor *cursor) {
  if (!_vornRequireInit()) return;
  if (!cursor) return;
  // No window may keep showing a cursor that is about to be freed.
  for (VornWindow *window = _vorn.windowListHead; window; window = window->next) {
    // Several windows may share one cursor, so the walk goes on after a match.
    if (window->cursor != cursor) continue;
    _vornPlatformSetCursor(window, nullptr);
    window->cursor = nullptr;
  }
  // The back end goes first, while the cursor's memory is still valid; unlinking reads its next
  // pointer, so the free has to come last.
  _vornPlatformDestroyCursor(cursor);
  unlinkCursor(cursor);
  std::free(cursor);
}

void vornSetCursor(VornWindow *window, VornCursor *cursor) {
  if (!_vornRequireInit()) return;
  // A null cursor is passed through; vornDestroyCursor uses the same call to take a cursor off a
  // window.
  _vornPlatformSetCursor(window, cursor);
  window->cursor = cursor;
}

// ---- Callback setters ---------------------------------------------------------------------

VornKeyCallback vornSetKeyCallback(VornWindow *window, VornKeyCallback cb) {
  // A null result can mean that no callback was set or that the library is not initialized. The
  // other setters below behave alike.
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
  _vornInputError(VORN_INVALID_ENUM, message::INVALID_JOYSTICK);
  return false;
}

int vornJoystickPresent(int joy) {
  if (!_vornRequireInit()) return VORN_FALSE;
  if (!isValidJoystick(joy)) return VORN_FALSE;
  return _vornPlatformJoystickPresent(joy);
}

const float *vornGetJoystickAxes(int joy, int *count) {
  *count = 0;
  // The count is already zero here, so a host that loops over it without testing the pointer does
  // nothing on either early return.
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
  _vornPlatformSetClipboardString(window, string);
}

const char *vornGetClipboardString(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return _vornPlatformGetClipboardString(window);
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
    _vornInputError(VORN_INVALID_VALUE, message::INVALID_TIME);
    return;
  }
  _vornPlatformSetTime(time);
}
