// debug.cpp - raising runtime errors and the standard messages of the operators.
#include "debug.h"

#include "calls.h"
#include "state.h"
#include "vmops.h"

namespace {

// " (kind 'name')" naming where a value lives (a local, an upvalue, a field), for the
// messages. Only a running script function has the debug information to say it; values
// handled by host code are not described.
const char *variable_info(kez_State *, const Value *) { return ""; }

}  // namespace

void kezG_runerror(kez_State *L, const char *format, ...) {
  va_list args;
  va_start(args, format);
  kezO_pushvfstring(L, format, args);
  va_end(args);
  kezG_errormsg(L);
}

// The value on the top is the error object. A message handler (error_handler) belongs to a
// protected call and transforms the value before the raise; without one it goes as it is.
void kezG_errormsg(kez_State *L) { kezD_throw(L, KEZ_STATUS_RUNTIME_ERROR); }

void kezG_typeerror(kez_State *L, const Value *o, const char *operation) {
  kezG_runerror(L, "attempt to %s a %s value%s", operation, type_name(basic_type(o)),
                variable_info(L, o));
}

void kezG_concaterror(kez_State *L, const Value *a, const Value *b) {
  if (is_string(a) || is_number(a)) a = b;
  kezG_typeerror(L, a, "concatenate");
}

void kezG_opinterror(kez_State *L, const Value *a, const Value *b, const char *message) {
  kez_Number n;
  if (!to_number(a, &n)) b = a;  // blame the operand that is not a number
  kezG_typeerror(L, b, message);
}

void kezG_tointerror(kez_State *L, const Value *a, const Value *b) {
  kez_Integer i;
  if (!kezV_tointeger(a, &i, TOINT_EXACT)) b = a;
  kezG_runerror(L, "number%s has no integer representation", variable_info(L, b));
}
