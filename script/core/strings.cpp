// strings.cpp - string objects, interning, the string table, the host-text cache, userdata.
#include "strings.h"

#include <cstring>

#include "gc.h"
#include "memory.h"
#include "state.h"

namespace {

// The fixed texts of the string table.
namespace message {
constexpr char NOT_ENOUGH_MEMORY[] = "not enough memory";  // the preallocated memory error
}  // namespace message

// Half of the largest int: the string table stops doubling beyond it.
constexpr int MAX_STRING_TABLE_SIZE = MAX_INT / 2;

// Writes the terminator but not the content, and leaves the length and the union u for the caller
// to set. For a long string, hash receives the seed, and extra = 0 marks it as not yet hashed.
KString *create_string_object(kez_State *L, size_t length, int tag, u32 hash) {
  GCHeader *o = kezC_newobj(L, object_tag(tag), string_object_size(length));
  KString *ts = gc_as<KString>(o);
  ts->hash = hash;
  ts->extra = 0;
  string_chars(ts)[length] = '\0';
  return ts;
}

// Masking works only because size is a power of two: with 128 buckets, hash 300 gives 300 & 127 =
// 44.
KString **bucket_of(StringTable *table, u32 hash) {
  return &table->buckets[hash & static_cast<u32>(table->size - 1)];
}

KString *intern_short_string(kez_State *L, const char *bytes, size_t length) {
  GlobalState *g = L->global;
  u32 hash = kezS_hash(bytes, length, g->seed);
  for (KString *ts = *bucket_of(&g->strings, hash); ts; ts = ts->u.hash_next) {
    // The hash first: strings of one length abound (keys built from a pattern), and
    // comparing their bytes is the costly part of a miss.
    if (ts->hash == hash && ts->short_length == length &&
        std::memcmp(bytes, string_chars(ts), length) == 0) {
      // Found but unmarked by a cycle about to free it: make it survive.
      if (is_dead(g, to_gc(ts))) change_white(to_gc(ts));
      return ts;
    }
  }
  // Doubles once there is an entry per bucket, for example from 128 to 256 when count reaches 128.
  // The bucket is looked up only afterwards, since a resize moves the array and changes the mask.
  if (g->strings.count >= g->strings.size && g->strings.size <= MAX_STRING_TABLE_SIZE)
    kezS_resize(L, g->strings.size * 2);
  KString *ts = create_string_object(L, length, TAG_SHORT_STRING, hash);
  std::memcpy(string_chars(ts), bytes, length);
  ts->short_length = static_cast<u8>(length);
  KString **bucket = bucket_of(&g->strings, hash);
  ts->u.hash_next = *bucket;
  *bucket = ts;
  g->strings.count++;
  return ts;
}

void check_bucket_count(kez_State *L, int size) {
  if (static_cast<size_t>(size) + 1 > MAX_SIZE_T / sizeof(KString *)) kezM_toobig(L);
}

}  // namespace

// Walks from the last byte backwards. Length 31 gives step 1 and reads every byte; length 100
// gives step 4 and reads 25 of them, so long strings differing only in skipped bytes share a hash.
u32 kezS_hash(const char *bytes, size_t length, u32 seed) {
  u32 h = seed ^ static_cast<u32>(length);
  size_t step = (length >> 5) + 1;  // longer strings are sampled, at most 32 bytes
  for (size_t i = length; i >= step; i -= step)
    h ^= (h << 5) + (h >> 2) + static_cast<u32>(byte_at(bytes, i - 1));
  return h;
}

u32 kezS_hashlongstr(KString *ts) {
  // Until extra is set, hash still holds the seed, so the flag also prevents hashing again with a
  // finished hash as the seed.
  if (ts->extra == 0) {
    ts->hash = kezS_hash(string_chars(ts), ts->u.long_length, ts->hash);  // seeded at creation
    ts->extra = 1;
  }
  return ts->hash;
}

// Lengths are compared before the bytes, so memcmp never reads past the shorter string.
int kezS_eqlngstr(const KString *a, const KString *b) {
  size_t length = a->u.long_length;
  return a == b ||
         (length == b->u.long_length && std::memcmp(string_chars(a), string_chars(b), length) == 0);
}

KString *kezS_newlstr(kez_State *L, const char *bytes, size_t length) {
  if (length <= static_cast<size_t>(SHORT_STRING_MAX)) return intern_short_string(L, bytes, length);
  // Checked before the object size is computed, so that adding the header cannot wrap around.
  if (length >= MAX_SIZE_T - sizeof(KString)) kezM_toobig(L);
  KString *ts = kezS_createlngstrobj(L, length);
  std::memcpy(string_chars(ts), bytes, length);
  return ts;
}

KString *kezS_new(kez_State *L, const char *text) {
  // The address only picks the row. The bytes must still match, because a host buffer can hold a
  // different text at the same address later.
  KString **row = L->global->api_string_cache[reinterpret_cast<uintptr_t>(text) % STRING_CACHE_ROWS];
  for (int way = 0; way < STRING_CACHE_WAYS; way++)
    if (std::strcmp(text, string_chars(row[way])) == 0) return row[way];
  // A miss drops the last way and puts the new string first; a hit leaves the order alone. During
  // the allocation row[0] keeps its old entry, so no way is ever null for strcmp.
  for (int way = STRING_CACHE_WAYS - 1; way > 0; way--) row[way] = row[way - 1];
  row[0] = kezS_newlstr(L, text, std::strlen(text));
  return row[0];
}

KString *kezS_createlngstrobj(kez_State *L, size_t length) {
  KString *ts = create_string_object(L, length, TAG_LONG_STRING, L->global->seed);
  ts->u.long_length = length;
  return ts;
}

// Growing enlarges the array before rehashing, so that the new buckets exist.
void kezS_resize(kez_State *L, int size) {
  StringTable *table = &L->global->strings;
  int old_size = table->size;
  if (size > old_size) {
    check_bucket_count(L, size);
    kezM_reallocvector(L, table->buckets, static_cast<size_t>(old_size), static_cast<size_t>(size));
    for (int i = old_size; i < size; i++) table->buckets[i] = nullptr;
  }
  // No chain is handled twice: growing from 128 to 256 sends an entry of bucket 5 to 5 or 133,
  // beyond the loop's end, and shrinking back sends 133 to 5, already visited.
  for (int i = 0; i < old_size; i++) {  // rehash every old chain into the new buckets
    KString *ts = table->buckets[i];
    table->buckets[i] = nullptr;
    while (ts) {
      KString *next = ts->u.hash_next;
      KString **bucket = &table->buckets[ts->hash & static_cast<u32>(size - 1)];
      ts->u.hash_next = *bucket;
      *bucket = ts;
      ts = next;
    }
  }
  // The array is cut only now, when the rehash has emptied every bucket from size upwards.
  if (size < old_size) {
    check_bucket_count(L, size);
    kezM_reallocvector(L, table->buckets, static_cast<size_t>(old_size), static_cast<size_t>(size));
  }
  table->size = size;
}

// The string must be in the table, as the walk has no test for the chain's end.
void kezS_remove(kez_State *L, KString *ts) {
  StringTable *table = &L->global->strings;
  KString **link = bucket_of(table, ts->hash);
  while (*link != ts) link = &(*link)->u.hash_next;
  *link = ts->u.hash_next;
  table->count--;
}

void kezS_clearcache(GlobalState *g) {
  for (auto &row : g->api_string_cache)
    for (KString *&entry : row)
      if (is_white(to_gc(entry))) entry = g->memory_error_message;
}

void kezS_init(kez_State *L) {
  GlobalState *g = L->global;
  // Must come first: interning needs buckets to search, and the table starts with none.
  kezS_resize(L, MIN_STRING_TABLE_SIZE);
  g->memory_error_message = kezS_newliteral(L, message::NOT_ENOUGH_MEMORY);
  kezC_fix(L, to_gc(g->memory_error_message));
  for (auto &row : g->api_string_cache)
    for (KString *&entry : row) entry = g->memory_error_message;
}

Userdata *kezS_newudata(kez_State *L, size_t size) {
  if (size > MAX_SIZE_T - sizeof(Userdata)) kezM_toobig(L);
  GCHeader *o = kezC_newobj(L, object_tag(TAG_USERDATA), userdata_object_size(size));
  Userdata *u = gc_as<Userdata>(o);
  u->length = size;
  u->metatable = nullptr;
  u->user_value.integer = 0;  // a nil user value
  u->user_value_tag = TAG_NIL;
  return u;
}
