// fuzz_support.cpp - the state, the sandbox and the input helpers of the fuzz targets.
#include "fuzz_support.h"

#include "chunk_bytes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t MEMORY_LIMIT = 32u << 20;
constexpr int HOOK_INTERVAL = 1000;      // instructions between count hooks
constexpr int HOOK_CALLS_ALLOWED = 200;  // so a run takes at most about 200000 instructions
constexpr size_t MAX_ARGUMENTS = 16;

// ---- The sandbox folder -----------------------------------------------------------------------

// Created on first use, emptied when a state closes and removed when the process ends:
// scripts may create, read, rename and remove files there and nowhere else.
char sandbox_path[] = "/tmp/kez_fuzz_XXXXXX";
bool sandbox_made = false;

void empty_sandbox_folder();

void remove_sandbox_folder() {
  empty_sandbox_folder();
  rmdir(sandbox_path);
}

const char *sandbox_folder() {
  if (!sandbox_made) {
    if (mkdtemp(sandbox_path) == nullptr) fail("cannot create the sandbox folder", sandbox_path);
    sandbox_made = true;
    std::atexit(remove_sandbox_folder);
  }
  return sandbox_path;
}

void empty_sandbox_folder() {
  if (!sandbox_made) return;
  DIR *folder = opendir(sandbox_path);
  if (folder == nullptr) return;
  while (dirent *entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = std::string(sandbox_path) + "/" + entry->d_name;
    unlink(path.c_str());
  }
  closedir(folder);
}

// A plain file name: no folder part, nothing hidden, no ".." and no embedded zero.
bool is_plain_name(const char *name, size_t length) {
  return length > 0 && name[0] != '.' && std::strlen(name) == length &&
         std::strchr(name, '/') == nullptr;
}

// Calls upvalue 1 with the first N arguments (upvalue 2) that are names moved into the
// sandbox folder; other values (file handles, nil) pass unchanged.
int confined_call(kez_State *L) {
  int confined = static_cast<int>(kez_tointeger(L, kez_upvalueindex(2)));
  for (int i = 1; i <= confined; i++) {
    int type = kez_type(L, i);
    if (type != KEZ_TYPE_STRING && type != KEZ_TYPE_NUMBER) continue;
    size_t length;
    const char *name = kez_tolstring(L, i, &length);
    if (!is_plain_name(name, length)) {
      kez_pushnil(L);
      kez_pushliteral(L, "outside the sandbox");
      return 2;
    }
    kez_pushfstring(L, "%s/%s", sandbox_folder(), name);
    kez_replace(L, i);
  }
  kez_pushvalue(L, kez_upvalueindex(1));
  kez_insert(L, 1);
  kez_call(L, kez_gettop(L) - 1, KEZ_MULTIPLE_RESULTS);
  return kez_gettop(L);
}

int do_nothing(kez_State *) { return 0; }

// The helpers below work on the library table on the top of the stack.

void remove_field(kez_State *L, const char *name) {
  kez_pushnil(L);
  kez_setfield(L, -2, name);
}

void confine_field(kez_State *L, const char *name, int names) {
  if (kez_getfield(L, -1, name) != KEZ_TYPE_FUNCTION) {
    kez_pop(L, 1);
    return;
  }
  kez_pushinteger(L, names);
  kez_pushcclosure(L, confined_call, 2);
  kez_setfield(L, -2, name);
}

// Calls library.name(argument on the top), leaving the first result (or nil).
void call_with_top(kez_State *L, const char *library, const char *name) {
  if (!push_library_function(L, library, name)) {
    kez_pop(L, 1);
    kez_pushnil(L);
    return;
  }
  kez_insert(L, -2);
  if (kez_pcall(L, 1, 1, 0) != KEZ_STATUS_OK) {
    kez_pop(L, 1);
    kez_pushnil(L);
  }
}

// Standard input and output become temporary files: reading finds nothing, writing goes
// nowhere visible, and nothing waits on the terminal.
void redirect_standard_streams(kez_State *L) {
  static const char *const streams[][2] = {
      {"stdin", "input"}, {"stdout", "output"}, {"stderr", nullptr}};
  for (const auto &stream : streams) {
    if (!push_library_function(L, "io", "tmpfile")) return;
    if (kez_pcall(L, 0, 1, 0) != KEZ_STATUS_OK || kez_isnil(L, -1)) {
      kez_pop(L, 1);
      continue;
    }
    if (kez_getglobal(L, "io") == KEZ_TYPE_TABLE) {
      kez_pushvalue(L, -2);
      kez_setfield(L, -2, stream[0]);
    }
    kez_pop(L, 1);
    if (stream[1] != nullptr) call_with_top(L, "io", stream[1]);
    kez_pop(L, 1);
  }
}

struct LibraryEdit {
  const char *library;
  const char *field;
  int confined_names;  // -1: the field goes
};

// Whatever would leave the process's sandbox: run programs, end the process, load native
// code, touch files outside the sandbox folder, wait on the terminal, change process-wide
// settings that later inputs would inherit, or take the instruction limit away.
const LibraryEdit SANDBOX_EDITS[] = {
    {"_G", "dofile", -1},       {"_G", "loadfile", -1},     {"io", "popen", -1},
    {"io", "open", 1},          {"io", "lines", 1},         {"io", "input", 1},
    {"io", "output", 1},        {"os", "remove", 1},        {"os", "rename", 2},
    {"os", "execute", -1},      {"os", "exit", -1},         {"os", "tmpname", -1},
    {"os", "setlocale", -1},    {"package", "loadlib", -1}, {"debug", "debug", -1},
    {"debug", "sethook", -1},
};

void apply_sandbox_edits(kez_State *L) {
  for (const LibraryEdit &edit : SANDBOX_EDITS) {
    if (kez_getglobal(L, edit.library) == KEZ_TYPE_TABLE) {
      if (edit.confined_names < 0)
        remove_field(L, edit.field);
      else
        confine_field(L, edit.field, edit.confined_names);
    }
    kez_pop(L, 1);
  }
}

// Modules come only from package.preload: no search path, no native searchers.
void restrict_package_searchers(kez_State *L) {
  if (kez_getglobal(L, "package") == KEZ_TYPE_TABLE) {
    kez_pushliteral(L, "");
    kez_setfield(L, -2, "path");
    kez_pushliteral(L, "");
    kez_setfield(L, -2, "cpath");
    if (kez_getfield(L, -1, "searchers") == KEZ_TYPE_TABLE) {
      for (int i = 4; i >= 3; i--) {
        kez_pushnil(L);
        kez_rawseti(L, -2, i);
      }
    }
    kez_pop(L, 1);
  }
  kez_pop(L, 1);
}

int open_sandboxed_libraries(kez_State *L) {
  kezL_openlibs(L);
  kez_register(L, "print", do_nothing);
  redirect_standard_streams(L);
  apply_sandbox_edits(L);
  restrict_package_searchers(L);
  return 0;
}

// ---- The instruction limit --------------------------------------------------------------------

int hook_calls = 0;

// Past the limit the hook fires at every instruction, so a script that catches the error
// (pcall in a loop) meets it again at once, outside its pcall.
void count_hook(kez_State *L, kez_Debug *) {
  if (++hook_calls > HOOK_CALLS_ALLOWED) {
    kez_sethook(L, count_hook, KEZ_MASK_COUNT, 1);
    kez_pushliteral(L, "instruction limit");
    kez_error(L);
  }
}

// ---- Arguments --------------------------------------------------------------------------------

int tostring_of_upvalue(kez_State *L) {
  kez_pushvalue(L, kez_upvalueindex(1));
  return 1;
}

// A table whose __tostring gives `text`.
void push_printable_table(kez_State *L, const Bytes &text) {
  kez_newtable(L);
  kez_createtable(L, 0, 1);
  kez_pushlstring(L, text.data(), text.size());
  kez_pushcclosure(L, tostring_of_upvalue, 1);
  kez_setfield(L, -2, "__tostring");
  kez_setmetatable(L, -2);
}

template <typename T>
T from_raw_bytes(const Bytes &bytes) {
  T value;
  char raw[sizeof value] = {};
  std::memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof raw));
  std::memcpy(&value, raw, sizeof value);
  return value;
}

// The first character of an argument text gives its kind, the rest its value:
//   i<integer text> f<float text> I<8 bytes of an integer> F<8 bytes of a float>
//   s<string> b<anything: true when not empty> t<text of __tostring> T (empty table);
// anything else is nil.
void push_argument(kez_State *L, const Bytes &text) {
  Bytes rest = text.empty() ? Bytes() : text.substr(1);
  switch (text.empty() ? '\0' : text[0]) {
    case 'i': kez_pushinteger(L, std::strtoll(rest.c_str(), nullptr, 0)); break;
    case 'f': kez_pushnumber(L, std::strtod(rest.c_str(), nullptr)); break;
    case 'I': kez_pushinteger(L, from_raw_bytes<kez_Integer>(rest)); break;
    case 'F': kez_pushnumber(L, from_raw_bytes<kez_Number>(rest)); break;
    case 's': kez_pushlstring(L, rest.data(), rest.size()); break;
    case 'b': kez_pushboolean(L, !rest.empty()); break;
    case 't': push_printable_table(L, rest); break;
    case 'T': kez_newtable(L); break;
    default: kez_pushnil(L); break;
  }
}

}  // namespace

void fail(const char *what, const char *detail) {
  std::fprintf(stderr, "kez fuzz: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  std::abort();
}

void *FuzzState::allocate(void *ud, void *block, size_t old_size, size_t new_size) {
  FuzzState *state = static_cast<FuzzState *>(ud);
  size_t old_bytes = block ? old_size : 0;  // a new object passes its kind instead
  if (new_size == 0) {
    std::free(block);
    state->in_use_ -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && state->in_use_ - old_bytes + new_size > MEMORY_LIMIT) return nullptr;
  void *moved = std::realloc(block, new_size);
  if (moved == nullptr) return nullptr;
  state->in_use_ = state->in_use_ - old_bytes + new_size;
  return moved;
}

FuzzState::FuzzState(bool libraries) : L(kez_newstate(allocate, this)) {
  if (L == nullptr) fail("cannot create a state", nullptr);
  if (!libraries) return;
  kez_pushcfunction(L, open_sandboxed_libraries);
  if (kez_pcall(L, 0, 0, 0) != KEZ_STATUS_OK) fail("cannot open the libraries", kez_tostring(L, -1));
}

FuzzState::~FuzzState() {
  kez_close(L);
  empty_sandbox_folder();
}

int run_limited(kez_State *L, int nargs, int nresults) {
  hook_calls = 0;
  kez_sethook(L, count_hook, KEZ_MASK_COUNT, HOOK_INTERVAL);
  int status = kez_pcall(L, nargs, nresults, 0);
  kez_sethook(L, nullptr, 0, 0);
  return status;
}

bool push_library_function(kez_State *L, const char *library, const char *name) {
  if (kez_getglobal(L, library) != KEZ_TYPE_TABLE) {
    kez_pop(L, 1);
    return false;
  }
  int type = kez_getfield(L, -1, name);
  kez_remove(L, -2);
  if (type == KEZ_TYPE_FUNCTION) return true;
  kez_pop(L, 1);
  return false;
}

int load_bytes(kez_State *L, const Bytes &chunk, const char *name, const char *mode) {
  return load_whole(L, chunk, name, mode);
}

Bytes dump_top(kez_State *L, int strip) {
  Bytes chunk;
  if (kez_dump(L, append_bytes, &chunk, strip) != 0) fail("kez_dump failed", nullptr);
  return chunk;
}

std::vector<Bytes> split_input(const uint8_t *data, size_t size, size_t parts) {
  std::vector<Bytes> pieces;
  const char *text = reinterpret_cast<const char *>(data);
  size_t start = 0;
  while (parts == 0 || pieces.size() + 1 < parts) {
    const void *found = std::memchr(text + start, SEPARATOR, size - start);
    if (found == nullptr) break;
    size_t end = static_cast<const char *>(found) - text;
    pieces.emplace_back(text + start, end - start);
    start = end + 1;
  }
  pieces.emplace_back(text + start, size - start);
  if (parts > 0) pieces.resize(parts);
  return pieces;
}

int push_arguments(kez_State *L, const std::vector<Bytes> &arguments, size_t first) {
  if (!kez_checkstack(L, static_cast<int>(MAX_ARGUMENTS))) return 0;
  int pushed = 0;
  for (size_t i = first; i < arguments.size() && pushed < static_cast<int>(MAX_ARGUMENTS); i++) {
    push_argument(L, arguments[i]);
    pushed++;
  }
  return pushed;
}

}  // namespace fuzz
