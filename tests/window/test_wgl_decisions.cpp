// The context decisions of the WGL back end that need no driver (the portable ones are in
// test_window_decisions.cpp): the read-back of a context's attributes and its check against
// the request (with a stand-in for the driver's entry points), the GDI descriptor filter, the
// attribute list for extended context creation and whether a window's first context must be
// remade.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "vorn_errors.h"
#include "vorn_rows.h"
#include "win32/win32_platform.h"

constexpr int GL = VORN_OPENGL_API, ES = VORN_OPENGL_ES_API;
constexpr int CORE = VORN_OPENGL_CORE_PROFILE, COMPAT = VORN_OPENGL_COMPAT_PROFILE;

// ---- GDI descriptors ------------------------------------------------------------------------

TEST(descriptor_filter_keeps_rgba_window_formats_that_are_accelerated) {
  // Both bits are required together. Two of the rows below pass only one of them and expect a
  // refusal.
  constexpr DWORD usable = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  const struct {
    DWORD flags;
    BYTE pixelType;
    // The generic flag alone marks a format to refuse. Together with PFD_GENERIC_ACCELERATED the
    // same flag is acceptable, so the filter has to look at the pair and not at either bit by
    // itself.
    bool kept;
  } rows[] = {
      {usable | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, true},
      {usable | PFD_GENERIC_FORMAT | PFD_GENERIC_ACCELERATED, PFD_TYPE_RGBA, true},
      {usable | PFD_GENERIC_FORMAT, PFD_TYPE_RGBA, false},  // the software renderer
      {PFD_SUPPORT_OPENGL, PFD_TYPE_RGBA, false},
      {PFD_DRAW_TO_WINDOW, PFD_TYPE_RGBA, false},
      {usable, PFD_TYPE_COLORINDEX, false},
  };
  for (const auto &row : rows) {
    // The descriptor starts zeroed on each pass, so only the flags and the pixel type can decide
    // the answer. Zero colour bits must not cause a refusal here.
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.dwFlags = row.flags;
    pfd.iPixelType = row.pixelType;
    VornFramebufferConfig fb{};
    CHECK_MSG(_vornFBConfigFromDescriptor(&pfd, &fb) == row.kept, "flags %#lx type %d",
              static_cast<unsigned long>(row.flags), row.pixelType);
  }

  // The second half checks the copying of an accepted descriptor. The four accumulation sizes all
  // differ, so a channel written to the wrong field shows up as a wrong number.
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.dwFlags = usable | PFD_DOUBLEBUFFER | PFD_STEREO;
  pfd.cRedBits = 5, pfd.cGreenBits = 6, pfd.cBlueBits = 5, pfd.cAlphaBits = 1;
  pfd.cDepthBits = 24, pfd.cStencilBits = 8, pfd.cAuxBuffers = 2;
  pfd.cAccumRedBits = 16, pfd.cAccumGreenBits = 15, pfd.cAccumBlueBits = 14;
  pfd.cAccumAlphaBits = 13;
  VornFramebufferConfig fb{};
  fb.samples = 9, fb.sRGB = 9;  // the descriptor knows neither: they are left alone
  CHECK(_vornFBConfigFromDescriptor(&pfd, &fb));
  // Both arrays list the fields in the same order, and a failure prints only the index. Anyone
  // adding a field has to add it at the same place in both.
  const int got[] = {fb.redBits,      fb.greenBits,      fb.blueBits,       fb.alphaBits,
                     fb.depthBits,    fb.stencilBits,    fb.accumRedBits,   fb.accumGreenBits,
                     fb.accumBlueBits, fb.accumAlphaBits, fb.auxBuffers,     fb.stereo,
                     fb.doublebuffer, fb.samples,        fb.sRGB};
  // Stereo and double buffering are expected as plain 1, although PFD_STEREO is bit value 2 in the
  // descriptor: the flags are turned into 0 or 1 and not copied as masked bits. The two 9s at the
  // end are the values put in before the call.
  const int want[] = {5, 6, 5, 1, 24, 8, 16, 15, 14, 13, 2, 1, 1, 9, 9};
  for (int i = 0; i < int(sizeof want / sizeof want[0]); i++)
    CHECK_MSG(got[i] == want[i], "field %d is %d", i, got[i]);
}

// ---- Attribute list for extended context creation -------------------------------------------

struct AttribRow {
  const char *what;
  VornContextConfig ctx;
  bool robustnessExt, flushControlExt;
  // The list is made of name and value pairs. Elements a row doesn't write are zero, and the
  // comparison stops at the first pair whose name is 0, so the tail is never looked at.
  int list[VORN_WGL_ATTRIB_CAPACITY];  // ends with the pair 0, 0
};

// These are the names that stand first in each pair of the expected lists. The number that follows
// each one is its value.
constexpr int MAJOR = 0x2091, MINOR = 0x2092, FLAGS = 0x2094, MASK = 0x9126;
constexpr int RESET = 0x8256, RELEASE = 0x2097;

// Fields without a parameter stay zero or null through the empty initialiser. Robustness and
// release come last and default to 0, which means nothing was asked for, so rows that don't care
// about them can leave them out.
static VornContextConfig request(int api, int major, int minor, int forward, int debug,
                                 int profile, int robustness = 0, int release = 0) {
  VornContextConfig ctx{};
  ctx.api = api, ctx.major = major, ctx.minor = minor;
  ctx.forward = static_cast<unsigned char>(forward);
  ctx.debug = static_cast<unsigned char>(debug);
  ctx.profile = profile, ctx.robustness = robustness, ctx.release = release;
  return ctx;
}

// The order of the pairs is part of the expectation: reset and release come before the version,
// flags and mask. FLAGS is a sum of debug 1, forward 2 and robustness 4, so the robust 3.2 row
// with all of them gives 7. Version 1.0 adds no version pair while 1.1 does. The ES row sets
// forward and still expects no FLAGS. Without the robustness extension, neither the RESET pair nor
// the 4 appears.
static const AttribRow attribRows[] = {
    {"3.3 core debug", request(GL, 3, 3, 0, 1, CORE), true, true,
     {MAJOR, 3, MINOR, 3, FLAGS, 1, MASK, 1, 0, 0}},
    {"ES 2.0", request(ES, 2, 0, 1, 0, 0), true, true, {MAJOR, 2, MINOR, 0, MASK, 4, 0, 0}},
    {"1.0 asks for nothing", request(GL, 1, 0, 0, 0, 0), true, true, {0, 0}},
    {"1.1 names its version", request(GL, 1, 1, 0, 0, 0), true, true,
     {MAJOR, 1, MINOR, 1, 0, 0}},
    {"forward compatible compat 4.5", request(GL, 4, 5, 1, 0, COMPAT), true, true,
     {MAJOR, 4, MINOR, 5, FLAGS, 2, MASK, 2, 0, 0}},
    {"robust, release none, both extensions",
     request(GL, 3, 2, 1, 1, CORE, VORN_LOSE_CONTEXT_ON_RESET, VORN_RELEASE_BEHAVIOR_NONE), true,
     true,
     {RESET, 0x8252, RELEASE, 0, MAJOR, 3, MINOR, 2, FLAGS, 7, MASK, 1, 0, 0}},
    {"no notification, release flush",
     request(GL, 1, 0, 0, 0, 0, VORN_NO_RESET_NOTIFICATION, VORN_RELEASE_BEHAVIOR_FLUSH), true,
     true, {RESET, 0x8261, RELEASE, 0x2098, FLAGS, 4, 0, 0}},
    {"robustness and release without their extensions",
     request(GL, 3, 3, 0, 0, 0, VORN_LOSE_CONTEXT_ON_RESET, VORN_RELEASE_BEHAVIOR_FLUSH), false,
     false, {MAJOR, 3, MINOR, 3, 0, 0}},
};

TEST(attribute_lists_for_extended_creation) {
  for (const AttribRow &row : attribRows) {
    // Only these two extension flags are set. The builder has to work from them and the request,
    // with everything else in the record zero.
    VornContextWGL wgl{};
    wgl.ARB_create_context_robustness = row.robustnessExt;
    wgl.ARB_context_flush_control = row.flushControlExt;
    int list[VORN_WGL_ATTRIB_CAPACITY];
    // Filling with -1 makes unwritten elements visible. If the builder left out the closing pair,
    // the comparison would meet -1,-1 where 0,0 is expected; a zeroed array would hide that.
    for (int &value : list) value = -1;
    _vornBuildContextAttribs(&row.ctx, &wgl, list);
    // Both lists are turned into text so that one comparison covers the pairs read so far and a
    // failure can print what was built.
    std::string got, want;
    for (int i = 0; i < VORN_WGL_ATTRIB_CAPACITY; i += 2) {
      got += std::to_string(list[i]) + "," + std::to_string(list[i + 1]) + " ";
      want += std::to_string(row.list[i]) + "," + std::to_string(row.list[i + 1]) + " ";
      // The check comes after the pair has been appended, so the closing 0,0 is compared as well.
      // A list that runs on too long differs at exactly this pair.
      if (row.list[i] == 0) break;
    }
    CHECK_MSG(got == want, "%s: got %s", row.what, got.c_str());
  }
}

// ---- Reading back a context's attributes ----------------------------------------------------

// What the stand-in driver answers: entry points come from it through wglGetProcAddress.
struct FakeDriver {
  // Null is a legal value here and makes the version query return null, which is how the row
  // without a version string is played.
  const char *version;
  int flags, profileMask, resetStrategy, releaseBehavior;
  const char *extensions;  // space-separated; null makes both extension queries fail
  // Rows that stop at the extension string keep the default. Setting it to false makes the lookup
  // of glGetStringi return null, as on a driver that lacks the entry point.
  bool hasGetStringi = true;
};

// The OpenGL entry points take no user data, so the answers have to live in file-level state. A
// row takes effect through installFakeDriver, which replaces this record and the word list
// together.
static FakeDriver fake;
// The strings must stay alive while the tested code reads them, because fakeGetStringi hands out
// pointers into them. Those pointers end with the next installFakeDriver.
static std::vector<std::string> fakeExtensionWords;

// The calling convention has to match that of the real entry points, since the library calls this
// through a function pointer. Names other than the two handled here give null.
static const unsigned char *__stdcall fakeGetString(unsigned name) {
  const char *text = name == 0x1F02 ? fake.version : name == 0x1F03 ? fake.extensions : nullptr;
  return reinterpret_cast<const unsigned char *>(text);
}
static const unsigned char *__stdcall fakeGetStringi(unsigned name, unsigned index) {
  // Null stands for a failed query, both for an index past the end and for a driver whose
  // extension string is null.
  if (name != 0x1F03 || !fake.extensions || index >= fakeExtensionWords.size()) return nullptr;
  return reinterpret_cast<const unsigned char *>(fakeExtensionWords[index].c_str());
}
// A name that isn't listed leaves the caller's variable untouched.
static void __stdcall fakeGetIntegerv(unsigned name, int *value) {
  switch (name) {
    // With a null extension string the word list is empty, and a count of 0 would mean that no
    // index is ever asked for. Claiming one extension makes the caller ask for index 0, get null
    // and report that string 0 could not be read.
    case 0x821D: *value = int(fakeExtensionWords.size()) + (fake.extensions ? 0 : 1); break;
    case 0x821E: *value = fake.flags; break;
    case 0x9126: *value = fake.profileMask; break;
    case 0x8256: *value = fake.resetStrategy; break;
    case 0x82FB: *value = fake.releaseBehavior; break;
  }
}
// It does nothing when called. It exists so that the lookup of glClear gives a non-null address.
static void __stdcall fakeClear(unsigned) {}
static void *__stdcall fakeGetProcAddress(const char *name) {
  // The table is built on each call because the glGetStringi entry depends on the driver installed
  // at that moment.
  const struct {
    const char *name;
    void *proc;
  } procs[] = {
      {"glGetString", reinterpret_cast<void *>(fakeGetString)},
      {"glGetIntegerv", reinterpret_cast<void *>(fakeGetIntegerv)},
      {"glClear", reinterpret_cast<void *>(fakeClear)},
      {"glGetStringi", fake.hasGetStringi ? reinterpret_cast<void *>(fakeGetStringi) : nullptr},
  };
  for (const auto &entry : procs)
    if (std::strcmp(name, entry.name) == 0) return entry.proc;
  return nullptr;
}

static void installFakeDriver(const FakeDriver &driver) {
  fake = driver;
  fakeExtensionWords.clear();
  // Building a std::string from a null pointer is undefined, so a null extension string is treated
  // as empty here. The difference is still visible to the queries through fake.extensions.
  std::string words = driver.extensions ? driver.extensions : "";
  for (size_t start = 0; start < words.size();) {
    // The words are cut at spaces. In "GL_ARB_robustness GL_KHR_context_flush_control" the first
    // space is at 17, so the first word is characters 0 to 16 and the next search starts at 18.
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    // Two spaces in a row, or one at the start, would give an empty word. Skipping it keeps the
    // count the same as the number of real names.
    if (end > start) fakeExtensionWords.push_back(words.substr(start, end - start));
    start = end + 1;
  }
}

constexpr int NONE = 0, LOSE = VORN_LOSE_CONTEXT_ON_RESET, NO_RESET = VORN_NO_RESET_NOTIFICATION;
constexpr int FLUSH = VORN_RELEASE_BEHAVIOR_FLUSH, RNONE = VORN_RELEASE_BEHAVIOR_NONE;

struct ReadBackRow {
  const char *what;
  FakeDriver driver;
  // This goes into the request, not into the driver's answers. The debug extension counts as a
  // debug context only when debug was asked for, which two rows with the same driver show.
  bool debugRequested;
  int reports;       // how many failures are reported (0: none)
  const char *text;  // the last one
  // Success and reports are independent. An unreadable extension list is reported twice and the
  // read-back still succeeds.
  bool ok;
  int api, major, minor, revision, forward, debug, profile, robustness, release;
};

// The first row shows the full path: flags 3 sets both forward and debug, and a release answer of
// 0 reads as RNONE because the flush control extension is listed. Without that extension the same
// 0 is not asked about, and release stays 0. The name ending in X checks that the compatibility
// extension is matched as a whole word. An answer the library doesn't know, such as strategy 5,
// leaves the field at 0.
static const ReadBackRow readBackRows[] = {
    {"4.5 core, all flags and the extensions",
     {"4.5.0 Vendor", 3, 1, 0x8252, 0, "GL_ARB_robustness GL_KHR_context_flush_control"}, false,
     0, nullptr, true, GL, 4, 5, 0, 1, 1, CORE, LOSE, RNONE},
    {"no profile before 3.2", {"3.1.7", 0, 2, 0, 0, ""}, false, 0, nullptr, true, GL, 3, 1, 7, 0,
     0, 0, NONE, 0},
    {"both profile bits read as compatibility", {"3.3", 0, 3, 0, 0, ""}, false, 0, nullptr, true,
     GL, 3, 3, 0, 0, 0, COMPAT, NONE, 0},
    {"an empty mask with the compatibility extension", {"3.2", 0, 0, 0, 0, "GL_ARB_compatibility"},
     false, 0, nullptr, true, GL, 3, 2, 0, 0, 0, COMPAT, NONE, 0},
    {"an empty mask without it", {"3.3", 0, 0, 0, 0, "GL_ARB_compatibilityX"}, false, 0, nullptr,
     true, GL, 3, 3, 0, 0, 0, 0, NONE, 0},
    {"debug through the extension when asked for", {"3.3", 0, 1, 0, 0, "GL_ARB_debug_output"},
     true, 0, nullptr, true, GL, 3, 3, 0, 0, 1, CORE, NONE, 0},
    {"the extension alone is no debug context", {"3.3", 0, 1, 0, 0, "GL_ARB_debug_output"}, false,
     0, nullptr, true, GL, 3, 3, 0, 0, 0, CORE, NONE, 0},
    {"flags are not read before 3.0",
     {"2.1 Mesa", 3, 1, 0x8261, 0x82FC, "GL_ARB_robustness GL_KHR_context_flush_control"}, true,
     0, nullptr, true, GL, 2, 1, 0, 0, 0, 0, NO_RESET, FLUSH},
    {"OpenGL ES asks for the EXT robustness",
     {"OpenGL ES 3.2 Mesa", 3, 1, 0x8252, 0, "GL_ARB_robustness"}, true, 0, nullptr, true, ES, 3,
     2, 0, 0, 0, 0, NONE, 0},
    {"OpenGL ES with the EXT robustness",
     {"OpenGL ES-CM 1.1", 0, 0, 0x8261, 0, "GL_EXT_robustness"}, false, 0, nullptr, true, ES, 1,
     1, 0, 0, 0, 0, NO_RESET, 0},
    {"unknown strategy and release answers are ignored",
     {"4.0", 0, 1, 5, 7, "GL_ARB_robustness GL_KHR_context_flush_control"}, false, 0, nullptr,
     true, GL, 4, 0, 0, 0, 0, CORE, NONE, 0},
    {"no version string", {nullptr, 0, 0, 0, 0, ""}, false, 1,
     "Failed to retrieve context version string", false, GL, 0, 0, 0, 0, 0, 0, 0, 0},
    {"an empty version string", {"", 0, 0, 0, 0, ""}, false, 1,
     "No version found in context version string", false, GL, 0, 0, 0, 0, 0, 0, 0, 0},
    {"a version string of only the prefix", {"OpenGL ES ", 0, 0, 0, 0, ""}, false, 1,
     "No version found in context version string", false, ES, 0, 0, 0, 0, 0, 0, 0, 0},
    {"3.0 without glGetStringi", {"3.0", 0, 0, 0, 0, "", false}, false, 1,
     "Entry point retrieval is broken", false, GL, 3, 0, 0, 0, 0, 0, 0, 0},
    // The robustness and the release queries each report the broken list and go on.
    {"a 2.1 extension string that cannot be read", {"2.1", 0, 0, 0, 0, nullptr}, false, 2,
     "Failed to retrieve extension string", true, GL, 2, 1, 0, 0, 0, 0, NONE, 0},
    {"an indexed extension that cannot be read", {"4.5", 0, 1, 0, 0, nullptr}, false, 2,
     "Failed to retrieve extension string 0", true, GL, 4, 5, 0, 0, 0, CORE, NONE, 0},
};

// A window of no native kind made current on this thread only (no driver context).
struct FakeCurrentWindow {
  VornWindow *window;
  FakeCurrentWindow() {
    CHECK_EQ(vornInit(), VORN_TRUE);
    _vorn.wgl.GetProcAddress = fakeGetProcAddress;
    // The memory is zeroed, so a field that the read-back never reaches compares equal to the 0 in
    // the row. The destructor releases it with free to match calloc.
    window = static_cast<VornWindow *>(std::calloc(1, sizeof(VornWindow)));
    _vornSetContextTLS(window);
  }
  ~FakeCurrentWindow() {
    // The current-context slot is cleared before the window is freed and before the library shuts
    // down, so neither step leaves it pointing at freed memory.
    _vornSetContextTLS(nullptr);
    std::free(window);
    vornTerminate();
  }
};

TEST(read_back_takes_the_driver_answers) {
  for (const ReadBackRow &row : readBackRows) {
    // A new window for each row means that a value left by one driver cannot satisfy the
    // expectations of the next.
    FakeCurrentWindow current;
    installFakeDriver(row.driver);
    VornContextConfig requested = request(GL, 1, 0, 0, row.debugRequested, 0);
    watchErrors();
    bool ok = _vornRefreshContextAttribs(&requested);
    const VornWindow &w = *current.window;
    // The text is compared only when a report is expected. Rows without one hold a null pointer,
    // which must not be compared with a std::string.
    CHECK_MSG(ok == row.ok && errorLog().count == row.reports &&
                  (!row.reports || errorLog().text == row.text),
              "%s: %d, %d reports, last '%s'", row.what, int(ok), errorLog().count,
              errorLog().text.c_str());
    const int got[] = {w.api,   w.major,   w.minor,      w.revision,  w.forward,
                       w.debug, w.profile, w.robustness, w.release};
    const int want[] = {row.api,   row.major,   row.minor,      row.revision, row.forward,
                        row.debug, row.profile, row.robustness, row.release};
    for (int i = 0; i < int(sizeof want / sizeof want[0]); i++)
      CHECK_MSG(got[i] == want[i], "%s: field %d is %#x", row.what, i, got[i]);
    // This also holds for rows whose read-back fails: the entry points have to be stored in the
    // window even when the version turns out to be unusable.
    CHECK(w.GetString && w.GetIntegerv && w.Clear);
  }
}

TEST(a_context_older_than_the_request_fails_the_check) {
  // The minor version matters only when the major versions are equal. A 4.5 context satisfies a
  // request for 3.9, although 5 is less than 9, while 3.3 does not satisfy 3.4.
  const struct {
    int major, minor;        // made
    int wantMajor, wantMinor;  // asked for
    bool ok;
  } rows[] = {
      {3, 3, 4, 0, false}, {3, 3, 3, 4, false}, {3, 3, 3, 3, true},
      {4, 5, 3, 9, true},  {2, 1, 1, 0, true},  {1, 5, 2, 0, false},
  };
  FakeCurrentWindow current;
  for (const auto &row : rows) {
    current.window->major = row.major;
    current.window->minor = row.minor;
    VornContextConfig requested = request(GL, row.wantMajor, row.wantMinor, 0, 0, 0);
    watchErrors();
    bool ok = _vornIsValidContext(&requested);
    bool reports = row.ok ? errorLog().count == 0
                          : reportedOnce(VORN_VERSION_UNAVAILABLE,
                                         "The requested client API version is unavailable");
    CHECK_MSG(ok == row.ok && reports, "%d.%d made, %d.%d asked", row.major, row.minor,
              row.wantMajor, row.wantMinor);
  }
}

// ---- Whether the first context must be remade -----------------------------------------------

// The WGL extensions that Wine with Mesa offers here.
static VornContextWGL wineExtensions() {
  // Robustness, flush control and the ES profile stay 0. Several rows rely on that, such as the
  // one that asks for a release behaviour and expects it to be ignored.
  VornContextWGL wgl{};
  wgl.ARB_create_context = wgl.ARB_create_context_profile = 1;
  wgl.ARB_multisample = wgl.ARB_pixel_format = wgl.EXT_framebuffer_sRGB = 1;
  wgl.EXT_swap_control = 1;
  return wgl;
}

struct AnalysisRow {
  const char *what;
  VornContextWGL wgl;
  VornContextConfig ctx;
  FB fb;
  int result;
  int code;  // the report when impossible
  const char *text;
};

static const char *const noES =
    "WGL: OpenGL ES requested but WGL_ARB_create_context_es2_profile is unavailable";
static const char *const noForward =
    "WGL: A forward compatible OpenGL context requested but WGL_ARB_create_context is "
    "unavailable";
static const char *const noProfile =
    "WGL: OpenGL profile requested but WGL_ARB_create_context_profile is unavailable";

static VornContextWGL withES() {
  VornContextWGL wgl = wineExtensions();
  wgl.EXT_create_context_es2_profile = 1;
  return wgl;
}
static VornContextWGL withFlushControl() {
  // This starts from an empty record and not from wineExtensions, so the row shows that flush
  // control alone is enough for a remake, even without extended context creation.
  VornContextWGL wgl{};
  wgl.ARB_context_flush_control = 1;
  return wgl;
}
static VornContextWGL withoutProfile() {
  // Extended creation stays available and only the profile extension is taken away, so the refusal
  // can come only from the profile.
  VornContextWGL wgl = wineExtensions();
  wgl.ARB_create_context_profile = 0;
  return wgl;
}

constexpr int KEEP = VORN_RECREATION_NOT_NEEDED, REMAKE = VORN_RECREATION_REQUIRED,
              IMPOSSIBLE = VORN_RECREATION_IMPOSSIBLE;

// A pixel format can be set only once on a Win32 window, so features chosen through it, such as 4
// samples or sRGB, call for a remake when the extensions can provide them. Without the extensions
// they are dropped quietly. An unreachable version like 4.5 on a legacy driver also gives KEEP,
// and _vornIsValidContext is left to refuse it.
static const AnalysisRow analysisRows[] = {
    {"1.0 without flags keeps the legacy context", wineExtensions(), request(GL, 1, 0, 0, 0, 0),
     defaults, KEEP, 0, nullptr},
    {"3.2 core is remade", wineExtensions(), request(GL, 3, 2, 0, 0, CORE), defaults, REMAKE, 0,
     nullptr},
    {"any version but 1.0 is remade", wineExtensions(), request(GL, 2, 1, 0, 0, 0), defaults,
     REMAKE, 0, nullptr},
    {"a debug 1.0 context is remade", wineExtensions(), request(GL, 1, 0, 0, 1, 0), defaults,
     REMAKE, 0, nullptr},
    {"a legacy driver leaves versions to the check", {}, request(GL, 4, 5, 0, 1, 0), defaults,
     KEEP, 0, nullptr},
    {"ES without the ES profile", wineExtensions(), request(ES, 2, 0, 0, 0, 0), defaults,
     IMPOSSIBLE, VORN_API_UNAVAILABLE, noES},
    {"ES with the ES profile", withES(), request(ES, 2, 0, 0, 0, 0), defaults, REMAKE, 0,
     nullptr},
    {"forward without extended creation", {}, request(GL, 3, 0, 1, 0, 0), defaults, IMPOSSIBLE,
     VORN_VERSION_UNAVAILABLE, noForward},
    {"profile without the profile extension", withoutProfile(), request(GL, 3, 3, 0, 0, COMPAT),
     defaults, IMPOSSIBLE, VORN_VERSION_UNAVAILABLE, noProfile},
    {"release behaviour with flush control", withFlushControl(),
     request(GL, 1, 0, 0, 0, 0, 0, VORN_RELEASE_BEHAVIOR_NONE), defaults, REMAKE, 0, nullptr},
    {"release behaviour without flush control", wineExtensions(),
     request(GL, 1, 0, 0, 0, 0, 0, VORN_RELEASE_BEHAVIOR_NONE), defaults, KEEP, 0, nullptr},
    {"multisampling through the pixel-format extension", wineExtensions(),
     request(GL, 1, 0, 0, 0, 0), {8, 8, 8, 8, 24, 8, 4}, REMAKE, 0, nullptr},
    {"multisampling without the extensions", {}, request(GL, 1, 0, 0, 0, 0),
     {8, 8, 8, 8, 24, 8, 4}, KEEP, 0, nullptr},
    {"sRGB through the EXT form", wineExtensions(), request(GL, 1, 0, 0, 0, 0),
     {8, 8, 8, 8, 24, 8, 0, 1}, REMAKE, 0, nullptr},
};

TEST(analysis_decides_whether_to_remake_the_first_context) {
  for (const AnalysisRow &row : analysisRows) {
    VornWindow window{};
    window.wgl = row.wgl;
    VornFramebufferConfig fb = makeConfig(row.fb);
    watchErrors();
    int result = _vornAnalyzeContext(&window, &row.ctx, &fb);
    // Only IMPOSSIBLE rows carry a code. The others must leave the error log empty, even when a
    // wish was dropped.
    bool reports = row.code ? reportedOnce(row.code, row.text) : errorLog().count == 0;
    CHECK_MSG(result == row.result && reports, "%s: %d, '%s'", row.what, result,
              errorLog().text.c_str());
  }
}

HARNESS_MAIN()
