// The auxiliary library, driven like a host does: argument and type errors with their exact
// messages, buffers past their inner area, references, metatables and userdata checks,
// string forms, plain substitution, library registration, the version check, the default
// panic function, file and string loading, tracebacks and error positions.
#include <kez.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// ---- Running host functions ----------------------------------------------------------------

char last_error[1024];

// Calls f in protected mode with the values pushed by push_args as its arguments. Returns
// the error message (copied, the stack is restored) or nullptr when the call succeeded.
const char *call_error(kez_State *L, kez_CFunction f, void (*push_args)(kez_State *) = nullptr) {
  // The height is taken before the function goes on the stack, so the argument count below is the
  // growth minus the function itself. With top at 0 and two arguments pushed, the height is 3 and
  // kez_pcall gets 3 - 0 - 1 = 2.
  int top = kez_gettop(L);
  kez_pushcfunction(L, f);
  if (push_args) push_args(L);
  int status = kez_pcall(L, kez_gettop(L) - top - 1, 0, 0);
  const char *result = nullptr;
  if (status != KEZ_STATUS_OK) {
    const char *message = kez_tostring(L, -1);
    // The text is copied because the string belongs to the state and may be collected once
    // kez_settop below drops it. The copy is cut at 1023 characters, and the next failing call
    // overwrites it, so a caller must use the result before it calls this again.
    std::snprintf(last_error, sizeof last_error, "%s", message ? message : "(not a string)");
    result = last_error;
  }
  kez_settop(L, top);
  return result;
}

// ---- Argument checks -----------------------------------------------------------------------

int check_any(kez_State *L) { return kezL_checkany(L, 1), 0; }
// The comma operator drops the value of the check and gives 0, the number of results. A check that
// fails raises an error and does not come back, so reaching the 0 means that the argument passed.
int check_table(kez_State *L) { return kezL_checktype(L, 1, KEZ_TYPE_TABLE), 0; }
int check_string(kez_State *L) { return kezL_checkstring(L, 1), 0; }
int check_number(kez_State *L) { return kezL_checknumber(L, 1), 0; }
int check_integer(kez_State *L) { return kezL_checkinteger(L, 1), 0; }
// An absent or nil argument must give the default 7. Any other value raises an error, which turns
// a wrong default into a failed row of the table.
int opt_integer(kez_State *L) { return kezL_optinteger(L, 1, 7) == 7 ? 0 : kez_error(L); }
int check_widget(kez_State *L) { return kezL_checkudata(L, 1, "Widget"), 0; }
int check_second_integer(kez_State *L) { return kezL_checkinteger(L, 2), 0; }
// The request is far beyond what a stack may hold, so kezL_checkstack must raise. The text given
// here ends up in parentheses in the message, and the variant below passes none and gets the bare
// message.
int check_huge_stack(kez_State *L) { return kezL_checkstack(L, 100000000, "deep"), 0; }
int check_huge_stack_plain(kez_State *L) { return kezL_checkstack(L, 100000000, nullptr), 0; }
int register_huge_upvalues(kez_State *L) {
  // The list holds just its end marker, so there is nothing to register. The error therefore has
  // to come from the room needed for the upvalues, not from storing a function.
  const kezL_Reg none[] = {{nullptr, nullptr}};
  return kezL_setfuncs(L, none, 100000000), 0;
}

// kezL_checkoption walks this list up to the null pointer and returns an index counted from 0:
// "red" is 0, "green" is 1 and "blue" is 2.
const char *const COLOURS[] = {"red", "green", "blue", nullptr};
int check_colour(kez_State *L) {
  kez_pushinteger(L, kezL_checkoption(L, 1, nullptr, COLOURS));
  return 1;
}

void push_nothing(kez_State *) {}
void push_float(kez_State *L) { kez_pushnumber(L, 1.5); }
void push_integral_float(kez_State *L) { kez_pushnumber(L, 3.0); }
void push_numeral(kez_State *L) { kez_pushstring(L, "12"); }
void push_float_numeral(kez_State *L) { kez_pushstring(L, "0.5"); }
void push_word(kez_State *L) { kez_pushstring(L, "word"); }
void push_number(kez_State *L) { kez_pushinteger(L, 5); }
void push_nil(kez_State *L) { kez_pushnil(L); }
void push_table(kez_State *L) { kez_newtable(L); }
// The address only has to be some valid pointer, as the checks look at the type of the value and
// not at what it points to.
void push_light(kez_State *L) { kez_pushlightuserdata(L, &last_error); }
void push_red(kez_State *L) { kez_pushstring(L, "red"); }
void push_purple(kez_State *L) { kez_pushstring(L, "purple"); }
void push_nil_and_float(kez_State *L) { kez_pushnil(L), kez_pushnumber(L, 2.5); }

// Userdata of the registered types "Widget" and "Gadget".
void push_typed_userdata(kez_State *L, const char *tname) {
  kez_newuserdata(L, 4);
  // kezL_newmetatable leaves the metatable on the top whether it creates it or finds it already
  // registered, so its return value can be ignored and repeated calls in one state share one
  // metatable. kez_setmetatable then pops it and leaves just the userdata.
  kezL_newmetatable(L, tname);
  kez_setmetatable(L, -2);
}
void push_widget(kez_State *L) { push_typed_userdata(L, "Widget"); }
void push_gadget(kez_State *L) { push_typed_userdata(L, "Gadget"); }

// One row pairs a check with the function that supplies its arguments. The expected text is
// compared as a whole, so a change of wording in the library shows up here.
struct ArgumentCase {
  kez_CFunction check;
  void (*push_args)(kez_State *);
  const char *expected;  // nullptr: the check passes
};

// Called straight from the host, a function has no name and no position.
const ArgumentCase ARGUMENT_CASES[] = {
    {check_any, push_nothing, "bad argument #1 to '?' (value expected)"},
    {check_any, push_nil, nullptr},
    {check_table, push_number, "bad argument #1 to '?' (table expected, got number)"},
    {check_table, push_nothing, "bad argument #1 to '?' (table expected, got no value)"},
    {check_string, push_table, "bad argument #1 to '?' (string expected, got table)"},
    {check_string, push_number, nullptr},
    {check_string, push_light, "bad argument #1 to '?' (string expected, got light userdata)"},
    {check_string, push_widget, "bad argument #1 to '?' (string expected, got Widget)"},
    {check_number, push_word, "bad argument #1 to '?' (number expected, got string)"},
    {check_number, push_float_numeral, nullptr},
    {check_integer, push_float, "bad argument #1 to '?' (number has no integer representation)"},
    {check_integer, push_float_numeral,
     "bad argument #1 to '?' (number has no integer representation)"},
    {check_integer, push_integral_float, nullptr},
    {check_integer, push_numeral, nullptr},
    {check_integer, push_word, "bad argument #1 to '?' (number expected, got string)"},
    {check_integer, push_nil, "bad argument #1 to '?' (number expected, got nil)"},
    {opt_integer, push_nothing, nullptr},
    {opt_integer, push_nil, nullptr},
    {check_second_integer, push_nil_and_float,
     "bad argument #2 to '?' (number has no integer representation)"},
    {check_widget, push_widget, nullptr},
    {check_widget, push_gadget, "bad argument #1 to '?' (Widget expected, got Gadget)"},
    {check_widget, push_light, "bad argument #1 to '?' (Widget expected, got light userdata)"},
    {check_widget, push_table, "bad argument #1 to '?' (Widget expected, got table)"},
    {check_colour, push_red, nullptr},
    {check_colour, push_purple, "bad argument #1 to '?' (invalid option 'purple')"},
    {check_colour, push_nothing, "bad argument #1 to '?' (string expected, got no value)"},
    {check_huge_stack, push_nothing, "stack overflow (deep)"},
    {check_huge_stack_plain, push_nothing, "stack overflow"},
    {register_huge_upvalues, push_nothing, "stack overflow (too many upvalues)"},
};

// The rows share one state. call_error puts the stack back after each of them, so no row sees the
// values of another, but the metatables registered for "Widget" and "Gadget" stay for later rows.
// The row number counts from 0 and serves just to find a failing entry.
TEST(argument_checks_raise_their_messages) {
  kez_State *L = kezL_newstate();
  int row = 0;
  for (const ArgumentCase &c : ARGUMENT_CASES) {
    const char *error = call_error(L, c.check, c.push_args);
    if (c.expected)
      CHECK_MSG(error && std::strcmp(error, c.expected) == 0, "row %d: \"%s\"", row,
                error ? error : "(no error)");
    else
      CHECK_MSG(error == nullptr, "row %d: %s", row, error);
    row++;
  }
  kez_close(L);
}

// The default is looked up in the list like a given argument, so "blue" yields index 2 and would
// have to be one of the listed names in any case.
int option_with_default(kez_State *L) {
  kez_pushinteger(L, kezL_checkoption(L, 1, "blue", COLOURS));
  return 1;
}

TEST(checkoption_returns_the_index_and_takes_the_default) {
  kez_State *L = kezL_newstate();
  kez_pushcfunction(L, option_with_default);
  CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 2);
  kez_pushcfunction(L, check_colour);
  kez_pushstring(L, "green");
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 1);
  kez_close(L);
}

// The checks run inside the protected call because the argument functions need a running function
// to read from. Argument 1 is nil and argument 2 is the integer 42.
int opt_strings(kez_State *L) {
  // A value that no case expects, so a length that was not written would be noticed. "fallback"
  // must set it to 8, and a null default must set it to 0.
  size_t length = 99;
  CHECK_STREQ(kezL_optlstring(L, 1, "fallback", &length), "fallback");
  CHECK_EQ(length, 8u);
  CHECK(kezL_optlstring(L, 1, nullptr, &length) == nullptr);
  CHECK_EQ(length, 0u);
  CHECK(kezL_optnumber(L, 1, 2.5) == 2.5);
  CHECK_STREQ(kezL_optlstring(L, 2, "fallback", &length), "42");  // converted in place
  CHECK_EQ(length, 2u);
  // Reading a number as a string changes the stack slot itself, so argument 2 is no longer a
  // number after the call above. Code that needs the original type has to ask for it first.
  CHECK_EQ(kez_type(L, 2), KEZ_TYPE_STRING);
  return 0;
}

TEST(optional_arguments_take_defaults_for_none_and_nil) {
  kez_State *L = kezL_newstate();
  kez_pushcfunction(L, opt_strings);
  kez_pushnil(L);
  kez_pushinteger(L, 42);
  CHECK_EQ(kez_pcall(L, 2, 0, 0), KEZ_STATUS_OK);
  kez_close(L);
}

// A function stored in a loaded module is named after the module; globals lose "_G.".
int needs_number(kez_State *L) { return kezL_checknumber(L, 1), 0; }
// This is a separate function from needs_number because the library finds the name by comparing
// the running function with the values stored in the loaded modules. One function stored under
// both modules could be reported under either name.
int needs_string(kez_State *L) { return kezL_checkstring(L, 1), 0; }

TEST(argument_errors_name_functions_of_loaded_modules) {
  kez_State *L = kezL_newstate();
  // The module table is created here if the state has none yet. Each module is then built on top
  // of it, and the second kez_setfield of each group stores the module in it, which leaves only
  // the "_LOADED" table to pop at the end.
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_newtable(L);
  kez_pushcfunction(L, needs_number);
  kez_setfield(L, -2, "measure");
  kez_setfield(L, -2, "geometry");
  kez_newtable(L);
  kez_pushcfunction(L, needs_string);
  kez_setfield(L, -2, "shout");
  kez_setfield(L, -2, "_G");
  kez_pop(L, 1);
  CHECK_STREQ(call_error(L, needs_number),
              "bad argument #1 to 'geometry.measure' (number expected, got no value)");
  CHECK_STREQ(call_error(L, needs_string),
              "bad argument #1 to 'shout' (string expected, got no value)");
  kez_close(L);
}

// ---- Errors outside any function, and the panic function ------------------------------------

std::jmp_buf panic_exit;
char panic_message[256];

// The message must be copied before the jump, while it is still on the top of the stack. Leaving
// by longjmp keeps control from returning to the library, which would end the process after a
// panic function returns.
int jumping_panic(kez_State *L) {
  std::snprintf(panic_message, sizeof panic_message, "%s", kez_tostring(L, -1));
  std::longjmp(panic_exit, 1);
}

TEST(argument_error_without_a_running_function) {
  kez_State *L = kezL_newstate();
  kez_atpanic(L, jumping_panic);
  panic_message[0] = '\0';
  // There is no protected call around this, so the error goes to the panic function. setjmp
  // returns 0 the first time and the error is raised; the jump makes it return 1, the condition is
  // then false, and control goes on to the check. L is not changed after setjmp, so its value is
  // still good afterwards. No function is running, which is why the message has no "to" part.
  if (setjmp(panic_exit) == 0) kezL_argerror(L, 3, "detail");
  CHECK_STREQ(panic_message, "bad argument #3 (detail)");
  kez_close(L);
}

// The default panic function prints the error and lets the process end; a child process
// (on Windows this program again, told by the environment) does it with standard error
// sent to a file.
constexpr char PANIC_OUTPUT[] = "auxlib_panic.txt";

// Standard error is redirected before the state exists, so that whatever the panic function prints
// lands in the file. The error is raised outside a protected call and no panic function is set
// here, which leaves the one that kezL_newstate installs.
[[noreturn]] void panic_scenario() {
  std::freopen(PANIC_OUTPUT, "w", stderr);
  kez_State *L = kezL_newstate();
  kez_pushstring(L, "out of luck");
  kez_error(L);
  // kez_error has a return value, so as far as the compiler knows it may come back. Ending the
  // process here keeps the promise of [[noreturn]] and keeps a child from going on into the tests.
  std::_Exit(0);  // not reached
}

#ifdef _WIN32
constexpr char CHILD_VARIABLE[] = "ZORP_TEST_AUXLIB_PANIC";

// The object below is built during static initialization, before main, so a child started with the
// variable set runs the panic scenario and never gets as far as the tests. An unset or empty
// variable leaves the program to run normally.
struct ChildScenario {
  ChildScenario() {
    const char *scenario = std::getenv(CHILD_VARIABLE);
    if (scenario && *scenario) panic_scenario();
  }
} child_scenario;

void run_panic_child() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char setting[64];
  std::snprintf(setting, sizeof setting, "%s=1", CHILD_VARIABLE);
  // The child inherits the environment, so the variable has to be set before it is started.
  // Waiting for the child makes sure its file is complete, and setting the variable to nothing
  // afterwards removes it, so that later child processes do not take the panic path.
  _putenv(setting);
  _spawnl(_P_WAIT, self, self, nullptr);
  std::snprintf(setting, sizeof setting, "%s=", CHILD_VARIABLE);
  _putenv(setting);
}
#else
void run_panic_child() {
  // fork copies the output buffer too. Text still waiting in it could be written twice, once by
  // each process.
  std::fflush(stdout);
  pid_t child = fork();
  // panic_scenario does not return, so the child cannot fall through and run the rest of the tests
  // a second time.
  if (child == 0) panic_scenario();
  int status = 0;
  // The parent waits so that the file is complete before it is read. The exit status is not
  // examined, as the test judges the child by its output alone.
  waitpid(child, &status, 0);
}
#endif

TEST(default_panic_prints_to_standard_error) {
  // A file left by an earlier run would let the test pass without any output from the child.
  std::remove(PANIC_OUTPUT);
  run_panic_child();
  char text[256] = "";
  if (FILE *f = std::fopen(PANIC_OUTPUT, "r")) {
    // fread returns the number of bytes read, at most 255, and that is the index of the
    // terminator. If the file cannot be opened, the text stays empty and the comparison fails.
    text[std::fread(text, 1, sizeof text - 1, f)] = '\0';
    std::fclose(f);
  }
  CHECK_STREQ(text, "PANIC: unprotected error in call to Kez API (out of luck)\n");
  std::remove(PANIC_OUTPUT);
}

// ---- Buffers -------------------------------------------------------------------------------

// The two words of the box that holds a grown buffer's bytes.
struct BoxWords {
  // The order and types of these two fields must match what the library keeps in the userdata,
  // because the test reads that memory directly through this struct.
  void *block;
  size_t block_size;
};

int build_past_the_area(kez_State *L) {
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  // Getting room and counting bytes are two steps: kezL_prepbuffsize only returns space, and the
  // bytes belong to the buffer once kezL_addsize has added them.
  std::memset(kezL_prepbuffsize(&b, KEZL_BUFFER_SIZE), 'a', KEZL_BUFFER_SIZE);
  kezL_addsize(&b, KEZL_BUFFER_SIZE);
  CHECK_EQ(kez_gettop(L), 0);  // exactly full: still inside the record
  CHECK(b.storage == b.initial_area);
  // One byte more than the area holds forces the move. The buffer now keeps a userdata on the
  // stack, so from here until the result is pushed the caller must leave that slot where the
  // buffer expects it. The capacity doubles from 8192 to 16384.
  kezL_addchar(&b, 'b');
  CHECK_EQ(kez_gettop(L), 1);
  BoxWords *box = static_cast<BoxWords *>(kez_touserdata(L, -1));
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_USERDATA);
  CHECK_EQ(box->block_size, 16384u);
  CHECK_EQ(b.capacity, 16384u);
  CHECK(b.storage == box->block);
  kez_pushinteger(L, 12345);  // a value to add moves below the box
  // The integer is turned into the five characters "12345" and popped, so the stack is back to the
  // box alone.
  kezL_addvalue(&b);
  CHECK_EQ(kez_gettop(L), 1);
  kezL_addstring(&b, "!");
  kezL_pushresult(&b);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK(box->block == nullptr);  // the block went back before the box left the stack
  CHECK_EQ(box->block_size, 0u);
  size_t length;
  const char *s = kez_tolstring(L, -1, &length);
  // The bytes after the filled area are "b", "12345" and "!", which makes 1 + 5 + 1 = 7.
  CHECK_EQ(length, KEZL_BUFFER_SIZE + 7u);
  CHECK(s[0] == 'a' && s[KEZL_BUFFER_SIZE - 1] == 'a');
  CHECK_STREQ(s + KEZL_BUFFER_SIZE, "b12345!");
  return 1;
}

TEST(buffer_moves_to_a_box_one_byte_past_its_area) {
  kez_State *L = kezL_newstate();
  kez_pushcfunction(L, build_past_the_area);
  CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
  // The metatable is registered under this name when a box is first needed, so it exists only
  // because the function above outgrew its area. Its "__gc" field is what frees the block of a box
  // that is never finished.
  kezL_getmetatable(L, "KEZBOX");
  CHECK_EQ(kez_getfield(L, -1, "__name"), KEZ_TYPE_STRING);
  CHECK_STREQ(kez_tostring(L, -1), "KEZBOX");
  CHECK_EQ(kez_getfield(L, -2, "__gc"), KEZ_TYPE_FUNCTION);
  kez_close(L);
}

int initial_sizes(kez_State *L) {
  kezL_Buffer b;
  kezL_buffinitsize(L, &b, 100);
  CHECK(b.storage == b.initial_area);
  kezL_buffinitsize(L, &b, 9000);  // doubling is enough
  CHECK_EQ(b.capacity, 16384u);
  // The box of the abandoned buffer is still on the stack. Without this pop the next one would lie
  // above it, and the final check for a single value would fail.
  kez_pop(L, 1);
  // Twice the area is 16384, which is less than 40000, so the request itself becomes the capacity.
  // With 9000 the doubled size was the larger of the two and won.
  kezL_buffinitsize(L, &b, 40000);  // doubling is not: exactly the size asked for
  CHECK_EQ(b.capacity, 40000u);
  char *space = kezL_prepbuffsize(&b, 40000);
  std::memset(space, 'z', 40000);
  // This adds the 40000 bytes written through the pointer and pushes the string in one step; the
  // string takes the place of the box, which leaves one value on the stack.
  kezL_pushresultsize(&b, 40000);
  CHECK_EQ(kez_rawlen(L, -1), 40000u);
  CHECK_EQ(kez_gettop(L), 1);
  return 0;
}

TEST(buffer_initial_size_beyond_the_area_creates_the_box_at_once) {
  kez_State *L = kezL_newstate();
  CHECK(call_error(L, initial_sizes) == nullptr);
  kez_close(L);
}

// An allocator that counts the live blocks of one size and can refuse that size.
struct BlockWatch {
  size_t watched_size = 0;
  int live = 0;
  bool refuse = false;
};

// Serves as allocate, resize and free in one, as the state demands: a new size of 0 frees, and a
// null block asks for a new one. The count goes down for an old block of the watched size and up
// for a new one, so a resize from or to that size is counted as well as a plain free.
void *watching_alloc(void *ud, void *block, size_t old_size, size_t new_size) {
  BlockWatch *watch = static_cast<BlockWatch *>(ud);
  if (block && old_size == watch->watched_size) watch->live--;
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  if (new_size == watch->watched_size && watch->refuse) {
    // The count was lowered at the top on the assumption that the old block goes away. A refused
    // request leaves it in place, so the count is put back.
    if (block) watch->live++;  // the old block stays
    return nullptr;
  }
  void *p = std::realloc(block, new_size);
  if (new_size == watch->watched_size) watch->live++;
  return p;
}

// The size lies above both the inner area and its double of 16384, so the box asks for exactly
// this many bytes. That is what lets the allocator recognise the block by its size alone.
constexpr size_t WATCHED = 50000;

// The error leaves the function while the buffer still owns its block. The box was on the stack of
// the failed call, so nothing refers to it any more once the error is caught.
int grow_then_fail(kez_State *L) {
  kezL_Buffer b;
  kezL_buffinitsize(L, &b, WATCHED);
  return kezL_error(L, "given up");
}

TEST(box_of_an_abandoned_buffer_is_freed_by_the_collector) {
  BlockWatch watch;
  // The watch must be set up before the state is created and must outlive it, since the state
  // calls the allocator from its first allocation until kez_close has finished.
  watch.watched_size = WATCHED;
  kez_State *L = kez_newstate(watching_alloc, &watch);
  CHECK_STREQ(call_error(L, grow_then_fail), "given up");
  // The error itself frees nothing: the block is still live until a collection runs the "__gc" of
  // the box. After a full collection the count is 0.
  CHECK_EQ(watch.live, 1);
  kez_gc(L, KEZ_GC_COLLECT, 0);
  CHECK_EQ(watch.live, 0);
  // With the size refused, the box gets no block and the error comes from the buffer's own
  // allocation. The count stays at 0, so a failed attempt leaves no block behind.
  watch.refuse = true;
  CHECK_STREQ(call_error(L, grow_then_fail), "not enough memory for buffer allocation");
  CHECK_EQ(watch.live, 0);
  kez_close(L);
}

int wrap_around(kez_State *L) {
  kezL_Buffer b;
  kezL_buffinit(L, &b);
  kezL_addstring(&b, "0123456789");
  // Ten bytes are already in the buffer, and 10 + (SIZE_MAX - 5) wraps around to 4. A plain test
  // of that sum against the capacity would find enough room, so the overflow has to be detected
  // separately.
  kezL_prepbuffsize(&b, SIZE_MAX - 5);
  return 0;
}

TEST(buffer_size_that_wraps_around_is_too_large) {
  kez_State *L = kezL_newstate();
  CHECK_STREQ(call_error(L, wrap_around), "buffer too large");
  kez_close(L);
}

// ---- References ----------------------------------------------------------------------------

TEST(references_reuse_freed_slots) {
  kez_State *L = kezL_newstate();
  kez_newtable(L);
  kez_pushnil(L);
  // A nil is popped like any other value but takes no slot; it gets the fixed reference
  // KEZ_REF_NIL, so the next value still receives slot 1.
  CHECK_EQ(kezL_ref(L, 1), KEZ_REF_NIL);
  CHECK_EQ(kez_gettop(L), 1);
  kez_pushstring(L, "first");
  CHECK_EQ(kezL_ref(L, 1), 1);
  kez_pushstring(L, "second");
  CHECK_EQ(kezL_ref(L, -2), 2);  // relative indices resolve before the pop
  CHECK_EQ(kez_gettop(L), 1);
  // Freeing slot 1 puts it at the head of a list kept in the table itself, with index 0 holding
  // the first free slot. The next kezL_ref takes it from there, so "third" gets reference 1 and
  // not 3.
  kezL_unref(L, 1, 1);
  CHECK_EQ(kez_rawgeti(L, 1, 0), KEZ_TYPE_NUMBER);  // the head of the free list
  CHECK_EQ(kez_tointeger(L, -1), 1);
  kez_pop(L, 1);
  kez_pushstring(L, "third");
  CHECK_EQ(kezL_ref(L, 1), 1);
  kez_rawgeti(L, 1, 1);
  CHECK_STREQ(kez_tostring(L, -1), "third");
  kez_pop(L, 1);
  // Neither of these two special references names a slot, so releasing them must leave the free
  // list alone. Otherwise the head checked below would no longer be empty.
  kezL_unref(L, 1, KEZ_REF_NIL);
  kezL_unref(L, 1, KEZ_NO_REF);
  // An empty list may show either as no value at index 0 or as the number 0, and the check takes
  // both.
  CHECK(kez_rawgeti(L, 1, 0) <= KEZ_TYPE_NIL || kez_tointeger(L, -1) == 0);
  kez_pop(L, 1);
  kez_pushboolean(L, 1);
  // With no free slot left, the new reference is one past the end of the table, which holds
  // "third" and "second".
  CHECK_EQ(kezL_ref(L, 1), 3);
  // The registry already holds the main thread and the globals.
  kez_pushboolean(L, 1);
  CHECK_EQ(kezL_ref(L, KEZ_REGISTRY_INDEX), 3);
  kez_close(L);
}

// ---- Metatables and userdata ---------------------------------------------------------------

TEST(newmetatable_registers_once_by_name) {
  kez_State *L = kezL_newstate();
  CHECK_EQ(kezL_newmetatable(L, "Widget"), 1);
  CHECK_EQ(kez_getfield(L, -1, "__name"), KEZ_TYPE_STRING);
  CHECK_STREQ(kez_tostring(L, -1), "Widget");
  kez_pop(L, 1);
  CHECK_EQ(kezL_newmetatable(L, "Widget"), 0);
  // The first metatable is still below the second, so this compares the two pushes and shows that
  // a repeated name gives the same table and not a new one. The return value 0 is how a caller
  // tells that the fields are already filled in.
  CHECK(kez_rawequal(L, -1, -2));
  kezL_getmetatable(L, "Widget");
  CHECK(kez_rawequal(L, -1, -2));
  CHECK_EQ(kez_gettop(L), 3);
  kez_close(L);
}

TEST(testudata_accepts_only_the_registered_metatable) {
  kez_State *L = kezL_newstate();
  kezL_newmetatable(L, "Widget");
  kezL_newmetatable(L, "Gadget");
  // Both metatables stay registered in the state under their names, so they outlive their stack
  // slots.
  kez_settop(L, 0);
  void *block = kez_newuserdata(L, 8);
  kezL_setmetatable(L, "Widget");
  CHECK_EQ(kez_gettop(L), 1);
  CHECK(kezL_testudata(L, 1, "Widget") == block);
  CHECK(kezL_testudata(L, 1, "Gadget") == nullptr);
  // A name that was never registered must not match. The userdata with no metatable and the plain
  // integer below are the other two ways to get null instead of an error, and the final height
  // shows that none of the calls leaves a value behind.
  CHECK(kezL_testudata(L, 1, "Unknown") == nullptr);
  kez_newuserdata(L, 8);  // no metatable
  CHECK(kezL_testudata(L, 2, "Widget") == nullptr);
  kez_pushinteger(L, 1);
  CHECK(kezL_testudata(L, 3, "Widget") == nullptr);
  CHECK_EQ(kez_gettop(L), 3);
  kez_close(L);
}

TEST(getmetafield_and_callmeta) {
  kez_State *L = kezL_newstate();
  kez_newtable(L);
  CHECK_EQ(kezL_getmetafield(L, 1, "__index"), KEZ_TYPE_NIL);  // no metatable
  kez_newtable(L);
  kez_pushinteger(L, 7);
  kez_setfield(L, -2, "__mode");
  // A lambda without captures converts to a plain function pointer, which is what the stack
  // function takes. It receives the object itself as its only argument and names its type.
  kez_pushcfunction(L, [](kez_State *S) {
    kez_pushfstring(S, "called with %s", kezL_typename(S, 1));
    return 1;
  });
  kez_setfield(L, -2, "__call_me");
  kez_setmetatable(L, 1);
  CHECK_EQ(kez_gettop(L), 1);
  // A missing field returns the nil type and pushes nothing, while a found one pushes its value.
  // Callers must therefore pop only when the result is not nil, as the heights around here show.
  CHECK_EQ(kezL_getmetafield(L, 1, "__missing"), KEZ_TYPE_NIL);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(kezL_getmetafield(L, 1, "__mode"), KEZ_TYPE_NUMBER);
  CHECK_EQ(kez_tointeger(L, -1), 7);
  CHECK_EQ(kez_gettop(L), 2);
  kez_pop(L, 1);
  CHECK_EQ(kezL_callmeta(L, 1, "__missing"), 0);
  CHECK_EQ(kez_gettop(L), 1);
  // The name need not be one the language knows, as kezL_callmeta calls whatever function the
  // field holds. The relative index has to be resolved before anything is pushed, or it would
  // point at the function instead of the table.
  CHECK_EQ(kezL_callmeta(L, -1, "__call_me"), 1);
  CHECK_STREQ(kez_tostring(L, -1), "called with table");
  kez_close(L);
}

// ---- Lengths and string forms --------------------------------------------------------------

int length_of_first(kez_State *L) {
  kez_pushinteger(L, kezL_len(L, 1));
  return 1;
}

// A table whose "__len" returns the value stored in the metatable's field "n".
void push_table_with_length(kez_State *L, void (*push_length)(kez_State *)) {
  kez_newtable(L);
  kez_newtable(L);
  push_length(L);
  // The pushed value becomes the closure's one upvalue, and the closure returns it whatever object
  // it is called with. kez_setfield then takes the closure, and kez_setmetatable takes the inner
  // table, so one table remains.
  kez_pushcclosure(L, [](kez_State *S) { return kez_pushvalue(S, kez_upvalueindex(1)), 1; }, 1);
  kez_setfield(L, -2, "__len");
  kez_setmetatable(L, -2);
}

TEST(len_honours_the_metamethod_and_wants_an_integer) {
  kez_State *L = kezL_newstate();
  kez_pushcfunction(L, length_of_first);
  kez_pushstring(L, "abcd");
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 4);
  kez_pushcfunction(L, length_of_first);
  // The metamethod returns the float 3.0, which has an exact integer form and is accepted as 3.
  // The later case returns 1.5, which has none and must raise.
  push_table_with_length(L, push_integral_float);
  CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 3);
  kez_settop(L, 0);
  CHECK_STREQ(call_error(L, length_of_first,
                         [](kez_State *S) { push_table_with_length(S, push_float); }),
              "object length is not an integer");
  kez_close(L);
}

int tostring_of_first(kez_State *L) {
  kezL_tolstring(L, 1, nullptr);
  return 1;
}

void push_with_tostring(kez_State *L, void (*push_result)(kez_State *)) {
  kez_newtable(L);
  kez_newtable(L);
  push_result(L);
  kez_pushcclosure(L, [](kez_State *S) { return kez_pushvalue(S, kez_upvalueindex(1)), 1; }, 1);
  kez_setfield(L, -2, "__tostring");
  kez_setmetatable(L, -2);
}

// The expected text is null where the form contains an address, since that differs from run to
// run. The test then builds the text from the value itself.
struct StringFormCase {
  void (*push)(kez_State *);
  const char *expected;  // nullptr: "<type name>: <address>"
};

const StringFormCase STRING_FORM_CASES[] = {
    {push_nil, "nil"},
    {[](kez_State *L) { kez_pushboolean(L, 1); }, "true"},
    {[](kez_State *L) { kez_pushboolean(L, 0); }, "false"},
    {[](kez_State *L) { kez_pushinteger(L, -42); }, "-42"},
    {push_float, "1.5"},
    {push_integral_float, "3.0"},
    {[](kez_State *L) { kez_pushnumber(L, 1e100); }, "1e+100"},
    {push_word, "word"},
    {push_table, nullptr},
    {push_light, nullptr},
    {push_widget, nullptr},
    {[](kez_State *L) { kez_pushcfunction(L, tostring_of_first); }, nullptr},
    {[](kez_State *L) { kez_newthread(L); }, nullptr},
    {[](kez_State *L) { push_with_tostring(L, push_word); }, "word"},
    {[](kez_State *L) { push_with_tostring(L, push_number); }, "5"},
};

TEST(tolstring_gives_every_type_a_string_form) {
  kez_State *L = kezL_newstate();
  int row = 0;
  for (const StringFormCase &c : STRING_FORM_CASES) {
    // The stack is empty at the start of each row, so the value is at index 1. The expected text
    // is built before the conversion, from the same type name and pointer.
    c.push(L);
    char expected[128];
    if (c.expected)
      std::snprintf(expected, sizeof expected, "%s", c.expected);
    else
      std::snprintf(expected, sizeof expected, "%s: %p", kezL_typename(L, 1), kez_topointer(L, 1));
    size_t length = 0;
    const char *s = kezL_tolstring(L, 1, &length);
    CHECK_MSG(s && std::strcmp(s, expected) == 0 && length == std::strlen(expected),
              "row %d: \"%s\" vs \"%s\"", row, s ? s : "(null)", expected);
    // The converted text is pushed above the value, and the value stays as it was. That differs
    // from kez_tolstring, which changes a number in its slot.
    CHECK_MSG(kez_gettop(L) == 2, "row %d", row);
    kez_settop(L, 0);
    row++;
  }
  // A number returned by "__tostring" is accepted, as the last row shows with "5", but a table has
  // no string form to fall back on and must raise.
  CHECK_STREQ(call_error(L, tostring_of_first,
                         [](kez_State *S) { push_with_tostring(S, push_table); }),
              "'__tostring' must return a string");
  kez_close(L);
}

// ---- Plain substitution --------------------------------------------------------------------

TEST(gsub_replaces_every_plain_occurrence) {
  struct {
    const char *text, *pattern, *replacement, *expected;
  } const cases[] = {
      {"a.b.c", ".", "::", "a::b::c"},  // the pattern is plain text, not a pattern
      {"aaaa", "aa", "b", "bb"},
      {"hello", "xyz", "!", "hello"},
      {"hello", "l", "", "heo"},
      {"", "a", "b", ""},
      {"abc", "", "-", "abc"},  // an empty pattern matches nothing
      {"%s%s", "%s", "[%d]", "[%d][%d]"},
  };
  kez_State *L = kezL_newstate();
  for (const auto &c : cases) {
    const char *result = kezL_gsub(L, c.text, c.pattern, c.replacement);
    CHECK_MSG(std::strcmp(result, c.expected) == 0, "%s/%s: \"%s\"", c.text, c.pattern, result);
    // The returned pointer is that of the string on the stack, so it may be used only until that
    // string is popped. The stack is cleared after the checks for this reason.
    CHECK(kez_gettop(L) == 1 && kez_tostring(L, 1) == result);
    kez_settop(L, 0);
  }
  // Results beyond a buffer's inner area come through its box.
  static char long_text[3 * KEZL_BUFFER_SIZE + 1];
  // The last byte is left out because static storage already holds zero there, and kezL_gsub needs
  // the terminator to find the end.
  std::memset(long_text, 'x', sizeof long_text - 1);
  kezL_gsub(L, long_text, "x", "yz");
  // Each of the 3 * KEZL_BUFFER_SIZE characters becomes two, which gives 6 * KEZL_BUFFER_SIZE.
  CHECK_EQ(kez_rawlen(L, -1), 6u * KEZL_BUFFER_SIZE);
  CHECK_EQ(kez_gettop(L), 1);
  kez_close(L);
}

// ---- Tables and libraries ------------------------------------------------------------------

TEST(getsubtable_finds_or_creates) {
  kez_State *L = kezL_newstate();
  kez_newtable(L);
  // The result tells whether the table was already there: 0 for a new one, 1 for one that was
  // found. It is on the top of the stack in both cases and is also stored in the field, so filling
  // it in fills the stored one.
  CHECK_EQ(kezL_getsubtable(L, 1, "inner"), 0);
  CHECK_EQ(kez_getfield(L, 1, "inner"), KEZ_TYPE_TABLE);
  CHECK(kez_rawequal(L, -1, -2));
  kez_settop(L, 1);
  CHECK_EQ(kezL_getsubtable(L, -1, "inner"), 1);
  kez_pushinteger(L, 3);
  kez_setfield(L, 1, "inner");  // not a table: replaced by a new one
  CHECK_EQ(kezL_getsubtable(L, 1, "inner"), 0);
  CHECK_EQ(kez_type(L, -1), KEZ_TYPE_TABLE);
  kez_close(L);
}

int upvalues_as_text(kez_State *L) {
  kez_pushfstring(L, "%s:%s:%s", kez_tostring(L, kez_upvalueindex(1)),
                  kez_tostring(L, kez_upvalueindex(2)), kez_tostring(L, 1));
  kez_pushinteger(L, 99);
  // The replacement happens after the text is built, so the call itself still shows the old value
  // and only a later call of the same closure shows 99.
  kez_replace(L, kez_upvalueindex(1));  // each closure has its own upvalues
  return 1;
}

TEST(setfuncs_shares_the_upvalues_among_the_functions) {
  const kezL_Reg functions[] = {{"one", upvalues_as_text}, {"two", upvalues_as_text}, {nullptr, nullptr}};
  kez_State *L = kezL_newstate();
  kez_newtable(L);
  kez_pushstring(L, "up1");
  kez_pushstring(L, "up2");
  // The two upvalues are popped, and each function gets its own copies of them. Calling "one"
  // first overwrites its copy with 99, yet "two" still reports "up1". The second call of "one"
  // then gives "99:up2:again".
  kezL_setfuncs(L, functions, 2);
  CHECK_EQ(kez_gettop(L), 1);
  const char *const names[] = {"one", "two"};
  for (const char *name : names) {
    kez_getfield(L, 1, name);
    kez_pushstring(L, name);
    CHECK_EQ(kez_pcall(L, 1, 1, 0), KEZ_STATUS_OK);
    char expected[32];
    std::snprintf(expected, sizeof expected, "up1:up2:%s", name);
    CHECK_STREQ(kez_tostring(L, -1), expected);
    kez_pop(L, 1);
  }
  kez_getfield(L, 1, "one");
  kez_pushstring(L, "again");
  kez_pcall(L, 1, 1, 0);
  CHECK_STREQ(kez_tostring(L, -1), "99:up2:again");
  kez_close(L);
}

int opened_count;

// The counter is what tells an opened module from one taken from the loaded table. It is shared by
// the whole program, so the test sets it to 0 first.
int open_module(kez_State *L) {
  opened_count++;
  kez_newtable(L);
  kez_pushvalue(L, 1);  // the module name is the only argument
  kez_setfield(L, -2, "name");
  return 1;
}

TEST(requiref_opens_a_module_once) {
  kez_State *L = kezL_newstate();
  opened_count = 0;
  kezL_requiref(L, "gadgets", open_module, 1);
  CHECK_EQ(kez_gettop(L), 1);
  CHECK_EQ(opened_count, 1);
  CHECK_EQ(kez_getfield(L, 1, "name"), KEZ_TYPE_STRING);
  CHECK_STREQ(kez_tostring(L, -1), "gadgets");
  kez_pop(L, 1);
  // The last argument of 1 also stored the module as a global. The global, the entry in "_LOADED"
  // and the value left on the stack must be the same table.
  CHECK_EQ(kez_getglobal(L, "gadgets"), KEZ_TYPE_TABLE);
  CHECK(kez_rawequal(L, -1, 1));
  kez_getfield(L, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_getfield(L, -1, "gadgets");
  CHECK(kez_rawequal(L, -1, 1));
  kez_settop(L, 0);
  // The name is already in the loaded table, so the opener is not called again and the count stays
  // at 1. "hidden" is new and is opened, but with a last argument of 0 it gets no global.
  kezL_requiref(L, "gadgets", open_module, 0);
  CHECK_EQ(opened_count, 1);
  CHECK_EQ(kez_type(L, 1), KEZ_TYPE_TABLE);
  kezL_requiref(L, "hidden", open_module, 0);
  CHECK_EQ(opened_count, 2);
  CHECK_EQ(kez_getglobal(L, "hidden"), KEZ_TYPE_NIL);
  kez_close(L);
}

TEST(file_and_exec_results) {
  kez_State *L = kezL_newstate();
  // The library reads errno to build the failure results, so it has to be set directly before the
  // call. A failure gives three values: nil, the message with the file name in front, and the
  // error number.
  errno = ENOENT;
  CHECK_EQ(kezL_fileresult(L, 0, "data.txt"), 3);
  CHECK(kez_isnil(L, 1));
  char expected[256];
  std::snprintf(expected, sizeof expected, "data.txt: %s", std::strerror(ENOENT));
  CHECK_STREQ(kez_tostring(L, 2), expected);
  CHECK_EQ(kez_tointeger(L, 3), ENOENT);
  kez_settop(L, 0);
  errno = EACCES;
  // A status of -1 means that the command could not be run, so it is reported like a failed file
  // operation. There is no file name, and the message is the system's text alone.
  CHECK_EQ(kezL_execresult(L, -1), 3);
  CHECK_STREQ(kez_tostring(L, 2), std::strerror(EACCES));
  kez_settop(L, 0);
  CHECK_EQ(kezL_fileresult(L, 1, "data.txt"), 1);
  CHECK(kez_toboolean(L, 1) && kez_isboolean(L, 1));
  kez_settop(L, 0);
  CHECK_EQ(kezL_execresult(L, 0), 3);
  CHECK(kez_isboolean(L, 1) && kez_toboolean(L, 1));
  CHECK_STREQ(kez_tostring(L, 2), "exit");
  CHECK_EQ(kez_tointeger(L, 3), 0);
  kez_settop(L, 0);
  CHECK_EQ(kezL_execresult(L, 4), 3);
  CHECK(kez_isnil(L, 1));
  // The kind given as the second result is not compared here: a wait status of 4 on POSIX systems
  // stands for an end by signal 4, while on Windows the same number is an exit code. The number is
  // 4 either way.
  CHECK_EQ(kez_tointeger(L, 3), 4);
  kez_close(L);
}

// ---- Version check -------------------------------------------------------------------------

int wrong_version(kez_State *L) { return kezL_checkversion_(L, 502, KEZL_NUMERIC_SIZES), 0; }
// Each of the two failing calls passes one right value and one wrong one, so only the check for
// the wrong one can raise.
int wrong_sizes(kez_State *L) { return kezL_checkversion_(L, KEZ_VERSION_NUM, 132), 0; }
int right_version(kez_State *L) { return kezL_checkversion(L), 0; }

TEST(version_check_messages) {
  kez_State *L = kezL_newstate();
  CHECK(call_error(L, right_version) == nullptr);
  CHECK_STREQ(call_error(L, wrong_version),
              "version mismatch: app. needs 502.0, Kez core provides 503.0");
  CHECK_STREQ(call_error(L, wrong_sizes), "core and library have incompatible numeric types");
  kez_close(L);
}

// ---- Loading strings and buffers -----------------------------------------------------------

TEST(loadstring_and_loadbuffer) {
  kez_State *L = kezL_newstate();
  CHECK_EQ(kezL_loadstring(L, "return 6 * 7"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 42);
  kez_settop(L, 0);
  // The chunk compiles, and the error comes only when it runs. As no name is given, the source
  // text itself becomes the chunk name and appears in the message as [string "..."].
  CHECK_EQ(kezL_loadstring(L, "local x = nil + 1"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcall(L, 0, 0, 0), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tostring(L, -1),
              "[string \"local x = nil + 1\"]:1: attempt to perform arithmetic on a nil value");
  kez_settop(L, 0);
  const char piece[] = "return 1 + 2 --and more";
  // Only the first 12 bytes count, and they are exactly "return 1 + 2"; the text after them would
  // otherwise be part of the chunk. The "=" makes the rest of the name appear as it stands, and
  // "t" accepts source text only.
  CHECK_EQ(kezL_loadbufferx(L, piece, 12, "=piece", "t"), KEZ_STATUS_OK);
  CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
  CHECK_EQ(kez_tointeger(L, -1), 3);
  kez_settop(L, 0);
  CHECK_EQ(kezL_loadbuffer(L, "", 0, "=empty"), KEZ_STATUS_OK);  // an empty chunk
  // An empty chunk returns nothing, but one result was asked for, so the call fills it with nil.
  CHECK_EQ(kez_pcall(L, 0, 1, 0), KEZ_STATUS_OK);
  CHECK(kez_isnil(L, -1));
  kez_settop(L, 0);
  CHECK_EQ(kezL_loadbufferx(L, "local = 1", 9, "=broken", nullptr), KEZ_STATUS_SYNTAX_ERROR);
  kez_close(L);
}

// ---- Loading files -------------------------------------------------------------------------

void write_file(const char *name, const void *bytes, size_t size) {
  // Binary mode writes the bytes as given. In text mode Windows would add a carriage return to
  // each newline and change a precompiled chunk.
  FILE *f = std::fopen(name, "wb");
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

void write_text_file(const char *name, const char *text) { write_file(name, text, std::strlen(text)); }

// Loads and runs the file; returns the load status and leaves the result or message on top.
int load_and_run(kez_State *L, const char *name, const char *mode = nullptr) {
  int status = kezL_loadfilex(L, name, mode);
  // A failed load leaves its message on the top, and a finished call leaves its result or error
  // there, so callers find one value whichever way this ends.
  if (status != KEZ_STATUS_OK) return status;
  return kez_pcall(L, 0, 1, 0);
}

TEST(loadfile_skips_a_byte_order_mark_and_a_first_comment_line) {
  struct {
    const char *content;
    int status;
    const char *result;  // the value returned, or the error message
  } const cases[] = {
      {"return 'plain'", KEZ_STATUS_OK, "plain"},
      {"\xEF\xBB\xBFreturn 'marked'", KEZ_STATUS_OK, "marked"},
      {"#!/usr/bin/kez\nreturn 'commented'", KEZ_STATUS_OK, "commented"},
      {"\xEF\xBB\xBF# note\nreturn 'both'", KEZ_STATUS_OK, "both"},
      // The skipped line still counts: the error is on line 3.
      {"\xEF\xBB\xBF# note\n\nreturn nil + 1", KEZ_STATUS_RUNTIME_ERROR,
       "auxlib_chunk.kez:3: attempt to perform arithmetic on a nil value"},
      {"#only a comment", KEZ_STATUS_OK, nullptr},
      {"", KEZ_STATUS_OK, nullptr},
  };
  kez_State *L = kezL_newstate();
  // The error texts in this test contain this name, so the two must be changed together.
  const char *name = "auxlib_chunk.kez";
  for (const auto &c : cases) {
    write_text_file(name, c.content);
    int status = load_and_run(L, name);
    const char *result = kez_tostring(L, -1);
    CHECK_MSG(status == c.status, "%s: status %d", c.content, status);
    // A null result marks a chunk without code, which returns nothing and therefore yields nil.
    if (c.result)
      CHECK_MSG(result && std::strcmp(result, c.result) == 0, "%s: \"%s\"", c.content, result);
    else
      CHECK_MSG(kez_isnil(L, -1), "%s", c.content);
    kez_settop(L, 0);
  }
  // A partial mark is no mark: its two bytes stay in the chunk and break its syntax.
  write_text_file(name, "\xEF\xBBreturn 1");
  CHECK_EQ(kezL_loadfile(L, name), KEZ_STATUS_SYNTAX_ERROR);
  // The 19 characters compared are the 16 of the file name and the 3 of ":1:". The rest of the
  // message depends on how the scanner quotes the stray bytes.
  CHECK(std::strncmp(kez_tostring(L, -1), "auxlib_chunk.kez:1:", 19) == 0);
  CHECK_EQ(kez_gettop(L), 1);  // the chunk name is gone, the message stays
  std::remove(name);
  kez_close(L);
}

// Collects a dumped chunk in memory.
struct Collected {
  char bytes[4096];
  size_t size;
};

int collect(kez_State *, const void *p, size_t size, void *ud) {
  Collected *c = static_cast<Collected *>(ud);
  // A result other than 0 ends the dump and comes back from kez_dump, so a chunk that does not fit
  // fails the check in the test instead of being cut short.
  if (c->size + size > sizeof c->bytes) return 1;
  std::memcpy(c->bytes + c->size, p, size);
  c->size += size;
  return 0;
}

TEST(loadfile_reopens_a_precompiled_chunk_in_binary_mode) {
  kez_State *L = kezL_newstate();
  // The constant holds bytes that text mode would translate on Windows.
  CHECK_EQ(kezL_loadstring(L, "return 'line\\r\\nbreak\\26end'"), KEZ_STATUS_OK);
  static Collected dumped;
  const char comment[] = "#!/usr/bin/kez\n";
  // The comment line goes in first, without its terminating zero, and the size then makes the dump
  // continue right after it. The file thus starts like a script but holds a precompiled chunk from
  // its second line on.
  std::memcpy(dumped.bytes, comment, sizeof comment - 1);
  dumped.size = sizeof comment - 1;
  CHECK_EQ(kez_dump(L, collect, &dumped, 0), 0);
  kez_settop(L, 0);
  const char *name = "auxlib_binary.kzc";
  write_file(name, dumped.bytes, dumped.size);
  CHECK_EQ(load_and_run(L, name), KEZ_STATUS_OK);
  size_t length = 0;
  const char *s = kez_tolstring(L, -1, &length);
  // The string is split because "e" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it. The length is 4 + 2 + 5 + 1 + 3 = 15, and memcmp is used since the exact
  // bytes matter.
  CHECK(s && length == 15 && std::memcmp(s, "line\r\nbreak\x1a" "end", 15) == 0);
  kez_settop(L, 0);
  CHECK(kezL_loadfilex(L, name, "t") != KEZ_STATUS_OK);  // the mode reaches the loader
  kez_settop(L, 0);
  std::remove(name);
  kez_close(L);
}

TEST(loadfile_of_a_missing_file_is_a_file_error) {
  kez_State *L = kezL_newstate();
  kez_pushinteger(L, 1);  // something below, to see that only the message is left
  const char *name = "auxlib_no_such_file.kez";
  // The name must not exist, whatever an earlier run may have left.
  std::remove(name);
  CHECK_EQ(kezL_loadfile(L, name), KEZ_STATUS_FILE_ERROR);
  char expected[256];
  std::snprintf(expected, sizeof expected, "cannot open %s: %s", name, std::strerror(ENOENT));
  CHECK_STREQ(kez_tostring(L, -1), expected);
  CHECK_EQ(kez_gettop(L), 2);
  kez_close(L);
}

#ifndef _WIN32
// A directory opens as a stream here but cannot be read.
TEST(loadfile_of_an_unreadable_stream_is_a_file_error) {
  const char *name = "auxlib_directory";
  mkdir(name, 0700);
  kez_State *L = kezL_newstate();
  CHECK_EQ(kezL_loadfile(L, name), KEZ_STATUS_FILE_ERROR);
  char expected[256];
  std::snprintf(expected, sizeof expected, "cannot read %s: %s", name, std::strerror(EISDIR));
  CHECK_STREQ(kez_tostring(L, -1), expected);
  CHECK_EQ(kez_gettop(L), 1);
  kez_close(L);
  rmdir(name);
}
#endif

TEST(loadfile_reads_standard_input_when_given_no_name) {
  const char *name = "auxlib_stdin.kez";
  write_text_file(name, "# from standard input\nreturn nil .. 'x'");
  // Standard input stays redirected for the rest of the process, so a test added after this one
  // cannot read the real one.
  CHECK(std::freopen(name, "r", stdin) != nullptr);
  kez_State *L = kezL_newstate();
  CHECK_EQ(load_and_run(L, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tostring(L, -1), "stdin:2: attempt to concatenate a nil value");
  kez_close(L);
  std::remove(name);
}

// ---- Positions, names and tracebacks in running scripts ------------------------------------

int traceback_here(kez_State *L) {
  // A missing or nil first argument gives a null message, and the traceback then starts with its
  // heading. Level 1 is the caller of this function, and level 0 would include the function
  // itself.
  kezL_traceback(L, L, kez_tostring(L, 1), static_cast<int>(kezL_optinteger(L, 2, 1)));
  return 1;
}

int where_here(kez_State *L) {
  kezL_where(L, static_cast<int>(kezL_checkinteger(L, 1)));
  return 1;
}

// kezL_error puts the position of level 1 in front of the text, which is the script line that
// called this function.
int fail_here(kez_State *L) { return kezL_error(L, "failed with %d", 7); }

// Runs a chunk named "=test" with the host functions above as globals; returns the status
// and leaves the result or the error message on the top.
int run_script(kez_State *L, const char *source) {
  // The functions are stored again on each run, which simply overwrites the same globals. The
  // table is popped before loading, so only the chunk's result or message is added to the stack.
  const kezL_Reg globals[] = {{"traceback", traceback_here}, {"where", where_here},
                              {"fail", fail_here},           {"check", needs_number},
                              {nullptr, nullptr}};
  kez_pushglobaltable(L);
  kezL_setfuncs(L, globals, 0);
  kez_pop(L, 1);
  int status = kezL_loadbuffer(L, source, std::strlen(source), "=test");
  if (status != KEZ_STATUS_OK) return status;
  return kez_pcall(L, 0, 1, 0);
}

TEST(where_and_error_report_the_calling_line) {
  struct {
    const char *source;
    int status;
    const char *result;
  } const cases[] = {
      {"local a = 1\nreturn where(1)", KEZ_STATUS_OK, "test:2: "},
      {"return where(0)", KEZ_STATUS_OK, ""},  // a host function has no current line
      {"return where(5)", KEZ_STATUS_OK, ""},  // no such level
      {"\n\nfail()", KEZ_STATUS_RUNTIME_ERROR, "test:3: failed with 7"},
      {"check()", KEZ_STATUS_RUNTIME_ERROR,
       "test:1: bad argument #1 to 'check' (number expected, got no value)"},
      {"local t = {m = check}\nt:m()", KEZ_STATUS_RUNTIME_ERROR,
       "test:2: calling 'm' on bad self (number expected, got table)"},
      {"local c = check\nc('x')", KEZ_STATUS_RUNTIME_ERROR,
       "test:2: bad argument #1 to 'c' (number expected, got string)"},
  };
  kez_State *L = kezL_newstate();
  // The name in an argument error is taken from the calling code, so one host function appears as
  // 'check', 'm' or 'c' depending on the call. In t:m() the table itself is argument 1, which is
  // why that row speaks of a bad self.
  for (const auto &c : cases) {
    int status = run_script(L, c.source);
    const char *result = kez_tostring(L, -1);
    CHECK_MSG(status == c.status && result && std::strcmp(result, c.result) == 0,
              "%s: %d \"%s\"", c.source, status, result);
    kez_settop(L, 0);
  }
  kez_close(L);
}

int method_second_argument(kez_State *L) { return kezL_checkinteger(L, 2), 0; }

TEST(method_call_does_not_count_self) {
  kez_State *L = kezL_newstate();
  kez_pushcfunction(L, method_second_argument);
  kez_setglobal(L, "second");
  // The call passes the table as argument 1 and 1.5 as argument 2. The script's author wrote only
  // one argument, so index 2 is reported as #1.
  CHECK_EQ(run_script(L, "local t = {m = second}\nt:m(1.5)"), KEZ_STATUS_RUNTIME_ERROR);
  CHECK_STREQ(kez_tostring(L, -1),
              "test:2: bad argument #1 to 'm' (number has no integer representation)");
  kez_close(L);
}

TEST(traceback_lines) {
  kez_State *L = kezL_newstate();
  // The parentheses keep these calls from being tail calls. Without them the frames of f and of
  // the calling chunk could be replaced, and their lines would be missing from the traceback.
  CHECK_EQ(run_script(L,
                      "local function f()\n"
                      "  return (traceback('oops'))\n"
                      "end\n"
                      "return (f())"),
           KEZ_STATUS_OK);
  CHECK_STREQ(kez_tostring(L, -1),
              "oops\nstack traceback:\n\ttest:2: in local 'f'\n\ttest:4: in main chunk");
  kez_settop(L, 0);
  // Here f calls g without parentheses, so g takes over the frame of f. The name of g is lost with
  // it, which is why it appears by its line of definition and is followed by the tail call mark.
  // Level 0 adds the host function itself as the first entry.
  CHECK_EQ(run_script(L,
                      "local function g() return (traceback(nil, 0)) end\n"
                      "local function f() return g() end\n"
                      "return (f())"),
           KEZ_STATUS_OK);
  CHECK_STREQ(kez_tostring(L, -1),
              "stack traceback:\n\t[C]: in global 'traceback'\n"
              "\ttest:1: in function <test:1>\n\t(...tail calls...)\n"
              "\ttest:3: in main chunk");
  kez_close(L);
}

int count_lines(const char *text) {
  int lines = 0;
  // Entries start with a newline and a tab, and the heading does not, so it is not counted. The
  // "..." that stands for left-out levels has the same start and is counted as a line.
  for (const char *p = text; (p = std::strstr(p, "\n\t")) != nullptr; p += 2) lines++;
  return lines;
}

// With `depth` nested calls of f below the traceback, levels 1 to depth + 2 exist (the
// calls of f and the main chunk).
const char *traceback_at_depth(kez_State *L, int depth) {
  char source[256];
  std::snprintf(source, sizeof source,
                "local function f(n)\n"
                "  if n == 0 then return (traceback()) end\n"
                "  return (f(n - 1))\n"
                "end\n"
                "return (f(%d))",
                depth - 1);
  // Clearing the stack releases the text returned by the previous call, so a caller must finish
  // with one traceback before it asks for the next. The argument is depth - 1 because the call
  // with 0 counts too: a depth of 21 runs f(20) down to f(0), 21 calls, and the main chunk makes
  // 22 entries.
  kez_settop(L, 0);
  return run_script(L, source) == KEZ_STATUS_OK ? kez_tostring(L, -1) : "(failed)";
}

TEST(traceback_elides_the_middle_of_deep_stacks) {
  kez_State *L = kezL_newstate();
  const char *full = traceback_at_depth(L, 21);  // 22 levels: all shown
  CHECK_EQ(count_lines(full), 22);
  CHECK(std::strstr(full, "\n\t...") == nullptr);
  const char *elided = traceback_at_depth(L, 22);  // 23 levels: 10, "...", the last 11
  // Ten entries, the "..." line and eleven more make 22 lines again, with two of the 23 levels
  // left out. A depth of 200 gives the same count, so the line count alone cannot show whether
  // something was dropped; the search for the gap does.
  CHECK_EQ(count_lines(elided), 22);
  const char *gap = std::strstr(elided, "\n\t...");
  CHECK(gap != nullptr);
  if (gap) {
    char head[4096];
    // The precision copies only the text before the gap, so the entries above it can be counted on
    // their own. The five characters skipped below are the newline, the tab and the three dots.
    std::snprintf(head, sizeof head, "%.*s", static_cast<int>(gap - elided), elided);
    CHECK_EQ(count_lines(head), 10);
    CHECK(std::strstr(gap + 5, "in main chunk") != nullptr);
  }
  const char *deep = traceback_at_depth(L, 200);
  CHECK_EQ(count_lines(deep), 22);
  CHECK(std::strstr(deep, "test:5: in main chunk") != nullptr);
  kez_close(L);
}

}  // namespace

HARNESS_MAIN()
