// gc.cpp - object creation, freeing by kind, and the collector's entry points.
//
// The entry points keep their contracts while the collector has no marking: without marking
// nothing can be proven unreachable, so a "cycle" frees nothing, counts every byte in use as
// live and schedules the next cycle from there, exactly as the end of a real cycle does.
#include "gc.h"

#include "func.h"
#include "memory.h"
#include "strings.h"
#include "table.h"

namespace {

// Schedules the next cycle for when memory in use reaches gc_pause percent of the estimate.
void set_pause(GlobalState *g) {
  SignedMem estimate = static_cast<SignedMem>(g->gc_estimate) / GC_PAUSE_SCALE;
  SignedMem threshold = (g->gc_pause < MAX_SIGNED_MEM / (estimate > 0 ? estimate : 1))
                            ? estimate * g->gc_pause
                            : MAX_SIGNED_MEM;
  kezE_setdebt(g, total_bytes_in_use(g) - threshold);
}

// A cycle in which everything survives.
void finish_cycle(GlobalState *g) {
  g->gc_estimate = static_cast<UnsignedMem>(total_bytes_in_use(g));
  set_pause(g);
}

void free_object(kez_State *L, GCHeader *o) {
  switch (o->tag) {
    case object_tag(TAG_SHORT_STRING): {
      KString *ts = gc_as<KString>(o);
      kezS_remove(L, ts);
      kezM_free(L, ts, string_object_size(ts->short_length));
      break;
    }
    case object_tag(TAG_LONG_STRING): {
      KString *ts = gc_as<KString>(o);
      kezM_free(L, ts, string_object_size(ts->u.long_length));
      break;
    }
    case object_tag(TAG_USERDATA): {
      Userdata *u = gc_as<Userdata>(o);
      kezM_free(L, u, userdata_object_size(u->length));
      break;
    }
    case object_tag(TAG_THREAD): kezE_freethread(L, gc_as<kez_State>(o)); break;
    case object_tag(TAG_TABLE): kezH_free(L, gc_as<Table>(o)); break;
    case object_tag(TAG_SCRIPT_CLOSURE): {
      ScriptClosure *cl = gc_as<ScriptClosure>(o);
      for (int i = 0; i < cl->upvalue_count; i++)
        if (cl->upvalues[i]) kezC_upvdeccount(L, cl->upvalues[i]);
      kezM_free(L, cl, script_closure_size(cl->upvalue_count));
      break;
    }
    case object_tag(TAG_HOST_CLOSURE): {
      HostClosure *cl = gc_as<HostClosure>(o);
      kezM_free(L, cl, host_closure_size(cl->upvalue_count));
      break;
    }
    case OBJECT_TAG_PROTO: kezF_freeproto(L, gc_as<Prototype>(o)); break;
  }
}

void free_list(kez_State *L, GCHeader **list) {
  while (GCHeader *o = *list) {
    *list = o->next;
    free_object(L, o);
  }
}

}  // namespace

GCHeader *kezC_newobj(kez_State *L, int tag, size_t size) {
  GlobalState *g = L->global;
  GCHeader *o = static_cast<GCHeader *>(kezM_newobject(L, tag & TYPE_MASK, size));
  o->tag = static_cast<u8>(tag);
  o->marked = current_white(g);
  o->next = g->all_objects;
  g->all_objects = o;
  return o;
}

void kezC_fix(kez_State *L, GCHeader *o) {
  GlobalState *g = L->global;
  o->marked &= static_cast<u8>(~MARK_WHITES);  // gray for ever
  g->all_objects = o->next;
  o->next = g->fixed;
  g->fixed = o;
}

void kezC_step(kez_State *L) {
  GlobalState *g = L->global;
  if (!g->gc_running) {
    kezE_setdebt(g, GC_STOPPED_DEBT);
    return;
  }
  finish_cycle(g);
}

void kezC_fullgc(kez_State *L, int emergency) {
  GlobalState *g = L->global;
  if (emergency) g->gc_kind = GC_KIND_EMERGENCY;
  finish_cycle(g);
  g->gc_kind = GC_KIND_NORMAL;
}

void kezC_freeallobjects(kez_State *L) {
  GlobalState *g = L->global;
  g->current_white = MARK_WHITES;  // every object counts as dead from here on
  g->gc_kind = GC_KIND_NORMAL;
  free_list(L, &g->finalizable);
  free_list(L, &g->all_objects);
  free_list(L, &g->fixed);
}

// The marking collector makes the barriers act; while nothing is ever marked black, no store
// can break the invariant and a barrier has nothing to do.
void kezC_barrier_(kez_State *, GCHeader *, GCHeader *) {}
void kezC_barrierback_(kez_State *, Table *) {}
void kezC_upvalbarrier_(kez_State *, Upvalue *) {}

void kezC_upvdeccount(kez_State *L, Upvalue *uv) {
  uv->refcount--;
  // An open cell with no references is freed when its level is closed.
  if (uv->refcount == 0 && !upvalue_is_open(uv)) kezM_delete(L, uv);
}
