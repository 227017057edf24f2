// The library set: every standard library, opened in a fixed order by kezL_openlibs.
#include "kez.h"

namespace {

// Opening order matters: the base library fills the globals the others are bound into.
const kezL_Reg standard_libraries[] = {
    {"_G", kezopen_base},
    {"package", kezopen_package},
    {"coroutine", kezopen_coroutine},
    {"table", kezopen_table},
    {"io", kezopen_io},
    {"os", kezopen_os},
    {"string", kezopen_string},
    {"math", kezopen_math},
    {"utf8", kezopen_utf8},
    {"debug", kezopen_debug},
    {nullptr, nullptr},
};

}  // namespace

// Each library goes through kezL_requiref, so one already in "_LOADED" is not opened again;
// its global is just set to the stored value.
extern "C" KEZ_API void kezL_openlibs(kez_State *L) {
  for (const kezL_Reg *library = standard_libraries; library->function != nullptr; library++) {
    kezL_requiref(L, library->name, library->function, 1);
    kez_pop(L, 1);
  }
}
