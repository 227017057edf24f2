// tagmethods.h - metamethod events and the routines that call metamethods.
//
// The order of the events matters twice: the first six (MM_INDEX to MM_EQ) have bits in a
// metatable's absence cache, and MM_ADD to MM_BNOT follow the KEZ_ARITH_* operators, so that
// operator op has event MM_ADD + op.
#ifndef KEZ_CORE_TAGMETHODS_H
#define KEZ_CORE_TAGMETHODS_H

#include "object.h"
#include "table.h"

#define KEZ_META_EVENTS(X) \
  X(MM_INDEX, "__index")   \
  X(MM_NEWINDEX, "__newindex") \
  X(MM_GC, "__gc")         \
  X(MM_MODE, "__mode")     \
  X(MM_LEN, "__len")       \
  X(MM_EQ, "__eq")         \
  X(MM_ADD, "__add")       \
  X(MM_SUB, "__sub")       \
  X(MM_MUL, "__mul")       \
  X(MM_MOD, "__mod")       \
  X(MM_POW, "__pow")       \
  X(MM_DIV, "__div")       \
  X(MM_IDIV, "__idiv")     \
  X(MM_BAND, "__band")     \
  X(MM_BOR, "__bor")       \
  X(MM_BXOR, "__bxor")     \
  X(MM_SHL, "__shl")       \
  X(MM_SHR, "__shr")       \
  X(MM_UNM, "__unm")       \
  X(MM_BNOT, "__bnot")     \
  X(MM_LT, "__lt")         \
  X(MM_LE, "__le")         \
  X(MM_CONCAT, "__concat") \
  X(MM_CALL, "__call")

enum MetaEvent : int {
#define KEZ_DEFINE_EVENT(event, name) event,
  KEZ_META_EVENTS(KEZ_DEFINE_EVENT)
#undef KEZ_DEFINE_EVENT
  MM_COUNT
};

static_assert(MM_COUNT == 24, "24 events");
static_assert(MM_ADD + KEZ_ARITH_SUB == MM_SUB && MM_ADD + KEZ_ARITH_MOD == MM_MOD &&
              MM_ADD + KEZ_ARITH_DIV == MM_DIV && MM_ADD + KEZ_ARITH_SHR == MM_SHR &&
              MM_ADD + KEZ_ARITH_BNOT == MM_BNOT,
              "arithmetic events follow the operator codes");

extern const char *const kezT_eventname[MM_COUNT];

// Creates the interned, fixed event names in event_names.
void kezT_init(kez_State *L);

// Raw lookup of an event that has an absence bit (MM_INDEX to MM_EQ) in a metatable; a miss
// sets the event's bit in absent_events and gives null.
inline const Value *kezT_gettm(Table *events, MetaEvent event, KString *name) {
  const Value *tm = kezH_getshortstr(events, name);
  if (is_nil(tm)) {
    events->absent_events |= static_cast<u8>(1u << event);
    return nullptr;
  }
  return tm;
}

// The fast access to those events: no metatable, or a set absence bit, answers at once.
inline const Value *kezT_fasttm(Table *metatable, MetaEvent event, KString *name) {
  if (metatable == nullptr || (metatable->absent_events & (1u << event)) != 0) return nullptr;
  return kezT_gettm(metatable, event, name);
}

// The metatable of any value (a table's or full userdata's own, else its type's), or null.
Table *kezT_getmetatable(kez_State *L, const Value *o);

// The metamethod of any value (without the cache); &kezO_nilobject_ when it has none.
const Value *kezT_gettmbyobj(kez_State *L, const Value *o, MetaEvent event);

// The type name of a value for messages: the "__name" field of a table's or full userdata's
// metatable when that is a string, else the basic type name.
const char *kezT_objtypename(kez_State *L, const Value *o);

// Calls the metamethod f with (p1, p2) and stores its one result into the stack slot p3
// (has_result 1), or with (p1, p2, p3) and no result (has_result 0).
void kezT_callTM(kez_State *L, const Value *f, const Value *p1, const Value *p2, Value *p3,
                 int has_result);

// Calls the binary metamethod of p1, else of p2, for the event with the result into result;
// returns 0 when neither operand has one.
int kezT_callbinTM(kez_State *L, const Value *p1, const Value *p2, Value *result, MetaEvent event);

// As kezT_callbinTM, raising the operation's error when there is no metamethod.
void kezT_trybinTM(kez_State *L, const Value *p1, const Value *p2, Value *result, MetaEvent event);

// The truth (1 or 0) of the order metamethod of p1, else of p2, called with (p1, p2); -1
// when neither has one. The result is left in the slot at the stack top.
int kezT_callorderTM(kez_State *L, const Value *p1, const Value *p2, MetaEvent event);

#endif
