// Closures, upvalue cells and prototypes: sharing, closing, reference counts, local names.
#include "core/func.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

// A script closure with n upvalue slots, anchored on the stack.
ScriptClosure *new_closure(kez_State *L, int n) {
  ScriptClosure *cl = kezF_newLclosure(L, n);
  set_object(L->top, cl);
  L->top++;
  return cl;
}

// What the interpreter does when a closure captures a register.
void capture(kez_State *L, ScriptClosure *cl, int i, Value *slot) {
  cl->upvalues[i] = kezF_findupval(L, slot);
  cl->upvalues[i]->refcount++;
}

int open_count(const kez_State *L) {
  int n = 0;
  for (const Upvalue *uv = L->open_upvalues; uv; uv = uv->u.open.open_next) n++;
  return n;
}

}  // namespace

TEST(closures_over_one_variable_share_its_cell) {
  TestState s;
  kez_State *L = s.L;
  Value *locals = L->top;  // three "local variables"
  for (int i = 0; i < 3; i++) set_integer(L->top++, i);
  ScriptClosure *f = new_closure(L, 2);
  ScriptClosure *g = new_closure(L, 1);
  CHECK(f->proto == nullptr && f->upvalues[0] == nullptr && f->upvalues[1] == nullptr);
  capture(L, f, 0, locals + 1);
  capture(L, f, 1, locals + 2);
  capture(L, g, 0, locals + 1);
  CHECK(f->upvalues[0] == g->upvalues[0]);
  CHECK_EQ(f->upvalues[0]->refcount, 2u);
  CHECK_EQ(f->upvalues[0]->u.open.touched, 1);
  // One cell per slot, highest slot first.
  CHECK_EQ(open_count(L), 2);
  CHECK(L->open_upvalues->value_ptr == locals + 2);
  CHECK(L->open_upvalues->u.open.open_next->value_ptr == locals + 1);
  // The thread joined the list of threads with open upvalues, once.
  CHECK(L->global->threads_with_upvalues == L && L->next_with_upvalues == nullptr);

  // While open, the cell is the stack slot: a write through one closure is seen by the other
  // and by the slot.
  set_integer(f->upvalues[0]->value_ptr, 42);
  CHECK_EQ(as_integer(g->upvalues[0]->value_ptr), 42);
  CHECK_EQ(as_integer(locals + 1), 42);

  // The scope of locals 1 and 2 ends: the cells take their last values.
  kezF_close(L, locals + 1);
  CHECK_EQ(open_count(L), 0);
  CHECK(!upvalue_is_open(f->upvalues[0]) && !upvalue_is_open(f->upvalues[1]));
  set_integer(locals + 1, -1);  // the slot is reused: the cell no longer follows it
  CHECK_EQ(as_integer(g->upvalues[0]->value_ptr), 42);
  CHECK_EQ(as_integer(f->upvalues[1]->value_ptr), 2);
  set_integer(g->upvalues[0]->value_ptr, 7);  // still shared after closing
  CHECK_EQ(as_integer(f->upvalues[0]->value_ptr), 7);
  // The thread stays listed; the collector drops it later.
  CHECK(L->global->threads_with_upvalues == L);
}

TEST(close_frees_cells_no_closure_refers_to) {
  TestState s;
  kez_State *L = s.L;
  Value *locals = L->top;
  for (int i = 0; i < 4; i++) set_integer(L->top++, i * 10);
  ScriptClosure *cl = new_closure(L, 1);
  capture(L, cl, 0, locals + 1);
  kezF_findupval(L, locals + 3);  // found but never counted
  kezF_findupval(L, locals + 2);
  CHECK(kezF_findupval(L, locals + 2) == L->open_upvalues->u.open.open_next);
  CHECK_EQ(open_count(L), 3);
  unsigned long frees = s.log.frees;
  kezF_close(L, locals + 2);  // closes the cells of slots 3 and 2, which nobody uses
  CHECK_EQ(s.log.frees - frees, 2u);
  CHECK_EQ(open_count(L), 1);
  kezF_close(L, locals + 2);  // nothing left at or above that level
  CHECK_EQ(open_count(L), 1);
  kezF_close(L, locals);
  CHECK_EQ(s.log.frees - frees, 2u);  // the used cell is closed, not freed
  CHECK_EQ(as_integer(cl->upvalues[0]->value_ptr), 10);
  // Dropping the last reference frees a closed cell.
  kezC_upvdeccount(L, cl->upvalues[0]);
  CHECK_EQ(s.log.frees - frees, 3u);
  cl->upvalues[0] = nullptr;
}

TEST(open_cells_are_closed_when_the_state_closes) {
  // The closure and its open cell are released by kez_close; the fixture checks that every
  // block came back.
  TestState s;
  kez_State *L = s.L;
  Value *local = L->top++;
  set_integer(local, 5);
  ScriptClosure *cl = new_closure(L, 1);
  capture(L, cl, 0, local);
  CHECK(upvalue_is_open(cl->upvalues[0]));
}

TEST(fresh_closures_get_closed_nil_cells) {
  TestState s;
  kez_State *L = s.L;
  ScriptClosure *cl = new_closure(L, 3);
  kezF_initupvals(L, cl);
  for (int i = 0; i < 3; i++) {
    Upvalue *uv = cl->upvalues[i];
    CHECK(!upvalue_is_open(uv) && is_nil(uv->value_ptr) && uv->refcount == 1);
  }
  CHECK(cl->upvalues[0] != cl->upvalues[1]);
  CHECK(L->open_upvalues == nullptr);
}

TEST(host_closures_hold_their_values_inline) {
  TestState s;
  kez_State *L = s.L;
  HostClosure *cl = kezF_newCclosure(L, 2);
  set_object(L->top++, cl);
  CHECK_EQ(cl->upvalue_count, 2);
  CHECK_EQ(s.log.last_new_kind, static_cast<size_t>(KEZ_TYPE_FUNCTION));
  CHECK_EQ(s.log.last_new_size, host_closure_size(2));
  set_integer(&cl->upvalues[1], 9);
  CHECK_EQ(as_integer(&cl->upvalues[1]), 9);
  ScriptClosure *empty = new_closure(L, 0);
  CHECK_EQ(s.log.last_new_size, script_closure_size(0));
  CHECK_EQ(empty->upvalue_count, 0);
}

TEST(prototypes_free_their_arrays) {
  TestState s;
  kez_State *L = s.L;
  Prototype *p = kezF_newproto(L);
  CHECK_EQ(s.log.last_new_kind, static_cast<size_t>(TYPE_PROTO));
  CHECK(p->code == nullptr && p->code_size == 0 && p->source == nullptr && p->locvars == nullptr);
  CHECK(p->closure_cache == nullptr && p->line_defined == 0 && p->vararg_flag == 0);
  // Arrays of every kind; the fixture checks that each is freed with its recorded size.
  p->code = kezM_newvector<Instruction>(L, 5);
  p->code_size = 5;
  p->lineinfo = kezM_newvector<int>(L, 5);
  p->lineinfo_size = 5;
  p->constants = kezM_newvector<Value>(L, 2);
  p->constant_count = 2;
  p->children = kezM_newvector<Prototype *>(L, 1);
  p->children[0] = kezF_newproto(L);
  p->child_count = 1;
  p->upvalue_descs = kezM_newvector<UpvalueDesc>(L, 1);
  p->upvalue_desc_count = 1;
  p->locvars = kezM_newvector<LocalVarInfo>(L, 3);
  p->locvar_count = 3;
}

TEST(local_names_by_instruction) {
  TestState s;
  kez_State *L = s.L;
  Prototype *p = kezF_newproto(L);
  p->locvars = kezM_newvector<LocalVarInfo>(L, 3);
  p->locvar_count = 3;
  p->locvars[0] = {kezS_new(L, "a"), 0, 10};  // the whole function
  p->locvars[1] = {kezS_new(L, "b"), 2, 5};   // a block
  p->locvars[2] = {kezS_new(L, "c"), 6, 10};  // a later block reusing b's register
  struct Case {
    int n, pc;
    const char *name;
  } cases[] = {
      {1, 0, "a"}, {2, 0, nullptr}, {1, 3, "a"}, {2, 3, "b"}, {3, 3, nullptr},
      {2, 5, nullptr},  // b is dead at its end_pc and c not yet active
      {2, 7, "c"},      {1, 10, nullptr}, {0, 3, nullptr},
  };
  for (const Case &c : cases) {
    const char *name = kezF_getlocalname(p, c.n, c.pc);
    bool ok = c.name ? (name && std::strcmp(name, c.name) == 0) : name == nullptr;
    CHECK_MSG(ok, "n %d pc %d: %s", c.n, c.pc, name ? name : "(null)");
  }
}

HARNESS_MAIN()
