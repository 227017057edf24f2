// Precompiled chunks: dump and load round trips, stripping, the header checks and their
// messages, truncation, malformed chunks, mode refusals, and a chunk written by the native
// build that every build must load, run and write again byte for byte.
#include <cmath>
#include <cstdint>

#include "chunk_fixture.h"
#include "compiler/dump.h"
#include "core/func.h"
#include "core/opcodes.h"

namespace {

// ---- Hand-made chunks -------------------------------------------------------------------------

Bytes byte(int b) { return Bytes(1, static_cast<char>(b)); }
// Copies the word in the byte order of the machine running the test, so on a little-endian one
// word(255) gives the bytes FF 00 00 00.
Bytes word(uint32_t w) { return Bytes(reinterpret_cast<const char *>(&w), 4); }
// The size byte holds the length plus one, since 0 stands for a null string: "x" becomes 02 78.
// This form is good for at most 253 bytes, because a size byte of 0xFF announces the long form.
Bytes short_string(const Bytes &s) { return byte(static_cast<int>(s.size()) + 1) + s; }

// Builds the 33 bytes before the upvalue count: signature at 0 to 3, version at 4, format at 5,
// check data at 6 to 11, five type sizes at 12 to 16, the check integer at 17 to 24 and the check
// float at 25 to 32. The header test relies on these offsets.
Bytes header() {
  kez_Integer check_integer = CHUNK_CHECK_INTEGER;
  kez_Number check_float = CHUNK_CHECK_FLOAT;
  return Bytes(CHUNK_SIGNATURE) + byte(CHUNK_VERSION) + byte(CHUNK_FORMAT) + CHUNK_CHECK_DATA +
         "\x04\x04\x04\x08\x08" + Bytes(reinterpret_cast<const char *>(&check_integer), 8) +
         Bytes(reinterpret_cast<const char *>(&check_float), 8);
}

// A function record with every section given as its bytes; the defaults make a valid one.
struct Record {
  // Must not exceed frame_size in a valid record, as parameters live in the frame's registers; one
  // malformed case sets 3 against the default frame of 2.
  int param_count = 0;
  int frame_size = 2;
  // Each section carries its own element count in front, so a test can make the count disagree
  // with the bytes behind it. Here the count is 1 and a single RETURN follows, while word(0) below
  // is an empty section.
  Bytes code = word(1) + word(create_ABC(OP_RETURN, 0, 1, 0));
  Bytes constants = word(0);
  Bytes upvalues = word(0);
  Bytes children = word(0);
  Bytes lines = word(0);
  Bytes locals = word(0);
  Bytes upvalue_names = word(0);

  Bytes bytes() const {
    return byte(0) + word(0) + word(0) + byte(param_count) + byte(0) + byte(frame_size) + code +
           constants + upvalues + children + lines + locals + upvalue_names;
  }
};

// The upvalue count in front of the main function is stored apart from the function's own
// descriptors. Passing it separately lets a test make the two disagree, as chunk_of(Record(), 1)
// does with one announced upvalue and no descriptor.
Bytes chunk_of(const Record &main, int upvalue_count = 0) {
  return header() + byte(upvalue_count) + main.bytes();
}

// A chain of functions, each the only child of the one before.
Bytes nested_chunk(int depth) {
  // Works from the inside out, because a parent's record contains the complete bytes of its child.
  // A depth of 0 gives the main function alone, and a depth of n gives n + 1 functions, the
  // deepest being n levels below the main one.
  Bytes innermost = Record().bytes();
  for (int i = 0; i < depth; i++) {
    Record r;
    r.children = word(1) + innermost;
    innermost = r.bytes();
  }
  return header() + byte(0) + innermost;
}

// ---- Comparing prototypes ---------------------------------------------------------------------

bool same_constant(const Value *a, const Value *b) {
  // Comparing tags first keeps the integer 1 apart from the float 1.0, and guarantees that the
  // payloads read below are of the same kind.
  if (tag_of(a) != tag_of(b)) return false;
  switch (basic_type(a)) {
    case KEZ_TYPE_NIL: return true;
    case KEZ_TYPE_BOOLEAN: return a->payload.boolean == b->payload.boolean;
    case KEZ_TYPE_NUMBER:
      // Floats are compared by their bits, not by value: a NaN then matches itself, and 0.0 does
      // not pass for -0.0.
      return is_integer(a) ? as_integer(a) == as_integer(b)
                           : std::memcmp(&a->payload.number, &b->payload.number, 8) == 0;
    // Whatever reaches this case is read as a string. Lengths are compared before contents, so
    // memcmp stays within both strings and embedded zero bytes count.
    default:
      return value_length(a) == value_length(b) &&
             std::memcmp(value_chars(a), value_chars(b), value_length(a)) == 0;
  }
}

bool same_string(const KString *a, const KString *b) {
  // A missing name matches only another missing name; an empty string is not the same as null.
  if (a == nullptr || b == nullptr) return a == b;
  return string_length(a) == string_length(b) &&
         std::memcmp(string_chars(a), string_chars(b), string_length(a)) == 0;
}

// loaded must equal original; when stripped, without any debug information.
void check_same_function(const Prototype *original, const Prototype *loaded, bool stripped) {
  CHECK_EQ(loaded->line_defined, original->line_defined);
  CHECK_EQ(loaded->last_line_defined, original->last_line_defined);
  CHECK_EQ(loaded->param_count, original->param_count);
  CHECK_EQ(loaded->vararg_flag, original->vararg_flag);
  CHECK_EQ(loaded->frame_size, original->frame_size);
  CHECK_EQ(loaded->code_size, original->code_size);
  CHECK(std::memcmp(loaded->code, original->code, sizeof(Instruction) * original->code_size) == 0);
  CHECK_EQ(loaded->constant_count, original->constant_count);
  for (int i = 0; i < original->constant_count; i++)
    CHECK_MSG(same_constant(&loaded->constants[i], &original->constants[i]), "constant %d", i);
  CHECK_EQ(loaded->upvalue_desc_count, original->upvalue_desc_count);
  for (int i = 0; i < original->upvalue_desc_count; i++) {
    CHECK_EQ(loaded->upvalue_descs[i].in_stack, original->upvalue_descs[i].in_stack);
    CHECK_EQ(loaded->upvalue_descs[i].index, original->upvalue_descs[i].index);
    // Stripping removes only the name. The in_stack flag and the index above must survive it,
    // since they tell how to find the captured variable when a closure is made.
    CHECK(same_string(loaded->upvalue_descs[i].name,
                      stripped ? nullptr : original->upvalue_descs[i].name));
  }
  CHECK(same_string(loaded->source, stripped ? nullptr : original->source));
  CHECK_EQ(loaded->lineinfo_size, stripped ? 0 : original->lineinfo_size);
  if (!stripped)
    CHECK(std::memcmp(loaded->lineinfo, original->lineinfo, sizeof(int) * original->lineinfo_size) == 0);
  CHECK_EQ(loaded->locvar_count, stripped ? 0 : original->locvar_count);
  // Bounded by the loaded count, which is 0 for a stripped function, so the original's locals are
  // not compared in that case.
  for (int i = 0; i < loaded->locvar_count; i++) {
    CHECK(same_string(loaded->locvars[i].name, original->locvars[i].name));
    CHECK_EQ(loaded->locvars[i].start_pc, original->locvars[i].start_pc);
    CHECK_EQ(loaded->locvars[i].end_pc, original->locvars[i].end_pc);
  }
  CHECK_EQ(loaded->child_count, original->child_count);
  // Recursion covers the whole tree of nested functions, with the same expectation about stripping
  // at each level.
  for (int i = 0; i < original->child_count; i++)
    check_same_function(original->children[i], loaded->children[i], stripped);
}

// Chosen to fill many kinds of record fields: strings on both sides of the forty-byte limit, a
// float, an integer, a vararg function and two levels of nesting. The innermost function captures
// a, b and m from the registers of outer, but n only by way of an upvalue of outer.
const char ROUND_TRIP_SOURCE[] =
    "local s, l = 'short', [[a long string constant of more than forty bytes in all]]\n"
    "local n, i, t = 2.5, -7, {x == nil, true, false}\n"
    "local function outer(a, ...)\n"
    "  local b, m = a + i, select('#', ...)\n"
    "  return function(c) return a + b + c + n + m end\n"
    "end\n"
    "return outer(1)(2), s .. l\n";

TEST(round_trip_keeps_code_constants_and_debug_information) {
  for (int strip = 0; strip <= 1; strip++) {
    TestState s;
    // compile_to_chunk leaves the compiled function on the stack. After the load below, the
    // original is therefore at top - 2 and the loaded copy at top - 1, where top_proto and
    // dump_top find it.
    Bytes chunk = compile_to_chunk(s.L, ROUND_TRIP_SOURCE, strip);
    CHECK_EQ(load(s.L, chunk), KEZ_STATUS_OK);
    check_same_function(as_script_closure(s.L->top - 2)->proto, top_proto(s.L), strip != 0);
    CHECK(dump_top(s.L, strip) == chunk);  // nothing lost that the writer wrote
  }
}

TEST(round_trip_through_a_reader_of_single_bytes) {
  // A long string and code beyond the first allocation piece, delivered one byte per block.
  Bytes source = "local s = '" + Bytes(10000, 'z') + "'\nlocal x = 0\n";
  // Adds 0 to 399 in separate statements, which makes the code and line sections long as well as
  // the string.
  for (int i = 0; i < 400; i++) source += "x = x + " + std::to_string(i) + "\n";
  source += "return #s + x\n";
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, source, 0);
  CHECK_EQ(load(s.L, chunk, "=chunk", "b", 1), KEZ_STATUS_OK);
  CHECK(dump_top(s.L, 0) == chunk);
  CHECK_EQ(kez_pcall(s.L, 0, 1, 0), KEZ_STATUS_OK);
  // The string contributes 10000 and the sum of 0 to 399 is 79800, so the chunk returns 89800. A
  // damaged constant or instruction would be likely to show here.
  CHECK_EQ(kez_tointeger(s.L, -1), 10000 + 399 * 400 / 2);
}

// A reader that, like a script reader function, uses the stack and lets the collector run
// (small incremental steps and full cycles) between the blocks it hands out.
struct BusyReader {
  BlockReader blocks;
  int calls = 0;
};

const char *read_while_collecting(kez_State *L, void *data, size_t *size) {
  BusyReader *r = static_cast<BusyReader *>(data);
  // The depth grows by 20 slots a call: 20, 40, 60 and so on, up to 1000 on the 50th call, which
  // is also the first to run a full collection. A loader that kept a raw stack pointer across a
  // read would be caught by the moves.
  int depth = 20 * ++r->calls;
  CHECK(kez_checkstack(L, depth));  // a little more each time: the stack keeps moving
  for (int i = 0; i < depth; i++) kez_pushinteger(L, i);
  // The reader must leave the stack as it found it, because the loader keeps its unfinished
  // function there.
  kez_pop(L, depth);
  kez_gc(L, r->calls % 50 == 0 ? KEZ_GC_COLLECT : KEZ_GC_STEP, 0);
  return read_blocks(L, &r->blocks, size);
}

TEST(loading_survives_a_reader_that_runs_the_collector) {
  // One string of 9000 bytes, then 300 pairs of a short string and a float such as 'k7', 7.5, so
  // that the collector gets to run while constants of several kinds are being loaded.
  Bytes source = "local t = {'" + Bytes(9000, 'y') + "'";
  for (int i = 0; i < 300; i++) source += ", 'k" + std::to_string(i) + "', " + std::to_string(i) + ".5";
  source += "}\nlocal function f(a) local b = a return function() return b, t end end\nreturn #t[1]\n";
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, source, 0);
  // Drops the compiled function and collects it, so its strings and prototypes no longer keep
  // equal ones alive. The loader has to create its own and protect them itself. The chunk is a
  // separate byte string and is unaffected.
  kez_pop(s.L, 1);
  kez_gc(s.L, KEZ_GC_COLLECT, 0);
  BusyReader reader = {{&chunk, 0, 7}};
  CHECK_EQ(kez_load(s.L, read_while_collecting, &reader, "=chunk", "b"), KEZ_STATUS_OK);
  // A full cycle after the load frees whatever the new function fails to reference, or a missed
  // barrier left unmarked; the dump and the run that follow would then go wrong.
  kez_gc(s.L, KEZ_GC_COLLECT, 0);
  CHECK(dump_top(s.L, 0) == chunk);
  CHECK_EQ(kez_pcall(s.L, 0, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(s.L, -1), 9000);
}

TEST(stripped_functions_have_no_names_lines_or_source) {
  const char source[] = "local t = nil\nlocal u\nlocal function f() return u.x end\nreturn f, t.x\n";
  const struct {
    int strip;
    const char *source, *short_src, *upvalue_name, *message;
  } cases[] = {
      {0, "=chunk", "chunk", "_ENV", "chunk:4: attempt to index a nil value (local 't')"},
      {1, "=?", "?", "(*no name)", "?:-1: attempt to index a nil value"},
  };
  for (const auto &c : cases) {
    TestState s;
    // Called for the function it leaves on the stack; the bytes are taken by dump_top on the next
    // line.
    compile_to_chunk(s.L, source, c.strip);
    Bytes chunk = dump_top(s.L, c.strip);
    CHECK_EQ(load(s.L, chunk), KEZ_STATUS_OK);
    kez_Debug ar;
    // With ">" kez_getinfo takes the function off the stack, so it is given a copy and the loaded
    // function stays for the checks below.
    kez_pushvalue(s.L, -1);
    CHECK(kez_getinfo(s.L, ">S", &ar));
    CHECK_STREQ(ar.source, c.source);
    CHECK_STREQ(ar.short_src, c.short_src);
    // Besides returning the name, kez_getupvalue pushes the upvalue's value. The pop below removes
    // it, or the protected call would call that value instead of the function.
    CHECK_STREQ(kez_getupvalue(s.L, -1, 1), c.upvalue_name);
    kez_pop(s.L, 1);
    CHECK_EQ(kez_pcall(s.L, 0, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
    CHECK_STREQ(kez_tostring(s.L, -1), c.message);
  }
}

TEST(string_fields_switch_to_the_long_size_form_at_254) {
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "return '" + Bytes(253, 'a') + "', '" + Bytes(254, 'b') + "'", 0);
  size_t a = chunk.find(Bytes(253, 'a'));
  size_t b = chunk.find(Bytes(254, 'b'));
  CHECK(a != Bytes::npos && b != Bytes::npos);
  // 253 bytes are stored as size 254, the largest that fits the single byte, which stands directly
  // before the characters.
  CHECK_EQ(static_cast<unsigned char>(chunk[a - 1]), 254u);
  // 254 bytes would need size byte 255, which is taken as the marker of the long form. So the
  // marker comes first and the size follows as a four-byte word, five bytes in all.
  CHECK(chunk.substr(b - 5, 5) == byte(0xFF) + word(255));
}

TEST(strings_up_to_forty_bytes_are_interned) {
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "return '" + Bytes(40, 'c') + "', '" + Bytes(41, 'd') + "'", 0);
  CHECK_EQ(load(s.L, chunk), KEZ_STATUS_OK);
  const Prototype *p = top_proto(s.L);
  CHECK_EQ(p->constant_count, 2);
  CHECK(is_short_string(&p->constants[0]));
  // Compares pointers, not contents: interning the same 40 bytes again must yield the very object
  // the loader stored. The 41-byte constant is a long string instead.
  CHECK(as_string(&p->constants[0]) == kezS_newlstr(s.L, Bytes(40, 'c').data(), 40));
  CHECK(is_long_string(&p->constants[1]));
}

TEST(a_nested_function_shares_its_parents_source) {
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "local function f() return 1 end return f", 0, "=samesource");
  size_t first = chunk.find("samesource");
  // The second search starts just past the first hit and must find nothing: the child's record
  // does not repeat the name, and the loader fills in the parent's string, as the pointer
  // comparison below confirms.
  CHECK(first != Bytes::npos && chunk.find("samesource", first + 1) == Bytes::npos);
  CHECK_EQ(load(s.L, chunk), KEZ_STATUS_OK);
  const Prototype *p = top_proto(s.L);
  CHECK_EQ(p->child_count, 1);
  CHECK(p->children[0]->source == p->source);
}

struct FailingWriter {
  int calls = 0;
  // The first two calls succeed and the third returns 7. Since a later call would succeed again,
  // the test can tell a dump that stops at the failure from one that goes on and forgets it.
  int fail_on = 3;
};

int failing_writer(kez_State *, const void *, size_t size, void *data) {
  FailingWriter *w = static_cast<FailingWriter *>(data);
  CHECK(size > 0);
  return ++w->calls == w->fail_on ? 7 : 0;
}

TEST(the_first_writer_failure_ends_the_writing) {
  TestState s;
  CHECK_EQ(load(s.L, ROUND_TRIP_SOURCE, "=chunk", "t"), KEZ_STATUS_OK);
  FailingWriter writer;
  CHECK_EQ(kez_dump(s.L, failing_writer, &writer, 0), 7);
  CHECK_EQ(writer.calls, 3);
}

// ---- Refusals ---------------------------------------------------------------------------------

TEST(each_header_field_has_its_message) {
  // A NaN is unequal to any number, itself included, so the loader's float check has to reject it
  // whatever the expected value is.
  kez_Number nan = std::nan("");
  const struct {
    size_t offset;
    Bytes replacement;
    const char *reason;
  } cases[] = {
      {1, "X", "not a"},
      {3, "x", "not a"},
      {4, byte(0x52), "version mismatch in"},
      {5, byte(1), "format mismatch in"},
      {6, byte(0x18), "corrupted"},
      {8, "\n", "corrupted"},
      {11, "\r", "corrupted"},
      {12, byte(8), "int size mismatch in"},
      {13, byte(8), "size_t size mismatch in"},
      {14, byte(2), "Instruction size mismatch in"},
      {15, byte(4), "kez_Integer size mismatch in"},
      {16, byte(4), "kez_Number size mismatch in"},
      {17, byte(0x56), "endianness mismatch in"},
      {24, byte(1), "endianness mismatch in"},
      {25, byte(1), "float format mismatch in"},
      {25, Bytes(reinterpret_cast<const char *>(&nan), 8), "float format mismatch in"},
  };
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "return 1", 0);
  for (const auto &c : cases) {
    Bytes altered = chunk;
    // Replaces exactly as many bytes as it inserts, so later fields keep their offsets, and starts
    // from a fresh copy so that only one field is wrong at a time.
    altered.replace(c.offset, c.replacement.size(), c.replacement);
    Bytes message = load_message(s.L, altered);
    CHECK_MSG(message == bad_chunk(c.reason), "offset %zu: %s", c.offset, message.c_str());
  }
}

TEST(messages_name_the_chunk_as_loaded) {
  const struct {
    const char *name, *shown;
  } cases[] = {{"@file.kzc", "file.kzc"}, {"=given", "given"}, {"plain", "plain"},
               {"\x1bKez\x53...", "binary string"}};
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "return 1", 0);
  // Spoils only the version byte. The signature still marks the chunk as binary, and each load
  // fails with the same known reason, leaving the displayed name as the only difference.
  chunk[4] = 0x52;
  for (const auto &c : cases) {
    Bytes message = load_message(s.L, chunk, c.name);
    CHECK_MSG(message == Bytes(c.shown) + ": version mismatch in precompiled chunk", "%s",
              message.c_str());
  }
}

TEST(a_chunk_cut_at_any_byte_is_truncated) {
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, ROUND_TRIP_SOURCE, 0);
  // Starts at 1 because an empty input has no first byte to mark it as binary, and stops one short
  // of the full size, which would load.
  for (size_t size = 1; size < chunk.size(); size++) {
    Bytes message = load_message(s.L, chunk.substr(0, size));
    CHECK_MSG(message == bad_chunk("truncated"), "cut at %zu: %s", size, message.c_str());
  }
}

// The cases no writer makes; each must end in its message without reading past the input or
// past an array.
TEST(malformed_chunks_are_refused) {
  // Applies one change to an otherwise valid record, so a refusal can only come from the field
  // that the case alters.
  auto with = [](auto change) {
    Record r;
    change(r);
    return chunk_of(r);
  };
  // The huge counts sit on both sides of the size check. 0x3FFFFFFF instructions of 4 bytes make
  // 0xFFFFFFFC bytes and are refused as too big at once; 0x3FFFFFFE passes that check and must
  // fail when the input runs out.
  const struct {
    const char *what;
    Bytes chunk;
    Bytes message;
  } cases[] = {
      {"valid minimal chunk", chunk_of(Record()), "(loaded)"},
      {"null string constant", with([](Record &r) { r.constants = word(1) + byte(4) + byte(0); }),
       bad_chunk("corrupted")},
      {"unknown constant tag", with([](Record &r) { r.constants = word(1) + byte(7); }),
       bad_chunk("corrupted")},
      {"boolean byte 2", with([](Record &r) { r.constants = word(1) + byte(1) + byte(2); }),
       bad_chunk("corrupted")},
      {"more upvalue names than upvalues",
       with([](Record &r) { r.upvalue_names = word(1) + short_string("x"); }),
       bad_chunk("corrupted")},
      {"negative code count", with([](Record &r) { r.code = word(0xFFFFFFFF); }),
       bad_chunk("corrupted")},
      {"negative constant count", with([](Record &r) { r.constants = word(0x80000000); }),
       bad_chunk("corrupted")},
      {"code count at its limit", with([](Record &r) { r.code = word(0x3FFFFFFF); }),
       "memory allocation error: block too big"},
      {"local count at its limit", with([](Record &r) { r.locals = word(0x15555555); }),
       "memory allocation error: block too big"},
      {"line count other than the code count",
       with([](Record &r) { r.lines = word(2) + word(1) + word(1); }), bad_chunk("corrupted")},
      {"local without a name",
       with([](Record &r) { r.locals = word(1) + byte(0) + word(0) + word(1); }),
       bad_chunk("corrupted")},
      {"more upvalues than a closure holds", with([](Record &r) { r.upvalues = word(256); }),
       bad_chunk("corrupted")},
      {"upvalue in_stack 2", with([](Record &r) { r.upvalues = word(1) + byte(2) + byte(0); }),
       bad_chunk("corrupted")},
      {"more parameters than registers", with([](Record &r) { r.param_count = 3; }),
       bad_chunk("corrupted")},
      {"main upvalue count unlike its descriptors", chunk_of(Record(), 1), bad_chunk("corrupted")},
      {"child capturing a register past its parent's frame",
       with([](Record &r) {
         // The child is well formed by itself; only a comparison with its parent shows the fault.
         // The parent's registers are 0 and 1, so index 2 is the first one outside.
         Record child;
         child.upvalues = word(1) + byte(1) + byte(2);  // the parent's frame has 2 registers
         r.children = word(1) + child.bytes();
       }),
       bad_chunk("captured register 2 outside the enclosing frame of 2 in the function at line 0 of")},
      {"child capturing an upvalue its parent lacks",
       with([](Record &r) {
         // Here in_stack is 0, so the index refers to the parent's upvalues. The parent has none,
         // which puts even index 0 out of range.
         Record child;
         child.upvalues = word(1) + byte(0) + byte(0);
         r.children = word(1) + child.bytes();
       }),
       bad_chunk("captured upvalue 0 outside the enclosing 0 upvalues in the function at line 0 of")},
      {"nesting as deep as the compiler allows", nested_chunk(MAX_HOST_CALLS), "(loaded)"},
      {"nesting deeper than the compiler allows", nested_chunk(MAX_HOST_CALLS + 1),
       bad_chunk("corrupted")},
      // Counts the input cannot back: refused as truncated, within a 4 MB heap.
      {"huge code count", with([](Record &r) { r.code = word(0x3FFFFFFE); }), bad_chunk("truncated")},
      {"huge constant count", with([](Record &r) { r.constants = word(0x0FFFFFFE) + byte(0); }),
       bad_chunk("truncated")},
      {"huge string size",
       with([](Record &r) { r.constants = word(1) + byte(20) + byte(0xFF) + word(0xFFFFFFF0) + "abc"; }),
       bad_chunk("truncated")},
      {"huge child count", with([](Record &r) { r.children = word(0x3FFFFFFE); }),
       bad_chunk("truncated")},
  };
  for (const auto &c : cases) {
    // Each case gets a new state on its own heap of 4194304 bytes. A loader that reserved memory
    // for a huge count up front would run into this limit and report a memory error instead of the
    // expected truncation.
    LimitedHeap heap = {4u << 20};
    kez_State *L = kez_newstate(limited_heap_allocator, &heap);
    Bytes message = load_message(L, c.chunk);
    CHECK_MSG(message == c.message, "%s: %s", c.what, message.c_str());
    // The state is made by hand here, without TestState, and so must be closed by hand. The
    // message is already a separate copy and outlives nothing it depends on.
    kez_close(L);
  }
}

TEST(the_mode_refuses_the_other_kind) {
  TestState s;
  Bytes chunk = compile_to_chunk(s.L, "return 1", 0);
  const struct {
    Bytes input;
    const char *mode, *message;
  } cases[] = {
      {chunk, "t", "attempt to load a binary chunk (mode is 't')"},
      {"return 1", "b", "attempt to load a text chunk (mode is 'b')"},
  };
  for (const auto &c : cases) {
    CHECK_EQ(load(s.L, c.input, "=chunk", c.mode), KEZ_STATUS_SYNTAX_ERROR);
    CHECK_STREQ(kez_tostring(s.L, -1), c.message);
    // Removes the error message so the next case starts from the same stack.
    kez_pop(s.L, 1);
  }
}

// ---- The same chunk in every build ------------------------------------------------------------

Bytes read_fixture(const char *name) { return read_file(Bytes(KEZ_FIXTURE_DIR) + "/" + name); }

TEST(a_chunk_from_the_native_build_loads_runs_and_dumps_alike) {
  Bytes native = read_fixture("chunk_native.kzc");
  Bytes source = read_fixture("chunk_source.kez");
  TestState s;
  // This build's compiler writes the very same bytes ...
  CHECK(compile_to_chunk(s.L, source, 0, "=chunk_source.kez") == native);
  // Takes away the function that compile_to_chunk left, so the rest of the test works on the one
  // loaded from the fixture.
  kez_pop(s.L, 1);
  // ... and the native chunk loads, dumps back unchanged and runs to the same result.
  CHECK_EQ(load(s.L, native, "=chunk_native.kzc", "b"), KEZ_STATUS_OK);
  CHECK(dump_top(s.L, 0) == native);
  CHECK_EQ(kez_pcall(s.L, 0, 1, 0), KEZ_STATUS_OK);
  // The third part is the greatest 64-bit integer, which a build that passed integers through a
  // double would change. The float after it also depends on every build formatting numbers alike.
  CHECK_STREQ(kez_tostring(s.L, -1), "65:16.5:9223372036854775807:9.007199254741e+15:TF");
}

}  // namespace

HARNESS_MAIN()
