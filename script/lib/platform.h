// platform.h - what the standard libraries need from the operating system beyond the C
// runtime's portable calls: file names and commands in UTF-8, 64-bit times, dynamic
// libraries, the running executable's directory and the package library's defaults.
//
// Windows (zorp32.dll): names and commands are UTF-8 and reach the runtime's wide-character
// calls (_wfopen, _wsystem, ...) as UTF-16; a text that is not valid UTF-8 goes to the narrow
// call unchanged, so names in the ANSI code page keep working. Libraries are loaded with
// LoadLibraryEx. Elsewhere (the native build) every call is the C runtime's or POSIX's own,
// and libraries are loaded with dlopen.
//
// The push_ functions leave their result on the state's stack; the others use the state only
// for scratch space (a userdata popped before they return). None raises except when such an
// allocation fails, and each keeps the errno of the call it wraps.
#ifndef ZORP_KEZ_LIB_PLATFORM_H
#define ZORP_KEZ_LIB_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "kez.h"

namespace kez_platform {

// ---- Configuration of the package library ---------------------------------------------------

#ifdef _WIN32
constexpr char directory_separator = '\\';
constexpr const char *default_path =
    "!\\kez\\?.kez;!\\kez\\?\\init.kez;!\\?.kez;!\\?\\init.kez;"
    "!\\..\\share\\kez\\5.3\\?.kez;!\\..\\share\\kez\\5.3\\?\\init.kez;.\\?.kez;.\\?\\init.kez";
constexpr const char *default_cpath = "!\\?.dll;!\\..\\lib\\kez\\5.3\\?.dll;!\\loadall.dll;.\\?.dll";
#else
constexpr char directory_separator = '/';
constexpr const char *default_path =
    "/usr/local/share/kez/5.3/?.kez;/usr/local/share/kez/5.3/?/init.kez;"
    "/usr/local/lib/kez/5.3/?.kez;/usr/local/lib/kez/5.3/?/init.kez;"
    "!/../share/kez/5.3/?.kez;!/../share/kez/5.3/?/init.kez;./?.kez;./?/init.kez";
constexpr const char *default_cpath =
    "/usr/local/lib/kez/5.3/?.so;/usr/local/lib/kez/5.3/loadall.so;!/../lib/kez/5.3/?.so;./?.so";
#endif

// ---- Files, commands, environment -----------------------------------------------------------

FILE *open_file(kez_State *L, const char *name, const char *mode);
FILE *reopen_file(kez_State *L, const char *name, const char *mode, FILE *stream);
int remove_file(kez_State *L, const char *name);
int rename_file(kez_State *L, const char *from, const char *to);
FILE *open_pipe(kez_State *L, const char *command, const char *mode);
// The command's exit status, or -1 (errno set) when the pipe could not be closed.
int close_pipe(FILE *pipe);
// The command's exit status, or -1 (errno set) when it could not be run; with a null command,
// non-zero when a command processor exists.
int run_command(kez_State *L, const char *command);
// Pushes the value of an environment variable, or nil when it is not set.
void push_environment(kez_State *L, const char *name);
// A new temporary file, open for update in binary mode and removed when it is closed; null
// (errno set) when none could be made.
FILE *open_temporary_file();
// Stores a name for a temporary file in buffer; false when none could be made.
constexpr size_t temporary_name_size = 64;
bool temporary_name(char (&buffer)[temporary_name_size]);

// ---- Time -------------------------------------------------------------------------------------

// Seconds since 1970 in 64 bits on every build, so dates after 2038 work with the Windows
// runtime too.
using Time = int64_t;
Time current_time();
// mktime: normalises the fields; -1 when the result cannot be represented.
Time make_time(std::tm *fields);
// false when the runtime cannot break the time down.
bool local_time(Time t, std::tm *out);
bool utc_time(Time t, std::tm *out);

// ---- Dynamic libraries and the executable -----------------------------------------------------

// A handle, or null on failure (then push_library_error describes it).
void *load_library(kez_State *L, const char *path);
kez_CFunction find_symbol(void *library, const char *name);
void free_library(void *library);
// Pushes the text of the last failed library operation.
void push_library_error(kez_State *L);
// Pushes the directory of the running executable (without a final separator); false when
// it cannot be found.
bool push_executable_directory(kez_State *L);

}  // namespace kez_platform

#endif  // ZORP_KEZ_LIB_PLATFORM_H
