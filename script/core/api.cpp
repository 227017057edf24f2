// api.cpp - the host API: stack indices, type queries, conversions and pushes.
//
// The API checks nothing on the host's behalf: indices must be acceptable and pushes must
// fit in the space the host has made sure of (KEZ_MIN_STACK slots, or kez_checkstack).
#include <cstdarg>
#include <cstring>

#include "calls.h"
#include "gc.h"
#include "state.h"
#include "strings.h"
#include "vmops.h"

namespace {

// Acceptable indices that refer to no value resolve to the shared absent constant.
Value *absent() { return const_cast<Value *>(&kezO_nilobject_); }
bool is_present(const Value *v) { return v != &kezO_nilobject_; }

bool is_pseudo_index(int idx) { return idx <= KEZ_REGISTRY_INDEX; }

// Upvalue n of the running host closure; light functions have none.
Value *host_upvalue(kez_State *L, int n) {
  const Value *func = L->frame->func;
  if (!is_host_closure(func)) return absent();
  HostClosure *closure = as_host_closure(func);
  return n <= closure->upvalue_count ? &closure->upvalues[n - 1] : absent();
}

Value *index_to_value(kez_State *L, int idx) {
  CallFrame *frame = L->frame;
  if (idx > 0) {
    Value *v = frame->func + idx;
    return v >= L->top ? absent() : v;
  }
  if (!is_pseudo_index(idx)) return L->top + idx;
  if (idx == KEZ_REGISTRY_INDEX) return &L->global->registry;
  return host_upvalue(L, KEZ_REGISTRY_INDEX - idx);
}

void push_string(kez_State *L, KString *ts) {
  set_string(L->top, ts);
  L->top++;
}

void grow_stack(kez_State *L, void *n) { kezD_growstack(L, *static_cast<int *>(n)); }

}  // namespace

// ---- State ----------------------------------------------------------------------------------

KEZ_API kez_CFunction kez_atpanic(kez_State *L, kez_CFunction panicf) {
  kez_CFunction old = L->global->panic;
  L->global->panic = panicf;
  return old;
}

KEZ_API int kez_status(kez_State *L) { return L->status; }

KEZ_API kez_Alloc kez_getallocf(kez_State *L, void **ud) {
  if (ud) *ud = L->global->allocator_data;
  return L->global->allocator;
}

KEZ_API void kez_setallocf(kez_State *L, kez_Alloc f, void *ud) {
  L->global->allocator = f;
  L->global->allocator_data = ud;
}

// ---- Stack ----------------------------------------------------------------------------------

KEZ_API int kez_absindex(kez_State *L, int idx) {
  return (idx > 0 || is_pseudo_index(idx)) ? idx
                                           : static_cast<int>(L->top - L->frame->func) + idx;
}

KEZ_API int kez_gettop(kez_State *L) { return static_cast<int>(L->top - (L->frame->func + 1)); }

KEZ_API void kez_settop(kez_State *L, int idx) {
  if (idx >= 0) {
    Value *new_top = L->frame->func + 1 + idx;
    while (L->top < new_top) set_nil(L->top++);
    L->top = new_top;
  } else {
    L->top += idx + 1;
  }
}

KEZ_API void kez_pushvalue(kez_State *L, int idx) {
  copy_value(L->top, index_to_value(L, idx));
  L->top++;
}

KEZ_API int kez_checkstack(kez_State *L, int n) {
  CallFrame *frame = L->frame;
  bool ok = true;
  if (L->stack_last - L->top <= n) {
    int in_use = static_cast<int>(L->top - L->stack) + EXTRA_STACK;
    if (in_use > KEZ_MAX_STACK - n)
      ok = false;  // would pass the maximum: refuse without growing
    else
      ok = kezD_rawrunprotected(L, grow_stack, &n) == KEZ_STATUS_OK;
  }
  if (ok && frame->top < L->top + n) frame->top = L->top + n;
  return ok ? 1 : 0;
}

// ---- Type queries and conversions -----------------------------------------------------------

KEZ_API int kez_type(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  return is_present(v) ? basic_type(v) : KEZ_TYPE_NONE;
}

KEZ_API const char *kez_typename(kez_State *, int type) { return type_name(type); }

KEZ_API int kez_isnumber(kez_State *L, int idx) {
  kez_Number n;
  return to_number(index_to_value(L, idx), &n);
}

KEZ_API int kez_isstring(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  return is_string(v) || is_number(v);
}

KEZ_API int kez_isinteger(kez_State *L, int idx) { return is_integer(index_to_value(L, idx)); }

KEZ_API int kez_rawequal(kez_State *L, int idx1, int idx2) {
  const Value *a = index_to_value(L, idx1);
  const Value *b = index_to_value(L, idx2);
  return is_present(a) && is_present(b) && kezV_equalobj(nullptr, a, b);
}

KEZ_API kez_Number kez_tonumberx(kez_State *L, int idx, int *isnum) {
  kez_Number n = 0;
  bool ok = to_number(index_to_value(L, idx), &n);
  if (isnum) *isnum = ok;
  return ok ? n : 0;
}

KEZ_API kez_Integer kez_tointegerx(kez_State *L, int idx, int *isnum) {
  kez_Integer i = 0;
  bool ok = to_integer(index_to_value(L, idx), &i);
  if (isnum) *isnum = ok;
  return ok ? i : 0;
}

KEZ_API int kez_toboolean(kez_State *L, int idx) { return !is_false(index_to_value(L, idx)); }

KEZ_API const char *kez_tolstring(kez_State *L, int idx, size_t *len) {
  Value *v = index_to_value(L, idx);
  if (!is_string(v)) {
    if (!is_number(v)) {
      if (len) *len = 0;
      return nullptr;
    }
    kezC_checkGC(L);
    v = index_to_value(L, idx);  // the check may have moved the stack
    kezO_tostring(L, v);
  }
  if (len) *len = value_length(v);
  return value_chars(v);
}

KEZ_API void *kez_touserdata(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  if (is_userdata(v)) return userdata_block(as_userdata(v));
  if (is_light_userdata(v)) return v->payload.pointer;
  return nullptr;
}

KEZ_API size_t kez_stringtonumber(kez_State *L, const char *s) {
  size_t size = kezO_str2num(s, L->top);
  if (size != 0) L->top++;
  return size;
}

// ---- Push -----------------------------------------------------------------------------------

KEZ_API void kez_pushnil(kez_State *L) { set_nil(L->top++); }

KEZ_API void kez_pushnumber(kez_State *L, kez_Number n) { set_float(L->top++, n); }

KEZ_API void kez_pushinteger(kez_State *L, kez_Integer n) { set_integer(L->top++, n); }

KEZ_API void kez_pushboolean(kez_State *L, int b) { set_boolean(L->top++, b != 0); }

KEZ_API void kez_pushlightuserdata(kez_State *L, void *p) { set_light_userdata(L->top++, p); }

KEZ_API const char *kez_pushlstring(kez_State *L, const char *s, size_t len) {
  KString *ts = len == 0 ? kezS_new(L, "") : kezS_newlstr(L, s, len);
  push_string(L, ts);
  kezC_checkGC(L);
  return string_chars(ts);
}

KEZ_API const char *kez_pushstring(kez_State *L, const char *s) {
  if (s == nullptr) {
    set_nil(L->top++);
    return nullptr;
  }
  KString *ts = kezS_new(L, s);
  push_string(L, ts);
  kezC_checkGC(L);
  return string_chars(ts);
}

KEZ_API const char *kez_pushvfstring(kez_State *L, const char *fmt, va_list argp) {
  const char *text = kezO_pushvfstring(L, fmt, argp);
  kezC_checkGC(L);
  return text;
}

KEZ_API const char *kez_pushfstring(kez_State *L, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char *text = kezO_pushvfstring(L, fmt, args);
  va_end(args);
  kezC_checkGC(L);
  return text;
}

KEZ_API void *kez_newuserdata(kez_State *L, size_t size) {
  Userdata *u = kezS_newudata(L, size);
  set_userdata(L->top, u);
  L->top++;
  kezC_checkGC(L);
  return userdata_block(u);
}

// ---- Collector ------------------------------------------------------------------------------

namespace {

// A step requested by the host: data 0 is one basic step, otherwise data kilobytes of debt
// are added and paid. Returns 1 when the step ended a cycle.
int host_step(kez_State *L, int data) {
  GlobalState *g = L->global;
  u8 was_running = g->gc_running;
  g->gc_running = 1;  // a requested step runs even while the collector is stopped
  int finished;
  if (data == 0) {
    kezE_setdebt(g, -GC_STEP_SIZE);
    kezC_step(L);
    finished = g->gc_state == GC_STATE_PAUSE;
  } else {
    SignedMem debt = static_cast<SignedMem>(data) * 1024 + g->gc_debt;
    kezE_setdebt(g, debt);
    if (debt > 0) kezC_step(L);
    finished = debt > 0 && g->gc_state == GC_STATE_PAUSE;
  }
  g->gc_running = was_running;
  return finished;
}

}  // namespace

KEZ_API int kez_gc(kez_State *L, int what, int data) {
  GlobalState *g = L->global;
  switch (what) {
    case KEZ_GC_STOP: g->gc_running = 0; return 0;
    case KEZ_GC_RESTART:
      kezE_setdebt(g, 0);
      g->gc_running = 1;
      return 0;
    case KEZ_GC_COLLECT: kezC_fullgc(L, 0); return 0;
    case KEZ_GC_COUNT:
      return static_cast<int>(static_cast<UnsignedMem>(total_bytes_in_use(g)) >> 10);
    case KEZ_GC_COUNT_BYTES:
      return static_cast<int>(static_cast<UnsignedMem>(total_bytes_in_use(g)) & 0x3FF);
    case KEZ_GC_STEP: return host_step(L, data);
    case KEZ_GC_SET_PAUSE: {
      int old = g->gc_pause;
      g->gc_pause = data;
      return old;
    }
    case KEZ_GC_SET_STEP_MULTIPLIER: {
      int old = g->gc_step_multiplier;
      g->gc_step_multiplier = data < GC_MIN_STEP_MULTIPLIER ? GC_MIN_STEP_MULTIPLIER : data;
      return old;
    }
    case KEZ_GC_IS_RUNNING: return g->gc_running;
    default: return -1;
  }
}
