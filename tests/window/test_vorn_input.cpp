// Input through real windows under Wine: keys through the scan-code table with the Control,
// AltGr, Shift and Print Screen rules, modifiers, characters with surrogate pairs, mouse
// buttons, scroll, cursor motion and enter/leave, cursor modes, cursors from images and the
// standard shapes, the clipboard in UTF-8 and dropped files. Events come from posted messages
// and from SendInput, which Wine routes to the focused window.
#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "harness.h"
#include "vorn_window_fixture.h"

// Brings up the library and opens the window that the tests drive. Posted messages and SendInput
// wait in a queue until vornPollEvents turns them into lines of the event log, while SendMessage
// runs the window procedure at once and hands back its result. Tests then compare the log, taking
// or clearing it between steps so that one step does not show up in the next. A null result means
// that no window was opened; callers test for it and leave through vornTerminate.
static VornWindow *startWithWindow() {
  CHECK_EQ(vornInit(), VORN_TRUE);
  // The watch starts before the window is opened, so the log can explain a failed creation in the
  // message below.
  watchErrors();
  VornWindow *window = openWindow();
  CHECK_MSG(window != nullptr, "%s", errorLog().text.c_str());
  return window;
}

// A key message with its scan code (plus 0x100 for an extended key) where the system puts it.
static LPARAM keyLParam(int scancode, bool release) {
  // The low word is the repeat count, here 1, and bits 16 to 23 take the low byte of the scan
  // code. The left arrow, 0x14B, starts as 0x004B0001 and becomes 0x014B0001 once the extended bit
  // is added.
  LPARAM lParam = 1 | (static_cast<LPARAM>(scancode & 0xFF) << 16);
  // Bit 24 marks an extended key. It is what separates right Control (0x11D) from left Control
  // (0x1D), whose messages carry the same virtual key.
  if (scancode & 0x100) lParam |= 0x01000000;
  // Bits 30 and 31 say that the key was down before and is now going up, as in a real key-up
  // message. Releasing scan code 0x1E gives 0xC01E0001.
  if (release) lParam |= static_cast<LPARAM>(0xC0000000u);
  return lParam;
}

// Queues one key message and derives the release bits from the message kind, so the two cannot
// disagree. Nothing is logged until the next vornPollEvents.
static void postKey(VornWindow *window, UINT message, WPARAM vk, int scancode) {
  bool release = message == WM_KEYUP || message == WM_SYSKEYUP;
  PostMessageW(handleOf(window), message, vk, keyLParam(scancode, release));
}

// Builds one keyboard event for SendInput. With a time of 0 the system supplies the time stamp;
// the AltGr test passes its own because two events must share one.
static INPUT keyInput(WORD vk, WORD scan, bool extended, bool release, DWORD time = 0) {
  INPUT input;
  ZeroMemory(&input, sizeof input);
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  // Without the scan-code flag, SendInput takes the key from wVk and merely carries wScan along,
  // so both have to be filled in to match.
  input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
  input.ki.time = time;
  return input;
}

// Injects the whole batch in a single call, so no other input can slip in between, for example
// between the Control and the Alt that make up AltGr.
static void send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// ---- Keys -----------------------------------------------------------------------------------

TEST(scan_codes_map_to_keys_and_repeats_are_reported) {
  VornWindow *window = startWithWindow();
  // vornTerminate returns nothing, so this one statement both cleans up and leaves the test.
  if (!window) return vornTerminate();
  // The pump translates posted key messages into characters too; only keys matter here.
  vornSetCharCallback(window, nullptr);
  vornSetCharModsCallback(window, nullptr);
  struct Row {
    WPARAM vk;
    int scancode;
    const char *events;
  };
  // The expected lines hold key, scan code, action (1 press, 0 release) and modifiers. The two
  // VK_CONTROL rows differ only in the extended bit, yet must give keys 341 and 345. Scan code
  // 0x7F has no key, so it is reported as -1 with its scan code intact.
  static const Row rows[] = {
      {'A', 0x1E, "key 65 0x1e 1 0\nkey 65 0x1e 0 0\n"},
      {VK_ESCAPE, 0x01, "key 256 0x1 1 0\nkey 256 0x1 0 0\n"},
      {VK_LEFT, 0x14B, "key 263 0x14b 1 0\nkey 263 0x14b 0 0\n"},
      {VK_RETURN, 0x11C, "key 335 0x11c 1 0\nkey 335 0x11c 0 0\n"},
      {VK_CONTROL, 0x1D, "key 341 0x1d 1 0\nkey 341 0x1d 0 0\n"},
      {VK_CONTROL, 0x11D, "key 345 0x11d 1 0\nkey 345 0x11d 0 0\n"},
      {VK_RWIN, 0x15C, "key 347 0x15c 1 0\nkey 347 0x15c 0 0\n"},
      {0xFF, 0x7F, "key -1 0x7f 1 0\nkey -1 0x7f 0 0\n"},
  };
  for (const Row &row : rows) {
    postKey(window, WM_KEYDOWN, row.vk, row.scancode);
    postKey(window, WM_KEYUP, row.vk, row.scancode);
    // Polling inside the loop keeps the rows apart, so a mismatch names the scan code that caused
    // it.
    vornPollEvents();
    std::string events = takeEvents();
    CHECK_MSG(events == row.events, "scan code %#x gave %s", row.scancode, events.c_str());
  }
  // Two presses with no release between them: the second must be reported with action 2, a repeat.
  postKey(window, WM_KEYDOWN, 'Q', 0x10);
  postKey(window, WM_KEYDOWN, 'Q', 0x10);
  vornPollEvents();
  CHECK_EVENTS("key 81 0x10 1 0\nkey 81 0x10 2 0\n");
  // The repeat is an event only; the stored state stays a plain press.
  CHECK_EQ(vornGetKey(window, VORN_KEY_Q), VORN_PRESS);
  vornTerminate();
}

TEST(shift_releases_both_and_the_pump_releases_a_shift_that_is_up) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  postKey(window, WM_KEYDOWN, VK_SHIFT, 0x2A);
  postKey(window, WM_KEYDOWN, VK_SHIFT, 0x36);
  // One key-up message ends both Shifts. Both releases therefore carry the scan code of that
  // message, 0x36, even the one for key 340, which was pressed with 0x2A.
  postKey(window, WM_KEYUP, VK_SHIFT, 0x36);
  vornPollEvents();
  CHECK_EVENTS("key 340 0x2a 1 0\nkey 344 0x36 1 0\nkey 340 0x36 0 0\nkey 344 0x36 0 0\n");

  // A posted press leaves the physical key up: the pump's own check releases it.
  postKey(window, WM_KEYDOWN, VK_SHIFT, 0x36);
  vornPollEvents();
  // The scan code 0 in the release shows where it came from: no message was involved, whereas a
  // release by message would have carried 0x36.
  CHECK_EVENTS("key 344 0x36 1 0\nkey 344 0 0 0\n");
  vornTerminate();
}

TEST(print_screen_release_is_a_press_and_a_release) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  // Only a key-up is posted, because Windows sends no key-down for Print Screen. The press in the
  // log has to be made up from the release.
  postKey(window, WM_KEYUP, VK_SNAPSHOT, 0x137);
  vornPollEvents();
  CHECK_EVENTS("key 283 0x137 1 0\nkey 283 0x137 0 0\n");
  vornTerminate();
}

TEST(altgr_control_is_dropped_and_injected_modifiers_are_reported) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  // AltGr: left Control and right Alt with one time stamp.
  DWORD time = GetTickCount();
  // The order matters as well as the time: Control comes first, and the right Alt right behind it
  // with the same stamp marks it as part of AltGr. The extended flag turns scan code 0x38 into
  // 0x138.
  send({keyInput(VK_LCONTROL, 0x1D, false, false, time), keyInput(VK_RMENU, 0x38, true, false, time)});
  vornPollEvents();
  // The releases need a shared stamp too, or the release of Control would be reported without its
  // press.
  send({keyInput(VK_LCONTROL, 0x1D, false, true, time + 1),
        keyInput(VK_RMENU, 0x38, true, true, time + 1)});
  vornPollEvents();
  std::string events = takeEvents();
  // Searching for the bare key number covers both press and release of left Control. The Alt
  // searches stop before the modifiers, so this test does not fix their value.
  CHECK_MSG(events.find("key 341") == std::string::npos, "%s", events.c_str());
  CHECK_MSG(events.find("key 346 0x138 1") != std::string::npos, "%s", events.c_str());
  CHECK_MSG(events.find("key 346 0x138 0") != std::string::npos, "%s", events.c_str());

  // Shift+A: the key and its character carry the shift bit; the text is the shifted letter.
  send({keyInput(VK_LSHIFT, 0x2A, false, false), keyInput('A', 0x1E, false, false),
        keyInput('A', 0x1E, false, true), keyInput(VK_LSHIFT, 0x2A, false, true)});
  vornPollEvents();
  // Modifiers are read after the key has changed state: pressing Shift already shows bit 1, and
  // releasing it shows 0. The character follows the key press, with charmods ahead of char.
  CHECK_EVENTS("key 340 0x2a 1 1\nkey 65 0x1e 1 1\ncharmods 0x41 1\nchar 0x41\n"
               "key 65 0x1e 0 1\nkey 340 0x2a 0 0\n");
  vornTerminate();
}

// ---- Characters -----------------------------------------------------------------------------

TEST(characters_combine_surrogate_pairs_and_alt_characters_are_no_text) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  HWND handle = handleOf(window);
  // The halves arrive as separate messages, so the first must be kept until the second comes:
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Unit 3 is a control character and leaves no line in
  // the log.
  for (WPARAM unit : {WPARAM('a'), WPARAM(3), WPARAM(0xD83D), WPARAM(0xDE00), WPARAM(0xDE01)})
    PostMessageW(handle, WM_CHAR, unit, 1);
  // A system character reaches the charmods callback but not the char callback. Its modifiers are
  // 0 because the message was posted without Alt being held.
  PostMessageW(handle, WM_SYSCHAR, 'x', 1);
  // WM_UNICHAR carries a whole code point, so 0x1F601 needs no surrogate pair.
  PostMessageW(handle, WM_UNICHAR, 0x1F601, 1);
  vornPollEvents();
  // A lone second half (0xDE01) is no character.
  CHECK_EVENTS("charmods 0x61 0\nchar 0x61\ncharmods 0x1f600 0\nchar 0x1f600\n"
               "charmods 0x78 0\ncharmods 0x1f601 0\nchar 0x1f601\n");
  // UNICODE_NOCHAR is no character but the question whether the window accepts WM_UNICHAR; TRUE is
  // the answer that says yes.
  CHECK_EQ(SendMessageW(handle, WM_UNICHAR, UNICODE_NOCHAR, 0), TRUE);
  vornTerminate();
}

// ---- Mouse ----------------------------------------------------------------------------------

TEST(mouse_buttons_with_capture_and_sticky_state) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  HWND handle = handleOf(window);
  vornSetInputMode(window, VORN_STICKY_MOUSE_BUTTONS, VORN_TRUE);
  // SendMessage is used here because the return values are part of the test, and because capture
  // can be looked at between the two messages without a poll.
  CHECK_EQ(SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, 0), 0);
  // Capture keeps mouse messages coming when the pointer leaves the window during a drag, so the
  // release is not lost. It ends once the button is up again.
  CHECK(GetCapture() == handle);
  CHECK_EQ(SendMessageW(handle, WM_LBUTTONUP, 0, 0), 0);
  CHECK(GetCapture() == nullptr);
  SendMessageW(handle, WM_RBUTTONDOWN, 0, 0);
  SendMessageW(handle, WM_MBUTTONDOWN, 0, 0);
  // The high word names the extra button. These messages must return TRUE when handled, unlike the
  // left button messages above, which return 0.
  CHECK_EQ(SendMessageW(handle, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), 0), TRUE);
  CHECK_EQ(SendMessageW(handle, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON2), 0), TRUE);
  CHECK_EQ(SendMessageW(handle, WM_XBUTTONUP, MAKEWPARAM(0, 3), 0), TRUE);  // no such button
  CHECK_EVENTS("button 0 1 0\nbutton 0 0 0\nbutton 1 1 0\nbutton 2 1 0\nbutton 3 1 0\n"
               "button 4 1 0\n");
  // Left was pressed and released before this first query. Sticky mode reports the press once, and
  // the query uses it up, so the next line sees a release.
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_LEFT), VORN_PRESS);  // sticky
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_LEFT), VORN_RELEASE);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_5), VORN_PRESS);
  vornTerminate();
}

TEST(wheel_notches_scroll_by_one) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  HWND handle = handleOf(window);
  PostMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  // The distance is a signed value in the high word, 120 to a notch. -240 travels as 0xFF10 and
  // must be read back with its sign to give -2.
  PostMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
  // The horizontal wheel has its sign turned: +120 comes out as -1.
  PostMessageW(handle, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0);
  vornPollEvents();
  CHECK_EVENTS("scroll 0 1\nscroll 0 -2\nscroll -1 0\n");
  vornTerminate();
}

// The screen point of a client position of the window.
static POINT screenPoint(VornWindow *window, int x, int y) {
  POINT point = {x, y};
  ClientToScreen(handleOf(window), &point);
  return point;
}

TEST(cursor_motion_enter_and_leave) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  POINT inside = screenPoint(window, 60, 50);
  // This moves the real pointer, so the motion and the enter event both have to come through the
  // pump.
  SetCursorPos(inside.x, inside.y);
  vornPollEvents();
  CHECK(logged("cursor 60 50"));
  CHECK(logged("enter 1"));
  double x, y;
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 60 && y == 50);
  vornSetCursorPos(window, 70.9, 40.2);  // truncated toward zero
  POINT now;
  GetCursorPos(&now);
  // The fractions are cut off, not rounded: 70.9 becomes 70. Comparing in screen coordinates
  // checks the system pointer itself.
  POINT expected = screenPoint(window, 70, 40);
  CHECK(now.x == expected.x && now.y == expected.y);
  takeEvents();
  SetCursorPos(inside.x + 500, inside.y + 500);
  // The leave need not come with the first poll after the move, so the test pumps until it
  // appears.
  CHECK(pumpUntilLogged("enter 0"));
  vornTerminate();
}

// ---- Cursor modes ---------------------------------------------------------------------------

static RECT clientOnScreen(VornWindow *window) {
  // A client rectangle starts at 0,0, so its right and bottom can be converted as a point. Both
  // edges stay exclusive, as in the rectangle from GetClipCursor, and the two can be compared
  // directly.
  RECT client;
  GetClientRect(handleOf(window), &client);
  POINT topLeft = screenPoint(window, 0, 0), bottomRight = screenPoint(window, client.right,
                                                                         client.bottom);
  return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

TEST(disabled_cursor_is_confined_hidden_and_relative_and_comes_back_where_it_was) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  POINT start = screenPoint(window, 30, 20);
  SetCursorPos(start.x, start.y);
  vornPollEvents();
  takeEvents();

  vornSetInputMode(window, VORN_CURSOR, VORN_CURSOR_DISABLED);
  RECT clip, client = clientOnScreen(window);
  GetClipCursor(&clip);
  CHECK(EqualRect(&clip, &client));
  CHECK(GetCursor() == nullptr);
  POINT now;
  GetCursorPos(&now);
  // Half of the client area of 200 by 150: the disabled cursor is parked here, with room to move
  // in each direction.
  POINT centre = screenPoint(window, 100, 75);
  CHECK(now.x == centre.x && now.y == centre.y);
  double x, y;
  vornGetCursorPos(window, &x, &y);
  CHECK(x == 30 && y == 20);  // the virtual position starts where the cursor was

  // Moving the pointer to the centre may itself leave messages behind; they are drained before the
  // motion under test.
  vornPollEvents();
  takeEvents();
  // Motion counts from the centre: 103 - 100 = 3 and 73 - 75 = -2, added to the virtual position
  // 30,20 give 33,18.
  PostMessageW(handleOf(window), WM_MOUSEMOVE, 0, MAKELPARAM(103, 73));
  vornPollEvents();
  CHECK(logged("cursor 33 18"));
  GetCursorPos(&now);
  CHECK(now.x == centre.x && now.y == centre.y);  // parked at the centre again

  vornSetInputMode(window, VORN_CURSOR, VORN_CURSOR_NORMAL);
  GetClipCursor(&clip);
  CHECK(clip.left == 0 && clip.top == 0 && clip.right == GetSystemMetrics(SM_CXSCREEN));
  GetCursorPos(&now);
  // The pointer returns to where it was when the mode was switched on, not to the virtual position
  // 33,18.
  CHECK(now.x == start.x && now.y == start.y);
  CHECK(GetCursor() != nullptr);

  vornSetInputMode(window, VORN_CURSOR, VORN_CURSOR_HIDDEN);
  CHECK(GetCursor() == nullptr);
  GetClipCursor(&clip);
  // Hidden mode only takes the shape away; the pointer may still leave the window.
  CHECK(clip.right == GetSystemMetrics(SM_CXSCREEN));
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// ---- Cursors --------------------------------------------------------------------------------

TEST(custom_cursor_from_an_image_keeps_its_pixels_and_hot_spot) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  // The pointer has to be over the client area, or GetCursor would not show the window's own
  // cursor.
  POINT inside = screenPoint(window, 50, 50);
  SetCursorPos(inside.x, inside.y);
  vornPollEvents();

  constexpr int size = 16;
  unsigned char pixels[size * size * 4];
  for (int i = 0; i < size * size; i++) {
    // With 256 pixels, red takes a different value in each one, so swapped rows or columns would
    // be noticed.
    pixels[i * 4 + 0] = static_cast<unsigned char>(i);  // red
    pixels[i * 4 + 1] = 0x40;                            // green
    pixels[i * 4 + 2] = 0x80;                            // blue
    // Alpha switches between 255 and 254, which shows that it is carried over exactly and not
    // reduced to opaque or clear.
    pixels[i * 4 + 3] = static_cast<unsigned char>(255 - i % 2);
  }
  VornImage image = {size, size, pixels};
  VornCursor *cursor = vornCreateCursor(&image, 3, 5);
  CHECK(cursor != nullptr);
  vornSetCursor(window, cursor);
  HCURSOR shown = GetCursor();
  ICONINFO info;
  CHECK(GetIconInfo(shown, &info));
  CHECK(!info.fIcon && info.xHotspot == 3 && info.yHotspot == 5);

  BITMAPINFO format;
  ZeroMemory(&format, sizeof format);
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  // A negative height asks for the rows from top to bottom, the order of the source image.
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  DWORD words[size * size];
  HDC dc = GetDC(nullptr);
  CHECK_EQ(GetDIBits(dc, info.hbmColor, 0, size, words, &format, DIB_RGB_COLORS), size);
  ReleaseDC(nullptr, dc);
  for (int i = 0; i < size * size; i++) {
    // The words read as alpha, red, green, blue from the top byte down, while the image stores red
    // first. Pixel 1 must be 0xFE014080.
    DWORD expected = DWORD(255 - i % 2) << 24 | DWORD(i) << 16 | 0x40 << 8 | 0x80;
    CHECK_MSG(words[i] == expected, "pixel %d: %#lx", i, words[i]);
  }
  // GetIconInfo makes new bitmaps for the caller, who has to delete them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  // Destroying it puts the arrow back.
  vornDestroyCursor(cursor);
  // LoadCursor returns the same shared handle for a system cursor, so comparing handles is enough.
  CHECK(GetCursor() == LoadCursor(nullptr, IDC_ARROW));
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(standard_cursors_are_copies_of_the_system_shapes) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  struct Row {
    int shape;
    DWORD hotX, hotY;  // the system shapes told apart by their hot spots
  };
  static const Row rows[] = {
      {VORN_ARROW_CURSOR, 0, 0},   {VORN_IBEAM_CURSOR, 3, 9},    {VORN_CROSSHAIR_CURSOR, 15, 15},
      {VORN_HAND_CURSOR, 7, 0},    {VORN_HRESIZE_CURSOR, 10, 6}, {VORN_VRESIZE_CURSOR, 6, 9},
  };
  for (const Row &row : rows) {
    VornCursor *cursor = vornCreateStandardCursor(row.shape);
    CHECK_MSG(cursor != nullptr, "shape %#x", row.shape);
    if (!cursor) continue;
    // The first field after the list link is the native handle.
    HCURSOR handle = reinterpret_cast<HCURSOR *>(cursor)[1];
    ICONINFO info;
    CHECK(GetIconInfo(handle, &info));
    CHECK_MSG(info.xHotspot == row.hotX && info.yHotspot == row.hotY, "shape %#x: %lu,%lu",
              row.shape, info.xHotspot, info.yHotspot);
    // A handle other than the shared arrow shows that Vorn owns a copy, which it can destroy
    // without touching the system's cursor.
    CHECK(handle != LoadCursor(nullptr, IDC_ARROW));
    vornDestroyCursor(cursor);
  }
  CHECK_EQ(errorLog().count, 0);
  // One value below the first shape and one above the last; each gets a new watch so that its
  // single error is counted alone.
  for (int shape : {VORN_ARROW_CURSOR - 1, VORN_VRESIZE_CURSOR + 1}) {
    watchErrors();
    CHECK(vornCreateStandardCursor(shape) == nullptr);
    CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid standard cursor"));
  }
  vornTerminate();
}

// ---- Clipboard ------------------------------------------------------------------------------

TEST(clipboard_round_trip_in_utf8) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  // The literal is split before the e because it is a hexadecimal digit and would otherwise be
  // read as part of the escape \x9F.
  const char *text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80";  // Grüße ✓ 😀
  vornSetClipboardString(window, text);
  CHECK_STREQ(vornGetClipboardString(window), text);
  // Other programs see UTF-16.
  OpenClipboard(nullptr);
  auto *wide = static_cast<const wchar_t *>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  CHECK(wide && std::wcscmp(wide, L"Gr\u00FC\u00DFe \u2713 \U0001F600") == 0);
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  // Emptying the clipboard sets up the next check, where there is no text left to convert.
  EmptyClipboard();
  CloseClipboard();
  CHECK_EQ(errorLog().count, 0);

  CHECK(vornGetClipboardString(window) == nullptr);
  CHECK(reportedOnce(VORN_FORMAT_UNAVAILABLE, "Win32: Failed to convert clipboard to string"));

  // While another window holds the clipboard open, neither direction gets in.
  VornWindow *other = openWindow();
  // The clipboard is opened in the name of another window, so opening it for the first one fails
  // even within the same thread.
  OpenClipboard(handleOf(other));
  watchErrors();
  vornSetClipboardString(window, "x");
  CHECK(reportedOnce(VORN_PLATFORM_ERROR, "Win32: Failed to open clipboard"));
  watchErrors();
  CHECK(vornGetClipboardString(window) == nullptr);
  CHECK(reportedOnce(VORN_PLATFORM_ERROR, "Win32: Failed to open clipboard"));
  CloseClipboard();
  vornTerminate();
}

// ---- Dropped files --------------------------------------------------------------------------

// A drop handle as the shell makes it: the header, then the wide paths, each terminated, and
// one more terminator.
static HGLOBAL craftDrop(std::initializer_list<const wchar_t *> paths, POINT point) {
  // The count starts at 1 for the terminator that ends the list. The two 13-character paths used
  // below need 1 + 14 + 14 = 29 characters.
  size_t characters = 1;
  for (const wchar_t *path : paths) characters += std::wcslen(path) + 1;
  HGLOBAL memory =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  auto *header = static_cast<DROPFILES *>(GlobalLock(memory));
  // The offset of the list in bytes from the start of the header; it must agree with the place
  // where the paths are written below.
  header->pFiles = sizeof(DROPFILES);
  header->pt = point;
  header->fWide = TRUE;
  auto *cursor = reinterpret_cast<wchar_t *>(header + 1);
  for (const wchar_t *path : paths) {
    std::wcscpy(cursor, path);
    // The extra 1 steps over the terminator just copied. The one that closes the list is not
    // written: the zeroed memory supplies it.
    cursor += std::wcslen(path) + 1;
  }
  GlobalUnlock(memory);
  return memory;
}

TEST(dropped_files_arrive_as_utf8_paths_after_the_drop_point) {
  VornWindow *window = startWithWindow();
  if (!window) return vornTerminate();
  HGLOBAL drop = craftDrop({L"C:\\data\\a.txt", L"C:\\d\u00E9j\u00E0\\\u6F22.txt"}, POINT{12, 34});
  PostMessageW(handleOf(window), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  vornPollEvents();
  std::string events = takeEvents();
  // Both lines are searched for as one string, which proves that the drop point comes directly
  // before the drop. Other events may stand around them.
  CHECK_MSG(events.find("cursor 12 34\ndrop 2 C:\\data\\a.txt C:\\d\xC3\xA9j\xC3\xA0\\\xE6\xBC\xA2.txt\n") !=
                std::string::npos,
            "%s", events.c_str());
  vornTerminate();
}

HARNESS_MAIN()
