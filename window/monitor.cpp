// Monitors: the list and its changes, the sorted and cached video modes, the choice of a
// full-screen mode, and gamma ramps (with the ramp saved before Vorn's first change, which
// vornTerminate puts back).
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vorn_internal.h"

// The texts this file reports.
namespace message {
constexpr char INVALID_GAMMA[] = "Invalid gamma value";
}  // namespace message

// ---- Monitor objects ----------------------------------------------------------------------

VornMonitor *_vornAllocMonitor(const char *name, int widthMM, int heightMM) {
  // The zero fill carries meaning: null modes tell refreshVideoModes that nothing is cached, and a
  // savedRamp.size of zero tells vornSetGammaRamp that no ramp has been saved yet.
  auto *monitor = static_cast<VornMonitor *>(std::calloc(1, sizeof(VornMonitor)));
  size_t length = std::strlen(name) + 1;
  // The monitor owns its own copy of the name, which _vornFreeMonitor releases.
  monitor->name = static_cast<char *>(std::malloc(length));
  std::memcpy(monitor->name, name, length);
  monitor->widthMM = widthMM;
  monitor->heightMM = heightMM;
  return monitor;
}

void _vornFreeMonitor(VornMonitor *monitor) {
  // Null entries do occur: reportConnections leaves them in the old array for monitors that live
  // on.
  if (!monitor) return;
  _vornFreeGammaArrays(&monitor->savedRamp);
  _vornFreeGammaArrays(&monitor->currentRamp);
  std::free(monitor->modes);
  std::free(monitor->name);
  std::free(monitor);
}

void _vornFreeMonitors(VornMonitor **monitors, int count) {
  for (int i = 0; i < count; i++) _vornFreeMonitor(monitors[i]);
  std::free(monitors);
}

// Each channel gets its own zeroed array, because _vornFreeGammaArrays frees the three separately.
// A ramp whose channels share one array, like the one in vornSetGamma, must not be passed to it.
void _vornAllocGammaArrays(VornGammaRamp *ramp, unsigned int size) {
  ramp->red = static_cast<unsigned short *>(std::calloc(size, sizeof(unsigned short)));
  ramp->green = static_cast<unsigned short *>(std::calloc(size, sizeof(unsigned short)));
  ramp->blue = static_cast<unsigned short *>(std::calloc(size, sizeof(unsigned short)));
  ramp->size = size;
}

void _vornFreeGammaArrays(VornGammaRamp *ramp) {
  std::free(ramp->red);
  std::free(ramp->green);
  std::free(ramp->blue);
  // Back to size zero, which is read elsewhere as having no ramp. The cleared pointers also make a
  // second call harmless.
  std::memset(ramp, 0, sizeof *ramp);
}

// ---- Video modes --------------------------------------------------------------------------

int _vornCompareVideoModes(const VornVideoMode *first, const VornVideoMode *second) {
  // Orders by total colour bits, then area, then refresh rate, each ascending. At equal depth
  // 1280x720 (921600 pixels) comes before 1920x1080 (2073600), and the same size at 60 Hz before
  // 144 Hz.
  int firstBPP = first->redBits + first->greenBits + first->blueBits;
  int secondBPP = second->redBits + second->greenBits + second->blueBits;
  if (firstBPP != secondBPP) return firstBPP - secondBPP;
  int firstArea = first->width * first->height;
  int secondArea = second->width * second->height;
  if (firstArea != secondArea) return firstArea - secondArea;
  return first->refreshRate - second->refreshRate;
}

static int compareVideoModes(const void *first, const void *second) {
  return _vornCompareVideoModes(static_cast<const VornVideoMode *>(first),
                                static_cast<const VornVideoMode *>(second));
}

// Fills the monitor's mode cache on first use; false when the back end lists no modes.
static bool refreshVideoModes(VornMonitor *monitor) {
  // A filled cache is not fetched again, so mode pointers already handed out stay valid while the
  // monitor object lives.
  if (monitor->modes) return true;
  int count = 0;
  VornVideoMode *modes = _vornPlatformGetVideoModes(monitor, &count);
  // The cache stays empty on failure, so the next call asks the back end again.
  if (!modes) return false;
  std::qsort(modes, static_cast<size_t>(count), sizeof *modes, compareVideoModes);
  std::free(monitor->modes);
  monitor->modes = modes;
  monitor->modeCount = count;
  return true;
}

static unsigned absoluteDifference(int a, int b) {
  // The larger value comes first in the subtraction, so the unsigned result cannot wrap: 3 and 8
  // give 5 in either order.
  return a > b ? static_cast<unsigned>(a - b) : static_cast<unsigned>(b - a);
}

const VornVideoMode *_vornChooseVideoMode(VornMonitor *monitor, const VornVideoMode *desired) {
  if (!refreshVideoModes(monitor)) return nullptr;
  const VornVideoMode *closest = nullptr;
  // The scores rank strictly in this order: a closer size counts only between modes of equal
  // colour distance, and the rate only when both are equal.
  unsigned leastColor = UINT_MAX, leastSize = UINT_MAX, leastRate = UINT_MAX;
  for (int i = 0; i < monitor->modeCount; i++) {
    const VornVideoMode *mode = &monitor->modes[i];
    // A channel left at VORN_DONT_CARE adds nothing. Wanting 8/8/8, a 5/6/5 mode scores 3 + 2 + 3
    // = 8.
    unsigned color = 0;
    if (desired->redBits != VORN_DONT_CARE)
      color += absoluteDifference(mode->redBits, desired->redBits);
    if (desired->greenBits != VORN_DONT_CARE)
      color += absoluteDifference(mode->greenBits, desired->greenBits);
    if (desired->blueBits != VORN_DONT_CARE)
      color += absoluteDifference(mode->blueBits, desired->blueBits);
    unsigned dw = absoluteDifference(mode->width, desired->width);
    unsigned dh = absoluteDifference(mode->height, desired->height);
    // The squared distance avoids a root and keeps the order. Wanting 1920x1080, 1600x900 scores
    // 320² + 180² = 134800 and beats 1280x720 with 539200.
    unsigned size = dw * dw + dh * dh;
    // Without a wanted rate the highest rate scores lowest.
    unsigned rate = desired->refreshRate != VORN_DONT_CARE
                        ? absoluteDifference(mode->refreshRate, desired->refreshRate)
                        : UINT_MAX - static_cast<unsigned>(mode->refreshRate);
    bool better = color < leastColor || (color == leastColor && size < leastSize) ||
                  (color == leastColor && size == leastSize && rate < leastRate);
    // The comparisons are strict, so on a full tie the earlier mode in the sorted list stays.
    if (better) {
      closest = mode;
      leastColor = color;
      leastSize = size;
      leastRate = rate;
    }
  }
  // Points into the monitor's mode cache, so the caller must not free it. It is null if the list
  // had no entries.
  return closest;
}

void _vornSplitBPP(int bpp, int *red, int *green, int *blue) {
  // The alpha byte of a 32-bit mode carries no colour.
  if (bpp == 32) bpp = 24;
  *red = *green = *blue = bpp / 3;
  // Spare bits go to green first, then red: 16 becomes 5/6/5, 17 becomes 6/6/5, and 15 divides
  // evenly into 5/5/5.
  int remainder = bpp - 3 * (bpp / 3);
  if (remainder >= 1) *green += 1;
  if (remainder == 2) *red += 1;
}

// ---- Monitor changes ----------------------------------------------------------------------

static bool listContains(VornMonitor **monitors, int count, VornMonitor *monitor) {
  for (int i = 0; i < count; i++)
    if (monitors[i] == monitor) return true;
  return false;
}

// Keeps the old object of every monitor that is still connected, so the host's pointers
// to it stay valid across the change.
static void reuseKnownMonitors(VornMonitor **fresh, int freshCount, VornMonitor **old,
                               int oldCount) {
  for (int i = 0; i < freshCount; i++) {
    for (int j = 0; j < oldCount; j++) {
      if (_vornPlatformIsSameMonitor(fresh[i], old[j])) {
        // The new duplicate is the one to go, since the old object also holds the cached modes and
        // the saved gamma ramp.
        _vornFreeMonitor(fresh[i]);
        fresh[i] = old[j];
        break;
      }
    }
  }
}

static void reportDisconnections(VornMonitor **old, int oldCount) {
  for (int i = 0; i < oldCount; i++) {
    VornMonitor *monitor = old[i];
    if (listContains(_vorn.monitors, _vorn.monitorCount, monitor)) continue;
    // Windows are detached before the callback runs, so the host does not find one still tied to
    // the lost monitor. The monitor object itself is still valid during the callback.
    for (VornWindow *window = _vorn.windowListHead; window; window = window->next)
      if (window->monitor == monitor) window->monitor = nullptr;
    if (_vorn.monitorCallback) _vorn.monitorCallback(monitor, VORN_DISCONNECTED);
  }
}

// Takes the surviving monitors out of the old array, so that freeing it spares them.
static void reportConnections(VornMonitor **old, int oldCount) {
  for (int i = 0; i < _vorn.monitorCount; i++) {
    VornMonitor *monitor = _vorn.monitors[i];
    bool known = false;
    for (int j = 0; j < oldCount; j++) {
      if (old[j] == monitor) {
        old[j] = nullptr;
        known = true;
        break;
      }
    }
    if (!known && _vorn.monitorCallback) _vorn.monitorCallback(monitor, VORN_CONNECTED);
  }
}

// With A and B before and A and C now, the fresh copy of A is swapped for the old object, B is
// reported gone, C is reported new, and B is freed with the old array. The new list is already in
// place when the callbacks run.
void _vornInputMonitorChange() {
  VornMonitor **old = _vorn.monitors;
  int oldCount = _vorn.monitorCount;
  _vorn.monitors = _vornPlatformGetMonitors(&_vorn.monitorCount);
  reuseKnownMonitors(_vorn.monitors, _vorn.monitorCount, old, oldCount);
  // Every disconnection is reported before any connection.
  reportDisconnections(old, oldCount);
  // Has to follow the disconnections: it clears the known entries of the old array, and
  // reportDisconnections would take those nulls for lost monitors.
  reportConnections(old, oldCount);
  // From here on the host's pointers to disconnected monitors are dangling; the callback was the
  // last chance to use them.
  _vornFreeMonitors(old, oldCount);
}

// ---- Public monitor queries ---------------------------------------------------------------

VornMonitor **vornGetMonitors(int *count) {
  *count = 0;
  if (!_vornRequireInit()) return nullptr;
  *count = _vorn.monitorCount;
  // This is the library's own array, freed at the next monitor change even though the surviving
  // monitor objects live on. The host should fetch it again after a change and never free it.
  return _vorn.monitors;
}

VornMonitor *vornGetPrimaryMonitor() {
  if (!_vornRequireInit()) return nullptr;
  // The first entry counts as primary, so the back end's list order matters.
  return _vorn.monitorCount ? _vorn.monitors[0] : nullptr;
}

void vornGetMonitorPos(VornMonitor *monitor, int *xpos, int *ypos) {
  _vornClearOutputs(xpos, ypos);
  if (!_vornRequireInit()) return;
  _vornPlatformGetMonitorPos(monitor, xpos, ypos);
}

void vornGetMonitorPhysicalSize(VornMonitor *monitor, int *widthMM, int *heightMM) {
  _vornClearOutputs(widthMM, heightMM);
  if (!_vornRequireInit()) return;
  if (widthMM) *widthMM = monitor->widthMM;
  if (heightMM) *heightMM = monitor->heightMM;
}

const char *vornGetMonitorName(VornMonitor *monitor) {
  if (!_vornRequireInit()) return nullptr;
  return monitor->name;
}

VornMonitorCallback vornSetMonitorCallback(VornMonitorCallback callback) {
  if (!_vornRequireInit()) return nullptr;
  VornMonitorCallback previous = _vorn.monitorCallback;
  // Kept in _vorn, so unlike the error callback it is lost at vornTerminate and must be set again
  // after the next vornInit.
  _vorn.monitorCallback = callback;
  return previous;
}

const VornVideoMode *vornGetVideoModes(VornMonitor *monitor, int *count) {
  *count = 0;
  if (!_vornRequireInit()) return nullptr;
  if (!refreshVideoModes(monitor)) return nullptr;
  *count = monitor->modeCount;
  return monitor->modes;
}

const VornVideoMode *vornGetVideoMode(VornMonitor *monitor) {
  if (!_vornRequireInit()) return nullptr;
  // The result lives inside the monitor, so each call overwrites what an earlier returned pointer
  // shows. Copy it to compare modes over time.
  _vornPlatformGetVideoMode(monitor, &monitor->currentMode);
  return &monitor->currentMode;
}

// ---- Gamma --------------------------------------------------------------------------------

void _vornBuildGammaRamp(float gamma, unsigned short values[VORN_GAMMA_RAMP_SIZE]) {
  for (int i = 0; i < VORN_GAMMA_RAMP_SIZE; i++) {
    // Adding 0.5 makes the cast round to nearest. A gamma of 1.0 gives a straight line: index 1
    // becomes 257, 128 becomes 32896, and 255 gives 65535.5, which the next line clamps to 65535.
    double value = std::pow(i / 255.0, 1.0 / gamma) * 65535.0 + 0.5;
    values[i] = value > 65535.0 ? 65535 : static_cast<unsigned short>(value);
  }
}

static bool isValidGamma(float gamma) {
  // NaN fails both comparisons; infinity fails the second.
  return gamma > 0.0f && gamma <= 3.4028235e38f;
}

void vornSetGamma(VornMonitor *monitor, float gamma) {
  if (!_vornRequireInit()) return;
  if (!isValidGamma(gamma)) {
    _vornInputError(VORN_INVALID_VALUE, message::INVALID_GAMMA);
    return;
  }
  unsigned short values[VORN_GAMMA_RAMP_SIZE];
  _vornBuildGammaRamp(gamma, values);
  VornGammaRamp ramp = {values, values, values, VORN_GAMMA_RAMP_SIZE};
  vornSetGammaRamp(monitor, &ramp);
}

const VornGammaRamp *vornGetGammaRamp(VornMonitor *monitor) {
  if (!_vornRequireInit()) return nullptr;
  // Frees the arrays of the previous result, so a ramp obtained earlier for this monitor must not
  // be used after a new call.
  _vornFreeGammaArrays(&monitor->currentRamp);
  if (!_vornPlatformGetGammaRamp(monitor, &monitor->currentRamp)) return nullptr;
  return &monitor->currentRamp;
}

void vornSetGammaRamp(VornMonitor *monitor, const VornGammaRamp *ramp) {
  if (!_vornRequireInit()) return;
  // Saved once per monitor object, so it keeps the ramp from before Vorn's first change.
  if (!monitor->savedRamp.size) _vornPlatformGetGammaRamp(monitor, &monitor->savedRamp);
  _vornPlatformSetGammaRamp(monitor, ramp);
}
