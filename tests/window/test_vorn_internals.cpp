// Vorn's internals, linked statically: the hint store, the error formatter, the pure
// decisions about video modes, gamma and joystick values, full-screen mode changes and
// monitor changes under Wine, the per-thread context slot and window teardown.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vorn_errors.h"
#include "win32/win32_platform.h"

// ---- Hint store -----------------------------------------------------------------------------

struct HintRow {
  int hint;
  // A lambda without captures converts to this plain function pointer. The readers cast bool
  // fields to int so that one type serves the whole table.
  int (*read)(const VornHintStore &);
  int defaultValue;
  int setTo, stored;  // vornWindowHint(hint, setTo) stores `stored`
};

// Switches are set to odd values such as 5, -1 or 256 and must be stored as 1; 256 would turn into
// 0 if only its low byte were kept. Numbers are stored as given, even -1 bits or the robustness
// value 77, so setting a hint does not check them.
static const HintRow hintRows[] = {
    {VORN_FOCUSED, [](const VornHintStore &h) { return int(h.window.focused); }, 1, 5, 1},
    {VORN_RESIZABLE, [](const VornHintStore &h) { return int(h.window.resizable); }, 1, 5, 1},
    {VORN_VISIBLE, [](const VornHintStore &h) { return int(h.window.visible); }, 1, 0, 0},
    {VORN_DECORATED, [](const VornHintStore &h) { return int(h.window.decorated); }, 1, -1, 1},
    {VORN_AUTO_ICONIFY, [](const VornHintStore &h) { return int(h.window.autoIconify); }, 1, 0,
     0},
    {VORN_FLOATING, [](const VornHintStore &h) { return int(h.window.floating); }, 0, 256, 1},
    {VORN_RED_BITS, [](const VornHintStore &h) { return h.framebuffer.redBits; }, 8, 5, 5},
    {VORN_GREEN_BITS, [](const VornHintStore &h) { return h.framebuffer.greenBits; }, 8, 6, 6},
    {VORN_BLUE_BITS, [](const VornHintStore &h) { return h.framebuffer.blueBits; }, 8, -1, -1},
    {VORN_ALPHA_BITS, [](const VornHintStore &h) { return h.framebuffer.alphaBits; }, 8, 0, 0},
    {VORN_DEPTH_BITS, [](const VornHintStore &h) { return h.framebuffer.depthBits; }, 24, 32,
     32},
    {VORN_STENCIL_BITS, [](const VornHintStore &h) { return h.framebuffer.stencilBits; }, 8, 1,
     1},
    {VORN_ACCUM_RED_BITS, [](const VornHintStore &h) { return h.framebuffer.accumRedBits; }, 0,
     16, 16},
    {VORN_ACCUM_GREEN_BITS, [](const VornHintStore &h) { return h.framebuffer.accumGreenBits; },
     0, 16, 16},
    {VORN_ACCUM_BLUE_BITS, [](const VornHintStore &h) { return h.framebuffer.accumBlueBits; },
     0, 16, 16},
    {VORN_ACCUM_ALPHA_BITS, [](const VornHintStore &h) { return h.framebuffer.accumAlphaBits; },
     0, 16, 16},
    {VORN_AUX_BUFFERS, [](const VornHintStore &h) { return h.framebuffer.auxBuffers; }, 0, 2, 2},
    {VORN_STEREO, [](const VornHintStore &h) { return h.framebuffer.stereo; }, 0, 7, 1},
    {VORN_SAMPLES, [](const VornHintStore &h) { return h.framebuffer.samples; }, 0, 4, 4},
    {VORN_SRGB_CAPABLE, [](const VornHintStore &h) { return h.framebuffer.sRGB; }, 0, 9, 1},
    {VORN_REFRESH_RATE, [](const VornHintStore &h) { return h.refreshRate; }, VORN_DONT_CARE, 60,
     60},
    {VORN_DOUBLEBUFFER, [](const VornHintStore &h) { return h.framebuffer.doublebuffer; }, 1, 0,
     0},
    {VORN_CLIENT_API, [](const VornHintStore &h) { return h.context.api; }, VORN_OPENGL_API,
     VORN_OPENGL_ES_API, VORN_OPENGL_ES_API},
    {VORN_CONTEXT_VERSION_MAJOR, [](const VornHintStore &h) { return h.context.major; }, 1, 3, 3},
    {VORN_CONTEXT_VERSION_MINOR, [](const VornHintStore &h) { return h.context.minor; }, 0, 3, 3},
    {VORN_CONTEXT_ROBUSTNESS, [](const VornHintStore &h) { return h.context.robustness; },
     VORN_NO_ROBUSTNESS, 77, 77},
    {VORN_OPENGL_FORWARD_COMPAT, [](const VornHintStore &h) { return int(h.context.forward); },
     0, 3, 1},
    {VORN_OPENGL_DEBUG_CONTEXT, [](const VornHintStore &h) { return int(h.context.debug); }, 0,
     -3, 1},
    {VORN_OPENGL_PROFILE, [](const VornHintStore &h) { return h.context.profile; },
     VORN_OPENGL_ANY_PROFILE, VORN_OPENGL_CORE_PROFILE, VORN_OPENGL_CORE_PROFILE},
    {VORN_CONTEXT_RELEASE_BEHAVIOR, [](const VornHintStore &h) { return h.context.release; },
     VORN_ANY_RELEASE_BEHAVIOR, VORN_RELEASE_BEHAVIOR_NONE, VORN_RELEASE_BEHAVIOR_NONE},
};

// Goes through the whole table even after a mismatch, so one run names each hint that is wrong,
// and returns the combined result.
static bool hintsAreDefaults(const VornHintStore &hints) {
  bool all = true;
  for (const HintRow &row : hintRows) {
    bool same = row.read(hints) == row.defaultValue;
    CHECK_MSG(same, "hint %#x is %d", row.hint, row.read(hints));
    all = all && same;
  }
  // The fields that creation fills from its arguments stay clear.
  return all && hints.window.width == 0 && hints.window.title == nullptr &&
         hints.window.monitor == nullptr && hints.context.share == nullptr &&
         hints.framebuffer.handle == 0;
}

TEST(hints_start_at_their_defaults_and_store_values_as_the_table_says) {
  // The watch begins before vornInit, so an error during start-up would also fail the count below.
  watchErrors();
  CHECK_EQ(vornInit(), VORN_TRUE);
  CHECK(hintsAreDefaults(_vorn.hints));
  for (const HintRow &row : hintRows) {
    // Values pile up from row to row, and each is read back right after it is set. The reset
    // further down therefore starts from a store full of changed values.
    vornWindowHint(row.hint, row.setTo);
    CHECK_MSG(row.read(_vorn.hints) == row.stored, "hint %#x stored %d", row.hint,
              row.read(_vorn.hints));
  }
  CHECK_EQ(errorLog().count, 0);
  vornDefaultWindowHints();
  CHECK(hintsAreDefaults(_vorn.hints));
  vornTerminate();
}

TEST(unknown_hint_changes_nothing) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  // Comparing the whole store as bytes also catches changes in fields that have no row in the
  // table.
  VornHintStore before = _vorn.hints;
  watchErrors();
  vornWindowHint(VORN_ICONIFIED, 0);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid window hint"));
  CHECK(std::memcmp(&before, &_vorn.hints, sizeof before) == 0);
  vornTerminate();
}

// ---- Error reports --------------------------------------------------------------------------

TEST(fixed_descriptions_of_the_error_codes) {
  // The first and last codes match none of the named ones and must give the fallback text. The
  // library is not initialized in this test, so errors can be reported before vornInit.
  const struct {
    int code;
    const char *text;
  } rows[] = {
      {VORN_NOT_INITIALIZED, "The Vorn library is not initialized"},
      {VORN_NO_CURRENT_CONTEXT, "There is no current context"},
      {VORN_INVALID_ENUM, "Invalid argument for enum parameter"},
      {VORN_INVALID_VALUE, "Invalid value for parameter"},
      {VORN_OUT_OF_MEMORY, "Out of memory"},
      {VORN_API_UNAVAILABLE, "The requested client API is unavailable"},
      {VORN_VERSION_UNAVAILABLE, "The requested client API version is unavailable"},
      {VORN_PLATFORM_ERROR, "A platform-specific error occurred"},
      {VORN_FORMAT_UNAVAILABLE, "The requested format is unavailable"},
      {0x10000, "ERROR: UNKNOWN ERROR TOKEN PASSED TO vornErrorString"},
      {0x1000A, "ERROR: UNKNOWN ERROR TOKEN PASSED TO vornErrorString"},
  };
  for (const auto &row : rows) {
    watchErrors();
    // A null format selects the fixed description of the code.
    _vornInputError(row.code, nullptr);
    CHECK_MSG(reportedOnce(row.code, row.text), "code %#x: \"%s\"", row.code,
              errorLog().text.c_str());
  }
}

TEST(formatted_reports_are_cut_at_8191_characters) {
  std::string longText(9000, 'x');
  // Index 8190 is the 8191st character, the last one that is kept. The y there shows that the cut
  // falls exactly behind it, with the rest of the 9000 dropped.
  longText[8190] = 'y';
  watchErrors();
  _vornInputError(VORN_PLATFORM_ERROR, "%s", longText.c_str());
  CHECK_EQ(errorLog().text.size(), 8191u);
  CHECK(errorLog().text.back() == 'y');
  watchErrors();
  _vornInputError(VORN_PLATFORM_ERROR, "WGL: Failed to retrieve pixel format attribute %i", 42);
  CHECK(reportedOnce(VORN_PLATFORM_ERROR, "WGL: Failed to retrieve pixel format attribute 42"));
}

// ---- Video modes ----------------------------------------------------------------------------

static VornVideoMode mode(int w, int h, int r, int g, int b, int rate) {
  return VornVideoMode{w, h, r, g, b, rate};
}

static bool sameMode(const VornVideoMode &a, const VornVideoMode &b) {
  // Compares the refresh rate and both sides exactly. _vornCompareVideoModes would not do, since
  // it treats 800 by 600 and 600 by 800 as equal.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(modes_sort_by_depth_then_area_then_rate) {
  VornVideoMode modes[] = {mode(1024, 768, 8, 8, 8, 60), mode(1920, 1080, 5, 6, 5, 60),
                           mode(800, 600, 8, 8, 8, 75), mode(800, 600, 8, 8, 8, 60)};
  std::qsort(modes, 4, sizeof *modes, [](const void *a, const void *b) {
    return _vornCompareVideoModes(static_cast<const VornVideoMode *>(a),
                                  static_cast<const VornVideoMode *>(b));
  });
  // Depth counts first: 5 + 6 + 5 = 16 bits sort ahead of 24, although this mode has the largest
  // area.
  CHECK(sameMode(modes[0], mode(1920, 1080, 5, 6, 5, 60)));
  CHECK(sameMode(modes[1], mode(800, 600, 8, 8, 8, 60)));
  // Same depth and the same area of 480000, so the rate decides, 60 before 75. The mode of 1024 by
  // 768 has 786432 pixels and comes last.
  CHECK(sameMode(modes[2], mode(800, 600, 8, 8, 8, 75)));
  CHECK(sameMode(modes[3], mode(1024, 768, 8, 8, 8, 60)));
  // Equal area at the same depth and rate counts as the same mode.
  VornVideoMode wide = mode(800, 600, 8, 8, 8, 60), tall = mode(600, 800, 8, 8, 8, 60);
  CHECK_EQ(_vornCompareVideoModes(&wide, &tall), 0);
}

// A monitor whose mode cache is already filled, so choosing needs no back end.
static VornMonitor *monitorWithModes(const VornVideoMode *modes, int count) {
  VornMonitor *monitor = _vornAllocMonitor("test", 0, 0);
  // The modes are copied to the heap because they belong to the monitor from here on; the test
  // gives the whole object to _vornFreeMonitor.
  monitor->modes = static_cast<VornVideoMode *>(std::malloc(sizeof *modes * count));
  std::memcpy(monitor->modes, modes, sizeof *modes * count);
  monitor->modeCount = count;
  return monitor;
}

TEST(closest_mode_prefers_colour_then_size_then_rate) {
  // The order is part of the test: expected results are indices into this array, and on a tie the
  // earlier entry wins.
  const VornVideoMode modes[] = {mode(1024, 768, 5, 6, 5, 60), mode(800, 600, 8, 8, 8, 60),
                                 mode(1024, 768, 8, 8, 8, 60), mode(1024, 768, 8, 8, 8, 75),
                                 mode(1280, 1024, 8, 8, 8, 60)};
  // For 1000 by 700 the distances are 24² + 68² = 5200 to 1024 by 768, 50000 to 800 by 600 and
  // 183376 to 1280 by 1024. In the last row size beats rate: index 4 wins at 60, though index 3
  // offers the wanted 75.
  struct {
    VornVideoMode desired;
    int expected;
  } rows[] = {
      {mode(1024, 768, 8, 8, 8, VORN_DONT_CARE), 3},  // the highest rate wins
      {mode(1024, 768, 8, 8, 8, 60), 2},
      {mode(1000, 700, 8, 8, 8, 60), 2},  // least squared distance
      {mode(1024, 768, 5, 6, 5, 60), 0},
      {mode(1024, 768, VORN_DONT_CARE, VORN_DONT_CARE, VORN_DONT_CARE, 60), 0},  // first tie
      {mode(1280, 1024, 8, 8, 8, 75), 4},
  };
  VornMonitor *monitor = monitorWithModes(modes, 5);
  for (const auto &row : rows) {
    const VornVideoMode *chosen = _vornChooseVideoMode(monitor, &row.desired);
    // The result points into the monitor's own mode array, so subtracting its start gives the
    // index. The message shows -1 if nothing was chosen.
    CHECK_MSG(chosen == monitor->modes + row.expected, "wanted %dx%d %d/%d/%d %d, got index %d",
              row.desired.width, row.desired.height, row.desired.redBits, row.desired.greenBits,
              row.desired.blueBits, row.desired.refreshRate,
              chosen ? int(chosen - monitor->modes) : -1);
  }
  _vornFreeMonitor(monitor);
}

TEST(bit_depth_splits_into_channels) {
  // Bits that do not divide by three go to green first and then to red: 16 gives 5/6/5 and 8 gives
  // 3/3/2. A depth of 32 counts as 24.
  const int rows[][4] = {{16, 5, 6, 5}, {15, 5, 5, 5}, {24, 8, 8, 8}, {32, 8, 8, 8},
                         {8, 3, 3, 2},  {30, 10, 10, 10}};
  for (const auto &row : rows) {
    int r = 0, g = 0, b = 0;
    _vornSplitBPP(row[0], &r, &g, &b);
    CHECK_MSG(r == row[1] && g == row[2] && b == row[3], "%d bpp gave %d/%d/%d", row[0], r, g,
              b);
  }
}

TEST(mode_changes_ask_for_15_to_23_bits_as_is_and_for_32_otherwise) {
  // The sums lie at the edges of the range: 15 and 23 are kept, while 24 and 8 become 32.
  const struct {
    VornVideoMode mode;
    int bpp;
  } rows[] = {{mode(1, 1, 5, 6, 5, 0), 16},
              {mode(1, 1, 5, 5, 5, 0), 15},
              {mode(1, 1, 8, 8, 7, 0), 23},
              {mode(1, 1, 8, 8, 8, 0), 32},
              {mode(1, 1, 3, 3, 2, 0), 32}};
  for (const auto &row : rows)
    CHECK_MSG(_vornBitsPerPixelOfMode(&row.mode) == row.bpp, "%d/%d/%d", row.mode.redBits,
              row.mode.greenBits, row.mode.blueBits);
}

// ---- Full-screen mode changes under Wine ----------------------------------------------------

static VornVideoMode currentMode(VornMonitor *monitor) {
  // Asks the back end directly, so the answer is what the system shows now and not a cached mode.
  VornVideoMode current;
  _vornPlatformGetVideoMode(monitor, &current);
  return current;
}

TEST(video_mode_change_and_restore) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  VornMonitor *primary = vornGetPrimaryMonitor();
  VornVideoMode desktop = currentMode(primary);

  // Asking for what is already shown changes nothing, so nothing is restored later.
  CHECK(_vornSetVideoMode(primary, &desktop));
  // The flag records that there is something to undo. It must stay clear here, or a later restore
  // would act on a change that was never made.
  CHECK_EQ(primary->win32.modeChanged, 0);

  // Size stays and the rate is left open, so only the colour depth differs. This needs a desktop
  // that is not already at 5/6/5, as the request would then change nothing.
  VornVideoMode wanted = mode(desktop.width, desktop.height, 5, 6, 5, VORN_DONT_CARE);
  CHECK(_vornSetVideoMode(primary, &wanted));
  CHECK_EQ(primary->win32.modeChanged, 1);
  VornVideoMode shown = currentMode(primary);
  CHECK(shown.redBits == 5 && shown.greenBits == 6 && shown.blueBits == 5);
  _vornRestoreVideoMode(primary);
  CHECK_EQ(primary->win32.modeChanged, 0);
  CHECK(sameMode(currentMode(primary), desktop));
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// ---- Monitor changes ------------------------------------------------------------------------

static int connections, disconnections;
static VornMonitor *lastReported;  // compared only while it is alive
// A copy of the name, because a monitor reported as gone cannot be looked at after the callback.
static std::string lastReportedName;

static void countMonitorEvents(VornMonitor *monitor, int event) {
  (event == VORN_CONNECTED ? connections : disconnections)++;
  lastReported = monitor;
  lastReportedName = monitor->name;
}

// Puts a monitor into the list without an event, growing the pointer array by one. The list then
// holds one that the system does not know.
static void appendToMonitorList(VornMonitor *monitor) {
  _vorn.monitors = static_cast<VornMonitor **>(
      std::realloc(_vorn.monitors, sizeof(VornMonitor *) * (_vorn.monitorCount + 1)));
  _vorn.monitors[_vorn.monitorCount++] = monitor;
}

TEST(monitor_change_keeps_known_monitors_and_reports_the_others) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  vornSetMonitorCallback(countMonitorEvents);
  VornMonitor *primary = vornGetPrimaryMonitor();
  int count = _vorn.monitorCount;

  // Counting starts after vornInit, so nothing from start-up is included.
  connections = disconnections = 0;
  _vornInputMonitorChange();
  CHECK(vornGetPrimaryMonitor() == primary);  // the same object survives
  CHECK(connections == 0 && disconnections == 0);

  // A monitor the system no longer lists is reported gone and taken from its window.
  VornMonitor *gone = _vornAllocMonitor("gone", 1, 1);
  // A display name that the system is not expected to have, so the next change finds no match for
  // this entry.
  std::wcscpy(gone->win32.displayName, L"\\\\.\\DISPLAY9\\Monitor0");
  appendToMonitorList(gone);
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  window->monitor = gone;
  // No window has been opened in this test, so setting the list head loses nothing.
  _vorn.windowListHead = window;
  _vornInputMonitorChange();
  CHECK(disconnections == 1 && connections == 0 && lastReportedName == "gone");
  // The window would otherwise keep pointing to a monitor that has been taken off the list.
  CHECK(window->monitor == nullptr);
  CHECK_EQ(_vorn.monitorCount, count);

  // A monitor that Vorn did not know yet is reported connected.
  disconnections = 0;
  // Freed behind Vorn's back and without an event, so the next change meets a real monitor that is
  // no longer in the list.
  _vornFreeMonitor(_vorn.monitors[0]);
  // The last entry fills the gap. With a single monitor the count simply falls to 0 and the list
  // is empty.
  _vorn.monitors[0] = _vorn.monitors[--_vorn.monitorCount];
  _vornInputMonitorChange();
  CHECK(connections == 1 && disconnections == 0);
  // The reconnected monitor is a new object, and the primary monitor has to be that one.
  CHECK(lastReported == vornGetPrimaryMonitor());
  vornTerminate();
  CHECK(_vorn.windowListHead == nullptr);  // the fake window went with the rest
}

// ---- Key table ------------------------------------------------------------------------------

TEST(key_table_maps_scan_codes_to_keys) {
  // Pairs of scan code and key, with 0x100 added for extended keys. The last row of three codes
  // must have no key.
  const int rows[][2] = {
      {0x001, VORN_KEY_ESCAPE}, {0x002, VORN_KEY_1}, {0x00A, VORN_KEY_9}, {0x00B, VORN_KEY_0},
      {0x01D, VORN_KEY_LEFT_CONTROL}, {0x11D, VORN_KEY_RIGHT_CONTROL}, {0x01E, VORN_KEY_A},
      {0x02A, VORN_KEY_LEFT_SHIFT}, {0x036, VORN_KEY_RIGHT_SHIFT}, {0x03B, VORN_KEY_F1},
      {0x044, VORN_KEY_F10}, {0x056, VORN_KEY_WORLD_2}, {0x057, VORN_KEY_F11},
      {0x064, VORN_KEY_F13}, {0x06E, VORN_KEY_F23}, {0x076, VORN_KEY_F24},
      {0x137, VORN_KEY_PRINT_SCREEN}, {0x145, VORN_KEY_NUM_LOCK}, {0x15D, VORN_KEY_MENU},
      {0x000, VORN_KEY_UNKNOWN}, {0x054, VORN_KEY_UNKNOWN}, {0x1FF, VORN_KEY_UNKNOWN},
  };
  CHECK_EQ(vornInit(), VORN_TRUE);
  for (const auto &row : rows)
    CHECK_MSG(_vorn.win32.keycodes[row[0]] == row[1], "scan code %#x gave %d", row[0],
              _vorn.win32.keycodes[row[0]]);
  int known = 0;
  // A comparison adds 1 or 0. The count catches mappings added or lost outside the sample above.
  for (int16_t key : _vorn.win32.keycodes) known += key != VORN_KEY_UNKNOWN;
  CHECK_EQ(known, 117);  // the whole table, and nothing else
  vornTerminate();
}

// ---- Gamma and joystick values --------------------------------------------------------------

TEST(gamma_ramp_of_an_exponent) {
  unsigned short ramp[VORN_GAMMA_RAMP_SIZE];
  _vornBuildGammaRamp(1.0f, ramp);
  bool linear = true;
  // An exponent of 1 must give a straight line, where 257 is the step that takes 255 exactly to
  // 65535.
  for (int i = 0; i < VORN_GAMMA_RAMP_SIZE; i++) linear = linear && ramp[i] == i * 257;
  CHECK(linear);
  _vornBuildGammaRamp(2.2f, ramp);
  CHECK(ramp[0] == 0 && ramp[255] == 65535);
  // The exponent is inverted, so 2.2 brightens: entry 128 rises from about 0.502 to about 0.731 of
  // full scale. Adding 0.5 before the cut to an integer rounds to the nearest value.
  CHECK_EQ(ramp[128], static_cast<int>(std::pow(128 / 255.0, 1 / 2.2f) * 65535 + 0.5));
}

TEST(joystick_axes_map_the_range_to_minus_one_plus_one) {
  CHECK(_vornJoystickAxisValue(0, 0, 65535) == -1.0f);
  CHECK(_vornJoystickAxisValue(65535, 0, 65535) == 1.0f);
  // With an odd span no integer lies exactly in the middle: 32767 gives about -0.000015, hence the
  // tolerance.
  CHECK(std::fabs(_vornJoystickAxisValue(32767, 0, 65535)) < 1e-4f);
  // The lower bound is taken off first: 150 is halfway from 100 to 200 and gives 0.
  CHECK(_vornJoystickAxisValue(150, 100, 200) == 0.0f);
}

TEST(hat_angles_give_directions) {
  // Angles are hundredths of a degree, clockwise from up, and the directions are bits: 4500 lies
  // between 1 and 2 and gives 3, 31500 between 8 and 1 and gives 9. A full turn of 36000 is out of
  // range and gives 0, like the centred value 0xFFFF.
  const unsigned rows[][2] = {{0, 1},     {4500, 3},  {9000, 2},  {13500, 6}, {18000, 4},
                              {22500, 12}, {27000, 8}, {31500, 9}, {36000, 0}, {0xFFFF, 0}};
  for (const auto &row : rows)
    CHECK_MSG(_vornHatDirections(row[0]) == row[1], "angle %u gave %u", row[0],
              _vornHatDirections(row[0]));
}

// ---- Current context and window teardown ----------------------------------------------------

static DWORD WINAPI readCurrentContext(void *result) {
  *static_cast<VornWindow **>(result) = vornGetCurrentContext();
  return 0;
}

TEST(current_context_is_per_thread_and_dropped_with_its_window) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  _vorn.windowListHead = window;
  // Fills the slot directly, so the test needs no real rendering context.
  _vornSetContextTLS(window);
  CHECK(vornGetCurrentContext() == window);

  // Starts out as the window and not as null, so the check below fails if the thread never writes
  // its answer.
  VornWindow *seenElsewhere = window;
  HANDLE thread = CreateThread(nullptr, 0, readCurrentContext, &seenElsewhere, 0, nullptr);
  // The thread writes into a local variable of this test, so it has to be finished before the
  // value is read.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK(seenElsewhere == nullptr);

  // Destroying the window that is current on this thread must clear the slot as well, or the next
  // query would return a freed window.
  vornDestroyWindow(window);
  CHECK(vornGetCurrentContext() == nullptr);
  CHECK(_vorn.windowListHead == nullptr);
  vornTerminate();
}

HARNESS_MAIN()
