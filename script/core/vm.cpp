// vm.cpp - the interpreter loop of the register machine.
//
// One invocation of kezV_execute runs the frame it was entered with until that frame
// returns. Calls, returns and tail calls between script functions switch frames inside the
// same invocation; only host functions and metamethods nest on the native stack (and a
// script function they call enters a new invocation).
//
// The loop keeps the running frame, closure, constants and base register in locals. The
// instruction pointer lives in the frame itself (it is advanced at every fetch), so error
// positions, hooks and yields always see the current instruction. Anything that can call
// out, allocate or grow the stack may move the stack: after it the loop re-reads `base`
// (the Protect macro) and recomputes register addresses before touching one again.
#include "vm.h"

#include <cmath>

#include "calls.h"
#include "debug.h"
#include "func.h"
#include "gc.h"
#include "opcodes.h"
#include "table.h"
#include "tagmethods.h"
#include "vmops.h"

namespace {

// ---- Fast paths shared by the handlers ------------------------------------------------------

// A number operand as a float: floats and integers at once, numeral strings by conversion.
inline bool float_operand(const Value *v, kez_Number *out) {
  if (is_float(v)) {
    *out = as_float(v);
    return true;
  }
  if (is_integer(v)) {
    *out = static_cast<kez_Number>(as_integer(v));
    return true;
  }
  return kezV_tonumber_(v, out) != 0;
}

inline kez_Integer wrapping_add(kez_Integer a, kez_Integer b) {
  return to_signed(to_unsigned(a) + to_unsigned(b));
}
inline kez_Integer wrapping_sub(kez_Integer a, kez_Integer b) {
  return to_signed(to_unsigned(a) - to_unsigned(b));
}
inline kez_Integer wrapping_mul(kez_Integer a, kez_Integer b) {
  return to_signed(to_unsigned(a) * to_unsigned(b));
}

// On a 32-bit machine a 64-bit division is a library call, while operands that fit in 32 bits
// (and so their quotient and remainder) take one machine division. A 64-bit machine divides
// 64 bits as fast, and the test would only cost there.
constexpr bool NARROW_DIVISION_PAYS = sizeof(void *) < sizeof(kez_Integer);
inline bool fits_32_bits(kez_Integer m, kez_Integer n) {
  return NARROW_DIVISION_PAYS && m == static_cast<i32>(m) && n == static_cast<i32>(n);
}

// Floor division and modulo by a positive divisor, the usual case, without a call; a zero or
// negative divisor takes the general operations (the error, the sign rules).
inline kez_Integer integer_div(kez_State *L, kez_Integer m, kez_Integer n) {
  if (n <= 0) return kezV_div(L, m, n);
  kez_Integer q, r;
  if (fits_32_bits(m, n)) {
    q = static_cast<i32>(m) / static_cast<i32>(n);
    r = static_cast<i32>(m) % static_cast<i32>(n);
  } else {
    q = m / n;
    r = m % n;
  }
  return r < 0 ? q - 1 : q;  // truncation rounded a negative quotient up
}
inline kez_Integer integer_mod(kez_State *L, kez_Integer m, kez_Integer n) {
  if (n <= 0) return kezV_mod(L, m, n);
  kez_Integer r = fits_32_bits(m, n) ? static_cast<i32>(m) % static_cast<i32>(n) : m % n;
  return r < 0 ? r + n : r;  // the remainder takes the divisor's sign
}

// Floored float modulo: the remainder takes the divisor's sign.
inline kez_Number float_mod(kez_Number a, kez_Number b) {
  kez_Number m = std::fmod(a, b);
  if (m * b < 0) m += b;
  return m;
}

// The raw lookup of the two common key kinds without a call: integers inside the array part
// and short strings along their hash chain; every other key takes the table's general lookup.
inline const Value *raw_slot(Table *t, const Value *key) {
  if (is_integer(key)) {
    kez_Unsigned index = to_unsigned(as_integer(key)) - 1u;  // key 0 and negatives wrap high
    if (index < t->array_size) return &t->array[index];
    return kezH_getint(t, as_integer(key));
  }
  if (is_short_string(key)) return kezH_getshortstr(t, as_string(key));
  return kezH_get(t, key);
}

// Reads key from the "__index" table of the strings' metatable into ra; false when that is
// not a table or lacks the key, and the general index chain must decide.
inline bool string_method(kez_State *L, const Value *key, Value *ra) {
  GlobalState *g = L->global;
  const Value *tm =
      kezT_fasttm(g->type_metatables[KEZ_TYPE_STRING], MM_INDEX, g->event_names[MM_INDEX]);
  if (tm == nullptr || !is_table(tm)) return false;
  const Value *method = raw_slot(as_table(tm), key);
  if (is_nil(method)) return false;
  copy_value(ra, method);
  return true;
}

// A read t[key] that the raw lookup did not answer (slot is its nil result, or null when t is
// not a table). An "__index" table holding the key answers at once, as in the usual method
// lookup through a class table; everything else takes the index chain (past that table when
// it was looked into).
inline void get_miss(kez_State *L, const Value *t, const Value *key, const Value *slot, Value *ra) {
  if (slot == nullptr) {
    // A method of a string (s:sub(...)): the strings' "__index" table answers at once.
    if (is_string(t) && string_method(L, key, ra)) return;
    kezV_finishget(L, t, key, ra, nullptr);
    return;
  }
  const Value *tm =
      kezT_fasttm(as_table(t)->metatable, MM_INDEX, L->global->event_names[MM_INDEX]);
  if (tm == nullptr) {
    set_nil(ra);
    return;
  }
  if (is_table(tm)) {
    const Value *inherited = raw_slot(as_table(tm), key);
    if (!is_nil(inherited)) {
      copy_value(ra, inherited);
      return;
    }
    kezV_finishgetpast(L, tm, key, ra);
    return;
  }
  kezV_finishget(L, t, key, ra, tm);
}

// Equality without a call when neither a metamethod nor a comparison of long strings can
// decide it: 1 or 0, or -1 when the value operations must answer (mixed integer and float,
// long strings, distinct tables or full userdata).
inline int quick_equal(const Value *a, const Value *b) {
  int tag = tag_of(a);
  if (tag != tag_of(b)) return is_number(a) && is_number(b) ? -1 : 0;
  switch (tag) {
    case TAG_NIL: return 1;
    case TAG_BOOLEAN: return a->payload.boolean == b->payload.boolean;
    case TAG_INTEGER: return as_integer(a) == as_integer(b);
    case TAG_FLOAT: return as_float(a) == as_float(b);
    case TAG_LIGHT_USERDATA: return a->payload.pointer == b->payload.pointer;
    case TAG_LIGHT_HOST_FUNCTION: return a->payload.host_function == b->payload.host_function;
    case TAG_LONG_STRING: case TAG_TABLE: case TAG_USERDATA:
      return as_object(a) == as_object(b) ? 1 : -1;
    default: return as_object(a) == as_object(b);  // short strings, closures, threads
  }
}

// The raw lookup of GETTABUP, GETTABLE, SETTABUP and SETTABLE: true when t is a table that
// holds key, with slot its entry; otherwise false, with slot the nil result for the slow
// path (left as the caller set it, null, when t is not a table).
inline bool present_entry(const Value *t, const Value *key, const Value *&slot) {
  if (!is_table(t)) return false;
  slot = raw_slot(as_table(t), key);
  return !is_nil(slot);
}

// The read t[key]: a present entry answers into ra at once (true); otherwise get_miss must.
inline bool fast_get(const Value *t, const Value *key, Value *ra, const Value *&slot) {
  if (!present_entry(t, key, slot)) return false;
  copy_value(ra, slot);
  return true;
}

// The store t[key] = v when it needs no metamethod and no new key (true): into a present
// entry, or into an empty slot the table already has (the array part's, or a node whose entry
// was removed) when no metatable could have a "__newindex". Such a slot may hold a string key
// that a metatable lookup cached as absent, so the cache is reset as for a new key. Otherwise
// kezV_finishset must.
inline bool fast_set(kez_State *L, const Value *t, const Value *key, const Value *v,
                     const Value *&slot) {
  if (!present_entry(t, key, slot)) {
    if (!is_table(t) || as_table(t)->metatable != nullptr || slot == &kezO_nilobject_)
      return false;
    as_table(t)->absent_events = 0;
  }
  copy_value(const_cast<Value *>(slot), v);  // a slot of t, never the absent one
  kezC_barrierback(L, as_table(t), v);
  return true;
}

// The truth of a value as the tests of the instruction set use it: 0 for nil and false.
inline int truth(const Value *v) { return is_false(v) ? 0 : 1; }

// ---- Closures -------------------------------------------------------------------------------

// The prototype's cached closure, when it captures exactly the variables a new closure made
// in this frame would capture; else null.
ScriptClosure *cached_closure(const Prototype *p, Upvalue *const *enclosing, Value *base) {
  ScriptClosure *c = p->closure_cache;
  if (c == nullptr) return nullptr;
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    const UpvalueDesc &desc = p->upvalue_descs[i];
    const Value *wanted = desc.in_stack ? base + desc.index : enclosing[desc.index]->value_ptr;
    if (c->upvalues[i]->value_ptr != wanted) return nullptr;
  }
  return c;
}

// A new closure of p in ra, capturing registers of this frame (open cells shared with other
// closures over the same variables) and upvalues of the enclosing closure. It is anchored in
// ra before any cell is made, so a collection on the way sees it.
void new_closure(kez_State *L, Prototype *p, Upvalue *const *enclosing, Value *base, Value *ra) {
  ScriptClosure *ncl = kezF_newLclosure(L, p->upvalue_desc_count);
  ncl->proto = p;
  set_object(ra, ncl);
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    const UpvalueDesc &desc = p->upvalue_descs[i];
    Upvalue *uv = desc.in_stack ? kezF_findupval(L, base + desc.index) : enclosing[desc.index];
    ncl->upvalues[i] = uv;
    uv->refcount++;
  }
  // A black prototype is not traversed again this cycle: caching there would hide the new
  // closure from the collector.
  if (!is_black(to_gc(p))) p->closure_cache = ncl;
}

// ---- List stores ----------------------------------------------------------------------------

// Stores the n values above ra into the table in ra, at the indices of the batch. The
// compiler puts the table there, but neither a precompiled chunk nor a host writing locals
// through the debug interface has to.
void set_list(kez_State *L, Value *ra, int n, int batch) {
  if (!is_table(ra)) kezG_typeerror(L, ra, operation::INDEX);
  Table *t = as_table(ra);
  unsigned int last = static_cast<unsigned int>(batch - 1) * SETLIST_BATCH + static_cast<unsigned>(n);
  if (last > t->array_size) kezH_resizearray(L, t, last);  // room for the whole batch at once
  for (; n > 0; n--) {
    const Value *v = ra + n;
    kezH_setint(L, t, last--, v);
    kezC_barrierback(L, t, v);
  }
}

// ---- Tail calls -----------------------------------------------------------------------------

// The script frame nci that kezD_precall pushed for a tail call replaces its caller oci: the
// function and its fixed parameters move down to oci's slot, and oci takes over nci's
// position, so a chain of tail calls runs in constant stack and frame space.
void reuse_frame_for_tail_call(kez_State *L, CallFrame *oci, const Prototype *caller) {
  CallFrame *nci = L->frame;
  Value *nfunc = nci->func;
  Value *ofunc = oci->func;
  Value *lim = nci->u.script.base + as_script_closure(nfunc)->proto->param_count;
  if (caller->child_count > 0) kezF_close(L, oci->u.script.base);  // only closures capture
  for (int j = 0; nfunc + j < lim; j++) copy_value(ofunc + j, nfunc + j);
  oci->u.script.base = ofunc + (nci->u.script.base - nfunc);
  oci->top = L->top = ofunc + (L->top - nfunc);
  oci->u.script.saved_pc = nci->u.script.saved_pc;
  oci->call_status |= FRAME_TAIL_CALL;
  L->frame = oci;
}

}  // namespace

// Dispatch: computed jumps through a label table where the compiler has them (one indirect
// jump at the end of every handler, so each handler predicts its own successor), a plain
// switch elsewhere (or when the build defines KEZ_VM_JUMP_TABLE as 0). The handlers are
// written once, between vmdispatch and its closing brace.
#if !defined(KEZ_VM_JUMP_TABLE)
#if defined(__GNUC__)
#define KEZ_VM_JUMP_TABLE 1
#else
#define KEZ_VM_JUMP_TABLE 0
#endif
#endif

// Fetch the next instruction and run the line and count hooks before it executes.
#define vmfetch()                                              \
  do {                                                         \
    i = *(ci->u.script.saved_pc++);                            \
    if (L->hook_mask & (KEZ_MASK_LINE | KEZ_MASK_COUNT)) {     \
      kezG_traceexec(L);                                       \
      base = ci->u.script.base;                                \
    }                                                          \
    ra = base + get_arg_A(i);                                  \
  } while (0)

#if KEZ_VM_JUMP_TABLE
#define vmdispatch(op) goto *dispatch_table[op];
#define vmcase(name) L_OP_##name:
#define vmdefault L_UNDEFINED:
#define vmbreak              \
  do {                       \
    vmfetch();               \
    goto *dispatch_table[get_opcode(i)]; \
  } while (0)
#else
#define vmdispatch(op) switch (op)
#define vmcase(name) case OP_##name:
#define vmdefault default:
#define vmbreak break
#endif

// Operands of the current instruction i.
#define RB() (base + get_arg_B(i))
#define RKB() \
  (is_constant_operand(get_arg_B(i)) ? k + constant_index(get_arg_B(i)) : base + get_arg_B(i))
#define RKC() \
  (is_constant_operand(get_arg_C(i)) ? k + constant_index(get_arg_C(i)) : base + get_arg_C(i))
#define UPVALUE(x) (cl->upvalues[x]->value_ptr)

// Runs an operation that may move the stack, then re-reads base.
#define Protect(x)             \
  do {                         \
    x;                         \
    base = ci->u.script.base;  \
  } while (0)

// The collector check: a step sees only the registers below c (the dead ones above are not
// marked); then the frame's top comes back.
#define checkGC(c)            \
  do {                        \
    L->top = (c);             \
    kezC_checkGC(L);          \
    L->top = ci->top;         \
    base = ci->u.script.base; \
  } while (0)

// The jump of a JMP word j: close the upvalues it names, then move by its offset (plus
// `extra`, to step over j itself when it is the jump following a test).
#define dojump(j, extra)                                                 \
  do {                                                                   \
    if (get_arg_A(j) != 0) kezF_close(L, base + get_arg_A(j) - 1);       \
    ci->u.script.saved_pc += get_arg_sBx(j) + (extra);                   \
  } while (0)

// A test that holds performs the JMP after it; one that fails skips it.
#define donextjump() dojump(*ci->u.script.saved_pc, 1)
#define conditional_jump(taken)     \
  do {                              \
    if (taken) donextjump();        \
    else ci->u.script.saved_pc++;   \
  } while (0)

// ADD, SUB, MUL, MOD, IDIV: integers stay integers, everything else that converts is float.
#define arith_op(event, int_expr, float_expr)                          \
  do {                                                                 \
    const Value *rb = RKB();                                           \
    const Value *rc = RKC();                                           \
    if (is_integer(rb) && is_integer(rc)) {                            \
      kez_Integer ib = as_integer(rb), ic = as_integer(rc);            \
      set_integer(ra, int_expr);                                       \
    } else {                                                           \
      float_op_body(event, float_expr);                                \
    }                                                                  \
  } while (0)

// POW, DIV: always on floats.
#define float_op(event, float_expr)                                    \
  do {                                                                 \
    const Value *rb = RKB();                                           \
    const Value *rc = RKC();                                           \
    float_op_body(event, float_expr);                                  \
  } while (0)

// The float case of rb and rc. Two floats first, in locals of their own: the conversions
// take their result by address, and sharing those variables kept the operands of every
// float operation in memory.
#define float_op_body(event, float_expr)                               \
  do {                                                                 \
    if (is_float(rb) && is_float(rc)) {                                \
      kez_Number nb = as_float(rb), nc = as_float(rc);                 \
      set_float(ra, float_expr);                                       \
      break;                                                           \
    }                                                                  \
    kez_Number nb, nc;                                                 \
    if (float_operand(rb, &nb) && float_operand(rc, &nc)) {            \
      set_float(ra, float_expr);                                       \
    } else {                                                           \
      Protect(kezT_trybinTM(L, rb, rc, ra, event));                    \
    }                                                                  \
  } while (0)

// BAND .. SHR: both operands must have an exact integer value.
#define bitwise_op(event, int_expr)                                    \
  do {                                                                 \
    const Value *rb = RKB();                                           \
    const Value *rc = RKC();                                           \
    kez_Integer ib, ic;                                                \
    if (to_integer(rb, &ib) && to_integer(rc, &ic)) {                  \
      set_integer(ra, int_expr);                                       \
    } else {                                                           \
      Protect(kezT_trybinTM(L, rb, rc, ra, event));                    \
    }                                                                  \
  } while (0)

// LT, LE: integers with integers and floats with floats inline, the rest (mixed numbers,
// strings, metamethods) through the value operations.
#define order_op(op, compare)                                          \
  do {                                                                 \
    const Value *rb = RKB();                                           \
    const Value *rc = RKC();                                           \
    int r;                                                             \
    if (is_integer(rb) && is_integer(rc))                              \
      r = as_integer(rb) op as_integer(rc);                            \
    else if (is_float(rb) && is_float(rc))                             \
      r = as_float(rb) op as_float(rc);                                \
    else                                                               \
      Protect(r = compare(L, rb, rc));                                 \
    conditional_jump(r == get_arg_A(i));                               \
  } while (0)

void kezV_execute(kez_State *L) {
#if KEZ_VM_JUMP_TABLE
  // One label per opcode in number order, then the unused opcode numbers, which do nothing.
#define KEZ_VM_LABEL(name, test, sets_a, b, c, format) &&L_OP_##name,
#define KEZ_VM_UNDEFINED4 &&L_UNDEFINED, &&L_UNDEFINED, &&L_UNDEFINED, &&L_UNDEFINED,
  static const void *const dispatch_table[1 << SIZE_OP] = {
      KEZ_OPCODES(KEZ_VM_LABEL)  // 47 opcodes
      KEZ_VM_UNDEFINED4 KEZ_VM_UNDEFINED4 KEZ_VM_UNDEFINED4 KEZ_VM_UNDEFINED4 &&L_UNDEFINED};
  static_assert(OPCODE_COUNT + 4 * 4 + 1 == 1 << SIZE_OP, "every opcode number has a label");
#undef KEZ_VM_UNDEFINED4
#undef KEZ_VM_LABEL
#endif
  CallFrame *ci = L->frame;
  ScriptClosure *cl;
  const Value *k;
  Value *base;
  Instruction i;
  Value *ra;
  ci->call_status |= FRAME_FRESH;  // the return of this frame ends this invocation
newframe:
  ci = L->frame;
  cl = as_script_closure(ci->func);
  k = cl->proto->constants;
  base = ci->u.script.base;
  for (;;) {
    vmfetch();
    vmdispatch(get_opcode(i)) {
      vmcase(MOVE) {
        copy_value(ra, RB());
        vmbreak;
      }
      vmcase(LOADK) {
        copy_value(ra, k + get_arg_Bx(i));
        vmbreak;
      }
      vmcase(LOADKX) {
        copy_value(ra, k + get_arg_Ax(*ci->u.script.saved_pc++));
        vmbreak;
      }
      vmcase(LOADBOOL) {
        ra->payload.boolean = get_arg_B(i);
        ra->tag = TAG_BOOLEAN;
        if (get_arg_C(i) != 0) ci->u.script.saved_pc++;
        vmbreak;
      }
      vmcase(LOADNIL) {
        for (int b = get_arg_B(i); b >= 0; b--) set_nil(ra++);
        vmbreak;
      }
      vmcase(GETUPVAL) {
        copy_value(ra, UPVALUE(get_arg_B(i)));
        vmbreak;
      }
      vmcase(GETTABUP) {
        const Value *t = UPVALUE(get_arg_B(i));
        const Value *key = RKC();
        const Value *slot = nullptr;
        if (fast_get(t, key, ra, slot)) vmbreak;
        Protect(get_miss(L, t, key, slot, ra));
        vmbreak;
      }
      vmcase(GETTABLE) {
        const Value *t = RB();
        const Value *key = RKC();
        const Value *slot = nullptr;
        if (fast_get(t, key, ra, slot)) vmbreak;
        Protect(get_miss(L, t, key, slot, ra));
        vmbreak;
      }
      vmcase(SETTABUP) {
        const Value *t = UPVALUE(get_arg_A(i));
        const Value *key = RKB();
        const Value *v = RKC();
        const Value *slot = nullptr;
        if (fast_set(L, t, key, v, slot)) vmbreak;
        Protect(kezV_finishset(L, t, key, v, slot));
        vmbreak;
      }
      vmcase(SETUPVAL) {
        Upvalue *uv = cl->upvalues[get_arg_B(i)];
        copy_value(uv->value_ptr, ra);
        kezC_upvalbarrier(L, uv);
        vmbreak;
      }
      vmcase(SETTABLE) {
        const Value *key = RKB();
        const Value *v = RKC();
        const Value *slot = nullptr;
        if (fast_set(L, ra, key, v, slot)) vmbreak;
        Protect(kezV_finishset(L, ra, key, v, slot));
        vmbreak;
      }
      vmcase(NEWTABLE) {
        int b = get_arg_B(i), c = get_arg_C(i);
        Table *t = kezH_new(L);
        set_object(ra, t);
        if (b != 0 || c != 0)
          kezH_resize(L, t, static_cast<unsigned>(kezO_fb2int(b)), static_cast<unsigned>(kezO_fb2int(c)));
        checkGC(ra + 1);
        vmbreak;
      }
      vmcase(SELF) {
        const Value *rb = RB();
        const Value *key = RKC();  // a method name, but a precompiled chunk may say otherwise
        const Value *slot = nullptr;
        copy_value(ra + 1, rb);
        if (is_table(rb)) {
          Table *t = as_table(rb);
          slot = is_short_string(key) ? kezH_getshortstr(t, as_string(key)) : kezH_get(t, key);
          if (!is_nil(slot)) {
            copy_value(ra, slot);
            vmbreak;
          }
        }
        Protect(get_miss(L, rb, key, slot, ra));
        vmbreak;
      }
      vmcase(ADD) {
        arith_op(MM_ADD, wrapping_add(ib, ic), nb + nc);
        vmbreak;
      }
      vmcase(SUB) {
        arith_op(MM_SUB, wrapping_sub(ib, ic), nb - nc);
        vmbreak;
      }
      vmcase(MUL) {
        arith_op(MM_MUL, wrapping_mul(ib, ic), nb * nc);
        vmbreak;
      }
      vmcase(MOD) {
        arith_op(MM_MOD, integer_mod(L, ib, ic), float_mod(nb, nc));
        vmbreak;
      }
      vmcase(POW) {
        float_op(MM_POW, std::pow(nb, nc));
        vmbreak;
      }
      vmcase(DIV) {
        float_op(MM_DIV, nb / nc);
        vmbreak;
      }
      vmcase(IDIV) {
        arith_op(MM_IDIV, integer_div(L, ib, ic), std::floor(nb / nc));
        vmbreak;
      }
      vmcase(BAND) {
        bitwise_op(MM_BAND, to_signed(to_unsigned(ib) & to_unsigned(ic)));
        vmbreak;
      }
      vmcase(BOR) {
        bitwise_op(MM_BOR, to_signed(to_unsigned(ib) | to_unsigned(ic)));
        vmbreak;
      }
      vmcase(BXOR) {
        bitwise_op(MM_BXOR, to_signed(to_unsigned(ib) ^ to_unsigned(ic)));
        vmbreak;
      }
      vmcase(SHL) {
        bitwise_op(MM_SHL, kezV_shiftl(ib, ic));
        vmbreak;
      }
      vmcase(SHR) {
        bitwise_op(MM_SHR, kezV_shiftl(ib, wrapping_sub(0, ic)));
        vmbreak;
      }
      vmcase(UNM) {
        const Value *rb = RB();
        kez_Number nb;
        if (is_integer(rb)) set_integer(ra, wrapping_sub(0, as_integer(rb)));
        else if (float_operand(rb, &nb)) set_float(ra, -nb);
        else Protect(kezT_trybinTM(L, rb, rb, ra, MM_UNM));
        vmbreak;
      }
      vmcase(BNOT) {
        const Value *rb = RB();
        kez_Integer ib;
        if (to_integer(rb, &ib)) set_integer(ra, to_signed(~to_unsigned(ib)));
        else Protect(kezT_trybinTM(L, rb, rb, ra, MM_BNOT));
        vmbreak;
      }
      vmcase(NOT) {
        set_boolean(ra, is_false(RB()));
        vmbreak;
      }
      vmcase(LEN) {
        Protect(kezV_objlen(L, ra, RB()));
        vmbreak;
      }
      vmcase(CONCAT) {
        int b = get_arg_B(i), c = get_arg_C(i);
        L->top = base + c + 1;  // the operands end the stack for the concatenation
        Protect(kezV_concat(L, c - b + 1));
        ra = base + get_arg_A(i);
        Value *rb = base + b;
        copy_value(ra, rb);
        checkGC(ra >= rb ? ra + 1 : rb);
        vmbreak;
      }
      vmcase(JMP) {
        dojump(i, 0);
        vmbreak;
      }
      vmcase(EQ) {
        const Value *rb = RKB();
        const Value *rc = RKC();
        int r = quick_equal(rb, rc);
        if (r < 0) Protect(r = kezV_equalobj(L, rb, rc));
        conditional_jump(r == get_arg_A(i));
        vmbreak;
      }
      vmcase(LT) {
        order_op(<, kezV_lessthan);
        vmbreak;
      }
      vmcase(LE) {
        order_op(<=, kezV_lessequal);
        vmbreak;
      }
      vmcase(TEST) {
        conditional_jump(truth(ra) == (get_arg_C(i) != 0));
        vmbreak;
      }
      vmcase(TESTSET) {
        const Value *rb = RB();
        if (truth(rb) == (get_arg_C(i) != 0)) {
          copy_value(ra, rb);
          donextjump();
        } else {
          ci->u.script.saved_pc++;
        }
        vmbreak;
      }
      vmcase(CALL) {
        int b = get_arg_B(i);
        int wanted = get_arg_C(i) - 1;
        if (b != 0) L->top = ra + b;  // else the previous instruction left top after the arguments
        if (kezD_precall(L, ra, wanted)) {  // a host function, already finished
          if (yielded_by_return(L)) return;
          if (wanted >= 0) L->top = ci->top;
          base = ci->u.script.base;
          vmbreak;
        }
        goto newframe;  // a script function: run it here, without recursion
      }
      vmcase(TAILCALL) {
        int b = get_arg_B(i);
        if (b != 0) L->top = ra + b;
        if (kezD_precall(L, ra, KEZ_MULTIPLE_RESULTS)) {  // host: results in place for RETURN
          if (yielded_by_return(L)) return;
          base = ci->u.script.base;
          vmbreak;
        }
        reuse_frame_for_tail_call(L, ci, cl->proto);
        goto newframe;
      }
      vmcase(RETURN) {
        int b = get_arg_B(i);
        if (cl->proto->child_count > 0) kezF_close(L, base);
        int n = b != 0 ? b - 1 : static_cast<int>(L->top - ra);
        int fixed = kezD_poscall(L, ci, ra, n);
        if (ci->call_status & FRAME_FRESH) return;  // the frame this invocation started with
        if (fixed) L->top = L->frame->top;          // the calling script frame goes on
        goto newframe;
      }
      vmcase(FORLOOP) {
        if (is_integer(ra)) {  // the limit's slot counts the passes left (kezV_forprep)
          kez_Unsigned left = to_unsigned(as_integer(ra + 1));
          if (left != 0) {
            kez_Integer step = as_integer(ra + 2);
            kez_Integer idx = wrapping_add(as_integer(ra), step);  // never past the limit
            // Tags are written with the values: without the FORPREP of the compiler's loops
            // (a precompiled chunk, a host's debug writes) the slots may hold objects.
            set_integer(ra + 1, to_signed(left - (step != 0)));  // a zero step runs forever
            ci->u.script.saved_pc += get_arg_sBx(i);
            ra->payload.integer = idx;
            set_integer(ra + 3, idx);
          }
        } else {
          kez_Number step = as_float(ra + 2);
          kez_Number idx = as_float(ra) + step;
          kez_Number limit = as_float(ra + 1);
          if (step > 0 ? idx <= limit : limit <= idx) {
            ci->u.script.saved_pc += get_arg_sBx(i);
            set_float(ra, idx);
            set_float(ra + 3, idx);
          }
        }
        vmbreak;
      }
      vmcase(FORPREP) {
        kezV_forprep(L, ra);  // raises, but neither calls out nor moves the stack
        ci->u.script.saved_pc += get_arg_sBx(i);
        vmbreak;
      }
      vmcase(TFORCALL) {
        Value *cb = ra + 3;  // the call goes above the loop's control registers
        copy_value(cb + 2, ra + 2);
        copy_value(cb + 1, ra + 1);
        copy_value(cb, ra);
        L->top = cb + 3;
        Protect(kezD_call(L, cb, get_arg_C(i)));
        L->top = ci->top;
        i = *(ci->u.script.saved_pc++);  // the TFORLOOP, run at once without a hook
        ra = base + get_arg_A(i);
        goto tforloop;
      }
      vmcase(TFORLOOP) tforloop : {
        if (!is_nil(ra + 1)) {
          copy_value(ra, ra + 1);
          ci->u.script.saved_pc += get_arg_sBx(i);
        }
        vmbreak;
      }
      vmcase(SETLIST) {
        int n = get_arg_B(i);
        int batch = get_arg_C(i);
        if (n == 0) n = static_cast<int>(L->top - ra) - 1;
        if (batch == 0) batch = get_arg_Ax(*ci->u.script.saved_pc++);
        set_list(L, ra, n, batch);
        L->top = ci->top;
        vmbreak;
      }
      vmcase(CLOSURE) {
        Prototype *p = cl->proto->children[get_arg_Bx(i)];
        ScriptClosure *cached = cached_closure(p, cl->upvalues, base);
        if (cached != nullptr) set_object(ra, cached);
        else new_closure(L, p, cl->upvalues, base, ra);
        checkGC(ra + 1);
        vmbreak;
      }
      vmcase(VARARG) {
        int wanted = get_arg_B(i) - 1;
        int n = static_cast<int>(base - ci->func) - cl->proto->param_count - 1;
        if (n < 0) n = 0;  // the extra arguments lie just below base
        if (wanted < 0) {
          wanted = n;
          Protect(kezD_checkstack(L, n));
          ra = base + get_arg_A(i);
          L->top = ra + n;
        }
        int j = 0;
        for (; j < wanted && j < n; j++) copy_value(ra + j, base - n + j);
        for (; j < wanted; j++) set_nil(ra + j);
        vmbreak;
      }
      vmcase(EXTRAARG) vmdefault {
        vmbreak;  // only read by the instruction before it
      }
    }
  }
}

#undef order_op
#undef bitwise_op
#undef float_op
#undef float_op_body
#undef arith_op
#undef conditional_jump
#undef donextjump
#undef dojump
#undef checkGC
#undef Protect
#undef UPVALUE
#undef RKC
#undef RKB
#undef RB
#undef vmbreak
#undef vmdefault
#undef vmcase
#undef vmdispatch
#undef vmfetch
#undef KEZ_VM_JUMP_TABLE

void kezV_finishOp(kez_State *L) {
  CallFrame *ci = L->frame;
  Value *base = ci->u.script.base;
  Instruction inst = ci->u.script.saved_pc[-1];
  OpCode op = get_opcode(inst);
  switch (op) {
    case OP_GETTABUP: case OP_GETTABLE: case OP_SELF:
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV: case OP_IDIV:
    case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
    case OP_UNM: case OP_BNOT: case OP_LEN:
      L->top--;
      copy_value(base + get_arg_A(inst), L->top);
      break;
    case OP_EQ: case OP_LT: case OP_LE: {
      int res = is_false(L->top - 1) ? 0 : 1;
      L->top--;
      if (ci->call_status & FRAME_LE_AS_LT) {  // a <= b was computed as not (b < a)
        ci->call_status &= static_cast<u8>(~FRAME_LE_AS_LT);
        res = !res;
      }
      if (res != get_arg_A(inst)) ci->u.script.saved_pc++;  // skip the jump
      break;
    }
    case OP_CONCAT: {
      Value *top = L->top - 1;  // the metamethod's result; the pair it replaced began at top - 2
      int total = static_cast<int>(top - 1 - (base + get_arg_B(inst)));  // values left
      copy_value(top - 2, top);
      if (total > 1) {
        L->top = top - 1;
        kezV_concat(L, total);  // may yield again
      }
      copy_value(ci->u.script.base + get_arg_A(inst), L->top - 1);
      L->top = ci->top;
      break;
    }
    case OP_TFORCALL: L->top = ci->top; break;
    case OP_CALL:
      if (get_arg_C(inst) != 0) L->top = ci->top;  // a fixed number of results
      break;
    default: break;  // TAILCALL, SETTABUP, SETTABLE and the rest need nothing
  }
}
