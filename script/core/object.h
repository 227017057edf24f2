// object.h - script values, the object header and every object kind.
//
// A Value is an 8-byte payload with an int tag. The tag's bits 0-3 are the basic type code,
// bits 4-5 a variant within the type (integer and float numbers, short and long strings, the
// three kinds of function), and bit 6 says that the payload points to a collectable object.
// Every collectable object starts with a GCHeader whose tag is the same tag without bit 6, so
// a Value referring to an object can be rebuilt from the object alone.
//
// The object records keep their fields in a fixed order: the collector, the chunk reader and
// the debug interface all walk them, and the allocator sees their sizes.
#ifndef KEZ_CORE_OBJECT_H
#define KEZ_CORE_OBJECT_H

#include <cstdarg>

#include "limits.h"

struct GCHeader;
struct KString;
struct Userdata;
struct Table;
struct ScriptClosure;
struct HostClosure;
struct Prototype;
struct Upvalue;

// ---- Types and tags ---------------------------------------------------------------------------

// Object kinds beyond the basic types: prototypes are objects but never values, and a dead
// key marks a hash node whose entry the collector removed.
inline constexpr int TYPE_PROTO = KEZ_TYPE_COUNT;
inline constexpr int TYPE_DEADKEY = KEZ_TYPE_COUNT + 1;

inline constexpr int COLLECTABLE_BIT = 0x40;
inline constexpr int TYPE_MASK = 0x0F;
inline constexpr int VARIANT_MASK = 0x3F;

constexpr int make_tag(int type, int variant, bool collectable) {
  return type | (variant << 4) | (collectable ? COLLECTABLE_BIT : 0);
}

// Every tag a Value may hold: X(name, basic type, variant, collectable).
#define KEZ_VALUE_TAGS(X)                                  \
  X(TAG_NIL, KEZ_TYPE_NIL, 0, false)                       \
  X(TAG_BOOLEAN, KEZ_TYPE_BOOLEAN, 0, false)               \
  X(TAG_LIGHT_USERDATA, KEZ_TYPE_LIGHTUSERDATA, 0, false)  \
  X(TAG_FLOAT, KEZ_TYPE_NUMBER, 0, false)                  \
  X(TAG_INTEGER, KEZ_TYPE_NUMBER, 1, false)                \
  X(TAG_SHORT_STRING, KEZ_TYPE_STRING, 0, true)            \
  X(TAG_LONG_STRING, KEZ_TYPE_STRING, 1, true)             \
  X(TAG_TABLE, KEZ_TYPE_TABLE, 0, true)                    \
  X(TAG_SCRIPT_CLOSURE, KEZ_TYPE_FUNCTION, 0, true)        \
  X(TAG_LIGHT_HOST_FUNCTION, KEZ_TYPE_FUNCTION, 1, false)  \
  X(TAG_HOST_CLOSURE, KEZ_TYPE_FUNCTION, 2, true)          \
  X(TAG_USERDATA, KEZ_TYPE_USERDATA, 0, true)              \
  X(TAG_THREAD, KEZ_TYPE_THREAD, 0, true)

enum ValueTag : int {
#define KEZ_DEFINE_TAG(name, type, variant, collectable) name = make_tag(type, variant, collectable),
  KEZ_VALUE_TAGS(KEZ_DEFINE_TAG)
#undef KEZ_DEFINE_TAG
};

// The tag an object carries in its own header: the value tag without the collectable bit.
constexpr u8 object_tag(int value_tag) { return static_cast<u8>(value_tag & VARIANT_MASK); }
inline constexpr u8 OBJECT_TAG_PROTO = TYPE_PROTO;

static_assert(TAG_INTEGER == 19 && TAG_SHORT_STRING == 0x44 && TAG_LONG_STRING == 0x54 &&
              TAG_LIGHT_HOST_FUNCTION == 22 && TAG_HOST_CLOSURE == 0x66 && TAG_THREAD == 0x48,
              "tags as stored in values");

// Names of the basic types indexed by code + 1 ("no value" for KEZ_TYPE_NONE); both kinds
// of userdata read "userdata".
// (Raw table, hence the underscore: code goes through type_name.)
extern const char *const kezT_typenames_[KEZ_TYPE_COUNT + 2];

inline const char *type_name(int type) { return kezT_typenames_[type + 1]; }

// ---- Values -----------------------------------------------------------------------------------

union Payload {
  GCHeader *object;
  void *pointer;
  int boolean;
  kez_CFunction host_function;
  kez_Integer integer;
  kez_Number number;
};

struct Value {
  Payload payload;
  int tag;
};

// The shared absent value: all zero bytes, a nil. Lookups return its address for a missing
// key; nothing may be written through it.
// (Raw object, hence the underscore: code compares addresses with it, or uses a helper such
// as absent() in api.cpp.)
extern const Value kezO_nilobject_;

inline int tag_of(const Value *v) { return v->tag; }
inline int variant_of(const Value *v) { return v->tag & VARIANT_MASK; }
inline int basic_type(const Value *v) { return v->tag & TYPE_MASK; }
inline bool has_tag(const Value *v, int tag) { return v->tag == tag; }

inline bool is_nil(const Value *v) { return has_tag(v, TAG_NIL); }
inline bool is_boolean(const Value *v) { return has_tag(v, TAG_BOOLEAN); }
inline bool is_light_userdata(const Value *v) { return has_tag(v, TAG_LIGHT_USERDATA); }
inline bool is_number(const Value *v) { return basic_type(v) == KEZ_TYPE_NUMBER; }
inline bool is_float(const Value *v) { return has_tag(v, TAG_FLOAT); }
inline bool is_integer(const Value *v) { return has_tag(v, TAG_INTEGER); }
inline bool is_string(const Value *v) { return basic_type(v) == KEZ_TYPE_STRING; }
inline bool is_short_string(const Value *v) { return has_tag(v, TAG_SHORT_STRING); }
inline bool is_long_string(const Value *v) { return has_tag(v, TAG_LONG_STRING); }
inline bool is_table(const Value *v) { return has_tag(v, TAG_TABLE); }
inline bool is_function(const Value *v) { return basic_type(v) == KEZ_TYPE_FUNCTION; }
inline bool is_script_closure(const Value *v) { return has_tag(v, TAG_SCRIPT_CLOSURE); }
inline bool is_light_host_function(const Value *v) { return has_tag(v, TAG_LIGHT_HOST_FUNCTION); }
inline bool is_host_closure(const Value *v) { return has_tag(v, TAG_HOST_CLOSURE); }
inline bool is_userdata(const Value *v) { return has_tag(v, TAG_USERDATA); }
inline bool is_thread(const Value *v) { return has_tag(v, TAG_THREAD); }
inline bool is_collectable(const Value *v) { return (v->tag & COLLECTABLE_BIT) != 0; }
inline bool is_dead_key(const Value *v) { return has_tag(v, TYPE_DEADKEY); }

// nil and false are false; every other value (0 and "" included) is true.
inline bool is_false(const Value *v) {
  return is_nil(v) || (is_boolean(v) && v->payload.boolean == 0);
}

inline kez_Integer as_integer(const Value *v) { return v->payload.integer; }
inline kez_Number as_float(const Value *v) { return v->payload.number; }
inline kez_Number as_number(const Value *v) {
  return is_integer(v) ? static_cast<kez_Number>(as_integer(v)) : as_float(v);
}
inline GCHeader *as_object(const Value *v) { return v->payload.object; }
inline KString *as_string(const Value *v) { return reinterpret_cast<KString *>(as_object(v)); }
inline Userdata *as_userdata(const Value *v) { return reinterpret_cast<Userdata *>(as_object(v)); }
inline Table *as_table(const Value *v) { return reinterpret_cast<Table *>(as_object(v)); }
inline HostClosure *as_host_closure(const Value *v) {
  return reinterpret_cast<HostClosure *>(as_object(v));
}
inline ScriptClosure *as_script_closure(const Value *v) {
  return reinterpret_cast<ScriptClosure *>(as_object(v));
}
inline kez_State *as_thread(const Value *v) { return reinterpret_cast<kez_State *>(as_object(v)); }

inline void set_nil(Value *v) { v->payload.integer = 0; v->tag = TAG_NIL; }
inline void set_boolean(Value *v, bool b) { v->payload.boolean = b ? 1 : 0; v->tag = TAG_BOOLEAN; }
inline void set_integer(Value *v, kez_Integer i) { v->payload.integer = i; v->tag = TAG_INTEGER; }
inline void set_float(Value *v, kez_Number n) { v->payload.number = n; v->tag = TAG_FLOAT; }
inline void set_light_userdata(Value *v, void *p) {
  v->payload.pointer = p;
  v->tag = TAG_LIGHT_USERDATA;
}
inline void set_light_host_function(Value *v, kez_CFunction f) {
  v->payload.host_function = f;
  v->tag = TAG_LIGHT_HOST_FUNCTION;
}
inline void copy_value(Value *to, const Value *from) { *to = *from; }

// ---- Objects ----------------------------------------------------------------------------------

// Mark bits of `marked`: two whites, black, and "on the finalizable list"; an object with
// neither white nor black is gray.
enum MarkBit : u8 {
  MARK_WHITE0 = 1 << 0,
  MARK_WHITE1 = 1 << 1,
  MARK_BLACK = 1 << 2,
  MARK_FINALIZED = 1 << 3,
};
inline constexpr u8 MARK_WHITES = MARK_WHITE0 | MARK_WHITE1;

struct GCHeader {
  GCHeader *next;  // next object on whichever collector list holds this one
  u8 tag;          // object tag: value tag without COLLECTABLE_BIT
  u8 marked;
};

// Every object record starts with its GCHeader, so the two pointers convert both ways.
template <typename T>
inline GCHeader *to_gc(T *object) {
  return reinterpret_cast<GCHeader *>(object);
}
template <typename T>
inline T *gc_as(GCHeader *o) {
  return reinterpret_cast<T *>(o);
}

// A Value referring to an object takes the object's own tag plus the collectable bit.
inline void set_object(Value *v, GCHeader *o) {
  v->payload.object = o;
  v->tag = o->tag | COLLECTABLE_BIT;
}
template <typename T>
inline void set_object(Value *v, T *object) {
  set_object(v, to_gc(object));
}

// A string. Short strings (up to SHORT_STRING_MAX bytes) are interned and chained in the
// string table; long strings know their length and hash themselves on first use as a key.
// The characters follow the record, with a NUL that is not part of the content.
struct KString {
  GCHeader header;
  u8 extra;         // short: reserved-word number (0 for others); long: 1 once hashed
  u8 short_length;  // short strings only
  u32 hash;
  union {
    size_t long_length;  // long strings
    KString *hash_next;  // short strings: next in the bucket
  } u;
};

inline char *string_chars(KString *ts) { return reinterpret_cast<char *>(ts + 1); }
inline const char *string_chars(const KString *ts) {
  return reinterpret_cast<const char *>(ts + 1);
}
inline bool is_short(const KString *ts) { return ts->header.tag == object_tag(TAG_SHORT_STRING); }
inline size_t string_length(const KString *ts) {
  return is_short(ts) ? ts->short_length : ts->u.long_length;
}
inline size_t string_object_size(size_t length) { return sizeof(KString) + length + 1; }
inline const char *value_chars(const Value *v) { return string_chars(as_string(v)); }
inline size_t value_length(const Value *v) { return string_length(as_string(v)); }

// A full userdata: the host's block of `length` bytes follows the record, aligned to 8.
struct alignas(8) Userdata {
  GCHeader header;
  u8 user_value_tag;  // tag of the attached value, whose payload is `user_value`
  Table *metatable;
  size_t length;
  Payload user_value;
};

inline void *userdata_block(Userdata *u) { return reinterpret_cast<char *>(u) + sizeof(Userdata); }
inline size_t userdata_object_size(size_t length) { return sizeof(Userdata) + length; }

// A hash node's key: a value's payload and tag, plus the distance to the next node of the
// collision chain. Its first fields read as a Value.
union NodeKey {
  struct {
    Payload payload;
    int tag;
    int next;  // node offset to the next node of the chain, 0 at its end
  } chained;
  Value value;
};

struct Node {
  Value value;
  NodeKey key;
};

// The first fields of a table lie in the header's padding after `marked` (six bytes on 64-bit
// machines, where the header takes 16): tables are the most numerous objects of many
// programs, and the record takes 56 bytes instead of 64. Only the header's own fields are
// ever written through `header`, so its padding keeps them.
inline constexpr size_t TABLE_FIELDS_OFFSET = offsetof(GCHeader, marked) + 1;

struct Table {
  union {
    GCHeader header;
    struct {
      u8 header_bytes[TABLE_FIELDS_OFFSET];
      u8 absent_events;    // metamethods known to be absent when used as a metatable (bit per event)
      u8 log2_node_count;  // the hash part has 2^log2_node_count nodes
      u32 array_size;
    };
  };
  u32 border_hint;  // the border last found in the array part: where the next search looks first
  u32 free_cursor;  // every node at or above this index is in use
  Value *array;     // slot i holds integer key i + 1
  Node *nodes;      // the hash part, or the shared dummy node
  Table *metatable;
  GCHeader *gray_link;
};

static_assert(sizeof(void *) != 8 || sizeof(Table) == 56, "table fields in the header's padding");

// A captured variable. Not an object: closures share cells and count references to them.
struct Upvalue {
  Value *value_ptr;  // into a thread's stack while open; to closed_value once closed
  size_t refcount;   // script closures referring to the cell
  union {
    struct {
      Upvalue *open_next;  // next open cell of the same thread (lower stack slot)
      int touched;         // seen by a closure traversal since the last re-marking
    } open;
    Value closed_value;
  } u;
};

inline bool upvalue_is_open(const Upvalue *uv) { return uv->value_ptr != &uv->u.closed_value; }

struct ScriptClosure {
  GCHeader header;
  u8 upvalue_count;
  GCHeader *gray_link;
  Prototype *proto;
  Upvalue *upvalues[1];  // upvalue_count cells
};

struct HostClosure {
  GCHeader header;
  u8 upvalue_count;
  GCHeader *gray_link;
  kez_CFunction function;
  Value upvalues[1];  // upvalue_count values
};

inline size_t script_closure_size(int n) {
  return offsetof(ScriptClosure, upvalues) + sizeof(Upvalue *) * static_cast<size_t>(n);
}
inline size_t host_closure_size(int n) {
  return offsetof(HostClosure, upvalues) + sizeof(Value) * static_cast<size_t>(n);
}

struct LocalVarInfo {
  KString *name;
  int start_pc;  // first instruction where the variable is active
  int end_pc;    // first instruction where it is dead
};

struct UpvalueDesc {
  KString *name;
  u8 in_stack;  // 1: captures a register of the enclosing function; 0: one of its upvalues
  u8 index;     // that register or upvalue index
};

// Values of `vararg_flag`.
enum VarargFlag : u8 {
  VARARG_NONE = 0,
  VARARG_USED = 1,      // declares '...' and uses it: calls keep the extra arguments
  VARARG_DECLARED = 2,  // declares '...' (the main chunk always starts so)
};

struct Prototype {
  GCHeader header;
  u8 param_count;
  u8 vararg_flag;
  u8 frame_size;  // registers the function needs
  int upvalue_desc_count;
  int constant_count;
  int code_size;
  int lineinfo_size;
  int child_count;
  int locvar_count;
  int line_defined;
  int last_line_defined;
  Value *constants;
  Instruction *code;
  Prototype **children;
  int *lineinfo;  // source line of each instruction (empty when stripped)
  LocalVarInfo *locvars;
  UpvalueDesc *upvalue_descs;
  ScriptClosure *closure_cache;  // last closure built from this prototype, or null
  KString *source;               // chunk name, or null when stripped
  GCHeader *gray_link;
};

inline void set_string(Value *v, KString *ts) { set_object(v, ts); }
inline void set_userdata(Value *v, Userdata *u) { set_object(v, u); }
inline void set_thread(Value *v, kez_State *L) {
  set_object(v, reinterpret_cast<GCHeader *>(L));
}

// ---- Conversions and small routines of the object layer ---------------------------------------

// Text to number; returns the text's length + 1 on success (so a caller holding a string
// with an embedded NUL sees a short count), 0 on failure.
size_t kezO_str2num(const char *text, Value *out);

// Replaces the number in a stack slot by its string form.
void kezO_tostring(kez_State *L, Value *slot);

// Writes the text of a number (integer "%lld", float "%.14g" looking like a float) into a
// buffer of MAX_NUMBER_TEXT bytes; returns its length.
int kezO_numbertext(const Value *number, char *buffer);

// Raw arithmetic on two values (unary operators take their operand twice), with the
// metamethod fallback; op is a KEZ_ARITH_* code.
void kezO_arith(kez_State *L, int op, const Value *a, const Value *b, Value *result);

int kezO_int2fb(unsigned int x);
int kezO_fb2int(int b);
int kezO_ceillog2(unsigned int x);
int kezO_hexavalue(int c);

// Writes the UTF-8 bytes of a code at the end of an 8-byte buffer; returns their count.
// Codes are taken as 32-bit values, like a host's long on the DLL's platform.
int kezO_utf8esc(char *buffer, u32 code);

// Builds a string from a format (%s %c %d %I %f %p %U %%), leaves it on the stack top and
// returns its characters.
const char *kezO_pushvfstring(kez_State *L, const char *format, va_list args);
const char *kezO_pushfstring(kez_State *L, const char *format, ...);

// The printable short form of a chunk name, at most size bytes with the NUL (size >= 15).
void kezO_chunkid(char *out, const char *source, size_t size);

#endif
