// platform.cpp - the operating-system calls of the standard libraries (see platform.h): the
// Windows half with UTF-16 names, the 64-bit time functions and the Windows loader, and the
// POSIX half with dlopen and /proc/self/exe.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace kez_platform {

#ifdef _WIN32

namespace {

// The fixed texts of the Windows part: when the system gives no text of its own.
namespace message {
constexpr char SYSTEM_ERROR[] = "system error %d\n";
}  // namespace message

// Longest path GetModuleFileName is asked for; a result that fills it may be cut short.
constexpr DWORD MODULE_PATH_SIZE = 261;
// Room for a system error text.
constexpr DWORD ERROR_TEXT_SIZE = 128;
// Digits of a 32-bit number, and the names tried for a temporary file before giving up.
constexpr int TEMPORARY_NUMBER_SIZE = 10;
constexpr int TEMPORARY_FILE_ATTEMPTS = 100;

// Pushes a userdata holding the UTF-16 form of a UTF-8 text and returns it; returns null and
// pushes nothing when the text is not valid UTF-8.
const wchar_t *push_wide(kez_State *L, const char *utf8) {
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (count == 0) return nullptr;
  wchar_t *wide = static_cast<wchar_t *>(kez_newuserdata(L, sizeof(wchar_t) * count));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, count);
  return wide;
}

// Pops the scratch values of a wide call, keeping the errno that call left.
void pop_keeping_errno(kez_State *L, int count) {
  int error_number = errno;
  kez_pop(L, count);
  errno = error_number;
}

// Runs wide_call with the UTF-16 forms of both texts when both are valid UTF-8, else
// narrow_call with the texts as they are.
template <typename WideCall, typename NarrowCall>
auto with_wide_pair(kez_State *L, const char *first, const char *second, WideCall wide_call,
                    NarrowCall narrow_call) {
  const wchar_t *wide_first = push_wide(L, first);
  if (wide_first == nullptr) return narrow_call();
  const wchar_t *wide_second = push_wide(L, second);
  if (wide_second == nullptr) {
    kez_pop(L, 1);
    return narrow_call();
  }
  auto result = wide_call(wide_first, wide_second);
  pop_keeping_errno(L, 2);
  return result;
}

template <typename WideCall, typename NarrowCall>
auto with_wide(kez_State *L, const char *text, WideCall wide_call, NarrowCall narrow_call) {
  const wchar_t *wide = push_wide(L, text);
  if (wide == nullptr) return narrow_call();
  auto result = wide_call(wide);
  pop_keeping_errno(L, 1);
  return result;
}

// Pushes a UTF-16 text as UTF-8.
void push_utf8(kez_State *L, const wchar_t *wide, int wide_length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, nullptr, 0, nullptr, nullptr);
  kezL_Buffer buffer;
  char *area = kezL_buffinitsize(L, &buffer, static_cast<size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, area, size, nullptr, nullptr);
  kezL_pushresultsize(&buffer, static_cast<size_t>(size));
}

}  // namespace

FILE *open_file(kez_State *L, const char *name, const char *mode) {
  return with_wide_pair(
      L, name, mode, [](const wchar_t *n, const wchar_t *m) { return _wfopen(n, m); },
      [=] { return std::fopen(name, mode); });
}

FILE *reopen_file(kez_State *L, const char *name, const char *mode, FILE *stream) {
  return with_wide_pair(
      L, name, mode, [=](const wchar_t *n, const wchar_t *m) { return _wfreopen(n, m, stream); },
      [=] { return std::freopen(name, mode, stream); });
}

int remove_file(kez_State *L, const char *name) {
  return with_wide(L, name, [](const wchar_t *n) { return _wremove(n); },
                   [=] { return std::remove(name); });
}

int rename_file(kez_State *L, const char *from, const char *to) {
  return with_wide_pair(
      L, from, to, [](const wchar_t *f, const wchar_t *t) { return _wrename(f, t); },
      [=] { return std::rename(from, to); });
}

FILE *open_pipe(kez_State *L, const char *command, const char *mode) {
  return with_wide_pair(
      L, command, mode, [](const wchar_t *c, const wchar_t *m) { return _wpopen(c, m); },
      [=] { return _popen(command, mode); });
}

int close_pipe(FILE *pipe) { return _pclose(pipe); }

int run_command(kez_State *L, const char *command) {
  if (command == nullptr) return std::system(nullptr);
  return with_wide(L, command, [](const wchar_t *c) { return _wsystem(c); },
                   [=] { return std::system(command); });
}

void push_environment(kez_State *L, const char *name) {
  const wchar_t *wide_name = push_wide(L, name);
  if (wide_name == nullptr) {
    kez_pushstring(L, std::getenv(name));  // a null value pushes nil
    return;
  }
  const wchar_t *value = _wgetenv(wide_name);
  kez_pop(L, 1);
  if (value == nullptr)
    kez_pushnil(L);
  else
    push_utf8(L, value, static_cast<int>(wcslen(value)));
}

// The runtime's tmpfile puts its file in the root of the current drive, where a user may not
// write, under names that programs running at the same moment can both pick ("Permission
// denied" for the later one). The file goes to the user's temporary directory instead, named
// after the process and a count, created only if it is new and deleted when closed.
FILE *open_temporary_file() {
  static LONG files_made = 0;
  // The directory (with its final separator), "kez", two numbers, "-", ".tmp" and the end.
  wchar_t name[MAX_PATH + 3 + 2 * TEMPORARY_NUMBER_SIZE + 1 + 4 + 1];
  DWORD directory_length = GetTempPathW(MAX_PATH + 1, name);
  if (directory_length == 0 || directory_length > MAX_PATH) {
    errno = ENOENT;
    return nullptr;
  }
  for (int attempt = 0; attempt < TEMPORARY_FILE_ATTEMPTS; attempt++) {
    wchar_t *end = name + directory_length;
    wcscpy(end, L"kez");
    _ultow(GetCurrentProcessId(), end + 3, 10);
    end += wcslen(end);
    *end++ = L'-';
    _ultow(static_cast<unsigned long>(InterlockedIncrement(&files_made)), end, 10);
    wcscat(end, L".tmp");
    int descriptor = _wopen(name, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                            _S_IREAD | _S_IWRITE);
    if (descriptor == -1) {
      if (errno == EEXIST) continue;  // left behind by an earlier process with the same id
      return nullptr;
    }
    FILE *file = _fdopen(descriptor, "w+b");
    if (file == nullptr) {
      int error_number = errno;
      _close(descriptor);
      errno = error_number;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

bool temporary_name(char (&buffer)[temporary_name_size]) {
  static_assert(temporary_name_size >= L_tmpnam, "room for tmpnam's names");
  return std::tmpnam(buffer) != nullptr;
}

Time current_time() { return _time64(nullptr); }

Time make_time(std::tm *fields) { return _mktime64(fields); }

bool local_time(Time t, std::tm *out) {
  __time64_t value = t;
  std::tm *fields = _localtime64(&value);
  if (fields == nullptr) return false;
  *out = *fields;
  return true;
}

bool utc_time(Time t, std::tm *out) {
  __time64_t value = t;
  std::tm *fields = _gmtime64(&value);
  if (fields == nullptr) return false;
  *out = *fields;
  return true;
}

void *load_library(kez_State *L, const char *path) {
  HMODULE library = with_wide(L, path, [](const wchar_t *p) { return LoadLibraryExW(p, nullptr, 0); },
                              [=] { return LoadLibraryExA(path, nullptr, 0); });
  return reinterpret_cast<void *>(library);
}

kez_CFunction find_symbol(void *library, const char *name) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  // Through a generic function pointer: the entry point has the type of a host function.
  return reinterpret_cast<kez_CFunction>(reinterpret_cast<void (*)(void)>(symbol));
}

void free_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

void push_library_error(kez_State *L) {
  DWORD code = GetLastError();
  char text[ERROR_TEXT_SIZE];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, sizeof text, nullptr);
  if (length > 0)
    kez_pushlstring(L, text, length);
  else
    kez_pushfstring(L, message::SYSTEM_ERROR, static_cast<int>(code));
}

bool push_executable_directory(kez_State *L) {
  wchar_t path[MODULE_PATH_SIZE];
  DWORD length = GetModuleFileNameW(nullptr, path, MODULE_PATH_SIZE);
  if (length == 0 || length == MODULE_PATH_SIZE) return false;
  const wchar_t *last_separator = wcsrchr(path, L'\\');
  if (last_separator == nullptr) return false;
  push_utf8(L, path, static_cast<int>(last_separator - path));
  return true;
}

#else  // POSIX

namespace {

// The fixed texts of the POSIX part: when the system gives no text of its own.
namespace message {
constexpr char UNKNOWN_LIBRARY_ERROR[] = "unknown dynamic library error";
}  // namespace message

// Longest executable path read from /proc; a result that fills it may be cut short.
constexpr size_t EXECUTABLE_PATH_SIZE = 4096;

// The exit status of a wait status; a command killed by a signal reports 128 plus the
// signal number, as shells do.
int exit_status(int wait_status) {
  if (wait_status == -1) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return wait_status;
}

}  // namespace

FILE *open_file(kez_State *, const char *name, const char *mode) { return std::fopen(name, mode); }

FILE *reopen_file(kez_State *, const char *name, const char *mode, FILE *stream) {
  return std::freopen(name, mode, stream);
}

int remove_file(kez_State *, const char *name) { return std::remove(name); }

int rename_file(kez_State *, const char *from, const char *to) { return std::rename(from, to); }

FILE *open_pipe(kez_State *, const char *command, const char *mode) { return popen(command, mode); }

int close_pipe(FILE *pipe) { return exit_status(pclose(pipe)); }

int run_command(kez_State *, const char *command) {
  if (command == nullptr) return std::system(nullptr);
  return exit_status(std::system(command));
}

void push_environment(kez_State *L, const char *name) { kez_pushstring(L, std::getenv(name)); }

FILE *open_temporary_file() { return std::tmpfile(); }

// mkstemp rather than tmpnam: the name is taken by creating the file, so no other process
// can slip in between.
bool temporary_name(char (&buffer)[temporary_name_size]) {
  std::strcpy(buffer, "/tmp/kez_XXXXXX");
  int descriptor = mkstemp(buffer);
  if (descriptor == -1) return false;
  close(descriptor);
  return true;
}

Time current_time() { return std::time(nullptr); }

Time make_time(std::tm *fields) { return std::mktime(fields); }

bool local_time(Time t, std::tm *out) {
  std::time_t value = t;
  return localtime_r(&value, out) != nullptr;
}

bool utc_time(Time t, std::tm *out) {
  std::time_t value = t;
  return gmtime_r(&value, out) != nullptr;
}

void *load_library(kez_State *, const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

kez_CFunction find_symbol(void *library, const char *name) {
  return reinterpret_cast<kez_CFunction>(dlsym(library, name));
}

void free_library(void *library) { dlclose(library); }

void push_library_error(kez_State *L) {
  const char *text = dlerror();
  kez_pushstring(L, text != nullptr ? text : message::UNKNOWN_LIBRARY_ERROR);
}

bool push_executable_directory(kez_State *L) {
  char path[EXECUTABLE_PATH_SIZE];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return false;
  path[length] = '\0';
  const char *last_separator = std::strrchr(path, '/');
  if (last_separator == nullptr) return false;
  kez_pushlstring(L, path, static_cast<size_t>(last_separator - path));
  return true;
}

#endif

}  // namespace kez_platform
