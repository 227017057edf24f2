/* A host written in C that includes only vorn.h: it initialises Vorn, lists the monitors
   and their modes, sets hints, reads the timer and the joysticks, and terminates. Returns
   the number of things that went wrong (any error report counts). */
#include <stddef.h>

#include "vorn.h"

static int reports;

static void countReport(int code, const char *description) {
  (void)code;
  (void)description;
  reports++;
}

int vorn_c_host_session(void) {
  int failures = 0, count = 0, i;
  VornMonitor **monitors;
  VornErrorCallback previous = vornSetErrorCallback(countReport);
  reports = 0;
  if (!vornInit()) return 1;
  monitors = vornGetMonitors(&count);
  if (!monitors || count < 1) failures++;
  for (i = 0; i < count; i++) {
    int modeCount = 0;
    const VornVideoMode *modes = vornGetVideoModes(monitors[i], &modeCount);
    if (!modes || modeCount < 1 || !vornGetMonitorName(monitors[i])) failures++;
  }
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 3);
  vornWindowHint(VORN_OPENGL_PROFILE, VORN_OPENGL_CORE_PROFILE);
  vornDefaultWindowHints();
  if (vornGetTime() < 0.0) failures++;
  if (vornJoystickPresent(VORN_JOYSTICK_1) && !vornGetJoystickName(VORN_JOYSTICK_1)) failures++;
  vornTerminate();
  vornSetErrorCallback(previous);
  return failures + reports;
}
