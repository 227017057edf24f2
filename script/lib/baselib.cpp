// The base library: the global functions every script sees (print, pcall, load, tonumber,
// ...), registered straight into the global table.
//
// Written on the public API and the auxiliary library only, like any host library; the
// argument checks therefore produce the auxiliary library's uniform messages.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"

namespace {

int base_assert(kez_State *L);
int base_collectgarbage(kez_State *L);
int base_dofile(kez_State *L);
int base_error(kez_State *L);
int base_getmetatable(kez_State *L);
int base_ipairs(kez_State *L);
int base_loadfile(kez_State *L);
int base_load(kez_State *L);
int base_next(kez_State *L);
int base_pairs(kez_State *L);
int base_pcall(kez_State *L);
int base_print(kez_State *L);
int base_rawequal(kez_State *L);
int base_rawlen(kez_State *L);
int base_rawget(kez_State *L);
int base_rawset(kez_State *L);
int base_select(kez_State *L);
int base_setmetatable(kez_State *L);
int base_tonumber(kez_State *L);
int base_tostring(kez_State *L);
int base_type(kez_State *L);
int base_xpcall(kez_State *L);

// The last two entries only reserve their names: the opener stores the real values.
const kezL_Reg base_functions[] = {
    {"assert", base_assert},
    {"collectgarbage", base_collectgarbage},
    {"dofile", base_dofile},
    {"error", base_error},
    {"getmetatable", base_getmetatable},
    {"ipairs", base_ipairs},
    {"loadfile", base_loadfile},
    {"load", base_load},
    {"next", base_next},
    {"pairs", base_pairs},
    {"pcall", base_pcall},
    {"print", base_print},
    {"rawequal", base_rawequal},
    {"rawlen", base_rawlen},
    {"rawget", base_rawget},
    {"rawset", base_rawset},
    {"select", base_select},
    {"setmetatable", base_setmetatable},
    {"tonumber", base_tonumber},
    {"tostring", base_tostring},
    {"type", base_type},
    {"xpcall", base_xpcall},
    {"_G", nullptr},
    {"_VERSION", nullptr},
    {nullptr, nullptr},
};

// The texts this file reports.
namespace message {
constexpr char ASSERTION_FAILED[] = "assertion failed!";
constexpr char TOO_MANY_NESTED[] = "too many nested functions";
constexpr char READER_NOT_STRING[] = "reader function must return a string";
constexpr char TOSTRING_NOT_STRING[] = "'tostring' must return a string to 'print'";
constexpr char INDEX_OUT_OF_RANGE[] = "index out of range";
constexpr char PROTECTED_METATABLE[] = "cannot change a protected metatable";
constexpr char BASE_OUT_OF_RANGE[] = "base out of range";
constexpr char TABLE_OR_STRING_EXPECTED[] = "table or string expected";
constexpr char BIT32_DEPRECATED[] = "library 'bit32' has been deprecated";
}  // namespace message

// ---- assert, collectgarbage, dofile, error ------------------------------------------------

int base_assert(kez_State *L) {
  if (kez_toboolean(L, 1)) return kez_gettop(L);  // all arguments pass through
  kezL_checkany(L, 1);
  kez_remove(L, 1);
  kez_pushstring(L, message::ASSERTION_FAILED);
  kez_settop(L, 1);  // the caller's message, or the default just pushed
  return base_error(L);  // level 1: the position of assert's caller
}

enum class GcResult { integer, kilobytes, boolean };

// Each option, the collector request it makes and the form of its result.
#define KEZ_GC_OPTIONS(X)                                  \
  X("stop", KEZ_GC_STOP, GcResult::integer)                \
  X("restart", KEZ_GC_RESTART, GcResult::integer)          \
  X("collect", KEZ_GC_COLLECT, GcResult::integer)          \
  X("count", KEZ_GC_COUNT, GcResult::kilobytes)            \
  X("step", KEZ_GC_STEP, GcResult::boolean)                \
  X("setpause", KEZ_GC_SET_PAUSE, GcResult::integer)       \
  X("setstepmul", KEZ_GC_SET_STEP_MULTIPLIER, GcResult::integer) \
  X("isrunning", KEZ_GC_IS_RUNNING, GcResult::boolean)

#define KEZ_GC_NAME(name, request, result) name,
#define KEZ_GC_REQUEST(name, request, result) request,
#define KEZ_GC_RESULT(name, request, result) result,
const char *const gc_option_names[] = {KEZ_GC_OPTIONS(KEZ_GC_NAME) nullptr};
constexpr int gc_option_requests[] = {KEZ_GC_OPTIONS(KEZ_GC_REQUEST)};
constexpr GcResult gc_option_results[] = {KEZ_GC_OPTIONS(KEZ_GC_RESULT)};
#undef KEZ_GC_NAME
#undef KEZ_GC_REQUEST
#undef KEZ_GC_RESULT
#undef KEZ_GC_OPTIONS

int base_collectgarbage(kez_State *L) {
  int option = kezL_checkoption(L, 1, "collect", gc_option_names);
  int argument = static_cast<int>(kezL_optinteger(L, 2, 0));
  int result = kez_gc(L, gc_option_requests[option], argument);
  switch (gc_option_results[option]) {
    case GcResult::kilobytes: {
      int remainder_bytes = kez_gc(L, KEZ_GC_COUNT_BYTES, 0);
      kez_pushnumber(L, static_cast<kez_Number>(result) + remainder_bytes / 1024.0);
      break;
    }
    case GcResult::boolean: kez_pushboolean(L, result); break;
    case GcResult::integer: kez_pushinteger(L, result); break;
  }
  return 1;
}

// Results of the file's chunk: everything above the file-name slot (also after a yield).
int dofile_continuation(kez_State *L, int, kez_KContext) { return kez_gettop(L) - 1; }

int base_dofile(kez_State *L) {
  const char *file_name = kezL_optstring(L, 1, nullptr);
  kez_settop(L, 1);
  if (kezL_loadfile(L, file_name) != KEZ_STATUS_OK) return kez_error(L);
  kez_callk(L, 0, KEZ_MULTIPLE_RESULTS, 0, dofile_continuation);
  return dofile_continuation(L, KEZ_STATUS_OK, 0);
}

int base_error(kez_State *L) {
  int level = static_cast<int>(kezL_optinteger(L, 2, 1));
  kez_settop(L, 1);
  if (kez_isstring(L, 1) && level > 0) {  // strings and numbers get a position
    kezL_where(L, level);
    kez_pushvalue(L, 1);
    kez_concat(L, 2);
  }
  return kez_error(L);
}

// ---- getmetatable, ipairs -------------------------------------------------------------------

int base_getmetatable(kez_State *L) {
  kezL_checkany(L, 1);
  if (!kez_getmetatable(L, 1)) {
    kez_pushnil(L);
    return 1;
  }
  kezL_getmetafield(L, 1, "__metatable");  // a protected metatable shows its stand-in
  return 1;
}

// The index is advanced as unsigned so that the largest integer wraps instead of overflowing.
int ipairs_step(kez_State *L) {
  kez_Integer index =
      static_cast<kez_Integer>(static_cast<kez_Unsigned>(kezL_checkinteger(L, 2)) + 1);
  kez_pushinteger(L, index);
  return kez_geti(L, 1, index) == KEZ_TYPE_NIL ? 1 : 2;
}

int base_ipairs(kez_State *L) {
  kezL_checkany(L, 1);
  kez_pushcfunction(L, ipairs_step);
  kez_pushvalue(L, 1);
  kez_pushinteger(L, 0);
  return 3;
}

// ---- loadfile, load -------------------------------------------------------------------------

// Shared tail of load and loadfile: the function (with env, when given, as its first
// upvalue), or nil and the message.
int load_result(kez_State *L, int status, int env_index) {
  if (status != KEZ_STATUS_OK) {
    kez_pushnil(L);
    kez_insert(L, -2);
    return 2;
  }
  if (env_index != 0) {
    kez_pushvalue(L, env_index);
    if (!kez_setupvalue(L, -2, 1)) kez_pop(L, 1);  // no upvalue: the value is dropped
  }
  return 1;
}

int base_loadfile(kez_State *L) {
  const char *file_name = kezL_optstring(L, 1, nullptr);
  const char *mode = kezL_optstring(L, 2, nullptr);
  int env_index = kez_isnone(L, 3) ? 0 : 3;  // an explicit nil is an environment too
  return load_result(L, kezL_loadfilex(L, file_name, mode), env_index);
}

// Slot that keeps the reader function's latest piece alive while the loader reads it.
constexpr int reader_piece_slot = 5;

const char *call_reader_function(kez_State *L, void *, size_t *size) {
  kezL_checkstack(L, 2, message::TOO_MANY_NESTED);
  kez_pushvalue(L, 1);
  kez_call(L, 0, 1);
  if (kez_isnil(L, -1)) {
    kez_pop(L, 1);
    *size = 0;
    return nullptr;
  }
  if (!kez_isstring(L, -1)) kezL_error(L, message::READER_NOT_STRING);
  kez_replace(L, reader_piece_slot);
  return kez_tolstring(L, reader_piece_slot, size);  // an empty piece ends the chunk
}

int base_load(kez_State *L) {
  size_t length;
  const char *text = kez_tolstring(L, 1, &length);
  const char *mode = kezL_optstring(L, 3, "bt");
  int env_index = kez_isnone(L, 4) ? 0 : 4;
  int status;
  if (text != nullptr) {
    const char *chunk_name = kezL_optstring(L, 2, text);
    status = kezL_loadbufferx(L, text, length, chunk_name, mode);
  } else {
    const char *chunk_name = kezL_optstring(L, 2, "=(load)");
    kezL_checktype(L, 1, KEZ_TYPE_FUNCTION);
    kez_settop(L, reader_piece_slot);
    status = kez_load(L, call_reader_function, nullptr, chunk_name, mode);
  }
  return load_result(L, status, env_index);
}

// ---- next, pairs, pcall ---------------------------------------------------------------------

int base_next(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_TABLE);
  kez_settop(L, 2);  // a missing key starts the traversal
  if (kez_next(L, 1)) return 2;
  kez_pushnil(L);
  return 1;
}

int base_pairs(kez_State *L) {
  if (kezL_getmetafield(L, 1, "__pairs") == KEZ_TYPE_NIL) {
    kezL_checktype(L, 1, KEZ_TYPE_TABLE);
    kez_pushcfunction(L, base_next);
    kez_pushvalue(L, 1);
    kez_pushnil(L);
  } else {
    kez_pushvalue(L, 1);
    kez_call(L, 1, 3);
  }
  return 3;
}

// Results of pcall and xpcall, after a normal return or after a yield inside the call:
// `extra` is the number of slots below the true that are not results.
int finish_pcall(kez_State *L, int status, kez_KContext extra) {
  if (status != KEZ_STATUS_OK && status != KEZ_STATUS_YIELD) {
    kez_pushboolean(L, 0);
    kez_pushvalue(L, -2);
    return 2;
  }
  return kez_gettop(L) - static_cast<int>(extra);
}

int base_pcall(kez_State *L) {
  kezL_checkany(L, 1);
  kez_pushboolean(L, 1);
  kez_insert(L, 1);  // true, f, arguments
  int status = kez_pcallk(L, kez_gettop(L) - 2, KEZ_MULTIPLE_RESULTS, 0, 0, finish_pcall);
  return finish_pcall(L, status, 0);
}

// ---- print, raw access ----------------------------------------------------------------------

int base_print(kez_State *L) {
  int count = kez_gettop(L);
  kez_getglobal(L, "tostring");  // looked up once, so a script may replace it
  for (int i = 1; i <= count; i++) {
    kez_pushvalue(L, -1);
    kez_pushvalue(L, i);
    kez_call(L, 1, 1);
    size_t length;
    const char *text = kez_tolstring(L, -1, &length);
    if (text == nullptr) return kezL_error(L, message::TOSTRING_NOT_STRING);
    if (i > 1) fputc('\t', stdout);
    fwrite(text, 1, length, stdout);
    kez_pop(L, 1);
  }
  fputc('\n', stdout);
  fflush(stdout);
  return 0;
}

int base_rawequal(kez_State *L) {
  kezL_checkany(L, 1);
  kezL_checkany(L, 2);
  kez_pushboolean(L, kez_rawequal(L, 1, 2));
  return 1;
}

int base_rawlen(kez_State *L) {
  int type = kez_type(L, 1);
  kezL_argcheck(L, type == KEZ_TYPE_TABLE || type == KEZ_TYPE_STRING, 1,
                message::TABLE_OR_STRING_EXPECTED);
  kez_pushinteger(L, static_cast<kez_Integer>(kez_rawlen(L, 1)));
  return 1;
}

int base_rawget(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_TABLE);
  kezL_checkany(L, 2);
  kez_settop(L, 2);
  kez_rawget(L, 1);
  return 1;
}

int base_rawset(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_TABLE);
  kezL_checkany(L, 2);
  kezL_checkany(L, 3);
  kez_settop(L, 3);
  kez_rawset(L, 1);
  return 1;
}

// ---- select, setmetatable -------------------------------------------------------------------

int base_select(kez_State *L) {
  int count = kez_gettop(L);
  if (kez_type(L, 1) == KEZ_TYPE_STRING && *kez_tostring(L, 1) == '#') {
    kez_pushinteger(L, count - 1);
    return 1;
  }
  kez_Integer n = kezL_checkinteger(L, 1);
  if (n < 0) {
    n = count + n;
  } else if (n > count) {
    n = count;
  }
  kezL_argcheck(L, 1 <= n, 1, message::INDEX_OUT_OF_RANGE);
  return count - static_cast<int>(n);
}

int base_setmetatable(kez_State *L) {
  int metatable_type = kez_type(L, 2);
  kezL_checktype(L, 1, KEZ_TYPE_TABLE);
  kezL_argcheck(L, metatable_type == KEZ_TYPE_NIL || metatable_type == KEZ_TYPE_TABLE, 2,
                "nil or table expected");
  if (kezL_getmetafield(L, 1, "__metatable") != KEZ_TYPE_NIL)
    return kezL_error(L, message::PROTECTED_METATABLE);
  kez_settop(L, 2);
  kez_setmetatable(L, 1);
  return 1;
}

// ---- tonumber -------------------------------------------------------------------------------

const char *skip_whitespace(const char *s) { return s + strspn(s, " \f\n\r\t\v"); }

int digit_value(unsigned char c) {
  return isdigit(c) ? c - '0' : toupper(c) - 'A' + 10;
}

// Parses an integer numeral in the base, with optional sign and surrounding whitespace.
// Returns where the parse stopped, or null when there is no digit or a digit is too large.
const char *parse_based_integer(const char *s, int base, kez_Integer *result) {
  kez_Unsigned value = 0;
  s = skip_whitespace(s);
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (!isalnum(static_cast<unsigned char>(*s))) return nullptr;
  do {
    int digit = digit_value(static_cast<unsigned char>(*s));
    if (digit >= base) return nullptr;
    value = value * static_cast<kez_Unsigned>(base) + static_cast<kez_Unsigned>(digit);
    s++;
  } while (isalnum(static_cast<unsigned char>(*s)));
  *result = static_cast<kez_Integer>(negative ? 0u - value : value);
  return skip_whitespace(s);
}

int tonumber_without_base(kez_State *L) {
  if (kez_type(L, 1) == KEZ_TYPE_NUMBER) {
    kez_settop(L, 1);
    return 1;
  }
  size_t length;
  const char *text = kez_tolstring(L, 1, &length);
  // The conversion must consume the whole string: an embedded zero byte makes it fail.
  if (text != nullptr && kez_stringtonumber(L, text) == length + 1) return 1;
  kezL_checkany(L, 1);
  kez_pushnil(L);
  return 1;
}

int base_tonumber(kez_State *L) {
  if (kez_isnoneornil(L, 2)) return tonumber_without_base(L);
  kez_Integer base = kezL_checkinteger(L, 2);
  kezL_checktype(L, 1, KEZ_TYPE_STRING);  // numbers are refused here
  size_t length;
  const char *text = kez_tolstring(L, 1, &length);
  kezL_argcheck(L, 2 <= base && base <= 36, 2, message::BASE_OUT_OF_RANGE);
  kez_Integer value;
  if (parse_based_integer(text, static_cast<int>(base), &value) == text + length) {
    kez_pushinteger(L, value);
    return 1;
  }
  kez_pushnil(L);
  return 1;
}

// ---- tostring, type, xpcall -----------------------------------------------------------------

int base_tostring(kez_State *L) {
  kezL_checkany(L, 1);
  kezL_tolstring(L, 1, nullptr);
  return 1;
}

int base_type(kez_State *L) {
  kezL_checkany(L, 1);
  kez_pushstring(L, kez_typename(L, kez_type(L, 1)));
  return 1;
}

int base_xpcall(kez_State *L) {
  int count = kez_gettop(L);
  kezL_checktype(L, 2, KEZ_TYPE_FUNCTION);
  kez_pushboolean(L, 1);
  kez_pushvalue(L, 1);
  kez_rotate(L, 3, 2);  // f, handler, true, f, arguments
  int status = kez_pcallk(L, count - 2, KEZ_MULTIPLE_RESULTS, 2, 2, finish_pcall);
  return finish_pcall(L, status, 2);
}

}  // namespace

extern "C" KEZ_API int kezopen_base(kez_State *L) {
  kez_pushglobaltable(L);
  kezL_setfuncs(L, base_functions, 0);
  kez_pushvalue(L, -1);
  kez_setfield(L, -2, "_G");
  kez_pushliteral(L, KEZ_VERSION);
  kez_setfield(L, -2, "_VERSION");
  return 1;
}

// The bit-manipulation library is not part of this system; its opener only refuses.
extern "C" KEZ_API int kezopen_bit32(kez_State *L) {
  return kezL_error(L, message::BIT32_DEPRECATED);
}
