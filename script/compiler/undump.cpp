// undump.cpp - reading a precompiled chunk back into a closure.
//
// A chunk is untrusted input: it may be cut short, damaged, or made by hand. Every count and
// index is checked before it sizes an allocation or reaches an array, and whatever the chunk
// says, the reader never reads past its end, never writes past an array and never nests
// deeper than the compiler could have. Once the whole chunk is read, the verifier
// (verify.h) checks its instructions and the references between its functions, so that no
// chunk the reader accepts can lead the interpreter outside its arrays.
//
// The reader's callback may run script code (a reader function of the base library's load),
// and with it the collector, at every read. So every object made here is reachable before
// the next read (the closure is on the stack from the start, each new object is stored into
// its prototype at once, with the collector's barrier) and every array keeps its count equal
// to its allocated and initialised elements.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compiler/dump.h"
#include "compiler/parser.h"
#include "compiler/verify.h"
#include "core/calls.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/memory.h"
#include "core/strings.h"

namespace {

// The fixed texts of the reader.
namespace message {
// Every refusal reads "<chunk name>: <reason> precompiled chunk".
constexpr char BAD_CHUNK[] = "%s: %s precompiled chunk";
constexpr char REASON_NOT_A_CHUNK[] = "not a";
constexpr char REASON_VERSION[] = "version mismatch in";
constexpr char REASON_FORMAT[] = "format mismatch in";
constexpr char REASON_SIZE[] = "%s size mismatch in";  // with the type's name
constexpr char REASON_ENDIANNESS[] = "endianness mismatch in";
constexpr char REASON_FLOAT_FORMAT[] = "float format mismatch in";
constexpr char REASON_TRUNCATED[] = "truncated";
// Damaged check bytes, and content no writer makes: a null string constant, names for
// missing upvalues, nesting deeper than the compiler allows, a count below zero, a field
// value outside its range.
constexpr char REASON_CORRUPTED[] = "corrupted";
// The name shown for a chunk whose name is the chunk itself (a string beginning with ESC).
constexpr char STRING_CHUNK_NAME[] = "binary string";
}  // namespace message

// The most elements a chunk may declare for each array: as many as fit in a 32-bit address
// space with one to spare, in every build, so a chunk is refused alike everywhere. A larger
// count is the memory error "block too big".
constexpr int CODE_LIMIT = 0x3FFFFFFF;
constexpr int CONSTANT_LIMIT = 0x0FFFFFFF;
constexpr int UPVALUE_LIMIT = 0x1FFFFFFF;
constexpr int CHILD_LIMIT = 0x3FFFFFFF;
constexpr int LINEINFO_LIMIT = 0x3FFFFFFF;
constexpr int LOCVAR_LIMIT = 0x15555555;

// Arrays and long strings are allocated in pieces as their content arrives, the first one
// this big and each next one doubling, so a count that the input does not back costs about
// twice the bytes actually read before "truncated", not a block of the size the chunk claims.
constexpr int FIRST_PIECE_ELEMENTS = 256;
constexpr size_t FIRST_PIECE_BYTES = 4096;

struct ChunkLoadState {
  kez_State *state;
  InputStream *stream;
  const char *name;  // the chunk name as messages show it
};

[[noreturn]] void error(ChunkLoadState *S, const char *why) {
  kezO_pushfstring(S->state, message::BAD_CHUNK, S->name, why);
  kezD_throw(S->state, KEZ_STATUS_SYNTAX_ERROR);
}

void check_valid(ChunkLoadState *S, bool valid) {
  if (!valid) error(S, message::REASON_CORRUPTED);
}

template <typename T>
void store_object(kez_State *L, Prototype *f, T *&field, T *object) {
  field = object;
  if (object != nullptr) kezC_objbarrier(L, to_gc(f), to_gc(object));
}

// ---- Scalars ----------------------------------------------------------------------------------

// The bytes in the reader's current block are copied here; only a read across blocks calls
// the stream (and, through it, the reader).
void LoadBlock(ChunkLoadState *S, void *bytes, size_t size) {
  InputStream *z = S->stream;
  if (size <= z->available) {
    std::memcpy(bytes, z->position, size);
    z->position += size;
    z->available -= size;
  } else if (kezZ_read(z, bytes, size) != 0) {
    error(S, message::REASON_TRUNCATED);
  }
}

int load_byte(ChunkLoadState *S) {
  int c = kezZ_getc(S->stream);
  if (c == END_OF_STREAM) error(S, message::REASON_TRUNCATED);
  return c;
}

template <typename T>
T load_number(ChunkLoadState *S) {
  T value;
  LoadBlock(S, &value, sizeof value);
  return value;
}

int load_int(ChunkLoadState *S) { return load_number<int32_t>(S); }

// An array's element count, refused before anything is allocated for it.
int load_count(ChunkLoadState *S, int limit) {
  int n = load_int(S);
  check_valid(S, n >= 0);
  if (n >= limit) kezM_toobig(S->state);  // n + 1 elements must fit
  return n;
}

// ---- Strings ----------------------------------------------------------------------------------

// A long string read piece by piece: each piece is copied into a string twice as long (the
// last one exactly as long as the content), kept on the stack top while the reader runs
// (which may move the stack).
KString *load_long_string(ChunkLoadState *S, size_t length) {
  kez_State *L = S->state;
  set_nil(L->top);
  kezD_inctop(L);
  size_t filled = 0;
  KString *ts = nullptr;
  while (filled < length) {
    size_t piece = std::min(length, std::max(FIRST_PIECE_BYTES, 2 * filled));
    KString *bigger = kezS_createlngstrobj(L, piece);
    if (ts != nullptr) std::memcpy(string_chars(bigger), string_chars(ts), filled);
    ts = bigger;
    set_string(L->top - 1, ts);
    LoadBlock(S, string_chars(ts) + filled, piece - filled);
    filled = piece;
  }
  L->top--;
  return ts;
}

// A string field: null (size byte 0), or a string interned when short.
KString *LoadString(ChunkLoadState *S) {
  size_t field = static_cast<size_t>(load_byte(S));
  if (field == CHUNK_LONG_STRING_MARK) field = load_number<uint32_t>(S);
  if (field == 0) return nullptr;
  size_t length = field - 1;
  if (length > static_cast<size_t>(SHORT_STRING_MAX)) return load_long_string(S, length);
  char buffer[SHORT_STRING_MAX];
  LoadBlock(S, buffer, length);
  return kezS_newlstr(S->state, buffer, length);
}

// ---- Arrays -----------------------------------------------------------------------------------

// Grows a prototype's array toward count elements by one piece; `size` follows the
// allocation and every new element is cleared before anything else can run, so the collector
// may traverse or free the prototype at any time.
template <typename T, typename Clear>
void grow_array(kez_State *L, T *&vector, int &size, int count, Clear clear) {
  int old_size = size;
  int new_size = std::min(count, std::max(FIRST_PIECE_ELEMENTS, 2 * old_size));
  kezM_reallocvector(L, vector, static_cast<size_t>(old_size), static_cast<size_t>(new_size));
  for (int i = old_size; i < new_size; i++) clear(&vector[i]);
  size = new_size;
}

// Makes element i of an array that will hold count elements exist.
template <typename T, typename Clear>
void reserve_element(kez_State *L, T *&vector, int &size, int i, int count, Clear clear) {
  if (i == size) grow_array(L, vector, size, count, clear);
}

// An array of plain words, read piece by piece as stored.
template <typename T>
void load_words(ChunkLoadState *S, T *&vector, int &size, int count) {
  while (size < count) {
    int filled = size;
    grow_array(S->state, vector, size, count, [](T *) {});
    LoadBlock(S, vector + filled, sizeof(T) * static_cast<size_t>(size - filled));
  }
}

// ---- Function records -------------------------------------------------------------------------

void load_constant(ChunkLoadState *S, Prototype *f, Value *slot) {
  switch (load_byte(S)) {
    case CHUNK_TAG_NIL: set_nil(slot); break;
    case CHUNK_TAG_BOOLEAN: {
      int b = load_byte(S);
      check_valid(S, b <= 1);  // the writer makes 0 and 1 only; others would not compare equal
      set_boolean(slot, b != 0);
      break;
    }
    case CHUNK_TAG_FLOAT: set_float(slot, load_number<kez_Number>(S)); break;
    case CHUNK_TAG_INTEGER: set_integer(slot, load_number<kez_Integer>(S)); break;
    case CHUNK_TAG_SHORT_STRING:
    case CHUNK_TAG_LONG_STRING: {
      // The value's tag comes from the string made, whichever of the two the file says.
      KString *ts = LoadString(S);
      check_valid(S, ts != nullptr);
      set_string(slot, ts);
      kezC_objbarrier(S->state, to_gc(f), to_gc(ts));
      break;
    }
    default: error(S, message::REASON_CORRUPTED);
  }
}

void load_constants(ChunkLoadState *S, Prototype *f) {
  int n = load_count(S, CONSTANT_LIMIT);
  for (int i = 0; i < n; i++) {
    reserve_element(S->state, f->constants, f->constant_count, i, n, set_nil);
    load_constant(S, f, &f->constants[i]);
  }
}

// Whether the captured registers and upvalues exist is the verifier's to say, once the
// enclosing function is complete.
void load_upvalue_descs(ChunkLoadState *S, Prototype *f) {
  int n = load_count(S, UPVALUE_LIMIT);
  check_valid(S, n <= MAX_UPVALUES);  // a closure counts its cells in a byte
  for (int i = 0; i < n; i++) {
    reserve_element(S->state, f->upvalue_descs, f->upvalue_desc_count, i, n,
                    [](UpvalueDesc *d) { *d = UpvalueDesc{nullptr, 0, 0}; });
    UpvalueDesc *desc = &f->upvalue_descs[i];
    desc->in_stack = static_cast<u8>(load_byte(S));
    desc->index = static_cast<u8>(load_byte(S));
    check_valid(S, desc->in_stack <= 1);
  }
}

void LoadFunction(ChunkLoadState *S, Prototype *f, const Prototype *parent, int depth);

void load_children(ChunkLoadState *S, Prototype *f, int depth) {
  kez_State *L = S->state;
  int n = load_count(S, CHILD_LIMIT);
  // The compiler's own nesting limit bounds a real chunk, and with it the native stack here.
  check_valid(S, n == 0 || depth < MAX_HOST_CALLS);
  for (int i = 0; i < n; i++) {
    reserve_element(L, f->children, f->child_count, i, n, [](Prototype **p) { *p = nullptr; });
    store_object(L, f, f->children[i], kezF_newproto(L));
    LoadFunction(S, f->children[i], f, depth + 1);
  }
}

// Line information is one line per instruction or none (stripped); the debug interface
// indexes it by instruction.
void load_lineinfo(ChunkLoadState *S, Prototype *f) {
  int n = load_count(S, LINEINFO_LIMIT);
  check_valid(S, n == 0 || n == f->code_size);
  load_words(S, f->lineinfo, f->lineinfo_size, n);
}

void load_locvars(ChunkLoadState *S, Prototype *f) {
  kez_State *L = S->state;
  int n = load_count(S, LOCVAR_LIMIT);
  for (int i = 0; i < n; i++) {
    reserve_element(L, f->locvars, f->locvar_count, i, n,
                    [](LocalVarInfo *v) { *v = LocalVarInfo{nullptr, 0, 0}; });
    KString *name = LoadString(S);
    check_valid(S, name != nullptr);  // the debug interface reads every active name
    store_object(L, f, f->locvars[i].name, name);
    f->locvars[i].start_pc = load_int(S);
    f->locvars[i].end_pc = load_int(S);
  }
}

// The names go into the descriptors already read: there must be no more names than those.
void load_upvalue_names(ChunkLoadState *S, Prototype *f) {
  int n = load_int(S);
  check_valid(S, n >= 0 && n <= f->upvalue_desc_count);
  for (int i = 0; i < n; i++) {
    KString *name = LoadString(S);
    store_object(S->state, f, f->upvalue_descs[i].name, name);
  }
}

void LoadFunction(ChunkLoadState *S, Prototype *f, const Prototype *parent, int depth) {
  kez_State *L = S->state;
  KString *source = LoadString(S);
  store_object(L, f, f->source, source != nullptr ? source : parent ? parent->source : nullptr);
  f->line_defined = load_int(S);
  f->last_line_defined = load_int(S);
  f->param_count = static_cast<u8>(load_byte(S));
  f->vararg_flag = static_cast<u8>(load_byte(S));
  f->frame_size = static_cast<u8>(load_byte(S));
  check_valid(S, f->param_count <= f->frame_size);  // parameters live in the frame
  load_words(S, f->code, f->code_size, load_count(S, CODE_LIMIT));
  load_constants(S, f);
  load_upvalue_descs(S, f);
  load_children(S, f, depth);
  load_lineinfo(S, f);
  load_locvars(S, f);
  load_upvalue_names(S, f);
}

// ---- Header -----------------------------------------------------------------------------------

void check_bytes(ChunkLoadState *S, const char *expected, size_t size, const char *why) {
  char bytes[sizeof CHUNK_CHECK_DATA];
  LoadBlock(S, bytes, size);
  if (std::memcmp(bytes, expected, size) != 0) error(S, why);
}

void fchecksize(ChunkLoadState *S, int width, const char *type_name) {
  if (load_byte(S) != width)
    error(S, kezO_pushfstring(S->state, message::REASON_SIZE, type_name));
}

void check_header(ChunkLoadState *S) {
  // The caller consumed the signature's first byte to tell the chunk from text.
  check_bytes(S, CHUNK_SIGNATURE + 1, sizeof CHUNK_SIGNATURE - 2, message::REASON_NOT_A_CHUNK);
  if (load_byte(S) != CHUNK_VERSION) error(S, message::REASON_VERSION);
  if (load_byte(S) != CHUNK_FORMAT) error(S, message::REASON_FORMAT);
  check_bytes(S, CHUNK_CHECK_DATA, sizeof CHUNK_CHECK_DATA - 1, message::REASON_CORRUPTED);
#define KEZ_CHECK_WIDTH(name, width) fchecksize(S, width, name);
  KEZ_CHUNK_WIDTHS(KEZ_CHECK_WIDTH)
#undef KEZ_CHECK_WIDTH
  if (load_number<kez_Integer>(S) != CHUNK_CHECK_INTEGER) error(S, message::REASON_ENDIANNESS);
  // Written as != so that a NaN fails too.
  if (load_number<kez_Number>(S) != CHUNK_CHECK_FLOAT) error(S, message::REASON_FLOAT_FORMAT);
}

const char *message_name(const char *name) {
  if (name[0] == '@' || name[0] == '=') return name + 1;
  if (name[0] == CHUNK_SIGNATURE[0]) return message::STRING_CHUNK_NAME;
  return name;
}

}  // namespace

ScriptClosure *kezU_undump(kez_State *L, InputStream *Z, const char *name) {
  ChunkLoadState S = {L, Z, message_name(name)};
  check_header(&S);
  int upvalue_count = load_byte(&S);
  ScriptClosure *cl = kezF_newLclosure(L, upvalue_count);
  set_object(L->top, cl);
  kezD_inctop(L);
  Prototype *main = kezF_newproto(L);
  cl->proto = main;
  kezC_objbarrier(L, to_gc(cl), to_gc(main));
  LoadFunction(&S, main, nullptr, 0);
  // The closure's cells and the function's descriptors are indexed alike.
  check_valid(&S, main->upvalue_desc_count == upvalue_count);
  if (const char *reason = kezU_verify(L, main)) error(&S, reason);
  return cl;
}
