// The portable input and window-event decisions, driven directly through the event entry
// points on windows that have no native window: key and button states with the sticky modes,
// character filtering, relative motion, focus loss, close requests and cursor teardown; and the
// window styles of the back end.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "vorn_errors.h"
#include "win32/win32_platform.h"

// ---- Fixture --------------------------------------------------------------------------------

// Every callback appends one line to the log, so a test compares whole event sequences.
static std::string eventLog;

// The format attribute sits on a separate declaration because GCC does not accept it there on a
// definition. It has the compiler check the arguments from the second on against the format.
static void logEvent(const char *format, ...) VORN_PRINTF_FORMAT(1, 2);
static void logEvent(const char *format, ...) {
  // Lines longer than 127 characters are cut off by vsnprintf, which is ample for the short events
  // here.
  char line[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  eventLog += line;
  eventLog += '\n';
}

// Scan codes are logged in decimal, so 0x1E shows as 30. The window is not part of the line, so
// events from two windows would look alike.
static void onKey(VornWindow *, int key, int scancode, int action, int mods) {
  logEvent("key %d %d %d %d", key, scancode, action, mods);
}
static void onChar(VornWindow *, unsigned int codepoint) { logEvent("char %u", codepoint); }
static void onCharMods(VornWindow *, unsigned int codepoint, int mods) {
  logEvent("charmods %u %d", codepoint, mods);
}
static void onButton(VornWindow *, int button, int action, int mods) {
  logEvent("button %d %d %d", button, action, mods);
}
static void onCursorPos(VornWindow *, double x, double y) { logEvent("pos %g %g", x, y); }
static void onFocus(VornWindow *, int focused) { logEvent("focus %d", focused); }
static void onClose(VornWindow *) { logEvent("close"); }
// Works because the flag is set before the close callback runs; clearing it here cancels the
// request.
static void vetoClose(VornWindow *window) { vornSetWindowShouldClose(window, 0); }

// A listed window without a native window or context, with every logging callback installed.
// vornTerminate frees it like any other window.
static VornWindow *detachedWindow() {
  // Zeroed memory stands for a window with no key held, no sticky mode, no cursor and no native
  // handle. It must come from the heap because vornTerminate frees it.
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  window->next = _vorn.windowListHead;
  _vorn.windowListHead = window;
  // Creation is bypassed, so the starting cursor mode has to be set by hand.
  window->cursorMode = VORN_CURSOR_NORMAL;
  vornSetKeyCallback(window, onKey);
  vornSetCharCallback(window, onChar);
  vornSetCharModsCallback(window, onCharMods);
  vornSetMouseButtonCallback(window, onButton);
  vornSetCursorPosCallback(window, onCursorPos);
  vornSetWindowFocusCallback(window, onFocus);
  vornSetWindowCloseCallback(window, onClose);
  // The log is a global shared by the tests of this file, so it has to be emptied for the new
  // window.
  eventLog.clear();
  return window;
}

// Has to run before detachedWindow, which links its window into the state of the initialized
// library. The watch begins here, so a test can later show that no errors were reported since.
static void start() {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
}

// ---- Keys and buttons -----------------------------------------------------------------------

TEST(second_press_is_a_repeat_and_a_release_of_a_key_that_is_up_is_dropped) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, VORN_MOD_SHIFT);
  // The key is already down, so this press is logged with action 2. Modifiers come from the call
  // and not from the earlier press, hence 0 here.
  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, 0);
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_PRESS);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  // The key is up by now, so this second release leaves no line in the log.
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  CHECK_STREQ(eventLog.c_str(), "key 65 30 1 1\nkey 65 30 2 0\nkey 65 30 0 0\n");
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_RELEASE);
  vornTerminate();
}

TEST(keys_without_a_code_reach_the_host_and_have_no_state) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputKey(window, VORN_KEY_UNKNOWN, 0x7F, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_UNKNOWN, 0x7F, VORN_RELEASE, 0);
  // The code just past the table, 349, also has no stored state. Its release is passed on although
  // no press came before, since there is nothing to tell that the key was up.
  _vornInputKey(window, VORN_KEY_LAST + 1, 0, VORN_RELEASE, 0);
  CHECK_STREQ(eventLog.c_str(), "key -1 127 1 0\nkey -1 127 0 0\nkey 349 0 0 0\n");
  // A stray write for a key outside the range would show up as a changed entry here.
  for (int state : window->keys) CHECK_EQ(state, VORN_RELEASE);
  CHECK_EQ(vornGetKey(window, VORN_KEY_UNKNOWN), VORN_RELEASE);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid key"));
  vornTerminate();
}

TEST(sticky_modes_hold_a_release_for_one_query_and_forget_it_when_turned_off) {
  start();
  VornWindow *window = detachedWindow();
  // Sticky modes are stored as 0 or 1, so the 7 reads back as 1.
  vornSetInputMode(window, VORN_STICKY_KEYS, 7);
  vornSetInputMode(window, VORN_STICKY_MOUSE_BUTTONS, VORN_TRUE);
  CHECK_EQ(vornGetInputMode(window, VORN_STICKY_KEYS), 1);
  CHECK_EQ(vornGetInputMode(window, VORN_STICKY_MOUSE_BUTTONS), 1);

  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  // The release has already been logged, but the state still says pressed until one query has seen
  // it. That query clears it for the next line.
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_PRESS);
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_RELEASE);

  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_RIGHT, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_RIGHT, VORN_RELEASE, 0);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_RIGHT), VORN_PRESS);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_RIGHT), VORN_RELEASE);

  // Pending sticky releases vanish when their mode goes off.
  _vornInputKey(window, VORN_KEY_B, 48, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_B, 48, VORN_RELEASE, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LEFT, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LEFT, VORN_RELEASE, 0);
  // B and the left button were released without being queried, so both still count as pressed.
  // Turning the modes off must settle them, or they would seem held from then on.
  vornSetInputMode(window, VORN_STICKY_KEYS, VORN_FALSE);
  vornSetInputMode(window, VORN_STICKY_MOUSE_BUTTONS, VORN_FALSE);
  CHECK_EQ(vornGetKey(window, VORN_KEY_B), VORN_RELEASE);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_LEFT), VORN_RELEASE);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(buttons_outside_the_range_are_dropped_and_rejected) {
  start();
  VornWindow *window = detachedWindow();
  // Both sides of the valid range, 8 and -1, are dropped without an event. They report no error
  // either: the single report found below belongs to the query.
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LAST + 1, VORN_PRESS, 0);
  _vornInputMouseClick(window, -1, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LAST, VORN_PRESS, VORN_MOD_ALT);
  CHECK_STREQ(eventLog.c_str(), "button 7 1 4\n");
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_LAST + 1), VORN_RELEASE);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid mouse button"));
  vornTerminate();
}

TEST(input_modes_reject_unknown_modes_and_cursor_values) {
  start();
  VornWindow *window = detachedWindow();
  vornSetInputMode(window, 0x33004, 1);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid input mode"));
  watchErrors();
  CHECK_EQ(vornGetInputMode(window, 0x33004), 0);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid input mode"));
  watchErrors();
  vornSetInputMode(window, VORN_CURSOR, VORN_CURSOR_DISABLED + 1);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid cursor mode"));
  // A rejected value leaves the earlier mode in place.
  CHECK_EQ(vornGetInputMode(window, VORN_CURSOR), VORN_CURSOR_NORMAL);
  vornTerminate();
}

// ---- Characters and motion ------------------------------------------------------------------

TEST(control_characters_are_dropped_and_alt_characters_are_no_text) {
  start();
  VornWindow *window = detachedWindow();
  // The two dropped ranges are tried at their edges: up to 31, and from 127 to 159. The 160 below
  // is the first code after them that passes.
  for (unsigned int control : {0u, 10u, 31u, 127u, 150u, 159u}) _vornInputChar(window, control, 0, 1);
  CHECK_STREQ(eventLog.c_str(), "");
  _vornInputChar(window, 160, VORN_MOD_SHIFT, 1);
  _vornInputChar(window, 0x1F600, 0, 1);
  // The last argument says whether the character is text. With 0 only the charmods callback hears
  // of it.
  _vornInputChar(window, 'x', VORN_MOD_ALT, 0);
  CHECK_STREQ(eventLog.c_str(), "charmods 160 1\nchar 160\ncharmods 128512 0\nchar 128512\n"
                                 "charmods 120 4\n");
  vornTerminate();
}

TEST(disabled_cursor_accumulates_relative_motion) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputCursorMotion(window, 12, 34);  // normal mode: positions pass through
  // The window is not focused: the mode is only stored, the system cursor is left alone.
  POINT before;
  GetCursorPos(&before);
  vornSetInputMode(window, VORN_CURSOR, VORN_CURSOR_DISABLED);
  CHECK_EQ(vornGetInputMode(window, VORN_CURSOR), VORN_CURSOR_DISABLED);
  POINT after;
  GetCursorPos(&after);
  CHECK(after.x == before.x && after.y == before.y);
  RECT clip;
  GetClipCursor(&clip);
  CHECK(clip.left == 0 && clip.top == 0);

  // The position is written straight into the window, as there is no real pointer to start from.
  window->cursorPosX = 100;
  window->cursorPosY = 50;
  // No movement gives no event, so the log goes from 12 34 straight to 103 48.
  _vornInputCursorMotion(window, 0, 0);
  // The arguments are offsets in this mode: 100 + 3 and 50 - 2 give 103 and 48, and the next call
  // adds 1 to both.
  _vornInputCursorMotion(window, 3, -2);
  _vornInputCursorMotion(window, 1, 1);
  CHECK_STREQ(eventLog.c_str(), "pos 12 34\npos 103 48\npos 104 49\n");
  double x, y;
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 104 && y == 49);
  // Setting the position of a window without focus does nothing, in any mode.
  vornSetCursorPos(window, 1, 2);
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 104 && y == 49);
  vornTerminate();
}

// ---- Window events --------------------------------------------------------------------------

TEST(focus_loss_releases_what_is_held_but_not_sticky_releases) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputWindowFocus(window, VORN_TRUE);
  CHECK(_vorn.focusedWindow == window);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_MIDDLE, VORN_PRESS, 0);
  // Sticky mode goes on after A is pressed and before Z is released. A is thus truly held, while Z
  // is up and merely waits for its query.
  vornSetInputMode(window, VORN_STICKY_KEYS, VORN_TRUE);
  _vornInputKey(window, VORN_KEY_Z, 44, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_Z, 44, VORN_RELEASE, 0);
  eventLog.clear();

  _vornInputWindowFocus(window, VORN_FALSE);
  CHECK(_vorn.focusedWindow == nullptr);
  // The host first hears of the lost focus, then of the releases, keys before buttons. They carry
  // scan code 0 and no modifiers because no key message caused them. Z is missing since its
  // release was reported earlier.
  CHECK_STREQ(eventLog.c_str(), "focus 0\nkey 65 0 0 0\nbutton 2 0 0\n");
  CHECK_EQ(vornGetKey(window, VORN_KEY_Z), VORN_PRESS);  // still pending
  vornTerminate();
}

TEST(close_request_sets_the_flag_before_the_callback_which_may_clear_it) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputWindowCloseRequest(window);
  CHECK_EQ(vornWindowShouldClose(window), 1);
  CHECK_STREQ(eventLog.c_str(), "close\n");
  vornSetWindowShouldClose(window, 0x100);  // only the low byte is kept
  CHECK_EQ(vornWindowShouldClose(window), 0);
  vornSetWindowCloseCallback(window, vetoClose);
  // The request sets the flag and the callback clears it at once, so the caller sees no wish to
  // close.
  _vornInputWindowCloseRequest(window);
  CHECK_EQ(vornWindowShouldClose(window), 0);
  vornTerminate();
}

TEST(destroyed_cursor_is_taken_from_every_window_that_shows_it) {
  start();
  VornWindow *first = detachedWindow();
  VornWindow *second = detachedWindow();
  VornCursor *cursor = vornCreateStandardCursor(VORN_HAND_CURSOR);
  CHECK(cursor != nullptr);
  vornSetCursor(first, cursor);
  vornSetCursor(second, cursor);
  vornDestroyCursor(cursor);
  // Both windows must drop the pointer, or they would be left with one to freed memory.
  CHECK(first->cursor == nullptr && second->cursor == nullptr);
  CHECK(_vorn.cursorListHead == nullptr);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// ---- Window styles --------------------------------------------------------------------------

TEST(window_styles_follow_decoration_resizability_and_full_screen) {
  // Full-screen rows share their values with the undecorated ones, so full screen overrides both
  // other settings. Resizability changes the style of a decorated window only, and the extended
  // style does not depend on it.
  struct Row {
    bool decorated, resizable, fullScreen;
    DWORD style, exStyle;
  };
  static const Row rows[] = {
      {true, true, false, 0x06CF0000, 0x40100},   {true, false, false, 0x06CA0000, 0x40100},
      {false, true, false, 0x86000000, 0x40000},  {false, false, false, 0x86000000, 0x40000},
      {true, true, true, 0x86000000, 0x40000},    {true, false, true, 0x86000000, 0x40000},
  };
  for (const Row &row : rows) {
    CHECK_MSG(_vornWindowStyle(row.decorated, row.resizable, row.fullScreen) == row.style,
              "decorated %d resizable %d full screen %d", row.decorated, row.resizable,
              row.fullScreen);
    CHECK_MSG(_vornWindowExStyle(row.decorated, row.fullScreen) == row.exStyle,
              "decorated %d full screen %d", row.decorated, row.fullScreen);
  }
}

HARNESS_MAIN()
