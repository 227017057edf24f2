// fuzz_date.cpp - os.date formats, and os.time on the tables os.date gives.
//
// Input: the format, then 0x1F and the time as integer text (0 when empty). The format
// is used as it stands and with a leading '!' (universal time); the "*t" tables of the
// time, in local and universal time, go through os.time, and the local one must give the
// time back.
#include <cstdlib>

#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr size_t MAX_FORMAT = 256;

void format_date(kez_State *L, const Bytes &format, kez_Integer time) {
  if (!fuzz::push_library_function(L, "os", "date")) return;
  kez_pushlstring(L, format.data(), format.size());
  kez_pushinteger(L, time);
  if (kez_pcall(L, 2, 0, 0) != KEZ_STATUS_OK) kez_pop(L, 1);
}

// Returns whether os.time(os.date(format, time)) ran; leaves its result on the top then.
bool time_of_date_table(kez_State *L, const char *format, kez_Integer time) {
  if (!fuzz::push_library_function(L, "os", "time")) return false;
  if (!fuzz::push_library_function(L, "os", "date")) {
    kez_pop(L, 1);
    return false;
  }
  kez_pushstring(L, format);
  kez_pushinteger(L, time);
  if (kez_pcall(L, 2, 1, 0) != KEZ_STATUS_OK || !kez_istable(L, -1)) {
    kez_pop(L, 2);
    return false;
  }
  if (kez_pcall(L, 1, 1, 0) != KEZ_STATUS_OK) {
    kez_pop(L, 1);
    return false;
  }
  return true;
}

void check_date_tables(kez_State *L, kez_Integer time) {
  if (time_of_date_table(L, "*t", time)) {
    int isnum;
    if (kez_tointegerx(L, -1, &isnum) != time || !isnum)
      fuzz::fail("os.time does not give back the time of os.date's table", nullptr);
    kez_pop(L, 1);
  }
  if (time_of_date_table(L, "!*t", time)) kez_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Bytes> parts = fuzz::split_input(data, size, 2);
  if (parts[0].size() > MAX_FORMAT) return 0;
  kez_Integer time = std::strtoll(parts[1].c_str(), nullptr, 0);
  fuzz::FuzzState state(true);
  kez_State *L = state.L;
  format_date(L, parts[0], time);
  format_date(L, "!" + parts[0], time);
  check_date_tables(L, time);
  return 0;
}
