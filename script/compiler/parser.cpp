// parser.cpp - the recursive-descent parser, its scopes, and goto resolution.
//
// Grammar rules appear bottom-up: helpers, scopes and names, expressions, then statements.
// Every rule leaves the current token on the first token it did not consume. Nesting of
// statements and sub-expressions is counted in the thread's host_call_depth, the same
// counter host calls use, so deeply nested input ends in a syntax error long before the
// native stack is at risk.
#include "compiler/parser.h"

#include "compiler/codegen.h"
#include "core/calls.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/table.h"

namespace {

namespace message {
constexpr char EXPECTED[] = "%s expected";
constexpr char EXPECTED_TO_CLOSE[] = "%s expected (to close %s at line %d)";
constexpr char TOO_MANY[] = "too many %s (limit is %d) in %s";
constexpr char MAIN_FUNCTION[] = "main function";
constexpr char FUNCTION_AT_LINE[] = "function at line %d";
constexpr char EQ_OR_IN_EXPECTED[] = "'=' or 'in' expected";
constexpr char NAME_OR_DOTS_EXPECTED[] = "<name> or '...' expected";
constexpr char VARARG_OUTSIDE[] = "cannot use '...' outside a vararg function";
constexpr char ARGUMENTS_EXPECTED[] = "function arguments expected";
constexpr char UNEXPECTED_SYMBOL[] = "unexpected symbol";
constexpr char SYNTAX_ERROR[] = "syntax error";
constexpr char LABEL_DEFINED[] = "label '%s' already defined on line %d";
constexpr char JUMPS_INTO_SCOPE[] = "<goto %s> at line %d jumps into the scope of local '%s'";
constexpr char NO_VISIBLE_LABEL[] = "no visible label '%s' for <goto> at line %d";
constexpr char NOT_INSIDE_LOOP[] = "<%s> at line %d not inside a loop";
}  // namespace message

// What the limit messages call each limited thing.
namespace limit_name {
constexpr char LEVELS[] = "C levels";
constexpr char LOCALS[] = "local variables";
constexpr char UPVALUES[] = "upvalues";
constexpr char FUNCTIONS[] = "functions";
constexpr char LABELS[] = "labels/gotos";
}  // namespace limit_name

// Growth limits of the per-function debug arrays and the per-load lists: locvars_used is a
// short, and so are the indices in the active-locals list.
constexpr int MAX_LOCVARS = 32767;
constexpr int MAX_LABELS = 32767;

struct OperatorPriority {
  u8 left, right;
};
constexpr OperatorPriority priority[BINOP_NONE] = {
#define KEZ_BINOP_PRIORITY(name, left, right) {left, right},
    KEZ_BINARY_OPERATORS(KEZ_BINOP_PRIORITY)
#undef KEZ_BINOP_PRIORITY
};

// ---- Errors and token checks ------------------------------------------------------------------

// Errors about names and scopes point at no token.
[[noreturn]] void semantic_error(Lexer *ls, const char *text) {
  ls->token.kind = 0;
  kezX_syntaxerror(ls, text);
}

[[noreturn]] void error_expected(Lexer *ls, int token) {
  kezX_syntaxerror(ls, kezO_pushfstring(ls->state, message::EXPECTED, kezX_token2str(ls, token)));
}

[[noreturn]] void error_limit(FunctionBuilder *fs, int limit, const char *what) {
  kez_State *L = fs->lexer->state;
  int line = fs->proto->line_defined;
  const char *where =
      line == 0 ? message::MAIN_FUNCTION : kezO_pushfstring(L, message::FUNCTION_AT_LINE, line);
  kezX_syntaxerror(fs->lexer, kezO_pushfstring(L, message::TOO_MANY, what, limit, where));
}

void check_limit(FunctionBuilder *fs, int value, int limit, const char *what) {
  if (value > limit) error_limit(fs, limit, what);
}

bool test_next(Lexer *ls, int token) {
  if (ls->token.kind != token) return false;
  kezX_next(ls);
  return true;
}

void check(Lexer *ls, int token) {
  if (ls->token.kind != token) error_expected(ls, token);
}

void check_next(Lexer *ls, int token) {
  check(ls, token);
  kezX_next(ls);
}

void check_condition(Lexer *ls, bool condition, const char *text) {
  if (!condition) kezX_syntaxerror(ls, text);
}

// The closing token `what` of a construct opened by `who` at line `where`.
void check_match(Lexer *ls, int what, int who, int where) {
  if (test_next(ls, what)) return;
  if (where == ls->line_number) error_expected(ls, what);
  kezX_syntaxerror(ls, kezO_pushfstring(ls->state, message::EXPECTED_TO_CLOSE,
                                        kezX_token2str(ls, what), kezX_token2str(ls, who), where));
}

KString *check_name(Lexer *ls) {
  check(ls, TOKEN_NAME);
  KString *name = ls->token.value.string;
  kezX_next(ls);
  return name;
}

void string_expr(Lexer *ls, ExprDesc *e, KString *s) {
  init_expr(e, EXPR_K, kezK_stringK(ls->builder, s));
}

void name_expr(Lexer *ls, ExprDesc *e) { string_expr(ls, e, check_name(ls)); }

// A new anchored string for the compiler's own names.
template <size_t N>
KString *literal_name(Lexer *ls, const char (&text)[N]) {
  return kezX_newstring(ls, text, N - 1);
}

bool block_follow(const Lexer *ls, bool with_until) {
  switch (ls->token.kind) {
    case TOKEN_ELSE:
    case TOKEN_ELSEIF:
    case TOKEN_END:
    case TOKEN_EOS: return true;
    case TOKEN_UNTIL: return with_until;
    default: return false;
  }
}

// Nesting is counted in host_call_depth, shared with host calls.
void enter_level(Lexer *ls) {
  if (++ls->state->host_call_depth > MAX_HOST_CALLS)
    error_limit(ls->builder, MAX_HOST_CALLS, limit_name::LEVELS);
}
void leave_level(Lexer *ls) { ls->state->host_call_depth--; }

// ---- Local variables --------------------------------------------------------------------------

LocalVarInfo *local_info(FunctionBuilder *fs, int i) {
  ParserLists *lists = fs->lexer->lists;
  return &fs->proto->locvars[lists->active.entries[fs->first_local + i]];
}

int register_local(Lexer *ls, KString *name) {
  FunctionBuilder *fs = ls->builder;
  Prototype *f = fs->proto;
  int old_size = f->locvar_count;
  kezM_growvector(ls->state, f->locvars, fs->locvars_used, f->locvar_count, MAX_LOCVARS,
                  limit_name::LOCALS);
  for (int i = old_size; i < f->locvar_count; i++) f->locvars[i].name = nullptr;
  f->locvars[fs->locvars_used].name = name;
  kezC_objbarrier(ls->state, to_gc(f), to_gc(name));
  return fs->locvars_used++;
}

// Declares a local; it becomes visible only when activated.
void new_localvar(Lexer *ls, KString *name) {
  FunctionBuilder *fs = ls->builder;
  ParserLists *lists = ls->lists;
  int index = register_local(ls, name);
  check_limit(fs, lists->active.used + 1 - fs->first_local, MAX_LOCALS, limit_name::LOCALS);
  kezM_growvector(ls->state, lists->active.entries, lists->active.used, lists->active.capacity,
                  MAX_INT, limit_name::LOCALS);
  lists->active.entries[lists->active.used++] = static_cast<short>(index);
}

void activate_locals(Lexer *ls, int n) {
  FunctionBuilder *fs = ls->builder;
  fs->active_count = static_cast<u8>(fs->active_count + n);
  for (; n; n--) local_info(fs, fs->active_count - n)->start_pc = fs->pc;
}

void remove_locals(FunctionBuilder *fs, int to_level) {
  fs->lexer->lists->active.used -= fs->active_count - to_level;
  while (fs->active_count > to_level) local_info(fs, --fs->active_count)->end_pc = fs->pc;
}

// ---- Names ------------------------------------------------------------------------------------

int search_upvalue(FunctionBuilder *fs, KString *name) {
  UpvalueDesc *descs = fs->proto->upvalue_descs;
  for (int i = 0; i < fs->upvalues_used; i++)
    if (descs[i].name == name) return i;
  return -1;
}

int new_upvalue(FunctionBuilder *fs, KString *name, const ExprDesc *found) {
  Prototype *f = fs->proto;
  kez_State *L = fs->lexer->state;
  check_limit(fs, fs->upvalues_used + 1, MAX_UPVALUES, limit_name::UPVALUES);
  int old_size = f->upvalue_desc_count;
  kezM_growvector(L, f->upvalue_descs, fs->upvalues_used, f->upvalue_desc_count, MAX_UPVALUES,
                  limit_name::UPVALUES);
  for (int i = old_size; i < f->upvalue_desc_count; i++) f->upvalue_descs[i].name = nullptr;
  UpvalueDesc *desc = &f->upvalue_descs[fs->upvalues_used];
  desc->in_stack = found->kind == EXPR_LOCAL;
  desc->index = static_cast<u8>(found->u.info);
  desc->name = name;
  kezC_objbarrier(L, to_gc(f), to_gc(name));
  return fs->upvalues_used++;
}

int search_local(FunctionBuilder *fs, KString *name) {
  for (int i = fs->active_count - 1; i >= 0; i--)
    if (local_info(fs, i)->name == name) return i;
  return -1;
}

// The block declaring the local in register `level` must close it when it ends.
void mark_captured(FunctionBuilder *fs, int level) {
  BlockScope *bl = fs->block;
  while (bl->active_at_entry > level) bl = bl->previous;
  bl->has_captured = 1;
}

// Resolves name in fs and, failing that, in the enclosing functions, creating upvalues on
// the way back; EXPR_VOID when it is a global.
void resolve_name(FunctionBuilder *fs, KString *name, ExprDesc *e, bool base_level) {
  if (fs == nullptr) {
    init_expr(e, EXPR_VOID, 0);
    return;
  }
  int reg = search_local(fs, name);
  if (reg >= 0) {
    init_expr(e, EXPR_LOCAL, reg);
    if (!base_level) mark_captured(fs, reg);
    return;
  }
  int index = search_upvalue(fs, name);
  if (index < 0) {
    resolve_name(fs->enclosing, name, e, false);
    if (e->kind == EXPR_VOID) return;
    index = new_upvalue(fs, name, e);
  }
  init_expr(e, EXPR_UPVAL, index);
}

// A name: a local, an upvalue, or the field of _ENV of that name.
void single_variable(Lexer *ls, ExprDesc *e) {
  KString *name = check_name(ls);
  FunctionBuilder *fs = ls->builder;
  resolve_name(fs, name, e, true);
  if (e->kind != EXPR_VOID) return;
  ExprDesc key;
  resolve_name(fs, ls->env_name, e, true);  // always found: a local or an upvalue
  string_expr(ls, &key, name);
  kezK_indexed(fs, e, &key);
}

// Adjusts the m expressions of a list, the last being e, to n targets.
void adjust_assign(Lexer *ls, int n, int m, ExprDesc *e) {
  FunctionBuilder *fs = ls->builder;
  int extra = n - m;
  if (has_multiple_results(e->kind)) {
    extra = extra + 1 < 0 ? 0 : extra + 1;
    kezK_setreturns(fs, e, extra);
    if (extra > 1) kezK_reserveregs(fs, extra - 1);
  } else {
    if (e->kind != EXPR_VOID) kezK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->free_register;
      kezK_reserveregs(fs, extra);
      kezK_nil(fs, reg, extra);
    }
  }
}

// ---- Blocks, labels and gotos -----------------------------------------------------------------

void enter_block(FunctionBuilder *fs, BlockScope *bl, bool is_loop) {
  ParserLists *lists = fs->lexer->lists;
  bl->is_loop = is_loop;
  bl->active_at_entry = fs->active_count;
  bl->first_label = lists->labels.used;
  bl->first_goto = lists->gotos.used;
  bl->has_captured = 0;
  bl->previous = fs->block;
  fs->block = bl;
}

int new_label_entry(Lexer *ls, LabelList *list, KString *name, int line, int pc) {
  kezM_growvector(ls->state, list->entries, list->used, list->capacity, MAX_LABELS,
                  limit_name::LABELS);
  LabelDesc *entry = &list->entries[list->used];
  entry->name = name;
  entry->line = line;
  entry->active_count = ls->builder->active_count;
  entry->pc = pc;
  return list->used++;
}

// Patches pending goto number g to the label and removes it from the list.
void close_goto(Lexer *ls, int g, const LabelDesc *label) {
  FunctionBuilder *fs = ls->builder;
  LabelList *gotos = &ls->lists->gotos;
  LabelDesc *gt = &gotos->entries[g];
  if (gt->active_count < label->active_count) {
    KString *local = local_info(fs, gt->active_count)->name;
    semantic_error(ls, kezO_pushfstring(ls->state, message::JUMPS_INTO_SCOPE,
                                        string_chars(gt->name), gt->line, string_chars(local)));
  }
  kezK_patchlist(fs, gt->pc, label->pc);
  for (int i = g; i < gotos->used - 1; i++) gotos->entries[i] = gotos->entries[i + 1];
  gotos->used--;
}

// A goto leaving locals behind closes their upvalues on the way.
void match_goto(Lexer *ls, int g, const LabelDesc *label) {
  LabelDesc *gt = &ls->lists->gotos.entries[g];
  if (gt->active_count > label->active_count)
    kezK_patchclose(ls->builder, gt->pc, label->active_count);
  close_goto(ls, g, label);
}

// Matches pending goto g against the labels visible in the current block.
bool find_label(Lexer *ls, int g) {
  ParserLists *lists = ls->lists;
  for (int i = ls->builder->block->first_label; i < lists->labels.used; i++) {
    LabelDesc label = lists->labels.entries[i];
    if (label.name == lists->gotos.entries[g].name) {
      match_goto(ls, g, &label);
      return true;
    }
  }
  return false;
}

// Resolves the pending gotos of the current block named like the label (index l).
void find_gotos(Lexer *ls, int l) {
  LabelList *gotos = &ls->lists->gotos;
  LabelDesc label = ls->lists->labels.entries[l];
  int i = ls->builder->block->first_goto;
  while (i < gotos->used) {
    if (gotos->entries[i].name == label.name)
      match_goto(ls, i, &label);  // removes entry i
    else
      i++;
  }
}

// Where a loop ends, break is a label.
void break_label(Lexer *ls) {
  KString *name = kezS_new(ls->state, "break");
  FunctionBuilder *fs = ls->builder;
  int l = new_label_entry(ls, &ls->lists->labels, name, 0, fs->pc);
  find_gotos(ls, l);
}

// The gotos of a block that ends move out to the enclosing block, leaving its locals.
void move_gotos_out(FunctionBuilder *fs, const BlockScope *bl) {
  Lexer *ls = fs->lexer;
  LabelList *gotos = &ls->lists->gotos;
  int i = bl->first_goto;
  while (i < gotos->used) {
    LabelDesc *gt = &gotos->entries[i];
    if (gt->active_count > bl->active_at_entry) {
      if (bl->has_captured) kezK_patchclose(fs, gt->pc, bl->active_at_entry);
      gt->active_count = bl->active_at_entry;
    }
    if (!find_label(ls, i)) i++;
  }
}

[[noreturn]] void undefined_goto(Lexer *ls, const LabelDesc *gt) {
  bool is_break = is_short(gt->name) && gt->name->extra > 0;  // a reserved word
  const char *text =
      kezO_pushfstring(ls->state, is_break ? message::NOT_INSIDE_LOOP : message::NO_VISIBLE_LABEL,
                       string_chars(gt->name), gt->line);
  semantic_error(ls, text);
}

void leave_block(FunctionBuilder *fs) {
  BlockScope *bl = fs->block;
  Lexer *ls = fs->lexer;
  if (bl->previous && bl->has_captured) {
    // Leaving the block normally closes its captured locals too.
    int j = kezK_jump(fs);
    kezK_patchclose(fs, j, bl->active_at_entry);
    kezK_patchtohere(fs, j);
  }
  if (bl->is_loop) break_label(ls);
  fs->block = bl->previous;
  remove_locals(fs, bl->active_at_entry);
  fs->free_register = fs->active_count;
  ls->lists->labels.used = bl->first_label;
  if (bl->previous)
    move_gotos_out(fs, bl);
  else if (bl->first_goto < ls->lists->gotos.used)
    undefined_goto(ls, &ls->lists->gotos.entries[bl->first_goto]);
}

// ---- Functions --------------------------------------------------------------------------------

Prototype *add_child(Lexer *ls) {
  kez_State *L = ls->state;
  FunctionBuilder *fs = ls->builder;
  Prototype *f = fs->proto;
  int old_size = f->child_count;
  kezM_growvector(L, f->children, fs->children_used, f->child_count, MAX_ARG_BX,
                  limit_name::FUNCTIONS);
  for (int i = old_size; i < f->child_count; i++) f->children[i] = nullptr;
  Prototype *child = kezF_newproto(L);
  f->children[fs->children_used++] = child;
  kezC_objbarrier(L, to_gc(f), to_gc(child));
  return child;
}

void open_function(Lexer *ls, FunctionBuilder *fs, BlockScope *bl) {
  Prototype *f = fs->proto;
  fs->enclosing = ls->builder;
  fs->lexer = ls;
  ls->builder = fs;
  fs->pc = 0;
  fs->last_target = 0;
  fs->pending_jumps = JUMP_NONE;
  fs->free_register = 0;
  fs->constants_used = 0;
  fs->children_used = 0;
  fs->upvalues_used = 0;
  fs->locvars_used = 0;
  fs->active_count = 0;
  fs->first_local = ls->lists->active.used;
  fs->block = nullptr;
  f->source = ls->source;
  kezC_objbarrier(ls->state, to_gc(f), to_gc(ls->source));
  f->frame_size = 2;  // registers 0 and 1 are always valid
  enter_block(fs, bl, false);
}

// Shrinks an array of the prototype from its capacity to the entries in use.
template <typename T>
void shrink(kez_State *L, T *&vector, int &size, int used) {
  kezM_reallocvector(L, vector, static_cast<size_t>(size), static_cast<size_t>(used));
  size = used;
}

void close_function(Lexer *ls) {
  kez_State *L = ls->state;
  FunctionBuilder *fs = ls->builder;
  Prototype *f = fs->proto;
  kezK_ret(fs, 0, 0);
  leave_block(fs);
  shrink(L, f->code, f->code_size, fs->pc);
  shrink(L, f->lineinfo, f->lineinfo_size, fs->pc);
  shrink(L, f->constants, f->constant_count, fs->constants_used);
  shrink(L, f->children, f->child_count, fs->children_used);
  shrink(L, f->locvars, f->locvar_count, fs->locvars_used);
  shrink(L, f->upvalue_descs, f->upvalue_desc_count, fs->upvalues_used);
  ls->builder = fs->enclosing;
  kezC_checkGC(L);
}

// ---- Expressions ------------------------------------------------------------------------------

void expression(Lexer *ls, ExprDesc *e);
void statement_list(Lexer *ls);
void body(Lexer *ls, ExprDesc *e, bool is_method, int line);

// '.' NAME, or ':' NAME for a method name.
void field_selector(Lexer *ls, ExprDesc *e) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc key;
  kezK_exp2anyregup(fs, e);
  kezX_next(ls);  // skip the dot or colon
  name_expr(ls, &key);
  kezK_indexed(fs, e, &key);
}

// '[' expression ']'
void index_expression(Lexer *ls, ExprDesc *e) {
  kezX_next(ls);
  expression(ls, e);
  kezK_exp2val(ls->builder, e);
  check_next(ls, ']');
}

// ---- Table constructors ----

struct ConstructorState {
  ExprDesc pending;  // the last list item read, not yet in a register
  ExprDesc *table;
  int hash_items;
  int array_items;
  int to_store;  // list items waiting for a SETLIST
};

// NAME '=' exp, or '[' exp ']' '=' exp
void record_field(Lexer *ls, ConstructorState *cc) {
  FunctionBuilder *fs = ls->builder;
  int reg = fs->free_register;
  ExprDesc key, value;
  if (ls->token.kind == TOKEN_NAME)
    name_expr(ls, &key);
  else
    index_expression(ls, &key);
  cc->hash_items++;
  check_next(ls, '=');
  int rk_key = kezK_exp2RK(fs, &key);
  expression(ls, &value);
  kezK_codeABC(fs, OP_SETTABLE, cc->table->u.info, rk_key, kezK_exp2RK(fs, &value));
  fs->free_register = static_cast<u8>(reg);
}

void list_field(Lexer *ls, ConstructorState *cc) {
  expression(ls, &cc->pending);
  cc->array_items++;
  cc->to_store++;
}

// Before the next field: the pending item goes to a register, and a full batch is stored.
void close_list_field(FunctionBuilder *fs, ConstructorState *cc) {
  if (cc->pending.kind == EXPR_VOID) return;
  kezK_exp2nextreg(fs, &cc->pending);
  cc->pending.kind = EXPR_VOID;
  if (cc->to_store == SETLIST_BATCH) {
    kezK_setlist(fs, cc->table->u.info, cc->array_items, cc->to_store);
    cc->to_store = 0;
  }
}

// At '}': a last call or '...' contributes all its values.
void last_list_field(FunctionBuilder *fs, ConstructorState *cc) {
  if (cc->to_store == 0) return;
  if (has_multiple_results(cc->pending.kind)) {
    kezK_setmultret(fs, &cc->pending);
    kezK_setlist(fs, cc->table->u.info, cc->array_items, ALL_RESULTS);
    cc->array_items--;  // the array size does not count the open-ended item
  } else {
    if (cc->pending.kind != EXPR_VOID) kezK_exp2nextreg(fs, &cc->pending);
    kezK_setlist(fs, cc->table->u.info, cc->array_items, cc->to_store);
  }
}

void field(Lexer *ls, ConstructorState *cc) {
  switch (ls->token.kind) {
    case TOKEN_NAME:
      if (kezX_lookahead(ls) != '=')
        list_field(ls, cc);
      else
        record_field(ls, cc);
      break;
    case '[': record_field(ls, cc); break;
    default: list_field(ls, cc); break;
  }
}

void constructor(Lexer *ls, ExprDesc *t) {
  FunctionBuilder *fs = ls->builder;
  int line = ls->line_number;
  int pc = kezK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConstructorState cc;
  cc.hash_items = cc.array_items = cc.to_store = 0;
  cc.table = t;
  init_expr(t, EXPR_RELOCABLE, pc);
  init_expr(&cc.pending, EXPR_VOID, 0);
  kezK_exp2nextreg(fs, t);
  check_next(ls, '{');
  do {
    if (ls->token.kind == '}') break;
    close_list_field(fs, &cc);
    field(ls, &cc);
  } while (test_next(ls, ',') || test_next(ls, ';'));
  check_match(ls, '}', '{', line);
  last_list_field(fs, &cc);
  Instruction &newtable = fs->proto->code[pc];
  set_arg_B(newtable, kezO_int2fb(static_cast<unsigned>(cc.array_items)));
  set_arg_C(newtable, kezO_int2fb(static_cast<unsigned>(cc.hash_items)));
}

// ---- Function bodies and calls ----

void parameter_list(Lexer *ls) {
  FunctionBuilder *fs = ls->builder;
  Prototype *f = fs->proto;
  int count = 0;
  f->vararg_flag = VARARG_NONE;
  if (ls->token.kind != ')') {
    do {
      switch (ls->token.kind) {
        case TOKEN_NAME:
          new_localvar(ls, check_name(ls));
          count++;
          break;
        case TOKEN_DOTS:
          kezX_next(ls);
          f->vararg_flag = VARARG_DECLARED;
          break;
        default: kezX_syntaxerror(ls, message::NAME_OR_DOTS_EXPECTED);
      }
    } while (f->vararg_flag == VARARG_NONE && test_next(ls, ','));
  }
  activate_locals(ls, count);
  f->param_count = fs->active_count;
  kezK_reserveregs(fs, fs->active_count);
}

// The closure of the child just compiled, in the next register of the enclosing function.
void code_closure(Lexer *ls, ExprDesc *e) {
  FunctionBuilder *fs = ls->builder->enclosing;
  init_expr(e, EXPR_RELOCABLE, kezK_codeABx(fs, OP_CLOSURE, 0, fs->children_used - 1));
  kezK_exp2nextreg(fs, e);
}

void body(Lexer *ls, ExprDesc *e, bool is_method, int line) {
  FunctionBuilder fs;
  BlockScope bl;
  fs.proto = add_child(ls);
  fs.proto->line_defined = line;
  open_function(ls, &fs, &bl);
  check_next(ls, '(');
  if (is_method) {
    new_localvar(ls, literal_name(ls, "self"));
    activate_locals(ls, 1);
  }
  parameter_list(ls);
  check_next(ls, ')');
  statement_list(ls);
  fs.proto->last_line_defined = ls->line_number;
  check_match(ls, TOKEN_END, TOKEN_FUNCTION, line);
  code_closure(ls, e);
  close_function(ls);
}

// expression {',' expression}; returns the count. All but the last are in registers.
int expression_list(Lexer *ls, ExprDesc *e) {
  int n = 1;
  expression(ls, e);
  while (test_next(ls, ',')) {
    kezK_exp2nextreg(ls->builder, e);
    expression(ls, e);
    n++;
  }
  return n;
}

void call_arguments(Lexer *ls, ExprDesc *f, int line) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc args;
  switch (ls->token.kind) {
    case '(':
      kezX_next(ls);
      if (ls->token.kind == ')') {
        init_expr(&args, EXPR_VOID, 0);
      } else {
        expression_list(ls, &args);
        kezK_setmultret(fs, &args);
      }
      check_match(ls, ')', '(', line);
      break;
    case '{': constructor(ls, &args); break;
    case TOKEN_STRING:
      string_expr(ls, &args, ls->token.value.string);
      kezX_next(ls);
      break;
    default: kezX_syntaxerror(ls, message::ARGUMENTS_EXPECTED);
  }
  int base = f->u.info;  // the function's register; the arguments follow it
  int arguments;
  if (has_multiple_results(args.kind)) {
    arguments = ALL_RESULTS;
  } else {
    if (args.kind != EXPR_VOID) kezK_exp2nextreg(fs, &args);
    arguments = fs->free_register - (base + 1);
  }
  init_expr(f, EXPR_CALL, kezK_codeABC(fs, OP_CALL, base, arguments + 1, 2));
  kezK_fixline(fs, line);
  fs->free_register = static_cast<u8>(base + 1);  // the call leaves one result by default
}

// NAME | '(' expression ')'
void primary_expression(Lexer *ls, ExprDesc *e) {
  switch (ls->token.kind) {
    case TOKEN_NAME: single_variable(ls, e); return;
    case '(': {
      int line = ls->line_number;
      kezX_next(ls);
      expression(ls, e);
      check_match(ls, ')', '(', line);
      kezK_dischargevars(ls->builder, e);  // parentheses cut a call or '...' to one value
      return;
    }
    default: kezX_syntaxerror(ls, message::UNEXPECTED_SYMBOL);
  }
}

// primary { '.' NAME | '[' exp ']' | ':' NAME args | args }
void suffixed_expression(Lexer *ls, ExprDesc *e) {
  FunctionBuilder *fs = ls->builder;
  int line = ls->line_number;
  primary_expression(ls, e);
  for (;;) {
    switch (ls->token.kind) {
      case '.': field_selector(ls, e); break;
      case '[': {
        ExprDesc key;
        kezK_exp2anyregup(fs, e);
        index_expression(ls, &key);
        kezK_indexed(fs, e, &key);
        break;
      }
      case ':': {
        ExprDesc key;
        kezX_next(ls);
        name_expr(ls, &key);
        kezK_self(fs, e, &key);
        call_arguments(ls, e, line);
        break;
      }
      case '(':
      case TOKEN_STRING:
      case '{':
        kezK_exp2nextreg(fs, e);
        call_arguments(ls, e, line);
        break;
      default: return;
    }
  }
}

void simple_expression(Lexer *ls, ExprDesc *e) {
  FunctionBuilder *fs = ls->builder;
  switch (ls->token.kind) {
    case TOKEN_FLOAT:
      init_expr(e, EXPR_KFLT, 0);
      e->u.float_value = ls->token.value.number;
      break;
    case TOKEN_INT:
      init_expr(e, EXPR_KINT, 0);
      e->u.integer_value = ls->token.value.integer;
      break;
    case TOKEN_STRING: string_expr(ls, e, ls->token.value.string); break;
    case TOKEN_NIL: init_expr(e, EXPR_NIL, 0); break;
    case TOKEN_TRUE: init_expr(e, EXPR_TRUE, 0); break;
    case TOKEN_FALSE: init_expr(e, EXPR_FALSE, 0); break;
    case TOKEN_DOTS:
      check_condition(ls, fs->proto->vararg_flag != VARARG_NONE, message::VARARG_OUTSIDE);
      fs->proto->vararg_flag = VARARG_USED;
      init_expr(e, EXPR_VARARG, kezK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    case '{': constructor(ls, e); return;
    case TOKEN_FUNCTION:
      kezX_next(ls);
      body(ls, e, false, ls->line_number);
      return;
    default: suffixed_expression(ls, e); return;
  }
  kezX_next(ls);
}

UnaryOperator unary_operator(int token) {
  switch (token) {
    case TOKEN_NOT: return UNOP_NOT;
    case '-': return UNOP_MINUS;
    case '~': return UNOP_BNOT;
    case '#': return UNOP_LEN;
    default: return UNOP_NONE;
  }
}

BinaryOperator binary_operator(int token) {
  switch (token) {
    case '+': return BINOP_ADD;
    case '-': return BINOP_SUB;
    case '*': return BINOP_MUL;
    case '%': return BINOP_MOD;
    case '^': return BINOP_POW;
    case '/': return BINOP_DIV;
    case TOKEN_IDIV: return BINOP_IDIV;
    case '&': return BINOP_BAND;
    case '|': return BINOP_BOR;
    case '~': return BINOP_BXOR;
    case TOKEN_SHL: return BINOP_SHL;
    case TOKEN_SHR: return BINOP_SHR;
    case TOKEN_CONCAT: return BINOP_CONCAT;
    case TOKEN_NE: return BINOP_NE;
    case TOKEN_EQ: return BINOP_EQ;
    case '<': return BINOP_LT;
    case TOKEN_LE: return BINOP_LE;
    case '>': return BINOP_GT;
    case TOKEN_GE: return BINOP_GE;
    case TOKEN_AND: return BINOP_AND;
    case TOKEN_OR: return BINOP_OR;
    default: return BINOP_NONE;
  }
}

// (simpleexp | unop subexpr) { binop subexpr }, taking binary operators whose left
// priority exceeds limit; returns the first operator it did not take.
BinaryOperator sub_expression(Lexer *ls, ExprDesc *e, int limit) {
  enter_level(ls);
  UnaryOperator uop = unary_operator(ls->token.kind);
  if (uop != UNOP_NONE) {
    int line = ls->line_number;
    kezX_next(ls);
    sub_expression(ls, e, UNARY_OPERATOR_PRIORITY);
    kezK_prefix(ls->builder, uop, e, line);
  } else {
    simple_expression(ls, e);
  }
  BinaryOperator op = binary_operator(ls->token.kind);
  while (op != BINOP_NONE && priority[op].left > limit) {
    ExprDesc e2;
    int line = ls->line_number;
    kezX_next(ls);
    kezK_infix(ls->builder, op, e);
    BinaryOperator next = sub_expression(ls, &e2, priority[op].right);
    kezK_posfix(ls->builder, op, e, &e2, line);
    op = next;
  }
  leave_level(ls);
  return op;
}

void expression(Lexer *ls, ExprDesc *e) { sub_expression(ls, e, 0); }

// ---- Statements -------------------------------------------------------------------------------

void block(Lexer *ls) {
  FunctionBuilder *fs = ls->builder;
  BlockScope bl;
  enter_block(fs, &bl, false);
  statement_list(ls);
  leave_block(fs);
}

// The targets of a multiple assignment, linked from the last one parsed back to the first.
struct AssignTarget {
  AssignTarget *previous;
  ExprDesc v;
};

// A later target that is a local or an upvalue may be the table or key of an earlier
// indexed target; since the rightmost target is stored first, such tables and keys are
// read from a copy made before any store.
void check_conflict(Lexer *ls, AssignTarget *targets, const ExprDesc *v) {
  FunctionBuilder *fs = ls->builder;
  int extra = fs->free_register;
  bool conflict = false;
  for (AssignTarget *t = targets; t; t = t->previous) {
    if (t->v.kind != EXPR_INDEXED) continue;
    if (t->v.u.indexed.table_kind == v->kind && t->v.u.indexed.table == v->u.info) {
      conflict = true;
      t->v.u.indexed.table_kind = EXPR_LOCAL;
      t->v.u.indexed.table = static_cast<u8>(extra);
    }
    if (v->kind == EXPR_LOCAL && t->v.u.indexed.key == v->u.info) {
      conflict = true;
      t->v.u.indexed.key = static_cast<short>(extra);
    }
  }
  if (conflict) {
    OpCode op = v->kind == EXPR_LOCAL ? OP_MOVE : OP_GETUPVAL;
    kezK_codeABC(fs, op, extra, v->u.info, 0);
    kezK_reserveregs(fs, 1);
  }
}

void assignment(Lexer *ls, AssignTarget *targets, int count) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc e;
  check_condition(ls, is_variable(targets->v.kind), message::SYNTAX_ERROR);
  if (test_next(ls, ',')) {
    check_limit(fs, count + ls->state->host_call_depth, MAX_HOST_CALLS, limit_name::LEVELS);
    AssignTarget next;
    next.previous = targets;
    suffixed_expression(ls, &next.v);
    if (next.v.kind != EXPR_INDEXED) check_conflict(ls, targets, &next.v);
    assignment(ls, &next, count + 1);
  } else {
    check_next(ls, '=');
    int n = expression_list(ls, &e);
    if (n == count) {
      kezK_setoneret(fs, &e);
      kezK_storevar(fs, &targets->v, &e);
      return;
    }
    adjust_assign(ls, count, n, &e);
    if (n > count) fs->free_register = static_cast<u8>(fs->free_register - (n - count));
  }
  init_expr(&e, EXPR_NONRELOC, fs->free_register - 1);  // the value for this target
  kezK_storevar(fs, &targets->v, &e);
}

// A condition: its false exit (a nil condition is simply false).
int condition(Lexer *ls) {
  ExprDesc e;
  expression(ls, &e);
  if (e.kind == EXPR_NIL) e.kind = EXPR_FALSE;
  kezK_goiftrue(ls->builder, &e);
  return e.false_list;
}

// goto NAME, or break; jump is the JMP (or jump list) already emitted for it.
void goto_statement(Lexer *ls, int jump) {
  int line = ls->line_number;
  KString *label;
  if (test_next(ls, TOKEN_GOTO)) {
    label = check_name(ls);
  } else {
    kezX_next(ls);  // skip break
    label = kezS_new(ls->state, "break");
  }
  int g = new_label_entry(ls, &ls->lists->gotos, label, line, jump);
  find_label(ls, g);
}

void check_repeated_label(Lexer *ls, KString *name) {
  ParserLists *lists = ls->lists;
  for (int i = ls->builder->block->first_label; i < lists->labels.used; i++) {
    const LabelDesc *l = &lists->labels.entries[i];
    if (l->name == name)
      semantic_error(
          ls, kezO_pushfstring(ls->state, message::LABEL_DEFINED, string_chars(name), l->line));
  }
}

void statement(Lexer *ls);

// ';' and labels generate nothing and may sit between a label and the end of its block.
void skip_noop_statements(Lexer *ls) {
  while (ls->token.kind == ';' || ls->token.kind == TOKEN_DBCOLON) statement(ls);
}

void label_statement(Lexer *ls, KString *name, int line) {
  FunctionBuilder *fs = ls->builder;
  check_repeated_label(ls, name);
  check_next(ls, TOKEN_DBCOLON);
  int l = new_label_entry(ls, &ls->lists->labels, name, line, kezK_getlabel(fs));
  skip_noop_statements(ls);
  // At the end of a block its locals are already out of scope, so a goto may jump there
  // past their declarations.
  if (block_follow(ls, false))
    ls->lists->labels.entries[l].active_count = fs->block->active_at_entry;
  find_gotos(ls, l);
}

void while_statement(Lexer *ls, int line) {
  FunctionBuilder *fs = ls->builder;
  BlockScope bl;
  kezX_next(ls);
  int start = kezK_getlabel(fs);
  int exit = condition(ls);
  enter_block(fs, &bl, true);
  check_next(ls, TOKEN_DO);
  block(ls);
  kezK_patchlist(fs, kezK_jump(fs), start);
  check_match(ls, TOKEN_END, TOKEN_WHILE, line);
  leave_block(fs);
  kezK_patchtohere(fs, exit);
}

void repeat_statement(Lexer *ls, int line) {
  FunctionBuilder *fs = ls->builder;
  BlockScope loop, scope;
  int start = kezK_getlabel(fs);
  enter_block(fs, &loop, true);
  enter_block(fs, &scope, false);  // the condition sees the body's locals
  kezX_next(ls);
  statement_list(ls);
  check_match(ls, TOKEN_UNTIL, TOKEN_REPEAT, line);
  int exit = condition(ls);
  if (scope.has_captured) kezK_patchclose(fs, exit, scope.active_at_entry);
  leave_block(fs);
  kezK_patchlist(fs, exit, start);
  leave_block(fs);
}

void expression_to_next_register(Lexer *ls) {
  ExprDesc e;
  expression(ls, &e);
  kezK_exp2nextreg(ls->builder, &e);
}

// The body of both kinds of for loop; base is the first of the three hidden locals.
void for_body(Lexer *ls, int base, int line, int variables, bool is_numeric) {
  FunctionBuilder *fs = ls->builder;
  BlockScope bl;
  activate_locals(ls, 3);
  check_next(ls, TOKEN_DO);
  int prep = is_numeric ? kezK_codeAsBx(fs, OP_FORPREP, base, JUMP_NONE) : kezK_jump(fs);
  enter_block(fs, &bl, false);
  activate_locals(ls, variables);
  kezK_reserveregs(fs, variables);
  block(ls);
  leave_block(fs);
  kezK_patchtohere(fs, prep);
  int loop;
  if (is_numeric) {
    loop = kezK_codeAsBx(fs, OP_FORLOOP, base, JUMP_NONE);
  } else {
    kezK_codeABC(fs, OP_TFORCALL, base, 0, variables);
    kezK_fixline(fs, line);
    loop = kezK_codeAsBx(fs, OP_TFORLOOP, base + 2, JUMP_NONE);
  }
  kezK_patchlist(fs, loop, prep + 1);
  kezK_fixline(fs, line);
}

void numeric_for(Lexer *ls, KString *name, int line) {
  FunctionBuilder *fs = ls->builder;
  int base = fs->free_register;
  new_localvar(ls, literal_name(ls, "(for index)"));
  new_localvar(ls, literal_name(ls, "(for limit)"));
  new_localvar(ls, literal_name(ls, "(for step)"));
  new_localvar(ls, name);
  check_next(ls, '=');
  expression_to_next_register(ls);
  check_next(ls, ',');
  expression_to_next_register(ls);
  if (test_next(ls, ',')) {
    expression_to_next_register(ls);
  } else {
    kezK_codek(fs, fs->free_register, kezK_intK(fs, 1));
    kezK_reserveregs(fs, 1);
  }
  for_body(ls, base, line, 1, true);
}

void generic_for(Lexer *ls, KString *first_name) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc e;
  int variables = 1;
  int base = fs->free_register;
  new_localvar(ls, literal_name(ls, "(for generator)"));
  new_localvar(ls, literal_name(ls, "(for state)"));
  new_localvar(ls, literal_name(ls, "(for control)"));
  new_localvar(ls, first_name);
  while (test_next(ls, ',')) {
    new_localvar(ls, check_name(ls));
    variables++;
  }
  check_next(ls, TOKEN_IN);
  int line = ls->line_number;
  adjust_assign(ls, 3, expression_list(ls, &e), &e);
  kezK_checkstack(fs, 3);  // room for the call of the generator
  for_body(ls, base, line, variables, false);
}

void for_statement(Lexer *ls, int line) {
  FunctionBuilder *fs = ls->builder;
  BlockScope bl;
  enter_block(fs, &bl, true);
  kezX_next(ls);
  KString *name = check_name(ls);
  switch (ls->token.kind) {
    case '=': numeric_for(ls, name, line); break;
    case ',':
    case TOKEN_IN: generic_for(ls, name); break;
    default: kezX_syntaxerror(ls, message::EQ_OR_IN_EXPECTED);
  }
  check_match(ls, TOKEN_END, TOKEN_FOR, line);
  leave_block(fs);
}

// IF/ELSEIF cond THEN block; the jumps to the end of the whole statement join exits.
void test_then_block(Lexer *ls, int *exits) {
  FunctionBuilder *fs = ls->builder;
  BlockScope bl;
  ExprDesc e;
  int false_exit;
  kezX_next(ls);  // skip IF or ELSEIF
  expression(ls, &e);
  check_next(ls, TOKEN_THEN);
  if (ls->token.kind == TOKEN_GOTO || ls->token.kind == TOKEN_BREAK) {
    // "if cond then goto l": the condition's own jump is the goto.
    kezK_goiffalse(fs, &e);
    enter_block(fs, &bl, false);
    goto_statement(ls, e.true_list);
    skip_noop_statements(ls);
    if (block_follow(ls, false)) {
      leave_block(fs);
      return;
    }
    false_exit = kezK_jump(fs);
  } else {
    kezK_goiftrue(fs, &e);
    enter_block(fs, &bl, false);
    false_exit = e.false_list;
  }
  statement_list(ls);
  leave_block(fs);
  if (ls->token.kind == TOKEN_ELSE || ls->token.kind == TOKEN_ELSEIF)
    kezK_concat(fs, exits, kezK_jump(fs));
  kezK_patchtohere(fs, false_exit);
}

void if_statement(Lexer *ls, int line) {
  int exits = JUMP_NONE;
  test_then_block(ls, &exits);
  while (ls->token.kind == TOKEN_ELSEIF) test_then_block(ls, &exits);
  if (test_next(ls, TOKEN_ELSE)) block(ls);
  check_match(ls, TOKEN_END, TOKEN_IF, line);
  kezK_patchtohere(ls->builder, exits);
}

void local_function(Lexer *ls) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc b;
  new_localvar(ls, check_name(ls));
  activate_locals(ls, 1);  // visible inside its own body, for recursion
  body(ls, &b, false, ls->line_number);
  // Debug information sees the variable only once it holds the closure.
  local_info(fs, b.u.info)->start_pc = fs->pc;
}

void local_statement(Lexer *ls) {
  ExprDesc e;
  int names = 0, n;
  do {
    new_localvar(ls, check_name(ls));
    names++;
  } while (test_next(ls, ','));
  if (test_next(ls, '=')) {
    n = expression_list(ls, &e);
  } else {
    init_expr(&e, EXPR_VOID, 0);
    n = 0;
  }
  adjust_assign(ls, names, n, &e);
  activate_locals(ls, names);
}

// NAME {'.' NAME} [':' NAME]; returns whether it names a method.
bool function_name(Lexer *ls, ExprDesc *e) {
  single_variable(ls, e);
  while (ls->token.kind == '.') field_selector(ls, e);
  if (ls->token.kind != ':') return false;
  field_selector(ls, e);
  return true;
}

void function_statement(Lexer *ls, int line) {
  ExprDesc v, b;
  kezX_next(ls);
  bool is_method = function_name(ls, &v);
  body(ls, &b, is_method, line);
  kezK_storevar(ls->builder, &v, &b);
  kezK_fixline(ls->builder, line);  // the definition happens on its first line
}

void expression_statement(Lexer *ls) {
  FunctionBuilder *fs = ls->builder;
  AssignTarget target;
  suffixed_expression(ls, &target.v);
  if (ls->token.kind == '=' || ls->token.kind == ',') {
    target.previous = nullptr;
    assignment(ls, &target, 1);
  } else {
    check_condition(ls, target.v.kind == EXPR_CALL, message::SYNTAX_ERROR);
    set_arg_C(fs->proto->code[target.v.u.info], 1);  // a call statement keeps no result
  }
}

void return_statement(Lexer *ls) {
  FunctionBuilder *fs = ls->builder;
  ExprDesc e;
  int first = 0, n = 0;
  if (!block_follow(ls, true) && ls->token.kind != ';') {
    n = expression_list(ls, &e);
    if (has_multiple_results(e.kind)) {
      kezK_setmultret(fs, &e);
      if (e.kind == EXPR_CALL && n == 1) set_opcode(fs->proto->code[e.u.info], OP_TAILCALL);
      first = fs->active_count;
      n = ALL_RESULTS;
    } else if (n == 1) {
      first = kezK_exp2anyreg(fs, &e);
    } else {
      kezK_exp2nextreg(fs, &e);  // the values are in consecutive registers
      first = fs->active_count;
    }
  }
  kezK_ret(fs, first, n);
  test_next(ls, ';');
}

void statement(Lexer *ls) {
  int line = ls->line_number;
  enter_level(ls);
  switch (ls->token.kind) {
    case ';': kezX_next(ls); break;
    case TOKEN_IF: if_statement(ls, line); break;
    case TOKEN_WHILE: while_statement(ls, line); break;
    case TOKEN_DO:
      kezX_next(ls);
      block(ls);
      check_match(ls, TOKEN_END, TOKEN_DO, line);
      break;
    case TOKEN_FOR: for_statement(ls, line); break;
    case TOKEN_REPEAT: repeat_statement(ls, line); break;
    case TOKEN_FUNCTION: function_statement(ls, line); break;
    case TOKEN_LOCAL:
      kezX_next(ls);
      if (test_next(ls, TOKEN_FUNCTION))
        local_function(ls);
      else
        local_statement(ls);
      break;
    case TOKEN_DBCOLON:
      kezX_next(ls);
      label_statement(ls, check_name(ls), line);
      break;
    case TOKEN_RETURN:
      kezX_next(ls);
      return_statement(ls);
      break;
    case TOKEN_BREAK:
    case TOKEN_GOTO: goto_statement(ls, kezK_jump(ls->builder)); break;
    default: expression_statement(ls); break;
  }
  ls->builder->free_register = ls->builder->active_count;
  leave_level(ls);
}

void statement_list(Lexer *ls) {
  while (!block_follow(ls, true)) {
    if (ls->token.kind == TOKEN_RETURN) {
      statement(ls);
      return;  // a return ends its block
    }
    statement(ls);
  }
}

void main_function(Lexer *ls, FunctionBuilder *fs) {
  BlockScope bl;
  ExprDesc env;
  open_function(ls, fs, &bl);
  fs->proto->vararg_flag = VARARG_DECLARED;  // a chunk always takes extra arguments
  // _ENV is upvalue 0, as if it captured register 0 of an enclosing function; the loader
  // gives it the globals.
  init_expr(&env, EXPR_LOCAL, 0);
  new_upvalue(fs, ls->env_name, &env);
  kezX_next(ls);
  statement_list(ls);
  check(ls, TOKEN_EOS);
  close_function(ls);
}

}  // namespace

void kezY_freelists(kez_State *L, ParserLists *lists) {
  kezM_freearray(L, lists->active.entries, static_cast<size_t>(lists->active.capacity));
  kezM_freearray(L, lists->gotos.entries, static_cast<size_t>(lists->gotos.capacity));
  kezM_freearray(L, lists->labels.entries, static_cast<size_t>(lists->labels.capacity));
  kezY_initlists(lists);
}

ScriptClosure *kezY_parser(kez_State *L, InputStream *stream, ScratchBuffer *buffer,
                           ParserLists *lists, const char *name, int first_character) {
  Lexer lexer;
  FunctionBuilder fs;
  // The closure and the anchors table stay on the stack while compiling: everything made
  // during the load hangs from one of them.
  ScriptClosure *cl = kezF_newLclosure(L, 1);
  set_object(L->top, cl);
  kezD_inctop(L);
  lexer.anchors = kezH_new(L);
  set_object(L->top, lexer.anchors);
  kezD_inctop(L);
  fs.proto = cl->proto = kezF_newproto(L);
  fs.proto->source = kezS_new(L, name);
  lexer.buffer = buffer;
  lexer.lists = lists;
  lists->active.used = lists->gotos.used = lists->labels.used = 0;
  kezX_setinput(L, &lexer, stream, fs.proto->source, first_character);
  main_function(&lexer, &fs);
  L->top--;  // the anchors table
  return cl;
}
