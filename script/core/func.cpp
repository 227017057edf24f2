// func.cpp - closures, upvalue cells and prototypes.
#include "func.h"

#include "gc.h"
#include "memory.h"

namespace {

// A thread not in threads_with_upvalues has its link pointing to itself.
bool in_upvalue_threads(const kez_State *L) { return L->next_with_upvalues != L; }

}  // namespace

// The closure comes back with no prototype and null cells. Both must be filled in before code such
// as upvalue_kind, which dereferences each cell, sees it. The count is stored in a u8, so n must
// not exceed 255.
ScriptClosure *kezF_newLclosure(kez_State *L, int n) {
  GCHeader *o = kezC_newobj(L, object_tag(TAG_SCRIPT_CLOSURE), script_closure_size(n));
  ScriptClosure *cl = gc_as<ScriptClosure>(o);
  cl->upvalue_count = static_cast<u8>(n);
  cl->gray_link = nullptr;
  cl->proto = nullptr;
  for (int i = 0; i < n; i++) cl->upvalues[i] = nullptr;
  return cl;
}

HostClosure *kezF_newCclosure(kez_State *L, int n) {
  GCHeader *o = kezC_newobj(L, object_tag(TAG_HOST_CLOSURE), host_closure_size(n));
  HostClosure *cl = gc_as<HostClosure>(o);
  cl->upvalue_count = static_cast<u8>(n);
  cl->gray_link = nullptr;
  cl->function = nullptr;
  for (int i = 0; i < n; i++) set_nil(&cl->upvalues[i]);
  return cl;
}

// Gives each upvalue a fresh cell that is closed from the start, pointing at its own nil. Old cell
// pointers are overwritten without being released.
void kezF_initupvals(kez_State *L, ScriptClosure *cl) {
  for (int i = 0; i < cl->upvalue_count; i++) {
    Upvalue *uv = kezM_new<Upvalue>(L);
    uv->refcount = 1;
    uv->value_ptr = &uv->u.closed_value;
    set_nil(uv->value_ptr);
    cl->upvalues[i] = uv;
  }
}

// Closures capturing the same slot share one cell. With open cells at slots 9 and 5 and level at
// slot 7, the walk passes 9 and stops at 5, leaving link where the new cell belongs.
Upvalue *kezF_findupval(kez_State *L, Value *level) {
  Upvalue **link = &L->open_upvalues;
  for (Upvalue *p; (p = *link) != nullptr && p->value_ptr >= level; link = &p->u.open.open_next)
    if (p->value_ptr == level) return p;
  Upvalue *uv = kezM_new<Upvalue>(L);
  // The caller must count its own reference, since kezF_close frees a cell still at 0.
  uv->refcount = 0;
  uv->value_ptr = level;
  uv->u.open.touched = 1;
  uv->u.open.open_next = *link;  // keeps the list in descending slot order
  *link = uv;
  // A thread is linked in once only; relinking would overwrite its next pointer.
  if (!in_upvalue_threads(L)) {
    GlobalState *g = L->global;
    L->next_with_upvalues = g->threads_with_upvalues;
    g->threads_with_upvalues = L;
  }
  return uv;
}

// Descending order lets the loop stop at the first cell below level.
void kezF_close(kez_State *L, Value *level) {
  Upvalue *uv;
  while ((uv = L->open_upvalues) != nullptr && uv->value_ptr >= level) {
    L->open_upvalues = uv->u.open.open_next;
    if (uv->refcount == 0) {
      kezM_delete(L, uv);
    } else {
      // The value is copied out before value_ptr is redirected, so sharing closures keep it after
      // the slot is gone.
      copy_value(&uv->u.closed_value, uv->value_ptr);
      uv->value_ptr = &uv->u.closed_value;
      kezC_upvalbarrier(L, uv);
    }
  }
}

Prototype *kezF_newproto(kez_State *L) {
  Prototype *p = gc_as<Prototype>(kezC_newobj(L, OBJECT_TAG_PROTO, sizeof(Prototype)));
  p->param_count = 0;
  p->vararg_flag = VARARG_NONE;
  p->frame_size = 0;
  p->upvalue_desc_count = 0;
  p->constant_count = 0;
  p->code_size = 0;
  p->lineinfo_size = 0;
  p->child_count = 0;
  p->locvar_count = 0;
  p->line_defined = 0;
  p->last_line_defined = 0;
  p->constants = nullptr;
  p->code = nullptr;
  p->children = nullptr;
  p->lineinfo = nullptr;
  p->locvars = nullptr;
  p->upvalue_descs = nullptr;
  p->closure_cache = nullptr;
  p->source = nullptr;
  p->gray_link = nullptr;
  return p;
}

// Frees the arrays, not the objects they refer to. Each count must equal its array's allocated
// length.
void kezF_freeproto(kez_State *L, Prototype *p) {
  kezM_freearray(L, p->code, static_cast<size_t>(p->code_size));
  kezM_freearray(L, p->children, static_cast<size_t>(p->child_count));
  kezM_freearray(L, p->constants, static_cast<size_t>(p->constant_count));
  kezM_freearray(L, p->lineinfo, static_cast<size_t>(p->lineinfo_size));
  kezM_freearray(L, p->locvars, static_cast<size_t>(p->locvar_count));
  kezM_freearray(L, p->upvalue_descs, static_cast<size_t>(p->upvalue_desc_count));
  kezM_delete(L, p);
}

// n counts from 1 among the variables active at pc. With ranges 0-10, 2-5 and 6-10, n = 2 at pc 7
// gives the third. Stopping early relies on ascending start_pc.
const char *kezF_getlocalname(const Prototype *p, int n, int pc) {
  for (int i = 0; i < p->locvar_count && p->locvars[i].start_pc <= pc; i++) {
    if (pc >= p->locvars[i].end_pc) continue;  // not active at pc
    if (--n == 0) return string_chars(p->locvars[i].name);
  }
  return nullptr;
}
