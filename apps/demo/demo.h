// The demo host: a Vorn window with an OpenGL 3.3 core context whose entry points Quib
// loads, and a Kez scene that draws into it through the `gl` and `window` libraries.
//
// A scene is a script file that defines the global functions init() (optional) and
// frame(dt), and installs event handlers with window.on(event, function). The demo runs
// frame after frame, either on the wall clock with a visible window (interactive, reloading
// the scene when its file changes) or with a fixed time step for a given number of frames
// (recording, in a hidden window), and can read the last frame back into a PNG file.
#ifndef ZORP_DEMO_DEMO_H
#define ZORP_DEMO_DEMO_H

#include <string>
#include <vector>

#include "kez.h"
#include "vorn.h"

namespace demo {

struct Options {
  const char *scene_path = nullptr;
  int frames = 0;            // frames to render; 0 runs until the window closes
  double fixed_step = 0.0;   // the dt of every frame; 0 takes the wall clock's
  const char *screenshot = nullptr;  // PNG of the last frame, when frames > 0
  bool visible = true;
  bool watch = false;        // reload the scene when its file changes
  int width = 640;
  int height = 480;
};

// What the start-up learnt about the context.
struct ContextReport {
  std::string renderer;
  std::string version;
  std::string quib_version;     // the highest OpenGL version Quib flagged, such as "4.5"
  int extensions = 0;           // extensions of the context
  int known_extensions = 0;     // of those, the ones Quib flagged as supported
};

class Demo {
 public:
  explicit Demo(const Options &options);
  ~Demo();
  Demo(const Demo &) = delete;
  Demo &operator=(const Demo &) = delete;

  // Opens the window and its context, loads the entry points and the scene and runs its
  // init. False on failure, with the message printed on standard error.
  bool start();
  // Runs one frame: events, a reload when due, frame(dt), the screenshot after the last
  // frame, the buffer swap. False once the demo should stop (window closed, frames done,
  // or a script error outside watch mode).
  bool runFrame();
  // start, frames until done, and the summary; the process exit status.
  int run();

  const ContextReport &contextReport() const { return report_; }
  int framesDone() const { return frames_done_; }
  double meanFrameSeconds() const;
  // The scene's interpreter (null while a reload failed).
  kez_State *script() const { return L_; }
  VornWindow *window() const { return window_; }
  // The message and traceback of the last script error, empty when none is pending.
  const std::string &scriptError() const { return script_error_; }

  // For the window library.
  double sceneTime() const;
  const std::string &title() const { return title_; }
  void setTitle(const char *title);
  // Calls the handler of an event with the nargs arguments pushed after it (the caller
  // pushed the handler with pushEventHandler).
  void callHandler(int nargs);

 private:
  bool openWindow();
  void describeContext();
  bool loadScene();
  void closeScene();
  bool callScript(int nargs);
  void reloadWhenChanged();
  bool writeScreenshot();
  void installCallbacks();

  // Data members end in an underscore, so they stand apart from the accessors' names.
  Options options_;
  VornWindow *window_ = nullptr;
  kez_State *L_ = nullptr;
  ContextReport report_;
  std::string title_;
  std::string script_error_;
  int frames_done_ = 0;
  int scene_first_frame_ = 0;   // frames_done_ when the scene was loaded
  bool screenshot_written_ = false;
  double scene_start_ = 0.0;
  double last_frame_at_ = 0.0;
  double frame_seconds_total_ = 0.0;
  // The scene file's stamp (write time and size) at the last load, and when it was last looked at.
  unsigned long long scene_stamp_ = 0;
  double last_watch_at_ = 0.0;
};

}  // namespace demo

#endif
