// Monitors and display modes through the display-device functions, full-screen mode
// changes, and device gamma ramps.
#include <cstdlib>
#include <cstring>

#include "win32_platform.h"

// The texts this file reports.
namespace message {
constexpr char UTF8_CONVERSION_FAILED[] = "Win32: Failed to convert string to UTF-8";
constexpr char SET_MODE_FAILED[] = "Win32: Failed to set video mode";
constexpr char GET_GAMMA_FAILED[] = "Win32: Failed to get gamma ramp";
constexpr char GAMMA_SIZE[] = "Win32: Gamma ramp size must be 256";
constexpr char SET_GAMMA_FAILED[] = "Win32: Failed to set gamma ramp";
}  // namespace message

// ---- Monitor list -------------------------------------------------------------------------

namespace {

// Each call needs its own prepared record: the system reads cb to learn which structure version it
// was given and rejects a size it does not know.
DISPLAY_DEVICEW emptyDevice() {
  DISPLAY_DEVICEW device;
  ZeroMemory(&device, sizeof device);
  device.cb = sizeof device;
  return device;
}

// The zeroing also sets dmDriverExtra to 0, which tells the system that no private driver data
// follows the structure.
DEVMODEW emptyMode() {
  DEVMODEW mode;
  ZeroMemory(&mode, sizeof mode);
  mode.dmSize = sizeof mode;
  return mode;
}

// The physical size that the system reports for the adapter's display, in millimetres.
void readPhysicalSize(const wchar_t *adapterName, int *widthMM, int *heightMM) {
  // This device context serves only as a handle for queries, so it is deleted here and not
  // released as a window's would be.
  HDC dc = CreateDCW(L"DISPLAY", adapterName, nullptr, nullptr);
  *widthMM = GetDeviceCaps(dc, HORZSIZE);
  *heightMM = GetDeviceCaps(dc, VERTSIZE);
  DeleteDC(dc);
}

void copyDeviceName(wchar_t (&wide)[VORN_DEVICE_NAME_LENGTH], char (&utf8)[64],
                    const wchar_t *name) {
  // At most 31 units are written and the last slot is left as it was, so a name of full length
  // relies on the record arriving zeroed.
  wcsncpy(wide, name, VORN_DEVICE_NAME_LENGTH - 1);
  WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
}

VornMonitor *createMonitor(const DISPLAY_DEVICEW &adapter, const DISPLAY_DEVICEW &display) {
  // The conversion comes first so that a failure can return before a monitor exists that would
  // have to be freed.
  char *name = _vornCreateUTF8FromWideString(display.DeviceString);
  if (!name) {
    _vornInputError(VORN_PLATFORM_ERROR, message::UTF8_CONVERSION_FAILED);
    return nullptr;
  }
  int widthMM, heightMM;
  readPhysicalSize(adapter.DeviceName, &widthMM, &heightMM);
  VornMonitor *monitor = _vornAllocMonitor(name, widthMM, heightMM);
  // The converted name still belongs to this function after the allocation call, so it is freed
  // here.
  std::free(name);
  VornMonitorWin32 &win32 = monitor->win32;
  // The comparison matters: the flag is a high bit of a DWORD, and storing the masked value
  // directly in an unsigned char would cut it to 0.
  win32.modesPruned = (adapter.StateFlags & DISPLAY_DEVICE_MODESPRUNED) != 0;
  copyDeviceName(win32.adapterName, win32.publicAdapterName, adapter.DeviceName);
  copyDeviceName(win32.displayName, win32.publicDisplayName, display.DeviceName);
  return monitor;
}

void appendMonitor(VornMonitor ***monitors, int *count, VornMonitor *monitor) {
  *monitors = static_cast<VornMonitor **>(
      std::realloc(*monitors, sizeof(VornMonitor *) * static_cast<size_t>(*count + 1)));
  (*monitors)[(*count)++] = monitor;
}

}  // namespace

// Walks adapters, then the displays of each, and returns one record per display. The array comes
// from realloc and passes to the caller; with no display found it is null and the count is 0.
VornMonitor **_vornPlatformGetMonitors(int *count) {
  VornMonitor **monitors = nullptr;
  *count = 0;
  DISPLAY_DEVICEW adapter = emptyDevice();
  for (DWORD adapterIndex = 0; EnumDisplayDevicesW(nullptr, adapterIndex, &adapter, 0);
       adapterIndex++) {
    if (!(adapter.StateFlags & DISPLAY_DEVICE_ACTIVE)) continue;
    DISPLAY_DEVICEW display = emptyDevice();
    // Passing the adapter's name makes the same system call list the displays attached to it,
    // where null listed the adapters themselves.
    for (DWORD displayIndex = 0; EnumDisplayDevicesW(adapter.DeviceName, displayIndex, &display, 0);
         displayIndex++) {
      VornMonitor *monitor = createMonitor(adapter, display);
      // A display whose name cannot be converted has already been reported; it is left out and the
      // others are still listed.
      if (!monitor) continue;
      appendMonitor(&monitors, count, monitor);
      // The primary adapter's first display goes first.
      if (displayIndex == 0 && (adapter.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
        // This is a swap, not a shift: with A and B listed, a primary P gives A, B, P and then P,
        // B, A. When P is the only entry, both assignments leave it in place.
        monitors[*count - 1] = monitors[0];
        monitors[0] = monitor;
      }
    }
  }
  return monitors;
}

// Compares the display name because several displays can share one adapter, and so one adapter
// name.
int _vornPlatformIsSameMonitor(VornMonitor *first, VornMonitor *second) {
  return wcscmp(first->win32.displayName, second->win32.displayName) == 0;
}

// The position is that of the adapter's current mode on the virtual desktop, so it can be negative
// for a monitor left of or above the primary one. Either output pointer may be null.
void _vornPlatformGetMonitorPos(VornMonitor *monitor, int *xpos, int *ypos) {
  DEVMODEW mode = emptyMode();
  EnumDisplaySettingsExW(monitor->win32.adapterName, ENUM_CURRENT_SETTINGS, &mode,
                         EDS_ROTATEDMODE);
  if (xpos) *xpos = mode.dmPosition.x;
  if (ypos) *ypos = mode.dmPosition.y;
}

// ---- Video modes --------------------------------------------------------------------------

static VornVideoMode videoModeOf(const DEVMODEW &mode) {
  VornVideoMode result;
  result.width = static_cast<int>(mode.dmPelsWidth);
  result.height = static_cast<int>(mode.dmPelsHeight);
  result.refreshRate = static_cast<int>(mode.dmDisplayFrequency);
  _vornSplitBPP(static_cast<int>(mode.dmBitsPerPel), &result.redBits, &result.greenBits,
                &result.blueBits);
  return result;
}

void _vornPlatformGetVideoMode(VornMonitor *monitor, VornVideoMode *result) {
  DEVMODEW mode = emptyMode();
  EnumDisplaySettingsW(monitor->win32.adapterName, ENUM_CURRENT_SETTINGS, &mode);
  *result = videoModeOf(mode);
}

namespace {

// A growable array of modes: capacity 128, doubled when full.
struct ModeList {
  VornVideoMode *modes = nullptr;
  int count = 0, capacity = 0;

  // Compares only what VornVideoMode holds, so system modes that differ in other settings, such as
  // orientation, count as one.
  bool contains(const VornVideoMode &mode) const {
    for (int i = 0; i < count; i++)
      if (_vornCompareVideoModes(&modes[i], &mode) == 0) return true;
    return false;
  }

  void append(const VornVideoMode &mode) {
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 128;
      modes = static_cast<VornVideoMode *>(
          std::realloc(modes, sizeof(VornVideoMode) * static_cast<size_t>(capacity)));
    }
    modes[count++] = mode;
  }
};

// CDS_TEST makes the system judge the mode without switching to it, so nothing on screen changes.
bool displayAccepts(VornMonitor *monitor, DEVMODEW *mode) {
  return ChangeDisplaySettingsExW(monitor->win32.adapterName, mode, nullptr, CDS_TEST,
                                  nullptr) == DISP_CHANGE_SUCCESSFUL;
}

}  // namespace

// Filters run from cheap to costly, with the driver asked last. A refused mode is not remembered,
// so a later entry with the same values is asked about again.
VornVideoMode *_vornPlatformGetVideoModes(VornMonitor *monitor, int *count) {
  ModeList list;
  DEVMODEW mode = emptyMode();
  for (DWORD index = 0; EnumDisplaySettingsW(monitor->win32.adapterName, index, &mode);
       index++) {
    // Palette modes are of no use to an OpenGL window.
    if (mode.dmBitsPerPel < 15) continue;
    VornVideoMode candidate = videoModeOf(mode);
    if (list.contains(candidate)) continue;
    // A pruning adapter lists modes its display cannot show; ask before offering them.
    if (monitor->win32.modesPruned && !displayAccepts(monitor, &mode)) continue;
    list.append(candidate);
  }
  *count = list.count;
  // ModeList has no destructor, so the array outlives it and passes to the caller; it is null when
  // no mode was kept.
  return list.modes;
}

// For example, 5/6/5 sums to 16 and is returned unchanged, while 8/8/8 sums to 24 and becomes 32,
// as does any sum below 15.
int _vornBitsPerPixelOfMode(const VornVideoMode *mode) {
  int bpp = mode->redBits + mode->greenBits + mode->blueBits;
  // 8/8/8 colour is asked for as a 32-bit mode.
  return bpp >= 15 && bpp <= 23 ? bpp : 32;
}

// Switches to the closest available mode, not necessarily the desired one. Repeated calls are
// cheap, because a monitor already in that mode returns early; modeChanged then keeps its value,
// so an earlier change can still be undone.
int _vornSetVideoMode(VornMonitor *monitor, const VornVideoMode *desired) {
  const VornVideoMode *best = _vornChooseVideoMode(monitor, desired);
  if (!best) {
    _vornInputError(VORN_PLATFORM_ERROR, message::SET_MODE_FAILED);
    return VORN_FALSE;
  }
  VornVideoMode current;
  _vornPlatformGetVideoMode(monitor, &current);
  if (_vornCompareVideoModes(&current, best) == 0) return VORN_TRUE;

  DEVMODEW mode = emptyMode();
  // The system uses only the members flagged here; a value set below without its flag would be
  // ignored.
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  mode.dmPelsWidth = static_cast<DWORD>(best->width);
  mode.dmPelsHeight = static_cast<DWORD>(best->height);
  mode.dmDisplayFrequency = static_cast<DWORD>(best->refreshRate);
  mode.dmBitsPerPel = static_cast<DWORD>(_vornBitsPerPixelOfMode(best));
  // CDS_FULLSCREEN marks the change as temporary: the registry keeps the user's mode, which
  // _vornRestoreVideoMode relies on.
  if (ChangeDisplaySettingsExW(monitor->win32.adapterName, &mode, nullptr, CDS_FULLSCREEN,
                               nullptr) != DISP_CHANGE_SUCCESSFUL) {
    _vornInputError(VORN_PLATFORM_ERROR, message::SET_MODE_FAILED);
    return VORN_FALSE;
  }
  // Set only after a successful change, so that restoring never resets a monitor that was left
  // alone.
  monitor->win32.modeChanged = 1;
  return VORN_TRUE;
}

void _vornRestoreVideoMode(VornMonitor *monitor) {
  if (!monitor->win32.modeChanged) return;
  // A null mode goes back to the one stored in the registry.
  ChangeDisplaySettingsExW(monitor->win32.adapterName, nullptr, nullptr, CDS_FULLSCREEN, nullptr);
  // Clearing the flag makes a second call do nothing, as when a full-screen window is minimised
  // and then destroyed.
  monitor->win32.modeChanged = 0;
}

// ---- Gamma ramps --------------------------------------------------------------------------

// The device functions take one table of red, then green, then blue.
using DeviceRamp = WORD[3][VORN_GAMMA_RAMP_SIZE];

bool _vornPlatformGetGammaRamp(VornMonitor *monitor, VornGammaRamp *ramp) {
  DeviceRamp values;
  HDC dc = CreateDCW(L"DISPLAY", monitor->win32.adapterName, nullptr, nullptr);
  BOOL read = GetDeviceGammaRamp(dc, values);
  DeleteDC(dc);
  // Without a ramp from the device there is nothing to hand out or to restore later.
  if (!read) {
    _vornInputError(VORN_PLATFORM_ERROR, message::GET_GAMMA_FAILED);
    return false;
  }
  // Allocated only after a successful read, so a failure leaves the caller's ramp untouched.
  _vornAllocGammaArrays(ramp, VORN_GAMMA_RAMP_SIZE);
  // The size is that of one whole channel in bytes, VORN_GAMMA_RAMP_SIZE entries of 16 bits.
  std::memcpy(ramp->red, values[0], sizeof values[0]);
  std::memcpy(ramp->green, values[1], sizeof values[1]);
  std::memcpy(ramp->blue, values[2], sizeof values[2]);
  return true;
}

void _vornPlatformSetGammaRamp(VornMonitor *monitor, const VornGammaRamp *ramp) {
  // The copies below read a fixed number of entries whatever the ramp's size says, so a shorter
  // ramp would be read past its end.
  if (ramp->size != VORN_GAMMA_RAMP_SIZE) {
    _vornInputError(VORN_PLATFORM_ERROR, message::GAMMA_SIZE);
    return;
  }
  DeviceRamp values;
  std::memcpy(values[0], ramp->red, sizeof values[0]);
  std::memcpy(values[1], ramp->green, sizeof values[1]);
  std::memcpy(values[2], ramp->blue, sizeof values[2]);
  HDC dc = CreateDCW(L"DISPLAY", monitor->win32.adapterName, nullptr, nullptr);
  BOOL written = SetDeviceGammaRamp(dc, values);
  DeleteDC(dc);
  if (!written) _vornInputError(VORN_PLATFORM_ERROR, message::SET_GAMMA_FAILED);
}

// ---- Native names -------------------------------------------------------------------------

const char *vornGetWin32Adapter(VornMonitor *monitor) {
  if (!_vornRequireInit()) return nullptr;
  return monitor->win32.publicAdapterName;
}

const char *vornGetWin32Monitor(VornMonitor *monitor) {
  if (!_vornRequireInit()) return nullptr;
  return monitor->win32.publicDisplayName;
}
