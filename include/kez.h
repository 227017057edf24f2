/*
 * kez.h - the Kez scripting language: host API (kez_*), auxiliary API (kezL_*) and the
 * standard library openers (kezopen_*).
 *
 * A host creates an interpreter with kez_newstate (its own allocator) or kezL_newstate (the
 * C runtime's allocator and a panic function that prints the error), and talks to it through
 * the value stack of one script thread: every function takes a kez_State and addresses values
 * by index. Positive indices count from the bottom of the current frame (1 is the first
 * argument), negative ones from the top (-1 is the top value); KEZ_REGISTRY_INDEX names the
 * registry and kez_upvalueindex(n) the upvalues of the running host closure.
 *
 * Conventions of the whole interface:
 * - Errors inside the interpreter are raised, not returned: a function that can fail jumps to
 *   the innermost protected call (kez_pcallk, kez_load, kez_resume), which returns a status
 *   code (KEZ_STATUS_*). Without a protected call the panic function runs and the process
 *   aborts. Raises cross host C functions, so host code must not rely on destructors of
 *   objects on frames that a raise can skip.
 * - The API checks nothing on the host's behalf: indices must be valid and the stack must have
 *   room (KEZ_MIN_STACK free slots on entry to a host function; kez_checkstack for more).
 * - Strings returned by the API (kez_tolstring, kez_pushstring, ...) are owned by the
 *   interpreter and stay valid while the value stays on the stack.
 * - An interpreter and all of its threads must be used by one host thread at a time.
 */
#ifndef ZORP_KEZ_H
#define ZORP_KEZ_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* KEZ_API marks the exported functions: exported when building zorp32.dll, imported by a
   Windows host, plain when the script family is linked statically (libkez.a). */
#if defined(_WIN32) && !defined(KEZ_STATIC_LINK)
#  if defined(ZORP32_BUILD)
#    define KEZ_API __declspec(dllexport)
#  else
#    define KEZ_API __declspec(dllimport)
#  endif
#else
#  define KEZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------------------- */

#define KEZ_VERSION_MAJOR "5"
#define KEZ_VERSION_MINOR "3"
#define KEZ_VERSION_NUM 503
#define KEZ_VERSION "Kez " KEZ_VERSION_MAJOR "." KEZ_VERSION_MINOR

/* The first byte of a precompiled chunk (ESC). */
#define KEZ_SIGNATURE "\x1bKez"

/* ---- Basic types -------------------------------------------------------------------------- */

typedef struct kez_State kez_State;

typedef double kez_Number;           /* IEEE 754 double */
typedef int64_t kez_Integer;         /* 64-bit two's complement, arithmetic wraps */
typedef uint64_t kez_Unsigned;
typedef intptr_t kez_KContext;       /* context handed to a continuation */

typedef int (*kez_CFunction)(kez_State *L);
typedef int (*kez_KFunction)(kez_State *L, int status, kez_KContext ctx);

/* Reads the next piece of a chunk: returns a block and stores its size, or returns NULL (or
   a size of 0) at the end. The block must stay valid until the next call. */
typedef const char *(*kez_Reader)(kez_State *L, void *ud, size_t *size);

/* Receives one piece of a dumped chunk; a non-zero result stops the dump. */
typedef int (*kez_Writer)(kez_State *L, const void *p, size_t size, void *ud);

/* The host allocator: (ud, block, old size, new size). A new size of 0 frees the block and
   returns NULL; a NULL block allocates (old size then carries the kind of object being
   created: KEZ_TYPE_STRING, _TABLE, _FUNCTION, _USERDATA, _THREAD, 9 for a prototype, or 0
   for other blocks); otherwise the block is resized. NULL for a non-zero size is a failure;
   shrinking must not fail. */
typedef void *(*kez_Alloc)(void *ud, void *block, size_t old_size, size_t new_size);

/* Basic type codes, as kez_type returns them. */
#define KEZ_TYPE_NONE (-1)
#define KEZ_TYPE_NIL 0
#define KEZ_TYPE_BOOLEAN 1
#define KEZ_TYPE_LIGHTUSERDATA 2
#define KEZ_TYPE_NUMBER 3
#define KEZ_TYPE_STRING 4
#define KEZ_TYPE_TABLE 5
#define KEZ_TYPE_FUNCTION 6
#define KEZ_TYPE_USERDATA 7
#define KEZ_TYPE_THREAD 8
#define KEZ_TYPE_COUNT 9

/* Status codes of the protected entry points and of threads. */
#define KEZ_STATUS_OK 0
#define KEZ_STATUS_YIELD 1
#define KEZ_STATUS_RUNTIME_ERROR 2
#define KEZ_STATUS_SYNTAX_ERROR 3
#define KEZ_STATUS_MEMORY_ERROR 4
#define KEZ_STATUS_FINALIZER_ERROR 5
#define KEZ_STATUS_HANDLER_ERROR 6
#define KEZ_STATUS_FILE_ERROR 7 /* auxiliary loaders only */

/* Operators of kez_arith. */
#define KEZ_ARITH_ADD 0
#define KEZ_ARITH_SUB 1
#define KEZ_ARITH_MUL 2
#define KEZ_ARITH_MOD 3
#define KEZ_ARITH_POW 4
#define KEZ_ARITH_DIV 5
#define KEZ_ARITH_IDIV 6
#define KEZ_ARITH_BAND 7
#define KEZ_ARITH_BOR 8
#define KEZ_ARITH_BXOR 9
#define KEZ_ARITH_SHL 10
#define KEZ_ARITH_SHR 11
#define KEZ_ARITH_UNM 12
#define KEZ_ARITH_BNOT 13

/* Operators of kez_compare. */
#define KEZ_CMP_EQ 0
#define KEZ_CMP_LT 1
#define KEZ_CMP_LE 2

/* Options of kez_gc. */
#define KEZ_GC_STOP 0
#define KEZ_GC_RESTART 1
#define KEZ_GC_COLLECT 2
#define KEZ_GC_COUNT 3
#define KEZ_GC_COUNT_BYTES 4
#define KEZ_GC_STEP 5
#define KEZ_GC_SET_PAUSE 6
#define KEZ_GC_SET_STEP_MULTIPLIER 7
#define KEZ_GC_IS_RUNNING 9

#define KEZ_MULTIPLE_RESULTS (-1) /* "all results" for calls */
#define KEZ_MIN_STACK 20          /* free slots a host function may use without checking */

/* Pseudo-indices: the registry, and the upvalues of the running host closure below it. */
#define KEZ_REGISTRY_INDEX (-1000000 - 1000)
#define kez_upvalueindex(i) (KEZ_REGISTRY_INDEX - (i))

/* Integer keys of the registry. */
#define KEZ_REGISTRY_MAIN_THREAD 1
#define KEZ_REGISTRY_GLOBALS 2

/* Size of kez_Debug.short_src, terminating NUL included. */
#define KEZ_ID_SIZE 60

/* ---- State, threads and the stack ------------------------------------------------------- */

/* Returns the main thread of a new interpreter, or NULL when the allocator fails. */
KEZ_API kez_State *kez_newstate(kez_Alloc allocator, void *ud);
/* Frees the whole interpreter that L belongs to, running pending finalizers. */
KEZ_API void kez_close(kez_State *L);
/* Pushes a new thread (coroutine) sharing L's globals and returns it; the collector owns it. */
KEZ_API kez_State *kez_newthread(kez_State *L);
/* Sets the function called on an error outside any protected call; returns the old one. */
KEZ_API kez_CFunction kez_atpanic(kez_State *L, kez_CFunction panicf);
/* The address of the core's version number (503); with L NULL, this copy of the library's. */
KEZ_API const kez_Number *kez_version(kez_State *L);

KEZ_API int kez_absindex(kez_State *L, int idx);
KEZ_API int kez_gettop(kez_State *L);
KEZ_API void kez_settop(kez_State *L, int idx);
KEZ_API void kez_pushvalue(kez_State *L, int idx);
KEZ_API void kez_rotate(kez_State *L, int idx, int n);
KEZ_API void kez_copy(kez_State *L, int from_idx, int to_idx);
/* Makes room for n more values; returns 0 when the stack cannot grow that far. */
KEZ_API int kez_checkstack(kez_State *L, int n);
/* Pops n values from one thread of an interpreter and pushes them on another. */
KEZ_API void kez_xmove(kez_State *from, kez_State *to, int n);

/* ---- Access (stack to host) ------------------------------------------------------------- */

KEZ_API int kez_isnumber(kez_State *L, int idx);
KEZ_API int kez_isstring(kez_State *L, int idx);
KEZ_API int kez_iscfunction(kez_State *L, int idx);
KEZ_API int kez_isinteger(kez_State *L, int idx);
KEZ_API int kez_isuserdata(kez_State *L, int idx);
/* The basic type code of the value at idx, KEZ_TYPE_NONE for a non-existent slot. */
KEZ_API int kez_type(kez_State *L, int idx);
/* The name of a type code ("nil", "number", ..., "no value"); a static string. */
KEZ_API const char *kez_typename(kez_State *L, int type);

/* Numbers and numeric strings convert; *isnum (when given) tells whether it did. */
KEZ_API kez_Number kez_tonumberx(kez_State *L, int idx, int *isnum);
KEZ_API kez_Integer kez_tointegerx(kez_State *L, int idx, int *isnum);
KEZ_API int kez_toboolean(kez_State *L, int idx);
/* A string, or a number converted in place to a string; NULL for other values. The text is
   NUL-terminated, may contain zeros, and lives as long as the value. */
KEZ_API const char *kez_tolstring(kez_State *L, int idx, size_t *len);
KEZ_API size_t kez_rawlen(kez_State *L, int idx);
KEZ_API kez_CFunction kez_tocfunction(kez_State *L, int idx);
KEZ_API void *kez_touserdata(kez_State *L, int idx);
KEZ_API kez_State *kez_tothread(kez_State *L, int idx);
KEZ_API const void *kez_topointer(kez_State *L, int idx);

/* ---- Comparison and arithmetic ---------------------------------------------------------- */

/* Pops the operands (two, or one for KEZ_ARITH_UNM/BNOT) and pushes the result. */
KEZ_API void kez_arith(kez_State *L, int op);
KEZ_API int kez_rawequal(kez_State *L, int idx1, int idx2);
KEZ_API int kez_compare(kez_State *L, int idx1, int idx2, int op);

/* ---- Push (host to stack) --------------------------------------------------------------- */

KEZ_API void kez_pushnil(kez_State *L);
KEZ_API void kez_pushnumber(kez_State *L, kez_Number n);
KEZ_API void kez_pushinteger(kez_State *L, kez_Integer n);
/* Push a copy of len bytes (or of a NUL-terminated text; NULL pushes nil) and return the
   interpreter's copy. */
KEZ_API const char *kez_pushlstring(kez_State *L, const char *s, size_t len);
KEZ_API const char *kez_pushstring(kez_State *L, const char *s);
/* Formats with %s %c %d %I (kez_Integer) %f (kez_Number) %p %U (code point) %%. */
KEZ_API const char *kez_pushvfstring(kez_State *L, const char *fmt, va_list argp);
KEZ_API const char *kez_pushfstring(kez_State *L, const char *fmt, ...);
/* Pushes a host closure with the n values on the top as its upvalues (popped). */
KEZ_API void kez_pushcclosure(kez_State *L, kez_CFunction fn, int n);
KEZ_API void kez_pushboolean(kez_State *L, int b);
KEZ_API void kez_pushlightuserdata(kez_State *L, void *p);
/* Pushes L itself; returns 1 when it is the main thread. */
KEZ_API int kez_pushthread(kez_State *L);

/* ---- Get (script to stack) -------------------------------------------------------------- */

/* The get functions push the value found and return its type code. */
KEZ_API int kez_getglobal(kez_State *L, const char *name);
KEZ_API int kez_gettable(kez_State *L, int idx);
KEZ_API int kez_getfield(kez_State *L, int idx, const char *k);
KEZ_API int kez_geti(kez_State *L, int idx, kez_Integer n);
KEZ_API int kez_rawget(kez_State *L, int idx);
KEZ_API int kez_rawgeti(kez_State *L, int idx, kez_Integer n);
KEZ_API int kez_rawgetp(kez_State *L, int idx, const void *p);

KEZ_API void kez_createtable(kez_State *L, int narr, int nrec);
/* Allocates a full userdata block of size bytes, pushes it and returns its address. */
KEZ_API void *kez_newuserdata(kez_State *L, size_t size);
/* Pushes the metatable and returns 1, or pushes nothing and returns 0. */
KEZ_API int kez_getmetatable(kez_State *L, int objindex);
KEZ_API int kez_getuservalue(kez_State *L, int idx);

/* ---- Set (stack to script) -------------------------------------------------------------- */

KEZ_API void kez_setglobal(kez_State *L, const char *name);
KEZ_API void kez_settable(kez_State *L, int idx);
KEZ_API void kez_setfield(kez_State *L, int idx, const char *k);
KEZ_API void kez_seti(kez_State *L, int idx, kez_Integer n);
KEZ_API void kez_rawset(kez_State *L, int idx);
KEZ_API void kez_rawseti(kez_State *L, int idx, kez_Integer n);
KEZ_API void kez_rawsetp(kez_State *L, int idx, const void *p);
KEZ_API int kez_setmetatable(kez_State *L, int objindex);
KEZ_API void kez_setuservalue(kez_State *L, int idx);

/* ---- Calls, loading and dumping --------------------------------------------------------- */

/* Calls the function below nargs arguments; nresults results (or all) replace them. */
KEZ_API void kez_callk(kez_State *L, int nargs, int nresults, kez_KContext ctx, kez_KFunction k);
#define kez_call(L, n, r) kez_callk(L, (n), (r), 0, NULL)

/* As kez_callk, catching errors: returns a status code and leaves the error value (after the
   message handler at stack index errfunc, 0 for none) in place of the results. */
KEZ_API int kez_pcallk(kez_State *L, int nargs, int nresults, int errfunc, kez_KContext ctx,
                       kez_KFunction k);
#define kez_pcall(L, n, r, f) kez_pcallk(L, (n), (r), (f), 0, NULL)

/* Compiles a chunk (text, or binary when it starts with ESC; mode "t", "b" or "bt" limits
   which) and pushes it as a function, or pushes an error message and returns its status. */
KEZ_API int kez_load(kez_State *L, kez_Reader reader, void *data, const char *chunkname,
                     const char *mode);
/* Writes the script function on the top as a binary chunk; strip drops debug information. */
KEZ_API int kez_dump(kez_State *L, kez_Writer writer, void *data, int strip);

/* ---- Coroutines --------------------------------------------------------------------------- */

/* Yields the top nresults values from the running host function. Call it only as the return
 * expression of a host function (return kez_yieldk(...)): depending on what lies between the
 * function and the resume that ran it, the yield returns to it or leaves it at once, so code
 * placed after the call may or may not run. */
KEZ_API int kez_yieldk(kez_State *L, int nresults, kez_KContext ctx, kez_KFunction k);
#define kez_yield(L, n) kez_yieldk(L, (n), 0, NULL)
/* Starts or continues the coroutine L; from is the thread doing it (or NULL). */
KEZ_API int kez_resume(kez_State *L, kez_State *from, int narg);
KEZ_API int kez_status(kez_State *L);
KEZ_API int kez_isyieldable(kez_State *L);

/* ---- Collector ---------------------------------------------------------------------------- */

KEZ_API int kez_gc(kez_State *L, int what, int data);

/* ---- Miscellaneous ------------------------------------------------------------------------ */

/* Raises the value on the top as an error; never returns. */
KEZ_API int kez_error(kez_State *L);
/* Pops a key and pushes the next key and value of the table at idx; returns 0 at the end. */
KEZ_API int kez_next(kez_State *L, int idx);
/* Concatenates the n values on the top (with __concat); n 0 pushes the empty string. */
KEZ_API void kez_concat(kez_State *L, int n);
KEZ_API void kez_len(kez_State *L, int idx);
/* Converts the text to a number and pushes it; returns the text's length + 1, or 0. */
KEZ_API size_t kez_stringtonumber(kez_State *L, const char *s);
KEZ_API kez_Alloc kez_getallocf(kez_State *L, void **ud);
KEZ_API void kez_setallocf(kez_State *L, kez_Alloc f, void *ud);

/* ---- Convenience forms -------------------------------------------------------------------- */

/* The host's own pointer-sized space in front of every thread. */
#define kez_getextraspace(L) ((void *)((char *)(L) - sizeof(void *)))

#define kez_tonumber(L, i) kez_tonumberx(L, (i), NULL)
#define kez_tointeger(L, i) kez_tointegerx(L, (i), NULL)
#define kez_pop(L, n) kez_settop(L, -(n)-1)
#define kez_newtable(L) kez_createtable(L, 0, 0)
#define kez_register(L, n, f) (kez_pushcfunction(L, (f)), kez_setglobal(L, (n)))
#define kez_pushcfunction(L, f) kez_pushcclosure(L, (f), 0)

#define kez_isfunction(L, n) (kez_type(L, (n)) == KEZ_TYPE_FUNCTION)
#define kez_istable(L, n) (kez_type(L, (n)) == KEZ_TYPE_TABLE)
#define kez_islightuserdata(L, n) (kez_type(L, (n)) == KEZ_TYPE_LIGHTUSERDATA)
#define kez_isnil(L, n) (kez_type(L, (n)) == KEZ_TYPE_NIL)
#define kez_isboolean(L, n) (kez_type(L, (n)) == KEZ_TYPE_BOOLEAN)
#define kez_isthread(L, n) (kez_type(L, (n)) == KEZ_TYPE_THREAD)
#define kez_isnone(L, n) (kez_type(L, (n)) == KEZ_TYPE_NONE)
#define kez_isnoneornil(L, n) (kez_type(L, (n)) <= 0)

#define kez_pushliteral(L, s) kez_pushstring(L, "" s)
#define kez_pushglobaltable(L) ((void)kez_rawgeti(L, KEZ_REGISTRY_INDEX, KEZ_REGISTRY_GLOBALS))
#define kez_tostring(L, i) kez_tolstring(L, (i), NULL)

#define kez_insert(L, idx) kez_rotate(L, (idx), 1)
#define kez_remove(L, idx) (kez_rotate(L, (idx), -1), kez_pop(L, 1))
#define kez_replace(L, idx) (kez_copy(L, -1, (idx)), kez_pop(L, 1))

/* ---- Debug interface ---------------------------------------------------------------------- */

#define KEZ_HOOK_CALL 0
#define KEZ_HOOK_RETURN 1
#define KEZ_HOOK_LINE 2
#define KEZ_HOOK_COUNT 3
#define KEZ_HOOK_TAIL_CALL 4

#define KEZ_MASK_CALL (1 << KEZ_HOOK_CALL)
#define KEZ_MASK_RETURN (1 << KEZ_HOOK_RETURN)
#define KEZ_MASK_LINE (1 << KEZ_HOOK_LINE)
#define KEZ_MASK_COUNT (1 << KEZ_HOOK_COUNT)

struct kez_CallFrame;

/* An activation record, filled by kez_getstack and kez_getinfo. */
typedef struct kez_Debug {
  int event;
  const char *name;     /* 'n': a name for the function, or NULL */
  const char *namewhat; /* 'n': "global", "local", "method", "field", "upvalue", ... or "" */
  const char *what;     /* 'S': "Kez", "main" or "C" */
  const char *source;   /* 'S': the chunk name */
  int currentline;      /* 'l' */
  int linedefined;      /* 'S' */
  int lastlinedefined;  /* 'S' */
  unsigned char nups;   /* 'u': number of upvalues */
  unsigned char nparams;/* 'u': number of fixed parameters */
  char isvararg;        /* 'u' */
  char istailcall;      /* 't' */
  char short_src[KEZ_ID_SIZE]; /* 'S': printable chunk name */
  struct kez_CallFrame *call_frame; /* private: the activation described */
} kez_Debug;

typedef void (*kez_Hook)(kez_State *L, kez_Debug *ar);

KEZ_API int kez_getstack(kez_State *L, int level, kez_Debug *ar);
KEZ_API int kez_getinfo(kez_State *L, const char *what, kez_Debug *ar);
KEZ_API const char *kez_getlocal(kez_State *L, const kez_Debug *ar, int n);
KEZ_API const char *kez_setlocal(kez_State *L, const kez_Debug *ar, int n);
KEZ_API const char *kez_getupvalue(kez_State *L, int funcindex, int n);
KEZ_API const char *kez_setupvalue(kez_State *L, int funcindex, int n);
KEZ_API void *kez_upvalueid(kez_State *L, int fidx, int n);
KEZ_API void kez_upvaluejoin(kez_State *L, int fidx1, int n1, int fidx2, int n2);
KEZ_API void kez_sethook(kez_State *L, kez_Hook func, int mask, int count);
KEZ_API kez_Hook kez_gethook(kez_State *L);
KEZ_API int kez_gethookmask(kez_State *L);
KEZ_API int kez_gethookcount(kez_State *L);

/* ---- Auxiliary library -------------------------------------------------------------------- */

/* Sizes of the numeric types as the version check sees them: 16 * 8 + 8. */
#define KEZL_NUMERIC_SIZES (sizeof(kez_Integer) * 16 + sizeof(kez_Number))

/* Reference returned for nil, and a value never returned as a reference. */
#define KEZ_REF_NIL (-1)
#define KEZ_NO_REF (-2)

/* Size of the space inside a kezL_Buffer before it moves to the stack. */
#define KEZL_BUFFER_SIZE 8192

typedef struct kezL_Reg {
  const char *name;
  kez_CFunction function;
} kezL_Reg;

/* Raises an error when a library and the core do not match in version or numeric types.
   Called through kezL_checkversion, which passes this build's figures (hence the underscore
   on the function itself). */
KEZ_API void kezL_checkversion_(kez_State *L, kez_Number version, size_t sizes);
#define kezL_checkversion(L) kezL_checkversion_(L, KEZ_VERSION_NUM, KEZL_NUMERIC_SIZES)

KEZ_API int kezL_getmetafield(kez_State *L, int obj, const char *e);
KEZ_API int kezL_callmeta(kez_State *L, int obj, const char *e);
KEZ_API const char *kezL_tolstring(kez_State *L, int idx, size_t *len);
KEZ_API int kezL_argerror(kez_State *L, int arg, const char *extramsg);
KEZ_API const char *kezL_checklstring(kez_State *L, int arg, size_t *l);
KEZ_API const char *kezL_optlstring(kez_State *L, int arg, const char *def, size_t *l);
KEZ_API kez_Number kezL_checknumber(kez_State *L, int arg);
KEZ_API kez_Number kezL_optnumber(kez_State *L, int arg, kez_Number def);
KEZ_API kez_Integer kezL_checkinteger(kez_State *L, int arg);
KEZ_API kez_Integer kezL_optinteger(kez_State *L, int arg, kez_Integer def);
KEZ_API void kezL_checkstack(kez_State *L, int sz, const char *msg);
KEZ_API void kezL_checktype(kez_State *L, int arg, int t);
KEZ_API void kezL_checkany(kez_State *L, int arg);
KEZ_API int kezL_newmetatable(kez_State *L, const char *tname);
KEZ_API void kezL_setmetatable(kez_State *L, const char *tname);
KEZ_API void *kezL_testudata(kez_State *L, int ud, const char *tname);
KEZ_API void *kezL_checkudata(kez_State *L, int ud, const char *tname);
KEZ_API void kezL_where(kez_State *L, int lvl);
KEZ_API int kezL_error(kez_State *L, const char *fmt, ...);
KEZ_API int kezL_checkoption(kez_State *L, int arg, const char *def, const char *const lst[]);
KEZ_API int kezL_fileresult(kez_State *L, int stat, const char *fname);
KEZ_API int kezL_execresult(kez_State *L, int stat);
KEZ_API int kezL_ref(kez_State *L, int t);
KEZ_API void kezL_unref(kez_State *L, int t, int ref);
KEZ_API int kezL_loadfilex(kez_State *L, const char *filename, const char *mode);
KEZ_API int kezL_loadbufferx(kez_State *L, const char *buff, size_t sz, const char *name,
                             const char *mode);
KEZ_API int kezL_loadstring(kez_State *L, const char *s);
/* A new interpreter with the C runtime's allocator and a panic function that prints. */
KEZ_API kez_State *kezL_newstate(void);
KEZ_API kez_Integer kezL_len(kez_State *L, int idx);
KEZ_API const char *kezL_gsub(kez_State *L, const char *s, const char *p, const char *r);
KEZ_API void kezL_setfuncs(kez_State *L, const kezL_Reg *l, int nup);
KEZ_API int kezL_getsubtable(kez_State *L, int idx, const char *fname);
KEZ_API void kezL_traceback(kez_State *L, kez_State *L1, const char *msg, int level);
KEZ_API void kezL_requiref(kez_State *L, const char *modname, kez_CFunction openf, int glb);
/* Opens every standard library into the globals of L. */
KEZ_API void kezL_openlibs(kez_State *L);

#define kezL_newlibtable(L, l) kez_createtable(L, 0, (int)(sizeof(l) / sizeof((l)[0]) - 1))
#define kezL_newlib(L, l) \
  (kezL_checkversion(L), kezL_newlibtable(L, l), kezL_setfuncs(L, (l), 0))
#define kezL_argcheck(L, cond, arg, extramsg) ((void)((cond) || kezL_argerror(L, (arg), (extramsg))))
#define kezL_checkstring(L, n) (kezL_checklstring(L, (n), NULL))
#define kezL_optstring(L, n, d) (kezL_optlstring(L, (n), (d), NULL))
#define kezL_typename(L, i) kez_typename(L, kez_type(L, (i)))
#define kezL_dofile(L, fn) (kezL_loadfile(L, fn) || kez_pcall(L, 0, KEZ_MULTIPLE_RESULTS, 0))
#define kezL_dostring(L, s) (kezL_loadstring(L, s) || kez_pcall(L, 0, KEZ_MULTIPLE_RESULTS, 0))
#define kezL_getmetatable(L, n) (kez_getfield(L, KEZ_REGISTRY_INDEX, (n)))
#define kezL_opt(L, f, n, d) (kez_isnoneornil(L, (n)) ? (d) : f(L, (n)))
#define kezL_loadbuffer(L, s, sz, n) kezL_loadbufferx(L, s, sz, n, NULL)
#define kezL_loadfile(L, f) kezL_loadfilex(L, f, NULL)

/* A string builder, usually a local variable of a host function. */
typedef struct kezL_Buffer {
  char *storage;       /* the bytes so far: initial_area, then a block on the stack */
  size_t capacity;
  size_t length;
  kez_State *state;
  char initial_area[KEZL_BUFFER_SIZE];
} kezL_Buffer;

#define kezL_addchar(B, c) \
  ((void)((B)->length < (B)->capacity || kezL_prepbuffsize((B), 1)), \
   ((B)->storage[(B)->length++] = (c)))
#define kezL_addsize(B, s) ((B)->length += (s))
#define kezL_prepbuffer(B) kezL_prepbuffsize(B, KEZL_BUFFER_SIZE)

KEZ_API void kezL_buffinit(kez_State *L, kezL_Buffer *B);
KEZ_API char *kezL_prepbuffsize(kezL_Buffer *B, size_t sz);
KEZ_API void kezL_addlstring(kezL_Buffer *B, const char *s, size_t l);
KEZ_API void kezL_addstring(kezL_Buffer *B, const char *s);
KEZ_API void kezL_addvalue(kezL_Buffer *B);
KEZ_API void kezL_pushresult(kezL_Buffer *B);
KEZ_API void kezL_pushresultsize(kezL_Buffer *B, size_t sz);
KEZ_API char *kezL_buffinitsize(kez_State *L, kezL_Buffer *B, size_t sz);

/* The file handle of the I/O library ("FILE*" userdata). */
typedef struct kezL_Stream {
  void *file;                   /* the C runtime's FILE*, NULL while opening */
  kez_CFunction close_function; /* NULL once closed */
} kezL_Stream;

#define KEZ_FILEHANDLE "FILE*"

/* ---- Standard libraries --------------------------------------------------------------------- */

#define KEZ_COLIBNAME "coroutine"
#define KEZ_TABLIBNAME "table"
#define KEZ_IOLIBNAME "io"
#define KEZ_OSLIBNAME "os"
#define KEZ_STRLIBNAME "string"
#define KEZ_UTF8LIBNAME "utf8"
#define KEZ_BITLIBNAME "bit32"
#define KEZ_MATHLIBNAME "math"
#define KEZ_DBLIBNAME "debug"
#define KEZ_LOADLIBNAME "package"

KEZ_API int kezopen_base(kez_State *L);
KEZ_API int kezopen_package(kez_State *L);
KEZ_API int kezopen_coroutine(kez_State *L);
KEZ_API int kezopen_table(kez_State *L);
KEZ_API int kezopen_io(kez_State *L);
KEZ_API int kezopen_os(kez_State *L);
KEZ_API int kezopen_string(kez_State *L);
KEZ_API int kezopen_math(kez_State *L);
KEZ_API int kezopen_utf8(kez_State *L);
KEZ_API int kezopen_debug(kez_State *L);
KEZ_API int kezopen_bit32(kez_State *L);

#ifdef __cplusplus
}
#endif

#endif /* ZORP_KEZ_H */
