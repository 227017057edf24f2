// Real OpenGL contexts of Vorn windows under Wine with Mesa: what the driver makes for each
// request (read back through Vorn and straight from OpenGL and the window's pixel format),
// re-creation of the native window for extended creation, refused requests, sharing, the
// current context per thread, the swap interval with and without the compositor, extension
// queries and entry points.
#include <string>

#include "harness.h"
#include "vorn_errors.h"
#include "win32/win32_platform.h"

namespace {

// OpenGL enumerants the tests read directly.
constexpr unsigned GL_VERSION = 0x1F02;
constexpr unsigned GL_SAMPLES = 0x80A9;
constexpr unsigned GL_CONTEXT_FLAGS = 0x821E;
constexpr unsigned GL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr unsigned GL_ARRAY_BUFFER = 0x8892;
constexpr unsigned GL_STATIC_DRAW = 0x88E4;
constexpr int WGL_FRAMEBUFFER_SRGB_CAPABLE = 0x20A9;

using GetIntegerv = void(__stdcall *)(unsigned, int *);
using GetString = const char *(__stdcall *)(unsigned);
using GenBuffers = void(__stdcall *)(int, unsigned *);
using BindBuffer = void(__stdcall *)(unsigned, unsigned);
using BufferData = void(__stdcall *)(unsigned, ptrdiff_t, const void *, unsigned);
using IsBuffer = unsigned char(__stdcall *)(unsigned);
using GetSwapInterval = int(__stdcall *)();
using GetPixelFormatAttribiv = int(__stdcall *)(HDC, int, int, unsigned, const int *, int *);

// Looks the name up through Vorn, so a Vorn context must be current on the calling thread; without
// one the lookup gives null and reports VORN_NO_CURRENT_CONTEXT. The cast is unchecked: Proc has
// to match the real signature, including __stdcall.
template <typename Proc>
Proc proc(const char *name) {
  return reinterpret_cast<Proc>(vornGetProcAddress(name));
}

// Needs a current context. The value starts at -1, which no table row expects, so a query that
// OpenGL rejects and leaves unwritten shows up as a mismatch instead of passing as 0.
int glInteger(unsigned name) {
  int value = -1;
  proc<GetIntegerv>("glGetIntegerv")(name, &value);
  return value;
}

// Counts the native windows Vorn makes, to see re-creation for extended context creation.
int nativeWindowsMade = 0;
// A CBT hook is called while a window is being created, with the new handle in wParam, so windows
// that are destroyed again before vornCreateWindow returns are counted too. Comparing the class
// name keeps other windows of the thread out of the count.
LRESULT CALLBACK countVornWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t name[16] = L"";
    GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
    if (std::wcscmp(name, L"VORN30") == 0) nativeWindowsMade++;
  }
  // The result has to be passed on: a nonzero return from a CBT hook for HCBT_CREATEWND makes
  // Windows refuse to create the window.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// One initialised library per test, with the context hints of the row and an invisible window.
struct Library {
  HHOOK hook;
  // The hook goes in after vornInit and covers this thread only, so windows made during
  // initialisation are not counted. The counter is global and outlives each Library, hence the
  // reset here. Window hints given by a test come after this constructor and add to the invisible
  // one.
  Library() {
    CHECK_EQ(vornInit(), VORN_TRUE);
    vornWindowHint(VORN_VISIBLE, 0);
    hook = SetWindowsHookExW(WH_CBT, countVornWindows, nullptr, GetCurrentThreadId());
    nativeWindowsMade = 0;
    watchErrors();
  }
  // Runs at the end of each table row or test, also on an early continue or return. Several tests
  // leave their windows open and rely on vornTerminate here.
  ~Library() {
    UnhookWindowsHookEx(hook);
    vornTerminate();
  }
};

VornWindow *openWindow(VornWindow *share = nullptr) {
  return vornCreateWindow(64, 48, "context", nullptr, share);
}

// The pixel format Vorn set on the window's device context.
struct ChosenFormat {
  PIXELFORMATDESCRIPTOR pfd{};
  // Stays -1 when the attribute query is missing or fails. That differs from both 0 and 1, so the
  // sRGB check of a row cannot pass by accident.
  int sRGB = -1;
};

// Asks Windows for the format index of the device context and then for its description, so the
// answer does not pass through Vorn's own bookkeeping. Only sRGB needs the WGL extension, because
// PIXELFORMATDESCRIPTOR has no field for it; that lookup requires the window's context to be
// current.
ChosenFormat chosenFormat(VornWindow *window) {
  ChosenFormat chosen;
  HWND handle = static_cast<HWND>(vornGetWin32Window(window));
  HDC dc = GetDC(handle);
  int format = GetPixelFormat(dc);
  DescribePixelFormat(dc, format, sizeof chosen.pfd, &chosen.pfd);
  int attribute = WGL_FRAMEBUFFER_SRGB_CAPABLE;
  if (auto query = proc<GetPixelFormatAttribiv>("wglGetPixelFormatAttribivARB"))
    query(dc, format, 0, 1, &attribute, &chosen.sRGB);
  ReleaseDC(handle, dc);
  return chosen;
}

}  // namespace

// ---- What each request gives ----------------------------------------------------------------

struct Hint {
  // A zero hint marks an unused slot. Tables list fewer hints than the array holds and the rest is
  // zero-filled, so the loops test the hint and not the value: {VORN_STENCIL_BITS, 0} is a real
  // request and must be applied.
  int hint, value;
};

struct RequestRow {
  const char *what;
  Hint hints[4];
  int windows;  // native windows made: 2 when the first context had to be remade
  int profile, forward, debug;
  // In the flags, 1 is forward-compatible and 2 is debug; in the profile mask, 1 is core and 2 is
  // compatibility. The row "3.3 core, debug" therefore expects flags 2 and mask 1.
  int glFlags, glProfileMask;  // as OpenGL itself reports them
};

constexpr int CORE = VORN_OPENGL_CORE_PROFILE, COMPAT = VORN_OPENGL_COMPAT_PROFILE;

// Only the default request is expected to manage with one native window. Asking for debug alone,
// still at version 1.0, already costs a second one. The 3.0 forward-compatible row names no
// profile, yet is expected to read back as core.
static const RequestRow requestRows[] = {
    {"default 1.0 keeps the legacy context", {}, 1, COMPAT, 0, 0, 0, 2},
    {"3.3 core",
     {{VORN_CONTEXT_VERSION_MAJOR, 3}, {VORN_CONTEXT_VERSION_MINOR, 3},
      {VORN_OPENGL_PROFILE, CORE}},
     2, CORE, 0, 0, 0, 1},
    {"3.2 compatibility",
     {{VORN_CONTEXT_VERSION_MAJOR, 3}, {VORN_CONTEXT_VERSION_MINOR, 2},
      {VORN_OPENGL_PROFILE, COMPAT}},
     2, COMPAT, 0, 0, 0, 2},
    {"4.5 core, forward compatible",
     {{VORN_CONTEXT_VERSION_MAJOR, 4}, {VORN_CONTEXT_VERSION_MINOR, 5},
      {VORN_OPENGL_PROFILE, CORE}, {VORN_OPENGL_FORWARD_COMPAT, 1}},
     2, CORE, 1, 0, 1, 1},
    {"3.3 core, debug",
     {{VORN_CONTEXT_VERSION_MAJOR, 3}, {VORN_CONTEXT_VERSION_MINOR, 3},
      {VORN_OPENGL_PROFILE, CORE}, {VORN_OPENGL_DEBUG_CONTEXT, 1}},
     2, CORE, 0, 1, 2, 1},
    {"3.0 forward without a profile",
     {{VORN_CONTEXT_VERSION_MAJOR, 3}, {VORN_OPENGL_FORWARD_COMPAT, 1}}, 2, CORE, 1, 0, 1, 1},
    {"debug 1.0 goes through extended creation", {{VORN_OPENGL_DEBUG_CONTEXT, 1}}, 2, COMPAT, 0,
     1, 2, 2},
};

TEST(contexts_are_what_was_asked_for_and_read_back_as_made) {
  for (const RequestRow &row : requestRows) {
    // A fresh library for each row puts the hints back to their defaults, so a row cannot inherit
    // the profile or debug hint of the one before it.
    Library library;
    for (const Hint &hint : row.hints)
      if (hint.hint) vornWindowHint(hint.hint, hint.value);
    VornWindow *window = openWindow();
    CHECK_MSG(window && errorLog().count == 0, "%s: %s", row.what, errorLog().text.c_str());
    if (!window) continue;
    CHECK_MSG(nativeWindowsMade == row.windows, "%s: %d native windows", row.what,
              nativeWindowsMade);
    // The order must match the want array below, since the two are compared by index and a failure
    // prints only that index: attribute 4, for example, is the profile.
    const int read[] = {
        vornGetWindowAttrib(window, VORN_CLIENT_API),
        vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MAJOR),
        vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MINOR),
        vornGetWindowAttrib(window, VORN_CONTEXT_REVISION),
        vornGetWindowAttrib(window, VORN_OPENGL_PROFILE),
        vornGetWindowAttrib(window, VORN_OPENGL_FORWARD_COMPAT),
        vornGetWindowAttrib(window, VORN_OPENGL_DEBUG_CONTEXT),
        // Mesa answers these two for every context it makes here.
        vornGetWindowAttrib(window, VORN_CONTEXT_ROBUSTNESS),
        vornGetWindowAttrib(window, VORN_CONTEXT_RELEASE_BEHAVIOR),
    };
    // The version is 4.5.0 for every row, whatever was asked: a requested version is a minimum,
    // and this driver returns its highest one. Even the 1.0 and 3.2 requests read back as 4.5.
    const int want[] = {VORN_OPENGL_API, 4, 5, 0, row.profile, row.forward, row.debug,
                        VORN_NO_RESET_NOTIFICATION, VORN_RELEASE_BEHAVIOR_FLUSH};
    for (int i = 0; i < int(sizeof want / sizeof want[0]); i++)
      CHECK_MSG(read[i] == want[i], "%s: attribute %d is %#x", row.what, i, read[i]);

    // Creation leaves the caller's (absent) context current; the driver agrees with Vorn.
    CHECK(vornGetCurrentContext() == nullptr);
    // The raw OpenGL queries and the swap below work on the current context, so this has to come
    // before them.
    vornMakeContextCurrent(window);
    CHECK(vornGetWGLContext(window) == wglGetCurrentContext());
    CHECK_MSG(glInteger(GL_CONTEXT_FLAGS) == row.glFlags, "%s: flags %#x", row.what,
              glInteger(GL_CONTEXT_FLAGS));
    CHECK_MSG(glInteger(GL_CONTEXT_PROFILE_MASK) == row.glProfileMask, "%s: mask %#x", row.what,
              glInteger(GL_CONTEXT_PROFILE_MASK));
    vornSwapBuffers(window);
    vornDestroyWindow(window);
    // The window was destroyed while its context was current, so Vorn must have detached it rather
    // than keep pointing at a freed window.
    CHECK(vornGetCurrentContext() == nullptr);
  }
}

// ---- Pixel formats --------------------------------------------------------------------------

struct FormatRow {
  const char *what;
  Hint hints[3];
  // These are exact values, not minimums: a 24-bit depth buffer fails the row that asks for 16.
  int depth, stencil, doublebuffer, samples, sRGB;
};

static const FormatRow formatRows[] = {
    {"the default hints", {}, 24, 8, 1, 0, 0},
    {"16-bit depth, no stencil", {{VORN_DEPTH_BITS, 16}, {VORN_STENCIL_BITS, 0}}, 16, 0, 1, 0,
     0},
    {"single-buffered", {{VORN_DOUBLEBUFFER, 0}}, 24, 8, 0, 0, 0},
    {"four samples", {{VORN_SAMPLES, 4}}, 24, 8, 1, 4, 0},
    {"sRGB-capable", {{VORN_SRGB_CAPABLE, 1}}, 24, 8, 1, 0, 1},
};

TEST(pixel_formats_follow_the_framebuffer_hints) {
  for (const FormatRow &row : formatRows) {
    Library library;
    for (const Hint &hint : row.hints)
      if (hint.hint) vornWindowHint(hint.hint, hint.value);
    VornWindow *window = openWindow();
    CHECK_MSG(window != nullptr, "%s: %s", row.what, errorLog().text.c_str());
    if (!window) continue;
    // Both chosenFormat and glInteger fetch entry points through Vorn, which needs this context to
    // be current first.
    vornMakeContextCurrent(window);
    ChosenFormat chosen = chosenFormat(window);
    const PIXELFORMATDESCRIPTOR &pfd = chosen.pfd;
    // No row changes the colour hints, so eight bits per channel is expected throughout.
    CHECK_MSG(pfd.cRedBits == 8 && pfd.cGreenBits == 8 && pfd.cBlueBits == 8 &&
                  pfd.cAlphaBits == 8,
              "%s: colour %d/%d/%d/%d", row.what, pfd.cRedBits, pfd.cGreenBits, pfd.cBlueBits,
              pfd.cAlphaBits);
    CHECK_MSG(pfd.cDepthBits == row.depth && pfd.cStencilBits == row.stencil,
              "%s: depth %d stencil %d", row.what, pfd.cDepthBits, pfd.cStencilBits);
    CHECK_MSG(!!(pfd.dwFlags & PFD_DOUBLEBUFFER) == !!row.doublebuffer, "%s: flags %#lx",
              row.what, static_cast<unsigned long>(pfd.dwFlags));
    CHECK_MSG(glInteger(GL_SAMPLES) == row.samples, "%s: %d samples", row.what,
              glInteger(GL_SAMPLES));
    CHECK_MSG(chosen.sRGB == row.sRGB, "%s: sRGB %d", row.what, chosen.sRGB);
    vornDestroyWindow(window);
  }
}

// ---- Refused requests -----------------------------------------------------------------------

struct RefusalRow {
  const char *what;
  Hint hints[3];
  int code;
  const char *text;
};

static const RefusalRow refusalRows[] = {
    {"OpenGL 4.6 is beyond the driver",
     {{VORN_CONTEXT_VERSION_MAJOR, 4}, {VORN_CONTEXT_VERSION_MINOR, 6}},
     VORN_VERSION_UNAVAILABLE, "WGL: Failed to create OpenGL context"},
    {"OpenGL ES without the ES profile extension",
     {{VORN_CLIENT_API, VORN_OPENGL_ES_API}, {VORN_CONTEXT_VERSION_MAJOR, 2}},
     VORN_API_UNAVAILABLE,
     "WGL: OpenGL ES requested but WGL_ARB_create_context_es2_profile is unavailable"},
    {"a version that does not exist",
     {{VORN_CONTEXT_VERSION_MAJOR, 3}, {VORN_CONTEXT_VERSION_MINOR, 4}}, VORN_INVALID_VALUE,
     "Invalid OpenGL version 3.4"},
    {"a robustness mode that does not exist", {{VORN_CONTEXT_ROBUSTNESS, 1}}, VORN_INVALID_ENUM,
     "Invalid context robustness mode"},
};

TEST(refused_requests_leave_no_window_and_the_current_context_alone) {
  for (const RefusalRow &row : refusalRows) {
    Library library;
    // Opened before the row's hints are applied, so this window comes from the default request and
    // succeeds; only the second one is refused.
    VornWindow *current = openWindow();
    vornMakeContextCurrent(current);
    for (const Hint &hint : row.hints)
      if (hint.hint) vornWindowHint(hint.hint, hint.value);
    // Starts the error log afresh, so that the single report expected below can only come from the
    // refused creation.
    watchErrors();
    CHECK(openWindow() == nullptr);
    CHECK_MSG(reportedOnce(row.code, row.text), "%s: %d reports, last '%s'", row.what,
              errorLog().count, errorLog().text.c_str());
    // Looks into Vorn's internal window list: the earlier window must be at its head with nothing
    // after it, which shows that the failed window was unlinked again.
    CHECK(_vorn.windowListHead == current && current->next == nullptr);
    CHECK(vornGetCurrentContext() == current);
    CHECK(wglGetCurrentContext() == vornGetWGLContext(current));
  }
}

// ---- Sharing --------------------------------------------------------------------------------

// A buffer object made in one context is visible in a context that shares with it only.
static bool sharesObjects(const Hint (&hints)[3]) {
  Library library;
  for (const Hint &hint : hints)
    if (hint.hint) vornWindowHint(hint.hint, hint.value);
  VornWindow *first = openWindow();
  VornWindow *sharing = openWindow(first);
  VornWindow *alone = openWindow();
  CHECK(first && sharing && alone);
  if (!first || !sharing || !alone) return false;
  vornMakeContextCurrent(first);
  unsigned buffer = 0;
  proc<GenBuffers>("glGenBuffers")(1, &buffer);
  // glGenBuffers only reserves a name. glIsBuffer stays false until the name has been bound once,
  // so without this call the sharing check would fail even between shared contexts.
  proc<BindBuffer>("glBindBuffer")(GL_ARRAY_BUFFER, buffer);
  const float data[4] = {1, 2, 3, 4};
  proc<BufferData>("glBufferData")(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
  vornMakeContextCurrent(sharing);
  bool shared = proc<IsBuffer>("glIsBuffer")(buffer);
  vornMakeContextCurrent(alone);
  bool leaked = proc<IsBuffer>("glIsBuffer")(buffer);
  CHECK_MSG(!leaked, "buffer %u is visible in an unshared context", buffer);
  return shared && !leaked;
}

// Runs the check for the default request and for 3.3 core, because the two are created
// differently, as the one and two native windows in requestRows show, and sharing has to work in
// both.
TEST(shared_contexts_see_each_others_objects) {
  const Hint legacy[3] = {};
  const Hint extended[3] = {{VORN_CONTEXT_VERSION_MAJOR, 3},
                            {VORN_CONTEXT_VERSION_MINOR, 3},
                            {VORN_OPENGL_PROFILE, CORE}};
  CHECK(sharesObjects(legacy));
  CHECK(sharesObjects(extended));
}

// ---- The current context per thread ---------------------------------------------------------

struct ThreadView {
  VornWindow *window;
  VornWindow *before, *after;
  bool drawable;
};

// Makes no checks itself: it stores what it saw in the view, and the test thread judges it after
// the wait.
static DWORD WINAPI useContextOnThread(void *argument) {
  auto *view = static_cast<ThreadView *>(argument);
  view->before = vornGetCurrentContext();
  vornMakeContextCurrent(view->window);
  view->after = vornGetCurrentContext();
  view->drawable = proc<GetString>("glGetString")(GL_VERSION) != nullptr &&
                   wglGetCurrentContext() == vornGetWGLContext(view->window);
  // Releases the context before the thread ends, since a context can be current on only one thread
  // at a time and the window is destroyed later from the main thread.
  vornMakeContextCurrent(nullptr);
  return 0;
}

TEST(each_thread_has_its_own_current_context) {
  Library library;
  VornWindow *mine = openWindow();
  VornWindow *theirs = openWindow();
  vornMakeContextCurrent(mine);
  // The starting values are the opposite of what is expected: before is a window and after is
  // null. If the thread never ran, the checks would fail.
  ThreadView view{theirs, theirs, nullptr, false};
  HANDLE thread = CreateThread(nullptr, 0, useContextOnThread, &view, 0, nullptr);
  // The view lives on this function's stack, so the thread must be finished before it is read or
  // goes out of scope.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK(view.before == nullptr);  // a new thread starts without one
  CHECK(view.after == theirs && view.drawable);
  CHECK(vornGetCurrentContext() == mine && wglGetCurrentContext() == vornGetWGLContext(mine));
}

// ---- Swap interval --------------------------------------------------------------------------

TEST(swap_interval_reaches_the_driver) {
  Library library;
  VornWindow *window = openWindow();
  vornSwapInterval(1);
  CHECK(reportedOnce(VORN_NO_CURRENT_CONTEXT, "There is no current context"));
  vornMakeContextCurrent(window);
  auto driverInterval = proc<GetSwapInterval>("wglGetSwapIntervalEXT");
  CHECK(driverInterval != nullptr);
  if (!driverInterval) return;
  // Each value differs from the one before it, so a call that did not reach the driver leaves the
  // old interval in place and fails the comparison.
  for (int interval : {1, 0, 2, 0}) {
    vornSwapInterval(interval);
    CHECK_MSG(driverInterval() == interval, "asked %d, driver has %d", interval,
              driverInterval());
    vornSwapBuffers(window);
  }
}

// The compositor this Wine offers is always off: stand in for one that is on.
static int compositorFlushes = 0;
static long compositionAnswer = S_OK;
// Reports composition as enabled even when the answer is a failure code. In the E_FAIL row, code
// that read only the flag and ignored the result would wrongly choose the compositor.
static long __stdcall compositionOn(int *enabled) {
  *enabled = TRUE;
  return compositionAnswer;
}
static long __stdcall countFlush() {
  compositorFlushes++;
  return S_OK;
}

TEST(compositor_paces_windowed_swaps_and_leaves_full_screen_to_the_driver) {
  Library library;
  VornWindow *window = openWindow();
  vornMakeContextCurrent(window);
  auto driverInterval = proc<GetSwapInterval>("wglGetSwapIntervalEXT");
  // Replaces the function pointers in the library's own state, so this has to follow vornInit and
  // precede the first swap interval that is tested.
  _vorn.win32.dwmapi.DwmIsCompositionEnabled = compositionOn;
  _vorn.win32.dwmapi.DwmFlush = countFlush;
  const struct {
    bool fullScreen;
    long answer;  // what the compositor query returns
    // While the compositor paces, the driver interval is 0 and each swap flushes as often as the
    // interval's magnitude: 2 gives two flushes per swap, four over the two swaps below, and -1
    // gives one. Otherwise the driver gets the interval itself and nothing is flushed.
    int interval, driver, flushesPerSwap;
  } rows[] = {
      {false, S_OK, 1, 0, 1},   {false, S_OK, -1, 0, 1},  {false, S_OK, 2, 0, 2},
      {false, S_OK, 0, 0, 0},   {true, S_OK, 1, 1, 0},    {true, S_OK, 0, 0, 0},
      {false, E_FAIL, 1, 1, 0},  // a failing query counts as no compositor
  };
  for (const auto &row : rows) {
    // Full screen is a matter of the window's monitor for this decision.
    window->monitor = row.fullScreen ? vornGetPrimaryMonitor() : nullptr;
    compositionAnswer = row.answer;
    vornSwapInterval(row.interval);
    // Cleared after the interval is set, so only flushes made by the two swaps count.
    compositorFlushes = 0;
    vornSwapBuffers(window);
    vornSwapBuffers(window);
    CHECK_MSG(driverInterval() == row.driver && compositorFlushes == 2 * row.flushesPerSwap,
              "interval %d full screen %d: driver %d, %d flushes", row.interval,
              int(row.fullScreen), driverInterval(), compositorFlushes);
  }
  // Library tears the window down on return, so it must again look windowed, as it was created,
  // whichever row came last.
  window->monitor = nullptr;
}

// ---- Extensions and entry points ------------------------------------------------------------

TEST(extensions_of_the_context_and_of_the_window_system) {
  Library library;
  CHECK(vornExtensionSupported("GL_ARB_debug_output") == VORN_FALSE);
  CHECK(reportedOnce(VORN_NO_CURRENT_CONTEXT, "There is no current context"));
  // Hints persist between windows, so the compatibility window has to be made before the 3.3 core
  // hints below are given.
  VornWindow *compat = openWindow();
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 3);
  vornWindowHint(VORN_CONTEXT_VERSION_MINOR, 3);
  vornWindowHint(VORN_OPENGL_PROFILE, CORE);
  VornWindow *core = openWindow();
  const struct {
    VornWindow *window;
    const char *name;
    int supported;
  } rows[] = {
      {compat, "GL_ARB_compatibility", 1},
      {core, "GL_ARB_compatibility", 0},
      {core, "GL_ARB_debug_output", 1},
      {core, "GL_ARB_debug", 0},  // names match whole
      {core, "GL_ARB_vertex_buffer_objectX", 0},
      {core, "WGL_ARB_pixel_format", 1},
      {core, "WGL_EXT_swap_control", 1},
      {compat, "WGL_ARB_create_context_profile", 1},
      {core, "WGL_EXT_create_context_es2_profile", 0},
      {core, "WGL_ARB_pixel", 0},
  };
  for (const auto &row : rows) {
    // The answer depends on the current context: GL_ARB_compatibility is present in one window and
    // absent in the other. An unsupported name is an ordinary no and must not report an error.
    vornMakeContextCurrent(row.window);
    watchErrors();
    CHECK_MSG(vornExtensionSupported(row.name) == row.supported && errorLog().count == 0,
              "%s in the %s context", row.name, row.window == core ? "core" : "compat");
  }
  watchErrors();
  CHECK(vornExtensionSupported("") == VORN_FALSE);
  CHECK(reportedOnce(VORN_INVALID_VALUE, "Invalid value for parameter"));
}

TEST(entry_points_of_the_current_context) {
  Library library;
  CHECK(vornGetProcAddress("glClear") == nullptr);
  CHECK(reportedOnce(VORN_NO_CURRENT_CONTEXT, "There is no current context"));
  VornWindow *window = openWindow();
  vornMakeContextCurrent(window);
  watchErrors();
  // GetModuleHandleW takes no reference and does not load the library; it finds opengl32.dll
  // because the process already has it loaded, so nothing needs to be freed.
  HMODULE system = GetModuleHandleW(L"opengl32.dll");
  // An OpenGL 1.1 function comes from the system library (the driver does not hand it out),
  // a later one from the driver.
  CHECK(vornGetProcAddress("glClear") ==
        reinterpret_cast<VornGLProc>(GetProcAddress(system, "glClear")));
  CHECK(vornGetProcAddress("glGenBuffers") != nullptr);
  CHECK(vornGetProcAddress("wglSwapIntervalEXT") != nullptr);
  // An unknown name gives null without an error, unlike a lookup with no current context; the
  // empty log below confirms it.
  CHECK(vornGetProcAddress("glNoSuchFunctionAnywhere") == nullptr);
  CHECK(errorLog().count == 0);
}

HARNESS_MAIN()
