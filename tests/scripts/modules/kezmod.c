/*
 * kezmod: a host module for the package library's tests, built as kezmod.so natively and as
 * kezmod.dll on zorp32.dll in the win32 build.
 *
 * kezopen_kezmod returns a table with the two values its loader received (the module name
 * and the file name) and a function; kezopen_kezmod_sub serves "kezmod.sub" through the
 * root of the dotted name; kezopen_two serves a name "other-two" (the part before '-' has
 * no open function here).
 */
#include "kez.h"

#ifdef _WIN32
#  define MODULE_EXPORT __declspec(dllexport)
#else
#  define MODULE_EXPORT __attribute__((visibility("default")))
#endif

static int add(kez_State *L) {
  kez_pushinteger(L, kezL_checkinteger(L, 1) + kezL_checkinteger(L, 2));
  return 1;
}

MODULE_EXPORT int kezopen_kezmod(kez_State *L) {
  kez_createtable(L, 0, 3);
  kez_pushvalue(L, 1);
  kez_setfield(L, -2, "opened_as");
  kez_pushvalue(L, 2);
  kez_setfield(L, -2, "file");
  kez_pushcfunction(L, add);
  kez_setfield(L, -2, "add");
  return 1;
}

MODULE_EXPORT int kezopen_kezmod_sub(kez_State *L) {
  kez_pushfstring(L, "sub module %s", kez_tostring(L, 1));
  return 1;
}

MODULE_EXPORT int kezopen_two(kez_State *L) {
  kez_pushliteral(L, "two");
  return 1;
}
