// The value stack and the host API of this layer: growth with pointer fix-up, overflow,
// call records, threads, indices, type queries, conversions and pushes.
#include <cmath>

#include "core/vmops.h"
#include "core_fixture.h"

namespace {

// Its address alone matters: it gives the type queries a function value to look at, and nothing
// here calls it.
int dummy_function(kez_State *) { return 0; }

// Growing moves top, every call record's func, top and (script frames) base, and the open
// upvalue cells to the same slots of the new block, with the values intact.
TEST(growth_moves_every_stack_pointer) {
  TestState s;
  kez_State *L = s.L;
  // Slot 0 belongs to the base frame's function, so integer i lands in slot 1 + i and top ends at
  // slot 11.
  for (int i = 0; i < 10; i++) kez_pushinteger(L, i);
  // The two records are filled in by hand. The status decides whether a record has a base to move:
  // 0 marks the host frame, FRAME_SCRIPT the one whose u.script.base must follow the stack.
  CallFrame *host = kezD_enterframe(L);
  host->func = L->stack + 3;
  host->top = L->stack + 8;
  host->call_status = 0;
  L->frame = host;
  CallFrame *script = kezD_enterframe(L);
  script->func = L->stack + 5;
  script->top = L->stack + 11;
  script->u.script.base = L->stack + 6;
  script->call_status = FRAME_SCRIPT;
  L->frame = script;
  // An open cell points into the stack itself, here at slot 7, which holds 7 - 1 = 6. Reading that
  // 6 after the growth shows that the cell points into the new block.
  Upvalue cell;
  cell.value_ptr = L->stack + 7;
  cell.u.open.open_next = nullptr;
  L->open_upvalues = &cell;

  kezD_growstack(L, 100);
  // The new size must cover the 11 slots in use, the 100 requested and the reserve of EXTRA_STACK
  // slots that lies beyond stack_last.
  CHECK(L->stack_size >= 11 + 100 + EXTRA_STACK);
  CHECK(L->stack_last == L->stack + L->stack_size - EXTRA_STACK);
  CHECK(L->top - L->stack == 11);
  CHECK(script->func - L->stack == 5 && script->top - L->stack == 11);
  CHECK(script->u.script.base - L->stack == 6);
  CHECK(host->func - L->stack == 3 && host->top - L->stack == 8);
  CHECK(L->base_frame.func == L->stack && L->base_frame.top == L->stack + 1 + KEZ_MIN_STACK);
  CHECK(cell.value_ptr == L->stack + 7 && as_integer(cell.value_ptr) == 6);
  for (int i = 0; i < 10; i++) CHECK(as_integer(L->stack + 1 + i) == i);
  // Slots above the old top must hold nil, not whatever the new block contained.
  for (int i = 11; i < L->stack_size; i++) CHECK(is_nil(L->stack + i));

  int size = L->stack_size;
  kezD_growstack(L, 1);  // a small request doubles
  CHECK_EQ(L->stack_size, 2 * size);

  // The cell is a local of this test and goes away before the state closes, so the state must not
  // still point to it. The hand-made frames are left as well.
  L->open_upvalues = nullptr;
  L->frame = &L->base_frame;
}

TEST(overflow_reports_then_refuses) {
  TestState s;
  kez_State *L = s.L;
  // Any slots already in use plus KEZ_MAX_STACK more exceed the limit. The error still enlarges
  // the stack, to ERROR_STACK_SIZE, which leaves room for handling it.
  int status = run_protected(L, [](kez_State *L) { kezD_growstack(L, KEZ_MAX_STACK); });
  CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(top_text(L), "stack overflow");
  CHECK_EQ(L->stack_size, ERROR_STACK_SIZE);
  // The stack is now at its error size, so even one more slot is refused, and with the handler
  // status instead of a second overflow message.
  status = run_protected(L, [](kez_State *L) { kezD_growstack(L, 1); });
  CHECK_EQ(status, KEZ_STATUS_HANDLER_ERROR);
  kezD_seterrorobj(L, status, L->top);
  CHECK_STREQ(top_text(L), "error in error handling");
}

TEST(checkstack) {
  TestState s;
  kez_State *L = s.L;
  int size = L->stack_size;
  CHECK_EQ(kez_checkstack(L, KEZ_MAX_STACK), 0);  // refused without growing
  CHECK_EQ(L->stack_size, size);
  CHECK_EQ(kez_checkstack(L, 10), 1);
  CHECK_EQ(L->stack_size, size);  // there was room
  CHECK_EQ(kez_checkstack(L, 300), 1);
  CHECK(L->stack_last - L->top >= 300);
  // Room in the block is not enough: the running frame's own limit must rise too, since it bounds
  // what a host function may push.
  CHECK(L->frame->top >= L->top + 300);
  // The next request and those after it fail, so a repeated attempt at the allocation cannot
  // succeed either.
  s.log.fail_at = s.log.requests + 1;
  s.log.fail_onwards = true;
  CHECK_EQ(kez_checkstack(L, 5000), 0);  // a memory error is reported as failure
  s.log.fail_at = 0;
  CHECK_EQ(kez_gettop(L), 0);
}

// The thread's inline records come first and always stay; the allocated ones after them are
// halved or freed.
TEST(call_records) {
  TestState s;
  kez_State *L = s.L;
  // Each call moves on to the following record. The inline ones are used up first, and frame_count
  // counts just the allocated ones after them.
  for (int i = 0; i < 8; i++) kezD_enterframe(L);
  CHECK_EQ(L->frame_count, 8 - INLINE_FRAMES);
  // Records after the current frame are idle, so going back to the base frame makes the whole
  // chain eligible for shrinking.
  L->frame = &L->base_frame;
  kezE_shrinkCI(L);  // every other idle record goes
  CHECK_EQ(L->frame_count, 3);
  int linked = 0;
  // Removing a record from the middle must repair both directions of the list, so the walk
  // compares each back link with the record it came from.
  for (CallFrame *f = L->base_frame.next, *previous = &L->base_frame; f; previous = f, f = f->next) {
    CHECK(f->previous == previous);
    linked++;
  }
  CHECK_EQ(linked, INLINE_FRAMES + 3);
  // An odd count rounds up: of 3 allocated records one is freed and 2 stay.
  kezE_shrinkCI(L);
  CHECK_EQ(L->frame_count, 2);
  kezE_freeCI(L);
  CHECK_EQ(L->frame_count, 0);
  CHECK(L->base_frame.next == &thread_block(L)->inline_frames[0]);
  // The last inline record must end the chain, or its next would still point to freed memory.
  CHECK(last_inline_frame(L)->next == nullptr);
}

void test_hook(kez_State *, kez_Debug *) {}

TEST(new_threads) {
  TestState s;
  kez_State *L = s.L;
  *static_cast<void **>(kez_getextraspace(L)) = &s;
  L->hook = test_hook;
  L->hook_mask = KEZ_MASK_COUNT;
  L->base_hook_count = 7;
  // Different from the base count of 7, so the check below can tell a counter restarted at 7 from
  // one copied as 2.
  L->hook_count = 2;
  kez_State *L1 = kez_newthread(L);
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_THREAD);
  CHECK(as_thread(L->top - 1) == L1);
  CHECK(L1->global == L->global && L1 != L);
  CHECK(L1->hook == test_hook && L1->hook_mask == KEZ_MASK_COUNT);
  CHECK(L1->base_hook_count == 7 && L1->hook_count == 7);
  CHECK(*static_cast<void **>(kez_getextraspace(L1)) == &s);
  CHECK_EQ(L1->stack_size, BASIC_STACK_SIZE);
  CHECK(L1->top == L1->stack + 1 && kez_gettop(L1) == 0);
  CHECK_EQ(kez_status(L1), KEZ_STATUS_OK);
  kez_pushinteger(L1, 5);  // the new thread has a stack of its own
  CHECK_EQ(kez_tointegerx(L1, 1, nullptr), 5);
  L->hook = nullptr;
  L->hook_mask = 0;
}

TEST(indices_and_the_top) {
  TestState s;
  kez_State *L = s.L;
  kez_pushinteger(L, 1);
  kez_pushinteger(L, 2);
  kez_pushinteger(L, 3);
  CHECK_EQ(kez_gettop(L), 3);
  CHECK_EQ(kez_absindex(L, -1), 3);
  CHECK_EQ(kez_absindex(L, 2), 2);
  CHECK_EQ(kez_absindex(L, KEZ_REGISTRY_INDEX), KEZ_REGISTRY_INDEX);
  kez_pushvalue(L, 1);
  CHECK_EQ(kez_tointegerx(L, -1, nullptr), 1);
  // A negative argument names the element that becomes the new top: with 4 values, -2 is index 3.
  kez_settop(L, -2);  // pops one
  CHECK_EQ(kez_gettop(L), 3);
  kez_settop(L, 6);  // fills with nil
  CHECK_EQ(kez_gettop(L), 6);
  CHECK_EQ(kez_type(L, 6), KEZ_TYPE_NIL);
  CHECK_EQ(kez_type(L, 7), KEZ_TYPE_NONE);  // beyond the top: absent
  CHECK_EQ(kez_toboolean(L, 7), 0);
  CHECK(kez_type(L, KEZ_REGISTRY_INDEX) != KEZ_TYPE_NONE);  // a pseudo-index, always present
  CHECK_EQ(kez_type(L, kez_upvalueindex(1)), KEZ_TYPE_NONE);  // no host closure runs
  kez_settop(L, 0);
  CHECK_EQ(kez_gettop(L), 0);
}

TEST(type_queries_and_conversions) {
  TestState s;
  kez_State *L = s.L;
  int marker = 0;
  kez_pushnil(L);                                  // 1
  kez_pushboolean(L, 5);                           // 2
  kez_pushlightuserdata(L, &marker);               // 3
  kez_pushnumber(L, 2.5);                          // 4
  kez_pushinteger(L, 10);                          // 5
  kez_pushstring(L, " 0x10 ");                     // 6
  // The length of 4 includes the zero byte, so the text is not a numeral although "3.0" alone
  // would be one.
  kez_pushlstring(L, "3.0\0", 4);                  // 7: an embedded zero
  kez_pushstring(L, "text");                       // 8
  kez_pushnumber(L, 4.0);                          // 9
  set_light_host_function(L->top++, dummy_function);  // 10
  const int types[] = {KEZ_TYPE_NIL,    KEZ_TYPE_BOOLEAN, KEZ_TYPE_LIGHTUSERDATA,
                       KEZ_TYPE_NUMBER, KEZ_TYPE_NUMBER,  KEZ_TYPE_STRING,
                       KEZ_TYPE_STRING, KEZ_TYPE_STRING,  KEZ_TYPE_NUMBER,
                       KEZ_TYPE_FUNCTION};
  for (int i = 0; i < 10; i++) CHECK_MSG(kez_type(L, i + 1) == types[i], "index %d", i + 1);
  CHECK_STREQ(kez_typename(L, kez_type(L, 3)), "userdata");
  CHECK_STREQ(kez_typename(L, KEZ_TYPE_NONE), "no value");
  CHECK_STREQ(kez_typename(L, KEZ_TYPE_THREAD), "thread");
  CHECK_EQ(kez_toboolean(L, 1), 0);
  CHECK_EQ(kez_toboolean(L, 2), 1);
  CHECK(kez_touserdata(L, 3) == &marker);
  CHECK(kez_touserdata(L, 4) == nullptr);

  CHECK(kez_isnumber(L, 6) && !kez_isnumber(L, 7) && !kez_isnumber(L, 8));
  CHECK(kez_isstring(L, 5) && kez_isstring(L, 6) && !kez_isstring(L, 2));
  // This asks for the stored type and converts nothing: " 0x10 " is no integer here, yet
  // kez_tointegerx below turns it into 16.
  CHECK(kez_isinteger(L, 5) && !kez_isinteger(L, 4) && !kez_isinteger(L, 6));
  // Starts at neither 0 nor 1, so the first check proves that the call wrote it.
  int ok = -1;
  CHECK(kez_tonumberx(L, 6, &ok) == 16.0 && ok == 1);
  CHECK(kez_tonumberx(L, 8, &ok) == 0 && ok == 0);
  CHECK(kez_tointegerx(L, 4, &ok) == 0 && ok == 0);  // 2.5 is not integral
  CHECK(kez_tointegerx(L, 9, &ok) == 4 && ok == 1);
  CHECK(kez_tointegerx(L, 6, &ok) == 16 && ok == 1);

  size_t len = 99;
  CHECK(kez_tolstring(L, 2, &len) == nullptr && len == 0);
  // The conversion replaces the number in slot 5 by a string, so the checks that need an integer
  // there must come earlier.
  CHECK_STREQ(kez_tolstring(L, 5, &len), "10");  // converted in place
  CHECK(len == 2 && kez_type(L, 5) == KEZ_TYPE_STRING);
  CHECK_STREQ(kez_tolstring(L, 9, nullptr), "4.0");
  CHECK(kez_tolstring(L, 7, &len) != nullptr && len == 4);
}

TEST(raw_equality) {
  TestState s;
  kez_State *L = s.L;
  kez_pushinteger(L, 1);                      // 1
  kez_pushnumber(L, 1.0);                     // 2
  kez_pushstring(L, "1");                     // 3
  kez_pushstring(L, "a string of more than forty bytes, so long");  // 4
  kez_pushstring(L, "a string of more than forty bytes, so long");  // 5
  kez_pushnumber(L, std::nan(""));            // 6
  kez_newuserdata(L, 4);                      // 7
  kez_newuserdata(L, 4);                      // 8
  CHECK(kez_rawequal(L, 1, 2));
  CHECK(!kez_rawequal(L, 1, 3));
  // At 42 bytes these are too long to be interned, so they are two objects and must be compared by
  // content.
  CHECK(kez_rawequal(L, 4, 5));
  CHECK(!kez_rawequal(L, 6, 6));  // NaN equals nothing
  CHECK(kez_rawequal(L, 7, 7) && !kez_rawequal(L, 7, 8));
  CHECK(!kez_rawequal(L, 1, 20));  // an absent index is never equal
  // The values are 2^53 and 2^53 + 1. Converting the integer to a double would round it to 2^53
  // and make them look equal, so the comparison has to be exact.
  Value big_float, big_integer;
  set_float(&big_float, 9007199254740992.0);
  set_integer(&big_integer, 9007199254740993LL);
  CHECK(!kezV_equalobj(nullptr, &big_float, &big_integer));
}

TEST(string_to_number_and_pushes) {
  TestState s;
  kez_State *L = s.L;
  // The result is the length read including the terminator, 4 + 1 = 5 for "0x20", which leaves 0
  // free to mean failure.
  CHECK_EQ(kez_stringtonumber(L, "0x20"), 5u);
  CHECK(kez_isinteger(L, -1) && kez_tointegerx(L, -1, nullptr) == 32);
  CHECK_EQ(kez_stringtonumber(L, "1e"), 0u);
  CHECK_EQ(kez_gettop(L), 1);  // nothing pushed on failure
  CHECK(kez_pushstring(L, nullptr) == nullptr && kez_type(L, -1) == KEZ_TYPE_NIL);
  const char *empty = kez_pushlstring(L, nullptr, 0);
  CHECK(empty != nullptr && *empty == '\0');
  const char *copy = kez_pushlstring(L, "abcdef", 3);
  CHECK_STREQ(copy, "abc");
  CHECK(kez_pushstring(L, "abc") == copy);  // interned: the same characters
}

}  // namespace

HARNESS_MAIN()
