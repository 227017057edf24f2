// The Win32 and WGL blocks of the library state, of each window, monitor and cursor.
//
// The portable records embed these blocks (so each record keeps its fields in one place)
// but never read them; only window/win32/ does. This header therefore stays free of
// <windows.h>: handles are forward-declared as the same structs the system headers use
// (which define STRICT handles by default), and the functions taken from libraries loaded
// at run time are typed with plain C types of the same size and calling convention.
#ifndef ZORP_WINDOW_WIN32_RECORDS_H
#define ZORP_WINDOW_WIN32_RECORDS_H

#include <cstdint>

struct HWND__;
struct HDC__;
struct HGLRC__;
struct HICON__;
struct HINSTANCE__;

namespace vorn_win32 {

using Module = HINSTANCE__ *;

// From winmm.dll.
using JoyGetDevCapsW = unsigned(__stdcall *)(unsigned id, void *caps, unsigned size);
using JoyGetPos = unsigned(__stdcall *)(unsigned id, void *info);
using JoyGetPosEx = unsigned(__stdcall *)(unsigned id, void *info);
using TimeGetTime = unsigned long(__stdcall *)();
// From user32.dll (optional).
using SetProcessDPIAware = int(__stdcall *)();
using ChangeWindowMessageFilterEx = int(__stdcall *)(HWND__ *window, unsigned message,
                                                     unsigned long action, void *status);
// From dwmapi.dll (optional).
using DwmIsCompositionEnabled = long(__stdcall *)(int *enabled);
using DwmFlush = long(__stdcall *)();
// From opengl32.dll.
using WglCreateContext = HGLRC__ *(__stdcall *)(HDC__ *dc);
using WglDeleteContext = int(__stdcall *)(HGLRC__ *context);
using WglGetProcAddress = void *(__stdcall *)(const char *name);
using WglMakeCurrent = int(__stdcall *)(HDC__ *dc, HGLRC__ *context);
using WglShareLists = int(__stdcall *)(HGLRC__ *first, HGLRC__ *second);
// WGL extensions, fetched per context.
using WglSwapIntervalEXT = int(__stdcall *)(int interval);
using WglGetPixelFormatAttribivARB = int(__stdcall *)(HDC__ *dc, int format, int layer,
                                                      unsigned count, const int *attributes,
                                                      int *values);
using WglGetExtensionsStringEXT = const char *(__stdcall *)();
using WglGetExtensionsStringARB = const char *(__stdcall *)(HDC__ *dc);
using WglCreateContextAttribsARB = HGLRC__ *(__stdcall *)(HDC__ *dc, HGLRC__ *share,
                                                          const int *attributes);

}  // namespace vorn_win32

constexpr int VORN_JOYSTICK_COUNT = 16;
constexpr int VORN_JOYSTICK_AXIS_MAX = 6;
// Up to 32 device buttons, then the four hat directions.
constexpr int VORN_JOYSTICK_BUTTON_MAX = 36;
constexpr int VORN_SCANCODE_COUNT = 512;

struct VornJoystickWin32 {
  float axes[VORN_JOYSTICK_AXIS_MAX];
  unsigned char buttons[VORN_JOYSTICK_BUTTON_MAX];
  char *name;
};

struct VornTimerWin32 {
  unsigned char hasPC;  // the performance counter is used, else timeGetTime
  double resolution;    // seconds per tick
  uint64_t base;        // the raw tick value at time zero
};

struct VornLibraryWin32 {
  unsigned long foregroundLockTimeout;
  char *clipboardString;
  int16_t keycodes[VORN_SCANCODE_COUNT];
  struct {
    vorn_win32::Module instance;
    vorn_win32::JoyGetDevCapsW joyGetDevCapsW;
    vorn_win32::JoyGetPos joyGetPos;
    vorn_win32::JoyGetPosEx joyGetPosEx;
    vorn_win32::TimeGetTime timeGetTime;
  } winmm;
  struct {
    vorn_win32::Module instance;
    vorn_win32::SetProcessDPIAware SetProcessDPIAware;
    vorn_win32::ChangeWindowMessageFilterEx ChangeWindowMessageFilterEx;
  } user32;
  struct {
    vorn_win32::Module instance;
    vorn_win32::DwmIsCompositionEnabled DwmIsCompositionEnabled;
    vorn_win32::DwmFlush DwmFlush;
  } dwmapi;
  VornTimerWin32 timer;
  VornJoystickWin32 joysticks[VORN_JOYSTICK_COUNT];
};

struct VornLibraryWGL {
  vorn_win32::Module instance;
  vorn_win32::WglCreateContext CreateContext;
  vorn_win32::WglDeleteContext DeleteContext;
  vorn_win32::WglGetProcAddress GetProcAddress;
  vorn_win32::WglMakeCurrent MakeCurrent;
  vorn_win32::WglShareLists ShareLists;
};

struct VornContextTLS {
  unsigned long index;
  unsigned char allocated;
};

struct VornWindowWin32 {
  HWND__ *handle;
  unsigned char cursorTracked;  // a leave notification is armed
  unsigned char iconified;
  int lastCursorPosX, lastCursorPosY;
  // The first half of a character outside the basic plane, until its second half arrives.
  wchar_t highSurrogate;
};

struct VornContextWGL {
  HDC__ *dc;
  HGLRC__ *context;
  int interval;
  vorn_win32::WglSwapIntervalEXT SwapIntervalEXT;
  vorn_win32::WglGetPixelFormatAttribivARB GetPixelFormatAttribivARB;
  vorn_win32::WglGetExtensionsStringEXT GetExtensionsStringEXT;
  vorn_win32::WglGetExtensionsStringARB GetExtensionsStringARB;
  vorn_win32::WglCreateContextAttribsARB CreateContextAttribsARB;
  unsigned char EXT_swap_control;
  unsigned char ARB_multisample;
  unsigned char ARB_framebuffer_sRGB;
  unsigned char EXT_framebuffer_sRGB;
  unsigned char ARB_pixel_format;
  unsigned char ARB_create_context;
  unsigned char ARB_create_context_profile;
  unsigned char EXT_create_context_es2_profile;
  unsigned char ARB_create_context_robustness;
  unsigned char ARB_context_flush_control;
};

// Device names are at most 32 UTF-16 units (the system's own limit).
constexpr int VORN_DEVICE_NAME_LENGTH = 32;

struct VornMonitorWin32 {
  wchar_t adapterName[VORN_DEVICE_NAME_LENGTH];
  wchar_t displayName[VORN_DEVICE_NAME_LENGTH];
  char publicAdapterName[64];
  char publicDisplayName[64];
  unsigned char modesPruned;  // the adapter lists modes the display cannot show
  unsigned char modeChanged;  // Vorn changed the display mode and must restore it
};

struct VornCursorWin32 {
  HICON__ *handle;
};

#endif
