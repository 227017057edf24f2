/*
 * host_demo: a small host of the Kez interpreter.
 *
 * It creates an interpreter with its own allocator, interns a few strings, converts a few
 * numbers in both directions and reports what the allocator saw: how many requests of each
 * kind, the bytes in use at the peak and at the end. Everything goes through the public API.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kez.h"

/* What the allocator has seen. Kinds are the type codes the interpreter passes in the
   old-size argument when it creates an object (0 for other blocks). */
typedef struct AllocatorFigures {
  unsigned long allocations_by_kind[10];
  unsigned long resizes;
  unsigned long frees;
  size_t in_use;
  size_t peak;
} AllocatorFigures;

static void *counting_allocator(void *ud, void *block, size_t old_size, size_t new_size) {
  AllocatorFigures *figures = (AllocatorFigures *)ud;
  size_t real_old = block ? old_size : 0;
  if (new_size == 0) {
    if (block) {
      figures->frees++;
      figures->in_use -= real_old;
    }
    free(block);
    return NULL;
  }
  void *result = realloc(block, new_size);
  if (!result) return NULL;
  if (block) {
    figures->resizes++;
  } else if (old_size < 10) {
    figures->allocations_by_kind[old_size]++;
  }
  figures->in_use = figures->in_use - real_old + new_size;
  if (figures->in_use > figures->peak) figures->peak = figures->in_use;
  return result;
}

static void intern_strings(kez_State *L) {
  static const char *const words[] = {"alpha", "beta", "alpha", "a string longer than forty "
                                      "bytes is not interned", "beta"};
  int base = kez_gettop(L);
  for (size_t i = 0; i < sizeof words / sizeof words[0]; i++) kez_pushstring(L, words[i]);
  printf("interned strings:\n");
  for (int i = base + 1; i <= kez_gettop(L); i++) {
    for (int j = base + 1; j < i; j++) {
      if (kez_rawequal(L, i, j)) {
        printf("  \"%s\" (#%d) is the same object as #%d: %s\n", kez_tostring(L, i), i - base,
               j - base, kez_tostring(L, i) == kez_tostring(L, j) ? "yes" : "no, equal contents");
        break;
      }
    }
  }
  kez_settop(L, base);
}

static void convert_numbers(kez_State *L) {
  static const char *const texts[] = {"42", " 0x10 ", "3.0", "0xA.8P1", "1e500",
                                      "9223372036854775808", "1e", "nan"};
  printf("text to number to text:\n");
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
    if (kez_stringtonumber(L, texts[i]) == 0) {
      printf("  %-22s -> not a number\n", texts[i]);
      continue;
    }
    const char *kind = kez_isinteger(L, -1) ? "integer" : "float";
    printf("  %-22s -> %-7s %s\n", texts[i], kind, kez_tostring(L, -1));
    kez_pop(L, 1);
  }
  kez_pushnumber(L, 1e100);
  kez_pushinteger(L, -7);
  printf("  formatted: %s\n", kez_pushfstring(L, "%f and %I and %s%%", kez_tonumber(L, -2),
                                               kez_tointeger(L, -1), "done"));
  kez_pop(L, 3);
}

int main(void) {
  AllocatorFigures figures;
  memset(&figures, 0, sizeof figures);
  kez_State *L = kez_newstate(counting_allocator, &figures);
  if (!L) {
    fprintf(stderr, "host_demo: cannot create the interpreter\n");
    return 1;
  }
  printf("Kez %.0f\n", *kez_version(L));
  intern_strings(L);
  convert_numbers(L);
  printf("collector count: %d KiB + %d bytes\n", kez_gc(L, KEZ_GC_COUNT, 0),
         kez_gc(L, KEZ_GC_COUNT_BYTES, 0));
  kez_close(L);

  static const char *const kind_names[10] = {"other blocks", "", "", "", "strings", "tables",
                                             "functions", "userdata", "threads", "prototypes"};
  printf("allocator figures:\n");
  for (int kind = 0; kind < 10; kind++)
    if (figures.allocations_by_kind[kind])
      printf("  %-12s %lu allocations\n", kind_names[kind], figures.allocations_by_kind[kind]);
  printf("  resizes %lu, frees %lu, peak %lu bytes, in use after close %lu bytes\n",
         figures.resizes, figures.frees, (unsigned long)figures.peak,
         (unsigned long)figures.in_use);
  return figures.in_use == 0 ? 0 : 1;
}
