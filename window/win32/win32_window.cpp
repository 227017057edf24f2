// Win32 windows: the window class and its procedure, and the UTF-8/UTF-16 conversions at
// the system boundary.
#include <cstdlib>

#include "win32_platform.h"

static constexpr const wchar_t *VORN_WINDOW_CLASS = L"VORN30";

// ---- String conversion ----------------------------------------------------------------------

wchar_t *_vornCreateWideStringFromUTF8(const char *source) {
  int length = MultiByteToWideChar(CP_UTF8, 0, source, -1, nullptr, 0);
  if (!length) return nullptr;
  auto *target = static_cast<wchar_t *>(std::calloc(static_cast<size_t>(length), sizeof(wchar_t)));
  if (!MultiByteToWideChar(CP_UTF8, 0, source, -1, target, length)) {
    std::free(target);
    return nullptr;
  }
  return target;
}

char *_vornCreateUTF8FromWideString(const wchar_t *source) {
  int length = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (!length) return nullptr;
  auto *target = static_cast<char *>(std::calloc(static_cast<size_t>(length), 1));
  if (!WideCharToMultiByte(CP_UTF8, 0, source, -1, target, length, nullptr, nullptr)) {
    std::free(target);
    return nullptr;
  }
  return target;
}

// ---- Window procedure ---------------------------------------------------------------------

// Window slot 0 holds the VornWindow that owns the native window.
static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // TODO(window back end): translate the window's messages into Vorn events.
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- Window class -------------------------------------------------------------------------

// The host executable's own icon when it has one, else the system logo.
static HICON classIcon(HINSTANCE instance) {
  auto icon = static_cast<HICON>(
      LoadImageW(instance, L"VORN_ICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, IDI_WINLOGO);
}

bool _vornRegisterWindowClass() {
  WNDCLASSW wc;
  ZeroMemory(&wc, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  wc.lpfnWndProc = windowProc;
  wc.cbWndExtra = 8;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = classIcon(wc.hInstance);
  wc.lpszClassName = VORN_WINDOW_CLASS;
  if (!RegisterClassW(&wc)) {
    _vornInputError(VORN_PLATFORM_ERROR, "Win32: Failed to register window class");
    return false;
  }
  return true;
}

void _vornUnregisterWindowClass() {
  UnregisterClassW(VORN_WINDOW_CLASS, GetModuleHandleW(nullptr));
}

// ---- Native handle ------------------------------------------------------------------------

void *vornGetWin32Window(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return window->win32.handle;
}
