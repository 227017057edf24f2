// table.cpp - tables: lookup, insertion with Brent's variation, rehash and the border search.
#include "table.h"

#include <cmath>

#include "debug.h"
#include "gc.h"
#include "memory.h"
#include "strings.h"
#include "vmops.h"

const Node dummynode_ = {};

namespace {

// The fixed texts of the table operations.
namespace message {
constexpr char HASH_OVERFLOW[] = "table overflow";
constexpr char NIL_INDEX[] = "table index is nil";
constexpr char NAN_INDEX[] = "table index is NaN";
constexpr char INVALID_NEXT_KEY[] = "invalid key to 'next'";
}  // namespace message

}  // namespace

// ---- Main positions and chains ----------------------------------------------------------------

namespace {

// Sizes are powers of two: keys with well-spread bits take the low bits directly.
Node *hash_masked(const Table *t, u32 h) {
  return &t->nodes[h & static_cast<u32>(node_count(t) - 1)];
}

// Pointers and float hashes have regular low bits; an odd modulus spreads them better.
Node *hash_modulo(const Table *t, u32 h) {
  return &t->nodes[h % static_cast<u32>((node_count(t) - 1) | 1)];
}

// Mixes the exponent and the leading mantissa bits of a float; infinities map to 0.
Node *float_position(const Table *t, kez_Number n) {
  int e;
  n = std::frexp(n, &e) * 2147483648.0;
  if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) return &t->nodes[0];
  u32 u = static_cast<u32>(e) + static_cast<u32>(static_cast<kez_Integer>(n));
  return hash_modulo(t, u <= static_cast<u32>(MAX_INT) ? u : ~u);
}

Node *main_position(const Table *t, const Value *key) {
  switch (tag_of(key)) {
    case TAG_INTEGER: return hash_masked(t, static_cast<u32>(as_integer(key)));
    case TAG_BOOLEAN: return hash_masked(t, static_cast<u32>(key->payload.boolean));
    case TAG_SHORT_STRING: return hash_masked(t, as_string(key)->hash);
    case TAG_LONG_STRING: return hash_masked(t, kezS_hashlongstr(as_string(key)));
    case TAG_FLOAT: return float_position(t, as_float(key));
    case TAG_LIGHT_USERDATA: return hash_modulo(t, pointer_to_u32(key->payload.pointer));
    case TAG_LIGHT_HOST_FUNCTION:
      return hash_modulo(t, pointer_to_u32(reinterpret_cast<void *>(key->payload.host_function)));
    default: return hash_modulo(t, pointer_to_u32(as_object(key)));
  }
}

inline Node *chain_next(Node *n) {
  return n->key.chained.next == 0 ? nullptr : n + n->key.chained.next;
}

inline void set_chain(Node *from, const Node *to) {
  from->key.chained.next = to == nullptr ? 0 : static_cast<int>(to - from);
}

// The integer k when key is one with 1 <= k <= MAX_ARRAY_SIZE (an array-index candidate), else 0.
unsigned int array_index(const Value *key) {
  if (!is_integer(key)) return 0;
  kez_Integer k = as_integer(key);
  return (k >= 1 && k <= MAX_ARRAY_SIZE) ? static_cast<unsigned int>(k) : 0;
}

inline bool in_array_part(const Table *t, kez_Integer key) {
  return to_unsigned(key) - 1u < t->array_size;
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

namespace {

// Installs a fresh hash part with room for size keys (the dummy node for 0).
void set_node_vector(kez_State *L, Table *t, unsigned int size) {
  if (size == 0) {
    t->nodes = dummy_node();
    t->log2_node_count = 0;
    t->free_cursor = 0;
    return;
  }
  int log2_size = kezO_ceillog2(size);
  if (log2_size > MAX_HASH_BITS) kezG_runerror(L, message::HASH_OVERFLOW);
  size_t count = size_t{1} << log2_size;
  Node *nodes = kezM_newvector<Node>(L, count);
  for (size_t i = 0; i < count; i++) nodes[i] = dummynode_;
  t->nodes = nodes;
  t->log2_node_count = static_cast<u8>(log2_size);
  t->free_cursor = static_cast<u32>(count);  // every node is free
}

}  // namespace

Table *kezH_new(kez_State *L) {
  Table *t = gc_as<Table>(kezC_newobj(L, object_tag(TAG_TABLE), sizeof(Table)));
  t->absent_events = 0xFF;  // no fields yet: every metamethod is absent
  t->array_size = 0;
  t->border_hint = 0;
  t->array = nullptr;
  t->metatable = nullptr;
  t->gray_link = nullptr;
  set_node_vector(L, t, 0);
  return t;
}

void kezH_free(kez_State *L, Table *t) {
  if (!has_dummy_hash(t)) kezM_freearray(L, t->nodes, node_count(t));
  if (t->array != nullptr) kezM_freearray(L, t->array, t->array_size);
  kezM_delete(L, t);
}

// ---- Lookup -----------------------------------------------------------------------------------

namespace {

// Walks the chain from the main position for a key that raw-equals key.
const Value *get_generic(Table *t, const Value *key) {
  for (Node *n = main_position(t, key); n != nullptr; n = chain_next(n))
    if (kezV_equalobj(nullptr, node_key(n), key)) return &n->value;
  return &kezO_nilobject_;
}

}  // namespace

const Value *kezH_getint(Table *t, kez_Integer key) {
  if (in_array_part(t, key)) return &t->array[key - 1];
  for (Node *n = hash_masked(t, static_cast<u32>(key)); n != nullptr; n = chain_next(n))
    if (n->key.chained.tag == TAG_INTEGER && n->key.chained.payload.integer == key)
      return &n->value;
  return &kezO_nilobject_;
}

const Value *kezH_getstr(Table *t, KString *key) {
  if (is_short(key)) return kezH_getshortstr(t, key);
  Value k;
  set_string(&k, key);
  return get_generic(t, &k);
}

const Value *kezH_get(Table *t, const Value *key) {
  switch (tag_of(key)) {
    case TAG_SHORT_STRING: return kezH_getshortstr(t, as_string(key));
    case TAG_INTEGER: return kezH_getint(t, as_integer(key));
    case TAG_NIL: return &kezO_nilobject_;
    case TAG_FLOAT: {
      kez_Integer k;
      if (kezV_tointeger(key, &k, TOINT_EXACT)) return kezH_getint(t, k);
      return get_generic(t, key);
    }
    default: return get_generic(t, key);
  }
}

// ---- Rehash -----------------------------------------------------------------------------------

namespace {

// Integer keys are counted in slices (2^(i-1), 2^i], slice 0 being the key 1.
constexpr int KEY_SLICES = MAX_ARRAY_BITS + 1;
using SliceCounts = unsigned int[KEY_SLICES];

// Counts an array-index candidate into its slice; returns 1 when key is one.
unsigned int count_int(const Value *key, SliceCounts nums) {
  unsigned int k = array_index(key);
  if (k == 0) return 0;
  nums[kezO_ceillog2(k)]++;
  return 1;
}

// Counts the non-nil slots of the array part slice by slice; returns their total.
unsigned int count_array_keys(const Table *t, SliceCounts nums) {
  unsigned int total = 0;
  u32 i = 1;  // next key to look at
  kez_Unsigned slice_end = 1;
  for (int slice = 0; slice < KEY_SLICES; slice++, slice_end *= 2) {
    u32 last = slice_end > t->array_size ? t->array_size : static_cast<u32>(slice_end);
    if (i > last) break;
    unsigned int in_slice = 0;
    for (; i <= last; i++)
      if (!is_nil(&t->array[i - 1])) in_slice++;
    nums[slice] += in_slice;
    total += in_slice;
  }
  return total;
}

// Counts the entries of the hash part into *total and its array-index candidates into nums;
// returns the number of candidates.
unsigned int count_hash_keys(const Table *t, SliceCounts nums, unsigned int *total) {
  unsigned int candidates = 0;
  for (size_t i = node_count(t); i-- > 0;) {
    const Node *n = &t->nodes[i];
    if (is_nil(&n->value)) continue;
    candidates += count_int(node_key(n), nums);
    (*total)++;
  }
  return candidates;
}

// The largest power of two n such that more than n/2 of the keys 1..n are present (with a key
// in the top slice); *in_array receives how many keys that array part takes.
unsigned int optimal_array_size(const SliceCounts nums, unsigned int candidates,
                                unsigned int *in_array) {
  unsigned int counted = 0, optimal = 0;
  *in_array = 0;
  kez_Unsigned two_to_i = 1;
  for (int i = 0; i < KEY_SLICES && candidates > two_to_i / 2; i++, two_to_i *= 2) {
    if (nums[i] == 0) continue;
    counted += nums[i];
    if (counted > two_to_i / 2) {
      optimal = static_cast<unsigned int>(two_to_i);
      *in_array = counted;
    }
  }
  return optimal;
}

// Resizes both parts for the current entries plus the key about to be inserted.
void rehash(kez_State *L, Table *t, const Value *new_key) {
  SliceCounts nums = {};
  unsigned int candidates = count_array_keys(t, nums);
  unsigned int total = candidates;
  candidates += count_hash_keys(t, nums, &total);
  candidates += count_int(new_key, nums);
  total++;
  unsigned int in_array;
  unsigned int array_size = optimal_array_size(nums, candidates, &in_array);
  kezH_resize(L, t, array_size, total - in_array);
}

}  // namespace

// ---- Insertion --------------------------------------------------------------------------------

namespace {

void set_node_key(kez_State *L, Table *t, Node *n, const Value *key) {
  n->key.chained.payload = key->payload;
  n->key.chained.tag = key->tag;
  kezC_barrierback(L, t, key);
}

// The next free node below the cursor, or null when the hash part is full.
Node *find_free_node(Table *t) {
  while (t->free_cursor > 0) {
    Node *n = &t->nodes[--t->free_cursor];
    if (node_key_is_nil(n)) return n;
  }
  return nullptr;
}

}  // namespace

Value *kezH_set(kez_State *L, Table *t, const Value *key) {
  const Value *slot = kezH_get(t, key);
  if (slot != &kezO_nilobject_) return const_cast<Value *>(slot);
  return kezH_newkey(L, t, key);
}

void kezH_setint(kez_State *L, Table *t, kez_Integer key, const Value *value) {
  const Value *slot = kezH_getint(t, key);
  Value *cell;
  if (slot != &kezO_nilobject_) {
    cell = const_cast<Value *>(slot);
  } else {
    Value k;
    set_integer(&k, key);
    cell = kezH_newkey(L, t, &k);
  }
  copy_value(cell, value);
}

Value *kezH_newkey(kez_State *L, Table *t, const Value *key) {
  Value normalised;
  if (is_nil(key)) kezG_runerror(L, message::NIL_INDEX);
  if (is_float(key)) {
    kez_Integer k;
    if (kezV_tointeger(key, &k, TOINT_EXACT)) {
      set_integer(&normalised, k);
      key = &normalised;
    } else if (std::isnan(as_float(key))) {
      kezG_runerror(L, message::NAN_INDEX);
    }
  }
  Node *mp = main_position(t, key);
  if (!is_nil(&mp->value) || has_dummy_hash(t)) {
    Node *free_node = find_free_node(t);
    if (free_node == nullptr) {
      rehash(L, t, key);
      return kezH_set(L, t, key);
    }
    Node *other = main_position(t, node_key(mp));
    if (other != mp) {
      // The colliding entry is not in its own main position: move it to the free node and
      // give mp to the new key.
      while (chain_next(other) != mp) other = chain_next(other);
      set_chain(other, free_node);
      *free_node = *mp;
      if (mp->key.chained.next != 0) {
        free_node->key.chained.next += static_cast<int>(mp - free_node);
        mp->key.chained.next = 0;
      }
      set_nil(&mp->value);
    } else {
      // The colliding entry owns mp: chain the new key right after it.
      set_chain(free_node, chain_next(mp));
      set_chain(mp, free_node);
      mp = free_node;
    }
  }
  set_node_key(L, t, mp, key);
  return &mp->value;
}

// ---- Resize -----------------------------------------------------------------------------------

namespace {

// Moves the hash entries whose keys now fall into the array part, grown from old_size slots,
// into their slots. Done before the new hash part is allocated, so that a failed allocation
// leaves every entry reachable.
void move_into_array(Table *t, unsigned int old_size) {
  if (has_dummy_hash(t)) return;
  for (size_t i = 0; i < node_count(t); i++) {
    Node *n = &t->nodes[i];
    if (is_nil(&n->value) || !is_integer(node_key(n))) continue;
    kez_Integer k = as_integer(node_key(n));
    if (to_unsigned(k) - 1u >= old_size && in_array_part(t, k)) {
      copy_value(&t->array[k - 1], &n->value);
      set_nil(&n->value);  // the key stays, as for any removed entry
    }
  }
}

void grow_array(kez_State *L, Table *t, unsigned int size) {
  unsigned int old_size = t->array_size;
  kezM_reallocvector(L, t->array, old_size, size);
  for (unsigned int i = old_size; i < size; i++) set_nil(&t->array[i]);
  t->array_size = size;
  move_into_array(t, old_size);
}

// Moves the slots beyond the new array size into the hash part, then shrinks the array.
void shrink_array(kez_State *L, Table *t, unsigned int size) {
  unsigned int old_size = t->array_size;
  t->array_size = size;
  for (unsigned int i = size; i < old_size; i++)
    if (!is_nil(&t->array[i])) kezH_setint(L, t, static_cast<kez_Integer>(i) + 1, &t->array[i]);
  kezM_reallocvector(L, t->array, old_size, size);
}

}  // namespace

void kezH_resize(kez_State *L, Table *t, unsigned int array_size, unsigned int hash_size) {
  Node *old_nodes = t->nodes;
  size_t old_node_count = has_dummy_hash(t) ? 0 : node_count(t);
  if (array_size > t->array_size) grow_array(L, t, array_size);
  set_node_vector(L, t, hash_size);
  if (array_size < t->array_size) shrink_array(L, t, array_size);
  // The entries were already in the table: a plain copy needs no barrier and no cache reset.
  // Their keys are distinct and none is in the array part, so none needs looking up first.
  for (size_t i = old_node_count; i-- > 0;) {
    Node *old = &old_nodes[i];
    if (!is_nil(&old->value)) copy_value(kezH_newkey(L, t, node_key(old)), &old->value);
  }
  if (old_node_count > 0) kezM_freearray(L, old_nodes, old_node_count);
}

void kezH_resizearray(kez_State *L, Table *t, unsigned int array_size) {
  unsigned int hash_size = has_dummy_hash(t) ? 0 : static_cast<unsigned int>(node_count(t));
  kezH_resize(L, t, array_size, hash_size);
}

// ---- Border -----------------------------------------------------------------------------------

namespace {

// Largest j for which the unbound border search may still double j.
constexpr unsigned int MAX_DOUBLING_BORDER = static_cast<unsigned int>(MAX_INT) / 2;

// Bisects between i (present or 0) and j (absent) for a border. The halves are chosen by
// conditional moves, not branches: which way a probe goes is as good as random (it follows
// the bits of the border), and a mispredicted branch per probe cost more than the probe.
template <typename Absent>
unsigned int bisect_border(unsigned int i, unsigned int j, Absent absent) {
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    bool gone = absent(m);
    j = gone ? m : j;
    i = gone ? i : m;
  }
  return i;
}

// The same bisection, steered by a guess of its answer: while every probe agrees with the
// guess, the next probe does not wait for the last one's load, so the probes overlap instead
// of following each other. At the first probe that disagrees the plain bisection takes over
// from that point, so the answer is always the plain bisection's own (a table with several
// borders reports the same one as without the guess).
template <typename Absent>
unsigned int guided_bisect_border(unsigned int i, unsigned int j, unsigned int guess,
                                  Absent absent) {
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    bool expect_gone = m > guess;
    if (absent(m) != expect_gone) return bisect_border(i, j, absent);
    if (expect_gone) j = m;
    else i = m;
  }
  return i;
}

// Doubles j past the array part until t[j] is nil, then bisects; a table that defeats the
// doubling (keys 1..2^30 and more) is searched linearly.
unsigned int unbound_search(Table *t, unsigned int j) {
  auto absent = [t](unsigned int k) { return is_nil(kezH_getint(t, k)); };
  unsigned int i = j;
  j++;
  while (!absent(j)) {
    i = j;
    if (j > MAX_DOUBLING_BORDER) {
      i = 1;
      while (!absent(i)) i++;
      return i - 1;
    }
    j *= 2;
  }
  return bisect_border(i, j, absent);
}

}  // namespace

unsigned int kezH_getn(Table *t) {
  unsigned int j = t->array_size;
  if (j > 0 && is_nil(&t->array[j - 1])) {
    // A sequence used as a stack moves its border by one between searches: the last border
    // is the guess.
    auto absent = [t](unsigned int m) { return is_nil(&t->array[m - 1]); };
    t->border_hint = guided_bisect_border(0, j, t->border_hint, absent);
    return t->border_hint;
  }
  if (has_dummy_hash(t)) return j;
  return unbound_search(t, j);
}

// ---- Traversal --------------------------------------------------------------------------------

namespace {

// A key's traversal position: 0 before the start, k for array key k, array size + node index
// + 1 for a node. A collected key still matches its dead node.
unsigned int traversal_index(kez_State *L, Table *t, const Value *key) {
  if (is_nil(key)) return 0;
  unsigned int k = array_index(key);
  if (k != 0 && k <= t->array_size) return k;
  const GlobalState *g = L->global;
  if (g->traversal_table == t && g->traversal_node < node_count(t)) {
    // The key as the last step returned it: the same bits in the same node.
    const Node *n = &t->nodes[g->traversal_node];
    if (n->key.chained.tag == key->tag && n->key.chained.payload.integer == key->payload.integer)
      return g->traversal_node + 1 + t->array_size;
  }
  for (Node *n = main_position(t, key); n != nullptr; n = chain_next(n)) {
    const Value *nk = node_key(n);
    if (kezV_equalobj(nullptr, nk, key) ||
        (is_dead_key(nk) && is_collectable(key) && as_object(nk) == as_object(key)))
      return static_cast<unsigned int>(n - t->nodes) + 1 + t->array_size;
  }
  kezG_runerror(L, message::INVALID_NEXT_KEY);
}

}  // namespace

int kezH_next(kez_State *L, Table *t, Value *key) {
  unsigned int i = traversal_index(L, t, key);
  for (; i < t->array_size; i++) {
    if (is_nil(&t->array[i])) continue;
    set_integer(key, static_cast<kez_Integer>(i) + 1);
    copy_value(key + 1, &t->array[i]);
    return 1;
  }
  for (size_t n = i - t->array_size; n < node_count(t); n++) {
    const Node *node = &t->nodes[n];
    if (is_nil(&node->value)) continue;
    copy_value(key, node_key(node));
    copy_value(key + 1, &node->value);
    L->global->traversal_table = t;
    L->global->traversal_node = static_cast<u32>(n);
    return 1;
  }
  return 0;
}
