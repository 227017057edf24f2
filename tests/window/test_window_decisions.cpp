// The portable window decisions, pure functions over the records: the window hints and their
// store, the checks of the context hints, the choice of the closest framebuffer configuration,
// the version strings and extension lists of a context, the order and choice of video modes,
// gamma ramps, and the error reports. Built against the
// Win32 back end (run under Wine) and natively against the stand-in back end (standin/), where
// they run under the sanitizers too.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vorn_errors.h"
#include "vorn_internal.h"
#include "vorn_rows.h"

constexpr int GL = VORN_OPENGL_API, ES = VORN_OPENGL_ES_API;
constexpr int CORE = VORN_OPENGL_CORE_PROFILE, COMPAT = VORN_OPENGL_COMPAT_PROFILE;

// ---- Hint store -----------------------------------------------------------------------------

struct HintRow {
  int hint;
  // Lambdas without captures convert to this plain function pointer. The fields differ in type, so
  // some of the readers cast to int to let one table cover them all.
  int (*read)(const VornHintStore &);
  int defaultValue;
  int setTo, stored;  // vornWindowHint(hint, setTo) stores `stored`
};

// Switches are stored as 0 or 1 whatever was passed: 5, -1 and 256 all become 1. The 256 matters
// because its low byte is zero, so putting it into a single byte unconverted would give 0. Sizes
// and enum values are stored as they come, even 77 for robustness, because the store doesn't judge
// them; _vornIsValidContextConfig does that later.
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

static bool hintsAreDefaults(const VornHintStore &hints) {
  // The loop keeps going after a mismatch, so that one run reports each wrong hint. The result is
  // gathered here for the caller.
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
  // Watching starts before vornInit, so the count of 0 checked further down also covers reports
  // made during initialisation.
  watchErrors();
  CHECK_EQ(vornInit(), VORN_TRUE);
  CHECK(hintsAreDefaults(_vorn.hints));
  for (const HintRow &row : hintRows) {
    // The values pile up in one store from row to row. The whole table is applied before the reset
    // is tried.
    vornWindowHint(row.hint, row.setTo);
    CHECK_MSG(row.read(_vorn.hints) == row.stored, "hint %#x stored %d", row.hint,
              row.read(_vorn.hints));
  }
  // Setting a hint to an odd value, such as robustness 77 or -1 blue bits, must not be reported.
  // Only an unknown hint name is an error at this stage.
  CHECK_EQ(errorLog().count, 0);
  // The store now holds values away from the defaults, such as 5 red bits and 4 samples, so the
  // second check proves that the reset writes them back.
  vornDefaultWindowHints();
  CHECK(hintsAreDefaults(_vorn.hints));
  vornTerminate();
}

TEST(unknown_hint_changes_nothing) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  // This is a full copy taken before the call, so a later change to the live store cannot reach
  // it.
  VornHintStore before = _vorn.hints;
  watchErrors();
  vornWindowHint(VORN_ICONIFIED, 0);
  CHECK(reportedOnce(VORN_INVALID_ENUM, "Invalid window hint"));
  // The comparison covers the whole record, so a write to a field that no row of hintRows reads
  // would be noticed too.
  CHECK(std::memcmp(&before, &_vorn.hints, sizeof before) == 0);
  vornTerminate();
}

// ---- Error reports --------------------------------------------------------------------------

TEST(fixed_descriptions_of_the_error_codes) {
  // The last two codes are plain numbers without a description of their own and must fall through
  // to the text for unknown codes.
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
    // A null format asks for the fixed description of the code. With a format, the formatted text
    // is reported in its place, as the next test shows.
    _vornInputError(row.code, nullptr);
    CHECK_MSG(reportedOnce(row.code, row.text), "code %#x: \"%s\"", row.code,
              errorLog().text.c_str());
  }
}

TEST(formatted_reports_are_cut_at_8191_characters) {
  std::string longText(9000, 'x');
  // Index 8190 is the last of the first 8191 characters. Marking it with a y shows that the
  // beginning of the text is kept and that the cut is neither one too early nor one too late.
  longText[8190] = 'y';
  watchErrors();
  _vornInputError(VORN_PLATFORM_ERROR, "%s", longText.c_str());
  CHECK_EQ(errorLog().text.size(), 8191u);
  CHECK(errorLog().text.back() == 'y');
  // The log is started again because reportedOnce would otherwise count the long report as well.
  watchErrors();
  _vornInputError(VORN_PLATFORM_ERROR, "WGL: Failed to retrieve pixel format attribute %i", 42);
  CHECK(reportedOnce(VORN_PLATFORM_ERROR, "WGL: Failed to retrieve pixel format attribute 42"));
}

// ---- Validation of the context hints --------------------------------------------------------

struct ContextRequestRow {
  int api, major, minor, forward, profile, robustness, release;
  // A rejected row names both the code and the exact text, because several different faults share
  // VORN_INVALID_VALUE.
  int code;          // 0: accepted
  const char *text;  // the report when rejected
};

// The highest minor version is 5 for OpenGL 1, 1 for OpenGL 2 and 3 for OpenGL 3. From 4 on there
// is no upper limit, so 4.9 and 7.0 pass here and it is left to the driver to refuse them. The
// checks run in the order API, version, profile, forward flag, robustness, release, and the first
// fault ends them. A request with robustness 1 and release 0x35003 is therefore reported only for
// its robustness.
static const ContextRequestRow contextRequests[] = {
    {GL, 1, 0, 0, 0, 0, 0, 0, nullptr},
    {GL, 1, 5, 0, 0, 0, 0, 0, nullptr},
    {GL, 1, 6, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version 1.6"},
    {GL, 2, 1, 0, 0, 0, 0, 0, nullptr},
    {GL, 2, 2, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version 2.2"},
    {GL, 3, 4, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version 3.4"},
    {GL, 0, 5, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version 0.5"},
    {GL, -2, 0, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version -2.0"},
    {GL, 3, -1, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL version 3.-1"},
    {GL, 4, 9, 0, 0, 0, 0, 0, nullptr},
    {GL, 7, 0, 0, 0, 0, 0, 0, nullptr},
    {GL, 3, 2, 0, CORE, 0, 0, 0, nullptr},
    {GL, 4, 5, 1, COMPAT, 0, 0, 0, nullptr},
    {GL, 3, 1, 0, CORE, 0, 0, VORN_INVALID_VALUE,
     "Context profiles are only defined for OpenGL version 3.2 and above"},
    {GL, 3, 3, 0, 0x32003, 0, 0, VORN_INVALID_ENUM, "Invalid OpenGL profile"},
    // The profile rules come first: the forward flag is only checked without a profile.
    {GL, 2, 1, 1, CORE, 0, 0, VORN_INVALID_VALUE,
     "Context profiles are only defined for OpenGL version 3.2 and above"},
    {GL, 2, 1, 1, 0, 0, 0, VORN_INVALID_VALUE,
     "Forward-compatibility is only defined for OpenGL version 3.0 and above"},
    {GL, 3, 0, 1, 0, 0, 0, 0, nullptr},
    {ES, 1, 1, 0, 0, 0, 0, 0, nullptr},
    {ES, 1, 2, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL ES version 1.2"},
    {ES, 2, 0, 0, 0, 0, 0, 0, nullptr},
    {ES, 2, 1, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL ES version 2.1"},
    {ES, 0, 0, 0, 0, 0, 0, VORN_INVALID_VALUE, "Invalid OpenGL ES version 0.0"},
    {ES, 3, 2, 0, 0, 0, 0, 0, nullptr},
    // OpenGL ES ignores the profile and the forward flag.
    {ES, 2, 0, 1, 0x12345, 0, 0, 0, nullptr},
    {0, 1, 0, 0, 0, 0, 0, VORN_INVALID_ENUM, "Invalid client API"},
    {0x30003, 9, 9, 0, 0, 0, 0, VORN_INVALID_ENUM, "Invalid client API"},
    {GL, 3, 3, 0, 0, VORN_LOSE_CONTEXT_ON_RESET, VORN_RELEASE_BEHAVIOR_NONE, 0, nullptr},
    {ES, 3, 0, 0, 0, VORN_NO_RESET_NOTIFICATION, VORN_RELEASE_BEHAVIOR_FLUSH, 0, nullptr},
    {GL, 3, 3, 0, 0, 0x31003, 0, VORN_INVALID_ENUM, "Invalid context robustness mode"},
    {GL, 3, 3, 0, 0, 1, 0x35003, VORN_INVALID_ENUM, "Invalid context robustness mode"},
    {GL, 3, 3, 0, 0, 0, 0x35003, VORN_INVALID_ENUM, "Invalid context release behavior"},
    // The version is judged before robustness and release.
    {GL, 1, 9, 0, 0, 7, 7, VORN_INVALID_VALUE, "Invalid OpenGL version 1.9"},
};

TEST(context_hints_are_validated_in_order_with_their_messages) {
  for (const ContextRequestRow &row : contextRequests) {
    // The debug flag and the share pointer stay clear, since no row sets them.
    VornContextConfig ctx{};
    ctx.api = row.api;
    ctx.major = row.major;
    ctx.minor = row.minor;
    ctx.forward = static_cast<unsigned char>(row.forward);
    ctx.profile = row.profile;
    ctx.robustness = row.robustness;
    ctx.release = row.release;
    watchErrors();
    bool valid = _vornIsValidContextConfig(&ctx);
    // An accepted request must be silent as well as valid, and a rejected one must give exactly
    // one report. A second report from a later check would fail the row.
    if (row.code == 0)
      CHECK_MSG(valid && errorLog().count == 0, "%#x %d.%d rejected: %s", row.api, row.major,
                row.minor, errorLog().text.c_str());
    else
      CHECK_MSG(!valid && reportedOnce(row.code, row.text), "%#x %d.%d gave %d '%s'", row.api,
                row.major, row.minor, int(valid), errorLog().text.c_str());
  }
}

// ---- Choosing the closest framebuffer configuration -----------------------------------------

constexpr int DC = VORN_DONT_CARE;

struct ChooserRow {
  const char *what;
  FB desired;
  // Four slots are present in each row, however few are in use; count tells how many of them take
  // part.
  FB offered[4];
  int count;
  int chosen;  // index into offered, -1 for none
};

// In an FB the values after stencil are samples, sRGB, double buffering, stereo, auxiliary buffers
// and accumulation red. Double buffering is on unless a row writes 0. Candidates are ranked by
// missing buffers, then colour distance, then the distance of the other channels. In the aux row 3
// are wanted: the first candidate lacks only alpha and counts 1 missing, the second has 1 buffer
// and counts 2, so the first wins. In the sRGB shortfall row a depth that is 8 bits off loses to a
// missing sRGB.
static const ChooserRow chooserRows[] = {
    {"lacking depth loses whatever the colour", defaults,
     {{8, 8, 8, 8, 0, 8}, {5, 6, 5, 8, 16, 8}}, 2, 1},
    {"8/8/8 colour beats 5/6/5 at equal missing counts", defaults,
     {{5, 6, 5, 8, 24, 8}, {8, 8, 8, 8, 24, 8}}, 2, 1},
    {"of two identical alternatives the first wins", defaults,
     {{8, 8, 8, 0, 24, 8}, {8, 8, 8, 0, 24, 8}}, 2, 0},
    {"a single-buffered alternative is never chosen", defaults,
     {{8, 8, 8, 8, 24, 8, 0, 0, 0}, {4, 4, 4, 0, 0, 0}}, 2, 1},
    {"every alternative skipped gives none", defaults,
     {{8, 8, 8, 8, 24, 8, 0, 0, 0}, {8, 8, 8, 8, 24, 8, 0, 0, 0}}, 2, -1},
    {"no alternatives give none", defaults, {}, 0, -1},
    {"single buffering is a requirement too", {8, 8, 8, 8, 24, 8, 0, 0, 0},
     {{8, 8, 8, 8, 24, 8}, {5, 5, 5, 0, 0, 0, 0, 0, 0}}, 2, 1},
    {"stereo asked for is required", {8, 8, 8, 8, 24, 8, 0, 0, 1, 1},
     {{8, 8, 8, 8, 24, 8}, {5, 5, 5, 0, 0, 0, 0, 0, 1, 1}}, 2, 1},
    {"stereo offered but not asked for is acceptable", defaults,
     {{8, 8, 8, 8, 24, 8, 0, 0, 1, 1}}, 1, 0},
    {"equal colour: the extra channels decide", defaults,
     {{8, 8, 8, 8, 32, 0}, {8, 8, 8, 8, 16, 8}, {8, 8, 8, 8, 24, 8}}, 3, 2},
    {"a missing buffer outweighs colour and extras", defaults,
     {{8, 8, 8, 0, 24, 8}, {1, 1, 1, 8, 16, 1}}, 2, 1},
    {"missing samples count when asked for", {8, 8, 8, 8, 24, 8, 4},
     {{8, 8, 8, 8, 24, 8}, {8, 8, 8, 8, 24, 8, 2}}, 2, 1},
    {"colour weighs before extra channels", defaults,
     {{8, 8, 7, 8, 24, 8}, {8, 8, 8, 8, 16, 1}}, 2, 1},
    {"don't-care colour leaves the extras to decide", {DC, DC, DC, 8, 24, 8},
     {{4, 4, 4, 8, 16, 8}, {8, 8, 8, 8, 16, 8}, {1, 1, 1, 8, 24, 8}}, 3, 2},
    {"don't-care depth is not measured", {8, 8, 8, 8, DC, 8},
     {{8, 8, 8, 8, 32, 0}, {8, 8, 8, 8, 16, 8}, {8, 8, 8, 8, 24, 8}}, 3, 1},
    {"sRGB asked for weighs one extra unit", {8, 8, 8, 8, 24, 8, 0, 1},
     {{8, 8, 8, 8, 24, 8}, {8, 8, 8, 8, 24, 8, 0, 1}}, 2, 1},
    {"an sRGB shortfall weighs less than any depth difference", {8, 8, 8, 8, 24, 8, 0, 1},
     {{8, 8, 8, 8, 16, 8, 0, 1}, {8, 8, 8, 8, 24, 8}}, 2, 1},
    {"aux buffers short count their shortfall", {8, 8, 8, 8, 24, 8, 0, 0, 1, 0, 3},
     {{8, 8, 8, 0, 24, 8, 0, 0, 1, 0, 3}, {8, 8, 8, 8, 24, 8, 0, 0, 1, 0, 1}}, 2, 0},
    {"accumulation bits are extra channels", {8, 8, 8, 8, 24, 8, 0, 0, 1, 0, 0, 16},
     {{8, 8, 8, 8, 24, 8}, {8, 8, 8, 8, 24, 8, 0, 0, 1, 0, 0, 16}}, 2, 1},
};

TEST(chooser_picks_the_closest_alternative) {
  for (const ChooserRow &row : chooserRows) {
    VornFramebufferConfig desired = makeConfig(row.desired);
    VornFramebufferConfig offered[4];
    for (int i = 0; i < 4; i++) offered[i] = makeConfig(row.offered[i]);
    // The array outlives the returned pointer, which refers to one of its elements and not to a
    // copy.
    const VornFramebufferConfig *chosen =
        _vornChooseFBConfig(&desired, offered, unsigned(row.count));
    // Subtracting the start of the array turns the pointer into an index that can be compared with
    // the row. Null becomes -1, the mark for no choice.
    int index = chosen ? int(chosen - offered) : -1;
    CHECK_MSG(index == row.chosen, "%s: chose %d", row.what, index);
  }
}

// ---- Version strings ------------------------------------------------------------------------

struct VersionRow {
  const char *text;
  bool found;
  int api, major, minor, revision;
};

// Parsing stops at the first thing that isn't part of the number, so "4.5 (Core Profile) Mesa
// 22.3.6" gives 4.5.0 and not the later digits. Parts that are absent count as 0, as in "7". Text
// before the number is accepted only if it is one of the known prefixes. For "OpenGL ES " the API
// is already ES although no version follows, so a failed parse can still change the API.
static const VersionRow versionRows[] = {
    {"OpenGL ES 3.0 Driver 1", true, ES, 3, 0, 0},
    {"OpenGL ES-CM 1.1", true, ES, 1, 1, 0},
    {"OpenGL ES-CL 1.0 x", true, ES, 1, 0, 0},
    {"4.5.0 Vendor", true, GL, 4, 5, 0},
    {"4.5 (Core Profile) Mesa 22.3.6", true, GL, 4, 5, 0},
    {"3.3.12 NVIDIA", true, GL, 3, 3, 12},
    {"2.1", true, GL, 2, 1, 0},
    {"7", true, GL, 7, 0, 0},
    {"", false, GL, 0, 0, 0},
    {"OpenGL ES ", false, ES, 0, 0, 0},
    {"Vendor 4.5", false, GL, 0, 0, 0},
    {"OpenGL ES-CM", false, GL, 0, 0, 0},  // a prefix counts only whole, trailing space included
};

TEST(version_strings_give_api_and_version) {
  for (const VersionRow &row : versionRows) {
    // The starting values matter: rows without a version expect the numbers to be 0 and, where no
    // prefix matched, the API to be still GL.
    int api = GL, major = 0, minor = 0, revision = 0;
    bool found = _vornParseContextVersion(row.text, &api, &major, &minor, &revision);
    CHECK_MSG(found == row.found && api == row.api && major == row.major &&
                  minor == row.minor && revision == row.revision,
              "'%s' gave %d %#x %d.%d.%d", row.text, int(found), api, major, minor, revision);
  }
}

// ---- Extension lists ------------------------------------------------------------------------

TEST(extension_names_match_whole_words_only) {
  // A hit counts only if it is bounded by spaces or the ends of the list, and a false hit must not
  // end the search. Looking for GL_ARB_foo in the first list finds it at 0, followed by an
  // underscore; the real match starts at 15. In the list that begins with X the first hit fails on
  // the character before it.
  const struct {
    const char *name, *list;
    int found;
  } rows[] = {
      {"GL_ARB_foo", "GL_ARB_foo_bar GL_ARB_foo", 1},
      {"GL_ARB_fo", "GL_ARB_foo_bar GL_ARB_foo", 0},
      {"GL_ARB_foo_bar", "GL_ARB_foo_bar GL_ARB_foo", 1},
      {"GL_ARB_bar", "GL_ARB_foo_bar GL_ARB_foo", 0},
      {"GL_ARB_foo", "XGL_ARB_foo GL_ARB_foo ", 1},
      {"GL_ARB_foo", "XGL_ARB_foo", 0},
      {"GL_ARB_foo", "", 0},
      {"WGL_EXT_swap_control", "WGL_ARB_pixel_format WGL_EXT_swap_control", 1},
      {"WGL_EXT_swap_control", "WGL_EXT_swap_control_tear", 0},
  };
  for (const auto &row : rows)
    CHECK_MSG(_vornStringInExtensionString(row.name, row.list) == row.found, "'%s' in '%s'",
              row.name, row.list);
}

// ---- Video modes and gamma ramps ------------------------------------------------------------

TEST(modes_sort_by_depth_then_area_then_rate) {
  // Depth is the sum of the channels, so 5/6/5 is 16 bits and 8/8/8 is 24. The 1920 by 1080 mode
  // therefore sorts first in spite of its area. Among the rest, 480000 pixels come before 786432,
  // and 60 Hz before 75 Hz.
  VornVideoMode modes[] = {mode(1024, 768, 8, 8, 8, 60), mode(1920, 1080, 5, 6, 5, 60),
                           mode(800, 600, 8, 8, 8, 75), mode(800, 600, 8, 8, 8, 60)};
  // The comparison function takes typed pointers while qsort passes void pointers, so the lambda
  // converts between the two.
  std::qsort(modes, 4, sizeof *modes, [](const void *a, const void *b) {
    return _vornCompareVideoModes(static_cast<const VornVideoMode *>(a),
                                  static_cast<const VornVideoMode *>(b));
  });
  CHECK(sameMode(modes[0], mode(1920, 1080, 5, 6, 5, 60)));
  CHECK(sameMode(modes[1], mode(800, 600, 8, 8, 8, 60)));
  CHECK(sameMode(modes[2], mode(800, 600, 8, 8, 8, 75)));
  CHECK(sameMode(modes[3], mode(1024, 768, 8, 8, 8, 60)));
  // Equal area at the same depth and rate counts as the same mode.
  VornVideoMode wide = mode(800, 600, 8, 8, 8, 60), tall = mode(600, 800, 8, 8, 8, 60);
  // Both shapes cover 480000 pixels. Code that treats a result of 0 as a duplicate sees these two
  // as one mode.
  CHECK_EQ(_vornCompareVideoModes(&wide, &tall), 0);
}

// A monitor whose mode cache is already filled, so choosing needs no back end.
static VornMonitor *monitorWithModes(const VornVideoMode *modes, int count) {
  VornMonitor *monitor = _vornAllocMonitor("test", 0, 0);
  // The modes are copied to the heap so that the monitor doesn't point into the caller's array.
  // The test hands them back only through _vornFreeMonitor.
  monitor->modes = static_cast<VornVideoMode *>(std::malloc(sizeof *modes * count));
  std::memcpy(monitor->modes, modes, sizeof *modes * count);
  monitor->modeCount = count;
  return monitor;
}

TEST(closest_mode_prefers_colour_then_size_then_rate) {
  // The expected numbers below are indexes into this array, so changing its order means changing
  // them too.
  const VornVideoMode modes[] = {mode(1024, 768, 5, 6, 5, 60), mode(800, 600, 8, 8, 8, 60),
                                 mode(1024, 768, 8, 8, 8, 60), mode(1024, 768, 8, 8, 8, 75),
                                 mode(1280, 1024, 8, 8, 8, 60)};
  // Size is measured as squared distance. For 1000 by 700, the 1024 by 768 modes are 24 and 68
  // away, which gives 576 + 4624 = 5200, against 50000 for 800 by 600. Two 8/8/8 modes share that
  // size, and the rate of 60 then picks index 2. Without a wanted colour, indexes 0 and 2 tie and
  // the earlier one stays. In the last row the exact size wins although its rate is 15 off.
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
    // The pointers are compared, not the contents, so the answer has to be an element of the
    // monitor's own list.
    CHECK_MSG(chosen == monitor->modes + row.expected, "wanted %dx%d %d/%d/%d %d, got index %d",
              row.desired.width, row.desired.height, row.desired.redBits, row.desired.greenBits,
              row.desired.blueBits, row.desired.refreshRate,
              chosen ? int(chosen - monitor->modes) : -1);
  }
  // This waits until after the loop because the chosen modes point into the monitor's memory.
  _vornFreeMonitor(monitor);
}

TEST(bit_depth_splits_into_channels) {
  // Each row holds the depth and then red, green and blue. Depth is shared out in thirds: 16
  // leaves one bit over, which goes to green, and 8 leaves two, which go to red and green. A depth
  // of 32 is split like 24, so the extra 8 bits don't reach the colour channels.
  const int rows[][4] = {{16, 5, 6, 5}, {15, 5, 5, 5}, {24, 8, 8, 8}, {32, 8, 8, 8},
                         {8, 3, 3, 2},  {30, 10, 10, 10}};
  for (const auto &row : rows) {
    int r = 0, g = 0, b = 0;
    _vornSplitBPP(row[0], &r, &g, &b);
    CHECK_MSG(r == row[1] && g == row[2] && b == row[3], "%d bpp gave %d/%d/%d", row[0], r, g,
              b);
  }
}

TEST(gamma_ramp_of_an_exponent) {
  unsigned short ramp[VORN_GAMMA_RAMP_SIZE];
  _vornBuildGammaRamp(1.0f, ramp);
  bool linear = true;
  // With an exponent of 1 the ramp is a straight line from 0 to 65535 over 255 steps, and 65535 /
  // 255 is exactly 257. Entry 128 is therefore 32896, and no rounding is involved.
  for (int i = 0; i < VORN_GAMMA_RAMP_SIZE; i++) linear = linear && ramp[i] == i * 257;
  CHECK(linear);
  _vornBuildGammaRamp(2.2f, ramp);
  // Zero and one are unchanged by any positive power, so the ends of the ramp stay fixed whatever
  // the gamma.
  CHECK(ramp[0] == 0 && ramp[255] == 65535);
  // The expected entry is worked out from the formula: 128 / 255 raised to 1 / 2.2 is about 0.731
  // of the full range. Adding 0.5 before the cast rounds to the nearest integer instead of down.
  // The exponent is computed in float from 2.2f, the same value that was passed to the ramp
  // builder.
  CHECK_EQ(ramp[128], static_cast<int>(std::pow(128 / 255.0, 1 / 2.2f) * 65535 + 0.5));
}

HARNESS_MAIN()
