// An OpenGL 2.1 driver, through the DLL as a host sees it: the build runs this program with
// Mesa told to offer nothing above 2.1. The extension list then comes as one string, the
// version read back has no profile and no flags, and requests above 2.1 are refused.
#include "harness.h"
#include "vorn_errors.h"

static VornWindow *openWindow() { return vornCreateWindow(64, 48, "2.1", nullptr, nullptr); }

TEST(a_21_driver_gives_a_21_context_without_profile) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  vornWindowHint(VORN_VISIBLE, 0);
  watchErrors();
  VornWindow *window = openWindow();
  CHECK(window != nullptr);
  if (!window) {
    vornTerminate();
    return;
  }
  CHECK_EQ(vornGetWindowAttrib(window, VORN_CLIENT_API), VORN_OPENGL_API);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MAJOR), 2);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MINOR), 1);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_CONTEXT_REVISION), 0);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_OPENGL_PROFILE), VORN_OPENGL_ANY_PROFILE);
  CHECK_EQ(vornGetWindowAttrib(window, VORN_OPENGL_FORWARD_COMPAT), 0);

  vornMakeContextCurrent(window);
  const struct {
    const char *name;
    int supported;
  } rows[] = {
      {"GL_ARB_vertex_buffer_object", 1},
      {"GL_ARB_vertex_buffer", 0},       // a prefix of a listed name
      {"_vertex_buffer_object", 0},      // a suffix of a listed name
      {"GL_ARB_compatibility", 0},       // only from 3.0 on
      {"WGL_ARB_pixel_format", 1},       // from the window system's list
      {"WGL_ARB_pixel_format_f", 0},
  };
  for (const auto &row : rows)
    CHECK_MSG(vornExtensionSupported(row.name) == row.supported, "%s", row.name);
  CHECK(errorLog().count == 0);
  vornTerminate();
}

TEST(requests_above_the_driver_version_are_refused) {
  CHECK_EQ(vornInit(), VORN_TRUE);
  vornWindowHint(VORN_VISIBLE, 0);
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 3);
  vornWindowHint(VORN_CONTEXT_VERSION_MINOR, 3);
  vornWindowHint(VORN_OPENGL_PROFILE, VORN_OPENGL_CORE_PROFILE);
  watchErrors();
  CHECK(openWindow() == nullptr);
  CHECK(reportedOnce(VORN_VERSION_UNAVAILABLE, "WGL: Failed to create OpenGL context"));
  CHECK(vornGetCurrentContext() == nullptr);

  // 2.1 itself goes through extended creation and succeeds.
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 2);
  vornWindowHint(VORN_CONTEXT_VERSION_MINOR, 1);
  vornWindowHint(VORN_OPENGL_PROFILE, VORN_OPENGL_ANY_PROFILE);
  watchErrors();
  VornWindow *window = openWindow();
  CHECK(window != nullptr && errorLog().count == 0);
  if (window) CHECK_EQ(vornGetWindowAttrib(window, VORN_CONTEXT_VERSION_MINOR), 1);
  vornTerminate();
}

HARNESS_MAIN()
