// Real windows through the DLL under Wine: creation with hints and its failures, styles,
// geometry with its callbacks, titles, the user pointer, close requests, focus, iconify,
// refresh, visibility, the event pump, and full-screen windows with their mode change.
#include <windows.h>

#include <cwchar>

#include "harness.h"
#include "vorn_window_fixture.h"

// Tests drive the library with its own calls or with native messages, then pump events so that the
// fixture's callbacks append lines to one shared event log, which the checks search with logged or
// drain with takeEvents. Errors go to a second shared log, so start empties both, and a test that
// provokes an error calls watchErrors again before it counts further reports. openWindow drops
// whatever creation itself logged, so a test sees only the events it caused. Each test pairs start
// with vornTerminate, on early exits too.
static void start() {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  eventLog().clear();
}

// The counter's address travels in the LPARAM. Returning TRUE keeps the enumeration going; FALSE
// would end it at the first window.
static BOOL CALLBACK countWindow(HWND, LPARAM counter) {
  ++*reinterpret_cast<int *>(counter);
  return TRUE;
}

// Hidden top-level windows are counted too, so the number means something only when compared with
// an earlier count from the same thread.
static int nativeWindowsOfThisThread() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), countWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

// ---- Creation -------------------------------------------------------------------------------

TEST(hints_shape_the_native_window) {
  start();
  struct Row {
    int visible, focused, resizable, decorated;
    DWORD style;
  };
  // The first style is the two clip bits plus the full overlapped frame. Without resizing, 0xCF
  // becomes 0xCA in the third digit pair's place: the sizing border and the maximise box go.
  // Undecorated windows are popups, and both such rows expect the same style although their
  // resizable hints differ.
  static const Row rows[] = {
      {1, 1, 1, 1, 0x06CF0000}, {1, 0, 0, 1, 0x06CA0000}, {0, 1, 1, 0, 0x86000000},
      {1, 1, 0, 0, 0x86000000},
  };
  for (const Row &row : rows) {
    // Hints persist between creations, so each row starts again from the defaults.
    vornDefaultWindowHints();
    vornWindowHint(VORN_VISIBLE, row.visible);
    vornWindowHint(VORN_FOCUSED, row.focused);
    vornWindowHint(VORN_RESIZABLE, row.resizable);
    vornWindowHint(VORN_DECORATED, row.decorated);
    VornWindow *window = vornCreateWindow(160, 120, "hints", nullptr, nullptr);
    CHECK_MSG(window != nullptr, "row visible %d: %s", row.visible, errorLog().text.c_str());
    if (!window) continue;
    HWND handle = handleOf(window);
    wchar_t className[16] = {};
    GetClassNameW(handle, className, 16);
    CHECK(std::wcscmp(className, L"VORN30") == 0);
    // Visible, minimised and maximised are states that share the style word with the fixed style,
    // so they are masked out. The hidden row can then be compared in the same way as the shown
    // ones.
    CHECK_MSG((GetWindowLongW(handle, GWL_STYLE) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) ==
                  static_cast<LONG>(row.style),
              "style %#lx", GetWindowLongW(handle, GWL_STYLE));
    CHECK(GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    CHECK_EQ(vornGetWindowAttrib(window, VORN_VISIBLE), row.visible);
    CHECK_EQ(vornGetWindowAttrib(window, VORN_RESIZABLE), row.resizable);
    // The attribute follows the hint even where the style cannot show it: the third row reads back
    // as resizable while being a bare popup.
    CHECK_EQ(vornGetWindowAttrib(window, VORN_DECORATED), row.decorated);
    CHECK_EQ(vornGetWindowAttrib(window, VORN_FLOATING), 0);
    CHECK_EQ(vornGetWindowAttrib(window, VORN_ICONIFIED), 0);
    // Hidden windows never take focus; shown ones take it (Wine activates on SW_SHOW).
    if (!row.visible) CHECK_EQ(vornGetWindowAttrib(window, VORN_FOCUSED), 0);
    // The row that is visible but asks for no focus meets neither condition, so its focus is left
    // unchecked.
    if (row.visible && row.focused) CHECK_EQ(vornGetWindowAttrib(window, VORN_FOCUSED), 1);
    CHECK_EQ(vornGetWindowAttrib(window, VORN_CLIENT_API), VORN_OPENGL_API);
    // The version comes from the driver, so only a lower bound can be expected.
    CHECK(vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MAJOR) >= 1);
    vornDestroyWindow(window);
  }
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(floating_hint_puts_the_window_on_top) {
  start();
  vornWindowHint(VORN_FLOATING, 1);
  VornWindow *window = vornCreateWindow(100, 100, "floating", nullptr, nullptr);
  CHECK(window != nullptr);
  if (window) {
    CHECK_EQ(vornGetWindowAttrib(window, VORN_FLOATING), 1);
    // The attribute is compared with the system's own topmost bit, so the library's record alone
    // cannot satisfy the test.
    CHECK(GetWindowLongW(handleOf(window), GWL_EXSTYLE) & WS_EX_TOPMOST);
  }
  vornTerminate();
}

TEST(failed_creation_leaves_no_window_and_the_current_context_unchanged) {
  start();
  VornWindow *current = openWindow();
  CHECK(current != nullptr);
  vornMakeContextCurrent(current);
  // Taken after the first window is open, so that window and anything made along with it belong to
  // the baseline.
  int nativeBefore = nativeWindowsOfThisThread();

  // Rejected before anything is made, then rejected by the back end after the first context.
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 0);
  CHECK(vornCreateWindow(100, 100, "bad", nullptr, nullptr) == nullptr);
  CHECK(reportedOnce(VORN_INVALID_VALUE, "Invalid OpenGL version 0.0"));
  watchErrors();
  vornDefaultWindowHints();
  // ES 2.0 is within the version limits, so _vornIsValidContextConfig accepts it and the failure
  // has to come from a later stage of creation, where there is something to undo.
  vornWindowHint(VORN_CLIENT_API, VORN_OPENGL_ES_API);
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 2);
  CHECK(vornCreateWindow(100, 100, "es", nullptr, nullptr) == nullptr);
  CHECK(errorLog().code == VORN_API_UNAVAILABLE);

  CHECK(vornGetCurrentContext() == current);
  CHECK_EQ(nativeWindowsOfThisThread(), nativeBefore);
  vornTerminate();
}

TEST(destroying_the_current_context_leaves_none) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  vornMakeContextCurrent(window);
  CHECK(vornGetCurrentContext() == window);
  // The context is still current here, so destruction has to detach it; otherwise the next query
  // would hand back a dead window.
  vornDestroyWindow(window);
  CHECK(vornGetCurrentContext() == nullptr);
  vornTerminate();
}

// ---- Attributes and geometry ----------------------------------------------------------------

TEST(position_and_size_are_set_read_back_and_reported) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  vornSetWindowPos(window, 150, 120);
  vornSetWindowSize(window, 320, 240);
  // logged searches the whole log without consuming it, so it does not matter whether a line came
  // during the setters or during this poll, nor in which order.
  vornPollEvents();
  CHECK(logged("pos 150 120"));
  CHECK(logged("framebuffer 320 240"));
  CHECK(logged("size 320 240"));
  int x, y, w, h, fw, fh;
  vornGetWindowPos(window, &x, &y);
  vornGetWindowSize(window, &w, &h);
  vornGetFramebufferSize(window, &fw, &fh);
  CHECK(x == 150 && y == 120);
  CHECK(w == 320 && h == 240 && fw == 320 && fh == 240);

  // The frame is what the system adds around the client area.
  RECT frame = {0, 0, 320, 240};
  // The rectangle grows outwards from a client area at the origin, so left and top come back as
  // zero or less and change sign in the comparison, while right and bottom have the client size
  // taken off. A frame.right of 324, for example, means a border of 4.
  AdjustWindowRectEx(&frame, 0x06CF0000, FALSE, 0x40100);
  int left, top, right, bottom;
  vornGetWindowFrameSize(window, &left, &top, &right, &bottom);
  CHECK(left == -frame.left && top == -frame.top && right == frame.right - 320 &&
        bottom == frame.bottom - 240);
  vornGetWindowFrameSize(window, nullptr, &top, nullptr, nullptr);  // null outputs are skipped
  CHECK(top == -frame.top);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(titles_cross_the_interface_in_utf8) {
  start();
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and \x9Fe would be one oversized character.
  const char *utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80";  // Grüße ✓ 😀
  // The last character lies outside the 16-bit range and takes two wchar_t units here, so the
  // comparison also covers surrogate pairs.
  const wchar_t *utf16 = L"Gr\u00FC\u00DFe \u2713 \U0001F600";
  VornWindow *window = openWindow(utf8);
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  wchar_t text[32] = {};
  GetWindowTextW(handleOf(window), text, 32);
  CHECK(std::wcscmp(text, utf16) == 0);
  vornSetWindowTitle(window, "\xD0\x9F\xD1\x80\xD0\xB8");  // При
  GetWindowTextW(handleOf(window), text, 32);
  CHECK(std::wcscmp(text, L"\u041F\u0440\u0438") == 0);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(user_pointer_and_callback_setters_hand_back_what_they_held) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  CHECK(vornGetWindowUserPointer(window) == nullptr);
  int token;
  vornSetWindowUserPointer(window, &token);
  CHECK(vornGetWindowUserPointer(window) == &token);
  // openWindow installed onSize, so the first call returns it and stores null, which the second
  // call then returns.
  CHECK(vornSetWindowSizeCallback(window, nullptr) == fixture::onSize);
  CHECK(vornSetWindowSizeCallback(window, nullptr) == nullptr);
  CHECK(vornSetDropCallback(window, nullptr) == fixture::onDrop);
  CHECK(vornGetWindowMonitor(window) == nullptr);
  // This name is accepted as a creation hint but not as a readable attribute: the query gives 0
  // and reports an error.
  CHECK_EQ(vornGetWindowAttrib(window, VORN_AUTO_ICONIFY), 0);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid window attribute"));
  vornTerminate();
}

// ---- Window events --------------------------------------------------------------------------

static void reopenVetoed(VornWindow *window) { vornSetWindowShouldClose(window, 0); }

TEST(close_requests_set_the_flag_and_the_callback_may_veto) {
  start();
  VornWindow *first = openWindow();
  VornWindow *second = openWindow();
  CHECK(first && second);
  if (!first || !second) return vornTerminate();
  PostMessageW(handleOf(first), WM_CLOSE, 0, 0);
  vornPollEvents();
  CHECK_EQ(vornWindowShouldClose(first), 1);
  CHECK_EQ(vornWindowShouldClose(second), 0);
  CHECK(logged("close"));
  CHECK(IsWindow(handleOf(first)));  // the host decides when it goes

  vornSetWindowShouldClose(first, 0);
  // The veto works because the flag is set before the callback runs. Were it set afterwards, the
  // callback's 0 would be overwritten and the window would still ask to close.
  vornSetWindowCloseCallback(first, reopenVetoed);
  PostMessageW(handleOf(first), WM_CLOSE, 0, 0);
  vornPollEvents();
  CHECK_EQ(vornWindowShouldClose(first), 0);

  // A quit message asks every window.
  vornSetWindowCloseCallback(first, nullptr);
  PostQuitMessage(0);
  vornPollEvents();
  CHECK_EQ(vornWindowShouldClose(first), 1);
  CHECK_EQ(vornWindowShouldClose(second), 1);
  vornTerminate();
}

TEST(focus_moves_between_windows_with_their_callbacks) {
  start();
  VornWindow *first = openWindow();
  VornWindow *second = openWindow();
  CHECK(first && second);
  if (!first || !second) return vornTerminate();
  CHECK_EQ(vornGetWindowAttrib(second, VORN_FOCUSED), 1);
  CHECK_EQ(vornGetWindowAttrib(first, VORN_FOCUSED), 0);
  // The window is already visible, so what this call changes is the activation.
  vornShowWindow(first);
  vornPollEvents();
  CHECK_EQ(vornGetWindowAttrib(first, VORN_FOCUSED), 1);
  CHECK_EQ(vornGetWindowAttrib(second, VORN_FOCUSED), 0);
  // The loser hears it first (a repaint of the raised window may follow).
  std::string events = takeEvents();
  // Finding the text at position 0 makes this a prefix test. The lines do not name their window,
  // so the order of 0 and 1 is what shows the loser reporting first.
  CHECK_MSG(events.rfind("focus 0\nfocus 1\n", 0) == 0, "%s", events.c_str());
  vornTerminate();
}

TEST(iconify_restore_hide_and_show) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  vornIconifyWindow(window);
  vornPollEvents();
  CHECK_EQ(vornGetWindowAttrib(window, VORN_ICONIFIED), 1);
  CHECK(logged("iconify 1"));
  CHECK(logged("focus 0"));
  // A minimised window has an empty client area, hence the zero size.
  CHECK(logged("size 0 0"));
  takeEvents();
  vornRestoreWindow(window);
  vornPollEvents();
  CHECK_EQ(vornGetWindowAttrib(window, VORN_ICONIFIED), 0);
  CHECK(logged("iconify 0"));
  CHECK(logged("framebuffer 200 150"));

  vornHideWindow(window);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_VISIBLE), 0);
  vornShowWindow(window);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_VISIBLE), 1);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_FOCUSED), 1);
  vornTerminate();
}

TEST(damage_asks_for_a_refresh) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  // This only marks the client area as damaged; the paint message is produced when the queue is
  // next pumped.
  InvalidateRect(handleOf(window), nullptr, FALSE);
  vornPollEvents();
  CHECK_EVENTS("refresh\n");
  vornPollEvents();  // the default handling validated the area: no second refresh
  CHECK_EVENTS("");
  vornTerminate();
}

static void onMonitor(VornMonitor *, int event) { logEvent("monitor %d", event); }

TEST(device_change_keeps_the_monitors_that_stay_and_system_commands_are_filtered) {
  start();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  vornSetMonitorCallback(onMonitor);
  VornMonitor *primary = vornGetPrimaryMonitor();
  HWND handle = handleOf(window);
  // SendMessageW calls the window procedure directly on this thread, so the result is available at
  // once and no pumping is needed.
  CHECK_EQ(SendMessageW(handle, WM_DEVICECHANGE, 7 /* DBT_DEVNODES_CHANGED */, 0), TRUE);
  CHECK(vornGetPrimaryMonitor() == primary);  // the same object: nothing was reported
  CHECK_EVENTS("");
  // Alt alone must not enter a menu loop.
  CHECK_EQ(SendMessageW(handle, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
  // A nonzero answer tells the system that the background is dealt with, so it does not erase it.
  CHECK_EQ(SendMessageW(handle, WM_ERASEBKGND, 0, 0), TRUE);
  vornTerminate();
}

// ---- Event pump -----------------------------------------------------------------------------

static DWORD WINAPI postEmptyEvent(void *) {
  vornPostEmptyEvent();
  return 0;
}

TEST(an_empty_event_from_another_thread_wakes_the_wait) {
  start();
  vornWaitEvents();  // no window: returns at once
  vornPostEmptyEvent();
  // openWindow polls, which empties the queue, so the wait below depends on the message from the
  // thread.
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) return vornTerminate();
  HANDLE thread = CreateThread(nullptr, 0, postEmptyEvent, nullptr, 0, nullptr);
  // Either order works: a message posted before the wait begins stays queued and ends it
  // immediately.
  vornWaitEvents();  // would block for good without the posted message
  // The thread must have left the library before vornTerminate runs.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// ---- Full screen ----------------------------------------------------------------------------

TEST(full_screen_window_changes_the_mode_and_destruction_restores_it) {
  start();
  VornMonitor *monitor = vornGetPrimaryMonitor();
  CHECK(monitor != nullptr);
  if (!monitor) return vornTerminate();
  // Copied by value, because the monitor is queried again after the mode has changed and the
  // original is still needed for comparison.
  const VornVideoMode desktop = *vornGetVideoMode(monitor);
  SetCursorPos(10, 10);  // away from the centre the window must move it to

  // 5/6/5 is a listed mode of the screen at the same size: a real (virtual) mode change.
  vornWindowHint(VORN_RED_BITS, 5);
  vornWindowHint(VORN_GREEN_BITS, 6);
  vornWindowHint(VORN_BLUE_BITS, 5);
  vornWindowHint(VORN_RESIZABLE, 0);
  vornWindowHint(VORN_AUTO_ICONIFY, 0);  // so that no focus change can restore the mode
  VornWindow *window = vornCreateWindow(desktop.width, desktop.height, "full", monitor, nullptr);
  CHECK_MSG(window != nullptr, "%s", errorLog().text.c_str());
  if (!window) return vornTerminate();
  CHECK(vornGetWindowMonitor(window) == monitor);
  const VornVideoMode *mode = vornGetVideoMode(monitor);
  CHECK(mode->redBits == 5 && mode->greenBits == 6 && mode->blueBits == 5);
  // The hint asked for 0, but a full-screen window reads back as resizable.
  CHECK_EQ(vornGetWindowAttrib(window, VORN_RESIZABLE), 1);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_FOCUSED), 1);
  CHECK(GetWindowLongW(handleOf(window), GWL_STYLE) & WS_POPUP);
  int w, h;
  vornGetWindowSize(window, &w, &h);
  CHECK(w == desktop.width && h == desktop.height);
  POINT cursor;
  GetCursorPos(&cursor);
  // The primary monitor starts at the screen origin, so half the window size is also the screen
  // position: 1024 by 768 gives 512, 384.
  CHECK(cursor.x == w / 2 && cursor.y == h / 2);

  vornSetWindowPos(window, 5, 5);
  CHECK(reportedOnce(VORN_INVALID_VALUE, "Full screen windows cannot be moved"));
  // Clears the expected error, so that the final count covers only what follows.
  watchErrors();
  // Hiding has no effect on a full-screen window and, as the final count confirms, reports
  // nothing.
  vornHideWindow(window);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_VISIBLE), 1);

  // Minimising gives the desktop its mode back; restoring takes the window's again.
  vornIconifyWindow(window);
  vornPollEvents();
  CHECK_EQ(vornGetVideoMode(monitor)->redBits, desktop.redBits);
  vornRestoreWindow(window);
  vornPollEvents();
  CHECK_EQ(vornGetVideoMode(monitor)->redBits, 5);

  vornDestroyWindow(window);
  // Fetched again, since the mode was changed back by the destruction.
  mode = vornGetVideoMode(monitor);
  CHECK(mode->redBits == desktop.redBits && mode->width == desktop.width);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

HARNESS_MAIN()
