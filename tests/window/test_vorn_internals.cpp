// Vorn's internals that involve the Win32 back end, linked statically: the bits per pixel of a
// mode change, full-screen mode changes and monitor changes under Wine, the key table, joystick
// values, the per-thread context slot and window teardown. (The portable decisions are in
// test_window_decisions.cpp.)
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vorn_errors.h"
#include "vorn_rows.h"
#include "win32/win32_platform.h"

// ---- Video modes ----------------------------------------------------------------------------

TEST(mode_changes_ask_for_15_to_23_bits_as_is_and_for_32_otherwise) {
  // The bit depth is the sum of the three channels: 5+6+5 gives 16 and 8+8+7 gives 23, both kept.
  // At 24 and at 8 (3+3+2) the result is 32.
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
  CHECK_EQ(primary->win32.modeChanged, 0);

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
// A copy, because a monitor reported gone is no longer there to be read once the change has been
// handled.
static std::string lastReportedName;

static void countMonitorEvents(VornMonitor *monitor, int event) {
  (event == VORN_CONNECTED ? connections : disconnections)++;
  lastReported = monitor;
  lastReportedName = monitor->name;
}

// Adds the monitor to Vorn's own list. realloc may move the array, so a pointer to it taken
// earlier is no longer usable.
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

  connections = disconnections = 0;
  _vornInputMonitorChange();
  CHECK(vornGetPrimaryMonitor() == primary);  // the same object survives
  CHECK(connections == 0 && disconnections == 0);

  // A monitor the system no longer lists is reported gone and taken from its window.
  VornMonitor *gone = _vornAllocMonitor("gone", 1, 1);
  // A display name that no attached monitor is expected to have, so that the next change takes
  // this one for gone.
  std::wcscpy(gone->win32.displayName, L"\\\\.\\DISPLAY9\\Monitor0");
  appendToMonitorList(gone);
  auto *window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
  // The window must lose this pointer when the monitor goes, or it would be left pointing at a
  // freed object.
  window->monitor = gone;
  _vorn.windowListHead = window;
  _vornInputMonitorChange();
  CHECK(disconnections == 1 && connections == 0 && lastReportedName == "gone");
  CHECK(window->monitor == nullptr);
  CHECK_EQ(_vorn.monitorCount, count);

  // A monitor that Vorn did not know yet is reported connected.
  disconnections = 0;
  // Makes Vorn forget its first monitor: the last entry moves into the free slot and the count
  // drops. With one monitor the count goes from 1 to 0 and the list is empty. From here on primary
  // may point at the freed object and must not be used.
  _vornFreeMonitor(_vorn.monitors[0]);
  _vorn.monitors[0] = _vorn.monitors[--_vorn.monitorCount];
  _vornInputMonitorChange();
  CHECK(connections == 1 && disconnections == 0);
  CHECK(lastReported == vornGetPrimaryMonitor());
  vornTerminate();
  CHECK(_vorn.windowListHead == nullptr);  // the fake window went with the rest
}

// ---- Key table ------------------------------------------------------------------------------

TEST(key_table_maps_scan_codes_to_keys) {
  // The index is the scan code, plus 0x100 for an extended key: 0x01D is the left control key and
  // 0x11D the right one. The last row holds codes that must have no key.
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
  // Adds 1 for each scan code that has a key. The rows above name only 19 of them, so the total
  // catches an extra or missing entry elsewhere in the table.
  for (int16_t key : _vorn.win32.keycodes) known += key != VORN_KEY_UNKNOWN;
  CHECK_EQ(known, 117);  // the whole table, and nothing else
  vornTerminate();
}

// ---- Joystick values ------------------------------------------------------------------------

TEST(joystick_axes_map_the_range_to_minus_one_plus_one) {
  CHECK(_vornJoystickAxisValue(0, 0, 65535) == -1.0f);
  CHECK(_vornJoystickAxisValue(65535, 0, 65535) == 1.0f);
  // 32767 lies half a step below the middle of 0 to 65535 and gives about -0.000015, hence the
  // tolerance instead of an exact zero.
  CHECK(std::fabs(_vornJoystickAxisValue(32767, 0, 65535)) < 1e-4f);
  CHECK(_vornJoystickAxisValue(150, 100, 200) == 0.0f);
}

TEST(hat_angles_give_directions) {
  // Angles are in hundredths of a degree. The result combines bits, 1 for up, 2 for right, 4 for
  // down and 8 for left, so 4500 gives 1+2=3 and 31500 gives 8+1=9. A full 36000 is not wrapped to
  // 0; like 0xFFFF it gives no direction.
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
  _vornSetContextTLS(window);
  CHECK(vornGetCurrentContext() == window);

  // Starts as non-null, so that a null afterwards can only come from the thread.
  VornWindow *seenElsewhere = window;
  HANDLE thread = CreateThread(nullptr, 0, readCurrentContext, &seenElsewhere, 0, nullptr);
  // The thread writes to a local variable of this test, so it must have ended before that variable
  // is read.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK(seenElsewhere == nullptr);

  // Destroying frees the window, so the slot has to be emptied too, or vornGetCurrentContext would
  // hand out a dangling pointer.
  vornDestroyWindow(window);
  CHECK(vornGetCurrentContext() == nullptr);
  CHECK(_vorn.windowListHead == nullptr);
  vornTerminate();
}

HARNESS_MAIN()
