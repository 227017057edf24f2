/*
 * zorp_demo: runs a Kez scene in a Vorn window with an OpenGL 3.3 core context.
 *
 *   zorp_demo [options] scene.kez
 *
 * Without --frames the window is interactive and the scene reloads when its file changes.
 * With --frames N the demo renders N frames in a hidden window (--show shows it) and, with
 * --screenshot, writes the last one to a PNG file.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo.h"

namespace {

// The fixed texts of the command line.
namespace message {
constexpr char BAD_ARGUMENT[] = "zorp_demo: bad argument '%s'\n";
}  // namespace message

void printUsage() {
  std::fprintf(stderr,
               "usage: zorp_demo [options] scene.kez\n"
               "  --frames N        render N frames, then stop (hidden window)\n"
               "  --fixed-step S    advance the scene by S seconds every frame\n"
               "  --screenshot F    write the last frame to the PNG file F (with --frames)\n"
               "  --size WxH        window size (default 640x480)\n"
               "  --show            show the window while rendering a number of frames\n");
}

bool parsePositive(const char *text, double *value) {
  char *end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && *value > 0;
}

// Fills the options from the command line; false (after the usage) for a bad one.
bool parseArguments(int argc, char **argv, demo::Options *options) {
  bool show = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    double number = 0;
    if (std::strcmp(arg, "--show") == 0) {
      show = true;
    } else if (std::strcmp(arg, "--frames") == 0 && value && parsePositive(value, &number)) {
      options->frames = static_cast<int>(number);
      i++;
    } else if (std::strcmp(arg, "--fixed-step") == 0 && value && parsePositive(value, &number)) {
      options->fixed_step = number;
      i++;
    } else if (std::strcmp(arg, "--screenshot") == 0 && value) {
      options->screenshot = value;
      i++;
    } else if (std::strcmp(arg, "--size") == 0 && value &&
               std::sscanf(value, "%dx%d", &options->width, &options->height) == 2 &&
               options->width > 0 && options->height > 0) {
      i++;
    } else if (arg[0] != '-' && !options->scene_path) {
      options->scene_path = arg;
    } else {
      std::fprintf(stderr, message::BAD_ARGUMENT, arg);
      printUsage();
      return false;
    }
  }
  if (!options->scene_path || (options->screenshot && options->frames == 0)) {
    printUsage();
    return false;
  }
  options->visible = options->frames == 0 || show;
  options->watch = options->frames == 0;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  demo::Options options;
  if (!parseArguments(argc, argv, &options)) return 2;
  demo::Demo app(options);
  return app.run();
}
