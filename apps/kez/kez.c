/*
 * kez: the standalone Kez interpreter.
 *
 *   kez [options] [script [args]]
 *
 * Runs the -e statements and -l modules in command-line order, then the script (a file, or
 * standard input for "-") with its arguments, then an interactive loop when -i is given.
 * Without a script, -e or -v it prints the version and goes interactive on a terminal, and
 * runs standard input as a chunk otherwise. The global `arg` holds the script name at 0, its
 * arguments from 1 and the interpreter and options at negative indices.
 *
 * It is a host like any other: everything goes through the public API. The main work runs
 * as a host function inside one protected call, so even an error while opening the libraries
 * or building `arg` is reported instead of reaching the panic function.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <io.h>
#  include <windows.h>
#  define stdin_is_terminal() _isatty(_fileno(stdin))
#else
#  include <unistd.h>
#  define stdin_is_terminal() isatty(fileno(stdin))
#endif
#ifdef __GLIBC__
#  include <malloc.h>
#endif

#include "kez.h"

#define PROGRAM_NAME "kez"
#define PROMPT "> "
#define CONTINUATION_PROMPT ">> "
#define INPUT_PIECE_SIZE 512
/* An incomplete chunk's syntax error ends with the end-of-input token. */
#define EOF_MARK "<eof>"

/* The fixed texts of the interpreter. */
static const char MESSAGE_NEEDS_ARGUMENT[] = PROGRAM_NAME ": '%s' needs argument\n";
static const char MESSAGE_UNRECOGNIZED_OPTION[] = PROGRAM_NAME ": unrecognized option '%s'\n";
static const char MESSAGE_NOT_A_STRING[] = "(error object is not a string)";
static const char MESSAGE_INTERRUPTED[] = "interrupted!";
static const char MESSAGE_ERROR_OBJECT_TYPE[] = "(error object is a %s value)";
static const char MESSAGE_ARG_NOT_A_TABLE[] = "'arg' is not a table";
static const char MESSAGE_TOO_MANY_ARGUMENTS[] = "too many arguments to script";
static const char MESSAGE_TOO_MANY_RESULTS[] = "too many results to print";
static const char MESSAGE_PRINT_FAILED[] = "error calling 'print' (%s)";
static const char MESSAGE_CANNOT_WRITE[] = PROGRAM_NAME ": cannot write to standard output: %s\n";
static const char MESSAGE_NO_STATE[] = "cannot create state: not enough memory";

/* The state that a Ctrl-C interrupts (the hook is set from the signal handler). */
static kez_State *running_state = NULL;

static void print_usage(FILE *out) {
  fprintf(out,
          "usage: " PROGRAM_NAME " [options] [script [args]]\n"
          "Available options are:\n"
          "  -e stat  execute string 'stat'\n"
          "  -i       enter interactive mode after executing 'script'\n"
          "  -l name  require library 'name' into global 'name'\n"
          "  -v       show version information (also --version)\n"
          "  -E       ignore environment variables\n"
          "  -h       show this help (also --help)\n"
          "  --       stop handling options\n"
          "  -        stop handling options and execute stdin\n");
  fflush(out);
}

static void report_bad_option(const char *bad_option) {
  if (bad_option[1] == 'e' || bad_option[1] == 'l')
    fprintf(stderr, MESSAGE_NEEDS_ARGUMENT, bad_option);
  else
    fprintf(stderr, MESSAGE_UNRECOGNIZED_OPTION, bad_option);
  print_usage(stderr);
}

static void print_message(const char *message) {
  fprintf(stderr, PROGRAM_NAME ": %s\n", message);
  fflush(stderr);
}

/* Prints the error message on the top (if the status is an error) and pops it. */
static int report(kez_State *L, int status) {
  if (status != KEZ_STATUS_OK) {
    const char *message = kez_tostring(L, -1);
    print_message(message ? message : MESSAGE_NOT_A_STRING);
    kez_pop(L, 1);
  }
  return status;
}

/* ---- Protected calls with a traceback ------------------------------------------------------ */

static void stop_on_hook(kez_State *L, kez_Debug *ar) {
  (void)ar;
  kez_sethook(L, NULL, 0, 0);
  kezL_error(L, MESSAGE_INTERRUPTED);
}

/* Stops the script at its next instruction: only the hook is touched here, which is all a
   signal handler may safely do. A second Ctrl-C falls back to the default action. */
static void on_interrupt(int signal_number) {
  signal(signal_number, SIG_DFL);
  kez_sethook(running_state, stop_on_hook, KEZ_MASK_CALL | KEZ_MASK_RETURN | KEZ_MASK_COUNT, 1);
}

/* Message handler: a traceback after the message (or a description of a non-string one). */
static int add_traceback(kez_State *L) {
  const char *message = kez_tostring(L, 1);
  if (message == NULL) {
    if (kezL_callmeta(L, 1, "__tostring") && kez_type(L, -1) == KEZ_TYPE_STRING) return 1;
    message = kez_pushfstring(L, MESSAGE_ERROR_OBJECT_TYPE, kezL_typename(L, 1));
  }
  kezL_traceback(L, L, message, 1);
  return 1;
}

/* Calls the function below nargs arguments with the traceback handler and Ctrl-C armed. */
static int docall(kez_State *L, int nargs, int nresults) {
  int base = kez_gettop(L) - nargs;
  kez_pushcfunction(L, add_traceback);
  kez_insert(L, base);
  running_state = L;
  signal(SIGINT, on_interrupt);
  int status = kez_pcall(L, nargs, nresults, base);
  signal(SIGINT, SIG_DFL);
  kez_remove(L, base);
  return status;
}

static int dochunk(kez_State *L, int status) {
  if (status == KEZ_STATUS_OK) status = docall(L, 0, 0);
  return report(L, status);
}

static int dostring(kez_State *L, const char *text, const char *chunk_name) {
  return dochunk(L, kezL_loadbuffer(L, text, strlen(text), chunk_name));
}

/* -l name: name = require(name). */
static int require_library(kez_State *L, const char *name) {
  kez_getglobal(L, "require");
  kez_pushstring(L, name);
  int status = docall(L, 1, 1);
  if (status == KEZ_STATUS_OK) kez_setglobal(L, name);
  return report(L, status);
}

/* ---- Command line ---------------------------------------------------------------------------- */

enum {
  OPTION_BAD = 1,
  OPTION_HELP = 32,
  OPTION_INTERACTIVE = 2,
  OPTION_VERSION = 4,
  OPTION_EXECUTE = 8,
  OPTION_NO_ENVIRONMENT = 16
};

/* Exit status of a misused command line, as command-line tools have it. */
#define EXIT_USAGE 2

static int option_is(const char *argument, const char *option) {
  return strcmp(argument, option) == 0;
}

/* Reads the options; stores the index of the script (argc when there is none) or of the bad
   option, and returns the option bits. */
static int collect_options(char **argv, int *script) {
  int options = 0;
  for (int i = 1; argv[i] != NULL; i++) {
    *script = i;
    if (argv[i][0] != '-') return options;
    switch (argv[i][1]) {
      case '-':
        if (option_is(argv[i], "--help")) return OPTION_HELP;
        if (option_is(argv[i], "--version")) {
          options |= OPTION_VERSION;
          break;
        }
        if (argv[i][2] != '\0') return OPTION_BAD;
        *script = argv[i + 1] != NULL ? i + 1 : 0;
        return options;
      case '\0': /* "-": the script is standard input */
        return options;
      case 'E':
        if (!option_is(argv[i], "-E")) return OPTION_BAD;
        options |= OPTION_NO_ENVIRONMENT;
        break;
      case 'i':
        if (!option_is(argv[i], "-i")) return OPTION_BAD;
        options |= OPTION_INTERACTIVE | OPTION_VERSION;
        break;
      case 'h':
        return option_is(argv[i], "-h") ? OPTION_HELP : OPTION_BAD;
      case 'v':
        if (!option_is(argv[i], "-v")) return OPTION_BAD;
        options |= OPTION_VERSION;
        break;
      case 'e':
      case 'l':
        if (argv[i][1] == 'e') options |= OPTION_EXECUTE;
        if (argv[i][2] == '\0') { /* the operand is the next argument */
          i++;
          if (argv[i] == NULL || argv[i][0] == '-') return OPTION_BAD;
        }
        break;
      default:
        return OPTION_BAD;
    }
  }
  *script = 0;
  return options;
}

/* arg[0] is the script; its arguments follow, the interpreter and options go below zero.
   Without a script the interpreter's name sits at 0. */
static void create_arg_table(kez_State *L, char **argv, int argc, int script) {
  kez_createtable(L, argc - (script + 1) > 0 ? argc - (script + 1) : 0, script + 1);
  for (int i = 0; i < argc; i++) {
    kez_pushstring(L, argv[i]);
    kez_rawseti(L, -2, i - script);
  }
  kez_setglobal(L, "arg");
}

/* Runs the -e and -l options in order; returns 0 when one of them failed. */
static int run_options(kez_State *L, char **argv, int script) {
  for (int i = 1; i < script; i++) {
    char option = argv[i][1];
    if (option != 'e' && option != 'l') continue;
    const char *operand = argv[i][2] != '\0' ? argv[i] + 2 : argv[++i];
    int status = option == 'e' ? dostring(L, operand, "=(command line)")
                               : require_library(L, operand);
    if (status != KEZ_STATUS_OK) return 0;
  }
  return 1;
}

/* Pushes arg[1] .. arg[n] (the table as it is now: the -e code may have changed it). The
   count is the raw length: a "__len" of the script's choosing must not decide how many
   values are pushed. */
static int push_script_arguments(kez_State *L) {
  if (kez_getglobal(L, "arg") != KEZ_TYPE_TABLE) kezL_error(L, MESSAGE_ARG_NOT_A_TABLE);
  size_t length = kez_rawlen(L, -1);
  if (length > (size_t)(INT_MAX - 3)) kezL_error(L, MESSAGE_TOO_MANY_ARGUMENTS);
  int count = (int)length;
  kezL_checkstack(L, count + 3, MESSAGE_TOO_MANY_ARGUMENTS);
  for (int i = 1; i <= count; i++) kez_rawgeti(L, -i, i);
  kez_remove(L, -(count + 1));
  return count;
}

static int run_script(kez_State *L, char **argv, int script) {
  const char *file_name = argv[script];
  /* "-" is standard input, unless "--" came first: then it is a file named "-". */
  if (option_is(file_name, "-") && !option_is(argv[script - 1], "--")) file_name = NULL;
  int status = kezL_loadfile(L, file_name);
  if (status == KEZ_STATUS_OK) {
    int count = push_script_arguments(L);
    status = docall(L, count, KEZ_MULTIPLE_RESULTS);
  }
  return report(L, status);
}

/* ---- Interactive loop ------------------------------------------------------------------------ */

/* Reads one line without its line end and pushes it; returns 0 at the end of input. A line
   longer than the read buffer arrives in pieces, joined here. */
static int push_line(kez_State *L, int first_line) {
  char piece[INPUT_PIECE_SIZE];
  int pieces = 0;
  fputs(first_line ? PROMPT : CONTINUATION_PROMPT, stdout);
  fflush(stdout);
  while (fgets(piece, sizeof piece, stdin) != NULL) {
    size_t length = strlen(piece);
    int line_ends = length > 0 && piece[length - 1] == '\n';
    kez_pushlstring(L, piece, line_ends ? length - 1 : length);
    if (++pieces > 1) kez_concat(L, 2);
    if (line_ends) break;
  }
  return pieces > 0;
}

/* Tries the line on the top as an expression, so "1+1" prints 2. Leaves the line and, on
   success, the compiled function on top of it. */
static int try_as_expression(kez_State *L) {
  const char *line = kez_tostring(L, -1);
  const char *text = kez_pushfstring(L, "return %s", line);
  int status = kezL_loadbuffer(L, text, strlen(text), "=stdin");
  if (status == KEZ_STATUS_OK) kez_remove(L, -2); /* the "return" text */
  else kez_pop(L, 2);
  return status;
}

static int is_incomplete(kez_State *L, int status) {
  if (status != KEZ_STATUS_SYNTAX_ERROR) return 0;
  size_t length;
  const char *message = kez_tolstring(L, -1, &length);
  size_t mark_length = sizeof EOF_MARK - 1;
  return length >= mark_length && strcmp(message + length - mark_length, EOF_MARK) == 0;
}

/* Compiles the line at the bottom of the stack as statements, reading more lines while the
   chunk is incomplete. Leaves the function, or the error message, in place of the line. */
static int compile_statements(kez_State *L) {
  for (;;) {
    size_t length;
    const char *text = kez_tolstring(L, 1, &length);
    int status = kezL_loadbuffer(L, text, length, "=stdin");
    if (!is_incomplete(L, status) || !push_line(L, 0)) {
      kez_remove(L, 1);
      return status;
    }
    kez_remove(L, -2); /* the message: the next line joins the chunk */
    kez_pushliteral(L, "\n");
    kez_insert(L, -2);
    kez_concat(L, 3);
  }
}

/* Reads and compiles one input unit; returns -1 at the end of input, else the status with
   the function or the message on the top. */
static int read_input(kez_State *L) {
  kez_settop(L, 0);
  if (!push_line(L, 1)) return -1;
  int status = try_as_expression(L);
  if (status == KEZ_STATUS_OK) {
    kez_remove(L, 1);
    return status;
  }
  return compile_statements(L);
}

static void print_results(kez_State *L) {
  int count = kez_gettop(L);
  if (count == 0) return;
  kezL_checkstack(L, KEZ_MIN_STACK, MESSAGE_TOO_MANY_RESULTS);
  kez_getglobal(L, "print");
  kez_insert(L, 1);
  if (kez_pcall(L, count, 0, 0) != KEZ_STATUS_OK)
    print_message(kez_pushfstring(L, MESSAGE_PRINT_FAILED, kez_tostring(L, -1)));
}

/* Evaluates statements and expressions line by line, keeping going after errors. */
static void interactive_loop(kez_State *L) {
  int status;
  while ((status = read_input(L)) != -1) {
    if (status == KEZ_STATUS_OK) status = docall(L, 0, KEZ_MULTIPLE_RESULTS);
    if (status == KEZ_STATUS_OK) print_results(L);
    else report(L, status);
  }
  kez_settop(L, 0);
  fputc('\n', stdout);
  fflush(stdout);
}

/* ---- Main ---------------------------------------------------------------------------------- */

static int run_command_line(kez_State *L) {
  int argc = (int)kez_tointeger(L, 1);
  char **argv = (char **)kez_touserdata(L, 2);
  int script = 0;
  int options = collect_options(argv, &script);
  kezL_checkversion(L);
  if (options & OPTION_VERSION) puts(KEZ_VERSION);
  if (options & OPTION_NO_ENVIRONMENT) { /* the package library reads this flag */
    kez_pushboolean(L, 1);
    kez_setfield(L, KEZ_REGISTRY_INDEX, "KEZ_NOENV");
  }
  kezL_openlibs(L);
  create_arg_table(L, argv, argc, script);
  if (!run_options(L, argv, script > 0 ? script : argc)) return 0;
  if (script > 0 && run_script(L, argv, script) != KEZ_STATUS_OK) return 0;
  if (options & OPTION_INTERACTIVE) {
    interactive_loop(L);
  } else if (script == 0 && !(options & (OPTION_EXECUTE | OPTION_VERSION))) {
    if (stdin_is_terminal()) {
      puts(KEZ_VERSION);
      interactive_loop(L);
    } else if (dochunk(L, kezL_loadfile(L, NULL)) != KEZ_STATUS_OK) {
      return 0;
    }
  }
  kez_pushboolean(L, 1); /* success */
  return 1;
}

/* Output that could not be written is a failure of the run: the buffered rest is flushed and
   the stream's error indicator read, as command-line tools do at exit. When an earlier write
   failed (print flushes each line), its reason is the last error the process saw. */
static int standard_output_written(void) {
  int earlier_error = errno;
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return 1;
  int reason = errno != 0 ? errno : earlier_error != 0 ? earlier_error : EIO;
  fprintf(stderr, MESSAGE_CANNOT_WRITE, strerror(reason));
  fflush(stderr);
  return 0;
}

#ifdef _WIN32
/* The runtime's own parse of the wide command line. */
typedef struct { int new_mode; } wide_startup_info;
extern int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int expand_wildcards,
                                  wide_startup_info *info);

/* The arguments in UTF-8, for scripts and the libraries, which take every name as UTF-8: the
   narrow argv holds them in the ANSI code page, which cannot represent most names. NULL when
   they cannot be read; the copies live until the process ends. */
static char **utf8_arguments(int *argc) {
  int count;
  wchar_t **wide_argv, **wide_environment;
  wide_startup_info info = {0};
  if (__wgetmainargs(&count, &wide_argv, &wide_environment, 0, &info) < 0) return NULL;
  char **arguments = calloc((size_t)count + 1, sizeof *arguments);
  if (arguments == NULL) return NULL;
  for (int i = 0; i < count; i++) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, NULL, 0, NULL, NULL);
    arguments[i] = size > 0 ? malloc((size_t)size) : NULL;
    if (arguments[i] == NULL) return NULL;
    WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, arguments[i], size, NULL, NULL);
  }
  *argc = count;
  return arguments;
}
#endif

/* The collector frees small blocks in bursts. The C library's fast bins keep such blocks
   apart and hand them out again from all over the heap, so that new objects land in cold
   memory (binary trees ran twice as long). Without fast bins, freed neighbours merge and
   new objects are carved from them side by side. */
static void tune_allocator(void) {
#ifdef __GLIBC__
  mallopt(M_MXFAST, 0);
#endif
}

/* The interpreter's allocator. Most blocks are small objects (tables, strings, closures)
   whose exact size comes back with every free, so small blocks need no header of their own:
   they are cut from large pieces by size class, and a freed block waits on its class's list
   for the next request of that class. Larger blocks go to the C library. Pieces return to
   the C library when the interpreter closes. */
#define POOL_GRAIN 8 /* every object the core makes needs at most this alignment */
#if defined(__SANITIZE_ADDRESS__)
#  define POOL_LARGEST 0 /* every block its own, so that the sanitizer sees each use after free */
#else
#  define POOL_LARGEST 256
#endif
#define POOL_CLASSES (POOL_LARGEST / POOL_GRAIN)
#define POOL_PIECE_SIZE (64 * 1024)

#ifdef __GNUC__
#  define PREFETCH(address) __builtin_prefetch(address, 1)
#else
#  define PREFETCH(address) ((void)0)
#endif

typedef struct FreeBlock {
  struct FreeBlock *next;
} FreeBlock;

typedef union Piece { /* the header of a piece; the blocks follow it */
  union Piece *previous;
  double alignment;
} Piece;

typedef struct Pool {
  FreeBlock *free_blocks[POOL_CLASSES + 1]; /* by class: size in grains, rounded up */
  char *cursor, *limit;                     /* the part of the newest piece not yet cut */
  Piece *pieces;
} Pool;

static size_t pool_class(size_t size) { return (size + POOL_GRAIN - 1) / POOL_GRAIN; }

static void *pool_take(Pool *pool, size_t size) {
  size_t class = pool_class(size);
  FreeBlock *block = pool->free_blocks[class];
  if (block != NULL) {
    pool->free_blocks[class] = block->next;
    /* Freed blocks are cold: fetching the next one now saves the wait at the next request. */
    PREFETCH(block->next);
    return block;
  }
  size_t bytes = class * POOL_GRAIN;
  if ((size_t)(pool->limit - pool->cursor) < bytes) { /* the rest of the piece is left over */
    Piece *piece = malloc(POOL_PIECE_SIZE);
    if (piece == NULL) return NULL;
    piece->previous = pool->pieces;
    pool->pieces = piece;
    pool->cursor = (char *)(piece + 1);
    pool->limit = (char *)piece + POOL_PIECE_SIZE;
  }
  block = (FreeBlock *)pool->cursor;
  pool->cursor += bytes;
  return block;
}

static void pool_release(Pool *pool, void *block, size_t size) {
  if (size > POOL_LARGEST) {
    free(block);
    return;
  }
  FreeBlock *freed = block;
  size_t class = pool_class(size);
  freed->next = pool->free_blocks[class];
  pool->free_blocks[class] = freed;
}

static void *pool_allocate(void *data, void *block, size_t old_size, size_t new_size) {
  Pool *pool = data;
  if (block == NULL) old_size = 0; /* a new object's kind, not a size */
  if (new_size == 0) {
    if (block != NULL) pool_release(pool, block, old_size);
    return NULL;
  }
  if (old_size > POOL_LARGEST && new_size > POOL_LARGEST) return realloc(block, new_size);
  if (block != NULL && pool_class(old_size) == pool_class(new_size)) return block;
  void *moved = new_size <= POOL_LARGEST ? pool_take(pool, new_size) : malloc(new_size);
  if (moved == NULL || block == NULL) return moved;
  memcpy(moved, block, old_size < new_size ? old_size : new_size);
  pool_release(pool, block, old_size);
  return moved;
}

static void pool_free_pieces(Pool *pool) {
  while (pool->pieces != NULL) {
    Piece *piece = pool->pieces;
    pool->pieces = piece->previous;
    free(piece);
  }
}

/* An error outside every protected call (there should be none: the work runs in one). */
static int panic(kez_State *L) {
  const char *message = kez_tostring(L, -1);
  fprintf(stderr, "PANIC: unprotected error in call to Kez API (%s)\n", message ? message : "(null)");
  fflush(stderr);
  return 0;
}

int main(int argc, char **argv) {
  tune_allocator();
#ifdef _WIN32
  char **arguments = utf8_arguments(&argc);
  if (arguments != NULL) argv = arguments;
#endif
  int script = 0;
  int options = collect_options(argv, &script);
  if (options == OPTION_BAD) {
    report_bad_option(argv[script]);
    return EXIT_USAGE;
  }
  if (options == OPTION_HELP) {
    print_usage(stdout);
    return standard_output_written() ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  static Pool pool;
  kez_State *L = kez_newstate(pool_allocate, &pool);
  if (L == NULL) {
    print_message(MESSAGE_NO_STATE);
    return EXIT_FAILURE;
  }
  kez_atpanic(L, panic);
  kez_pushcfunction(L, run_command_line);
  kez_pushinteger(L, argc);
  kez_pushlightuserdata(L, argv);
  int status = kez_pcall(L, 2, 1, 0);
  int success = kez_toboolean(L, -1);
  report(L, status);
  kez_close(L);
  pool_free_pieces(&pool);
  if (!standard_output_written()) return EXIT_FAILURE;
  return status == KEZ_STATUS_OK && success ? EXIT_SUCCESS : EXIT_FAILURE;
}
