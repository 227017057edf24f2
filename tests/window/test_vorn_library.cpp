// Vorn through the DLL as a host sees it: the library's lifecycle, errors before vornInit,
// the error callback, the version, hints, the timer, monitors and modes as Wine reports
// them for the Xvfb screen, gamma argument checks, and joysticks with none attached.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>

#include "harness.h"
#include "vorn.h"
#include "vorn_errors.h"

// Drives the library's public functions through complete sessions and compares their results and
// error reports with fixed values or with what Win32 itself answers. The tests share process-wide
// state: whether the library is initialised, the installed error callback with its log, the
// registered window class and the foreground lock timeout. A test that calls vornInit therefore
// also calls vornTerminate, because several others count on an uninitialised library when they
// start. The usual step is watchErrors, then the call, then a check of the log, so that a report
// is matched to the call that caused it.
extern "C" int vorn_c_host_session(void);

// ---- Before vornInit ------------------------------------------------------------------------

// Each call returns true when its result (and every output it was given) is neutral.
struct UninitializedCall {
  // Printed when a check fails, since the table loop gives no other hint of which row it was on.
  const char *name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  bool (*call)();
};

// Exists only for its address, which gives the callback setters a non-null argument.
static void dummyCallback() {}
template <typename Callback>
static Callback fakeCallback() {
  // One function address becomes whichever callback type the setter wants. The result may be
  // passed along but not called, since calling it through a different signature is undefined
  // behaviour.
  return reinterpret_cast<Callback>(reinterpret_cast<void *>(dummyCallback));
}

// Outputs start at 7, so a function that returns without writing them fails its row; && makes sure
// they are read after the call. Rows for functions with nothing to return give a plain true and
// are judged by the error log alone. vornWaitEvents has to return at once here, or the loop would
// hang on its row. Nothing detects a missing row, so a new public function has to be added by
// hand.
static const UninitializedCall uninitializedCalls[] = {
    {"vornGetMonitors", [] { int n = 7; return !vornGetMonitors(&n) && n == 0; }},
    {"vornGetPrimaryMonitor", [] { return !vornGetPrimaryMonitor(); }},
    {"vornGetMonitorPos",
     [] { int x = 7, y = 7; vornGetMonitorPos(nullptr, &x, &y); return x == 0 && y == 0; }},
    {"vornGetMonitorPhysicalSize",
     [] {
       int w = 7, h = 7;
       vornGetMonitorPhysicalSize(nullptr, &w, &h);
       return w == 0 && h == 0;
     }},
    {"vornGetMonitorName", [] { return !vornGetMonitorName(nullptr); }},
    {"vornSetMonitorCallback",
     [] { return !vornSetMonitorCallback(fakeCallback<VornMonitorCallback>()); }},
    {"vornGetVideoModes", [] { int n = 7; return !vornGetVideoModes(nullptr, &n) && n == 0; }},
    {"vornGetVideoMode", [] { return !vornGetVideoMode(nullptr); }},
    {"vornSetGamma", [] { vornSetGamma(nullptr, 1.0f); return true; }},
    {"vornGetGammaRamp", [] { return !vornGetGammaRamp(nullptr); }},
    {"vornSetGammaRamp", [] { vornSetGammaRamp(nullptr, nullptr); return true; }},
    {"vornDefaultWindowHints", [] { vornDefaultWindowHints(); return true; }},
    {"vornWindowHint", [] { vornWindowHint(VORN_RESIZABLE, 0); return true; }},
    {"vornCreateWindow", [] { return !vornCreateWindow(640, 480, "x", nullptr, nullptr); }},
    {"vornDestroyWindow", [] { vornDestroyWindow(nullptr); return true; }},
    {"vornWindowShouldClose", [] { return vornWindowShouldClose(nullptr) == 0; }},
    {"vornSetWindowShouldClose", [] { vornSetWindowShouldClose(nullptr, 1); return true; }},
    {"vornSetWindowTitle", [] { vornSetWindowTitle(nullptr, "x"); return true; }},
    {"vornGetWindowPos",
     [] { int x = 7, y = 7; vornGetWindowPos(nullptr, &x, &y); return x == 0 && y == 0; }},
    {"vornSetWindowPos", [] { vornSetWindowPos(nullptr, 1, 1); return true; }},
    {"vornGetWindowSize",
     [] { int w = 7, h = 7; vornGetWindowSize(nullptr, &w, &h); return w == 0 && h == 0; }},
    {"vornSetWindowSize", [] { vornSetWindowSize(nullptr, 1, 1); return true; }},
    {"vornGetFramebufferSize",
     [] { int w = 7, h = 7; vornGetFramebufferSize(nullptr, &w, &h); return w == 0 && h == 0; }},
    {"vornGetWindowFrameSize",
     [] {
       // Four separate outputs, each checked, so forgetting to clear one edge is enough to fail.
       int l = 7, t = 7, r = 7, b = 7;
       vornGetWindowFrameSize(nullptr, &l, &t, &r, &b);
       return l == 0 && t == 0 && r == 0 && b == 0;
     }},
    {"vornIconifyWindow", [] { vornIconifyWindow(nullptr); return true; }},
    {"vornRestoreWindow", [] { vornRestoreWindow(nullptr); return true; }},
    {"vornShowWindow", [] { vornShowWindow(nullptr); return true; }},
    {"vornHideWindow", [] { vornHideWindow(nullptr); return true; }},
    {"vornGetWindowMonitor", [] { return !vornGetWindowMonitor(nullptr); }},
    {"vornGetWindowAttrib", [] { return vornGetWindowAttrib(nullptr, VORN_FOCUSED) == 0; }},
    {"vornSetWindowUserPointer", [] { vornSetWindowUserPointer(nullptr, nullptr); return true; }},
    {"vornGetWindowUserPointer", [] { return !vornGetWindowUserPointer(nullptr); }},
    {"vornSetWindowPosCallback",
     [] { return !vornSetWindowPosCallback(nullptr, fakeCallback<VornWindowPosCallback>()); }},
    {"vornSetWindowSizeCallback",
     [] { return !vornSetWindowSizeCallback(nullptr, fakeCallback<VornWindowSizeCallback>()); }},
    {"vornSetWindowCloseCallback",
     [] {
       return !vornSetWindowCloseCallback(nullptr, fakeCallback<VornWindowCloseCallback>());
     }},
    {"vornSetWindowRefreshCallback",
     [] {
       return !vornSetWindowRefreshCallback(nullptr, fakeCallback<VornWindowRefreshCallback>());
     }},
    {"vornSetWindowFocusCallback",
     [] {
       return !vornSetWindowFocusCallback(nullptr, fakeCallback<VornWindowFocusCallback>());
     }},
    {"vornSetWindowIconifyCallback",
     [] {
       return !vornSetWindowIconifyCallback(nullptr, fakeCallback<VornWindowIconifyCallback>());
     }},
    {"vornSetFramebufferSizeCallback",
     [] {
       return !vornSetFramebufferSizeCallback(nullptr,
                                              fakeCallback<VornFramebufferSizeCallback>());
     }},
    {"vornPollEvents", [] { vornPollEvents(); return true; }},
    {"vornWaitEvents", [] { vornWaitEvents(); return true; }},
    {"vornPostEmptyEvent", [] { vornPostEmptyEvent(); return true; }},
    {"vornMakeContextCurrent", [] { vornMakeContextCurrent(nullptr); return true; }},
    {"vornGetCurrentContext", [] { return !vornGetCurrentContext(); }},
    {"vornSwapBuffers", [] { vornSwapBuffers(nullptr); return true; }},
    {"vornSwapInterval", [] { vornSwapInterval(1); return true; }},
    {"vornExtensionSupported", [] { return vornExtensionSupported("GL_ARB_foo") == 0; }},
    {"vornGetProcAddress", [] { return !vornGetProcAddress("glClear"); }},
    {"vornGetInputMode", [] { return vornGetInputMode(nullptr, VORN_CURSOR) == 0; }},
    {"vornSetInputMode", [] { vornSetInputMode(nullptr, VORN_STICKY_KEYS, 1); return true; }},
    {"vornGetKey", [] { return vornGetKey(nullptr, VORN_KEY_A) == VORN_RELEASE; }},
    {"vornGetMouseButton", [] { return vornGetMouseButton(nullptr, 0) == VORN_RELEASE; }},
    {"vornGetCursorPos",
     [] {
       // These outputs are doubles, so clearing them as if they were ints would leave a wrong
       // value behind.
       double x = 7, y = 7;
       vornGetCursorPos(nullptr, &x, &y);
       return x == 0.0 && y == 0.0;
     }},
    {"vornSetCursorPos", [] { vornSetCursorPos(nullptr, 1, 1); return true; }},
    {"vornCreateCursor", [] { return !vornCreateCursor(nullptr, 0, 0); }},
    {"vornCreateStandardCursor", [] { return !vornCreateStandardCursor(VORN_ARROW_CURSOR); }},
    {"vornDestroyCursor", [] { vornDestroyCursor(nullptr); return true; }},
    {"vornSetCursor", [] { vornSetCursor(nullptr, nullptr); return true; }},
    {"vornSetKeyCallback",
     [] { return !vornSetKeyCallback(nullptr, fakeCallback<VornKeyCallback>()); }},
    {"vornSetCharCallback",
     [] { return !vornSetCharCallback(nullptr, fakeCallback<VornCharCallback>()); }},
    {"vornSetCharModsCallback",
     [] { return !vornSetCharModsCallback(nullptr, fakeCallback<VornCharModsCallback>()); }},
    {"vornSetMouseButtonCallback",
     [] {
       // The setter returns the previously installed callback, so a null result here means neither
       // an old callback nor the one just passed came back.
       return !vornSetMouseButtonCallback(nullptr, fakeCallback<VornMouseButtonCallback>());
     }},
    {"vornSetCursorPosCallback",
     [] { return !vornSetCursorPosCallback(nullptr, fakeCallback<VornCursorPosCallback>()); }},
    {"vornSetCursorEnterCallback",
     [] {
       return !vornSetCursorEnterCallback(nullptr, fakeCallback<VornCursorEnterCallback>());
     }},
    {"vornSetScrollCallback",
     [] { return !vornSetScrollCallback(nullptr, fakeCallback<VornScrollCallback>()); }},
    {"vornSetDropCallback",
     [] { return !vornSetDropCallback(nullptr, fakeCallback<VornDropCallback>()); }},
    {"vornJoystickPresent", [] { return vornJoystickPresent(0) == 0; }},
    {"vornGetJoystickAxes", [] { int n = 7; return !vornGetJoystickAxes(0, &n) && n == 0; }},
    {"vornGetJoystickButtons",
     [] { int n = 7; return !vornGetJoystickButtons(0, &n) && n == 0; }},
    {"vornGetJoystickName", [] { return !vornGetJoystickName(0); }},
    {"vornSetClipboardString", [] { vornSetClipboardString(nullptr, "x"); return true; }},
    {"vornGetClipboardString", [] { return !vornGetClipboardString(nullptr); }},
    {"vornGetTime", [] { return vornGetTime() == 0.0; }},
    {"vornSetTime", [] { vornSetTime(1.0); return true; }},
    {"vornGetWin32Window", [] { return !vornGetWin32Window(nullptr); }},
    {"vornGetWGLContext", [] { return !vornGetWGLContext(nullptr); }},
    {"vornGetWin32Adapter", [] { return !vornGetWin32Adapter(nullptr); }},
    {"vornGetWin32Monitor", [] { return !vornGetWin32Monitor(nullptr); }},
};

// Every function but the five exempt ones reports the missing vornInit first, and returns
// its neutral result, before looking at any argument (all of them null here).
TEST(every_function_reports_not_initialized) {
  // Needs the library to be uninitialised on entry; after a vornInit without its vornTerminate the
  // rows would reach real code with null arguments.
  for (const UninitializedCall &c : uninitializedCalls) {
    // Done per row, so a report from one function cannot be counted for the next.
    watchErrors();
    bool neutral = c.call();
    CHECK_MSG(neutral, "%s", c.name);
    // For the rows that return a plain true this is the only check that can fail.
    CHECK_MSG(reportedOnce(VORN_NOT_INITIALIZED, "The Vorn library is not initialized"),
              "%s: %d reports, last %#x \"%s\"", c.name, errorLog().count, errorLog().code,
              errorLog().text.c_str());
  }
}

// The table above leaves out five functions. Three of them are called here; the other two,
// vornInit and vornSetErrorCallback, are used before initialisation by the tests further down.
TEST(exempt_functions_work_before_init) {
  watchErrors();
  // Terminating a library that was never started must do nothing and report nothing, which the
  // final count confirms.
  vornTerminate();
  int major = 0, minor = 0, rev = 0;
  vornGetVersion(&major, &minor, &rev);
  CHECK(major == 3 && minor == 1 && rev == 2);
  vornGetVersion(nullptr, nullptr, nullptr);
  int onlyMinor = 0;
  // Each output is optional by itself: with only the middle one given, it still receives 1.
  vornGetVersion(nullptr, &onlyMinor, nullptr);
  CHECK_EQ(onlyMinor, 1);
  CHECK(vornGetVersionString() != nullptr);
  // One check covers the whole sequence, so no call above may have reported anything.
  CHECK_EQ(errorLog().count, 0);
}

// ---- Lifecycle ------------------------------------------------------------------------------

TEST(init_twice_terminate_and_init_again) {
  watchErrors();
  CHECK_EQ(vornInit(), VORN_TRUE);
  // The second vornInit succeeds but is not counted: the single vornTerminate below ends the
  // session, as the refused hint call then shows.
  CHECK_EQ(vornInit(), VORN_TRUE);
  int count = 0;
  VornMonitor **first = vornGetMonitors(&count);
  CHECK(first != nullptr && count >= 1);
  vornTerminate();
  // Serves as a probe. The log was last reset before the first vornInit, so the one expected
  // report must come from this call and not from the start-up calls.
  vornWindowHint(VORN_RESIZABLE, 0);
  CHECK(reportedOnce(VORN_NOT_INITIALIZED, "The Vorn library is not initialized"));

  watchErrors();
  CHECK_EQ(vornInit(), VORN_TRUE);
  // The monitor list must be available again after a restart, not just on the first start.
  CHECK(vornGetMonitors(&count) != nullptr && count >= 1);
  vornTerminate();
  CHECK_EQ(errorLog().count, 0);
}

// The system writes the value through the pointer; the variable starts at 0, so a failed query
// reads as 0.
static DWORD foregroundLockTimeout() {
  DWORD timeout = 0;
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  return timeout;
}

// For this setting Win32 takes the value itself in the pointer parameter, not the address of a
// variable. The final 0 keeps the change out of the user profile and sends no change broadcast.
static void setForegroundLockTimeout(DWORD timeout) {
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(timeout)), 0);
}

// 1234 is neither 0 nor a value used elsewhere here, so both steps show: 1234 before vornInit, 0
// during the session, 1234 again after vornTerminate.
TEST(init_zeroes_foreground_lock_timeout_and_terminate_restores_it) {
  setForegroundLockTimeout(1234);
  CHECK_EQ(vornInit(), VORN_TRUE);
  CHECK_EQ(foregroundLockTimeout(), 0u);
  vornTerminate();
  CHECK_EQ(foregroundLockTimeout(), 1234u);
  // Leaves the timeout at 0, as the failed start-up test also does.
  setForegroundLockTimeout(0);
}

TEST(window_class_lives_from_init_to_terminate) {
  WNDCLASSW wc;
  // Window classes belong to a module, so the lookup has to name the one they are registered
  // under: the executable's handle, not that of the DLL.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Confirms that no earlier test left the class behind; otherwise the next lookup would prove
  // nothing about vornInit.
  CHECK(!GetClassInfoW(instance, L"VORN30", &wc));
  CHECK_EQ(vornInit(), VORN_TRUE);
  CHECK(GetClassInfoW(instance, L"VORN30", &wc));
  // The style must match exactly, so an extra flag fails as well as a missing one. CS_OWNDC gives
  // each window a device context of its own.
  CHECK_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_OWNDC));
  CHECK_EQ(wc.cbWndExtra, 8);
  // This executable has no "VORN_ICON" resource: the class shows the system logo.
  CHECK(wc.hIcon == LoadIconW(nullptr, MAKEINTRESOURCEW(32517)));
  vornTerminate();
  // A class left registered would make the next vornInit fail, in the way the start-up failure
  // test provokes on purpose.
  CHECK(!GetClassInfoW(instance, L"VORN30", &wc));
}

// Registering a class needs a window procedure, but the test that uses this one creates no window
// of that class.
static LRESULT CALLBACK plainWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

// A failed start-up is reported through the callback installed before vornInit, leaves the
// library uninitialised and undoes what it had done.
TEST(failed_start_up_is_reported_and_undone) {
  WNDCLASSW wc;
  // Clears the fields that are not set below, so that registration does not read indeterminate
  // handles and sizes.
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = plainWindowProc;
  // Must be the module the library registers under. Two modules can each own a class of the same
  // name, so with another handle there would be no clash and vornInit would succeed.
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VORN30";
  CHECK(RegisterClassW(&wc));  // the host took the class name first
  // A value other than 0, so that a timeout left zeroed by the abandoned start-up would be
  // noticed.
  setForegroundLockTimeout(4321);
  watchErrors();
  CHECK_EQ(vornInit(), VORN_FALSE);
  CHECK(reportedOnce(VORN_PLATFORM_ERROR, "Win32: Failed to register window class"));
  // Holds whether the library had zeroed the timeout and put it back or had not yet touched it
  // when registration failed.
  CHECK_EQ(foregroundLockTimeout(), 4321u);
  // Starts a new log, so the code checked below comes from the probe call and not from the failed
  // start-up.
  watchErrors();
  CHECK(vornGetPrimaryMonitor() == nullptr);
  CHECK_EQ(errorLog().code, VORN_NOT_INITIALIZED);
  // The name has to be given up before the next vornInit, which would otherwise fail for the same
  // reason.
  UnregisterClassW(L"VORN30", GetModuleHandleW(nullptr));
  setForegroundLockTimeout(0);
  // Shows that the failed attempt left nothing behind that blocks a later start.
  CHECK_EQ(vornInit(), VORN_TRUE);
  vornTerminate();
}

// The callee has C linkage, hence the extern declaration at the top; 0 is the one result accepted.
TEST(c_host_runs_a_session) { CHECK_EQ(vorn_c_host_session(), 0); }

// ---- Errors and version ---------------------------------------------------------------------

static void otherCallback(int, const char *) {}

// Each call returns the callback it replaces, so the checks follow a chain: recordError,
// otherCallback, null, and recordError again. The library is not initialised here, so the setter
// must work without it.
TEST(error_callback_is_swapped_and_can_be_removed) {
  // The returned value is ignored because it depends on which tests ran before.
  vornSetErrorCallback(recordError);
  CHECK(vornSetErrorCallback(otherCallback) == recordError);
  CHECK(vornSetErrorCallback(nullptr) == otherCallback);
  // Emptied while no callback is installed, so a count above zero could come only from the call
  // below.
  errorLog() = ErrorLog();
  vornGetTime();  // not initialised: the report is dropped
  CHECK_EQ(errorLog().count, 0);
  // The null result proves that the removal took effect, and recordError is left installed for
  // what follows.
  CHECK(vornSetErrorCallback(recordError) == nullptr);
}

// The text is compared whole, so a new version number, back end, toolchain or build kind needs a
// new expected string here.
TEST(version_string_names_version_back_end_and_toolchain) {
  std::string version = vornGetVersionString();
  CHECK_STREQ(version.c_str(), "3.1.2 Win32 WGL MinGW-w64 DLL");
  CHECK(vornGetVersionString() == vornGetVersionString());  // a static string
}

// ---- Hints ----------------------------------------------------------------------------------

TEST(window_hint_rejects_codes_that_are_no_hints) {
  // Mixes constants that have other uses, such as VORN_CURSOR, which the table above passes as an
  // input mode, with bare numbers, zero and a negative value.
  const int notHints[] = {VORN_ICONIFIED, VORN_CONTEXT_REVISION, 0, 0x20008, 0x21011,
                          0x2200A,        VORN_CURSOR,           -1};
  const int hints[] = {VORN_FOCUSED,          VORN_RESIZABLE,         VORN_VISIBLE,
                       VORN_DECORATED,        VORN_AUTO_ICONIFY,      VORN_FLOATING,
                       VORN_RED_BITS,         VORN_GREEN_BITS,        VORN_BLUE_BITS,
                       VORN_ALPHA_BITS,       VORN_DEPTH_BITS,        VORN_STENCIL_BITS,
                       VORN_ACCUM_RED_BITS,   VORN_ACCUM_GREEN_BITS,  VORN_ACCUM_BLUE_BITS,
                       VORN_ACCUM_ALPHA_BITS, VORN_AUX_BUFFERS,       VORN_STEREO,
                       VORN_SAMPLES,          VORN_SRGB_CAPABLE,      VORN_REFRESH_RATE,
                       VORN_DOUBLEBUFFER,     VORN_CLIENT_API,        VORN_CONTEXT_VERSION_MAJOR,
                       VORN_CONTEXT_VERSION_MINOR, VORN_CONTEXT_ROBUSTNESS,
                       VORN_OPENGL_FORWARD_COMPAT, VORN_OPENGL_DEBUG_CONTEXT,
                       VORN_OPENGL_PROFILE,   VORN_CONTEXT_RELEASE_BEHAVIOR};
  CHECK_EQ(vornInit(), VORN_TRUE);
  for (int hint : notHints) {
    watchErrors();
    vornWindowHint(hint, 1);
    // The code is printed in hexadecimal because it is the only way to tell which entry of the
    // list failed.
    CHECK_MSG(reportedOnce(VORN_INVALID_ENUM, "Invalid window hint"), "hint %#x", hint);
  }
  watchErrors();
  for (int hint : hints) vornWindowHint(hint, 12345);  // values are not checked when set
  CHECK_EQ(errorLog().count, 0);
  // Puts the defaults back after the loop has passed 12345 for each hint.
  vornDefaultWindowHints();
  vornTerminate();
}

TEST(create_window_rejects_sizes_below_one) {
  // Each pair has exactly one bad dimension, so a check that looked at width alone or height alone
  // would let two of the four through. Zero and negative values are tried for both.
  const int sizes[][2] = {{0, 480}, {640, 0}, {-1, 480}, {640, -5}};
  CHECK_EQ(vornInit(), VORN_TRUE);
  for (const auto &size : sizes) {
    watchErrors();
    CHECK(vornCreateWindow(size[0], size[1], "x", nullptr, nullptr) == nullptr);
    CHECK_MSG(reportedOnce(VORN_INVALID_VALUE, "Invalid window size"), "%dx%d", size[0],
              size[1]);
  }
  vornTerminate();
}

// ---- Timer ----------------------------------------------------------------------------------

TEST(timer_runs_forward_and_can_be_set) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  double first = vornGetTime();
  double second = vornGetTime();
  // The second reading may equal the first, since two calls in a row can fall on the same clock
  // tick.
  CHECK(first >= 0.0 && second >= first);
  vornSetTime(5.0);
  double afterSet = vornGetTime();
  // The clock goes on from the value set: at least 5, with 60 seconds of slack for a slow machine.
  CHECK(afterSet >= 5.0 && afterSet < 65.0);
  // Close to the upper limit: this value is accepted, while 18446744074.0 is refused in the next
  // test. Neighbouring doubles are about 3.8 microseconds apart here, so the tolerance of 1e-5
  // allows for two such steps of rounding.
  vornSetTime(18446744073.0);
  // A double holds about 4 microseconds at this magnitude.
  CHECK(vornGetTime() >= 18446744073.0 - 1e-5);
  // The clock may also be set backwards, here from about 18 billion seconds to zero.
  vornSetTime(0.0);
  CHECK(vornGetTime() < 60.0);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(set_time_rejects_nan_negative_and_too_large) {
  // NaN compares false with everything, so a test for too small or too large does not catch it by
  // itself. -0.5 would become 0 if it were truncated before the sign was looked at, and HUGE_VAL
  // is infinity.
  const double invalid[] = {std::nan(""), -0.5, 18446744074.0, HUGE_VAL};
  CHECK_EQ(vornInit(), VORN_TRUE);
  // A baseline well above zero: had -0.5 been stored, the final reading would be far below 100,
  // and a stored NaN would fail the comparison too.
  vornSetTime(100.0);
  for (double t : invalid) {
    watchErrors();
    vornSetTime(t);
    CHECK_MSG(reportedOnce(VORN_INVALID_VALUE, "Invalid time"), "%g", t);
  }
  CHECK(vornGetTime() >= 100.0);  // unchanged by the rejected calls
  vornTerminate();
}

// ---- Monitors and modes ---------------------------------------------------------------------

// The system's own view of the primary display, for comparison.
struct SystemDisplay {
  // The adapter entry describes the display output, the display entry the monitor attached to it.
  // Both are filled in only when findPrimaryDisplay returns true.
  DISPLAY_DEVICEW adapter, display;
};

// Walks the adapters by index until Windows has no more, stops at the one flagged primary and asks
// for the first monitor on it. Returns false if no adapter is primary or the primary one has no
// monitor.
static bool findPrimaryDisplay(SystemDisplay *out) {
  DISPLAY_DEVICEW adapter;
  // Win32 requires the structure size to be set before the call; the same goes for the display
  // entry below.
  adapter.cb = sizeof adapter;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &adapter, 0); i++) {
    if (!(adapter.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) continue;
    out->adapter = adapter;
    out->display.cb = sizeof out->display;
    return EnumDisplayDevicesW(adapter.DeviceName, 0, &out->display, 0);
  }
  return false;
}

// The length of -1 makes Windows convert the terminating null as well, so the buffer can be
// returned as a C string. The result is comparable with the char strings that the library returns.
static std::string utf8(const wchar_t *text) {
  char buffer[256];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

// Expected values are asked from Win32 at run time, so the test fits whatever size and position
// the screen has. Only the colour depth is fixed, at 32 bits per pixel.
TEST(primary_monitor_matches_the_system_display) {
  SystemDisplay system;
  CHECK(findPrimaryDisplay(&system));
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  int count = 0;
  VornMonitor **monitors = vornGetMonitors(&count);
  VornMonitor *primary = vornGetPrimaryMonitor();
  // The primary monitor must be the first entry of the list, not merely somewhere in it.
  CHECK(count >= 1 && primary == monitors[0]);
  // Three similar strings that are easily swapped: the monitor's description, the adapter's device
  // name and the monitor's device name. Each belongs to a different getter below.
  std::string name = utf8(system.display.DeviceString);
  std::string adapterName = utf8(system.adapter.DeviceName);
  std::string displayName = utf8(system.display.DeviceName);
  CHECK_STREQ(vornGetMonitorName(primary), name.c_str());
  CHECK_STREQ(vornGetWin32Adapter(primary), adapterName.c_str());
  CHECK_STREQ(vornGetWin32Monitor(primary), displayName.c_str());

  // The context is opened for this adapter by name, because the millimetre sizes are read per
  // device. It comes from CreateDCW and so is released with DeleteDC.
  HDC dc = CreateDCW(L"DISPLAY", system.adapter.DeviceName, nullptr, nullptr);
  int widthMM = 0, heightMM = 0;
  vornGetMonitorPhysicalSize(primary, &widthMM, &heightMM);
  CHECK_EQ(widthMM, GetDeviceCaps(dc, HORZSIZE));
  CHECK_EQ(heightMM, GetDeviceCaps(dc, VERTSIZE));
  DeleteDC(dc);
  vornGetMonitorPhysicalSize(primary, nullptr, &heightMM);  // a null output is skipped

  DEVMODEW current;
  ZeroMemory(&current, sizeof current);
  // The size field has to be set before the call, since Windows uses it to tell which version of
  // the structure it was given.
  current.dmSize = sizeof current;
  EnumDisplaySettingsExW(system.adapter.DeviceName, ENUM_CURRENT_SETTINGS, &current,
                         EDS_ROTATEDMODE);
  // The primary display normally sits at 0, 0, so starting from -1 exposes a call that writes
  // nothing.
  int x = -1, y = -1;
  vornGetMonitorPos(primary, &x, &y);
  CHECK_EQ(x, current.dmPosition.x);
  CHECK_EQ(y, current.dmPosition.y);

  const VornVideoMode *mode = vornGetVideoMode(primary);
  CHECK_EQ(mode->width, static_cast<int>(current.dmPelsWidth));
  CHECK_EQ(mode->height, static_cast<int>(current.dmPelsHeight));
  CHECK_EQ(mode->refreshRate, static_cast<int>(current.dmDisplayFrequency));
  // At 32 bits per pixel the colours take 8 bits each, 24 in all, and the rest is not counted in
  // the mode.
  CHECK(current.dmBitsPerPel == 32 && mode->redBits == 8 && mode->greenBits == 8 &&
        mode->blueBits == 8);
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// Adds up the colour bits only: 5/6/5 gives 16 and 8/8/8 gives 24, though the latter is stored in
// 32 bits per pixel.
static int depthOf(const VornVideoMode &m) { return m.redBits + m.greenBits + m.blueBits; }

// Wine lists the Xvfb screen size at 32, 16 and 8 bits per pixel; Vorn drops the palette
// mode and sorts 5/6/5 before 8/8/8.
TEST(video_modes_are_filtered_sorted_and_unique) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  VornMonitor *primary = vornGetPrimaryMonitor();
  int count = 0;
  const VornVideoMode *modes = vornGetVideoModes(primary, &count);
  CHECK(modes != nullptr && count >= 1);
  // The limit of 15 admits 5/5/5 modes and shuts out anything of 8 bits per pixel.
  for (int i = 0; i < count; i++) CHECK_MSG(depthOf(modes[i]) >= 15, "mode %d", i);
  for (int i = 1; i < count; i++) {
    const VornVideoMode &a = modes[i - 1], &b = modes[i];
    // Order is by depth, then by area, then by refresh rate. The comparison is strict, so it also
    // proves uniqueness: two identical neighbours are not ascending and fail. A list of one mode
    // passes, as there is no pair to compare.
    bool ascending = depthOf(a) < depthOf(b) ||
                     (depthOf(a) == depthOf(b) && (a.width * a.height < b.width * b.height ||
                                                   (a.width * a.height == b.width * b.height &&
                                                    a.refreshRate < b.refreshRate)));
    CHECK_MSG(ascending, "modes %d and %d", i - 1, i);
  }
  const VornVideoMode *current = vornGetVideoMode(primary);
  bool has565 = false, has888 = false;
  for (int i = 0; i < count; i++) {
    // Only modes of the current screen size count, because that is the size expected at both
    // depths.
    if (modes[i].width != current->width || modes[i].height != current->height) continue;
    // The flags are accumulated with |=, so a later mode of another depth does not clear a match
    // already found.
    has565 |= modes[i].redBits == 5 && modes[i].greenBits == 6 && modes[i].blueBits == 5;
    has888 |= modes[i].redBits == 8 && modes[i].greenBits == 8 && modes[i].blueBits == 8;
  }
  CHECK(has565 && has888);
  int again = 0;
  // The same pointer must come back, not just equal contents, so an array fetched earlier remains
  // usable after a second query.
  CHECK(vornGetVideoModes(primary, &again) == modes && again == count);  // cached
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

// ---- Gamma ----------------------------------------------------------------------------------

TEST(set_gamma_rejects_values_that_are_no_exponent) {
  // Zero, a negative value, NaN and both infinities are refused with the same report, so the check
  // has to cover more than the sign.
  const float invalid[] = {0.0f, -1.0f, std::nanf(""), HUGE_VALF, -HUGE_VALF};
  CHECK_EQ(vornInit(), VORN_TRUE);
  VornMonitor *primary = vornGetPrimaryMonitor();
  for (float gamma : invalid) {
    watchErrors();
    vornSetGamma(primary, gamma);
    CHECK_MSG(reportedOnce(VORN_INVALID_VALUE, "Invalid gamma value"), "%g", gamma);
  }
  vornTerminate();
}

// Wine under Xvfb can neither read nor write ramps: each failure must be reported, never
// passed off as success.
TEST(gamma_ramps_report_what_the_device_refuses) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  VornMonitor *primary = vornGetPrimaryMonitor();
  watchErrors();
  const VornGammaRamp *ramp = vornGetGammaRamp(primary);
  // Both outcomes are accepted, but each has its own rule: a ramp has 256 entries and no report,
  // and a null result comes with exactly this error.
  if (ramp) {
    CHECK_EQ(ramp->size, 256u);
    CHECK_EQ(errorLog().count, 0);
  } else {
    CHECK(reportedOnce(VORN_PLATFORM_ERROR, "Win32: Failed to get gamma ramp"));
  }

  // One entry short of the required 256. The three channels can share one array, as the ramp is
  // meant to be refused for its size.
  unsigned short values[255] = {};
  VornGammaRamp wrongSize = {values, values, values, 255};
  watchErrors();
  vornSetGammaRamp(primary, &wrongSize);
  // The text checked next tells this refusal apart from a device failure, which carries the same
  // error code.
  CHECK_EQ(errorLog().code, VORN_PLATFORM_ERROR);
  CHECK(errorLog().text == "Win32: Gamma ramp size must be 256");

  watchErrors();
  vornSetGamma(primary, 2.2f);
  // 2.2 is a valid exponent, so the only report allowed is that the device refused the ramp; an
  // invalid-value report would fail here.
  CHECK(errorLog().count == 0 || errorLog().text == "Win32: Failed to set gamma ramp");
  vornTerminate();
}

// ---- Joysticks ------------------------------------------------------------------------------

TEST(joysticks_none_attached) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  watchErrors();
  // A slot in range with nothing attached is an ordinary answer, not an error: the results are
  // neutral and the log stays empty, unlike for the indices in the next test.
  for (int joy = VORN_JOYSTICK_1; joy <= VORN_JOYSTICK_LAST; joy++) {
    int axes = 7, buttons = 7;
    CHECK_MSG(vornJoystickPresent(joy) == VORN_FALSE, "joystick %d", joy);
    CHECK_MSG(vornGetJoystickAxes(joy, &axes) == nullptr && axes == 0, "joystick %d", joy);
    CHECK_MSG(vornGetJoystickButtons(joy, &buttons) == nullptr && buttons == 0, "joystick %d",
              joy);
    CHECK_MSG(vornGetJoystickName(joy) == nullptr, "joystick %d", joy);
  }
  CHECK_EQ(errorLog().count, 0);
  vornTerminate();
}

TEST(joystick_index_out_of_range) {
  // Covers the values just outside both ends of the range and one far beyond it.
  const int invalid[] = {-1, VORN_JOYSTICK_LAST + 1, 1000};
  CHECK_EQ(vornInit(), VORN_TRUE);
  for (int joy : invalid) {
    // Set to 7 anew for each index, so a count left untouched by the error path is noticed.
    int count = 7;
    watchErrors();
    CHECK(vornGetJoystickAxes(joy, &count) == nullptr && count == 0);
    CHECK_MSG(reportedOnce(VORN_INVALID_ENUM, "Invalid joystick"), "joystick %d", joy);
    // A new log for the second call, so that each function has to make its own report.
    watchErrors();
    CHECK(vornJoystickPresent(joy) == VORN_FALSE);
    CHECK_MSG(reportedOnce(VORN_INVALID_ENUM, "Invalid joystick"), "joystick %d", joy);
  }
  vornTerminate();
}

HARNESS_MAIN()
