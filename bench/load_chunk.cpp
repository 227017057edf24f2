// load_chunk.cpp - what the instruction checks of precompiled chunks cost in loading time.
//
//   kez_load_bench [--copies N] [--repeat N] FILE...
//
// The script files become the functions of one large program (each file the body of a
// function, the whole set repeated --copies times), which is compiled and dumped with and
// without debug information. Each chunk is then loaded from memory --repeat times, and the
// verifier is run alone as often over the loaded functions; the fastest run of each counts.
// Loading without the pass takes the load time less the verifier's time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk_bytes.h"
#include "compiler/verify.h"
#include "core/state.h"
#include "kez.h"

namespace {

using Bytes = std::string;
using Clock = std::chrono::steady_clock;

bool load(kez_State *L, const Bytes &chunk, const char *mode) {
  if (load_whole(L, chunk, "=bench", mode) == KEZ_STATUS_OK) return true;
  std::fprintf(stderr, "kez_load_bench: %s\n", kez_tostring(L, -1));
  return false;
}

bool read_file(const char *path, Bytes *out) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  std::fclose(f);
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const Prototype *top_proto(kez_State *L) {
  return as_script_closure(L->top - 1)->proto;
}

// What a chunk holds: its functions, instructions and constants.
struct Contents {
  long functions = 0, instructions = 0, constants = 0;
};

void count(const Prototype *p, Contents *c) {
  c->functions++;
  c->instructions += p->code_size;
  c->constants += p->constant_count;
  for (int i = 0; i < p->child_count; i++) count(p->children[i], c);
}

struct Timing {
  double load = 1e30, verify = 1e30;  // the fastest runs, in seconds
};

// Loads chunk repeat times (each load's closure popped) and verifies the loaded functions as
// often.
bool time_chunk(kez_State *L, const Bytes &chunk, int repeat, Timing *t) {
  for (int r = 0; r < repeat; r++) {
    Clock::time_point start = Clock::now();
    if (!load(L, chunk, "b")) return false;
    t->load = std::min(t->load, seconds_since(start));
    start = Clock::now();
    if (kezU_verify(L, top_proto(L)) != nullptr) return false;
    t->verify = std::min(t->verify, seconds_since(start));
    kez_pop(L, 1);
    kez_gc(L, KEZ_GC_COLLECT, 0);
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: kez_load_bench [--copies N] [--repeat N] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int copies = 20, repeat = 20;
  int first_file = 1;
  for (; first_file + 1 < argc && argv[first_file][0] == '-'; first_file += 2) {
    const char *option = argv[first_file];
    int value = std::atoi(argv[first_file + 1]);
    if (std::strcmp(option, "--copies") == 0) copies = value;
    else if (std::strcmp(option, "--repeat") == 0) repeat = value;
    else return usage();
  }
  if (first_file >= argc || copies < 1 || repeat < 1) return usage();
  Bytes source = "local f = {}\n";
  for (int c = 0; c < copies; c++) {
    for (int i = first_file; i < argc; i++) {
      Bytes body;
      if (!read_file(argv[i], &body)) {
        std::fprintf(stderr, "kez_load_bench: cannot read %s\n", argv[i]);
        return 1;
      }
      source += "f[#f + 1] = function(...)\n" + body + "\nend\n";
    }
  }
  source += "return f\n";
  kez_State *L = kezL_newstate();
  if (L == nullptr || !load(L, source, "t")) return 1;
  Contents contents;
  count(top_proto(L), &contents);
  std::printf("%d files x %d copies, fastest of %d loads: %ld functions, %ld instructions, "
              "%ld constants\n",
              argc - first_file, copies, repeat, contents.functions, contents.instructions,
              contents.constants);
  std::printf("%-10s %10s %10s %10s %10s %8s\n", "chunk", "bytes", "load ms", "verify ms",
              "without ms", "share");
  for (int strip = 0; strip <= 1; strip++) {
    Bytes chunk;
    kez_pushvalue(L, -1);
    kez_dump(L, append_bytes, &chunk, strip);
    kez_pop(L, 1);
    Timing t;
    if (!time_chunk(L, chunk, repeat, &t)) return 1;
    std::printf("%-10s %10zu %10.3f %10.3f %10.3f %7.2f%%\n", strip ? "stripped" : "full",
                chunk.size(), t.load * 1e3, t.verify * 1e3, (t.load - t.verify) * 1e3,
                100 * t.verify / (t.load - t.verify));
  }
  kez_close(L);
  return 0;
}
