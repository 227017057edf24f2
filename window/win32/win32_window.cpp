// Win32 windows: native windows with their styles and geometry, the window procedure that
// turns messages into Vorn events, the event pump, cursors and cursor modes, the clipboard,
// the window class, and the UTF-8/UTF-16 conversions at the system boundary.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>

#include "win32_platform.h"

#include <dbt.h>
#include <shellapi.h>
#include <windowsx.h>

// The texts this file reports.
namespace message {
constexpr char TITLE_CONVERSION_FAILED[] = "Win32: Failed to convert window title to UTF-16";
constexpr char CREATE_WINDOW_FAILED[] = "Win32: Failed to create window";
constexpr char STANDARD_CURSOR_FAILED[] = "Win32: Failed to create standard cursor";
constexpr char UTF16_CONVERSION_FAILED[] = "Win32: Failed to convert string to UTF-16";
constexpr char CLIPBOARD_ALLOCATION_FAILED[] =
    "Win32: Failed to allocate global handle for clipboard";
constexpr char CLIPBOARD_OPEN_FAILED[] = "Win32: Failed to open clipboard";
constexpr char CLIPBOARD_CONVERSION_FAILED[] = "Win32: Failed to convert clipboard to string";
constexpr char UTF8_CONVERSION_FAILED[] = "Win32: Failed to convert wide string to UTF-8";
constexpr char REGISTER_CLASS_FAILED[] = "Win32: Failed to register window class";
}  // namespace message

static constexpr const wchar_t *VORN_WINDOW_CLASS = L"VORN30";
// ---- String conversion ----------------------------------------------------------------------

wchar_t *_vornCreateWideStringFromUTF8(const char *source) {
  int length = MultiByteToWideChar(CP_UTF8, 0, source, -1, nullptr, 0);
  if (!length) return nullptr;
  auto *target = static_cast<wchar_t *>(std::calloc(static_cast<size_t>(length), sizeof(wchar_t)));
  if (!MultiByteToWideChar(CP_UTF8, 0, source, -1, target, length)) {
    std::free(target);
    return nullptr;
  }
  return target;
}

char *_vornCreateUTF8FromWideString(const wchar_t *source) {
  int length = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (!length) return nullptr;
  auto *target = static_cast<char *>(std::calloc(static_cast<size_t>(length), 1));
  if (!WideCharToMultiByte(CP_UTF8, 0, source, -1, target, length, nullptr, nullptr)) {
    std::free(target);
    return nullptr;
  }
  return target;
}

// ---- Styles and geometry --------------------------------------------------------------------

DWORD _vornWindowStyle(bool decorated, bool resizable, bool fullScreen) {
  DWORD style = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (fullScreen || !decorated) return style | WS_POPUP;
  return style | (resizable ? WS_OVERLAPPEDWINDOW : WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
}

DWORD _vornWindowExStyle(bool decorated, bool fullScreen) {
  if (fullScreen || !decorated) return WS_EX_APPWINDOW;
  return WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
}

static DWORD styleOf(const VornWindow *window) {
  return _vornWindowStyle(window->decorated, window->resizable, window->monitor != nullptr);
}

static DWORD exStyleOf(const VornWindow *window) {
  return _vornWindowExStyle(window->decorated, window->monitor != nullptr);
}

// The whole window rectangle around a client rectangle.
static RECT frameAround(const VornWindow *window, RECT client) {
  AdjustWindowRectEx(&client, styleOf(window), FALSE, exStyleOf(window));
  return client;
}

static RECT clientRect(const VornWindow *window) {
  RECT rect = {0, 0, 0, 0};
  GetClientRect(window->win32.handle, &rect);
  return rect;
}

// A full-screen window covers its monitor at the monitor's current mode, above the others.
static void fitToMonitor(VornWindow *window) {
  VornVideoMode mode;
  int x, y;
  _vornPlatformGetVideoMode(window->monitor, &mode);
  _vornPlatformGetMonitorPos(window->monitor, &x, &y);
  SetWindowPos(window->win32.handle, HWND_TOPMOST, x, y, mode.width, mode.height,
               SWP_NOCOPYBITS);
}

// ---- Cursor helpers ---------------------------------------------------------------------------

static bool cursorOverWindow(const VornWindow *window) {
  POINT point;
  if (!GetCursorPos(&point)) return false;
  return WindowFromPoint(point) == window->win32.handle;
}

// The window's own cursor, or the system arrow without one.
static void showWindowCursor(const VornWindow *window) {
  SetCursor(window->cursor ? window->cursor->win32.handle : LoadCursorW(nullptr, IDC_ARROW));
}

// Keeps the cursor inside the client area (the disabled mode).
static void updateClipRect(HWND handle) {
  RECT rect;
  GetClientRect(handle, &rect);
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  ClientToScreen(handle, &corners[0]);
  ClientToScreen(handle, &corners[1]);
  RECT clip = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  ClipCursor(&clip);
}

static bool isFocusedDisabled(const VornWindow *window) {
  return window == _vorn.focusedWindow && window->cursorMode == VORN_CURSOR_DISABLED;
}

// ---- Native windows -----------------------------------------------------------------------

// The native window, and in it the context of the request.
static bool createNativeWindow(VornWindow *window, const VornWindowConfig *wndconfig,
                               const VornContextConfig *ctxconfig,
                               const VornFramebufferConfig *fbconfig) {
  int x, y, width, height;
  if (wndconfig->monitor) {
    VornVideoMode mode;
    _vornPlatformGetMonitorPos(wndconfig->monitor, &x, &y);
    _vornPlatformGetVideoMode(wndconfig->monitor, &mode);
    width = mode.width;
    height = mode.height;
  } else {
    RECT frame = frameAround(window, RECT{0, 0, wndconfig->width, wndconfig->height});
    x = y = CW_USEDEFAULT;
    width = frame.right - frame.left;
    height = frame.bottom - frame.top;
  }
  wchar_t *title = _vornCreateWideStringFromUTF8(wndconfig->title);
  if (!title) {
    _vornInputError(VORN_PLATFORM_ERROR, message::TITLE_CONVERSION_FAILED);
    return false;
  }
  // A native window made again starts without the state of the one it replaces.
  window->win32.cursorTracked = 0;
  window->win32.iconified = 0;
  window->win32.highSurrogate = 0;
  window->win32.handle =
      CreateWindowExW(exStyleOf(window), VORN_WINDOW_CLASS, title, styleOf(window), x, y, width,
                      height, nullptr, nullptr, GetModuleHandleW(nullptr), window);
  std::free(title);
  if (!window->win32.handle) {
    _vornInputError(VORN_PLATFORM_ERROR, message::CREATE_WINDOW_FAILED);
    return false;
  }
  HWND handle = window->win32.handle;
  // Let dropped files through the message filter of elevated processes (0x49 is the
  // system's internal copy-global-data message).
  if (auto allow = _vorn.win32.user32.ChangeWindowMessageFilterEx) {
    for (UINT message : {UINT(WM_DROPFILES), UINT(WM_COPYDATA), UINT(0x49)})
      allow(handle, message, MSGFLT_ALLOW, nullptr);
  }
  if (wndconfig->floating && !wndconfig->monitor)
    SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  DragAcceptFiles(handle, TRUE);
  return _vornCreateContext(window, ctxconfig, fbconfig);
}

int _vornPlatformCreateWindow(VornWindow *window, const VornWindowConfig *wndconfig,
                              const VornContextConfig *ctxconfig,
                              const VornFramebufferConfig *fbconfig) {
  if (!createNativeWindow(window, wndconfig, ctxconfig, fbconfig)) return VORN_FALSE;
  switch (_vornAnalyzeContext(window, ctxconfig, fbconfig)) {
    case VORN_RECREATION_IMPOSSIBLE: return VORN_FALSE;
    case VORN_RECREATION_REQUIRED:
      // A pixel format is set once per native window: the better context needs a new one.
      _vornPlatformMakeContextCurrent(nullptr);
      _vornDestroyContext(window);
      DestroyWindow(window->win32.handle);
      window->win32.handle = nullptr;
      if (!createNativeWindow(window, wndconfig, ctxconfig, fbconfig)) return VORN_FALSE;
      break;
  }
  if (!window->monitor) return VORN_TRUE;  // showing is up to the portable layer
  HWND handle = window->win32.handle;
  ShowWindow(handle, SW_SHOW);
  BringWindowToTop(handle);
  SetForegroundWindow(handle);
  SetFocus(handle);
  int modeSet = _vornSetVideoMode(window->monitor, &window->videoMode);
  fitToMonitor(window);
  return modeSet;
}

void _vornPlatformDestroyWindow(VornWindow *window) {
  if (window->monitor) _vornRestoreVideoMode(window->monitor);
  _vornDestroyContext(window);
  if (window->win32.handle) DestroyWindow(window->win32.handle);
  window->win32.handle = nullptr;
}

void _vornPlatformSetWindowTitle(VornWindow *window, const char *title) {
  wchar_t *wide = _vornCreateWideStringFromUTF8(title);
  if (!wide) {
    _vornInputError(VORN_PLATFORM_ERROR, message::TITLE_CONVERSION_FAILED);
    return;
  }
  SetWindowTextW(window->win32.handle, wide);
  std::free(wide);
}

void _vornPlatformGetWindowPos(VornWindow *window, int *xpos, int *ypos) {
  POINT origin = {0, 0};
  ClientToScreen(window->win32.handle, &origin);
  if (xpos) *xpos = origin.x;
  if (ypos) *ypos = origin.y;
}

void _vornPlatformSetWindowPos(VornWindow *window, int xpos, int ypos) {
  // The position names the client origin; the frame goes around it.
  RECT frame = frameAround(window, RECT{xpos, ypos, xpos, ypos});
  SetWindowPos(window->win32.handle, nullptr, frame.left, frame.top, 0, 0,
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
}

void _vornPlatformGetWindowSize(VornWindow *window, int *width, int *height) {
  RECT rect = clientRect(window);
  if (width) *width = rect.right;
  if (height) *height = rect.bottom;
}

void _vornPlatformSetWindowSize(VornWindow *window, int width, int height) {
  if (window->monitor) {
    _vornSetVideoMode(window->monitor, &window->videoMode);
    fitToMonitor(window);
    return;
  }
  RECT frame = frameAround(window, RECT{0, 0, width, height});
  SetWindowPos(window->win32.handle, nullptr, 0, 0, frame.right - frame.left,
               frame.bottom - frame.top,
               SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOMOVE | SWP_NOZORDER);
}

void _vornPlatformGetFramebufferSize(VornWindow *window, int *width, int *height) {
  _vornPlatformGetWindowSize(window, width, height);
}

void _vornPlatformGetWindowFrameSize(VornWindow *window, int *left, int *top, int *right,
                                     int *bottom) {
  RECT client = clientRect(window);
  RECT frame = frameAround(window, RECT{0, 0, client.right, client.bottom});
  if (left) *left = -frame.left;
  if (top) *top = -frame.top;
  if (right) *right = frame.right - client.right;
  if (bottom) *bottom = frame.bottom - client.bottom;
}

void _vornPlatformIconifyWindow(VornWindow *window) { ShowWindow(window->win32.handle, SW_MINIMIZE); }

void _vornPlatformRestoreWindow(VornWindow *window) { ShowWindow(window->win32.handle, SW_RESTORE); }

void _vornPlatformShowWindow(VornWindow *window) {
  HWND handle = window->win32.handle;
  ShowWindow(handle, SW_SHOW);
  BringWindowToTop(handle);
  SetForegroundWindow(handle);
  SetFocus(handle);
}

void _vornPlatformUnhideWindow(VornWindow *window) { ShowWindow(window->win32.handle, SW_SHOW); }

void _vornPlatformHideWindow(VornWindow *window) { ShowWindow(window->win32.handle, SW_HIDE); }

int _vornPlatformWindowFocused(VornWindow *window) {
  return window->win32.handle == GetActiveWindow();
}

int _vornPlatformWindowIconified(VornWindow *window) {
  return IsIconic(window->win32.handle) ? VORN_TRUE : VORN_FALSE;
}

int _vornPlatformWindowVisible(VornWindow *window) {
  return IsWindowVisible(window->win32.handle) ? VORN_TRUE : VORN_FALSE;
}

// ---- Keyboard messages --------------------------------------------------------------------

// The modifier bits from a key-state function (the message's state or the current one).
static int modifierBits(SHORT(WINAPI *keyState)(int)) {
  int mods = 0;
  if (keyState(VK_SHIFT) < 0) mods |= VORN_MOD_SHIFT;
  if (keyState(VK_CONTROL) < 0) mods |= VORN_MOD_CONTROL;
  if (keyState(VK_MENU) < 0) mods |= VORN_MOD_ALT;
  if (keyState(VK_LWIN) < 0 || keyState(VK_RWIN) < 0) mods |= VORN_MOD_SUPER;
  return mods;
}

constexpr LPARAM VORN_EXTENDED_KEY_BIT = 0x01000000;

// The 8-bit scan code, plus 0x100 for an extended key.
static int scancodeOf(LPARAM lParam) { return static_cast<int>((lParam >> 16) & 0x1FF); }

static bool isKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP;
}

// AltGr arrives as a left Control followed, at the same time stamp, by a right Alt: that
// Control is no key of its own.
static bool isAltGrControl() {
  MSG next;
  if (!PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE)) return false;
  return isKeyMessage(next.message) && next.wParam == VK_MENU &&
         (next.lParam & VORN_EXTENDED_KEY_BIT) &&
         next.time == static_cast<DWORD>(GetMessageTime());
}

// The key code of a key message, or nothing for a message that is to be dropped. The two
// Control keys share one virtual key and are told apart by the extended bit.
static std::optional<int> keyOfMessage(WPARAM virtualKey, LPARAM lParam) {
  if (virtualKey == VK_CONTROL) {
    if (lParam & VORN_EXTENDED_KEY_BIT) return VORN_KEY_RIGHT_CONTROL;
    if (isAltGrControl()) return std::nullopt;
    return VORN_KEY_LEFT_CONTROL;
  }
  return _vorn.win32.keycodes[scancodeOf(lParam)];
}

static void handleKeyPress(VornWindow *window, WPARAM wParam, LPARAM lParam) {
  std::optional<int> key = keyOfMessage(wParam, lParam);
  if (!key) return;
  _vornInputKey(window, *key, scancodeOf(lParam), VORN_PRESS, modifierBits(GetKeyState));
}

static void handleKeyRelease(VornWindow *window, WPARAM wParam, LPARAM lParam) {
  std::optional<int> key = keyOfMessage(wParam, lParam);
  if (!key) return;
  int scancode = scancodeOf(lParam);
  int mods = modifierBits(GetKeyState);
  if (wParam == VK_SHIFT) {
    // When both shifts are held, the system reports only the last release: release both.
    _vornInputKey(window, VORN_KEY_LEFT_SHIFT, scancode, VORN_RELEASE, mods);
    _vornInputKey(window, VORN_KEY_RIGHT_SHIFT, scancode, VORN_RELEASE, mods);
  } else if (wParam == VK_SNAPSHOT) {
    // The system sends no key-down for Print Screen.
    _vornInputKey(window, *key, scancode, VORN_PRESS, mods);
    _vornInputKey(window, *key, scancode, VORN_RELEASE, mods);
  } else {
    _vornInputKey(window, *key, scancode, VORN_RELEASE, mods);
  }
}

static bool isHighSurrogate(WPARAM unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool isLowSurrogate(WPARAM unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A character outside the basic plane arrives as two UTF-16 messages: keep the first half and
// deliver the whole code point with the second. A half without its partner is dropped.
static void handleCharacter(VornWindow *window, WPARAM unit, int plain) {
  wchar_t high = window->win32.highSurrogate;
  window->win32.highSurrogate = 0;
  if (isHighSurrogate(unit)) {
    window->win32.highSurrogate = static_cast<wchar_t>(unit);
    return;
  }
  unsigned int codepoint = static_cast<unsigned int>(unit);
  if (isLowSurrogate(unit)) {
    if (!high) return;
    codepoint = 0x10000 + ((static_cast<unsigned int>(high) - 0xD800) << 10) +
                (codepoint - 0xDC00);
  }
  _vornInputChar(window, codepoint, modifierBits(GetKeyState), plain);
}

static std::optional<LRESULT> keyboardMessage(VornWindow *window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      handleKeyPress(window, wParam, lParam);
      return std::nullopt;  // the system still sees its keys (Alt+F4 and the like)
    case WM_KEYUP:
    case WM_SYSKEYUP:
      handleKeyRelease(window, wParam, lParam);
      return std::nullopt;
    case WM_CHAR:
      handleCharacter(window, wParam, VORN_TRUE);
      return 0;
    case WM_SYSCHAR:
      // Alt + key: a character with modifiers, but no text.
      handleCharacter(window, wParam, VORN_FALSE);
      return 0;
    case WM_UNICHAR:
      // Answering TRUE to the probe tells the sender that whole code points are understood.
      if (wParam == UNICODE_NOCHAR) return TRUE;
      _vornInputChar(window, static_cast<unsigned int>(wParam), modifierBits(GetKeyState),
                     VORN_TRUE);
      return 0;
  }
  return std::nullopt;
}

// ---- Mouse messages -----------------------------------------------------------------------

// The Vorn button of a button message, or nothing for an X button other than the first two.
static std::optional<int> buttonOfMessage(UINT message, WPARAM wParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return VORN_MOUSE_BUTTON_LEFT;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return VORN_MOUSE_BUTTON_RIGHT;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return VORN_MOUSE_BUTTON_MIDDLE;
  }
  switch (GET_XBUTTON_WPARAM(wParam)) {
    case XBUTTON1: return VORN_MOUSE_BUTTON_4;
    case XBUTTON2: return VORN_MOUSE_BUTTON_5;
  }
  return std::nullopt;
}

static LRESULT handleMouseButton(VornWindow *window, HWND hwnd, UINT message, WPARAM wParam,
                                 int action) {
  int mods = modifierBits(GetKeyState);
  // While a button is down the window keeps the mouse, so the release arrives even outside.
  if (action == VORN_PRESS)
    SetCapture(hwnd);
  else
    ReleaseCapture();
  if (std::optional<int> button = buttonOfMessage(message, wParam))
    _vornInputMouseClick(window, *button, action, mods);
  bool xButton = message == WM_XBUTTONDOWN || message == WM_XBUTTONUP;
  return xButton ? TRUE : 0;
}

static std::optional<LRESULT> handleMouseMove(VornWindow *window, HWND hwnd, LPARAM lParam) {
  int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  if (window->cursorMode == VORN_CURSOR_DISABLED) {
    // Relative motion from the parked position; only the window that holds the cursor.
    if (window != _vorn.focusedWindow) return std::nullopt;
    _vornInputCursorMotion(window, x - window->win32.lastCursorPosX,
                           y - window->win32.lastCursorPosY);
  } else {
    _vornInputCursorMotion(window, x, y);
  }
  window->win32.lastCursorPosX = x;
  window->win32.lastCursorPosY = y;
  if (!window->win32.cursorTracked) {
    // Arm the leave notification; the first move inside is the enter.
    TRACKMOUSEEVENT tracking;
    ZeroMemory(&tracking, sizeof tracking);
    tracking.cbSize = sizeof tracking;
    tracking.dwFlags = TME_LEAVE;
    tracking.hwndTrack = hwnd;
    TrackMouseEvent(&tracking);
    window->win32.cursorTracked = 1;
    _vornInputCursorEnter(window, VORN_TRUE);
  }
  return 0;
}

// One wheel notch is 120 units; horizontal offsets are reported with the opposite sign.
static double wheelNotches(WPARAM wParam) {
  return static_cast<short>(HIWORD(wParam)) / static_cast<double>(WHEEL_DELTA);
}

static std::optional<LRESULT> handleSetCursor(VornWindow *window, LPARAM lParam) {
  if (window != _vorn.focusedWindow || LOWORD(lParam) != HTCLIENT) return std::nullopt;
  if (window->cursorMode != VORN_CURSOR_NORMAL) {
    SetCursor(nullptr);
    return TRUE;
  }
  if (!window->cursor) return std::nullopt;  // the class cursor, the arrow
  SetCursor(window->cursor->win32.handle);
  return TRUE;
}

static std::optional<LRESULT> mouseMessage(VornWindow *window, HWND hwnd, UINT message,
                                           WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      return handleMouseButton(window, hwnd, message, wParam, VORN_PRESS);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
      return handleMouseButton(window, hwnd, message, wParam, VORN_RELEASE);
    case WM_MOUSEMOVE:
      return handleMouseMove(window, hwnd, lParam);
    case WM_MOUSELEAVE:
      window->win32.cursorTracked = 0;
      _vornInputCursorEnter(window, VORN_FALSE);
      return 0;
    case WM_MOUSEWHEEL:
      _vornInputScroll(window, 0.0, wheelNotches(wParam));
      return 0;
    case WM_MOUSEHWHEEL:
      _vornInputScroll(window, -wheelNotches(wParam), 0.0);
      return 0;
    case WM_SETCURSOR:
      return handleSetCursor(window, lParam);
  }
  return std::nullopt;
}

// ---- Focus, geometry and window state messages --------------------------------------------

static void handleFocusGained(VornWindow *window) {
  // A mode set while the window was in the background takes effect now.
  if (window->cursorMode != VORN_CURSOR_NORMAL) _vornPlatformApplyCursorMode(window);
  _vornInputWindowFocus(window, VORN_TRUE);
}

static void handleFocusLost(VornWindow *window, HWND hwnd) {
  // The cursor is given back to the other windows.
  if (window->cursorMode != VORN_CURSOR_NORMAL) {
    ClipCursor(nullptr);
    if (cursorOverWindow(window)) showWindowCursor(window);
  }
  if (window->monitor && window->autoIconify) ShowWindow(hwnd, SW_MINIMIZE);
  _vornInputWindowFocus(window, VORN_FALSE);
}

static void handleSize(VornWindow *window, HWND hwnd, WPARAM kind, LPARAM lParam) {
  if (isFocusedDisabled(window)) updateClipRect(hwnd);
  if (window->win32.iconified && (kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED)) {
    window->win32.iconified = 0;
    if (window->monitor) {
      // Coming back to full screen takes the window's mode again.
      _vornSetVideoMode(window->monitor, &window->videoMode);
      fitToMonitor(window);
    }
    _vornInputWindowIconify(window, VORN_FALSE);
  } else if (kind == SIZE_MINIMIZED) {
    window->win32.iconified = 1;
    // A minimised full-screen window gives the desktop its own mode back.
    if (window->monitor) _vornRestoreVideoMode(window->monitor);
    _vornInputWindowIconify(window, VORN_TRUE);
  }
  _vornInputFramebufferSize(window, LOWORD(lParam), HIWORD(lParam));
  _vornInputWindowSize(window, LOWORD(lParam), HIWORD(lParam));
}

static bool isSuppressedCommand(const VornWindow *window, WPARAM wParam) {
  switch (wParam & 0xFFF0) {
    case SC_SCREENSAVE:
    case SC_MONITORPOWER:
      // No screen saver or display power-down over a full-screen window.
      return window->monitor != nullptr;
    case SC_KEYMENU:
      // Alt alone must not enter the (absent) menu and swallow the next keys.
      return true;
  }
  return false;
}

static std::optional<LRESULT> windowStateMessage(VornWindow *window, HWND hwnd, UINT message,
                                                 WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      handleFocusGained(window);
      return 0;
    case WM_KILLFOCUS:
      handleFocusLost(window, hwnd);
      return 0;
    case WM_SYSCOMMAND:
      if (isSuppressedCommand(window, wParam)) return 0;
      return std::nullopt;
    case WM_CLOSE:
      // The host decides whether and when the window goes.
      _vornInputWindowCloseRequest(window);
      return 0;
    case WM_SIZE:
      handleSize(window, hwnd, wParam, lParam);
      return 0;
    case WM_MOVE:
      if (isFocusedDisabled(window)) updateClipRect(hwnd);
      _vornInputWindowPos(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_PAINT:
      _vornInputWindowDamage(window);
      return std::nullopt;  // the default validates the damaged area
    case WM_ERASEBKGND:
      return TRUE;  // the context paints everything; erasing would only flicker
    case WM_DEVICECHANGE:
      if (wParam != DBT_DEVNODES_CHANGED) return std::nullopt;
      _vornInputMonitorChange();
      return TRUE;
  }
  return std::nullopt;
}

// ---- Dropped files ------------------------------------------------------------------------

// The UTF-8 path of one dropped file, or null when it cannot be read.
static char *droppedPath(HDROP drop, UINT index) {
  UINT length = DragQueryFileW(drop, index, nullptr, 0);
  auto *wide = static_cast<wchar_t *>(std::calloc(length + 1, sizeof(wchar_t)));
  if (!wide) return nullptr;
  DragQueryFileW(drop, index, wide, length + 1);
  char *path = _vornCreateUTF8FromWideString(wide);
  std::free(wide);
  return path;
}

static void handleDrop(VornWindow *window, HDROP drop) {
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  auto **paths = static_cast<char **>(std::calloc(count ? count : 1, sizeof(char *)));
  POINT point;
  DragQueryPoint(drop, &point);
  _vornInputCursorMotion(window, point.x, point.y);
  if (paths) {
    for (UINT i = 0; i < count; i++) paths[i] = droppedPath(drop, i);
    // The paths live only during the callback.
    _vornInputDrop(window, static_cast<int>(count), const_cast<const char **>(paths));
    for (UINT i = 0; i < count; i++) std::free(paths[i]);
    std::free(paths);
  } else {
    _vornInputError(VORN_OUT_OF_MEMORY, nullptr);
  }
  DragFinish(drop);
}

// ---- Window procedure ---------------------------------------------------------------------

// Window slot 0 holds the VornWindow that owns the native window.
static VornWindow *windowOf(HWND hwnd) {
  return reinterpret_cast<VornWindow *>(GetWindowLongPtrW(hwnd, 0));
}

static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Messages that come before WM_NCCREATE find no window yet.
  VornWindow *window = windowOf(hwnd);
  if (!window) return DefWindowProcW(hwnd, message, wParam, lParam);
  std::optional<LRESULT> result = keyboardMessage(window, message, wParam, lParam);
  if (!result) result = mouseMessage(window, hwnd, message, wParam, lParam);
  if (!result) result = windowStateMessage(window, hwnd, message, wParam, lParam);
  if (!result && message == WM_DROPFILES) {
    handleDrop(window, reinterpret_cast<HDROP>(wParam));
    result = 0;
  }
  return result ? *result : DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- Event pump ---------------------------------------------------------------------------

// A quit message asks every window to close.
static void requestCloseOfEveryWindow() {
  for (VornWindow *window = _vorn.windowListHead, *next; window; window = next) {
    next = window->next;  // the close callback may destroy the window
    _vornInputWindowCloseRequest(window);
  }
}

// With both shifts held the system reports only one release; the other is found here, from
// the physical state of each shift key.
static void releaseShiftIfUp(VornWindow *window, int virtualKey, int key, int mods) {
  if (GetAsyncKeyState(virtualKey) < 0) return;
  if (window->keys[key] != VORN_PRESS) return;
  _vornInputKey(window, key, 0, VORN_RELEASE, mods);
}

// In disabled mode the real cursor goes back to the client centre after each batch of
// messages, so that it never reaches the edge and relative motion never stops.
static void recentreDisabledCursor(VornWindow *window) {
  RECT client = clientRect(window);
  int centreX = client.right / 2, centreY = client.bottom / 2;
  if (centreX == window->win32.lastCursorPosX && centreY == window->win32.lastCursorPosY) return;
  _vornPlatformSetCursorPos(window, centreX, centreY);
}

void _vornPlatformPollEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      requestCloseOfEveryWindow();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (VornWindow *window = _vorn.focusedWindow) {
    int mods = modifierBits(GetAsyncKeyState);
    releaseShiftIfUp(window, VK_LSHIFT, VORN_KEY_LEFT_SHIFT, mods);
    releaseShiftIfUp(window, VK_RSHIFT, VORN_KEY_RIGHT_SHIFT, mods);
  }
  // Read again: a key callback may have destroyed the window.
  if (VornWindow *window = _vorn.focusedWindow)
    if (window->cursorMode == VORN_CURSOR_DISABLED) recentreDisabledCursor(window);
}

void _vornPlatformWaitEvents() {
  WaitMessage();
  _vornPlatformPollEvents();
}

void _vornPlatformPostEmptyEvent() {
  PostMessageW(_vorn.windowListHead->win32.handle, WM_NULL, 0, 0);
}

// ---- Cursor position and cursor modes -----------------------------------------------------

void _vornPlatformGetCursorPos(VornWindow *window, double *xpos, double *ypos) {
  POINT point;
  if (!GetCursorPos(&point)) return;
  ScreenToClient(window->win32.handle, &point);
  if (xpos) *xpos = point.x;
  if (ypos) *ypos = point.y;
}

void _vornPlatformSetCursorPos(VornWindow *window, double xpos, double ypos) {
  POINT point = {static_cast<LONG>(xpos), static_cast<LONG>(ypos)};
  // Remembered so that the move message this causes is no motion in disabled mode.
  window->win32.lastCursorPosX = point.x;
  window->win32.lastCursorPosY = point.y;
  ClientToScreen(window->win32.handle, &point);
  SetCursorPos(point.x, point.y);
}

void _vornPlatformApplyCursorMode(VornWindow *window) {
  switch (window->cursorMode) {
    case VORN_CURSOR_NORMAL:
      ClipCursor(nullptr);
      if (cursorOverWindow(window)) showWindowCursor(window);
      break;
    case VORN_CURSOR_HIDDEN:
      ClipCursor(nullptr);
      if (cursorOverWindow(window)) SetCursor(nullptr);
      break;
    case VORN_CURSOR_DISABLED:
      updateClipRect(window->win32.handle);
      if (cursorOverWindow(window)) SetCursor(nullptr);
      break;
  }
}

// ---- Cursors ------------------------------------------------------------------------------

// A 32-bit top-down colour bitmap with an alpha channel, and its bits.
static HBITMAP createColourBitmap(int width, int height, DWORD **bits) {
  BITMAPV5HEADER header;
  ZeroMemory(&header, sizeof header);
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // negative: the first row is the top one
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO *>(&header),
                                    DIB_RGB_COLORS, reinterpret_cast<void **>(bits), nullptr, 0);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

int _vornPlatformCreateCursor(VornCursor *cursor, const VornImage *image, int xhot, int yhot) {
  DWORD *bits = nullptr;
  HBITMAP colour = createColourBitmap(image->width, image->height, &bits);
  if (!colour) return VORN_FALSE;
  // The alpha channel does the masking; the mask bitmap is only required to exist.
  HBITMAP mask = CreateBitmap(image->width, image->height, 1, 1, nullptr);
  if (!mask) {
    DeleteObject(colour);
    return VORN_FALSE;
  }
  const unsigned char *source = image->pixels;
  size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  for (size_t i = 0; i < pixels; i++, source += 4)
    bits[i] = DWORD(source[3]) << 24 | DWORD(source[0]) << 16 | DWORD(source[1]) << 8 |
              DWORD(source[2]);
  ICONINFO info;
  ZeroMemory(&info, sizeof info);
  info.fIcon = FALSE;  // a cursor, with its hot spot
  info.xHotspot = static_cast<DWORD>(xhot);
  info.yHotspot = static_cast<DWORD>(yhot);
  info.hbmMask = mask;
  info.hbmColor = colour;
  cursor->win32.handle = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return cursor->win32.handle ? VORN_TRUE : VORN_FALSE;
}

// The system cursor of each standard shape, in shape order from VORN_ARROW_CURSOR.
static const LPCWSTR standardCursorIds[] = {
    IDC_ARROW,   // VORN_ARROW_CURSOR
    IDC_IBEAM,   // VORN_IBEAM_CURSOR
    IDC_CROSS,   // VORN_CROSSHAIR_CURSOR
    IDC_HAND,    // VORN_HAND_CURSOR
    IDC_SIZEWE,  // VORN_HRESIZE_CURSOR
    IDC_SIZENS,  // VORN_VRESIZE_CURSOR
};
static_assert(sizeof standardCursorIds / sizeof *standardCursorIds ==
                  VORN_VRESIZE_CURSOR - VORN_ARROW_CURSOR + 1,
              "one system cursor per standard shape");

int _vornPlatformCreateStandardCursor(VornCursor *cursor, int shape) {
  // A copy, so that destroying it never touches the shared system cursor.
  cursor->win32.handle =
      CopyIcon(LoadCursorW(nullptr, standardCursorIds[shape - VORN_ARROW_CURSOR]));
  if (!cursor->win32.handle) {
    _vornInputError(VORN_PLATFORM_ERROR, message::STANDARD_CURSOR_FAILED);
    return VORN_FALSE;
  }
  return VORN_TRUE;
}

void _vornPlatformDestroyCursor(VornCursor *cursor) {
  if (cursor->win32.handle) DestroyIcon(cursor->win32.handle);
}

void _vornPlatformSetCursor(VornWindow *window, VornCursor *cursor) {
  // The shape changes at once only where it is visible; otherwise WM_SETCURSOR picks it up.
  if (window != _vorn.focusedWindow || window->cursorMode != VORN_CURSOR_NORMAL) return;
  if (!cursorOverWindow(window)) return;
  SetCursor(cursor ? cursor->win32.handle : LoadCursorW(nullptr, IDC_ARROW));
}

// ---- Clipboard ----------------------------------------------------------------------------

// The text as moveable global memory in UTF-16, or null after a report.
static HGLOBAL globalWideCopy(const char *string) {
  wchar_t *wide = _vornCreateWideStringFromUTF8(string);
  if (!wide) {
    _vornInputError(VORN_PLATFORM_ERROR, message::UTF16_CONVERSION_FAILED);
    return nullptr;
  }
  size_t bytes = (std::wcslen(wide) + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void *target = memory ? GlobalLock(memory) : nullptr;
  if (!target) {
    if (memory) GlobalFree(memory);
    std::free(wide);
    _vornInputError(VORN_PLATFORM_ERROR, message::CLIPBOARD_ALLOCATION_FAILED);
    return nullptr;
  }
  std::memcpy(target, wide, bytes);
  GlobalUnlock(memory);
  std::free(wide);
  return memory;
}

void _vornPlatformSetClipboardString(VornWindow *window, const char *string) {
  HGLOBAL memory = globalWideCopy(string);
  if (!memory) return;
  if (!OpenClipboard(window->win32.handle)) {
    GlobalFree(memory);
    _vornInputError(VORN_PLATFORM_ERROR, message::CLIPBOARD_OPEN_FAILED);
    return;
  }
  EmptyClipboard();
  // On success the clipboard owns the memory.
  if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  CloseClipboard();
}

const char *_vornPlatformGetClipboardString(VornWindow *window) {
  if (!OpenClipboard(window->win32.handle)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::CLIPBOARD_OPEN_FAILED);
    return nullptr;
  }
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  auto *text = data ? static_cast<const wchar_t *>(GlobalLock(data)) : nullptr;
  if (!text) {
    CloseClipboard();
    _vornInputError(VORN_FORMAT_UNAVAILABLE, message::CLIPBOARD_CONVERSION_FAILED);
    return nullptr;
  }
  std::free(_vorn.win32.clipboardString);
  _vorn.win32.clipboardString = _vornCreateUTF8FromWideString(text);
  GlobalUnlock(data);
  CloseClipboard();
  if (!_vorn.win32.clipboardString) {
    _vornInputError(VORN_PLATFORM_ERROR, message::UTF8_CONVERSION_FAILED);
    return nullptr;
  }
  return _vorn.win32.clipboardString;
}

// ---- Window class -------------------------------------------------------------------------

// The host executable's own icon when it has one, else the system logo.
static HICON classIcon(HINSTANCE instance) {
  auto icon = static_cast<HICON>(
      LoadImageW(instance, L"VORN_ICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, IDI_WINLOGO);
}

bool _vornRegisterWindowClass() {
  WNDCLASSW wc;
  ZeroMemory(&wc, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  wc.lpfnWndProc = windowProc;
  wc.cbWndExtra = 8;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = classIcon(wc.hInstance);
  wc.lpszClassName = VORN_WINDOW_CLASS;
  if (!RegisterClassW(&wc)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::REGISTER_CLASS_FAILED);
    return false;
  }
  return true;
}

void _vornUnregisterWindowClass() {
  UnregisterClassW(VORN_WINDOW_CLASS, GetModuleHandleW(nullptr));
}

// ---- Native handle ------------------------------------------------------------------------

void *vornGetWin32Window(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return window->win32.handle;
}
