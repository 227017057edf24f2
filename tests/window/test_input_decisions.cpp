// The portable input and window-event decisions, driven directly through the event entry
// points on windows that have no native window: key and button states with the sticky modes,
// input modes, character filtering, focus loss and close requests. Built against the Win32
// back end (run under Wine) and natively against the stand-in back end (standin/), where they
// run under the sanitizers too.
#include "detached_window.h"

// ---- Keys and buttons -----------------------------------------------------------------------

TEST(second_press_is_a_repeat_and_a_release_of_a_key_that_is_up_is_dropped) {
  start();
  // detachedWindow empties the log, which outlives each test, as its last step, so the expected
  // string below holds only the events that this test sends.
  VornWindow *window = detachedWindow();
  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, VORN_MOD_SHIFT);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, 0);
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_PRESS);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  // Each line gives key, scan code, action and modifiers. The second press comes out as action 2,
  // and the second release leaves no line because the key is already up.
  CHECK_STREQ(eventLog().c_str(), "key 65 30 1 1\nkey 65 30 2 0\nkey 65 30 0 0\n");
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_RELEASE);
  vornTerminate();
}

TEST(keys_without_a_code_reach_the_host_and_have_no_state) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputKey(window, VORN_KEY_UNKNOWN, 0x7F, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_UNKNOWN, 0x7F, VORN_RELEASE, 0);
  // With VORN_KEY_LAST at 348, this code lies one past the last key. Its release still reaches the
  // callback, as there is no stored state that could show the key to be up.
  _vornInputKey(window, VORN_KEY_LAST + 1, 0, VORN_RELEASE, 0);
  CHECK_STREQ(eventLog().c_str(), "key -1 127 1 0\nkey -1 127 0 0\nkey 349 0 0 0\n");
  // Neither -1 nor 349 may serve as an index into keys. The window starts zeroed, so a press
  // stored in some slot by mistake would show here.
  for (int state : window->keys) CHECK_EQ(state, VORN_RELEASE);
  CHECK_EQ(vornGetKey(window, VORN_KEY_UNKNOWN), VORN_RELEASE);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid key"));
  vornTerminate();
}

TEST(sticky_modes_hold_a_release_for_one_query_and_forget_it_when_turned_off) {
  start();
  VornWindow *window = detachedWindow();
  vornSetInputMode(window, VORN_STICKY_KEYS, 7);
  vornSetInputMode(window, VORN_STICKY_MOUSE_BUTTONS, VORN_TRUE);
  CHECK_EQ(vornGetInputMode(window, VORN_STICKY_KEYS), 1);
  CHECK_EQ(vornGetInputMode(window, VORN_STICKY_MOUSE_BUTTONS), 1);

  _vornInputKey(window, VORN_KEY_A, 30, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_A, 30, VORN_RELEASE, 0);
  // The release has already come in, yet the first query still answers press. That query uses up
  // the held release, so the second one answers release.
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_PRESS);
  CHECK_EQ(vornGetKey(window, VORN_KEY_A), VORN_RELEASE);

  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_RIGHT, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_RIGHT, VORN_RELEASE, 0);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_RIGHT), VORN_PRESS);
  CHECK_EQ(vornGetMouseButton(window, VORN_MOUSE_BUTTON_RIGHT), VORN_RELEASE);

  // Pending sticky releases vanish when their mode goes off.
  _vornInputKey(window, VORN_KEY_B, 48, VORN_PRESS, 0);
  // No query follows this release, so B is still held as pressed when the mode is switched off
  // below.
  _vornInputKey(window, VORN_KEY_B, 48, VORN_RELEASE, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LEFT, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LEFT, VORN_RELEASE, 0);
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
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LAST + 1, VORN_PRESS, 0);
  _vornInputMouseClick(window, -1, VORN_PRESS, 0);
  _vornInputMouseClick(window, VORN_MOUSE_BUTTON_LAST, VORN_PRESS, VORN_MOD_ALT);
  CHECK_STREQ(eventLog().c_str(), "button 7 1 4\n");
  // The events above are dropped in silence; it is this query that raises the error, with release
  // as its answer.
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
  CHECK_EQ(vornGetInputMode(window, VORN_CURSOR), VORN_CURSOR_NORMAL);
  vornTerminate();
}

// ---- Characters -----------------------------------------------------------------------------

TEST(control_characters_are_dropped_and_alt_characters_are_no_text) {
  start();
  VornWindow *window = detachedWindow();
  // The samples take the ends of both dropped ranges, 0 to 31 and 127 to 159. The last argument is
  // 1, so it is the filter that silences them and not the flag for plain text.
  for (unsigned int control : {0u, 10u, 31u, 127u, 150u, 159u}) _vornInputChar(window, control, 0, 1);
  CHECK_STREQ(eventLog().c_str(), "");
  _vornInputChar(window, 160, VORN_MOD_SHIFT, 1);
  _vornInputChar(window, 0x1F600, 0, 1);
  _vornInputChar(window, 'x', VORN_MOD_ALT, 0);
  // 160 is the first character past the upper range. Where the last argument is 1, charmods comes
  // first and char follows; with 0, as for x (120), only charmods is called.
  CHECK_STREQ(eventLog().c_str(), "charmods 160 1\nchar 160\ncharmods 128512 0\nchar 128512\n"
                                 "charmods 120 4\n");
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
  // Turned on only after A went down: A is simply held, while the release of Z below is kept
  // pending for a query.
  vornSetInputMode(window, VORN_STICKY_KEYS, VORN_TRUE);
  _vornInputKey(window, VORN_KEY_Z, 44, VORN_PRESS, 0);
  _vornInputKey(window, VORN_KEY_Z, 44, VORN_RELEASE, 0);
  eventLog().clear();

  _vornInputWindowFocus(window, VORN_FALSE);
  CHECK(_vorn.focusedWindow == nullptr);
  // The focus callback runs first, then the key and the button are released. Those releases carry
  // no modifiers, and the key has scan code 0 although A was pressed with 30. Z sends nothing,
  // since its release was already reported.
  CHECK_STREQ(eventLog().c_str(), "focus 0\nkey 65 0 0 0\nbutton 2 0 0\n");
  CHECK_EQ(vornGetKey(window, VORN_KEY_Z), VORN_PRESS);  // still pending
  vornTerminate();
}

static void vetoClose(VornWindow *window) { vornSetWindowShouldClose(window, 0); }

TEST(close_request_sets_the_flag_before_the_callback_which_may_clear_it) {
  start();
  VornWindow *window = detachedWindow();
  _vornInputWindowCloseRequest(window);
  CHECK_EQ(vornWindowShouldClose(window), 1);
  CHECK_STREQ(eventLog().c_str(), "close\n");
  vornSetWindowShouldClose(window, 0x100);  // only the low byte is kept
  CHECK_EQ(vornWindowShouldClose(window), 0);
  vornSetWindowCloseCallback(window, vetoClose);
  _vornInputWindowCloseRequest(window);
  // Were the flag set after the callback, the veto would be overwritten and this would read 1.
  CHECK_EQ(vornWindowShouldClose(window), 0);
  vornTerminate();
}

HARNESS_MAIN()
