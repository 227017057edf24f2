// What the tests of the input and window-event decisions share: listed windows without a
// native window or context, driven directly through the event entry points, whose callbacks
// all write one line each to one log.
#ifndef ZORP_TESTS_WINDOW_DETACHED_WINDOW_H
#define ZORP_TESTS_WINDOW_DETACHED_WINDOW_H

#include <cstdlib>

#include "event_log.h"
#include "harness.h"
#include "vorn_errors.h"
#include "vorn_internal.h"

inline void onKey(VornWindow *, int key, int scancode, int action, int mods) {
  logEvent("key %d %d %d %d", key, scancode, action, mods);
}
inline void onChar(VornWindow *, unsigned int codepoint) { logEvent("char %u", codepoint); }
inline void onCharMods(VornWindow *, unsigned int codepoint, int mods) {
  logEvent("charmods %u %d", codepoint, mods);
}
inline void onButton(VornWindow *, int button, int action, int mods) {
  logEvent("button %d %d %d", button, action, mods);
}
inline void onCursorPos(VornWindow *, double x, double y) { logEvent("pos %g %g", x, y); }
inline void onFocus(VornWindow *, int focused) { logEvent("focus %d", focused); }
inline void onClose(VornWindow *) { logEvent("close"); }

// A listed window without a native window or context, with every logging callback installed.
// vornTerminate frees it like any other window.
inline VornWindow *detachedWindow() {
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  window->next = _vorn.windowListHead;
  _vorn.windowListHead = window;
  window->cursorMode = VORN_CURSOR_NORMAL;
  vornSetKeyCallback(window, onKey);
  vornSetCharCallback(window, onChar);
  vornSetCharModsCallback(window, onCharMods);
  vornSetMouseButtonCallback(window, onButton);
  vornSetCursorPosCallback(window, onCursorPos);
  vornSetWindowFocusCallback(window, onFocus);
  vornSetWindowCloseCallback(window, onClose);
  eventLog().clear();
  return window;
}

inline void start() {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
}

#endif
