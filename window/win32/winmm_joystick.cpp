// Joysticks through winmm. Each query overwrites the joystick's own arrays, which the host
// reads until its next query of that joystick.
#include <cstdlib>

#include "win32_platform.h"

#include <mmsystem.h>

static VornJoystickWin32 &joystick(int joy) { return _vorn.win32.joysticks[joy]; }

void _vornInitJoysticks() {}

void _vornTerminateJoysticks() {
  for (VornJoystickWin32 &record : _vorn.win32.joysticks) {
    std::free(record.name);
    record.name = nullptr;
  }
}

float _vornJoystickAxisValue(unsigned position, unsigned minimum, unsigned maximum) {
  return static_cast<float>((static_cast<double>(position) - minimum) * 2.0 /
                                (static_cast<double>(maximum) - minimum) -
                            1.0);
}

// Direction bits per eighth of the circle, clockwise from up (bits: up 1, right 2, down 4,
// left 8); the ninth entry catches 36000.
static constexpr unsigned char hatDirectionsByEighth[] = {1, 3, 2, 6, 4, 12, 8, 9, 0};

unsigned _vornHatDirections(unsigned angle) {
  unsigned eighth = angle / 4500;
  // Larger values, the centred 0xFFFF among them, point nowhere.
  if (eighth >= sizeof hatDirectionsByEighth) return 0;
  return hatDirectionsByEighth[eighth];
}

int _vornPlatformJoystickPresent(int joy) {
  JOYINFO info;
  return _vorn.win32.winmm.joyGetPos(static_cast<unsigned>(joy), &info) == JOYERR_NOERROR;
}

// Reads the joystick's capabilities and its state for the given JOY_RETURN* flags.
static bool readJoystick(int joy, DWORD flags, JOYCAPSW *caps, JOYINFOEX *info) {
  auto &winmm = _vorn.win32.winmm;
  if (winmm.joyGetDevCapsW(static_cast<unsigned>(joy), caps, sizeof *caps) != JOYERR_NOERROR)
    return false;
  ZeroMemory(info, sizeof *info);
  info->dwSize = sizeof *info;
  info->dwFlags = flags;
  return winmm.joyGetPosEx(static_cast<unsigned>(joy), info) == JOYERR_NOERROR;
}

const float *_vornPlatformGetJoystickAxes(int joy, int *count) {
  JOYCAPSW caps;
  JOYINFOEX info;
  if (!readJoystick(joy, JOY_RETURNX | JOY_RETURNY | JOY_RETURNZ | JOY_RETURNR | JOY_RETURNU |
                             JOY_RETURNV,
                    &caps, &info))
    return nullptr;
  struct Axis {
    bool present;
    DWORD position;
    UINT minimum, maximum;
  };
  const Axis axes[] = {
      {true, info.dwXpos, caps.wXmin, caps.wXmax},
      {true, info.dwYpos, caps.wYmin, caps.wYmax},
      {(caps.wCaps & JOYCAPS_HASZ) != 0, info.dwZpos, caps.wZmin, caps.wZmax},
      {(caps.wCaps & JOYCAPS_HASR) != 0, info.dwRpos, caps.wRmin, caps.wRmax},
      {(caps.wCaps & JOYCAPS_HASU) != 0, info.dwUpos, caps.wUmin, caps.wUmax},
      {(caps.wCaps & JOYCAPS_HASV) != 0, info.dwVpos, caps.wVmin, caps.wVmax},
  };
  float *values = joystick(joy).axes;
  for (const Axis &axis : axes)
    if (axis.present)
      values[(*count)++] = _vornJoystickAxisValue(axis.position, axis.minimum, axis.maximum);
  return values;
}

const unsigned char *_vornPlatformGetJoystickButtons(int joy, int *count) {
  JOYCAPSW caps;
  JOYINFOEX info;
  if (!readJoystick(joy, JOY_RETURNBUTTONS | JOY_RETURNPOV, &caps, &info)) return nullptr;
  unsigned char *buttons = joystick(joy).buttons;
  // The device may claim more buttons than the 32 bits of the state can show.
  unsigned deviceButtons = caps.wNumButtons < 32 ? caps.wNumButtons : 32;
  for (unsigned i = 0; i < deviceButtons; i++)
    buttons[(*count)++] = (info.dwButtons >> i) & 1;
  if ((caps.wCaps & JOYCAPS_HASPOV) && (caps.wCaps & JOYCAPS_POV4DIR)) {
    unsigned directions = _vornHatDirections(info.dwPOV);
    for (unsigned bit = 1; bit <= 8; bit <<= 1) buttons[(*count)++] = (directions & bit) != 0;
  }
  return buttons;
}

const char *_vornPlatformGetJoystickName(int joy) {
  JOYCAPSW caps;
  if (_vorn.win32.winmm.joyGetDevCapsW(static_cast<unsigned>(joy), &caps, sizeof caps) !=
      JOYERR_NOERROR)
    return nullptr;
  std::free(joystick(joy).name);
  joystick(joy).name = _vornCreateUTF8FromWideString(caps.szPname);
  return joystick(joy).name;
}
