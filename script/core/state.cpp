// state.cpp - creating and closing interpreters, threads and call records.
#include "state.h"

#include <cstring>
#include <ctime>

#include "calls.h"
#include "compiler/lexer.h"
#include "func.h"
#include "gc.h"
#include "memory.h"
#include "strings.h"
#include "table.h"
#include "tagmethods.h"

namespace {

const kez_Number version_number = KEZ_VERSION_NUM;

// The interpreter's first block: the main thread (with its extra space) and the shared state.
struct StateBlock {
  ThreadBlock main;
  GlobalState global;
};

StateBlock *state_block(kez_State *main_thread) {
  return reinterpret_cast<StateBlock *>(thread_block(main_thread));
}

// The string-hash seed mixes addresses that differ between runs (the state, a local, static
// data and code) with the time, so hash collisions cannot be planned from outside.
u32 make_seed(kez_State *L) {
  u32 h = static_cast<u32>(std::time(nullptr));
  const void *parts[4] = {L, &h, &kezO_nilobject_, reinterpret_cast<const void *>(&kez_newstate)};
  char buffer[sizeof parts];
  std::memcpy(buffer, parts, sizeof parts);
  return kezS_hash(buffer, sizeof buffer, h);
}

// The fields of a thread that do not depend on its creator.
void preinit_thread(kez_State *L, GlobalState *g) {
  L->global = g;
  L->stack = nullptr;
  L->frame_count = 0;
  L->stack_size = 0;
  L->next_with_upvalues = L;  // not in threads_with_upvalues
  L->error_jump = nullptr;
  L->frame = &L->base_frame;
  L->hook = nullptr;
  L->hook_mask = 0;
  L->base_hook_count = 0;
  L->allow_hook = 1;
  L->hook_count = L->base_hook_count;
  L->open_upvalues = nullptr;
  L->non_yieldable_count = 1;
  L->host_call_depth = 0;
  L->resume_depth = 0;
  L->status = KEZ_STATUS_OK;
  L->error_handler = 0;
  L->old_pc = nullptr;
  L->gray_link = nullptr;
  L->top = nullptr;
  L->stack_last = nullptr;
}

// Chains the inline call records after base_frame, in order, with nothing after them.
void link_inline_frames(kez_State *L) {
  CallFrame *previous = &L->base_frame;
  for (CallFrame &frame : thread_block(L)->inline_frames) {
    previous->next = &frame;
    frame.previous = previous;
    previous = &frame;
  }
  previous->next = nullptr;
}

// Builds the stack of thread L1, allocated through L, with the base frame whose nil "function"
// slot sits at the bottom.
void init_stack(kez_State *L1, kez_State *L) {
  L1->stack = kezM_newvector<Value>(L, BASIC_STACK_SIZE);
  L1->stack_size = BASIC_STACK_SIZE;
  for (int i = 0; i < BASIC_STACK_SIZE; i++) set_nil(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + L1->stack_size - EXTRA_STACK;
  CallFrame *frame = &L1->base_frame;
  frame->previous = nullptr;
  link_inline_frames(L1);
  frame->call_status = 0;
  frame->func = L1->top;
  set_nil(L1->top++);
  frame->top = L1->top + KEZ_MIN_STACK;
  L1->frame = frame;
}

// The record after which freeing may start: the inline records always stay, and they come
// first in the list, so this is the current frame or, while that is base_frame or an inline
// record itself, the last inline record.
CallFrame *first_freeable_after(kez_State *L) {
  CallFrame *frame = L->frame;
  CallFrame *inline_frames = thread_block(L)->inline_frames;
  bool at_list_head =
      frame == &L->base_frame || (frame >= inline_frames && frame < inline_frames + INLINE_FRAMES);
  return at_list_head ? last_inline_frame(L) : frame;
}

void free_stack(kez_State *L) {
  if (L->stack == nullptr) return;  // the stack was never built
  L->frame = &L->base_frame;
  kezE_freeCI(L);
  kezM_freearray(L, L->stack, static_cast<size_t>(L->stack_size));
}

// The registry holds the main thread at REGISTRY_MAIN_THREAD and the globals table at
// REGISTRY_GLOBALS, in an array part of two slots.
void init_registry(kez_State *L, GlobalState *g) {
  Table *registry = kezH_new(L);
  set_object(&g->registry, registry);
  kezH_resize(L, registry, 2, 0);
  Value v;
  set_thread(&v, L);
  kezH_setint(L, registry, KEZ_REGISTRY_MAIN_THREAD, &v);
  set_object(&v, kezH_new(L));
  kezH_setint(L, registry, KEZ_REGISTRY_GLOBALS, &v);
}

// The parts of a new interpreter that allocate, run in protected mode so a memory error
// leaves a state that close_state can take apart.
void f_newstate(kez_State *L, void *) {
  GlobalState *g = L->global;
  init_stack(L, L);
  init_registry(L, g);
  kezS_init(L);
  kezT_init(L);
  kezX_init(L);  // the lexer's reserved words
  g->gc_running = 1;
  g->version = &version_number;
}

void close_state(kez_State *L) {
  GlobalState *g = L->global;
  kezF_close(L, L->stack);  // cells outlive their threads only until this point
  kezC_freeallobjects(L);
  kezM_freearray(L, g->strings.buckets, static_cast<size_t>(g->strings.size));
  free_stack(L);
  g->allocator(g->allocator_data, state_block(L), sizeof(StateBlock), 0);
}

void init_global(GlobalState *g, kez_State *L, kez_Alloc allocator, void *allocator_data) {
  g->allocator = allocator;
  g->allocator_data = allocator_data;
  g->main_thread = L;
  g->seed = make_seed(L);
  g->gc_running = 0;
  g->gc_estimate = 0;
  g->gc_traversed = 0;
  g->strings = StringTable{nullptr, 0, 0};
  set_nil(&g->registry);
  g->panic = nullptr;
  g->version = nullptr;
  g->current_white = MARK_WHITE0;
  g->gc_state = GC_STATE_PAUSE;
  g->gc_kind = GC_KIND_NORMAL;
  g->all_objects = g->finalizable = g->to_be_finalized = g->fixed = nullptr;
  g->gray = g->gray_again = g->weak_values = g->ephemerons = g->all_weak = nullptr;
  g->sweep_position = nullptr;
  g->threads_with_upvalues = nullptr;
  g->total_bytes = static_cast<SignedMem>(sizeof(StateBlock));
  g->gc_debt = 0;
  g->finalizers_per_step = 0;
  g->gc_pause = 200;
  g->gc_step_multiplier = 200;
  g->memory_error_message = nullptr;
  for (KString *&name : g->event_names) name = nullptr;
  for (Table *&mt : g->type_metatables) mt = nullptr;
  for (auto &row : g->api_string_cache)
    for (KString *&entry : row) entry = nullptr;
  g->traversal_table = nullptr;
  g->traversal_node = 0;
}

}  // namespace

void kezE_setdebt(GlobalState *g, SignedMem debt) {
  SignedMem total = total_bytes_in_use(g);
  if (debt < total - MAX_SIGNED_MEM) debt = total - MAX_SIGNED_MEM;  // keeps total_bytes in range
  g->total_bytes = total - debt;
  g->gc_debt = debt;
}

CallFrame *kezE_extendCI(kez_State *L) {
  CallFrame *frame = kezM_new<CallFrame>(L);
  L->frame->next = frame;
  frame->previous = L->frame;
  frame->next = nullptr;
  L->frame_count++;
  return frame;
}

void kezE_freeCI(kez_State *L) {
  CallFrame *last_kept = first_freeable_after(L);
  CallFrame *frame = last_kept->next;
  last_kept->next = nullptr;
  while (frame) {
    CallFrame *next = frame->next;
    kezM_delete(L, frame);
    L->frame_count--;
    frame = next;
  }
}

void kezE_shrinkCI(kez_State *L) {
  CallFrame *frame = first_freeable_after(L);
  CallFrame *second;
  while (frame->next && (second = frame->next->next) != nullptr) {
    kezM_delete(L, frame->next);
    L->frame_count--;
    frame->next = second;
    second->previous = frame;
    frame = second;
  }
}

void kezE_freethread(kez_State *L, kez_State *thread) {
  kezF_close(thread, thread->stack);
  free_stack(thread);
  kezM_delete(L, thread_block(thread));
}

KEZ_API kez_State *kez_newstate(kez_Alloc allocator, void *allocator_data) {
  void *block = allocator(allocator_data, nullptr, KEZ_TYPE_THREAD, sizeof(StateBlock));
  if (block == nullptr) return nullptr;
  StateBlock *sb = static_cast<StateBlock *>(block);
  kez_State *L = &sb->main.thread;
  GlobalState *g = &sb->global;
  L->header.next = nullptr;
  L->header.tag = object_tag(TAG_THREAD);
  g->current_white = MARK_WHITE0;
  L->header.marked = current_white(g);
  preinit_thread(L, g);
  init_global(g, L, allocator, allocator_data);
  if (kezD_rawrunprotected(L, f_newstate, nullptr) != KEZ_STATUS_OK) {
    close_state(L);
    return nullptr;
  }
  return L;
}

KEZ_API kez_State *kez_newthread(kez_State *L) {
  GlobalState *g = L->global;
  kezC_checkGC(L);
  ThreadBlock *block =
      static_cast<ThreadBlock *>(kezM_newobject(L, KEZ_TYPE_THREAD, sizeof(ThreadBlock)));
  kez_State *L1 = &block->thread;
  L1->header.marked = current_white(g);
  L1->header.tag = object_tag(TAG_THREAD);
  L1->header.next = g->all_objects;
  g->all_objects = to_gc(L1);
  set_thread(L->top, L1);  // anchored on L's stack before anything else can allocate
  L->top++;
  preinit_thread(L1, g);
  L1->hook_mask = L->hook_mask;
  L1->base_hook_count = L->base_hook_count;
  L1->hook = L->hook;
  L1->hook_count = L1->base_hook_count;
  std::memcpy(kez_getextraspace(L1), kez_getextraspace(g->main_thread), sizeof(void *));
  init_stack(L1, L);
  return L1;
}

KEZ_API void kez_close(kez_State *L) { close_state(L->global->main_thread); }

KEZ_API const kez_Number *kez_version(kez_State *L) {
  return L ? L->global->version : &version_number;
}
