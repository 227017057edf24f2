// strings.h - string objects, the table of interned strings and full userdata.
//
// Short strings (up to SHORT_STRING_MAX bytes) exist once per content: equality and table
// lookup compare pointers, and the hash is computed at creation with the interpreter's seed.
// Long strings are plain objects, hashed on first use as a key. Host texts turned into
// strings go through a small cache keyed by the text's address and checked by content.
#ifndef KEZ_CORE_STRINGS_H
#define KEZ_CORE_STRINGS_H

#include "object.h"

struct GlobalState;

u32 kezS_hash(const char *bytes, size_t length, u32 seed);
// A long string's hash, computed and stored on first use.
u32 kezS_hashlongstr(KString *ts);
// Content equality of two long strings.
int kezS_eqlngstr(const KString *a, const KString *b);

// The string with that content (the existing object for a short one).
KString *kezS_newlstr(kez_State *L, const char *bytes, size_t length);
// The string of a NUL-terminated host text, through the cache.
KString *kezS_new(kez_State *L, const char *text);
// A long string of the length whose content the caller fills.
KString *kezS_createlngstrobj(kez_State *L, size_t length);

template <size_t N>
inline KString *kezS_newliteral(kez_State *L, const char (&text)[N]) {
  return kezS_newlstr(L, text, N - 1);
}

// Rebuilds the string table with size buckets (a power of two).
void kezS_resize(kez_State *L, int size);
// Unlinks a short string from the table (when the collector frees it).
void kezS_remove(kez_State *L, KString *ts);
// Replaces cache entries about to be collected (white) by the memory-error message.
void kezS_clearcache(GlobalState *g);
// Sets up the table, the memory-error message and the cache.
void kezS_init(kez_State *L);

// A new full userdata with a block of size bytes.
Userdata *kezS_newudata(kez_State *L, size_t size);

#endif
