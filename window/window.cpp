// Windows: the hint store that shapes the next window, creation and destruction, the
// window attributes, the per-window callbacks and user pointer, the window events the back
// end reports, and the event pump.
#include <cstdlib>
#include <cstring>

#include "vorn_internal.h"

// The texts this file reports.
namespace message {
constexpr char INVALID_HINT[] = "Invalid window hint";
constexpr char INVALID_SIZE[] = "Invalid window size";
constexpr char FULL_SCREEN_MOVE[] = "Full screen windows cannot be moved";
constexpr char INVALID_ATTRIBUTE[] = "Invalid window attribute";
}  // namespace message

// ---- Hint store ---------------------------------------------------------------------------

// One row per hint: its code, the field it sets, how the value is stored (VALUE as given,
// FLAG normalised to 0 or 1) and the default that vornDefaultWindowHints writes.
#define VORN_HINT_TABLE(X)                                                  \
  X(VORN_FOCUSED, window.focused, FLAG, 1)                                  \
  X(VORN_RESIZABLE, window.resizable, FLAG, 1)                              \
  X(VORN_VISIBLE, window.visible, FLAG, 1)                                  \
  X(VORN_DECORATED, window.decorated, FLAG, 1)                              \
  X(VORN_AUTO_ICONIFY, window.autoIconify, FLAG, 1)                         \
  X(VORN_FLOATING, window.floating, FLAG, 0)                                \
  X(VORN_RED_BITS, framebuffer.redBits, VALUE, 8)                           \
  X(VORN_GREEN_BITS, framebuffer.greenBits, VALUE, 8)                       \
  X(VORN_BLUE_BITS, framebuffer.blueBits, VALUE, 8)                         \
  X(VORN_ALPHA_BITS, framebuffer.alphaBits, VALUE, 8)                       \
  X(VORN_DEPTH_BITS, framebuffer.depthBits, VALUE, 24)                      \
  X(VORN_STENCIL_BITS, framebuffer.stencilBits, VALUE, 8)                   \
  X(VORN_ACCUM_RED_BITS, framebuffer.accumRedBits, VALUE, 0)                \
  X(VORN_ACCUM_GREEN_BITS, framebuffer.accumGreenBits, VALUE, 0)            \
  X(VORN_ACCUM_BLUE_BITS, framebuffer.accumBlueBits, VALUE, 0)              \
  X(VORN_ACCUM_ALPHA_BITS, framebuffer.accumAlphaBits, VALUE, 0)            \
  X(VORN_AUX_BUFFERS, framebuffer.auxBuffers, VALUE, 0)                     \
  X(VORN_STEREO, framebuffer.stereo, FLAG, 0)                               \
  X(VORN_SAMPLES, framebuffer.samples, VALUE, 0)                            \
  X(VORN_SRGB_CAPABLE, framebuffer.sRGB, FLAG, 0)                           \
  X(VORN_REFRESH_RATE, refreshRate, VALUE, VORN_DONT_CARE)                  \
  X(VORN_DOUBLEBUFFER, framebuffer.doublebuffer, FLAG, 1)                   \
  X(VORN_CLIENT_API, context.api, VALUE, VORN_OPENGL_API)                   \
  X(VORN_CONTEXT_VERSION_MAJOR, context.major, VALUE, 1)                    \
  X(VORN_CONTEXT_VERSION_MINOR, context.minor, VALUE, 0)                    \
  X(VORN_CONTEXT_ROBUSTNESS, context.robustness, VALUE, VORN_NO_ROBUSTNESS) \
  X(VORN_OPENGL_FORWARD_COMPAT, context.forward, FLAG, 0)                   \
  X(VORN_OPENGL_DEBUG_CONTEXT, context.debug, FLAG, 0)                      \
  X(VORN_OPENGL_PROFILE, context.profile, VALUE, VORN_OPENGL_ANY_PROFILE)   \
  X(VORN_CONTEXT_RELEASE_BEHAVIOR, context.release, VALUE, VORN_ANY_RELEASE_BEHAVIOR)

namespace {

// The kind column of the hint table is pasted onto "store" to pick one of these two functions, so
// their names must match the words VALUE and FLAG used there. A new kind of hint needs a function
// of its own here.
constexpr int storeVALUE(int value) { return value; }
// Any nonzero value becomes 1, so 5 and -1 are both stored as 1 and only 0 stays 0.
constexpr int storeFLAG(int value) { return value ? 1 : 0; }

}  // namespace

// Writes to whichever store it is given, so it does not depend on the global one. The table covers
// only the fields that have a hint code.
void _vornResetWindowHints(VornHintStore *hints) {
  // The zeroing takes care of the fields without a table row, such as the title, monitor, size and
  // share. Those stay zero in the shared store, because vornCreateWindow fills them in only on its
  // own copy.
  std::memset(hints, 0, sizeof *hints);
// Turns each table row into one assignment. The kind column is not used here, so a FLAG default
// must already be written as 0 or 1 in the table. The cast converts to whatever type the field is
// declared with.
#define VORN_HINT_DEFAULT(code, field, kind, value) \
  hints->field = static_cast<decltype(hints->field)>(value);
  VORN_HINT_TABLE(VORN_HINT_DEFAULT)
#undef VORN_HINT_DEFAULT
}

// Returns false for a code that has no row and leaves the store as it was, so that the caller can
// report the error. Only the code is judged here; the context settings are checked as a whole when
// a window is created.
bool _vornApplyWindowHint(VornHintStore *hints, int hint, int value) {
  switch (hint) {
// Turns each row into a case label, so two rows with the same code would not compile. For example,
// VORN_RESIZABLE with the value 7 goes through storeFLAG and sets window.resizable to 1, while
// VORN_DEPTH_BITS with 16 goes through storeVALUE and stays 16.
#define VORN_HINT_CASE(code, field, kind, dflt)                               \
  case code:                                                                 \
    hints->field = static_cast<decltype(hints->field)>(store##kind(value)); \
    return true;
    VORN_HINT_TABLE(VORN_HINT_CASE)
#undef VORN_HINT_CASE
  }
  return false;
}

void vornDefaultWindowHints() {
  if (!_vornRequireInit()) return;
  _vornResetWindowHints(&_vorn.hints);
}

// A hint stays in force for every later window until it is set again or vornDefaultWindowHints
// runs, because creation reads the store without changing it.
void vornWindowHint(int hint, int value) {
  if (!_vornRequireInit()) return;
  if (!_vornApplyWindowHint(&_vorn.hints, hint, value))
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_HINT);
}

// ---- Creation and destruction -------------------------------------------------------------

// The mask of glClear that clears the colour buffer.
constexpr unsigned VORN_GL_COLOR_BUFFER_BIT = 0x4000;

// A zero-filled window at the head of the window list, with the fields that creation takes
// from the configuration.
static VornWindow *allocateWindow(const VornHintStore &config) {
  // The zero fill matters: the callbacks and the user pointer start as null and shouldClose starts
  // as 0, and none of them is set during creation.
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  if (!window) {
    _vornInputError(VORN_OUT_OF_MEMORY, nullptr);
    return nullptr;
  }
  // The window joins the list before it has a native window or a context. A failed creation can
  // then be undone with vornDestroyWindow, which expects to find the window on the list.
  window->next = _vorn.windowListHead;
  _vorn.windowListHead = window;
  // The video mode keeps the requested size, colour depths and refresh rate. For a full-screen
  // window, vornSetWindowSize later updates the size in it.
  window->videoMode.width = config.window.width;
  window->videoMode.height = config.window.height;
  window->videoMode.redBits = config.framebuffer.redBits;
  window->videoMode.greenBits = config.framebuffer.greenBits;
  window->videoMode.blueBits = config.framebuffer.blueBits;
  window->videoMode.refreshRate = config.refreshRate;
  window->monitor = config.window.monitor;
  window->resizable = config.window.resizable;
  window->decorated = config.window.decorated;
  window->autoIconify = config.window.autoIconify;
  window->floating = config.window.floating;
  window->cursorMode = VORN_CURSOR_NORMAL;
  return window;
}

// Makes the native window and its context, then reads the context back and checks it against
// the request; the first frame is cleared so that nothing stale is ever shown. Leaves the new
// context current.
static bool createWindowAndContext(VornWindow *window, const VornHintStore &config) {
  // A failure at any step returns at once and leaves what was already made in place; the caller
  // cleans up through vornDestroyWindow.
  if (!_vornPlatformCreateWindow(window, &config.window, &config.context, &config.framebuffer))
    return false;
  // Must come before the next two checks. They receive only the requested configuration and no
  // window, so the context they examine is the current one.
  _vornPlatformMakeContextCurrent(window);
  if (!_vornRefreshContextAttribs(&config.context)) return false;
  if (!_vornIsValidContext(&config.context)) return false;
  // The pointer may be null, in which case the clear is skipped and the swap below still runs.
  if (window->Clear) window->Clear(VORN_GL_COLOR_BUFFER_BIT);
  _vornPlatformSwapBuffers(window);
  return true;
}

// A full-screen window starts with the cursor at the centre of its client area; a windowed
// one is shown as its hints say.
static void presentWindow(VornWindow *window, const VornWindowConfig &wndconfig) {
  if (window->monitor) {
    int width, height;
    _vornPlatformGetWindowSize(window, &width, &height);
    // Integer division: a client area of 1366 by 768 puts the cursor at 683, 384. The position is
    // stored in the window as well as sent to the platform, so the two start out equal.
    window->cursorPosX = width / 2;
    window->cursorPosY = height / 2;
    _vornPlatformSetCursorPos(window, window->cursorPosX, window->cursorPosY);
  } else if (wndconfig.visible) {
    // The focused hint chooses between two platform calls. If the visible hint is 0, neither is
    // made and the window waits for vornShowWindow.
    if (wndconfig.focused)
      _vornPlatformShowWindow(window);
    else
      _vornPlatformUnhideWindow(window);
  }
}

VornWindow *vornCreateWindow(int width, int height, const char *title, VornMonitor *monitor,
                             VornWindow *share) {
  if (!_vornRequireInit()) return nullptr;
  // Both sides must be at least 1, so 640 by 0 is refused before anything is allocated.
  if (width <= 0 || height <= 0) {
    _vornInputError(VORN_INVALID_VALUE, message::INVALID_SIZE);
    return nullptr;
  }
  // Works on a copy, so the size, title, monitor and share of this window, and the full-screen
  // overrides below, do not leak into the hints for the next one.
  VornHintStore config = _vorn.hints;
  config.window.width = width;
  config.window.height = height;
  config.window.title = title;
  config.window.monitor = monitor;
  config.context.share = share;
  if (monitor) {
    // A full-screen window is always resizable, visible and focused.
    config.window.resizable = config.window.visible = config.window.focused = 1;
  }
  // Checked before allocation, so a refused request leaves nothing to undo.
  if (!_vornIsValidContextConfig(&config.context)) return nullptr;

  VornWindow *window = allocateWindow(config);
  if (!window) return nullptr;
  // Creation makes the new context current; the caller's comes back either way.
  VornWindow *previous = _vornPlatformGetCurrentContext();
  // On failure, vornDestroyWindow detaches the new context if it is current, which leaves none
  // current. The call after it then puts the caller's context back.
  if (!createWindowAndContext(window, config)) {
    vornDestroyWindow(window);
    _vornPlatformMakeContextCurrent(previous);
    return nullptr;
  }
  _vornPlatformMakeContextCurrent(previous);
  // Reached only once the context has passed its checks and the first frame has been swapped.
  presentWindow(window, config.window);
  return window;
}

// The link is the address of the pointer that leads to the window, so the head needs no special
// case. In a list A, B, C, removing B makes A's next point to C, and removing A makes the list
// head point to B. The window must be on the list, since the walk has no other end.
static void unlinkWindow(VornWindow *window) {
  VornWindow **link = &_vorn.windowListHead;
  while (*link != window) link = &(*link)->next;
  *link = window->next;
}

// The order matters: references to the window are dropped first, then the native window goes, and
// the memory is freed last. Null is accepted and ignored.
void vornDestroyWindow(VornWindow *window) {
  if (!_vornRequireInit()) return;
  if (!window) return;
  // Nothing may reach the host while the window is torn down.
  std::memset(&window->callbacks, 0, sizeof window->callbacks);
  // The context is detached while its native window still exists, so none of the later steps
  // removes a context that is in use on this thread.
  if (window == _vornPlatformGetCurrentContext()) _vornPlatformMakeContextCurrent(nullptr);
  // Without this, the global would keep pointing at freed memory.
  if (window == _vorn.focusedWindow) _vorn.focusedWindow = nullptr;
  _vornPlatformDestroyWindow(window);
  // Must come before the free, because unlinking reads the window's next pointer.
  unlinkWindow(window);
  std::free(window);
}

// ---- Attributes ---------------------------------------------------------------------------

int vornWindowShouldClose(VornWindow *window) {
  if (!_vornRequireInit()) return 0;
  // Set by a close request or by vornSetWindowShouldClose. The flag is only a note to the host;
  // nothing here destroys a window because of it.
  return window->shouldClose;
}

void vornSetWindowShouldClose(VornWindow *window, int value) {
  if (!_vornRequireInit()) return;
  // Changes the flag only: the close callback does not run, and the window stays open until the
  // host destroys it.
  window->shouldClose = static_cast<unsigned char>(value);
}

void vornSetWindowTitle(VornWindow *window, const char *title) {
  if (!_vornRequireInit()) return;
  _vornPlatformSetWindowTitle(window, title);
}

void vornGetWindowPos(VornWindow *window, int *xpos, int *ypos) {
  // Comes before the initialisation check, so the outputs are dealt with even when the function
  // returns early. The other getters with output pointers keep the same order.
  _vornClearOutputs(xpos, ypos);
  if (!_vornRequireInit()) return;
  _vornPlatformGetWindowPos(window, xpos, ypos);
}

void vornSetWindowPos(VornWindow *window, int xpos, int ypos) {
  if (!_vornRequireInit()) return;
  // Moving a full-screen window is reported as an error, whereas showing or hiding one is quietly
  // ignored.
  if (window->monitor) {
    _vornInputError(VORN_INVALID_VALUE, message::FULL_SCREEN_MOVE);
    return;
  }
  _vornPlatformSetWindowPos(window, xpos, ypos);
}

void vornGetWindowSize(VornWindow *window, int *width, int *height) {
  _vornClearOutputs(width, height);
  if (!_vornRequireInit()) return;
  _vornPlatformGetWindowSize(window, width, height);
}

void vornSetWindowSize(VornWindow *window, int width, int height) {
  if (!_vornRequireInit()) return;
  if (window->monitor) {
    // A full-screen window's size is its monitor's mode: ask for the closest one.
    window->videoMode.width = width;
    window->videoMode.height = height;
  }
  // Both kinds of window get here. For a full-screen one the stored video mode has already been
  // updated, so the platform code finds the new size in it.
  _vornPlatformSetWindowSize(window, width, height);
}

void vornGetFramebufferSize(VornWindow *window, int *width, int *height) {
  _vornClearOutputs(width, height);
  if (!_vornRequireInit()) return;
  _vornPlatformGetFramebufferSize(window, width, height);
}

void vornGetWindowFrameSize(VornWindow *window, int *left, int *top, int *right, int *bottom) {
  _vornClearOutputs(left, top, right, bottom);
  if (!_vornRequireInit()) return;
  _vornPlatformGetWindowFrameSize(window, left, top, right, bottom);
}

void vornIconifyWindow(VornWindow *window) {
  if (!_vornRequireInit()) return;
  _vornPlatformIconifyWindow(window);
}

void vornRestoreWindow(VornWindow *window) {
  if (!_vornRequireInit()) return;
  _vornPlatformRestoreWindow(window);
}

void vornShowWindow(VornWindow *window) {
  if (!_vornRequireInit()) return;
  // A full-screen window is made visible at creation, so the request is dropped without an error.
  if (window->monitor) return;
  _vornPlatformShowWindow(window);
}

void vornHideWindow(VornWindow *window) {
  if (!_vornRequireInit()) return;
  if (window->monitor) return;
  _vornPlatformHideWindow(window);
}

VornMonitor *vornGetWindowMonitor(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  // Null means that the window is not full screen.
  return window->monitor;
}

// Focus, iconification and visibility can change outside the library's calls, so the platform is
// asked each time. The other attributes come from fields in the window. Not every hint can be
// queried: VORN_AUTO_ICONIFY, for one, has no case and ends in the error.
int vornGetWindowAttrib(VornWindow *window, int attrib) {
  if (!_vornRequireInit()) return 0;
  switch (attrib) {
    case VORN_FOCUSED: return _vornPlatformWindowFocused(window);
    case VORN_ICONIFIED: return _vornPlatformWindowIconified(window);
    case VORN_RESIZABLE: return window->resizable;
    case VORN_VISIBLE: return _vornPlatformWindowVisible(window);
    case VORN_DECORATED: return window->decorated;
    case VORN_FLOATING: return window->floating;
    case VORN_CLIENT_API: return window->api;
    case VORN_CONTEXT_VERSION_MAJOR: return window->major;
    case VORN_CONTEXT_VERSION_MINOR: return window->minor;
    case VORN_CONTEXT_REVISION: return window->revision;
    case VORN_CONTEXT_ROBUSTNESS: return window->robustness;
    case VORN_OPENGL_FORWARD_COMPAT: return window->forward;
    case VORN_OPENGL_DEBUG_CONTEXT: return window->debug;
    case VORN_OPENGL_PROFILE: return window->profile;
    case VORN_CONTEXT_RELEASE_BEHAVIOR: return window->release;
  }
  _vornInputError(VORN_INVALID_ENUM, message::INVALID_ATTRIBUTE);
  // Also the value of an attribute that is off, so a caller can tell the two apart only by the
  // reported error.
  return 0;
}

void vornSetWindowUserPointer(VornWindow *window, void *pointer) {
  if (!_vornRequireInit()) return;
  // The library only keeps this pointer. Destroying the window does not free what it points to,
  // which stays with the host.
  window->userPointer = pointer;
}

void *vornGetWindowUserPointer(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return window->userPointer;
}

// ---- Callback setters ---------------------------------------------------------------------

VornWindowPosCallback vornSetWindowPosCallback(VornWindow *window, VornWindowPosCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  // Passing null turns the event off, because the reporting functions below test the slot before
  // they call it. The other setters work the same way, each on its own slot.
  return _vornSwapCallback(window->callbacks.pos, cb);
}

VornWindowSizeCallback vornSetWindowSizeCallback(VornWindow *window, VornWindowSizeCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.size, cb);
}

VornWindowCloseCallback vornSetWindowCloseCallback(VornWindow *window,
                                                   VornWindowCloseCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  // This callback runs after shouldClose has been set, so it can read the flag or change it.
  return _vornSwapCallback(window->callbacks.close, cb);
}

VornWindowRefreshCallback vornSetWindowRefreshCallback(VornWindow *window,
                                                       VornWindowRefreshCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  // Called from _vornInputWindowDamage, with the window as its only argument.
  return _vornSwapCallback(window->callbacks.refresh, cb);
}

VornWindowFocusCallback vornSetWindowFocusCallback(VornWindow *window,
                                                   VornWindowFocusCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.focus, cb);
}

VornWindowIconifyCallback vornSetWindowIconifyCallback(VornWindow *window,
                                                       VornWindowIconifyCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.iconify, cb);
}

VornFramebufferSizeCallback vornSetFramebufferSizeCallback(VornWindow *window,
                                                           VornFramebufferSizeCallback cb) {
  if (!_vornRequireInit()) return nullptr;
  return _vornSwapCallback(window->callbacks.framebufferSize, cb);
}

// ---- Window events reported by the back end -----------------------------------------------

void _vornInputWindowFocus(VornWindow *window, int focused) {
  // The global is updated before the callback in both directions, so a callback that looks at the
  // focused window sees the new state. The callback gets VORN_TRUE or VORN_FALSE, not the raw
  // value from the back end.
  if (focused) {
    _vorn.focusedWindow = window;
    if (window->callbacks.focus) window->callbacks.focus(window, VORN_TRUE);
    return;
  }
  _vorn.focusedWindow = nullptr;
  // The host hears of the lost focus before the releases. With one key and one mouse button held,
  // it gets the focus callback, then the key release, then the button release.
  if (window->callbacks.focus) window->callbacks.focus(window, VORN_FALSE);
  // The releases of what is held down would go to the window that gains focus: deliver them
  // here. Sticky releases stay pending for the host's next query.
  for (int key = 0; key <= VORN_KEY_LAST; key++)
    if (window->keys[key] == VORN_PRESS) _vornInputKey(window, key, 0, VORN_RELEASE, 0);
  // The bound is inclusive, as for the keys, so the array needs VORN_MOUSE_BUTTON_LAST + 1
  // entries. Only buttons marked VORN_PRESS are released, and no modifiers are passed along.
  for (int button = 0; button <= VORN_MOUSE_BUTTON_LAST; button++)
    if (window->mouseButtons[button] == VORN_PRESS)
      _vornInputMouseClick(window, button, VORN_RELEASE, 0);
}

void _vornInputWindowPos(VornWindow *window, int xpos, int ypos) {
  // The position is passed on but not stored; vornGetWindowPos asks the platform for it each time.
  if (window->callbacks.pos) window->callbacks.pos(window, xpos, ypos);
}

void _vornInputWindowSize(VornWindow *window, int width, int height) {
  if (window->callbacks.size) window->callbacks.size(window, width, height);
}

void _vornInputFramebufferSize(VornWindow *window, int width, int height) {
  if (window->callbacks.framebufferSize) window->callbacks.framebufferSize(window, width, height);
}

void _vornInputWindowIconify(VornWindow *window, int iconified) {
  // The state is passed on as the back end gave it, without being turned into VORN_TRUE or
  // VORN_FALSE.
  if (window->callbacks.iconify) window->callbacks.iconify(window, iconified);
}

void _vornInputWindowDamage(VornWindow *window) {
  if (window->callbacks.refresh) window->callbacks.refresh(window);
}

void _vornInputWindowCloseRequest(VornWindow *window) {
  // Set first, so that the close callback can veto by clearing it.
  window->shouldClose = VORN_TRUE;
  // Without a callback the flag simply stays set, for the host to find with vornWindowShouldClose.
  if (window->callbacks.close) window->callbacks.close(window);
}

// ---- Event pump ---------------------------------------------------------------------------

void vornPollEvents() {
  if (!_vornRequireInit()) return;
  _vornPlatformPollEvents();
}

void vornWaitEvents() {
  if (!_vornRequireInit()) return;
  // With no window there is nothing that could ever wake the wait.
  if (!_vorn.windowListHead) return;
  _vornPlatformWaitEvents();
}

void vornPostEmptyEvent() {
  if (!_vornRequireInit()) return;
  // Uses the same test as vornWaitEvents: without a window that function returns at once, so there
  // is no wait to wake.
  if (!_vorn.windowListHead) return;
  _vornPlatformPostEmptyEvent();
}
