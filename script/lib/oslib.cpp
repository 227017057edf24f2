// oslib.cpp - the OS library: time stamps and their conversion to and from date tables,
// formatted dates, processor time, the environment, shell commands, removing and renaming
// files, temporary names, locales and process exit.
//
// Times are 64-bit second counts on every build (the platform layer uses the runtime's
// 64-bit time functions on Windows), so dates after 2038 convert; a time that the runtime
// cannot break down is "time out-of-bounds" when it lies outside the 32-bit range, and
// "cannot be represented" inside it.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kez.h"
#include "platform.h"

namespace {

namespace message {
constexpr char TIME_OUT_OF_BOUNDS[] = "time out-of-bounds";
constexpr char NOT_REPRESENTABLE[] = "time result cannot be represented in this installation";
constexpr char INVALID_CONVERSION[] = "invalid conversion specifier '%%%s'";
constexpr char FIELD_NOT_INTEGER[] = "field '%s' not an integer";
constexpr char FIELD_MISSING[] = "field '%s' missing in date table";
constexpr char FIELD_OUT_OF_BOUNDS[] = "field '%s' out-of-bounds";
constexpr char NO_UNIQUE_FILENAME[] = "unable to generate a unique filename";
}  // namespace message

using kez_platform::Time;

// The conversion letters os.date passes to strftime, and the room each may fill.
constexpr const char *CONVERSION_LETTERS = "aAbBcdHIjmMpSUwWxXyYz%";
constexpr size_t CONVERSION_SIZE = 250;
// Date-table fields read by os.time lie within half the largest int.
constexpr kez_Integer FIELD_LIMIT = 1073741823;

int os_clock(kez_State *L);
int os_date(kez_State *L);
int os_difftime(kez_State *L);
int os_execute(kez_State *L);
int os_exit(kez_State *L);
int os_getenv(kez_State *L);
int os_remove(kez_State *L);
int os_rename(kez_State *L);
int os_setlocale(kez_State *L);
int os_time(kez_State *L);
int os_tmpname(kez_State *L);

const kezL_Reg os_functions[] = {
    {"clock", os_clock},
    {"date", os_date},
    {"difftime", os_difftime},
    {"execute", os_execute},
    {"exit", os_exit},
    {"getenv", os_getenv},
    {"remove", os_remove},
    {"rename", os_rename},
    {"setlocale", os_setlocale},
    {"time", os_time},
    {"tmpname", os_tmpname},
    {nullptr, nullptr},
};

// ---- Time helpers ------------------------------------------------------------------------------

bool fits_32_bits(Time t) { return t >= INT32_MIN && t <= INT32_MAX; }

// Breaks t down (in UTC or local time) or raises: outside the 32-bit range a time the runtime
// refuses is an argument error, inside it the installation's limit.
void break_down(kez_State *L, Time t, bool utc, int arg, std::tm *fields) {
  bool converted = utc ? kez_platform::utc_time(t, fields) : kez_platform::local_time(t, fields);
  if (converted) return;
  if (!fits_32_bits(t)) kezL_argerror(L, arg, message::TIME_OUT_OF_BOUNDS);
  kezL_error(L, message::NOT_REPRESENTABLE);
}

void set_field(kez_State *L, const char *key, kez_Integer value) {
  kez_pushinteger(L, value);
  kez_setfield(L, -2, key);
}

void push_date_table(kez_State *L, const std::tm *fields) {
  kez_createtable(L, 0, 9);
  set_field(L, "sec", fields->tm_sec);
  set_field(L, "min", fields->tm_min);
  set_field(L, "hour", fields->tm_hour);
  set_field(L, "day", fields->tm_mday);
  set_field(L, "month", fields->tm_mon + 1);
  // In integers: with 64-bit times tm_year may be near the top of int's range.
  set_field(L, "year", kez_Integer{fields->tm_year} + 1900);
  set_field(L, "wday", fields->tm_wday + 1);
  set_field(L, "yday", fields->tm_yday + 1);
  if (fields->tm_isdst >= 0) {
    kez_pushboolean(L, fields->tm_isdst);
    kez_setfield(L, -2, "isdst");
  }
}

// Reads an integer field of the date table at 1; default_value < 0 means required. The
// offset (1 for months, 1900 for years) is taken off after the bounds test.
int get_field(kez_State *L, const char *key, int default_value, int offset) {
  int type = kez_getfield(L, 1, key);
  int is_integer;
  kez_Integer value = kez_tointegerx(L, -1, &is_integer);
  if (!is_integer) {
    if (type != KEZ_TYPE_NIL) return kezL_error(L, message::FIELD_NOT_INTEGER, key);
    if (default_value < 0) return kezL_error(L, message::FIELD_MISSING, key);
    value = default_value;
  } else if (value < -FIELD_LIMIT || value > FIELD_LIMIT) {
    return kezL_error(L, message::FIELD_OUT_OF_BOUNDS, key);
  }
  kez_pop(L, 1);
  return static_cast<int>(value - offset);
}

// "isdst": absent leaves daylight saving time to mktime (-1).
int get_dst_field(kez_State *L) {
  int type = kez_getfield(L, 1, "isdst");
  int value = type == KEZ_TYPE_NIL ? -1 : kez_toboolean(L, -1);
  kez_pop(L, 1);
  return value;
}

// Appends the strftime expansion of the format to the buffer, checking every conversion.
void add_formatted_date(kez_State *L, kezL_Buffer *buffer, const char *format, const std::tm *fields) {
  while (*format != '\0') {
    if (*format != '%') {
      kezL_addchar(buffer, *format++);
      continue;
    }
    char letter = format[1];
    if (letter == '\0' || std::strchr(CONVERSION_LETTERS, letter) == nullptr)
      kezL_argerror(L, 1, kez_pushfstring(L, message::INVALID_CONVERSION, format + 1));
    char conversion[3] = {'%', letter, '\0'};
    char *area = kezL_prepbuffsize(buffer, CONVERSION_SIZE);
    kezL_addsize(buffer, std::strftime(area, CONVERSION_SIZE, conversion, fields));
    format += 2;
  }
}

// ---- Library functions -------------------------------------------------------------------------

int os_clock(kez_State *L) {
  kez_pushnumber(L, static_cast<kez_Number>(std::clock()) / static_cast<kez_Number>(CLOCKS_PER_SEC));
  return 1;
}

int os_date(kez_State *L) {
  const char *format = kezL_optstring(L, 1, "%c");
  Time t = kez_isnoneornil(L, 2) ? kez_platform::current_time() : kezL_checkinteger(L, 2);
  bool utc = *format == '!';
  if (utc) format++;
  std::tm fields;
  break_down(L, t, utc, 2, &fields);
  if (std::strcmp(format, "*t") == 0) {
    push_date_table(L, &fields);
    return 1;
  }
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  add_formatted_date(L, &buffer, format, &fields);
  kezL_pushresult(&buffer);
  return 1;
}

int os_difftime(kez_State *L) {
  Time t2 = kezL_checkinteger(L, 1);
  Time t1 = kezL_checkinteger(L, 2);
  kez_pushnumber(L, static_cast<kez_Number>(t2) - static_cast<kez_Number>(t1));
  return 1;
}

int os_execute(kez_State *L) {
  const char *command = kezL_optstring(L, 1, nullptr);
  int status = kez_platform::run_command(L, command);
  if (command != nullptr) return kezL_execresult(L, status);
  kez_pushboolean(L, status);
  return 1;
}

int os_exit(kez_State *L) {
  int status;
  if (kez_isboolean(L, 1))
    status = kez_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  else
    status = static_cast<int>(kezL_optinteger(L, 1, EXIT_SUCCESS));
  if (kez_toboolean(L, 2)) kez_close(L);
  std::exit(status);
}

int os_getenv(kez_State *L) {
  kez_platform::push_environment(L, kezL_checkstring(L, 1));
  return 1;
}

int os_remove(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  return kezL_fileresult(L, kez_platform::remove_file(L, name) == 0, name);
}

int os_rename(kez_State *L) {
  const char *from = kezL_checkstring(L, 1);
  const char *to = kezL_checkstring(L, 2);
  return kezL_fileresult(L, kez_platform::rename_file(L, from, to) == 0, nullptr);
}

int os_setlocale(kez_State *L) {
  static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char *const category_names[] = {"all", "collate", "ctype", "monetary", "numeric",
                                               "time", nullptr};
  const char *locale = kezL_optstring(L, 1, nullptr);
  int category = kezL_checkoption(L, 2, "all", category_names);
  kez_pushstring(L, std::setlocale(categories[category], locale));  // null pushes nil
  return 1;
}

int os_time(kez_State *L) {
  Time t;
  if (kez_isnoneornil(L, 1)) {
    t = kez_platform::current_time();
  } else {
    kezL_checktype(L, 1, KEZ_TYPE_TABLE);
    kez_settop(L, 1);  // the table is read at index 1, with room above it
    std::tm fields = {};
    fields.tm_sec = get_field(L, "sec", 0, 0);
    fields.tm_min = get_field(L, "min", 0, 0);
    fields.tm_hour = get_field(L, "hour", 12, 0);
    fields.tm_mday = get_field(L, "day", -1, 0);
    fields.tm_mon = get_field(L, "month", -1, 1);
    fields.tm_year = get_field(L, "year", -1, 1900);
    fields.tm_isdst = get_dst_field(L);
    t = kez_platform::make_time(&fields);
  }
  if (t == -1) return kezL_error(L, message::NOT_REPRESENTABLE);
  kez_pushinteger(L, t);
  return 1;
}

int os_tmpname(kez_State *L) {
  char name[kez_platform::temporary_name_size];
  if (!kez_platform::temporary_name(name)) return kezL_error(L, message::NO_UNIQUE_FILENAME);
  kez_pushstring(L, name);
  return 1;
}

}  // namespace

extern "C" KEZ_API int kezopen_os(kez_State *L) {
  kezL_newlib(L, os_functions);
  return 1;
}
