// state.h - threads, call records and the state shared by the threads of one interpreter.
//
// A kez_State is one script thread: a value stack, a list of call records and the recovery
// point of its innermost protected run. All threads of an interpreter share one GlobalState,
// allocated in the same block as the main thread. Both records keep their fields in order;
// the collector, the call layer and the debug interface read them directly.
#ifndef KEZ_CORE_STATE_H
#define KEZ_CORE_STATE_H

#include "object.h"
#include "tagmethods.h"

struct ErrorJump;
struct GlobalState;

// Bits of CallFrame::call_status.
enum FrameStatus : u8 {
  FRAME_SAVED_ALLOWHOOK = 1 << 0,  // allow_hook as it was when a yieldable pcall began
  FRAME_SCRIPT = 1 << 1,           // running a script function
  FRAME_HOOKED = 1 << 2,           // running a debug hook
  FRAME_FRESH = 1 << 3,            // a fresh invocation of the interpreter loop
  FRAME_YIELDABLE_PCALL = 1 << 4,  // a protected call that may yield
  FRAME_TAIL_CALL = 1 << 5,        // the call was a tail call
  FRAME_HOOK_YIELD = 1 << 6,       // the last hook called yielded
  FRAME_LE_AS_LT = 1 << 7,         // computing <= through __lt
};

// One active call. Records form a doubly linked list hanging off the thread's base_frame and
// are reused, so the list may be longer than the call depth.
struct kez_CallFrame {
  Value *func;  // the called function's slot; results move down to here
  Value *top;   // highest slot the call may use
  kez_CallFrame *previous;
  kez_CallFrame *next;
  union {
    struct {
      Value *base;  // first register
      const Instruction *saved_pc;
    } script;
    struct {
      kez_KFunction continuation;
      ptrdiff_t old_error_handler;  // stack offset
      kez_KContext continuation_context;
    } host;
  } u;
  ptrdiff_t extra;       // a saved stack offset (func while suspended, a pcall's result slot)
  short wanted_results;  // KEZ_MULTIPLE_RESULTS for all
  u8 call_status;
};
using CallFrame = kez_CallFrame;

struct kez_State {
  GCHeader header;
  u16 frame_count;  // allocated records in the list (after base_frame and the inline ones)
  u8 status;
  Value *top;  // first free slot
  GlobalState *global;
  CallFrame *frame;  // the current call
  const Instruction *old_pc;
  Value *stack_last;  // last usable slot: stack + stack_size - EXTRA_STACK
  Value *stack;
  Upvalue *open_upvalues;  // highest stack slot first
  GCHeader *gray_link;
  kez_State *next_with_upvalues;  // itself when not in threads_with_upvalues
  ErrorJump *error_jump;          // innermost recovery point
  CallFrame base_frame;
  kez_Hook hook;
  ptrdiff_t error_handler;  // message handler of the current pcall (stack offset, 0 none)
  int stack_size;
  int base_hook_count;
  int hook_count;
  u16 non_yieldable_count;
  u16 host_call_depth;
  u8 hook_mask;
  u8 allow_hook;
  u16 resume_depth;  // host_call_depth as the running resume set it
};

struct StringTable {
  KString **buckets;  // heads of the chains through hash_next
  int count;          // interned strings
  int size;           // buckets, a power of two
};

// Collector states.
enum GCState : u8 {
  GC_STATE_PROPAGATE = 0,
  GC_STATE_ATOMIC = 1,
  GC_STATE_SWEEP_ALL = 2,
  GC_STATE_SWEEP_FINALIZABLE = 3,
  GC_STATE_SWEEP_TO_BE_FINALIZED = 4,
  GC_STATE_SWEEP_END = 5,
  GC_STATE_CALL_FINALIZERS = 6,
  GC_STATE_PAUSE = 7,
  GC_STATE_INSIDE_ATOMIC = 8,
};

enum GCKind : u8 { GC_KIND_NORMAL = 0, GC_KIND_EMERGENCY = 1 };

struct GlobalState {
  kez_Alloc allocator;
  void *allocator_data;
  SignedMem total_bytes;  // bytes in use minus gc_debt
  SignedMem gc_debt;      // bytes allocated and not yet paid for by the collector
  UnsignedMem gc_traversed;
  UnsignedMem gc_estimate;  // estimate of live bytes
  StringTable strings;
  Value registry;
  u32 seed;  // string-hash seed
  u8 current_white;
  u8 gc_state;
  u8 gc_kind;
  u8 gc_running;
  GCHeader *all_objects;
  GCHeader **sweep_position;
  GCHeader *finalizable;
  GCHeader *gray;
  GCHeader *gray_again;
  GCHeader *weak_values;
  GCHeader *ephemerons;
  GCHeader *all_weak;
  GCHeader *to_be_finalized;
  GCHeader *fixed;
  kez_State *threads_with_upvalues;
  u32 finalizers_per_step;
  int gc_pause;
  int gc_step_multiplier;
  kez_CFunction panic;
  kez_State *main_thread;
  const kez_Number *version;  // null until the interpreter is fully built
  KString *memory_error_message;
  KString *event_names[MM_COUNT];
  Table *type_metatables[KEZ_TYPE_COUNT];
  KString *api_string_cache[STRING_CACHE_ROWS][STRING_CACHE_WAYS];
  // The table and node of the last hash entry a traversal step returned: the next step,
  // given that key, starts there without hashing it (hashing a string key reads the string,
  // and the keys of a big table lie all over memory). Checked against the node before use,
  // so it needs no upkeep when the table changes or goes away.
  const Table *traversal_table;
  u32 traversal_node;
};

// Call records that come with every thread, right after base_frame in its list: a
// coroutine's body and the host function it yields from (or one call it makes) need no
// allocation of their own, so creating, running and finishing a small coroutine allocates
// only its thread and its stack.
inline constexpr int INLINE_FRAMES = 2;

// A thread's allocation: the host's pointer-sized extra space right before the thread, and
// its first call records after it.
struct ThreadBlock {
  void *extra_space;
  kez_State thread;
  CallFrame inline_frames[INLINE_FRAMES];
};
static_assert(offsetof(ThreadBlock, thread) == sizeof(void *),
              "kez_getextraspace finds the extra space right before the thread");

inline ThreadBlock *thread_block(kez_State *L) {
  return reinterpret_cast<ThreadBlock *>(reinterpret_cast<char *>(L) - offsetof(ThreadBlock, thread));
}

// Bytes in use, as the host's allocator sees them.
inline SignedMem total_bytes_in_use(const GlobalState *g) { return g->total_bytes + g->gc_debt; }

inline bool is_script_frame(const CallFrame *frame) { return (frame->call_status & FRAME_SCRIPT) != 0; }

// Sets the debt while keeping total_bytes + gc_debt unchanged.
void kezE_setdebt(GlobalState *g, SignedMem debt);

// The thread's last inline call record (the last one that is never freed).
inline CallFrame *last_inline_frame(kez_State *L) {
  return &thread_block(L)->inline_frames[INLINE_FRAMES - 1];
}

// Appends a new call record after the current one and returns it.
CallFrame *kezE_extendCI(kez_State *L);
// Frees every record after the current frame, or every other one; the inline records stay.
void kezE_freeCI(kez_State *L);
void kezE_shrinkCI(kez_State *L);

// Frees a thread object (the collector calls it).
void kezE_freethread(kez_State *L, kez_State *thread);

#endif
