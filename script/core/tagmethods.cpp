// tagmethods.cpp - metamethod events and the fallbacks of the operators.
#include "tagmethods.h"

#include "calls.h"
#include "debug.h"
#include "gc.h"
#include "state.h"
#include "strings.h"
#include "table.h"
#include "vmops.h"

// Maps a value and an event to a metamethod, runs it, and turns its result into an operator's
// outcome or an error. Lookup takes the value's metatable and searches it for the event's name
// string, so kezT_init must have filled event_names first. The binary and order fallbacks share
// kezT_callbinTM, which ends in kezT_callTM.
const char *const kezT_eventname[MM_COUNT] = {
#define KEZ_EVENT_NAME(event, name) name,
    KEZ_META_EVENTS(KEZ_EVENT_NAME)
#undef KEZ_EVENT_NAME
};

void kezT_init(kez_State *L) {
  GlobalState *g = L->global;
  for (int e = 0; e < MM_COUNT; e++) {
    // Lookups go through kezH_getshortstr, which matches keys by pointer, so these must be the
    // same interned strings that scripts use as keys.
    g->event_names[e] = kezS_new(L, kezT_eventname[e]);
    kezC_fix(L, to_gc(g->event_names[e]));
  }
}

// Tables and full userdata carry their own metatables; every other type shares one.
Table *kezT_getmetatable(kez_State *L, const Value *o) {
  switch (tag_of(o)) {
    case TAG_TABLE: return as_table(o)->metatable;
    case TAG_USERDATA: return as_userdata(o)->metatable;
    default: return L->global->type_metatables[basic_type(o)];
  }
}

const Value *kezT_gettmbyobj(kez_State *L, const Value *o, MetaEvent event) {
  Table *mt = kezT_getmetatable(L, o);
  return mt ? kezH_getshortstr(mt, L->global->event_names[event]) : &kezO_nilobject_;
}

const char *kezT_objtypename(kez_State *L, const Value *o) {
  Table *mt = nullptr;
  if (is_table(o)) mt = as_table(o)->metatable;
  else if (is_userdata(o)) mt = as_userdata(o)->metatable;
  if (mt != nullptr) {
    const Value *name = kezH_getshortstr(mt, kezS_newliteral(L, "__name"));
    if (is_string(name)) return value_chars(name);
  }
  return type_name(basic_type(o));
}

void kezT_callTM(kez_State *L, const Value *f, const Value *p1, const Value *p2, Value *p3,
                 int has_result) {
  ptrdiff_t result = save_stack(L, p3);  // the call may move the stack
  Value *func = L->top;
  copy_value(func, f);  // EXTRA_STACK covers these pushes
  copy_value(func + 1, p1);
  copy_value(func + 2, p2);
  L->top += 3;
  // Without a result, p3 is an input and is pushed at func + 3; with one, it is only the
  // destination.
  if (!has_result) copy_value(L->top++, p3);  // a third argument
  // Only a metamethod called from a script function may yield.
  if (is_script_frame(L->frame)) kezD_call(L, func, has_result);
  else kezD_callnoyield(L, func, has_result);
  if (has_result) {
    p3 = restore_stack(L, result);
    copy_value(p3, --L->top);
  }
}

int kezT_callbinTM(kez_State *L, const Value *p1, const Value *p2, Value *result, MetaEvent event) {
  const Value *tm = kezT_gettmbyobj(L, p1, event);
  // The left operand's metamethod wins; the operands keep their order even when the right one
  // supplies it.
  if (is_nil(tm)) tm = kezT_gettmbyobj(L, p2, event);
  if (is_nil(tm)) return 0;
  kezT_callTM(L, tm, p1, p2, result, 1);
  return 1;
}

void kezT_trybinTM(kez_State *L, const Value *p1, const Value *p2, Value *result, MetaEvent event) {
  if (kezT_callbinTM(L, p1, p2, result, event)) return;
  switch (event) {
    case MM_CONCAT: kezG_concaterror(L, p1, p2);
    case MM_BAND:
    case MM_BOR:
    case MM_BXOR:
    case MM_SHL:
    case MM_SHR:
    case MM_BNOT: {
      kez_Number n1, n2;
      // Both operands are numeric, so what failed is the conversion to an exact integer, as in 1.5
      // | 2.
      if (to_number(p1, &n1) && to_number(p2, &n2)) kezG_tointerror(L, p1, p2);
      kezG_opinterror(L, p1, p2, operation::BITWISE);
    }
    default: kezG_opinterror(L, p1, p2, operation::ARITHMETIC);
  }
}

int kezT_callorderTM(kez_State *L, const Value *p1, const Value *p2, MetaEvent event) {
  // The result's slot is also where the function is pushed; popping the result brings L->top back
  // to it, so the next line reads it there.
  if (!kezT_callbinTM(L, p1, p2, L->top, event)) return -1;
  return is_false(L->top) ? 0 : 1;
}
