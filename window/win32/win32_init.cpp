// Start-up and shutdown of the Win32 back end: the libraries loaded at run time and the
// functions taken from them, the foreground-lock setting, the key-code table, the window
// class and the OpenGL library; and the version string.
#include <cstdlib>

#include "win32_platform.h"

// The texts this file reports.
namespace message {
constexpr char NO_WINMM[] = "Win32: Failed to load winmm.dll";
constexpr char NO_WINMM_FUNCTIONS[] = "Win32: Failed to load winmm functions";
}  // namespace message

// ---- Key table ----------------------------------------------------------------------------

namespace {

// One row of the sparse table below. fillKeycodes spreads the rows over the keycodes array, which
// is indexed by scan code, so a row's position in the table does not matter.
struct ScancodeKey {
  int16_t scancode;  // the 8-bit scan code, plus 0x100 for extended keys
  int16_t key;
};

// The 0x100 offset tells apart keys that share an 8-bit code: 0x01C is the main Enter and 0x11C
// the keypad one, 0x045 is Pause and 0x145 Num Lock. A scan code may appear once only, since a
// later row would overwrite an earlier one, and must stay below VORN_SCANCODE_COUNT (512); the
// highest here is 0x15D, or 349.
constexpr ScancodeKey scancodeKeys[] = {
    {0x001, VORN_KEY_ESCAPE},
    {0x002, VORN_KEY_1},
    {0x003, VORN_KEY_2},
    {0x004, VORN_KEY_3},
    {0x005, VORN_KEY_4},
    {0x006, VORN_KEY_5},
    {0x007, VORN_KEY_6},
    {0x008, VORN_KEY_7},
    {0x009, VORN_KEY_8},
    {0x00A, VORN_KEY_9},
    {0x00B, VORN_KEY_0},
    {0x00C, VORN_KEY_MINUS},
    {0x00D, VORN_KEY_EQUAL},
    {0x00E, VORN_KEY_BACKSPACE},
    {0x00F, VORN_KEY_TAB},
    {0x010, VORN_KEY_Q},
    {0x011, VORN_KEY_W},
    {0x012, VORN_KEY_E},
    {0x013, VORN_KEY_R},
    {0x014, VORN_KEY_T},
    {0x015, VORN_KEY_Y},
    {0x016, VORN_KEY_U},
    {0x017, VORN_KEY_I},
    {0x018, VORN_KEY_O},
    {0x019, VORN_KEY_P},
    {0x01A, VORN_KEY_LEFT_BRACKET},
    {0x01B, VORN_KEY_RIGHT_BRACKET},
    {0x01C, VORN_KEY_ENTER},
    {0x01D, VORN_KEY_LEFT_CONTROL},
    {0x01E, VORN_KEY_A},
    {0x01F, VORN_KEY_S},
    {0x020, VORN_KEY_D},
    {0x021, VORN_KEY_F},
    {0x022, VORN_KEY_G},
    {0x023, VORN_KEY_H},
    {0x024, VORN_KEY_J},
    {0x025, VORN_KEY_K},
    {0x026, VORN_KEY_L},
    {0x027, VORN_KEY_SEMICOLON},
    {0x028, VORN_KEY_APOSTROPHE},
    {0x029, VORN_KEY_GRAVE_ACCENT},
    {0x02A, VORN_KEY_LEFT_SHIFT},
    {0x02B, VORN_KEY_BACKSLASH},
    {0x02C, VORN_KEY_Z},
    {0x02D, VORN_KEY_X},
    {0x02E, VORN_KEY_C},
    {0x02F, VORN_KEY_V},
    {0x030, VORN_KEY_B},
    {0x031, VORN_KEY_N},
    {0x032, VORN_KEY_M},
    {0x033, VORN_KEY_COMMA},
    {0x034, VORN_KEY_PERIOD},
    {0x035, VORN_KEY_SLASH},
    {0x036, VORN_KEY_RIGHT_SHIFT},
    {0x037, VORN_KEY_KP_MULTIPLY},
    {0x038, VORN_KEY_LEFT_ALT},
    {0x039, VORN_KEY_SPACE},
    {0x03A, VORN_KEY_CAPS_LOCK},
    {0x03B, VORN_KEY_F1},
    {0x03C, VORN_KEY_F2},
    {0x03D, VORN_KEY_F3},
    {0x03E, VORN_KEY_F4},
    {0x03F, VORN_KEY_F5},
    {0x040, VORN_KEY_F6},
    {0x041, VORN_KEY_F7},
    {0x042, VORN_KEY_F8},
    {0x043, VORN_KEY_F9},
    {0x044, VORN_KEY_F10},
    {0x045, VORN_KEY_PAUSE},
    {0x046, VORN_KEY_SCROLL_LOCK},
    {0x047, VORN_KEY_KP_7},
    {0x048, VORN_KEY_KP_8},
    {0x049, VORN_KEY_KP_9},
    {0x04A, VORN_KEY_KP_SUBTRACT},
    {0x04B, VORN_KEY_KP_4},
    {0x04C, VORN_KEY_KP_5},
    {0x04D, VORN_KEY_KP_6},
    {0x04E, VORN_KEY_KP_ADD},
    {0x04F, VORN_KEY_KP_1},
    {0x050, VORN_KEY_KP_2},
    {0x051, VORN_KEY_KP_3},
    {0x052, VORN_KEY_KP_0},
    {0x053, VORN_KEY_KP_DECIMAL},
    {0x056, VORN_KEY_WORLD_2},
    {0x057, VORN_KEY_F11},
    {0x058, VORN_KEY_F12},
    {0x064, VORN_KEY_F13},
    {0x065, VORN_KEY_F14},
    {0x066, VORN_KEY_F15},
    {0x067, VORN_KEY_F16},
    {0x068, VORN_KEY_F17},
    {0x069, VORN_KEY_F18},
    {0x06A, VORN_KEY_F19},
    {0x06B, VORN_KEY_F20},
    {0x06C, VORN_KEY_F21},
    {0x06D, VORN_KEY_F22},
    {0x06E, VORN_KEY_F23},
    {0x076, VORN_KEY_F24},
    {0x11C, VORN_KEY_KP_ENTER},
    {0x11D, VORN_KEY_RIGHT_CONTROL},
    {0x135, VORN_KEY_KP_DIVIDE},
    {0x137, VORN_KEY_PRINT_SCREEN},
    {0x138, VORN_KEY_RIGHT_ALT},
    {0x145, VORN_KEY_NUM_LOCK},
    {0x147, VORN_KEY_HOME},
    {0x148, VORN_KEY_UP},
    {0x149, VORN_KEY_PAGE_UP},
    {0x14B, VORN_KEY_LEFT},
    {0x14D, VORN_KEY_RIGHT},
    {0x14F, VORN_KEY_END},
    {0x150, VORN_KEY_DOWN},
    {0x151, VORN_KEY_PAGE_DOWN},
    {0x152, VORN_KEY_INSERT},
    {0x153, VORN_KEY_DELETE},
    {0x15B, VORN_KEY_LEFT_SUPER},
    {0x15C, VORN_KEY_RIGHT_SUPER},
    {0x15D, VORN_KEY_MENU},
};

// Every slot is first set to VORN_KEY_UNKNOWN, so scan codes without a row, such as 0x054, read as
// unknown instead of as whatever the array held before.
void fillKeycodes() {
  for (int16_t &key : _vorn.win32.keycodes) key = VORN_KEY_UNKNOWN;
  for (const ScancodeKey &entry : scancodeKeys) _vorn.win32.keycodes[entry.scancode] = entry.key;
}

// ---- Libraries loaded at run time ---------------------------------------------------------

// winmm carries the joystick functions and the fallback timer; without it Vorn cannot start.
bool loadWinmm() {
  auto &winmm = _vorn.win32.winmm;
  winmm.instance = _vornLoadRequiredLibrary(L"winmm.dll", message::NO_WINMM);
  if (!winmm.instance) return false;
  _vornTakeProc(winmm.instance, "joyGetDevCapsW", winmm.joyGetDevCapsW);
  _vornTakeProc(winmm.instance, "joyGetPos", winmm.joyGetPos);
  _vornTakeProc(winmm.instance, "joyGetPosEx", winmm.joyGetPosEx);
  _vornTakeProc(winmm.instance, "timeGetTime", winmm.timeGetTime);
  return _vornFoundAll(message::NO_WINMM_FUNCTIONS, winmm.joyGetDevCapsW,
                       winmm.joyGetPos, winmm.joyGetPosEx, winmm.timeGetTime);
}

// Functions that older systems lack are looked up rather than imported; each may stay null.
void loadOptionalLibraries() {
  // Nothing here reports an error or stops the start-up. Code that uses these pointers has to test
  // them first, as _vornPlatformInit does with SetProcessDPIAware.
  auto &user32 = _vorn.win32.user32;
  user32.instance = LoadLibraryW(L"user32.dll");
  if (user32.instance) {
    _vornTakeProc(user32.instance, "SetProcessDPIAware", user32.SetProcessDPIAware);
    _vornTakeProc(user32.instance, "ChangeWindowMessageFilterEx",
                  user32.ChangeWindowMessageFilterEx);
  }
  auto &dwmapi = _vorn.win32.dwmapi;
  dwmapi.instance = LoadLibraryW(L"dwmapi.dll");
  if (dwmapi.instance) {
    _vornTakeProc(dwmapi.instance, "DwmIsCompositionEnabled", dwmapi.DwmIsCompositionEnabled);
    _vornTakeProc(dwmapi.instance, "DwmFlush", dwmapi.DwmFlush);
  }
}

// Unloading makes the function pointers taken from these modules invalid, so this has to come
// after the last call through them. A handle is null when its library failed to load or start-up
// stopped before reaching it. The OpenGL library is not in this list.
void freeLibraries() {
  HMODULE modules[] = {_vorn.win32.winmm.instance, _vorn.win32.user32.instance,
                       _vorn.win32.dwmapi.instance};
  for (HMODULE module : modules)
    if (module) FreeLibrary(module);
}

// For this action the system expects the number itself in the pointer parameter, not the address
// of a variable; going through uintptr_t widens the 32-bit value to pointer size first.
// SPIF_SENDCHANGE announces the change to other programs, and without SPIF_UPDATEINIFILE it is not
// written to the user's profile.
void setForegroundLockTimeout(unsigned long timeout) {
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(timeout)),
                        SPIF_SENDCHANGE);
}

}  // namespace

// ---- Start-up and shutdown ----------------------------------------------------------------

int _vornPlatformInit() {
  // With a zero time-out the system lets new windows take the foreground.
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &_vorn.win32.foregroundLockTimeout, 0);
  // The setting belongs to the whole desktop session, not to this process, so the old value has to
  // be read before this call overwrites it; _vornPlatformTerminate puts it back.
  setForegroundLockTimeout(0);
  // winmm comes before the timer and the joysticks because both depend on its functions.
  if (!loadWinmm()) return VORN_FALSE;
  loadOptionalLibraries();
  fillKeycodes();
  // The system wants DPI awareness declared before the process creates any window, so this stays
  // ahead of the window class and OpenGL steps.
  if (_vorn.win32.user32.SetProcessDPIAware) _vorn.win32.user32.SetProcessDPIAware();
  if (!_vornRegisterWindowClass()) return VORN_FALSE;
  if (!_vornInitContextAPI()) return VORN_FALSE;
  _vornInitTimer();
  _vornInitJoysticks();
  return VORN_TRUE;
}

// Runs after a failed start-up too: every step copes with what was never set up.
void _vornPlatformTerminate() {
  // Window classes outlive the code that registered them unless they are removed, so this is
  // undone explicitly rather than left to process exit.
  _vornUnregisterWindowClass();
  setForegroundLockTimeout(_vorn.win32.foregroundLockTimeout);
  std::free(_vorn.win32.clipboardString);
  // Clearing the pointer keeps a second termination from freeing the same string again.
  _vorn.win32.clipboardString = nullptr;
  _vornTerminateJoysticks();
  _vornTerminateContextAPI();
  // The libraries go last, after the joystick and context shutdown, so that those steps can still
  // call functions taken from them.
  freeLibraries();
}

// ---- Version ------------------------------------------------------------------------------

#if defined(__MINGW64_VERSION_MAJOR)
#define VORN_TOOLCHAIN "MinGW-w64"
#elif defined(__MINGW32__)
// MinGW-w64 defines __MINGW32__ too, which is why its own macro is tested first; only toolchains
// without that macro get here.
#define VORN_TOOLCHAIN "MinGW"
#else
#define VORN_TOOLCHAIN "C++"
#endif

// The # operator does not expand its argument, so the outer macro exists to expand it first. With
// VORN_VERSION_MAJOR defined as 3, VORN_STRINGIFY gives "3", while using VORN_STRINGIFY2 directly
// would give "VORN_VERSION_MAJOR".
#define VORN_STRINGIFY2(x) #x
#define VORN_STRINGIFY(x) VORN_STRINGIFY2(x)

// Adjacent literals are joined at compile time, so the result is static storage that the caller
// must not free. Version numbers 3, 1 and 2 under plain MinGW would give "3.1.2 Win32 WGL MinGW
// DLL".
const char *_vornPlatformGetVersionString() {
  return VORN_STRINGIFY(VORN_VERSION_MAJOR) "." VORN_STRINGIFY(VORN_VERSION_MINOR) "."
      VORN_STRINGIFY(VORN_VERSION_REVISION) " Win32 WGL " VORN_TOOLCHAIN " DLL";
}

// Loading and unloading the library does nothing beyond the runtime's own start-up.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
