// The debug library: the core's debug interface for scripts. Activation records become
// tables, locals and upvalues are reached by index, metatables and user values without the
// usual protections, and script functions serve as hooks.
//
// Most functions take an optional thread first; every other argument then moves one place
// to the right. Values handed to or taken from another thread cross stacks with kez_xmove,
// so that thread must have room for them.
//
// Script hooks are kept in a table in the registry that maps each thread to its hook
// function; its keys are weak, so a hook does not keep a finished coroutine alive. The core
// sees one host hook for all of them, which looks the running thread up in that table.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "shared_messages.h"

namespace {

int db_debug(kez_State *L);
int db_getuservalue(kez_State *L);
int db_gethook(kez_State *L);
int db_getinfo(kez_State *L);
int db_getlocal(kez_State *L);
int db_getregistry(kez_State *L);
int db_getmetatable(kez_State *L);
int db_getupvalue(kez_State *L);
int db_upvaluejoin(kez_State *L);
int db_upvalueid(kez_State *L);
int db_setuservalue(kez_State *L);
int db_sethook(kez_State *L);
int db_setlocal(kez_State *L);
int db_setmetatable(kez_State *L);
int db_setupvalue(kez_State *L);
int db_traceback(kez_State *L);

const kezL_Reg debug_functions[] = {
    {"debug", db_debug},
    {"getuservalue", db_getuservalue},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"upvaluejoin", db_upvaluejoin},
    {"upvalueid", db_upvalueid},
    {"setuservalue", db_setuservalue},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

namespace message {
constexpr char NIL_OR_TABLE[] = "nil or table expected";
constexpr char INVALID_OPTION[] = "invalid option";
constexpr char LEVEL_OUT_OF_RANGE[] = "level out of range";
constexpr char INVALID_UPVALUE[] = "invalid upvalue index";
constexpr char SCRIPT_FUNCTION_EXPECTED[] = "Kez function expected";
constexpr char EXTERNAL_HOOK[] = "external hook";
constexpr char PROMPT[] = "kez_debug> ";
constexpr char COMMAND_CHUNK[] = "=(debug command)";
constexpr char LEAVE_COMMAND[] = "cont\n";
constexpr char ERROR_NOT_STRING[] = "(error object is not a string)";
}  // namespace message

// The registry key of the hook table: the address of this variable (not a constant, so that
// it cannot share its address with another one).
char HOOKKEY;

constexpr const char *DEFAULT_INFO_OPTIONS = "flnStu";

// The interactive loop reads lines of at most this many bytes (terminating zero included).
constexpr int COMMAND_LINE_SIZE = 250;

// Hook event names, by the event code of the activation record.
const char *const hook_event_names[] = {"call", "return", "line", "count", "tail call"};

// ---- Helpers ----------------------------------------------------------------------------------

// The thread the function works on, and the position just before its other arguments.
struct Target {
  kez_State *thread;
  int arg;
};

Target target_of(kez_State *L) {
  if (kez_isthread(L, 1)) return {kez_tothread(L, 1), 1};
  return {L, 0};
}

// Values pushed on another thread need room there; the running thread has its own margin.
void ensure_room(kez_State *L, kez_State *L1, int n) {
  if (L != L1 && !kez_checkstack(L1, n)) kezL_error(L, message::STACK_OVERFLOW);
}

// An integer argument as an int, saturated so that huge levels and indices stay out of
// range instead of wrapping into range.
int check_int(kez_State *L, int arg) {
  kez_Integer value = kezL_checkinteger(L, arg);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int opt_int(kez_State *L, int arg, int default_value) {
  return kez_isnoneornil(L, arg) ? default_value : check_int(L, arg);
}

// Moves the value on L1's top to L's top (a copy is already there when L1 is L).
void move_from_target(kez_State *L, kez_State *L1) {
  if (L != L1) kez_xmove(L1, L, 1);
}

// ---- debug, user values ----------------------------------------------------------------------

void report_command_error(kez_State *L) {
  const char *message = kez_tostring(L, -1);
  fprintf(stderr, "%s\n", message != nullptr ? message : message::ERROR_NOT_STRING);
  fflush(stderr);
}

int db_debug(kez_State *L) {
  for (;;) {
    char line[COMMAND_LINE_SIZE];
    fputs(message::PROMPT, stderr);
    fflush(stderr);
    if (fgets(line, sizeof line, stdin) == nullptr || strcmp(line, message::LEAVE_COMMAND) == 0)
      return 0;
    if (kezL_loadbufferx(L, line, strlen(line), message::COMMAND_CHUNK, nullptr) != KEZ_STATUS_OK ||
        kez_pcall(L, 0, 0, 0) != KEZ_STATUS_OK)
      report_command_error(L);
    kez_settop(L, 0);
  }
}

int db_getuservalue(kez_State *L) {
  if (kez_type(L, 1) != KEZ_TYPE_USERDATA)
    kez_pushnil(L);
  else
    kez_getuservalue(L, 1);
  return 1;
}

int db_setuservalue(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_USERDATA);
  kezL_checkany(L, 2);
  kez_settop(L, 2);
  kez_setuservalue(L, 1);
  return 1;
}

// ---- Hooks ------------------------------------------------------------------------------------

// Pushes the hook table, or nil before the first sethook; tells whether it exists.
bool push_hook_table(kez_State *L) {
  return kez_rawgetp(L, KEZ_REGISTRY_INDEX, &HOOKKEY) != KEZ_TYPE_NIL;
}

// Creates, registers and pushes the hook table; it is its own metatable, which makes its
// keys weak.
void push_new_hook_table(kez_State *L) {
  kez_createtable(L, 0, 2);
  kez_pushvalue(L, -1);
  kez_rawsetp(L, KEZ_REGISTRY_INDEX, &HOOKKEY);
  kez_pushliteral(L, "k");
  kez_setfield(L, -2, "__mode");
  kez_pushvalue(L, -1);
  kez_setmetatable(L, -2);
}

// The host hook behind every script hook: calls the running thread's hook function with
// the event name and the line (nil when the event has none).
void call_script_hook(kez_State *L, kez_Debug *ar) {
  if (!push_hook_table(L)) return;
  kez_pushthread(L);
  if (kez_rawget(L, -2) != KEZ_TYPE_FUNCTION) return;
  kez_pushstring(L, hook_event_names[ar->event]);
  if (ar->currentline >= 0)
    kez_pushinteger(L, ar->currentline);
  else
    kez_pushnil(L);
  kez_call(L, 2, 0);
}

int hook_mask_of(const char *letters, int count) {
  int mask = 0;
  if (strchr(letters, 'c')) mask |= KEZ_MASK_CALL;
  if (strchr(letters, 'r')) mask |= KEZ_MASK_RETURN;
  if (strchr(letters, 'l')) mask |= KEZ_MASK_LINE;
  if (count > 0) mask |= KEZ_MASK_COUNT;
  return mask;
}

// The letters of a mask, in the order 'c', 'r', 'l'; letters has room for four bytes.
const char *hook_mask_letters(int mask, char *letters) {
  int n = 0;
  if (mask & KEZ_MASK_CALL) letters[n++] = 'c';
  if (mask & KEZ_MASK_RETURN) letters[n++] = 'r';
  if (mask & KEZ_MASK_LINE) letters[n++] = 'l';
  letters[n] = '\0';
  return letters;
}

int db_sethook(kez_State *L) {
  Target t = target_of(L);
  int hook_arg = t.arg + 1;
  kez_Hook hook = nullptr;
  int mask = 0, count = 0;
  if (kez_isnoneornil(L, hook_arg)) {
    kez_settop(L, hook_arg);  // nil becomes the thread's entry: it is removed
  } else {
    const char *letters = kezL_checkstring(L, t.arg + 2);
    kezL_checktype(L, hook_arg, KEZ_TYPE_FUNCTION);
    count = opt_int(L, t.arg + 3, 0);
    hook = call_script_hook;
    mask = hook_mask_of(letters, count);
  }
  if (!push_hook_table(L)) {
    kez_pop(L, 1);
    push_new_hook_table(L);
  }
  ensure_room(L, t.thread, 1);
  kez_pushthread(t.thread);
  move_from_target(L, t.thread);
  kez_pushvalue(L, hook_arg);
  kez_rawset(L, -3);
  kez_sethook(t.thread, hook, mask, count);
  return 0;
}

int db_gethook(kez_State *L) {
  Target t = target_of(L);
  kez_Hook hook = kez_gethook(t.thread);
  if (hook == nullptr) {
    kez_pushnil(L);
  } else if (hook != call_script_hook) {
    kez_pushstring(L, message::EXTERNAL_HOOK);
  } else {
    push_hook_table(L);
    ensure_room(L, t.thread, 1);
    kez_pushthread(t.thread);
    move_from_target(L, t.thread);
    kez_rawget(L, -2);
    kez_remove(L, -2);
  }
  char letters[4];
  kez_pushstring(L, hook_mask_letters(kez_gethookmask(t.thread), letters));
  kez_pushinteger(L, kez_gethookcount(t.thread));
  return 3;
}

// ---- getinfo ----------------------------------------------------------------------------------

void set_string_field(kez_State *L, const char *key, const char *value) {
  kez_pushstring(L, value);  // a null value leaves the field out
  kez_setfield(L, -2, key);
}

void set_integer_field(kez_State *L, const char *key, int value) {
  kez_pushinteger(L, value);
  kez_setfield(L, -2, key);
}

void set_boolean_field(kez_State *L, const char *key, int value) {
  kez_pushboolean(L, value);
  kez_setfield(L, -2, key);
}

// Stores the object kez_getinfo pushed on L1 (the topmost one still there) into the result
// table on L's top. On L itself the object sits just below the table.
void set_pushed_field(kez_State *L, kez_State *L1, const char *key) {
  if (L == L1)
    kez_rotate(L, -2, 1);
  else
    kez_xmove(L1, L, 1);
  kez_setfield(L, -2, key);
}

void fill_info_table(kez_State *L, kez_State *L1, const char *options, const kez_Debug &ar) {
  kez_newtable(L);
  if (strchr(options, 'S')) {
    set_string_field(L, "source", ar.source);
    set_string_field(L, "short_src", ar.short_src);
    set_integer_field(L, "linedefined", ar.linedefined);
    set_integer_field(L, "lastlinedefined", ar.lastlinedefined);
    set_string_field(L, "what", ar.what);
  }
  if (strchr(options, 'l')) set_integer_field(L, "currentline", ar.currentline);
  if (strchr(options, 'u')) {
    set_integer_field(L, "nups", ar.nups);
    set_integer_field(L, "nparams", ar.nparams);
    set_boolean_field(L, "isvararg", ar.isvararg);
  }
  if (strchr(options, 'n')) {
    set_string_field(L, "name", ar.name);
    set_string_field(L, "namewhat", ar.namewhat);
  }
  if (strchr(options, 't')) set_boolean_field(L, "istailcall", ar.istailcall);
  // The core pushed the function before the table of lines: the lines come off first.
  if (strchr(options, 'L')) set_pushed_field(L, L1, "activelines");
  if (strchr(options, 'f')) set_pushed_field(L, L1, "func");
}

int db_getinfo(kez_State *L) {
  Target t = target_of(L);
  int subject_arg = t.arg + 1, options_arg = t.arg + 2;
  const char *options = kezL_optstring(L, options_arg, DEFAULT_INFO_OPTIONS);
  ensure_room(L, t.thread, 3);
  kez_Debug ar;
  if (kez_isfunction(L, subject_arg)) {
    options = kez_pushfstring(L, ">%s", options);
    kez_pushvalue(L, subject_arg);
    kez_xmove(L, t.thread, 1);
  } else {
    // A level has no function on the stack for a '>' option to take.
    kezL_argcheck(L, options[0] != '>', options_arg, message::INVALID_OPTION);
    if (!kez_getstack(t.thread, check_int(L, subject_arg), &ar)) {
      kez_pushnil(L);
      return 1;
    }
  }
  if (!kez_getinfo(t.thread, options, &ar))
    return kezL_argerror(L, options_arg, message::INVALID_OPTION);
  fill_info_table(L, t.thread, options, ar);
  return 1;
}

// ---- Locals -----------------------------------------------------------------------------------

int db_getlocal(kez_State *L) {
  Target t = target_of(L);
  int subject_arg = t.arg + 1;
  int n = check_int(L, t.arg + 2);
  if (kez_isfunction(L, subject_arg)) {  // only the parameter names of a function
    kez_pushvalue(L, subject_arg);
    kez_pushstring(L, kez_getlocal(L, nullptr, n));
    return 1;
  }
  kez_Debug ar;
  if (!kez_getstack(t.thread, check_int(L, subject_arg), &ar))
    return kezL_argerror(L, subject_arg, message::LEVEL_OUT_OF_RANGE);
  ensure_room(L, t.thread, 1);
  const char *name = kez_getlocal(t.thread, &ar, n);
  if (name == nullptr) {
    kez_pushnil(L);
    return 1;
  }
  move_from_target(L, t.thread);
  kez_pushstring(L, name);
  kez_rotate(L, -2, 1);
  return 2;
}

int db_setlocal(kez_State *L) {
  Target t = target_of(L);
  int level_arg = t.arg + 1, value_arg = t.arg + 3;
  int level = check_int(L, level_arg);
  int n = check_int(L, t.arg + 2);
  kez_Debug ar;
  if (!kez_getstack(t.thread, level, &ar))
    return kezL_argerror(L, level_arg, message::LEVEL_OUT_OF_RANGE);
  kezL_checkany(L, value_arg);
  kez_settop(L, value_arg);
  ensure_room(L, t.thread, 1);
  kez_xmove(L, t.thread, 1);
  const char *name = kez_setlocal(t.thread, &ar, n);
  if (name == nullptr) kez_pop(t.thread, 1);  // no such local: the value was left there
  kez_pushstring(L, name);
  return 1;
}

// ---- Registry and metatables --------------------------------------------------------------------

int db_getregistry(kez_State *L) {
  kez_pushvalue(L, KEZ_REGISTRY_INDEX);
  return 1;
}

int db_getmetatable(kez_State *L) {
  kezL_checkany(L, 1);
  if (!kez_getmetatable(L, 1)) kez_pushnil(L);
  return 1;
}

int db_setmetatable(kez_State *L) {
  int type = kez_type(L, 2);
  kezL_argcheck(L, type == KEZ_TYPE_NIL || type == KEZ_TYPE_TABLE, 2, message::NIL_OR_TABLE);
  kez_settop(L, 2);
  kez_setmetatable(L, 1);
  return 1;
}

// ---- Upvalues ---------------------------------------------------------------------------------

int db_getupvalue(kez_State *L) {
  int n = check_int(L, 2);
  kezL_checktype(L, 1, KEZ_TYPE_FUNCTION);
  const char *name = kez_getupvalue(L, 1, n);
  if (name == nullptr) return 0;
  kez_pushstring(L, name);
  kez_insert(L, -2);
  return 2;
}

int db_setupvalue(kez_State *L) {
  kezL_checkany(L, 3);
  int n = check_int(L, 2);
  kezL_checktype(L, 1, KEZ_TYPE_FUNCTION);
  kez_settop(L, 3);
  const char *name = kez_setupvalue(L, 1, n);
  if (name == nullptr) return 0;
  kez_pushstring(L, name);
  return 1;
}

// Upvalue n (argument n_arg) of the function at f_arg must exist; returns n.
int check_upvalue(kez_State *L, int f_arg, int n_arg) {
  int n = check_int(L, n_arg);
  kezL_checktype(L, f_arg, KEZ_TYPE_FUNCTION);
  kezL_argcheck(L, kez_upvalueid(L, f_arg, n) != nullptr, n_arg, message::INVALID_UPVALUE);
  return n;
}

int db_upvalueid(kez_State *L) {
  int n = check_upvalue(L, 1, 2);
  kez_pushlightuserdata(L, kez_upvalueid(L, 1, n));
  return 1;
}

int db_upvaluejoin(kez_State *L) {
  int n1 = check_upvalue(L, 1, 2);
  int n2 = check_upvalue(L, 3, 4);
  kezL_argcheck(L, !kez_iscfunction(L, 1), 1, message::SCRIPT_FUNCTION_EXPECTED);
  kezL_argcheck(L, !kez_iscfunction(L, 3), 3, message::SCRIPT_FUNCTION_EXPECTED);
  kez_upvaluejoin(L, 1, n1, 3, n2);
  return 0;
}

// ---- traceback --------------------------------------------------------------------------------

int db_traceback(kez_State *L) {
  Target t = target_of(L);
  int message_arg = t.arg + 1;
  const char *message = kez_tostring(L, message_arg);
  if (message == nullptr && !kez_isnoneornil(L, message_arg)) {
    kez_pushvalue(L, message_arg);  // not text: returned as it is
    return 1;
  }
  int level = opt_int(L, t.arg + 2, L == t.thread ? 1 : 0);
  kezL_traceback(L, t.thread, message, level);
  return 1;
}

}  // namespace

extern "C" KEZ_API int kezopen_debug(kez_State *L) {
  kezL_newlib(L, debug_functions);
  return 1;
}
