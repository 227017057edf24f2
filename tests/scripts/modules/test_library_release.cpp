// A host library loaded through the package library stays loaded while the state lives and
// is released when the state closes.
#include "harness.h"
#include "kez.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

bool module_is_loaded() {
#ifdef _WIN32
  return GetModuleHandleA(KEZMOD_NAME) != nullptr;
#else
  void *handle = dlopen(KEZMOD_PATH, RTLD_NOW | RTLD_NOLOAD);  // no new load: only a look
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

}  // namespace

TEST(libraries_are_released_when_the_state_closes) {
  CHECK(!module_is_loaded());
  kez_State *L = kezL_newstate();
  kezL_openlibs(L);
  kezL_loadstring(L, "local path = ... return package.loadlib(path, 'kezopen_kezmod')('x', path).opened_as");
  kez_pushstring(L, KEZMOD_PATH);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_STREQ(kez_tostring(L, -1), "x");
  CHECK(module_is_loaded());
  kez_close(L);
  CHECK(!module_is_loaded());
}

HARNESS_MAIN()
