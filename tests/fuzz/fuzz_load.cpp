// fuzz_load.cpp - a self-contained fuzzer of kez_load for text and precompiled chunks.
//
//   kez_fuzz --replay DIR                    every file of DIR once (what CTest runs)
//   kez_fuzz --run SECONDS [--seed N] DIR    mutation fuzzing from the files of DIR
//   kez_fuzz --compile SOURCE OUTPUT [--strip]   writes the chunk of a source file
//
// Each input is loaded through kez_load in a fresh state whose allocator has a memory limit.
// A chunk that loads must load alike in 16-byte pieces with a collector step before each
// piece (as when a reader runs script code). It is dumped (with and without stripping), the dump is loaded again and
// dumped once more, and the two dumps must be equal: the reader accepts what the writer makes
// and reads back all of it. A text chunk that compiles is also run, inside kez_pcall, with a
// count hook that ends it after a fixed number of instructions. Binary chunks are only loaded:
// the reader checks a chunk's structure, not its instructions.
//
// A crash, a sanitizer report, a hang (the watchdog) or a failed check writes the input to
// kez_fuzz_crash.bin in the current directory before the process ends; once fixed, the input
// joins corpus/ as a small file, so the replay keeps it fixed.
//
// The chunk name is "=<file name>" for --compile, so a compiled chunk does not depend on where
// its source lies.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "kez.h"

namespace {

using Bytes = std::string;

constexpr size_t MEMORY_LIMIT = 32u << 20;
constexpr int HOOK_INTERVAL = 1000;       // instructions between count hooks
constexpr int HOOK_CALLS_ALLOWED = 200;   // so a chunk runs at most 200000 instructions
constexpr unsigned WATCHDOG_SECONDS = 20;  // far beyond any sound run of one input
constexpr size_t INPUT_SIZE_LIMIT = 1 << 16;
constexpr size_t MAX_POOL = 2000;
constexpr char CRASH_FILE[] = "kez_fuzz_crash.bin";

// ---- Crash capture ----------------------------------------------------------------------------

const Bytes *current_input = nullptr;

// Async-signal-safe: only open, write and close.
void save_current_input() {
  if (current_input == nullptr) return;
  int fd = open(CRASH_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, current_input->data(), current_input->size());
  (void)written;
  close(fd);
  const char note[] = "kez_fuzz: input saved to kez_fuzz_crash.bin\n";
  written = write(2, note, sizeof note - 1);
}

void on_fatal_signal(int signal_number) {
  if (signal_number == SIGALRM) {
    const char note[] = "kez_fuzz: input ran past the watchdog\n";
    ssize_t written = write(2, note, sizeof note - 1);
    (void)written;
  }
  save_current_input();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number == SIGALRM ? SIGABRT : signal_number);
}

}  // namespace

// Called by the sanitizers before they end the process, when they are linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

void install_crash_capture() {
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) ::signal(s, on_fatal_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current_input);
}

[[noreturn]] void fail(const char *what, const char *detail) {
  std::fprintf(stderr, "kez_fuzz: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  save_current_input();
  std::abort();
}

// ---- A state with a memory limit --------------------------------------------------------------

struct LimitedMemory {
  size_t in_use = 0;
};

void *limited_allocator(void *ud, void *block, size_t old_size, size_t new_size) {
  LimitedMemory *memory = static_cast<LimitedMemory *>(ud);
  size_t old_bytes = block ? old_size : 0;  // a new object passes its kind instead
  if (new_size == 0) {
    std::free(block);
    memory->in_use -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && memory->in_use - old_bytes + new_size > MEMORY_LIMIT) return nullptr;
  void *moved = std::realloc(block, new_size);
  if (moved == nullptr) return nullptr;
  memory->in_use = memory->in_use - old_bytes + new_size;
  return moved;
}

struct FuzzState {
  LimitedMemory memory;
  kez_State *L;
  FuzzState() : L(kez_newstate(limited_allocator, &memory)) {
    if (L == nullptr) fail("cannot create a state", nullptr);
  }
  ~FuzzState() { kez_close(L); }
  FuzzState(const FuzzState &) = delete;
  FuzzState &operator=(const FuzzState &) = delete;
};

struct WholeReader {
  const Bytes *bytes;
  bool done;
};

const char *read_whole(kez_State *, void *data, size_t *size) {
  WholeReader *reader = static_cast<WholeReader *>(data);
  if (reader->done) return nullptr;
  reader->done = true;
  *size = reader->bytes->size();
  return reader->bytes->data();
}

// Hands out 16-byte blocks and runs a collector step before each: a load must keep what it
// made reachable whenever its reader runs (a reader may run script code).
struct SteppingReader {
  const Bytes *bytes;
  size_t position;
};

const char *read_stepping(kez_State *L, void *data, size_t *size) {
  SteppingReader *reader = static_cast<SteppingReader *>(data);
  kez_gc(L, KEZ_GC_STEP, 0);
  size_t left = reader->bytes->size() - reader->position;
  if (left == 0) return nullptr;
  *size = std::min<size_t>(left, 16);
  const char *block = reader->bytes->data() + reader->position;
  reader->position += *size;
  return block;
}

int load(kez_State *L, const Bytes &chunk, const char *mode) {
  WholeReader reader = {&chunk, false};
  return kez_load(L, read_whole, &reader, "=fuzz", mode);
}

int append_bytes(kez_State *, const void *p, size_t size, void *data) {
  static_cast<Bytes *>(data)->append(static_cast<const char *>(p), size);
  return 0;
}

Bytes dump_top(kez_State *L, int strip) {
  Bytes chunk;
  if (kez_dump(L, append_bytes, &chunk, strip) != 0) fail("kez_dump failed", nullptr);
  return chunk;
}

// ---- What one input goes through --------------------------------------------------------------

int hook_calls = 0;

void count_hook(kez_State *L, kez_Debug *) {
  if (++hook_calls > HOOK_CALLS_ALLOWED) {
    kez_pushliteral(L, "instruction limit");
    kez_error(L);
  }
}

void run_limited(kez_State *L) {
  hook_calls = 0;
  kez_sethook(L, count_hook, KEZ_MASK_COUNT, HOOK_INTERVAL);
  kez_pcall(L, 0, 0, 0);
}

// The function on the top came from input: loading it again in pieces while the collector
// runs must give the same function.
void check_stepping_load(kez_State *L, const Bytes &input) {
  SteppingReader reader = {&input, 0};
  int status = kez_load(L, read_stepping, &reader, "=fuzz", "bt");
  if (status == KEZ_STATUS_MEMORY_ERROR) {
    kez_pop(L, 1);
    return;
  }
  if (status != KEZ_STATUS_OK) fail("a chunk does not load in pieces", kez_tostring(L, -1));
  Bytes again = dump_top(L, 0);
  kez_pop(L, 1);
  if (again != dump_top(L, 0)) fail("a chunk loads differently in pieces", nullptr);
}

// The function on the top, dumped, must load back and dump to the same bytes.
void check_round_trip(kez_State *L, int strip) {
  Bytes first = dump_top(L, strip);
  int status = load(L, first, "b");
  if (status == KEZ_STATUS_MEMORY_ERROR) {
    kez_pop(L, 1);
    return;
  }
  if (status != KEZ_STATUS_OK) fail("a dump does not load back", kez_tostring(L, -1));
  Bytes second = dump_top(L, strip);
  kez_pop(L, 1);
  if (first != second) fail("a reloaded dump differs from the dump", nullptr);
}

bool is_binary(const Bytes &input) { return !input.empty() && input[0] == KEZ_SIGNATURE[0]; }

// Returns whether the input loaded; when it did, *dumped (if given) receives its chunk.
bool exercise(const Bytes &input, Bytes *dumped = nullptr) {
  current_input = &input;
  alarm(WATCHDOG_SECONDS);
  bool loaded;
  {
    FuzzState state;
    kez_State *L = state.L;
    loaded = load(L, input, "bt") == KEZ_STATUS_OK;
    if (loaded) {
      check_stepping_load(L, input);
      check_round_trip(L, 0);
      check_round_trip(L, 1);
      if (dumped) *dumped = dump_top(L, 0);
      if (!is_binary(input)) run_limited(L);
    }
  }
  alarm(0);
  current_input = nullptr;
  return loaded;
}

// ---- Files ------------------------------------------------------------------------------------

bool read_file(const std::string &path, Bytes *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char block[4096];
  size_t n;
  out->clear();
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  std::fclose(f);
  return true;
}

std::vector<Bytes> read_directory(const char *dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir)) {
    while (dirent *entry = readdir(d))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Bytes> files;
  for (const std::string &name : names) {
    Bytes content;
    if (read_file(std::string(dir) + "/" + name, &content)) files.push_back(content);
  }
  if (files.empty()) fail("no input files in", dir);
  return files;
}

// ---- Mutation ---------------------------------------------------------------------------------

// Fragments that make text mutations reach past the lexer more often.
constexpr const char *TOKENS[] = {
    "function ", " end ", "local ", "return ", "(", ")", "{", "}", "[", "]", "=", "==", ",",
    ";",         "..",    "...",    "::a:: ",  "goto a ", "[[", "]]", "--", "\"", "'", "\\",
    "while 1 do ", "for i=1,2 do ", " in ", "if x then ", " else ", "repeat ", " until 1 ",
    "a.b:c(", "#", "~", "//", ">>", "0x", "1e", ".5", "\n"};
// Values for 4-byte fields of binary chunks: counts, sizes and indices at their edges.
constexpr uint32_t INTERESTING_WORDS[] = {0,          1,          2,          0xFF,
                                          0x100,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                          0x0FFFFFFF, 0x10000000, 0x3FFFFFFF, 0x15555555};

class Mutator {
 public:
  explicit Mutator(unsigned long long seed) : random_(seed) {}

  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  Bytes mutate(const Bytes &input, const std::vector<Bytes> &pool) {
    Bytes out = input;
    size_t steps = 1 + below(4);
    for (size_t i = 0; i < steps; i++) mutate_once(&out, pool);
    if (out.size() > INPUT_SIZE_LIMIT) out.resize(INPUT_SIZE_LIMIT);
    return out;
  }

 private:
  std::mt19937_64 random_;

  void mutate_once(Bytes *b, const std::vector<Bytes> &pool) {
    size_t at = below(b->size() + 1);
    switch (below(9)) {
      case 0:
        if (!b->empty()) (*b)[below(b->size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        if (!b->empty()) (*b)[below(b->size())] = static_cast<char>(below(256));
        break;
      case 2: b->insert(at, Bytes(1 + below(8), static_cast<char>(below(256)))); break;
      case 3: b->insert(at, TOKENS[below(std::size(TOKENS))]); break;
      case 4: b->erase(at, 1 + below(16)); break;
      case 5: {  // copy a range elsewhere: repeats nesting and lists
        if (b->empty()) break;
        size_t from = below(b->size());
        Bytes piece = b->substr(from, 1 + below(64));
        b->insert(below(b->size() + 1), piece);
        break;
      }
      case 6: {  // splice: this input's head with another one's tail
        const Bytes &other = pool[below(pool.size())];
        *b = b->substr(0, at) + other.substr(below(other.size() + 1));
        break;
      }
      case 7: b->resize(at); break;
      case 8: {
        if (b->size() < 4) break;
        uint32_t word = INTERESTING_WORDS[below(std::size(INTERESTING_WORDS))];
        std::memcpy(&(*b)[below(b->size() - 3)], &word, sizeof word);
        break;
      }
    }
  }
};

// Text and binary inputs mutate in separate pools, picked alike: a binary chunk survives
// mutation far less often than text, and would vanish from a shared pool.
enum PoolKind { TEXT_POOL, BINARY_POOL };

struct Pools {
  std::vector<Bytes> of[2];
  std::unordered_set<size_t> seen_chunks;  // hashes of the chunks of kept inputs

  // Only inputs whose chunk is new are kept: mutations that land in a comment or a string
  // would otherwise fill the pools with near copies.
  bool is_new(const Bytes &chunk) { return seen_chunks.insert(std::hash<Bytes>()(chunk)).second; }

  // Once a pool is full, a new input replaces a random one.
  void add(Mutator &mutator, const Bytes &input) {
    std::vector<Bytes> &pool = of[is_binary(input) ? BINARY_POOL : TEXT_POOL];
    if (pool.size() < MAX_POOL)
      pool.push_back(input);
    else
      pool[mutator.below(pool.size())] = input;
  }
};

// The pools start as the corpus plus the dumps of every text chunk in it, so binary inputs
// mutate from real chunks.
Pools initial_pools(Mutator &mutator, const std::vector<Bytes> &corpus) {
  Pools pools;
  for (const Bytes &input : corpus) {
    pools.add(mutator, input);
    FuzzState state;
    if (is_binary(input) || load(state.L, input, "t") != KEZ_STATUS_OK) continue;
    pools.add(mutator, dump_top(state.L, 0));
    pools.add(mutator, dump_top(state.L, 1));
  }
  for (const std::vector<Bytes> &pool : pools.of)
    if (pool.empty()) fail("the corpus needs text and binary chunks", nullptr);
  return pools;
}

struct Counts {
  unsigned long long runs = 0, loaded[2] = {0, 0};
  void print(const char *when) const {
    std::printf("kez_fuzz: %s%llu runs, %llu text and %llu binary inputs loaded\n", when, runs,
                loaded[TEXT_POOL], loaded[BINARY_POOL]);
    std::fflush(stdout);
  }
};

int run(double seconds, unsigned long long seed, const char *dir) {
  Mutator mutator(seed);
  Pools pools = initial_pools(mutator, read_directory(dir));
  std::printf("kez_fuzz: seed %llu, %zu text and %zu binary inputs\n", seed,
              pools.of[TEXT_POOL].size(), pools.of[BINARY_POOL].size());
  time_t start = std::time(nullptr), last_report = start;
  Counts counts;
  while (std::difftime(std::time(nullptr), start) < seconds) {
    const std::vector<Bytes> &pool = pools.of[mutator.below(2)];
    Bytes input = mutator.mutate(pool[mutator.below(pool.size())], pool);
    counts.runs++;
    // Inputs that load are kept, and so are the chunks of text that loads: they mutate into
    // deeper inputs more often than random bytes do.
    Bytes dumped;
    if (exercise(input, &dumped)) {
      counts.loaded[is_binary(input) ? BINARY_POOL : TEXT_POOL]++;
      if (pools.is_new(dumped)) {
        pools.add(mutator, input);
        if (!is_binary(input)) pools.add(mutator, dumped);
      }
    }
    if (std::difftime(std::time(nullptr), last_report) >= 60) {
      last_report = std::time(nullptr);
      counts.print("");
    }
  }
  counts.print("done, no failure, ");
  return 0;
}

int replay(const char *dir) {
  std::vector<Bytes> corpus = read_directory(dir);
  for (const Bytes &input : corpus) exercise(input);
  std::printf("kez_fuzz: replayed %zu inputs\n", corpus.size());
  return 0;
}

int compile(const char *source_path, const char *output_path, int strip) {
  Bytes source;
  if (!read_file(source_path, &source)) {
    std::fprintf(stderr, "kez_fuzz: cannot read %s\n", source_path);
    return 1;
  }
  FuzzState state;
  const char *base = std::strrchr(source_path, '/');
  std::string name = std::string("=") + (base ? base + 1 : source_path);
  WholeReader reader = {&source, false};
  if (kez_load(state.L, read_whole, &reader, name.c_str(), "t") != KEZ_STATUS_OK) {
    std::fprintf(stderr, "kez_fuzz: %s\n", kez_tostring(state.L, -1));
    return 1;
  }
  Bytes chunk = dump_top(state.L, strip);
  FILE *out = std::fopen(output_path, "wb");
  bool written = out != nullptr && std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) std::fprintf(stderr, "kez_fuzz: cannot write %s\n", output_path);
  return written ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: kez_fuzz --replay DIR\n"
               "       kez_fuzz --run SECONDS [--seed N] DIR\n"
               "       kez_fuzz --compile SOURCE OUTPUT [--strip]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  install_crash_capture();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--replay") return replay(args[1].c_str());
  if (args.size() >= 3 && args[0] == "--compile")
    return compile(args[1].c_str(), args[2].c_str(), args.size() > 3 && args[3] == "--strip");
  if (args.size() == 3 && args[0] == "--run")
    return run(std::atof(args[1].c_str()), static_cast<unsigned long long>(std::time(nullptr)),
               args[2].c_str());
  if (args.size() == 5 && args[0] == "--run" && args[2] == "--seed")
    return run(std::atof(args[1].c_str()), std::strtoull(args[3].c_str(), nullptr, 10),
               args[4].c_str());
  return usage();
}
