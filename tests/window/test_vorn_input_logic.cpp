// The input decisions that involve the Win32 back end, on windows that have no native window:
// relative motion of a disabled cursor (which must leave the system cursor alone), cursor
// teardown, and the window styles of the back end. (The portable ones are in
// test_input_decisions.cpp.)
#include "detached_window.h"
#include "win32/win32_platform.h"

// ---- Cursors --------------------------------------------------------------------------------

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

  window->cursorPosX = 100;
  window->cursorPosY = 50;
  _vornInputCursorMotion(window, 0, 0);
  _vornInputCursorMotion(window, 3, -2);
  _vornInputCursorMotion(window, 1, 1);
  CHECK_STREQ(eventLog().c_str(), "pos 12 34\npos 103 48\npos 104 49\n");
  double x, y;
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 104 && y == 49);
  // Setting the position of a window without focus does nothing, in any mode.
  vornSetCursorPos(window, 1, 2);
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 104 && y == 49);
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
