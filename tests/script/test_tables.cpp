// Tables: placement of keys in the array and hash parts, rehash sizing, collision chains, key
// normalisation, the border search and traversal with `next`.
#include <cmath>
#include <string>
#include <vector>

#include "core/table.h"
#include "core_fixture.h"

namespace {

Value string_value(kez_State *L, const char *text, size_t length) {
  Value v;
  set_string(&v, kezS_newlstr(L, text, length));
  return v;
}

void set_int(kez_State *L, Table *t, kez_Integer key, kez_Integer value) {
  Value v = int_value(value);
  kezH_setint(L, t, key, &v);
}

void set_key(kez_State *L, Table *t, const Value &key, kez_Integer value) {
  Value v = int_value(value);
  copy_value(kezH_set(L, t, &key), &v);
}

kez_Integer get_int(Table *t, kez_Integer key) {
  const Value *v = kezH_getint(t, key);
  return is_integer(v) ? as_integer(v) : -1;
}

bool in_array(const Table *t, const Value *slot) {
  return slot >= t->array && slot < t->array + t->array_size;
}

// The node index holding an integer key, or -1.
int node_of(const Table *t, kez_Integer key) {
  if (has_dummy_hash(t)) return -1;
  for (size_t i = 0; i < node_count(t); i++) {
    const Value *k = node_key(&t->nodes[i]);
    if (is_integer(k) && as_integer(k) == key && !is_nil(&t->nodes[i].value))
      return static_cast<int>(i);
  }
  return -1;
}

size_t hash_nodes(const Table *t) { return has_dummy_hash(t) ? 0 : node_count(t); }


}  // namespace

// Checks the message raised by a protected body (a lambda taking the state).
#define CHECK_RAISES(L, text, ...)                \
  do {                                            \
    std::string raised_ = error_of(L, __VA_ARGS__); \
    CHECK_STREQ(raised_.c_str(), text);           \
  } while (0)

TEST(sequential_keys_grow_the_array_part_by_powers_of_two) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  CHECK(has_dummy_hash(t));
  CHECK_EQ(t->absent_events, 255);
  const unsigned expected_sizes[] = {1, 2, 4};
  for (int k = 1; k <= 3; k++) {
    set_int(L, t, k, k * 10);
    CHECK_MSG(t->array_size == expected_sizes[k - 1], "after key %d: %u", k, t->array_size);
  }
  CHECK(has_dummy_hash(t));
  CHECK(t->free_cursor == 0 && t->log2_node_count == 0);
  for (int k = 1; k <= 3; k++) CHECK(in_array(t, kezH_getint(t, k)));
  CHECK_EQ(get_int(t, 2), 20);
}

TEST(rehash_sizes_follow_the_count_of_integer_keys) {
  struct Case {
    std::vector<kez_Integer> keys;  // inserted in this order
    unsigned array_size;
    size_t nodes;
  } cases[] = {
      {{1, 2, 3}, 4, 0},
      {{1, 2, 3, 1000}, 4, 1},     // 1000 alone in its slice: it stays in the hash part
      {{1, 3}, 1, 1},              // 2 of the keys 1..4 is not more than half
      {{1, 2, 3, 4, 5}, 8, 0},     // 5 of 1..8
      {{10, 20, 30}, 0, 4},        // no slice is dense enough
      {{0, -1, 1}, 1, 2},          // 0 and negatives are never array keys
      {{4, 3, 2, 1}, 4, 0},        // order does not matter for the final sizes
  };
  for (const Case &c : cases) {
    TestState s;
    Table *t = new_table(s.L);
    for (kez_Integer k : c.keys) set_int(s.L, t, k, k + 100);
    CHECK_MSG(t->array_size == c.array_size && hash_nodes(t) == c.nodes,
              "keys starting %lld (%zu keys): array %u nodes %zu", (long long)c.keys[0],
              c.keys.size(), t->array_size, hash_nodes(t));
    for (kez_Integer k : c.keys) CHECK_MSG(get_int(t, k) == k + 100, "key %lld", (long long)k);
  }
}

TEST(resize_places_keys_by_the_new_array_size) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  kezH_resize(L, t, 0, 8);
  for (int k = 1; k <= 6; k++) set_int(L, t, k, k);
  CHECK_EQ(t->array_size, 0u);
  kezH_resize(L, t, 4, 2);  // 1..4 move to the array, 5 and 6 stay hashed
  CHECK_EQ(t->array_size, 4u);
  CHECK_EQ(hash_nodes(t), 2u);
  for (int k = 1; k <= 6; k++) {
    CHECK_MSG(get_int(t, k) == k, "key %d", k);
    CHECK_MSG(in_array(t, kezH_getint(t, k)) == (k <= 4), "placement of %d", k);
  }
  kezH_resize(L, t, 2, 4);  // shrinking the array moves 3 and 4 back to the hash part
  for (int k = 1; k <= 6; k++) {
    CHECK_MSG(get_int(t, k) == k, "key %d", k);
    CHECK_MSG(in_array(t, kezH_getint(t, k)) == (k <= 2), "placement of %d", k);
  }
  kezH_resizearray(L, t, 8);
  CHECK_EQ(hash_nodes(t), 4u);  // the node count is kept
  for (int k = 1; k <= 6; k++) CHECK(in_array(t, kezH_getint(t, k)));
}

TEST(colliding_keys_chain_inside_the_node_array) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  kezH_resize(L, t, 0, 4);  // four nodes: integer keys go to (key AND 3)
  for (kez_Integer k : {1, 5, 9}) set_int(L, t, k, k);
  // 1 owns node 1; 5 and 9 collide with it and take free nodes from the top down.
  CHECK_EQ(node_of(t, 1), 1);
  CHECK_EQ(node_of(t, 5), 3);
  CHECK_EQ(node_of(t, 9), 2);
  // 2's main position is node 2, held by 9, which is not in its own main position: 9 moves
  // to the free node 0 and 2 takes node 2.
  set_int(L, t, 2, 2);
  CHECK_EQ(node_of(t, 2), 2);
  CHECK_EQ(node_of(t, 9), 0);
  CHECK_EQ(node_of(t, 5), 3);
  for (kez_Integer k : {1, 5, 9, 2}) CHECK_MSG(get_int(t, k) == k, "key %lld", (long long)k);
  // Every key is reachable from its main position.
  for (kez_Integer k : {1, 5, 9}) {
    const Node *n = &t->nodes[1];
    while (!(is_integer(node_key(n)) && as_integer(node_key(n)) == k) && n->key.chained.next)
      n += n->key.chained.next;
    CHECK_MSG(as_integer(node_key(n)) == k, "chain from node 1 reaches %lld", (long long)k);
  }
  CHECK_EQ(t->nodes[2].key.chained.next, 0);
  // The table is full: one more key rehashes; 1 and 2 now fill an array part of 2, and
  // 5, 9 and 13 a hash part of 4 nodes.
  set_int(L, t, 13, 13);
  CHECK_EQ(t->array_size, 2u);
  CHECK_EQ(hash_nodes(t), 4u);
  for (kez_Integer k : {1, 5, 9, 2, 13}) CHECK(get_int(t, k) == k);
}

TEST(float_keys_with_integer_values_are_integer_keys) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  set_key(L, t, float_value(2.0), 1);
  CHECK_EQ(get_int(t, 2), 1);
  Value two = float_value(2.0);
  CHECK(kezH_get(t, &two) == kezH_getint(t, 2));
  set_key(L, t, int_value(2), 2);  // the same entry
  CHECK_EQ(as_integer(kezH_get(t, &two)), 2);
  // A key set as a float is stored as an integer.
  Value key[2];  // the key and its value
  set_nil(key);
  CHECK(kezH_next(L, t, key) == 1 && is_integer(key) && as_integer(key) == 2);

  set_key(L, t, float_value(2.5), 3);  // a distinct hash entry
  Value half = float_value(2.5);
  CHECK_EQ(as_integer(kezH_get(t, &half)), 3);
  CHECK_EQ(get_int(t, 2), 2);

  set_key(L, t, float_value(-0.0), 4);  // -0.0 is the integer 0
  CHECK_EQ(get_int(t, 0), 4);
  Value zero = float_value(0.0);
  CHECK_EQ(as_integer(kezH_get(t, &zero)), 4);

  // 2^63 has no integer form: it stays a float key, apart from the smallest integer.
  set_key(L, t, float_value(9223372036854775808.0), 5);
  CHECK(kezH_getint(t, INT64_MIN) == &kezO_nilobject_);
  Value big = float_value(9223372036854775808.0);
  CHECK_EQ(as_integer(kezH_get(t, &big)), 5);

  set_key(L, t, float_value(INFINITY), 6);
  set_key(L, t, float_value(-INFINITY), 7);
  Value inf = float_value(INFINITY), minus_inf = float_value(-INFINITY);
  CHECK_EQ(as_integer(kezH_get(t, &inf)), 6);
  CHECK_EQ(as_integer(kezH_get(t, &minus_inf)), 7);
}

TEST(nil_and_nan_keys) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  Value nil, nan = float_value(std::nan(""));
  set_nil(&nil);
  // Reading is allowed and finds nothing.
  CHECK(kezH_get(t, &nil) == &kezO_nilobject_);
  CHECK(kezH_get(t, &nan) == &kezO_nilobject_);
  CHECK_RAISES(L, "table index is nil", [&](kez_State *S) { kezH_set(S, t, &nil); });
  CHECK_RAISES(L, "table index is NaN", [&](kez_State *S) { kezH_set(S, t, &nan); });
  // A present key holding nil has its own slot, not the shared absent value.
  set_int(L, t, 1, 1);
  set_nil(const_cast<Value *>(kezH_getint(t, 1)));
  CHECK(kezH_getint(t, 1) != &kezO_nilobject_);
}

TEST(string_keys_short_by_identity_long_by_content) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  Value name = string_value(L, "name", 4);
  set_key(L, t, name, 1);
  CHECK_EQ(as_integer(kezH_getshortstr(t, kezS_new(L, "name"))), 1);
  CHECK_EQ(as_integer(kezH_getstr(t, kezS_new(L, "name"))), 1);

  // Long strings with equal content are different objects but the same key. 100-byte
  // strings that differ only in their first bytes also hash alike (the hash samples every
  // fourth byte from the end), so they collide and must still stay apart.
  std::string text(100, 'x');
  Value a = string_value(L, text.c_str(), text.size());
  copy_value(L->top++, &a);
  Value a_again = string_value(L, text.c_str(), text.size());
  copy_value(L->top++, &a_again);
  CHECK(as_string(&a) != as_string(&a_again));
  text[0] = 'y';
  Value b = string_value(L, text.c_str(), text.size());
  copy_value(L->top++, &b);
  CHECK_EQ(kezS_hashlongstr(as_string(&a)), kezS_hashlongstr(as_string(&b)));
  set_key(L, t, a, 2);
  set_key(L, t, b, 3);
  CHECK_EQ(as_integer(kezH_getstr(t, as_string(&a_again))), 2);
  CHECK_EQ(as_integer(kezH_get(t, &a_again)), 2);
  CHECK_EQ(as_integer(kezH_get(t, &b)), 3);
  set_key(L, t, a_again, 4);  // overwrites the entry of a
  CHECK_EQ(as_integer(kezH_get(t, &a)), 4);

  // A 40-byte key is short and found by identity; booleans and light pointers are keys too.
  std::string short_text(40, 'z');
  set_key(L, t, string_value(L, short_text.c_str(), 40), 5);
  CHECK_EQ(as_integer(kezH_getshortstr(t, kezS_newlstr(L, short_text.c_str(), 40))), 5);
  Value yes, pointer;
  set_boolean(&yes, true);
  set_light_userdata(&pointer, t);
  set_key(L, t, yes, 6);
  set_key(L, t, pointer, 7);
  CHECK_EQ(as_integer(kezH_get(t, &yes)), 6);
  CHECK_EQ(as_integer(kezH_get(t, &pointer)), 7);
}

TEST(border_search) {
  struct Case {
    const char *what;
    unsigned array_size, hash_size;  // the preset sizes
    std::vector<kez_Integer> keys;
    unsigned border;
  } cases[] = {
      {"empty", 0, 0, {}, 0},
      {"constructor {1, 2, nil, 4}: last slot set", 4, 0, {1, 2, 4}, 4},
      {"array with a nil last slot bisects", 4, 0, {1, 2}, 2},
      {"array with holes", 4, 0, {1, 3}, 1},
      {"array whose first slot is empty", 4, 0, {2, 3}, 3},
      {"array with only its third slot set", 4, 0, {3}, 0},
      {"keys 1..5 in the hash part only", 0, 8, {1, 2, 3, 4, 5}, 5},
      {"full array continued in the hash part", 4, 4, {1, 2, 3, 4, 5, 6}, 6},
      {"hash continuation with a gap", 4, 4, {1, 2, 3, 4, 5, 6, 8}, 6},
      {"full array and unrelated hash keys", 2, 2, {1, 2, 10}, 2},
  };
  for (const Case &c : cases) {
    TestState s;
    Table *t = new_table(s.L);
    kezH_resize(s.L, t, c.array_size, c.hash_size);
    for (kez_Integer k : c.keys) set_int(s.L, t, k, k);
    CHECK_MSG(t->array_size == c.array_size, "%s: no rehash expected", c.what);
    unsigned n = kezH_getn(t);
    CHECK_MSG(n == c.border, "%s: %u", c.what, n);
  }
}

// The border a table with holes reports is the one bisecting its array part finds; the
// search remembers its last border as a guess, and no guess may change the answer.
TEST(border_with_holes_does_not_depend_on_earlier_searches) {
  constexpr unsigned SIZE = 64;
  TestState s;
  Table *t = new_table(s.L);
  kezH_resize(s.L, t, SIZE, 0);
  for (unsigned k = 1; k < SIZE; k++)
    if ((k * 37 + k / 5) % 7 < 4) set_int(s.L, t, k, k);  // present and absent runs of every length
  unsigned i = 0, j = SIZE;  // the bisection over the array part, probe by probe
  while (j - i > 1) {
    unsigned m = (i + j) / 2;
    if (is_nil(kezH_getint(t, m))) j = m;
    else i = m;
  }
  for (unsigned guess = 0; guess <= SIZE + 1; guess++) {
    t->border_hint = guess;
    unsigned n = kezH_getn(t);
    CHECK_MSG(n == i, "guess %u gave %u, bisection %u", guess, n, i);
  }
}

TEST(next_visits_array_slots_then_nodes_in_order) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  kezH_resize(L, t, 3, 4);
  for (kez_Integer k : {1, 3, 4, 6}) set_int(L, t, k, k);  // 4 and 6 are hashed
  std::vector<kez_Integer> seen;
  Value *key = L->top;
  L->top += 2;
  set_nil(key);
  while (kezH_next(L, t, key)) {
    CHECK(as_integer(key + 1) == as_integer(key));
    seen.push_back(as_integer(key));
  }
  // Array slots in index order (the empty slot 2 is skipped), then node order: 4 is at node
  // 0 and 6 at node 2.
  CHECK(seen == (std::vector<kez_Integer>{1, 3, 4, 6}));
}

TEST(next_survives_stores_to_existing_keys) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  const int count = 40;
  for (int i = 0; i < count; i++) {
    set_key(L, t, float_value(i + 0.5), i);  // hashed keys
    set_int(L, t, i + 1, i);                 // array keys
  }
  Value *key = L->top;
  L->top += 2;
  set_nil(key);
  int visits = 0;
  while (kezH_next(L, t, key)) {
    visits++;
    Value current = *key;
    // Overwrite the current entry, clear it and clear another one: none of this moves keys.
    set_integer(kezH_set(L, t, &current), -1);
    set_nil(kezH_set(L, t, &current));
    Value other = float_value(count - 0.5);
    set_nil(kezH_set(L, t, &other));
  }
  CHECK_EQ(visits, 2 * count - 1);  // every entry but the one cleared before it was reached
  set_nil(key);
  CHECK_EQ(kezH_next(L, t, key), 0);  // the table is empty now
}

TEST(next_rejects_keys_not_in_the_table) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  for (int i = 1; i <= 5; i++) set_key(L, t, float_value(i + 0.5), i);
  Value *key = L->top;
  L->top += 2;
  *key = float_value(100.5);
  CHECK_RAISES(L, "invalid key to 'next'", [&](kez_State *S) { kezH_next(S, t, key); });
  // A removed entry keeps its key until a rehash drops it: inserting new keys rehashes,
  // and the removed key is no longer valid.
  Value removed = float_value(1.5);
  set_nil(kezH_set(L, t, &removed));
  *key = removed;
  CHECK_RAISES(L, "", [&](kez_State *S) { kezH_next(S, t, key); });
  for (int i = 100; i < 120; i++) set_key(L, t, float_value(i + 0.25), i);
  *key = removed;
  CHECK_RAISES(L, "invalid key to 'next'", [&](kez_State *S) { kezH_next(S, t, key); });
  // A live key still continues after the rehash.
  *key = float_value(2.5);
  CHECK_EQ(kezH_next(L, t, key), 1);
}

TEST(failed_resize_keeps_every_entry) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  kezH_resize(L, t, 0, 4);
  for (int k = 1; k <= 3; k++) set_int(L, t, k, k * 7);
  // Growing the array succeeds; the new node array fails.
  s.log.fail_at = s.log.requests + 2;
  s.log.fail_onwards = true;  // the retry after the emergency collection fails too
  int status = run_protected(L, [&](kez_State *S) { kezH_resize(S, t, 4, 8); });
  s.log.fail_at = 0;
  s.log.fail_onwards = false;
  CHECK_EQ(status, KEZ_STATUS_MEMORY_ERROR);
  CHECK_EQ(t->array_size, 4u);  // the grown array part stays
  CHECK_EQ(hash_nodes(t), 4u);  // the old node array stays
  for (int k = 1; k <= 3; k++) CHECK_MSG(get_int(t, k) == k * 7, "key %d", k);
  set_int(L, t, 4, 28);
  CHECK_EQ(kezH_getn(t), 4u);
}

TEST(hash_part_size_is_limited) {
  TestState s;
  kez_State *L = s.L;
  Table *t = new_table(L);
  size_t in_use = s.log.in_use;
  CHECK_RAISES(L, "table overflow",
               [&](kez_State *S) { kezH_resize(S, t, 0, (1u << 30) + 1); });
  CHECK(s.log.in_use - in_use < 1024);  // refused before allocating the nodes
  CHECK(has_dummy_hash(t));
}

TEST(registry_holds_the_main_thread_and_the_globals) {
  TestState s;
  kez_State *L = s.L;
  const Value *registry = &L->global->registry;
  CHECK(is_table(registry));
  Table *r = as_table(registry);
  CHECK_EQ(r->array_size, 2u);
  CHECK(has_dummy_hash(r));
  const Value *main_thread = kezH_getint(r, KEZ_REGISTRY_MAIN_THREAD);
  CHECK(is_thread(main_thread) && as_thread(main_thread) == L);
  const Value *globals = kezH_getint(r, KEZ_REGISTRY_GLOBALS);
  CHECK(is_table(globals));
  Value *key = L->top;
  L->top += 2;
  set_nil(key);
  CHECK_EQ(kezH_next(L, as_table(globals), key), 0);
}

HARNESS_MAIN()
