// api.cpp - the host API: stack indices, type queries, conversions, pushes, tables, calls,
// loading, the collector control and upvalue access.
//
// The API checks nothing on the host's behalf: indices must be acceptable and pushes must
// fit in the space the host has made sure of (KEZ_MIN_STACK slots, or kez_checkstack).
#include <cstdarg>
#include <cstring>

#include "calls.h"
#include "compiler/dump.h"
#include "compiler/stream.h"
#include "debug.h"
#include "func.h"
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

const Value *globals_table(kez_State *L) {
  return kezH_getint(as_table(&L->global->registry), KEZ_REGISTRY_GLOBALS);
}

void push_string(kez_State *L, KString *ts) {
  set_string(L->top, ts);
  L->top++;
}

void reverse(Value *from, Value *to) {
  for (; from < to; from++, to--) {
    Value saved = *from;
    *from = *to;
    *to = saved;
  }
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

// Rotating by three reversals moves every value once and needs no scratch space.
KEZ_API void kez_rotate(kez_State *L, int idx, int n) {
  Value *last = L->top - 1;
  Value *first = index_to_value(L, idx);
  Value *first_part_end = n >= 0 ? last - n : first - n - 1;
  reverse(first, first_part_end);
  reverse(first_part_end + 1, last);
  reverse(first, last);
}

// An upvalue of the running host closure lives inside that closure, which may be black.
KEZ_API void kez_copy(kez_State *L, int from_idx, int to_idx) {
  Value *to = index_to_value(L, to_idx);
  copy_value(to, index_to_value(L, from_idx));
  if (to_idx < KEZ_REGISTRY_INDEX) kezC_barrier(L, to_gc(as_host_closure(L->frame->func)), to);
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

KEZ_API void kez_xmove(kez_State *from, kez_State *to, int n) {
  if (from == to) return;
  from->top -= n;
  for (int i = 0; i < n; i++) copy_value(to->top++, from->top + i);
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

KEZ_API int kez_iscfunction(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  return is_light_host_function(v) || is_host_closure(v);
}

KEZ_API int kez_isinteger(kez_State *L, int idx) { return is_integer(index_to_value(L, idx)); }

KEZ_API int kez_isuserdata(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  return is_userdata(v) || is_light_userdata(v);
}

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

KEZ_API kez_CFunction kez_tocfunction(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  if (is_light_host_function(v)) return v->payload.host_function;
  if (is_host_closure(v)) return as_host_closure(v)->function;
  return nullptr;
}

KEZ_API kez_State *kez_tothread(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  return is_thread(v) ? as_thread(v) : nullptr;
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

// The upvalues stay on the stack, anchored, until the closure holding them exists.
KEZ_API void kez_pushcclosure(kez_State *L, kez_CFunction fn, int n) {
  if (n == 0) {
    set_light_host_function(L->top++, fn);
    return;
  }
  kezC_checkGC(L);
  HostClosure *closure = kezF_newCclosure(L, n);
  closure->function = fn;
  L->top -= n;
  for (int i = 0; i < n; i++) copy_value(&closure->upvalues[i], L->top + i);
  set_object(L->top, closure);
  L->top++;
}

KEZ_API int kez_pushthread(kez_State *L) {
  set_thread(L->top, L);
  L->top++;
  return L == L->global->main_thread;
}

// ---- Calls and errors -----------------------------------------------------------------------

namespace {

// A call with the wanted results keeps them all visible to the host: the frame's limit rises
// to cover them.
void cover_all_results(kez_State *L, int wanted) {
  if (wanted == KEZ_MULTIPLE_RESULTS && L->frame->top < L->top) L->frame->top = L->top;
}

struct ProtectedCall {
  Value *func;
  int wanted;
};

void protected_call(kez_State *L, void *data) {
  ProtectedCall *call = static_cast<ProtectedCall *>(data);
  kezD_callnoyield(L, call->func, call->wanted);
}

// A protected call inside a running coroutine that may yield: the protection comes from the
// enclosing kez_resume, which finds this frame by FRAME_YIELDABLE_PCALL after an error and
// hands the error to the continuation.
void yieldable_pcall(kez_State *L, Value *func, int wanted, ptrdiff_t handler, kez_KContext ctx,
                     kez_KFunction k) {
  CallFrame *frame = L->frame;
  frame->u.host.continuation = k;
  frame->u.host.continuation_context = ctx;
  frame->extra = save_stack(L, func);
  frame->u.host.old_error_handler = L->error_handler;
  L->error_handler = handler;
  frame->call_status = static_cast<u8>((frame->call_status & ~FRAME_SAVED_ALLOWHOOK) | L->allow_hook);
  frame->call_status |= FRAME_YIELDABLE_PCALL;
  kezD_call(L, func, wanted);
  frame->call_status &= static_cast<u8>(~FRAME_YIELDABLE_PCALL);
  L->error_handler = frame->u.host.old_error_handler;
}

}  // namespace

KEZ_API void kez_callk(kez_State *L, int nargs, int nresults, kez_KContext ctx, kez_KFunction k) {
  Value *func = L->top - (nargs + 1);
  if (k != nullptr && L->non_yieldable_count == 0) {  // the callee may yield
    L->frame->u.host.continuation = k;
    L->frame->u.host.continuation_context = ctx;
    kezD_call(L, func, nresults);
  } else {
    kezD_callnoyield(L, func, nresults);
  }
  cover_all_results(L, nresults);
}

KEZ_API int kez_pcallk(kez_State *L, int nargs, int nresults, int errfunc, kez_KContext ctx,
                       kez_KFunction k) {
  ptrdiff_t handler = errfunc == 0 ? 0 : save_stack(L, index_to_value(L, errfunc));
  Value *func = L->top - (nargs + 1);
  int status = KEZ_STATUS_OK;
  if (k == nullptr || L->non_yieldable_count > 0) {
    ProtectedCall call{func, nresults};
    status = kezD_pcall(L, protected_call, &call, save_stack(L, func), handler);
  } else {
    yieldable_pcall(L, func, nresults, handler, ctx, k);
  }
  cover_all_results(L, nresults);
  return status;
}

KEZ_API int kez_error(kez_State *L) { kezG_errormsg(L); }

// ---- Loading and dumping --------------------------------------------------------------------

namespace {

// A chunk's first upvalue is its environment: a loaded chunk sees the globals there.
void give_globals(kez_State *L, ScriptClosure *chunk) {
  if (chunk->upvalue_count == 0) return;
  Upvalue *env = chunk->upvalues[0];
  copy_value(env->value_ptr, globals_table(L));
  kezC_upvalbarrier(L, env);
}

}  // namespace

KEZ_API int kez_load(kez_State *L, kez_Reader reader, void *data, const char *chunkname,
                     const char *mode) {
  InputStream stream;
  kezZ_init(L, &stream, reader, data);
  int status = kezD_protectedparser(L, &stream, chunkname ? chunkname : "?", mode);
  if (status == KEZ_STATUS_OK) give_globals(L, as_script_closure(L->top - 1));
  return status;
}

KEZ_API int kez_dump(kez_State *L, kez_Writer writer, void *data, int strip) {
  const Value *f = L->top - 1;
  if (!is_script_closure(f)) return 1;
  return kezU_dump(L, as_script_closure(f)->proto, writer, data, strip);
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

// ---- Tables, metatables and the language's operators ----------------------------------------
//
// These go through the value operations of the interpreter, so a host sees the semantics a
// script sees: reads and writes with "__index" and "__newindex", comparison, concatenation,
// length and arithmetic with their metamethods. Keys of the name and integer variants are
// pushed first, so that they stay anchored while a metamethod runs.

namespace {

// The read t[key] where the key is the top value, which the result replaces; slot is the raw
// lookup of the key when t is a table, else null. Returns the result's type.
int get_over_pushed_key(kez_State *L, const Value *t, const Value *slot) {
  Value *key = L->top - 1;
  kezV_getwithslot(L, t, key, slot, key);
  return basic_type(L->top - 1);
}

int get_field(kez_State *L, const Value *t, const char *name) {
  KString *key = kezS_new(L, name);
  push_string(L, key);
  return get_over_pushed_key(L, t, is_table(t) ? kezH_getstr(as_table(t), key) : nullptr);
}

// The write t[key] = value where the key is the top value and the value is just below it;
// both are popped.
void set_over_pushed_key(kez_State *L, const Value *t, const Value *slot) {
  kezV_setwithslot(L, t, L->top - 1, slot, L->top - 2);
  L->top -= 2;
}

void set_field(kez_State *L, const Value *t, const char *name) {
  KString *key = kezS_new(L, name);
  push_string(L, key);
  set_over_pushed_key(L, t, is_table(t) ? kezH_getstr(as_table(t), key) : nullptr);
}

// A raw store of the top value into the slot of a table; the value is popped.
void store_top_raw(kez_State *L, Table *t, Value *slot) {
  copy_value(slot, L->top - 1);
  kezC_barrierback(L, t, L->top - 1);
  L->top--;
}

Table *table_at(kez_State *L, int idx) { return as_table(index_to_value(L, idx)); }
Userdata *userdata_at(kez_State *L, int idx) { return as_userdata(index_to_value(L, idx)); }

bool is_unary_operator(int op) { return op == KEZ_ARITH_UNM || op == KEZ_ARITH_BNOT; }

}  // namespace

KEZ_API int kez_getglobal(kez_State *L, const char *name) {
  Value globals = *globals_table(L);  // a copy: a metamethod may resize the registry
  return get_field(L, &globals, name);
}

KEZ_API int kez_gettable(kez_State *L, int idx) {
  Value *key = L->top - 1;
  kezV_gettable(L, index_to_value(L, idx), key, key);
  return basic_type(L->top - 1);
}

KEZ_API int kez_getfield(kez_State *L, int idx, const char *k) {
  return get_field(L, index_to_value(L, idx), k);
}

KEZ_API int kez_geti(kez_State *L, int idx, kez_Integer n) {
  const Value *t = index_to_value(L, idx);
  set_integer(L->top++, n);
  return get_over_pushed_key(L, t, is_table(t) ? kezH_getint(as_table(t), n) : nullptr);
}

KEZ_API int kez_rawget(kez_State *L, int idx) {
  Value *key = L->top - 1;
  copy_value(key, kezH_get(table_at(L, idx), key));
  return basic_type(key);
}

KEZ_API int kez_rawgeti(kez_State *L, int idx, kez_Integer n) {
  copy_value(L->top, kezH_getint(table_at(L, idx), n));
  return basic_type(L->top++);
}

KEZ_API int kez_rawgetp(kez_State *L, int idx, const void *p) {
  Value key;
  set_light_userdata(&key, const_cast<void *>(p));
  copy_value(L->top, kezH_get(table_at(L, idx), &key));
  return basic_type(L->top++);
}

KEZ_API void kez_setglobal(kez_State *L, const char *name) {
  Value globals = *globals_table(L);
  set_field(L, &globals, name);
}

KEZ_API void kez_settable(kez_State *L, int idx) {
  kezV_settable(L, index_to_value(L, idx), L->top - 2, L->top - 1);
  L->top -= 2;
}

KEZ_API void kez_setfield(kez_State *L, int idx, const char *k) {
  set_field(L, index_to_value(L, idx), k);
}

KEZ_API void kez_seti(kez_State *L, int idx, kez_Integer n) {
  const Value *t = index_to_value(L, idx);
  set_integer(L->top++, n);
  set_over_pushed_key(L, t, is_table(t) ? kezH_getint(as_table(t), n) : nullptr);
}

// Any key may be a string key that names an event: the table's absence cache is reset.
KEZ_API void kez_rawset(kez_State *L, int idx) {
  Table *t = table_at(L, idx);
  Value *slot = kezH_set(L, t, L->top - 2);
  t->absent_events = 0;
  store_top_raw(L, t, slot);
  L->top--;  // the key
}

KEZ_API void kez_rawseti(kez_State *L, int idx, kez_Integer n) {
  Table *t = table_at(L, idx);
  kezH_setint(L, t, n, L->top - 1);
  kezC_barrierback(L, t, L->top - 1);
  L->top--;
}

KEZ_API void kez_rawsetp(kez_State *L, int idx, const void *p) {
  Table *t = table_at(L, idx);
  Value key;
  set_light_userdata(&key, const_cast<void *>(p));
  store_top_raw(L, t, kezH_set(L, t, &key));
}

KEZ_API int kez_next(kez_State *L, int idx) {
  int more = kezH_next(L, table_at(L, idx), L->top - 1);
  if (more) L->top++;
  else L->top--;
  return more;
}

KEZ_API size_t kez_rawlen(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  switch (tag_of(v)) {
    case TAG_SHORT_STRING:
    case TAG_LONG_STRING: return value_length(v);
    case TAG_USERDATA: return as_userdata(v)->length;
    case TAG_TABLE: return kezH_getn(as_table(v));
    default: return 0;
  }
}

KEZ_API void kez_createtable(kez_State *L, int narr, int nrec) {
  Table *t = kezH_new(L);
  set_object(L->top, t);
  L->top++;
  if (narr > 0 || nrec > 0)
    kezH_resize(L, t, static_cast<unsigned int>(narr), static_cast<unsigned int>(nrec));
  kezC_checkGC(L);
}

KEZ_API int kez_getmetatable(kez_State *L, int objindex) {
  Table *mt = kezT_getmetatable(L, index_to_value(L, objindex));
  if (mt == nullptr) return 0;
  set_object(L->top, mt);
  L->top++;
  return 1;
}

KEZ_API int kez_setmetatable(kez_State *L, int objindex) {
  Value *obj = index_to_value(L, objindex);
  Table *mt = is_nil(L->top - 1) ? nullptr : as_table(L->top - 1);
  Table **own;
  switch (tag_of(obj)) {
    case TAG_TABLE: own = &as_table(obj)->metatable; break;
    case TAG_USERDATA: own = &as_userdata(obj)->metatable; break;
    default: own = nullptr; break;
  }
  if (own == nullptr) {
    L->global->type_metatables[basic_type(obj)] = mt;  // shared by every value of the type
  } else {
    *own = mt;
    if (mt != nullptr) {
      kezC_objbarrier(L, as_object(obj), to_gc(mt));
      kezC_checkfinalizer(L, as_object(obj), mt);
    }
  }
  L->top--;
  return 1;
}

KEZ_API int kez_getuservalue(kez_State *L, int idx) {
  Userdata *u = userdata_at(L, idx);
  L->top->payload = u->user_value;
  L->top->tag = u->user_value_tag;
  return basic_type(L->top++);
}

KEZ_API void kez_setuservalue(kez_State *L, int idx) {
  Userdata *u = userdata_at(L, idx);
  const Value *v = L->top - 1;
  u->user_value = v->payload;
  u->user_value_tag = static_cast<u8>(v->tag);
  kezC_barrier(L, to_gc(u), v);
  L->top--;
}

KEZ_API const void *kez_topointer(kez_State *L, int idx) {
  const Value *v = index_to_value(L, idx);
  switch (tag_of(v)) {
    case TAG_TABLE:
    case TAG_SCRIPT_CLOSURE:
    case TAG_HOST_CLOSURE:
    case TAG_THREAD: return as_object(v);
    case TAG_LIGHT_HOST_FUNCTION:
      return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(v->payload.host_function));
    case TAG_USERDATA:
    case TAG_LIGHT_USERDATA: return kez_touserdata(L, idx);
    default: return nullptr;
  }
}

KEZ_API int kez_compare(kez_State *L, int idx1, int idx2, int op) {
  const Value *a = index_to_value(L, idx1);
  const Value *b = index_to_value(L, idx2);
  if (!is_present(a) || !is_present(b)) return 0;
  switch (op) {
    case KEZ_CMP_EQ: return kezV_equalobj(L, a, b);
    case KEZ_CMP_LT: return kezV_lessthan(L, a, b);
    case KEZ_CMP_LE: return kezV_lessequal(L, a, b);
    default: return 0;
  }
}

// Unary operators take their operand twice, as the language's operators do.
KEZ_API void kez_arith(kez_State *L, int op) {
  if (is_unary_operator(op)) {
    copy_value(L->top, L->top - 1);
    L->top++;
  }
  kezO_arith(L, op, L->top - 2, L->top - 1, L->top - 2);
  L->top--;
}

KEZ_API void kez_concat(kez_State *L, int n) {
  if (n >= 2) {
    kezC_checkGC(L);
    kezV_concat(L, n);
  } else if (n == 0) {
    push_string(L, kezS_newlstr(L, "", 0));
    kezC_checkGC(L);
  }
}

KEZ_API void kez_len(kez_State *L, int idx) {
  kezV_objlen(L, L->top, index_to_value(L, idx));
  L->top++;
}

// ---- Upvalues of functions ------------------------------------------------------------------

namespace {

constexpr char NAMELESS_UPVALUE[] = "(*no name)";

// Upvalue n of a function value: its name and where its value lives. A host closure keeps its
// values inline (cell stays null); a script closure reaches them through shared cells.
struct UpvalueRef {
  const char *name;
  Value *value;
  GCHeader *host;
  Upvalue *cell;
};

bool find_upvalue(const Value *f, int n, UpvalueRef *ref) {
  if (is_host_closure(f)) {
    HostClosure *closure = as_host_closure(f);
    if (n < 1 || n > closure->upvalue_count) return false;
    *ref = {"", &closure->upvalues[n - 1], to_gc(closure), nullptr};
    return true;
  }
  if (is_script_closure(f)) {
    ScriptClosure *closure = as_script_closure(f);
    const Prototype *p = closure->proto;
    if (n < 1 || n > p->upvalue_desc_count) return false;
    const KString *name = p->upvalue_descs[n - 1].name;
    Upvalue *cell = closure->upvalues[n - 1];
    *ref = {name ? string_chars(name) : NAMELESS_UPVALUE, cell->value_ptr, nullptr, cell};
    return true;
  }
  return false;
}

}  // namespace

KEZ_API const char *kez_getupvalue(kez_State *L, int funcindex, int n) {
  UpvalueRef ref;
  if (!find_upvalue(index_to_value(L, funcindex), n, &ref)) return nullptr;
  copy_value(L->top, ref.value);
  L->top++;
  return ref.name;
}

KEZ_API const char *kez_setupvalue(kez_State *L, int funcindex, int n) {
  UpvalueRef ref;
  if (!find_upvalue(index_to_value(L, funcindex), n, &ref)) return nullptr;
  L->top--;
  copy_value(ref.value, L->top);
  if (ref.cell)
    kezC_upvalbarrier(L, ref.cell);
  else
    kezC_barrier(L, ref.host, ref.value);
  return ref.name;
}

// Closures sharing a variable share its cell, so the cell's address identifies the variable.
KEZ_API void *kez_upvalueid(kez_State *L, int fidx, int n) {
  UpvalueRef ref;
  if (!find_upvalue(index_to_value(L, fidx), n, &ref)) return nullptr;
  return ref.cell ? static_cast<void *>(ref.cell) : static_cast<void *>(ref.value);
}

// The new cell is counted before the old one is released: joining an upvalue with itself
// must not free the cell it keeps.
KEZ_API void kez_upvaluejoin(kez_State *L, int fidx1, int n1, int fidx2, int n2) {
  Upvalue **slot = &as_script_closure(index_to_value(L, fidx1))->upvalues[n1 - 1];
  Upvalue *old_cell = *slot;
  Upvalue *cell = as_script_closure(index_to_value(L, fidx2))->upvalues[n2 - 1];
  cell->refcount++;
  if (upvalue_is_open(cell)) cell->u.open.touched = 1;
  *slot = cell;
  kezC_upvdeccount(L, old_cell);
  kezC_upvalbarrier(L, cell);
}
