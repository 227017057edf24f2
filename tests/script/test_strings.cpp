// Strings: interning, long strings, hashing, the string table, the host-text cache; userdata.
#include "core_fixture.h"

namespace {

TEST(forty_bytes_are_interned_forty_one_are_not) {
  TestState s;
  kez_State *L = s.L;
  const char text[] = "0123456789012345678901234567890123456789X";  // 41 bytes
  KString *a = kezS_newlstr(L, text, 40);
  KString *b = kezS_newlstr(L, text, 40);
  CHECK(a == b);
  CHECK(is_short(a) && a->short_length == 40);
  KString *c = kezS_newlstr(L, text, 41);
  KString *d = kezS_newlstr(L, text, 41);
  CHECK(c != d);
  CHECK(!is_short(c) && c->u.long_length == 41);
  CHECK(kezS_eqlngstr(c, d));
  CHECK(string_chars(c)[41] == '\0');
  KString *e = kezS_newlstr(L, text, 0);
  CHECK(is_short(e) && e->short_length == 0 && e == kezS_new(L, ""));
}

TEST(embedded_zero_bytes_are_content) {
  TestState s;
  KString *a = kezS_newlstr(s.L, "a\0b", 3);
  KString *b = kezS_newlstr(s.L, "a\0c", 3);
  CHECK(a != b);
  CHECK(a == kezS_newlstr(s.L, "a\0b", 3));
  CHECK(a != kezS_newlstr(s.L, "a", 1));
  char long_text[60] = "long";
  long_text[50] = 'x';  // zeros inside, a difference after them
  KString *c = kezS_newlstr(s.L, long_text, sizeof long_text);
  long_text[50] = 'y';
  KString *d = kezS_newlstr(s.L, long_text, sizeof long_text);
  CHECK(!kezS_eqlngstr(c, d));
}

// Strings of up to 31 bytes are hashed over every byte; a 100-byte string over 25 of them
// (bytes 100, 96, ..., 4, counting from 1).
TEST(hash_samples_long_texts) {
  char text[100];
  for (int i = 0; i < 100; i++) text[i] = static_cast<char>('a' + i % 26);
  const u32 seed = 0x5eed;
  u32 h = kezS_hash(text, 100, seed);
  int sampled = 0;
  for (int position = 1; position <= 100; position++) {
    text[position - 1] ^= 0x40;
    bool changed = kezS_hash(text, 100, seed) != h;
    text[position - 1] ^= 0x40;
    if (position % 4 == 0) {
      sampled++;
      CHECK_MSG(changed, "byte %d is sampled", position);
    } else {
      CHECK_MSG(!changed, "byte %d is not sampled", position);
    }
  }
  CHECK_EQ(sampled, 25);
  for (int position = 0; position < 31; position++) {
    u32 before = kezS_hash(text, 31, seed);
    text[position] ^= 1;
    CHECK_MSG(kezS_hash(text, 31, seed) != before, "byte %d of 31", position);
    text[position] ^= 1;
  }
  CHECK(kezS_hash("", 0, seed) == seed);
}

TEST(long_strings_hash_on_first_use) {
  TestState s;
  char text[100];
  for (int i = 0; i < 100; i++) text[i] = static_cast<char>('a' + i % 26);
  KString *a = kezS_newlstr(s.L, text, 100);
  text[0] = '#';  // not a sampled byte
  KString *b = kezS_newlstr(s.L, text, 100);
  CHECK(a->hash == s.L->global->seed && a->extra == 0);
  u32 h = kezS_hashlongstr(a);
  CHECK(a->extra == 1 && a->hash == h);
  CHECK(h == kezS_hash(string_chars(a), 100, s.L->global->seed));
  CHECK(kezS_hashlongstr(b) == h);  // same hash, still different strings
  CHECK(!kezS_eqlngstr(a, b));
  CHECK(kezS_hashlongstr(a) == h);
}

// When count reaches size, the next new short string doubles the table first; finding an
// existing string never resizes.
TEST(string_table_doubles_at_count_equal_size) {
  TestState s;
  kez_State *L = s.L;
  StringTable *table = &L->global->strings;
  KString *first = nullptr;
  char name[16];
  for (int i = 0; table->count < table->size; i++) {
    std::snprintf(name, sizeof name, "s%d", i);
    KString *ts = kezS_newlstr(L, name, std::strlen(name));
    if (!first) first = ts;
  }
  int size = table->size, count = table->count;
  CHECK(kezS_newlstr(L, "s0", 2) == first);
  CHECK_EQ(table->size, size);
  KString *fresh = kezS_newliteral(L, "one more than fits");
  CHECK_EQ(table->size, 2 * size);
  CHECK_EQ(table->count, count + 1);
  CHECK(kezS_newliteral(L, "one more than fits") == fresh);
  CHECK(kezS_newlstr(L, "s0", 2) == first);
}

TEST(resizing_keeps_every_string) {
  TestState s;
  kez_State *L = s.L;
  KString *strings[300];
  char name[16];
  for (int i = 0; i < 300; i++) {
    std::snprintf(name, sizeof name, "k%d", i);
    strings[i] = kezS_newlstr(L, name, std::strlen(name));
  }
  const int sizes[] = {1024, 4, 1, 256};
  for (int size : sizes) {
    kezS_resize(L, size);
    CHECK_EQ(L->global->strings.size, size);
    for (int i = 0; i < 300; i++) {
      std::snprintf(name, sizeof name, "k%d", i);
      CHECK_MSG(kezS_newlstr(L, name, std::strlen(name)) == strings[i], "size %d, k%d", size, i);
    }
  }
}

TEST(interning_revives_a_dead_string) {
  TestState s;
  GlobalState *g = s.L->global;
  KString *ts = kezS_newliteral(s.L, "doomed");
  change_white(to_gc(ts));  // as if a cycle left it unmarked
  CHECK(is_dead(g, to_gc(ts)));
  CHECK(kezS_newliteral(s.L, "doomed") == ts);
  CHECK(!is_dead(g, to_gc(ts)));
  CHECK(to_gc(ts)->marked == current_white(g));
}

TEST(host_text_cache) {
  TestState s;
  kez_State *L = s.L;
  GlobalState *g = L->global;
  // Filled with the memory-error message at start-up; the fixed names made afterwards (event
  // names, reserved words) went through the cache too. Every entry is a live string.
  int message_entries = 0;
  for (auto &row : g->api_string_cache)
    for (KString *entry : row) {
      CHECK(entry != nullptr && !is_white(to_gc(entry)));
      if (entry == g->memory_error_message) message_entries++;
    }
  CHECK(message_entries > 0);
  CHECK(kezS_new(L, "not enough memory") == g->memory_error_message);
  CHECK(!is_white(to_gc(g->memory_error_message)));  // fixed: never collected

  static char text[] = "cached text";
  KString *first = kezS_new(L, text);
  unsigned long requests = s.log.requests;
  CHECK(kezS_new(L, text) == first);
  CHECK_EQ(s.log.requests, requests);  // found in the cache, nothing allocated
  KString **row = g->api_string_cache[reinterpret_cast<uintptr_t>(text) % STRING_CACHE_ROWS];
  CHECK(row[0] == first);

  // The same address with a new content is validated by content, never confused.
  std::memcpy(text, "other text!", sizeof text);
  KString *second = kezS_new(L, text);
  CHECK_STREQ(string_chars(second), "other text!");
  CHECK(row[0] == second && row[1] == first);

  kezS_clearcache(g);  // both strings are white, so both entries go
  CHECK(row[0] == g->memory_error_message && row[1] == g->memory_error_message);
}

TEST(userdata_of_size_zero) {
  TestState s;
  kez_State *L = s.L;
  unsigned long before = s.log.new_by_kind[KEZ_TYPE_USERDATA];
  void *block = kez_newuserdata(L, 0);
  CHECK(block != nullptr);
  CHECK_EQ(s.log.new_by_kind[KEZ_TYPE_USERDATA], before + 1);
  CHECK_EQ(s.log.last_new_size, sizeof(Userdata));
  CHECK(kez_touserdata(L, -1) == block);
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_USERDATA);
  Userdata *u = as_userdata(L->top - 1);
  CHECK(u->length == 0 && u->metatable == nullptr);
  Value user_value;
  user_value.payload = u->user_value;
  user_value.tag = u->user_value_tag;
  CHECK(is_nil(&user_value));
  void *eight = kez_newuserdata(L, 8);
  CHECK(reinterpret_cast<uintptr_t>(eight) % 8 == 0);
}

}  // namespace

HARNESS_MAIN()
