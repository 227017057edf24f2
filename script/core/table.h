// table.h - tables: an array part for the integer keys 1..n and a hash part of 2^k nodes.
//
// The hash part uses chained scatter with Brent's variation: collision chains live inside the
// node array (each node holds the offset to the next node of its chain), and a key that sits
// in another key's main position is moved out of the way, so every key is in its own main
// position or reachable from it. Free nodes are found by a cursor that only moves down; when
// it reaches the bottom, the table is rehashed and both parts are sized afresh by counting how
// the integer keys are distributed.
//
// Lookups return read-only pointers into the table, or &kezO_nilobject_ for an absent key (a
// present key holding nil returns its own slot). Stores go through kezH_set, which returns the
// slot for the caller to fill; the caller applies the collector's barrier and resets the
// metatable cache (`absent_events`) when the store may add a string key.
#ifndef KEZ_CORE_TABLE_H
#define KEZ_CORE_TABLE_H

#include "object.h"

// The array part holds keys up to 2^MAX_ARRAY_BITS; the hash part has at most 2^MAX_HASH_BITS
// nodes, so node offsets and counts stay ints.
inline constexpr int MAX_ARRAY_BITS = 31;
inline constexpr kez_Integer MAX_ARRAY_SIZE = kez_Integer{1} << MAX_ARRAY_BITS;
inline constexpr int MAX_HASH_BITS = 30;

// The node shared by every table without a hash part: nil key, nil value, no chain. It is
// never written; a table has no hash part exactly when `nodes` points to it.
// (Raw object, hence the underscore: code goes through dummy_node and has_dummy_hash.)
extern const Node dummynode_;

inline Node *dummy_node() { return const_cast<Node *>(&dummynode_); }
inline bool has_dummy_hash(const Table *t) { return t->nodes == &dummynode_; }
inline size_t node_count(const Table *t) { return size_t{1} << t->log2_node_count; }

inline const Value *node_key(const Node *n) { return &n->key.value; }
inline bool node_key_is_nil(const Node *n) { return n->key.chained.tag == TAG_NIL; }

Table *kezH_new(kez_State *L);
void kezH_free(kez_State *L, Table *t);

const Value *kezH_getint(Table *t, kez_Integer key);

// Inline: field names, method names and metamethod events all come this way, mostly from
// the interpreter loop.
inline const Value *kezH_getshortstr(Table *t, KString *key) {
  const Node *n = &t->nodes[key->hash & static_cast<u32>(node_count(t) - 1)];
  for (;;) {
    if (n->key.chained.tag == TAG_SHORT_STRING && n->key.chained.payload.object == to_gc(key))
      return &n->value;
    if (n->key.chained.next == 0) return &kezO_nilobject_;
    n += n->key.chained.next;
  }
}

// Short strings by pointer, long strings by content.
const Value *kezH_getstr(Table *t, KString *key);
const Value *kezH_get(Table *t, const Value *key);

// The slot of key, created (holding nil) when absent; raises for a nil or NaN key.
Value *kezH_set(kez_State *L, Table *t, const Value *key);
// Inserts a key known to be absent and returns its nil slot; may rehash the table.
Value *kezH_newkey(kez_State *L, Table *t, const Value *key);
void kezH_setint(kez_State *L, Table *t, kez_Integer key, const Value *value);

// Gives the table an array part of array_size slots and room for hash_size keys in the hash
// part, moving every entry to its new place.
void kezH_resize(kez_State *L, Table *t, unsigned int array_size, unsigned int hash_size);
// Resizes the array part and keeps the hash part's node count.
void kezH_resizearray(kez_State *L, Table *t, unsigned int array_size);

// A border: j with t[j] not nil (or j = 0) and t[j + 1] nil.
unsigned int kezH_getn(Table *t);

// Replaces the key in the stack slot key, and the slot after it, with the entry that follows
// it in traversal order (array slots in index order, then nodes in node order); returns 0
// when there is none. Raises "invalid key to 'next'" for a key not in the table.
int kezH_next(kez_State *L, Table *t, Value *key);

#endif
