// Metamethods: the event names, lookup by value and by metatable with the absence cache, type
// names for messages, and calling binary and order metamethods.
#include <string>

#include "core/table.h"
#include "core/tagmethods.h"
#include "core_fixture.h"

namespace {

KString *event_name(kez_State *L, MetaEvent e) { return L->global->event_names[e]; }

// A raw store of a field, with the cache reset that every store adding a string key makes.
void set_field(kez_State *L, Table *t, const char *name, const Value &v) {
  Value key;
  set_string(&key, kezS_new(L, name));
  copy_value(kezH_set(L, t, &key), &v);
  t->absent_events = 0;
}

Value function_value(kez_CFunction f) {
  Value v;
  set_light_host_function(&v, f);
  return v;
}

Value table_value(Table *t) {
  Value v;
  set_object(&v, t);
  return v;
}

// Host functions used as metamethods. They see their arguments right above their function
// slot and return values pushed at the top.
Value *argument(kez_State *L, int i) { return L->frame->func + i; }

int recorded_count;
Value recorded[3];
int record_arguments(kez_State *L) {
  recorded_count = static_cast<int>(L->top - (L->frame->func + 1));
  for (int i = 0; i < recorded_count && i < 3; i++) recorded[i] = *argument(L, i + 1);
  set_integer(L->top++, 100);
  return 1;
}

int return_nil(kez_State *L) {
  set_nil(L->top++);
  return 1;
}

int return_zero(kez_State *L) {
  set_integer(L->top++, 0);  // 0 is true
  return 1;
}

// Sum of two integer operands, whichever of them is the table.
int add_integers(kez_State *L) {
  kez_Integer sum = 0;
  for (int i = 1; i <= 2; i++)
    if (is_integer(argument(L, i))) sum += as_integer(argument(L, i));
  set_integer(L->top++, sum);
  return 1;
}


}  // namespace

TEST(event_names_are_interned_and_fixed) {
  TestState s;
  kez_State *L = s.L;
  const char *expected[] = {"__index", "__newindex", "__gc",  "__mode", "__len", "__eq",
                            "__add",   "__sub",      "__mul", "__mod",  "__pow", "__div",
                            "__idiv",  "__band",     "__bor", "__bxor", "__shl", "__shr",
                            "__unm",   "__bnot",     "__lt",  "__le",   "__concat", "__call"};
  for (int e = 0; e < MM_COUNT; e++) {
    KString *name = event_name(L, static_cast<MetaEvent>(e));
    CHECK_STREQ(string_chars(name), expected[e]);
    CHECK(kezS_new(L, expected[e]) == name);
    bool fixed = false;
    for (GCHeader *o = L->global->fixed; o; o = o->next) fixed = fixed || o == to_gc(name);
    CHECK_MSG(fixed, "%s is on the fixed list", expected[e]);
  }
}

TEST(absence_cache_is_set_by_misses_and_cleared_by_stores) {
  TestState s;
  kez_State *L = s.L;
  Table *mt = new_table(L);
  CHECK_EQ(mt->absent_events, 0xFF);  // a new table has no fields
  CHECK(kezT_fasttm(mt, MM_INDEX, event_name(L, MM_INDEX)) == nullptr);
  CHECK(kezT_fasttm(nullptr, MM_INDEX, event_name(L, MM_INDEX)) == nullptr);

  Value other = int_value(1);
  set_field(L, mt, "unrelated", other);  // a store clears every bit
  CHECK_EQ(mt->absent_events, 0);
  CHECK(kezT_fasttm(mt, MM_INDEX, event_name(L, MM_INDEX)) == nullptr);  // a miss ...
  CHECK_EQ(mt->absent_events, 1 << MM_INDEX);                          // ... sets its bit
  CHECK(kezT_gettm(mt, MM_EQ, event_name(L, MM_EQ)) == nullptr);
  CHECK_EQ(mt->absent_events, (1 << MM_INDEX) | (1 << MM_EQ));

  // A store that skips the reset leaves the cache stale: the bit still hides the field.
  Value index_table = table_value(new_table(L));
  Value key;
  set_string(&key, event_name(L, MM_INDEX));
  copy_value(kezH_set(L, mt, &key), &index_table);
  CHECK(kezT_fasttm(mt, MM_INDEX, event_name(L, MM_INDEX)) == nullptr);
  mt->absent_events = 0;  // the reset of a raw store
  const Value *tm = kezT_fasttm(mt, MM_INDEX, event_name(L, MM_INDEX));
  CHECK(tm != nullptr && is_table(tm) && as_table(tm) == as_table(&index_table));
  CHECK_EQ(mt->absent_events & (1 << MM_INDEX), 0);  // a hit leaves the bit clear

  // Every cached event has its own bit.
  for (int e = MM_INDEX; e <= MM_EQ; e++) {
    mt->absent_events = 0;
    bool present = e == MM_INDEX;
    MetaEvent event = static_cast<MetaEvent>(e);
    CHECK((kezT_gettm(mt, event, event_name(L, event)) != nullptr) == present);
    CHECK_MSG(mt->absent_events == (present ? 0 : 1 << e), "event %d", e);
  }
}

TEST(metamethods_by_value_type) {
  TestState s;
  kez_State *L = s.L;
  GlobalState *g = L->global;
  Table *t = new_table(L);
  Value tv = table_value(t);
  Value number = int_value(3), pointer;
  set_light_userdata(&pointer, t);
  Userdata *u = kezS_newudata(L, 4);
  Value uv;
  set_userdata(&uv, u);
  copy_value(L->top++, &uv);
  for (const Value *v : {&tv, &number, &pointer, &uv})
    CHECK(kezT_gettmbyobj(L, v, MM_ADD) == &kezO_nilobject_);

  Value adder = function_value(add_integers);
  Table *table_mt = new_table(L);
  set_field(L, table_mt, "__add", adder);
  t->metatable = table_mt;
  u->metatable = table_mt;
  Table *number_mt = new_table(L);
  set_field(L, number_mt, "__len", adder);
  g->type_metatables[KEZ_TYPE_NUMBER] = number_mt;

  CHECK(is_light_host_function(kezT_gettmbyobj(L, &tv, MM_ADD)));
  CHECK(is_light_host_function(kezT_gettmbyobj(L, &uv, MM_ADD)));
  CHECK(is_light_host_function(kezT_gettmbyobj(L, &number, MM_LEN)));
  CHECK(is_nil(kezT_gettmbyobj(L, &number, MM_ADD)));  // a metatable without the field
  CHECK(kezT_gettmbyobj(L, &pointer, MM_LEN) == &kezO_nilobject_);  // its own type's slot
  // The lookup by value does not use the cache.
  table_mt->absent_events = 0xFF;
  CHECK(is_light_host_function(kezT_gettmbyobj(L, &tv, MM_ADD)));
  g->type_metatables[KEZ_TYPE_NUMBER] = nullptr;
}

TEST(type_names_for_messages_honour_name_fields) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  Value tv = table_value(t);
  Userdata *u = kezS_newudata(L, 0);
  Value uv, pointer, number = int_value(1);
  set_userdata(&uv, u);
  copy_value(L->top++, &uv);
  set_light_userdata(&pointer, u);
  CHECK_STREQ(kezT_objtypename(L, &tv), "table");
  CHECK_STREQ(kezT_objtypename(L, &uv), "userdata");

  Table *named = new_table(L);
  Value name;
  set_string(&name, kezS_new(L, "Point"));
  set_field(L, named, "__name", name);
  t->metatable = named;
  u->metatable = named;
  CHECK_STREQ(kezT_objtypename(L, &tv), "Point");
  CHECK_STREQ(kezT_objtypename(L, &uv), "Point");
  L->global->type_metatables[KEZ_TYPE_NUMBER] = named;  // other types keep their names
  CHECK_STREQ(kezT_objtypename(L, &number), "number");
  CHECK_STREQ(kezT_objtypename(L, &pointer), "userdata");
  L->global->type_metatables[KEZ_TYPE_NUMBER] = nullptr;

  set_field(L, named, "__name", int_value(7));  // not a string: ignored
  CHECK_STREQ(kezT_objtypename(L, &tv), "table");
}

TEST(binary_metamethods_of_either_operand) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  Table *mt = new_table(L);
  set_field(L, mt, "__add", function_value(add_integers));
  t->metatable = mt;
  Value tv = table_value(t), two = int_value(2), five = int_value(5);
  Value *result = L->top++;
  set_nil(result);
  CHECK_EQ(kezT_callbinTM(L, &tv, &two, result, MM_ADD), 1);
  CHECK_EQ(as_integer(result), 2);
  CHECK_EQ(kezT_callbinTM(L, &five, &tv, result, MM_ADD), 1);  // the second operand's
  CHECK_EQ(as_integer(result), 5);
  CHECK_EQ(kezT_callbinTM(L, &five, &two, result, MM_ADD), 0);
  CHECK(L->top == result + 1);  // the call left the stack as it was

  // The first operand's metamethod wins, and receives both operands in order.
  Table *other = new_table(L);
  Table *other_mt = new_table(L);
  set_field(L, other_mt, "__sub", function_value(record_arguments));
  set_field(L, mt, "__sub", function_value(add_integers));
  other->metatable = other_mt;
  Value ov = table_value(other);
  kezT_trybinTM(L, &ov, &tv, result, MM_SUB);
  CHECK_EQ(as_integer(result), 100);
  CHECK(recorded_count == 2 && as_table(&recorded[0]) == other && as_table(&recorded[1]) == t);
}

TEST(metamethod_calls_without_result_pass_three_arguments) {
  TestState s;
  kez_State *L = s.L;
  Value f = function_value(record_arguments);
  Value a = int_value(1), b = int_value(2), c = int_value(3);
  Value *top = L->top;
  kezT_callTM(L, &f, &a, &b, &c, 0);
  CHECK_EQ(recorded_count, 3);
  CHECK(as_integer(&recorded[0]) == 1 && as_integer(&recorded[1]) == 2 &&
        as_integer(&recorded[2]) == 3);
  CHECK(L->top == top);
}

TEST(order_metamethods) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  Table *mt = new_table(L);
  t->metatable = mt;
  Value tv = table_value(t), one = int_value(1);
  CHECK_EQ(kezT_callorderTM(L, &tv, &one, MM_LT), -1);  // neither operand has one
  struct Case {
    kez_CFunction f;
    int expected;
  } cases[] = {{return_nil, 0}, {return_zero, 1}, {record_arguments, 1}};
  for (const Case &c : cases) {
    set_field(L, mt, "__lt", function_value(c.f));
    CHECK_EQ(kezT_callorderTM(L, &tv, &one, MM_LT), c.expected);
    CHECK_EQ(kezT_callorderTM(L, &one, &tv, MM_LT), c.expected);  // through the second
  }
  CHECK_EQ(kezT_callorderTM(L, &tv, &one, MM_LE), -1);
}

TEST(operators_without_metamethods_raise_their_errors) {
  TestState s;
  kez_State *L = s.L;
  Value tv = table_value(new_table(L));
  Value two = int_value(2), half, numeral;
  set_float(&half, 1.5);
  set_string(&numeral, kezS_new(L, "1.5"));
  Value *result = L->top++;
  struct Case {
    const Value *a, *b;
    MetaEvent event;
    const char *message;
  } cases[] = {
      {&half, &two, MM_BAND, "number has no integer representation"},
      {&two, &numeral, MM_SHL, "number has no integer representation"},
      {&tv, &two, MM_BOR, "attempt to perform bitwise operation on a table value"},
      {&two, &tv, MM_BNOT, "attempt to perform bitwise operation on a table value"},
      {&tv, &two, MM_ADD, "attempt to perform arithmetic on a table value"},
      {&two, &tv, MM_UNM, "attempt to perform arithmetic on a table value"},
      {&tv, &two, MM_CONCAT, "attempt to concatenate a table value"},
      {&two, &tv, MM_CONCAT, "attempt to concatenate a table value"},
  };
  for (const Case &c : cases) {
    std::string message =
        error_of(L, [&](kez_State *S) { kezT_trybinTM(S, c.a, c.b, result, c.event); });
    CHECK_MSG(message == c.message, "event %d: %s", c.event, message.c_str());
  }
}

HARNESS_MAIN()
