#include "demo.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "demo_libs.h"
#include "png_writer.h"
#include "quib.h"

namespace demo {

namespace {

// The fixed texts of the demo.
namespace message {
constexpr char PROGRAM_ERROR[] = "zorp_demo: %s\n";
constexpr char WINDOW_ERROR[] = "zorp_demo: window error 0x%08X: %s\n";
constexpr char ERROR_OBJECT_TYPE[] = "(error object is a %s value)";
constexpr char NOT_A_STRING[] = "(error object is not a string)";
constexpr char NO_WINDOW[] = "cannot open a window with an OpenGL 3.3 core context";
constexpr char NO_ENTRY_POINTS[] = "the entry points cannot be loaded: %s";
constexpr char NO_OPENGL_3_3[] = "the context does not provide OpenGL 3.3";
constexpr char NO_INTERPRETER[] = "cannot create an interpreter";
constexpr char NO_FRAME_FUNCTION[] = ": the scene defines no function frame(dt)";
constexpr char SCENE_ERROR_TITLE[] = "zorp demo: scene error (see the console)";
constexpr char CANNOT_WRITE[] = "cannot write %s";
}  // namespace message

// An interactive frame longer than this (a debugger stop, a dragged window) counts as this
// long, so the scene's simulation does not jump.
constexpr double kLongestStep = 0.25;
// How often an interactive demo looks at the scene file's time stamp.
constexpr double kWatchInterval = 0.2;

const char *const versions_high_to_low[][2] = {
    {"GL_VERSION_4_5", "4.5"}, {"GL_VERSION_4_4", "4.4"}, {"GL_VERSION_4_3", "4.3"},
    {"GL_VERSION_4_2", "4.2"}, {"GL_VERSION_4_1", "4.1"}, {"GL_VERSION_4_0", "4.0"},
    {"GL_VERSION_3_3", "3.3"}, {"GL_VERSION_3_2", "3.2"}, {"GL_VERSION_3_1", "3.1"},
    {"GL_VERSION_3_0", "3.0"}, {"GL_VERSION_2_1", "2.1"}, {"GL_VERSION_2_0", "2.0"},
    {"GL_VERSION_1_5", "1.5"}, {"GL_VERSION_1_4", "1.4"}, {"GL_VERSION_1_3", "1.3"},
    {"GL_VERSION_1_2", "1.2"}, {"GL_VERSION_1_1", "1.1"},
};

// Prints the text after the program's name; with a detail, the text is a format that shows
// it in place of its "%s".
void printError(const char *text, const char *detail = nullptr) {
  char line[512];
  if (detail) {
    std::snprintf(line, sizeof line, text, detail);
    text = line;
  }
  std::fprintf(stderr, message::PROGRAM_ERROR, text);
  std::fflush(stderr);
}

void reportVornError(int code, const char *description) {
  std::fprintf(stderr, message::WINDOW_ERROR, static_cast<unsigned>(code), description);
  std::fflush(stderr);
}

// Message handler of every script call: the message followed by a traceback.
int addTraceback(kez_State *L) {
  const char *message = kez_tostring(L, 1);
  if (message == nullptr) {
    if (kezL_callmeta(L, 1, "__tostring") && kez_type(L, -1) == KEZ_TYPE_STRING) return 1;
    message = kez_pushfstring(L, message::ERROR_OBJECT_TYPE, kezL_typename(L, 1));
  }
  kezL_traceback(L, L, message, 1);
  return 1;
}

// A value that changes when the file is rewritten; 0 when it cannot be read.
unsigned long long fileStamp(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  unsigned long long time = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
  unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Mixed so that a rewrite within one time-stamp tick that changes the size still counts.
  return time ^ (size * 0x9E3779B97F4A7C15ull);
}

void pushUtf8(kez_State *L, unsigned int codepoint) {
  char text[4];
  size_t length;
  if (codepoint < 0x80) {
    text[0] = static_cast<char>(codepoint);
    length = 1;
  } else if (codepoint < 0x800) {
    text[0] = static_cast<char>(0xC0 | (codepoint >> 6));
    text[1] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 2;
  } else if (codepoint < 0x10000) {
    text[0] = static_cast<char>(0xE0 | (codepoint >> 12));
    text[1] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    text[2] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 3;
  } else {
    text[0] = static_cast<char>(0xF0 | (codepoint >> 18));
    text[1] = static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    text[2] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    text[3] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 4;
  }
  kez_pushlstring(L, text, length);
}

// ---- Window callbacks: each pushes the scene's handler and its arguments ------------------------

Demo *ownerOf(VornWindow *window) { return static_cast<Demo *>(vornGetWindowUserPointer(window)); }

// The interpreter with the event's handler pushed, or null when the scene has none (or no
// scene is running).
kez_State *handlerFor(VornWindow *window, Event event) {
  Demo *demo = ownerOf(window);
  kez_State *L = demo->script();
  if (L == nullptr || !demo->scriptError().empty() || !pushEventHandler(L, event)) return nullptr;
  return L;
}

void onKey(VornWindow *window, int key, int scancode, int action, int mods) {
  kez_State *L = handlerFor(window, Event::KEY);
  if (!L) return;
  kez_pushstring(L, keyName(key));
  kez_pushstring(L, actionName(action));
  kez_pushinteger(L, mods);
  kez_pushinteger(L, scancode);
  ownerOf(window)->callHandler(4);
}

void onChar(VornWindow *window, unsigned int codepoint) {
  kez_State *L = handlerFor(window, Event::CHAR);
  if (!L) return;
  pushUtf8(L, codepoint);
  kez_pushinteger(L, codepoint);
  ownerOf(window)->callHandler(2);
}

void onMouseButton(VornWindow *window, int button, int action, int mods) {
  kez_State *L = handlerFor(window, Event::MOUSE_BUTTON);
  if (!L) return;
  double x = 0, y = 0;
  vornGetCursorPos(window, &x, &y);
  kez_pushstring(L, mouseButtonName(button));
  kez_pushstring(L, actionName(action));
  kez_pushinteger(L, mods);
  kez_pushnumber(L, x);
  kez_pushnumber(L, y);
  ownerOf(window)->callHandler(5);
}

void onCursorPos(VornWindow *window, double x, double y) {
  kez_State *L = handlerFor(window, Event::CURSOR);
  if (!L) return;
  kez_pushnumber(L, x);
  kez_pushnumber(L, y);
  ownerOf(window)->callHandler(2);
}

void onScroll(VornWindow *window, double dx, double dy) {
  kez_State *L = handlerFor(window, Event::SCROLL);
  if (!L) return;
  kez_pushnumber(L, dx);
  kez_pushnumber(L, dy);
  ownerOf(window)->callHandler(2);
}

// The viewport follows the framebuffer before the scene hears of the new size.
void onFramebufferSize(VornWindow *window, int width, int height) {
  glViewport(0, 0, width, height);
  kez_State *L = handlerFor(window, Event::RESIZE);
  if (!L) return;
  kez_pushinteger(L, width);
  kez_pushinteger(L, height);
  ownerOf(window)->callHandler(2);
}

void onDrop(VornWindow *window, int count, const char **paths) {
  kez_State *L = handlerFor(window, Event::DROP);
  if (!L) return;
  kez_createtable(L, count, 0);
  for (int i = 0; i < count; i++) {
    kez_pushstring(L, paths[i]);
    kez_rawseti(L, -2, i + 1);
  }
  ownerOf(window)->callHandler(1);
}

}  // namespace

Demo::Demo(const Options &options) : options_(options) {}

Demo::~Demo() {
  // The scene's GL objects are deleted by its collector, while the context still exists.
  closeScene();
  vornTerminate();
}

bool Demo::start() {
  vornSetErrorCallback(reportVornError);
  if (!openWindow()) return false;
  describeContext();
  std::printf("renderer: %s\nOpenGL: %s\nQuib: OpenGL %s, %d extensions found (the driver lists %d)\n",
              report_.renderer.c_str(), report_.version.c_str(), report_.quib_version.c_str(),
              report_.known_extensions, report_.extensions);
  std::fflush(stdout);
  last_frame_at_ = vornGetTime();
  return loadScene() || options_.watch;
}

bool Demo::openWindow() {
  if (!vornInit()) return false;
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 3);
  vornWindowHint(VORN_CONTEXT_VERSION_MINOR, 3);
  vornWindowHint(VORN_OPENGL_PROFILE, VORN_OPENGL_CORE_PROFILE);
  vornWindowHint(VORN_OPENGL_FORWARD_COMPAT, VORN_TRUE);
  vornWindowHint(VORN_VISIBLE, options_.visible ? VORN_TRUE : VORN_FALSE);
  title_ = "zorp demo";
  window_ = vornCreateWindow(options_.width, options_.height, title_.c_str(), nullptr, nullptr);
  if (!window_) {
    printError(message::NO_WINDOW);
    return false;
  }
  vornMakeContextCurrent(window_);
  unsigned int status = quibInit();
  if (status != QUIB_OK) {
    printError(message::NO_ENTRY_POINTS, quibGetErrorString(status));
    return false;
  }
  if (!__QUIB_VERSION_3_3) {
    printError(message::NO_OPENGL_3_3);
    return false;
  }
  // Recording runs as fast as it can; an interactive window follows the display.
  vornSwapInterval(options_.frames > 0 ? 0 : 1);
  installCallbacks();
  int width = 0, height = 0;
  vornGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  return true;
}

void Demo::installCallbacks() {
  vornSetWindowUserPointer(window_, this);
  vornSetKeyCallback(window_, onKey);
  vornSetCharCallback(window_, onChar);
  vornSetMouseButtonCallback(window_, onMouseButton);
  vornSetCursorPosCallback(window_, onCursorPos);
  vornSetScrollCallback(window_, onScroll);
  vornSetFramebufferSizeCallback(window_, onFramebufferSize);
  vornSetDropCallback(window_, onDrop);
}

void Demo::describeContext() {
  report_.renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  report_.version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  for (const auto &version : versions_high_to_low) {
    if (quibIsSupported(version[0])) {
      report_.quib_version = version[1];
      break;
    }
  }
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  report_.extensions = count;
  for (GLint i = 0; i < count; i++) {
    const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name && quibIsSupported(name)) report_.known_extensions++;
  }
}

// A fresh interpreter with the standard libraries, `gl` and `window`; runs the scene file
// and its init. The GL state a previous scene may have left is reset first.
bool Demo::loadScene() {
  closeScene();
  script_error_.clear();
  scene_stamp_ = fileStamp(options_.scene_path);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  L_ = kezL_newstate();
  if (!L_) {
    printError(message::NO_INTERPRETER);
    return false;
  }
  kezL_openlibs(L_);
  setWindowLibraryOwner(L_, this);
  kezL_requiref(L_, "gl", openGlLibrary, 1);
  kezL_requiref(L_, "window", openWindowLibrary, 1);
  kez_pop(L_, 2);
  scene_start_ = vornGetTime();
  scene_first_frame_ = frames_done_;

  int status = kezL_loadfilex(L_, options_.scene_path, nullptr);
  if (status != KEZ_STATUS_OK) {
    script_error_ = kez_tostring(L_, -1);
    printError(script_error_.c_str());
    kez_pop(L_, 1);
    return false;
  }
  if (!callScript(0)) return false;
  if (kez_getglobal(L_, "frame") != KEZ_TYPE_FUNCTION) {
    kez_pop(L_, 1);
    script_error_ = std::string(options_.scene_path) + message::NO_FRAME_FUNCTION;
    printError(script_error_.c_str());
    return false;
  }
  kez_pop(L_, 1);
  if (kez_getglobal(L_, "init") == KEZ_TYPE_FUNCTION) return callScript(0);
  kez_pop(L_, 1);
  return true;
}

void Demo::closeScene() {
  if (L_) kez_close(L_);
  L_ = nullptr;
}

// Calls the function below nargs arguments with the traceback handler; an error is kept in
// script_error_ and printed.
bool Demo::callScript(int nargs) {
  int base = kez_gettop(L_) - nargs;
  kez_pushcfunction(L_, addTraceback);
  kez_insert(L_, base);
  int status = kez_pcall(L_, nargs, 0, base);
  if (status != KEZ_STATUS_OK) {
    const char *message = kez_tostring(L_, -1);
    script_error_ = message ? message : message::NOT_A_STRING;
    printError(script_error_.c_str());
    kez_pop(L_, 1);
  }
  kez_remove(L_, base);
  return status == KEZ_STATUS_OK;
}

void Demo::callHandler(int nargs) { callScript(nargs); }

void Demo::reloadWhenChanged() {
  double now = vornGetTime();
  if (now - last_watch_at_ < kWatchInterval) return;
  last_watch_at_ = now;
  unsigned long long stamp = fileStamp(options_.scene_path);
  if (stamp == 0 || stamp == scene_stamp_) return;
  std::printf("reloading %s\n", options_.scene_path);
  std::fflush(stdout);
  if (loadScene()) setTitle(title_.c_str());
  else vornSetWindowTitle(window_, message::SCENE_ERROR_TITLE);
}

double Demo::sceneTime() const {
  if (options_.fixed_step > 0) return (frames_done_ - scene_first_frame_) * options_.fixed_step;
  return vornGetTime() - scene_start_;
}

void Demo::setTitle(const char *title) {
  title_ = title;
  vornSetWindowTitle(window_, title);
}

bool Demo::runFrame() {
  double started = vornGetTime();
  vornPollEvents();
  if (options_.watch) {
    reloadWhenChanged();
  } else if (!script_error_.empty()) {
    return false;  // an event handler failed
  }
  if (vornWindowShouldClose(window_)) return false;

  double dt = options_.fixed_step > 0 ? options_.fixed_step : started - last_frame_at_;
  if (dt > kLongestStep) dt = kLongestStep;
  last_frame_at_ = started;
  if (L_ && script_error_.empty()) {
    kez_getglobal(L_, "frame");
    kez_pushnumber(L_, dt);
    if (!callScript(1) && !options_.watch) return false;
  }
  if (!script_error_.empty()) {
    // A watched scene with an error waits for its fix on a dark red window.
    glClearColor(0.3f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  frames_done_++;
  bool last = options_.frames > 0 && frames_done_ >= options_.frames;
  if (last && options_.screenshot) screenshot_written_ = writeScreenshot();
  vornSwapBuffers(window_);
  frame_seconds_total_ += vornGetTime() - started;
  return !last;
}

// Reads the frame just drawn from the back buffer: after the swap its contents are undefined.
bool Demo::writeScreenshot() {
  int width = 0, height = 0;
  vornGetFramebufferSize(window_, &width, &height);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  if (!writePng(options_.screenshot, width, height, pixels.data())) {
    printError(message::CANNOT_WRITE, options_.screenshot);
    return false;
  }
  return true;
}

double Demo::meanFrameSeconds() const {
  return frames_done_ > 0 ? frame_seconds_total_ / frames_done_ : 0.0;
}

int Demo::run() {
  if (!start()) return 1;
  while (runFrame()) {
  }
  if (!script_error_.empty()) return 1;
  std::printf("frames: %d, mean frame time %.3f ms\n", frames_done_, meanFrameSeconds() * 1000.0);
  if (screenshot_written_) std::printf("screenshot: %s\n", options_.screenshot);
  std::fflush(stdout);
  return options_.screenshot && !screenshot_written_ ? 1 : 0;
}

}  // namespace demo
