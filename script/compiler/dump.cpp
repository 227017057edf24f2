// dump.cpp - writing a prototype tree as a precompiled chunk.
//
// Every field goes through write_block, which stops calling the writer after its first
// failure: the walk over the tree still runs to the end, but the chunk the writer saw ends
// where it failed and the caller gets the writer's own error value.
#include "compiler/dump.h"

#include <cstdint>
#include <cstring>

// Code and line information are written as they are stored.
static_assert(sizeof(Instruction) == 4 && sizeof(int) == 4, "word widths of the chunk format");

namespace {

struct ChunkDumpState {
  kez_State *state;
  kez_Writer writer;
  void *data;
  int strip;
  int status;  // 0 until a write fails
};

void write_block(ChunkDumpState *D, const void *bytes, size_t size) {
  if (D->status == 0 && size > 0) D->status = D->writer(D->state, bytes, size, D->data);
}

// Numbers are written in the machine's byte order (little-endian in every build).
template <typename T>
void write_number(ChunkDumpState *D, T value) {
  write_block(D, &value, sizeof value);
}

void write_byte(ChunkDumpState *D, int byte) { write_number(D, static_cast<u8>(byte)); }
void write_int(ChunkDumpState *D, int value) { write_number(D, static_cast<int32_t>(value)); }

// A size field is 4 bytes whatever size_t is here, so both builds read each other's chunks.
void write_size(ChunkDumpState *D, size_t size) {
  if (size > UINT32_MAX) {
    // Only a string of 4 GB or more can get here; a chunk with a cut size field would load
    // as different data, so the dump fails instead.
    if (D->status == 0) D->status = KEZ_STATUS_MEMORY_ERROR;
    return;
  }
  write_number(D, static_cast<uint32_t>(size));
}

void DumpString(ChunkDumpState *D, const KString *ts) {
  if (ts == nullptr) {
    write_byte(D, 0);
    return;
  }
  size_t field = string_length(ts) + 1;  // 0 stands for null
  if (field < CHUNK_LONG_STRING_MARK) {
    write_byte(D, static_cast<int>(field));
  } else {
    write_byte(D, CHUNK_LONG_STRING_MARK);
    write_size(D, field);
  }
  write_block(D, string_chars(ts), field - 1);
}

void dump_code(ChunkDumpState *D, const Prototype *f) {
  write_int(D, f->code_size);
  write_block(D, f->code, sizeof(Instruction) * static_cast<size_t>(f->code_size));
}

void dump_constant(ChunkDumpState *D, const Value *k) {
  int tag = tag_of(k) & VARIANT_MASK;
  write_byte(D, tag);
  switch (tag) {
    case CHUNK_TAG_BOOLEAN: write_byte(D, k->payload.boolean); break;
    case CHUNK_TAG_FLOAT: write_number(D, as_float(k)); break;
    case CHUNK_TAG_INTEGER: write_number(D, as_integer(k)); break;
    case CHUNK_TAG_SHORT_STRING:
    case CHUNK_TAG_LONG_STRING: DumpString(D, as_string(k)); break;
    default: break;  // nil
  }
}

void dump_constants(ChunkDumpState *D, const Prototype *f) {
  write_int(D, f->constant_count);
  for (int i = 0; i < f->constant_count; i++) dump_constant(D, &f->constants[i]);
}

void dump_upvalue_descs(ChunkDumpState *D, const Prototype *f) {
  write_int(D, f->upvalue_desc_count);
  for (int i = 0; i < f->upvalue_desc_count; i++) {
    write_byte(D, f->upvalue_descs[i].in_stack);
    write_byte(D, f->upvalue_descs[i].index);
  }
}

void DumpFunction(ChunkDumpState *D, const Prototype *f, const KString *enclosing_source);

void dump_children(ChunkDumpState *D, const Prototype *f) {
  write_int(D, f->child_count);
  for (int i = 0; i < f->child_count; i++) DumpFunction(D, f->children[i], f->source);
}

// Line information, local variables and upvalue names; stripping leaves only empty counts.
void dump_debug(ChunkDumpState *D, const Prototype *f) {
  int lines = D->strip ? 0 : f->lineinfo_size;
  write_int(D, lines);
  write_block(D, f->lineinfo, sizeof(int) * static_cast<size_t>(lines));
  int locals = D->strip ? 0 : f->locvar_count;
  write_int(D, locals);
  for (int i = 0; i < locals; i++) {
    DumpString(D, f->locvars[i].name);
    write_int(D, f->locvars[i].start_pc);
    write_int(D, f->locvars[i].end_pc);
  }
  int names = D->strip ? 0 : f->upvalue_desc_count;
  write_int(D, names);
  for (int i = 0; i < names; i++) DumpString(D, f->upvalue_descs[i].name);
}

void DumpFunction(ChunkDumpState *D, const Prototype *f, const KString *enclosing_source) {
  // A nested function almost always shares its parent's source: it is written once.
  bool omit_source = D->strip || f->source == enclosing_source;
  DumpString(D, omit_source ? nullptr : f->source);
  write_int(D, f->line_defined);
  write_int(D, f->last_line_defined);
  write_byte(D, f->param_count);
  write_byte(D, f->vararg_flag);
  write_byte(D, f->frame_size);
  dump_code(D, f);
  dump_constants(D, f);
  dump_upvalue_descs(D, f);
  dump_children(D, f);
  dump_debug(D, f);
}

void dump_header(ChunkDumpState *D) {
  write_block(D, CHUNK_SIGNATURE, sizeof CHUNK_SIGNATURE - 1);
  write_byte(D, CHUNK_VERSION);
  write_byte(D, CHUNK_FORMAT);
  write_block(D, CHUNK_CHECK_DATA, sizeof CHUNK_CHECK_DATA - 1);
#define KEZ_WRITE_WIDTH(name, width) write_byte(D, width);
  KEZ_CHUNK_WIDTHS(KEZ_WRITE_WIDTH)
#undef KEZ_WRITE_WIDTH
  write_number(D, CHUNK_CHECK_INTEGER);
  write_number(D, CHUNK_CHECK_FLOAT);
}

}  // namespace

int kezU_dump(kez_State *L, const Prototype *f, kez_Writer writer, void *data, int strip) {
  ChunkDumpState D = {L, writer, data, strip, 0};
  dump_header(&D);
  write_byte(&D, f->upvalue_desc_count);
  DumpFunction(&D, f, nullptr);
  return D.status;
}
