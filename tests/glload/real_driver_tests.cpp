// The loader against the real driver (Mesa under Wine): contexts made here with plain Win32 and
// WGL calls, then every flag checked against what the context itself reports.
#include "quib.h"

#include <set>
#include <string>
#include <vector>

#include "c_host.h"
#include "harness.h"

namespace {

// ---- The rows of the tables, with their variables -------------------------------------------

enum class Kind { version, gl, wgl };

struct Row {
  Kind kind;
  const char *name;
  const char *search;
  unsigned char *flag;
  std::vector<void *> variables;
};

#define QUIB_TEST_ROW(kind, name, search, flag, ...) {Kind::kind, name, search, &flag, {__VA_ARGS__}},
const std::vector<Row> rows = {
#include "quib_test_rows.inc"
};
#undef QUIB_TEST_ROW

bool allFetched(const Row &row) {
  for (void *variable : row.variables)
    if (*static_cast<void **>(variable) == nullptr) return false;
  return true;
}

// ---- A window and its contexts ------------------------------------------------------------

struct Window {
  HWND window = nullptr;
  HDC dc = nullptr;
};

Window openWindow() {
  static const wchar_t className[] = L"QuibRealDriverTest";
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc = {};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    registered = RegisterClassW(&wc) != 0;
  }
  Window w;
  w.window = CreateWindowExW(0, className, L"quib", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!w.window) {
    std::printf("no window: error %lu\n", GetLastError());
    return w;
  }
  w.dc = GetDC(w.window);
  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  const int format = ChoosePixelFormat(w.dc, &pfd);
  if (format == 0 || !SetPixelFormat(w.dc, format, &pfd)) {
    std::printf("no pixel format (%d): error %lu\n", format, GetLastError());
    w.dc = nullptr;
  }
  return w;
}

void closeWindow(Window &w) {
  wglMakeCurrent(nullptr, nullptr);
  if (w.window) DestroyWindow(w.window);
  w = Window();
}

// ---- What the context reports ------------------------------------------------------------

std::set<std::string> words(const char *text) {
  std::set<std::string> result;
  std::string word;
  for (const char *p = text ? text : "";; p++) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) result.insert(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return result;
}

std::set<std::string> glExtensions() {
  if (const GLubyte *text = glGetString(GL_EXTENSIONS))
    return words(reinterpret_cast<const char *>(text));
  std::set<std::string> result;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; i++)
    result.insert(reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, GLuint(i))));
  return result;
}

struct Version {
  int major = 0, minor = 0;
};

// "4.5 (Core Profile) Mesa 22.3.6" is 4.5. (GL_MAJOR_VERSION would raise an error before 3.0.)
Version contextVersion() {
  const char *text = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  return {text[0] - '0', text[2] - '0'};
}

// The context version a version row needs ("1_2_1" goes with 1.3).
Version needed(const char *name) {
  if (std::strcmp(name, "1_2_1") == 0) return {1, 3};
  return {name[0] - '0', name[2] - '0'};
}

// Every flag as the loader must have set it: a version by the context's numbers, an extension
// by its search name in the context's list, and a row with entry points only when all of them
// were found.
void checkEveryFlag(const std::set<std::string> &gl, const std::set<std::string> &wgl) {
  const Version v = contextVersion();
  int advertised = 0, set = 0;
  for (const Row &row : rows) {
    bool expected;
    if (row.kind == Kind::version) {
      const Version n = needed(row.name);
      expected = v.major > n.major || (v.major == n.major && v.minor >= n.minor);
    } else {
      expected = (row.kind == Kind::gl ? gl : wgl).count(row.search) != 0;
      advertised += expected;
    }
    expected = expected && allFetched(row);
    set += *row.flag;
    CHECK_MSG(*row.flag == expected, "%s: flag %d, expected %d", row.name, *row.flag, expected);
  }
  CHECK(advertised > 100);  // the checks above had something to compare
  std::printf("context %d.%d: %d known rows advertised, %d flags set\n", v.major, v.minor,
              advertised, set);
}

void checkEntryPointsWork() {
  const GLuint buffer = cHostGenBuffer();
  CHECK(buffer != 0);
  cHostDeleteBuffer(buffer);
  const GLuint shader = cHostCreateShader();
  CHECK(shader != 0);
  glDeleteShader(shader);
  CHECK(glGetError() == GL_NO_ERROR);
  CHECK(cHostSwapInterval(1));
  CHECK_EQ(cHostGetSwapInterval(), 1);
  CHECK(cHostSwapInterval(0));
  CHECK_EQ(cHostGetSwapInterval(), 0);
}

Window window;
HGLRC legacyContext = nullptr;

}  // namespace

// Runs before any context exists.
TEST(without_a_context_init_finds_no_version) {
  CHECK_EQ(cHostInit(), QUIB_ERROR_NO_GL_VERSION);
  CHECK_EQ(__QUIB_VERSION_1_1, 0);
}

TEST(texts_of_codes_and_selectors) {
  const char *errors[] = {"No error", "Missing GL version", "GL 1.1 and up are not supported",
                          "GLX 1.2 and up are not supported", "Unknown error", "Unknown error"};
  const unsigned codes[] = {0, 1, 2, 3, 4, 7};
  for (int i = 0; i < 6; i++) CHECK_STREQ(quibGetErrorString(codes[i]), errors[i]);
  CHECK(quibGetString(0) == nullptr);
  CHECK(quibGetString(9) == nullptr);
  CHECK_STREQ(quibGetString(QUIB_VERSION_STRING), "1.13.0");
  CHECK_STREQ(quibGetString(QUIB_VERSION_MAJOR), "1");
  CHECK_STREQ(quibGetString(QUIB_VERSION_MINOR), "13");
  CHECK_STREQ(quibGetString(QUIB_VERSION_MICRO), "0");
}

TEST(legacy_context) {
  window = openWindow();
  CHECK(window.dc != nullptr);
  if (!window.dc) return;
  legacyContext = wglCreateContext(window.dc);
  CHECK(legacyContext && wglMakeCurrent(window.dc, legacyContext));
  if (!legacyContext) return;
  std::printf("GL_VERSION %s\n", reinterpret_cast<const char *>(glGetString(GL_VERSION)));

  CHECK_EQ(cHostInit(), QUIB_OK);
  CHECK(wglGetExtensionsStringARB != nullptr);
  if (!wglGetExtensionsStringARB) return;
  checkEveryFlag(glExtensions(), words(wglGetExtensionsStringARB(window.dc)));
  CHECK_EQ(__QUIB_VERSION_2_0, 1);
  CHECK_EQ(cHostHasBufferObjects(), 1);
  CHECK_EQ(__WQUIB_ARB_pixel_format, 1);
  CHECK_EQ(__WQUIB_EXT_swap_control, 1);
  CHECK_EQ(quibGetExtension("GL_ARB_vertex_buffer_object"), 1);
  CHECK_EQ(quibGetExtension("GL_ARB_vertex_buffer"), 0);
  CHECK_EQ(wquibGetExtension("WGL_ARB_pixel_format"), 1);
  CHECK_EQ(wquibGetExtension("WGL_ARB_pixel"), 0);
  CHECK_EQ(quibIsSupported("GL_VERSION_2_0 GL_ARB_vertex_buffer_object"), 1);
  CHECK_EQ(wquibIsSupported("WGL_ARB_pixel_format WGL_EXT_swap_control"), 1);
  checkEntryPointsWork();
}

// A core profile context. Mesa gives it no extension string, so the list comes from
// glGetStringi; Wine's opengl32 may still answer glGetString(GL_EXTENSIONS) with the list of an
// earlier context, and then the string is what the loader must follow.
TEST(core_profile_context) {
  if (!legacyContext) return;
  wglMakeCurrent(window.dc, legacyContext);
  const Version legacy = contextVersion();
  const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB, 2,
                            WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  CHECK(wglCreateContextAttribsARB != nullptr);
  if (!wglCreateContextAttribsARB) return;
  HGLRC core = wglCreateContextAttribsARB(window.dc, nullptr, attributes);
  if (legacy.major < 3 || (legacy.major == 3 && legacy.minor < 2)) {
    CHECK(core == nullptr);  // the driver offers nothing above the legacy context's version
    return;
  }
  CHECK(core && wglMakeCurrent(window.dc, core));
  if (!core) return;
  std::printf("GL_VERSION %s\n", reinterpret_cast<const char *>(glGetString(GL_VERSION)));
  std::printf("extension list read %s\n",
              glGetString(GL_EXTENSIONS) ? "as a string" : "through glGetStringi");

  CHECK_EQ(quibInit(), QUIB_OK);
  checkEveryFlag(glExtensions(), words(wglGetExtensionsStringARB(window.dc)));
  CHECK_EQ(__QUIB_VERSION_3_2, 1);
  CHECK_EQ(quibGetExtension("GL_ARB_vertex_array_object"), 1);
  CHECK_EQ(__QUIB_ARB_vertex_array_object, 1);
  GLuint array = 0;
  glGenVertexArrays(1, &array);
  CHECK(array != 0);
  glDeleteVertexArrays(1, &array);
  checkEntryPointsWork();

  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(core);
}

TEST(close) {
  if (legacyContext) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacyContext);
  }
  closeWindow(window);
}

HARNESS_MAIN()
