// auxlib.cpp - the auxiliary library (kezL_*): conveniences that hosts and every standard
// library share, written purely on top of the host API.
//
// It keeps no state of its own: metatables live in the registry under their names, the
// loaded-module table under "_LOADED", references in a table the caller picks, and a buffer's
// overflow storage in a userdata box on the caller's stack. Errors are raised through
// kez_error, which long-jumps across these functions, so nothing here owns a resource that a
// raise could leak: file streams are closed before any call that can raise, and buffer memory
// belongs to a box whose "__gc" frees it.
#include <kez.h>

#include "platform.h"
#include "shared_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The fixed texts of the library, one place for code, tests and grep.
namespace message {
constexpr char BAD_ARGUMENT_NO_FUNCTION[] = "bad argument #%d (%s)";
constexpr char BAD_SELF[] = "calling '%s' on bad self (%s)";
constexpr char BAD_ARGUMENT[] = "bad argument #%d to '%s' (%s)";
constexpr char TYPE_MISMATCH[] = "%s expected, got %s";
constexpr char VALUE_EXPECTED[] = "value expected";
constexpr char NO_INTEGER_REPRESENTATION[] = "number has no integer representation";
constexpr char INVALID_OPTION[] = "invalid option '%s'";
constexpr char STACK_OVERFLOW_DETAIL[] = "stack overflow (%s)";
constexpr char TOO_MANY_UPVALUES[] = "too many upvalues";
constexpr char BUFFER_TOO_LARGE[] = "buffer too large";
constexpr char BUFFER_NO_MEMORY[] = "not enough memory for buffer allocation";
constexpr char LENGTH_NOT_INTEGER[] = "object length is not an integer";
constexpr char TOSTRING_NOT_STRING[] = "'__tostring' must return a string";
constexpr char CANNOT_LOAD[] = "cannot %s %s: %s";
constexpr char PANIC[] = "PANIC: unprotected error in call to Kez API (%s)\n";
constexpr char NUMERIC_TYPES[] = "core and library have incompatible numeric types";
constexpr char MULTIPLE_CORES[] = "multiple Kez VMs detected";
constexpr char VERSION_MISMATCH[] = "version mismatch: app. needs %f, Kez core provides %f";
// The pieces of a traceback.
constexpr char TRACEBACK_HEAD[] = "stack traceback:";
constexpr char LEVELS_SKIPPED[] = "\n\t...";
constexpr char TAIL_CALLS[] = "\n\t(...tail calls...)";
constexpr char GLOBAL_FUNCTION[] = "function '%s'";
constexpr char MAIN_CHUNK[] = "main chunk";
constexpr char FUNCTION_AT[] = "function <%s:%d>";
}  // namespace message

constexpr const char *LOADED_TABLE = "_LOADED";
constexpr const char *BOX_TYPE_NAME = "KEZBOX";

// A traceback longer than FIRST_LEVELS + LAST_LEVELS + 1 levels shows only its two ends.
constexpr int FIRST_LEVELS = 10;
constexpr int LAST_LEVELS = 11;
// Free slots a traceback needs: it concatenates after every level, so a few suffice.
constexpr int TRACEBACK_STACK = 30;

// ---- Function names for messages ---------------------------------------------------------

// Looks for the value at object_index in the table on the top, down to `depth` levels of
// nested tables, considering string keys only. On success leaves the dotted name on the top
// (above the searched table) and returns true; otherwise leaves the stack as it was.
bool find_field(kez_State *L, int object_index, int depth) {
  if (depth == 0 || !kez_istable(L, -1)) return false;
  kez_pushnil(L);
  while (kez_next(L, -2)) {  // table key value
    if (kez_type(L, -2) == KEZ_TYPE_STRING) {
      if (kez_rawequal(L, object_index, -1)) {
        kez_pop(L, 1);  // the key is the name
        return true;
      }
      if (find_field(L, object_index, depth - 1)) {  // table key value inner-name
        kez_remove(L, -2);
        kez_pushliteral(L, ".");
        kez_insert(L, -2);
        kez_concat(L, 3);  // key "." inner-name
        return true;
      }
    }
    kez_pop(L, 1);
  }
  return false;
}

// Pushes the name under which the function of `ar` is reachable from a loaded module (a
// function stored in _LOADED or in a module table there), without the "_G." of globals.
// Returns false, leaving the stack unchanged, when there is none.
bool push_global_function_name(kez_State *L, kez_Debug *ar) {
  int top = kez_gettop(L);
  kez_getinfo(L, "f", ar);
  kez_getfield(L, KEZ_REGISTRY_INDEX, LOADED_TABLE);
  if (!find_field(L, top + 1, 2)) {
    kez_settop(L, top);
    return false;
  }
  const char *name = kez_tostring(L, -1);
  if (std::strncmp(name, "_G.", 3) == 0) {
    kez_pushstring(L, name + 3);
    kez_remove(L, -2);
  }
  kez_copy(L, -1, top + 1);  // the name replaces the function
  kez_settop(L, top + 1);
  return true;
}

// ---- Type errors ---------------------------------------------------------------------------

// A userdata type registered with kezL_newmetatable reports its own name through "__name".
int type_error(kez_State *L, int arg, const char *expected) {
  const char *actual;
  if (kezL_getmetafield(L, arg, "__name") == KEZ_TYPE_STRING)
    actual = kez_tostring(L, -1);
  else if (kez_type(L, arg) == KEZ_TYPE_LIGHTUSERDATA)
    actual = "light userdata";
  else
    actual = kezL_typename(L, arg);
  return kezL_argerror(L, arg, kez_pushfstring(L, message::TYPE_MISMATCH, expected, actual));
}

int tag_error(kez_State *L, int arg, int tag) { return type_error(L, arg, kez_typename(L, tag)); }

// ---- Buffers -------------------------------------------------------------------------------

// The storage of a buffer that outgrew its initial area: a block of the state's allocator,
// owned by a userdata so that the collector frees it when an error abandons the buffer.
struct BufferBox {
  void *block;
  size_t block_size;
};

// Resizes the block of the box at idx; a size of 0 frees it. Failing to grow frees the
// block too, so nothing is held when the error unwinds.
void *resize_box(kez_State *L, int idx, size_t new_size) {
  void *allocator_data;
  kez_Alloc allocator = kez_getallocf(L, &allocator_data);
  BufferBox *box = static_cast<BufferBox *>(kez_touserdata(L, idx));
  void *block = allocator(allocator_data, box->block, box->block_size, new_size);
  if (block == nullptr && new_size > 0) {
    resize_box(L, idx, 0);
    kezL_error(L, message::BUFFER_NO_MEMORY);
  }
  box->block = block;
  box->block_size = new_size;
  return block;
}

int box_gc(kez_State *L) {
  resize_box(L, 1, 0);
  return 0;
}

void push_new_box(kez_State *L) {
  BufferBox *box = static_cast<BufferBox *>(kez_newuserdata(L, sizeof(BufferBox)));
  box->block = nullptr;
  box->block_size = 0;
  if (kezL_newmetatable(L, BOX_TYPE_NAME)) {
    kez_pushcfunction(L, box_gc);
    kez_setfield(L, -2, "__gc");
  }
  kez_setmetatable(L, -2);
}

bool buffer_has_box(const kezL_Buffer *B) { return B->storage != B->initial_area; }

// The new capacity for `size` more bytes: double, or exactly enough when doubling is not.
size_t grown_capacity(kezL_Buffer *B, size_t size) {
  size_t capacity = B->capacity * 2;
  if (capacity - B->length < size) capacity = B->length + size;
  if (capacity < B->length || capacity - B->length < size)  // the sizes wrapped around
    kezL_error(B->state, message::BUFFER_TOO_LARGE);
  return capacity;
}

// ---- Chunk readers -------------------------------------------------------------------------

struct FileChunkReader {
  int pending;  // bytes of `area` to hand out before reading the stream again
  FILE *stream;
  char area[512];
};

const char *read_file_chunk(kez_State *, void *data, size_t *size) {
  FileChunkReader *reader = static_cast<FileChunkReader *>(data);
  if (reader->pending > 0) {
    *size = static_cast<size_t>(reader->pending);
    reader->pending = 0;
  } else {
    if (std::feof(reader->stream)) return nullptr;
    *size = std::fread(reader->area, 1, sizeof reader->area, reader->stream);
  }
  return reader->area;
}

struct StringChunkReader {
  const char *text;
  size_t remaining;
};

const char *read_string_chunk(kez_State *, void *data, size_t *size) {
  StringChunkReader *reader = static_cast<StringChunkReader *>(data);
  if (reader->remaining == 0) return nullptr;
  *size = reader->remaining;
  reader->remaining = 0;
  return reader->text;
}

// Replaces the chunk name at name_index ("@file" or "=stdin") by the message of a failed
// file operation and returns KEZ_STATUS_FILE_ERROR.
int file_error(kez_State *L, const char *verb, int name_index) {
  const char *reason = std::strerror(errno);
  const char *file_name = kez_tostring(L, name_index) + 1;
  kez_pushfstring(L, message::CANNOT_LOAD, verb, file_name, reason);
  kez_remove(L, name_index);
  return KEZ_STATUS_FILE_ERROR;
}

// Reads past a UTF-8 byte-order mark and returns the byte after it. A partial mark is no
// mark: its bytes stay pending in the area as the start of the chunk, and the byte that
// broke it is returned.
int skip_byte_order_mark(FileChunkReader *reader) {
  static const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  for (unsigned char expected : mark) {
    int c = std::getc(reader->stream);
    if (c != expected) return c;
    reader->area[reader->pending++] = static_cast<char>(c);
  }
  reader->pending = 0;
  return std::getc(reader->stream);
}

// Skips the mark and a first line that starts with '#' (so that a script file can name its
// interpreter). Stores the first byte of the chunk proper in *first; true when a line was
// skipped.
bool skip_first_line(FileChunkReader *reader, int *first) {
  int c = skip_byte_order_mark(reader);
  if (c != '#') {
    *first = c;
    return false;
  }
  do c = std::getc(reader->stream);
  while (c != EOF && c != '\n');
  *first = std::getc(reader->stream);
  return true;
}

// ---- Tracebacks ----------------------------------------------------------------------------

// The highest level of L1's call stack: probe doubling levels, then bisect between the last
// one that exists and the first one that does not.
int last_level(kez_State *L1) {
  kez_Debug ar;
  int low = 1, high = 1;
  while (kez_getstack(L1, high, &ar)) {
    low = high;
    high *= 2;
  }
  while (low < high) {  // every level below low exists, high does not
    int middle = low + (high - low) / 2;
    if (kez_getstack(L1, middle, &ar))
      low = middle + 1;
    else
      high = middle;
  }
  return high - 1;
}

void push_function_description(kez_State *L, kez_Debug *ar) {
  if (push_global_function_name(L, ar)) {
    kez_pushfstring(L, message::GLOBAL_FUNCTION, kez_tostring(L, -1));
    kez_remove(L, -2);
  } else if (*ar->namewhat != '\0') {
    kez_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
  } else if (*ar->what == 'm') {
    kez_pushstring(L, message::MAIN_CHUNK);
  } else if (*ar->what == 'C') {
    kez_pushliteral(L, "?");
  } else {
    kez_pushfstring(L, message::FUNCTION_AT, ar->short_src, ar->linedefined);
  }
}

// Pushes the traceback line of one level of L1 (the record filled by kez_getstack).
void push_level_line(kez_State *L, kez_State *L1, kez_Debug *ar) {
  kez_getinfo(L1, "Slnt", ar);
  kez_pushfstring(L, "\n\t%s:", ar->short_src);
  if (ar->currentline > 0) kez_pushfstring(L, "%d:", ar->currentline);
  kez_pushliteral(L, " in ");
  push_function_description(L, ar);
  if (ar->istailcall) kez_pushstring(L, message::TAIL_CALLS);
}

// ---- State creation ------------------------------------------------------------------------

void *default_alloc(void *, void *block, size_t, size_t new_size) {
  if (new_size == 0) {
    std::free(block);  // runtime-allocator: the default allocator is the C runtime's
    return nullptr;
  }
  return std::realloc(block, new_size);  // runtime-allocator: the default allocator
}

int default_panic(kez_State *L) {
  const char *message = kez_tostring(L, -1);
  std::fprintf(stderr, message::PANIC, message ? message : "(null)");
  std::fflush(stderr);
  return 0;
}

}  // namespace

// ---- Errors and argument checks ------------------------------------------------------------

KEZ_API int kezL_argerror(kez_State *L, int arg, const char *extramsg) {
  kez_Debug ar;
  if (!kez_getstack(L, 0, &ar)) return kezL_error(L, message::BAD_ARGUMENT_NO_FUNCTION, arg, extramsg);
  kez_getinfo(L, "n", &ar);
  if (std::strcmp(ar.namewhat, "method") == 0) {
    arg--;  // the receiver of a method call is not an argument the caller wrote
    if (arg == 0) return kezL_error(L, message::BAD_SELF, ar.name, extramsg);
  }
  if (ar.name == nullptr) ar.name = push_global_function_name(L, &ar) ? kez_tostring(L, -1) : "?";
  return kezL_error(L, message::BAD_ARGUMENT, arg, ar.name, extramsg);
}

KEZ_API void kezL_where(kez_State *L, int lvl) {
  kez_Debug ar;
  if (kez_getstack(L, lvl, &ar)) {
    kez_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      kez_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  kez_pushliteral(L, "");
}

KEZ_API int kezL_error(kez_State *L, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  kezL_where(L, 1);
  kez_pushvfstring(L, fmt, args);
  va_end(args);
  kez_concat(L, 2);
  return kez_error(L);
}

KEZ_API void kezL_checkany(kez_State *L, int arg) {
  if (kez_type(L, arg) == KEZ_TYPE_NONE) kezL_argerror(L, arg, message::VALUE_EXPECTED);
}

KEZ_API void kezL_checktype(kez_State *L, int arg, int t) {
  if (kez_type(L, arg) != t) tag_error(L, arg, t);
}

KEZ_API const char *kezL_checklstring(kez_State *L, int arg, size_t *l) {
  const char *s = kez_tolstring(L, arg, l);
  if (s == nullptr) tag_error(L, arg, KEZ_TYPE_STRING);
  return s;
}

KEZ_API const char *kezL_optlstring(kez_State *L, int arg, const char *def, size_t *l) {
  if (!kez_isnoneornil(L, arg)) return kezL_checklstring(L, arg, l);
  if (l != nullptr) *l = def ? std::strlen(def) : 0;
  return def;
}

KEZ_API kez_Number kezL_checknumber(kez_State *L, int arg) {
  int isnum;
  kez_Number n = kez_tonumberx(L, arg, &isnum);
  if (!isnum) tag_error(L, arg, KEZ_TYPE_NUMBER);
  return n;
}

KEZ_API kez_Number kezL_optnumber(kez_State *L, int arg, kez_Number def) {
  return kezL_opt(L, kezL_checknumber, arg, def);
}

KEZ_API kez_Integer kezL_checkinteger(kez_State *L, int arg) {
  int isint;
  kez_Integer i = kez_tointegerx(L, arg, &isint);
  if (!isint) {
    if (kez_isnumber(L, arg)) kezL_argerror(L, arg, message::NO_INTEGER_REPRESENTATION);
    tag_error(L, arg, KEZ_TYPE_NUMBER);
  }
  return i;
}

KEZ_API kez_Integer kezL_optinteger(kez_State *L, int arg, kez_Integer def) {
  return kezL_opt(L, kezL_checkinteger, arg, def);
}

KEZ_API int kezL_checkoption(kez_State *L, int arg, const char *def, const char *const lst[]) {
  const char *name = def ? kezL_optstring(L, arg, def) : kezL_checkstring(L, arg);
  for (int i = 0; lst[i]; i++)
    if (std::strcmp(lst[i], name) == 0) return i;
  return kezL_argerror(L, arg, kez_pushfstring(L, message::INVALID_OPTION, name));
}

KEZ_API void kezL_checkstack(kez_State *L, int sz, const char *msg) {
  if (kez_checkstack(L, sz + KEZ_MIN_STACK)) return;
  if (msg)
    kezL_error(L, message::STACK_OVERFLOW_DETAIL, msg);
  else
    kezL_error(L, message::STACK_OVERFLOW);
}

// ---- Metatables and userdata ---------------------------------------------------------------

KEZ_API int kezL_newmetatable(kez_State *L, const char *tname) {
  if (kezL_getmetatable(L, tname) != KEZ_TYPE_NIL) return 0;
  kez_pop(L, 1);
  kez_createtable(L, 0, 2);
  kez_pushstring(L, tname);
  kez_setfield(L, -2, "__name");
  kez_pushvalue(L, -1);
  kez_setfield(L, KEZ_REGISTRY_INDEX, tname);
  return 1;
}

KEZ_API void kezL_setmetatable(kez_State *L, const char *tname) {
  kezL_getmetatable(L, tname);
  kez_setmetatable(L, -2);
}

KEZ_API void *kezL_testudata(kez_State *L, int ud, const char *tname) {
  void *p = kez_touserdata(L, ud);
  if (p == nullptr || !kez_getmetatable(L, ud)) return nullptr;
  kezL_getmetatable(L, tname);
  if (!kez_rawequal(L, -1, -2)) p = nullptr;
  kez_pop(L, 2);
  return p;
}

KEZ_API void *kezL_checkudata(kez_State *L, int ud, const char *tname) {
  void *p = kezL_testudata(L, ud, tname);
  if (p == nullptr) type_error(L, ud, tname);
  return p;
}

KEZ_API int kezL_getmetafield(kez_State *L, int obj, const char *e) {
  if (!kez_getmetatable(L, obj)) return KEZ_TYPE_NIL;
  kez_pushstring(L, e);
  int type = kez_rawget(L, -2);
  if (type == KEZ_TYPE_NIL)
    kez_pop(L, 2);
  else
    kez_remove(L, -2);  // the metatable
  return type;
}

KEZ_API int kezL_callmeta(kez_State *L, int obj, const char *e) {
  obj = kez_absindex(L, obj);
  if (kezL_getmetafield(L, obj, e) == KEZ_TYPE_NIL) return 0;
  kez_pushvalue(L, obj);
  kez_call(L, 1, 1);
  return 1;
}

// ---- Values --------------------------------------------------------------------------------

KEZ_API kez_Integer kezL_len(kez_State *L, int idx) {
  int isint;
  kez_len(L, idx);
  kez_Integer length = kez_tointegerx(L, -1, &isint);
  if (!isint) kezL_error(L, message::LENGTH_NOT_INTEGER);
  kez_pop(L, 1);
  return length;
}

KEZ_API const char *kezL_tolstring(kez_State *L, int idx, size_t *len) {
  if (kezL_callmeta(L, idx, "__tostring")) {
    // Callers use the text at once, so a result that has none is an error here rather than
    // a null pointer for every caller to trip over.
    if (!kez_isstring(L, -1)) kezL_error(L, message::TOSTRING_NOT_STRING);
    return kez_tolstring(L, -1, len);
  }
  switch (kez_type(L, idx)) {
    case KEZ_TYPE_NUMBER:
      if (kez_isinteger(L, idx))
        kez_pushfstring(L, "%I", kez_tointeger(L, idx));
      else
        kez_pushfstring(L, "%f", kez_tonumber(L, idx));
      break;
    case KEZ_TYPE_STRING: kez_pushvalue(L, idx); break;
    case KEZ_TYPE_BOOLEAN: kez_pushstring(L, kez_toboolean(L, idx) ? "true" : "false"); break;
    case KEZ_TYPE_NIL: kez_pushliteral(L, "nil"); break;
    default: kez_pushfstring(L, "%s: %p", kezL_typename(L, idx), kez_topointer(L, idx)); break;
  }
  return kez_tolstring(L, -1, len);
}

KEZ_API const char *kezL_gsub(kez_State *L, const char *s, const char *p, const char *r) {
  kezL_Buffer b;
  size_t pattern_length = std::strlen(p);
  kezL_buffinit(L, &b);
  // An empty pattern would match at the same place for ever: it matches nothing instead.
  const char *match;
  while (pattern_length > 0 && (match = std::strstr(s, p)) != nullptr) {
    kezL_addlstring(&b, s, static_cast<size_t>(match - s));
    kezL_addstring(&b, r);
    s = match + pattern_length;
  }
  kezL_addstring(&b, s);
  kezL_pushresult(&b);
  return kez_tostring(L, -1);
}

// ---- Tables and libraries ------------------------------------------------------------------

KEZ_API int kezL_getsubtable(kez_State *L, int idx, const char *fname) {
  if (kez_getfield(L, idx, fname) == KEZ_TYPE_TABLE) return 1;
  kez_pop(L, 1);
  idx = kez_absindex(L, idx);
  kez_newtable(L);
  kez_pushvalue(L, -1);
  kez_setfield(L, idx, fname);
  return 0;
}

KEZ_API void kezL_setfuncs(kez_State *L, const kezL_Reg *l, int nup) {
  kezL_checkstack(L, nup, message::TOO_MANY_UPVALUES);
  for (; l->name != nullptr; l++) {
    for (int i = 0; i < nup; i++) kez_pushvalue(L, -nup);  // each closure gets its own copies
    kez_pushcclosure(L, l->function, nup);
    kez_setfield(L, -(nup + 2), l->name);
  }
  kez_pop(L, nup);
}

KEZ_API void kezL_requiref(kez_State *L, const char *modname, kez_CFunction openf, int glb) {
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, LOADED_TABLE);
  kez_getfield(L, -1, modname);
  if (!kez_toboolean(L, -1)) {
    kez_pop(L, 1);
    kez_pushcfunction(L, openf);
    kez_pushstring(L, modname);
    kez_call(L, 1, 1);
    kez_pushvalue(L, -1);
    kez_setfield(L, -3, modname);  // _LOADED[modname] = module
  }
  kez_remove(L, -2);
  if (glb) {
    kez_pushvalue(L, -1);
    kez_setglobal(L, modname);
  }
}

// ---- Results of operating-system calls -----------------------------------------------------

KEZ_API int kezL_fileresult(kez_State *L, int stat, const char *fname) {
  int error_number = errno;  // before any call that could change it
  if (stat) {
    kez_pushboolean(L, 1);
    return 1;
  }
  kez_pushnil(L);
  if (fname)
    kez_pushfstring(L, "%s: %s", fname, std::strerror(error_number));
  else
    kez_pushstring(L, std::strerror(error_number));
  kez_pushinteger(L, error_number);
  return 3;
}

KEZ_API int kezL_execresult(kez_State *L, int stat) {
  if (stat == -1) return kezL_fileresult(L, 0, nullptr);
  if (stat == 0)
    kez_pushboolean(L, 1);
  else
    kez_pushnil(L);
  kez_pushliteral(L, "exit");
  kez_pushinteger(L, stat);
  return 3;
}

// ---- References ----------------------------------------------------------------------------

// Slot 0 of the table heads the list of freed references; each freed slot holds the next.
KEZ_API int kezL_ref(kez_State *L, int t) {
  if (kez_isnil(L, -1)) {
    kez_pop(L, 1);
    return KEZ_REF_NIL;
  }
  t = kez_absindex(L, t);
  kez_rawgeti(L, t, 0);
  int ref = static_cast<int>(kez_tointeger(L, -1));
  kez_pop(L, 1);
  if (ref != 0) {
    kez_rawgeti(L, t, ref);
    kez_rawseti(L, t, 0);  // the next free one becomes the head
  } else {
    ref = static_cast<int>(kez_rawlen(L, t)) + 1;
  }
  kez_rawseti(L, t, ref);
  return ref;
}

KEZ_API void kezL_unref(kez_State *L, int t, int ref) {
  if (ref < 0) return;
  t = kez_absindex(L, t);
  kez_rawgeti(L, t, 0);
  kez_rawseti(L, t, ref);
  kez_pushinteger(L, ref);
  kez_rawseti(L, t, 0);
}

// ---- Loading -------------------------------------------------------------------------------

KEZ_API int kezL_loadfilex(kez_State *L, const char *filename, const char *mode) {
  FileChunkReader reader;
  int name_index = kez_gettop(L) + 1;
  if (filename == nullptr) {
    kez_pushliteral(L, "=stdin");
    reader.stream = stdin;
  } else {
    kez_pushfstring(L, "@%s", filename);
    reader.stream = kez_platform::open_file(L, filename, "r");
    if (reader.stream == nullptr) return file_error(L, "open", name_index);
  }
  reader.pending = 0;
  int c;
  if (skip_first_line(&reader, &c)) reader.area[reader.pending++] = '\n';  // keeps line numbers
  if (c == KEZ_SIGNATURE[0] && filename) {
    // A precompiled chunk: read it again untranslated. Its line numbers are its own.
    reader.stream = kez_platform::reopen_file(L, filename, "rb", reader.stream);
    if (reader.stream == nullptr) return file_error(L, "reopen", name_index);
    reader.pending = 0;
    skip_first_line(&reader, &c);
  }
  if (c != EOF) reader.area[reader.pending++] = static_cast<char>(c);
  int status = kez_load(L, read_file_chunk, &reader, kez_tostring(L, -1), mode);
  int read_failed = std::ferror(reader.stream);
  if (filename) std::fclose(reader.stream);
  if (read_failed) {
    kez_settop(L, name_index);  // drop the result of a load that saw a broken stream
    return file_error(L, "read", name_index);
  }
  kez_remove(L, name_index);
  return status;
}

KEZ_API int kezL_loadbufferx(kez_State *L, const char *buff, size_t sz, const char *name,
                             const char *mode) {
  StringChunkReader reader = {buff, sz};
  return kez_load(L, read_string_chunk, &reader, name, mode);
}

KEZ_API int kezL_loadstring(kez_State *L, const char *s) {
  return kezL_loadbuffer(L, s, std::strlen(s), s);
}

// ---- Buffers -------------------------------------------------------------------------------

KEZ_API void kezL_buffinit(kez_State *L, kezL_Buffer *B) {
  B->state = L;
  B->storage = B->initial_area;
  B->length = 0;
  B->capacity = KEZL_BUFFER_SIZE;
}

KEZ_API char *kezL_prepbuffsize(kezL_Buffer *B, size_t sz) {
  if (B->capacity - B->length >= sz) return B->storage + B->length;
  kez_State *L = B->state;
  size_t capacity = grown_capacity(B, sz);
  char *block;
  if (buffer_has_box(B)) {
    block = static_cast<char *>(resize_box(L, -1, capacity));
  } else {
    push_new_box(L);
    block = static_cast<char *>(resize_box(L, -1, capacity));
    std::memcpy(block, B->storage, B->length);
  }
  B->storage = block;
  B->capacity = capacity;
  return block + B->length;
}

KEZ_API char *kezL_buffinitsize(kez_State *L, kezL_Buffer *B, size_t sz) {
  kezL_buffinit(L, B);
  return kezL_prepbuffsize(B, sz);
}

KEZ_API void kezL_addlstring(kezL_Buffer *B, const char *s, size_t l) {
  if (l == 0) return;
  std::memcpy(kezL_prepbuffsize(B, l), s, l);
  kezL_addsize(B, l);
}

KEZ_API void kezL_addstring(kezL_Buffer *B, const char *s) { kezL_addlstring(B, s, std::strlen(s)); }

// The value stays on the stack while its bytes are copied, below the box: growing may push
// a new box above it, and an existing box must stay on the top.
KEZ_API void kezL_addvalue(kezL_Buffer *B) {
  kez_State *L = B->state;
  size_t length;
  const char *s = kez_tolstring(L, -1, &length);
  if (buffer_has_box(B)) kez_insert(L, -2);
  kezL_addlstring(B, s, length);
  kez_remove(L, buffer_has_box(B) ? -2 : -1);
}

KEZ_API void kezL_pushresult(kezL_Buffer *B) {
  kez_State *L = B->state;
  kez_pushlstring(L, B->storage, B->length);
  if (buffer_has_box(B)) {
    resize_box(L, -2, 0);
    kez_remove(L, -2);
  }
}

KEZ_API void kezL_pushresultsize(kezL_Buffer *B, size_t sz) {
  kezL_addsize(B, sz);
  kezL_pushresult(B);
}

// ---- Tracebacks ----------------------------------------------------------------------------

KEZ_API void kezL_traceback(kez_State *L, kez_State *L1, const char *msg, int level) {
  kez_Debug ar;
  int top = kez_gettop(L);
  int last = last_level(L1);
  int first_levels_left = (last - level > FIRST_LEVELS + LAST_LEVELS) ? FIRST_LEVELS : -1;
  if (msg) kez_pushfstring(L, "%s\n", msg);
  if (!kez_checkstack(L, TRACEBACK_STACK)) kezL_error(L, message::STACK_OVERFLOW);
  kez_pushstring(L, message::TRACEBACK_HEAD);
  while (kez_getstack(L1, level++, &ar)) {
    if (first_levels_left-- == 0) {
      kez_pushstring(L, message::LEVELS_SKIPPED);
      level = last - LAST_LEVELS + 1;
    } else {
      push_level_line(L, L1, &ar);
      kez_concat(L, kez_gettop(L) - top);
    }
  }
  kez_concat(L, kez_gettop(L) - top);
}

// ---- States and versions -------------------------------------------------------------------

KEZ_API kez_State *kezL_newstate(void) {
  kez_State *L = kez_newstate(default_alloc, nullptr);
  if (L) kez_atpanic(L, default_panic);
  return L;
}

KEZ_API void kezL_checkversion_(kez_State *L, kez_Number version, size_t sizes) {
  const kez_Number *core_version = kez_version(L);
  if (sizes != KEZL_NUMERIC_SIZES) kezL_error(L, message::NUMERIC_TYPES);
  if (core_version != kez_version(nullptr)) kezL_error(L, message::MULTIPLE_CORES);
  if (*core_version != version) kezL_error(L, message::VERSION_MISMATCH, version, *core_version);
}
