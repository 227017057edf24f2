// A host executable that carries a "VORN_ICON" resource gets it as the icon of Vorn's
// window class.
#include <windows.h>

#include "harness.h"
#include "vorn.h"

TEST(window_class_takes_the_executables_icon) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto own = static_cast<HICON>(
      LoadImageW(instance, L"VORN_ICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  CHECK(own != nullptr);
  CHECK_EQ(vornInit(), VORN_TRUE);
  WNDCLASSW wc;
  CHECK(GetClassInfoW(instance, L"VORN30", &wc));
  CHECK(wc.hIcon == own);
  vornTerminate();
}

HARNESS_MAIN()
