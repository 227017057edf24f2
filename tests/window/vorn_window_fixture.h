// What the tests with real windows share: an event log that every callback writes one line
// to, a window with all callbacks installed, and message helpers.
#ifndef ZORP_TESTS_WINDOW_VORN_WINDOW_FIXTURE_H
#define ZORP_TESTS_WINDOW_VORN_WINDOW_FIXTURE_H

#include <windows.h>

#include <string>

#include "event_log.h"
#include "vorn.h"
#include "vorn_errors.h"

// The log since the last call, and a fresh start.
inline std::string takeEvents() {
  std::string events = eventLog();
  eventLog().clear();
  return events;
}

// Compares the whole log since the last take with the expected lines.
#define CHECK_EVENTS(expected)                 \
  do {                                         \
    std::string events_ = takeEvents();        \
    CHECK_STREQ(events_.c_str(), expected);    \
  } while (0)

inline bool logged(const char *line) {
  return eventLog().find(std::string(line) + "\n") != std::string::npos;
}

namespace fixture {
inline void onPos(VornWindow *, int x, int y) { logEvent("pos %d %d", x, y); }
inline void onSize(VornWindow *, int w, int h) { logEvent("size %d %d", w, h); }
inline void onClose(VornWindow *) { logEvent("close"); }
inline void onRefresh(VornWindow *) { logEvent("refresh"); }
inline void onFocus(VornWindow *, int focused) { logEvent("focus %d", focused); }
inline void onIconify(VornWindow *, int iconified) { logEvent("iconify %d", iconified); }
inline void onFramebufferSize(VornWindow *, int w, int h) { logEvent("framebuffer %d %d", w, h); }
inline void onButton(VornWindow *, int button, int action, int mods) {
  logEvent("button %d %d %d", button, action, mods);
}
inline void onCursorPos(VornWindow *, double x, double y) { logEvent("cursor %g %g", x, y); }
inline void onCursorEnter(VornWindow *, int entered) { logEvent("enter %d", entered); }
inline void onScroll(VornWindow *, double x, double y) { logEvent("scroll %g %g", x, y); }
inline void onKey(VornWindow *, int key, int scancode, int action, int mods) {
  logEvent("key %d %#x %d %d", key, scancode, action, mods);
}
inline void onChar(VornWindow *, unsigned int codepoint) { logEvent("char %#x", codepoint); }
inline void onCharMods(VornWindow *, unsigned int codepoint, int mods) {
  logEvent("charmods %#x %d", codepoint, mods);
}
inline void onDrop(VornWindow *, int count, const char **paths) {
  std::string line = "drop " + std::to_string(count);
  for (int i = 0; i < count; i++) line += std::string(" ") + (paths[i] ? paths[i] : "(null)");
  logEvent("%s", line.c_str());
}
}  // namespace fixture

inline void logEveryCallback(VornWindow *window) {
  using namespace fixture;
  vornSetWindowPosCallback(window, onPos);
  vornSetWindowSizeCallback(window, onSize);
  vornSetWindowCloseCallback(window, onClose);
  vornSetWindowRefreshCallback(window, onRefresh);
  vornSetWindowFocusCallback(window, onFocus);
  vornSetWindowIconifyCallback(window, onIconify);
  vornSetFramebufferSizeCallback(window, onFramebufferSize);
  vornSetMouseButtonCallback(window, onButton);
  vornSetCursorPosCallback(window, onCursorPos);
  vornSetCursorEnterCallback(window, onCursorEnter);
  vornSetScrollCallback(window, onScroll);
  vornSetKeyCallback(window, onKey);
  vornSetCharCallback(window, onChar);
  vornSetCharModsCallback(window, onCharMods);
  vornSetDropCallback(window, onDrop);
}

// A small window made with the default hints (visible and focused), every callback logging.
inline VornWindow *openWindow(const char *title = "vorn test") {
  vornDefaultWindowHints();
  VornWindow *window = vornCreateWindow(200, 150, title, nullptr, nullptr);
  if (window) logEveryCallback(window);
  vornPollEvents();
  eventLog().clear();
  return window;
}

inline HWND handleOf(VornWindow *window) { return static_cast<HWND>(vornGetWin32Window(window)); }

// Waits, a bounded number of rounds, for a line that the system delivers from a timer.
inline bool pumpUntilLogged(const char *line) {
  for (int round = 0; round < 100 && !logged(line); round++) {
    Sleep(10);
    vornPollEvents();
  }
  return logged(line);
}

#endif
