// iolib.cpp - the I/O library: the runtime's buffered streams as "FILE*" userdata handles,
// a current input and output file, and reading by lines, byte counts, whole files and
// numerals.
//
// A handle (kezL_Stream) is closed when its close_function is null; the function it holds
// knows how to close its kind of stream (file, pipe, or a standard stream that refuses).
// Failures of the operating system come back as nil, a message and errno; misuse of a
// handle raises.
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "kez.h"
#include "platform.h"

namespace {

namespace message {
constexpr char CLOSED_FILE[] = "attempt to use a closed file";
constexpr char STANDARD_FILE_CLOSED[] = "standard %s file is closed";
constexpr char CANNOT_CLOSE_STANDARD[] = "cannot close standard file";
constexpr char CANNOT_OPEN[] = "cannot open file '%s' (%s)";
constexpr char INVALID_MODE[] = "invalid mode";
constexpr char INVALID_FORMAT[] = "invalid format";
constexpr char TOO_MANY_ARGUMENTS[] = "too many arguments";
constexpr char OFFSET_RANGE[] = "not an integer in proper range";
constexpr char ALREADY_CLOSED[] = "file is already closed";
}  // namespace message

// Registry keys of the current files; the part after the prefix names them in messages.
constexpr const char *IO_PREFIX = "_IO_";
constexpr const char *IO_INPUT = "_IO_input";
constexpr const char *IO_OUTPUT = "_IO_output";

// Longest numeral the "n" format reads.
constexpr int MAX_NUMERAL_LENGTH = 200;
// Most formats a lines iterator keeps (each is an upvalue, after the three fixed ones).
constexpr int MAX_LINES_FORMATS = 250;
// Size of the blocks in which lines and whole files are read.
constexpr size_t READ_BLOCK = KEZL_BUFFER_SIZE;
constexpr kez_Integer DEFAULT_BUFFER_SIZE = 8192;

int io_close(kez_State *L);
int io_flush(kez_State *L);
int io_input(kez_State *L);
int io_lines(kez_State *L);
int io_open(kez_State *L);
int io_output(kez_State *L);
int io_popen(kez_State *L);
int io_read(kez_State *L);
int io_tmpfile(kez_State *L);
int io_type(kez_State *L);
int io_write(kez_State *L);

int file_close(kez_State *L);
int file_flush(kez_State *L);
int file_lines(kez_State *L);
int file_read(kez_State *L);
int file_seek(kez_State *L);
int file_setvbuf(kez_State *L);
int file_write(kez_State *L);
int file_gc(kez_State *L);
int file_tostring(kez_State *L);

const kezL_Reg io_functions[] = {
    {"close", io_close},
    {"flush", io_flush},
    {"input", io_input},
    {"lines", io_lines},
    {"open", io_open},
    {"output", io_output},
    {"popen", io_popen},
    {"read", io_read},
    {"tmpfile", io_tmpfile},
    {"type", io_type},
    {"write", io_write},
    {nullptr, nullptr},
};

const kezL_Reg handle_methods[] = {
    {"close", file_close},
    {"flush", file_flush},
    {"lines", file_lines},
    {"read", file_read},
    {"seek", file_seek},
    {"setvbuf", file_setvbuf},
    {"write", file_write},
    {"__gc", file_gc},
    {"__tostring", file_tostring},
    {nullptr, nullptr},
};

// ---- Handles ---------------------------------------------------------------------------------

kezL_Stream *to_stream(kez_State *L) {
  return static_cast<kezL_Stream *>(kezL_checkudata(L, 1, KEZ_FILEHANDLE));
}

bool is_closed(const kezL_Stream *stream) { return stream->close_function == nullptr; }

// The stream of the open handle at argument 1.
FILE *to_file(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  if (is_closed(stream)) kezL_error(L, message::CLOSED_FILE);
  return static_cast<FILE *>(stream->file);
}

// Pushes a handle that counts as closed: a failure before its stream is set leaves nothing
// for the finalizer to close.
kezL_Stream *push_closed_handle(kez_State *L) {
  kezL_Stream *stream = static_cast<kezL_Stream *>(kez_newuserdata(L, sizeof(kezL_Stream)));
  stream->close_function = nullptr;
  kezL_setmetatable(L, KEZ_FILEHANDLE);
  return stream;
}

int close_regular_file(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  return kezL_fileresult(L, std::fclose(static_cast<FILE *>(stream->file)) == 0, nullptr);
}

int close_pipe(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  return kezL_execresult(L, kez_platform::close_pipe(static_cast<FILE *>(stream->file)));
}

// A standard stream stays open: closing it puts this function back.
int refuse_close(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  stream->close_function = refuse_close;
  kez_pushnil(L);
  kez_pushstring(L, message::CANNOT_CLOSE_STANDARD);
  return 2;
}

// Pushes a handle for a regular file, not yet opened.
kezL_Stream *push_file_handle(kez_State *L) {
  kezL_Stream *stream = push_closed_handle(L);
  stream->file = nullptr;
  stream->close_function = close_regular_file;
  return stream;
}

// Marks the handle at argument 1 closed and closes its stream, returning the closer's results.
int close_handle(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  kez_CFunction closer = stream->close_function;
  stream->close_function = nullptr;
  return closer(L);
}

// Pushes a handle for the named file, raising when it cannot be opened.
void push_opened_file(kez_State *L, const char *name, const char *mode) {
  kezL_Stream *stream = push_file_handle(L);
  stream->file = kez_platform::open_file(L, name, mode);
  if (stream->file == nullptr)
    kezL_error(L, message::CANNOT_OPEN, name, std::strerror(errno));
}

// A mode is "r", "w" or "a", then at most one '+', then only 'b's.
bool is_valid_mode(const char *mode) {
  if (*mode == '\0' || std::strchr("rwa", *mode) == nullptr) return false;
  mode++;
  if (*mode == '+') mode++;
  return std::strspn(mode, "b") == std::strlen(mode);
}

// Pushes the current file under key and returns its stream, raising when it is closed.
FILE *current_file(kez_State *L, const char *key) {
  kez_getfield(L, KEZ_REGISTRY_INDEX, key);
  kezL_Stream *stream = static_cast<kezL_Stream *>(kez_touserdata(L, -1));
  if (is_closed(stream)) kezL_error(L, message::STANDARD_FILE_CLOSED, key + std::strlen(IO_PREFIX));
  return static_cast<FILE *>(stream->file);
}

// io.input and io.output: a name opens a file, a handle is taken as it is; either becomes
// the current file. Returns the current file.
int set_current_file(kez_State *L, const char *key, const char *mode) {
  if (!kez_isnoneornil(L, 1)) {
    const char *name = kez_tostring(L, 1);
    if (name != nullptr) {
      push_opened_file(L, name, mode);
    } else {
      to_file(L);
      kez_pushvalue(L, 1);
    }
    kez_setfield(L, KEZ_REGISTRY_INDEX, key);
  }
  kez_getfield(L, KEZ_REGISTRY_INDEX, key);
  return 1;
}

// ---- Reading ---------------------------------------------------------------------------------

// The numeral being collected by the "n" format.
struct NumeralReader {
  FILE *stream;
  int current;  // the byte looked at, not yet accepted
  int length;
  char text[MAX_NUMERAL_LENGTH + 1];
};

// Accepts the current byte and reads the next; an overlong numeral is emptied, so that its
// conversion fails.
bool accept(NumeralReader *reader) {
  if (reader->length >= MAX_NUMERAL_LENGTH) {
    reader->text[0] = '\0';
    return false;
  }
  reader->text[reader->length++] = static_cast<char>(reader->current);
  reader->current = std::getc(reader->stream);
  return true;
}

// Accepts the current byte when it is one of the two given.
bool accept_either(NumeralReader *reader, char first, char second) {
  if (reader->current != first && reader->current != second) return false;
  return accept(reader);
}

int accept_digits(NumeralReader *reader, bool hexadecimal) {
  int count = 0;
  while ((hexadecimal ? std::isxdigit(reader->current) : std::isdigit(reader->current)) &&
         accept(reader))
    count++;
  return count;
}

// Collects the longest prefix that can start a numeral and converts it; the first byte that
// does not fit is left in the stream.
bool read_numeral(kez_State *L, FILE *stream) {
  NumeralReader reader;
  reader.stream = stream;
  reader.length = 0;
  char decimal_point = std::localeconv()->decimal_point[0];
  do reader.current = std::getc(stream);
  while (std::isspace(reader.current));
  accept_either(&reader, '-', '+');
  bool hexadecimal = false;
  int digits = 0;
  if (accept_either(&reader, '0', '0')) {
    if (accept_either(&reader, 'x', 'X'))
      hexadecimal = true;
    else
      digits = 1;
  }
  digits += accept_digits(&reader, hexadecimal);
  if (accept_either(&reader, decimal_point, decimal_point)) digits += accept_digits(&reader, hexadecimal);
  if (digits > 0 && (hexadecimal ? accept_either(&reader, 'p', 'P') : accept_either(&reader, 'e', 'E'))) {
    accept_either(&reader, '-', '+');
    accept_digits(&reader, false);
  }
  std::ungetc(reader.current, stream);
  reader.text[reader.length] = '\0';
  if (kez_stringtonumber(L, reader.text) != 0) return true;
  kez_pushnil(L);
  return false;
}

// Pushes "" when a byte is left to read.
bool test_end_of_file(kez_State *L, FILE *stream) {
  int c = std::getc(stream);
  std::ungetc(c, stream);
  kez_pushliteral(L, "");
  return c != EOF;
}

// Pushes the next line, with its '\n' when keep_newline is set. Fails only at the end of the
// file with nothing read.
bool read_line(kez_State *L, FILE *stream, bool keep_newline) {
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  int c;
  do {
    char *area = kezL_prepbuffsize(&buffer, READ_BLOCK);
    size_t count = 0;
    while (count < READ_BLOCK && (c = std::getc(stream)) != EOF && c != '\n')
      area[count++] = static_cast<char>(c);
    kezL_addsize(&buffer, count);
  } while (c != EOF && c != '\n');
  if (keep_newline && c == '\n') kezL_addchar(&buffer, static_cast<char>(c));
  kezL_pushresult(&buffer);
  return c == '\n' || kez_rawlen(L, -1) > 0;
}

void read_all(kez_State *L, FILE *stream) {
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  size_t count;
  do {
    count = std::fread(kezL_prepbuffsize(&buffer, READ_BLOCK), 1, READ_BLOCK, stream);
    kezL_addsize(&buffer, count);
  } while (count == READ_BLOCK);
  kezL_pushresult(&buffer);
}

// Pushes up to count bytes; fails when none was left.
bool read_bytes(kez_State *L, FILE *stream, size_t count) {
  kezL_Buffer buffer;
  kezL_buffinit(L, &buffer);
  size_t read = std::fread(kezL_prepbuffsize(&buffer, count), 1, count, stream);
  kezL_pushresultsize(&buffer, read);
  return read > 0;
}

bool read_format(kez_State *L, FILE *stream, int arg) {
  if (kez_type(L, arg) == KEZ_TYPE_NUMBER) {
    size_t count = static_cast<size_t>(kezL_checkinteger(L, arg));
    return count == 0 ? test_end_of_file(L, stream) : read_bytes(L, stream, count);
  }
  const char *format = kezL_checkstring(L, arg);
  if (*format == '*') format++;  // the old spelling "*l"
  switch (*format) {
    case 'n': return read_numeral(L, stream);
    case 'l': return read_line(L, stream, false);
    case 'L': return read_line(L, stream, true);
    case 'a': read_all(L, stream); return true;
    default: return kezL_argerror(L, arg, message::INVALID_FORMAT);
  }
}

// Reads with the formats from argument `first` on; the value just above them is not a
// format (io.read's current file, or a method's handle counted at 1). Returns the values up
// to the first that failed (as nil), or nil, message and errno after a read error.
int read_formats(kez_State *L, FILE *stream, int first) {
  int format_count = kez_gettop(L) - 1;
  std::clearerr(stream);
  int arg = first;
  bool success;
  if (format_count == 0) {
    success = read_line(L, stream, false);
    arg++;
  } else {
    kezL_checkstack(L, format_count + KEZ_MIN_STACK, message::TOO_MANY_ARGUMENTS);
    success = true;
    for (; format_count-- > 0 && success; arg++) success = read_format(L, stream, arg);
  }
  if (std::ferror(stream)) return kezL_fileresult(L, 0, nullptr);
  if (!success) {
    kez_pop(L, 1);
    kez_pushnil(L);
  }
  return arg - first;
}

// ---- Writing ---------------------------------------------------------------------------------

// Writes the arguments from `first` on; returns the handle left on the top by the caller, or
// nil, message and errno when a write failed.
int write_values(kez_State *L, FILE *stream, int first) {
  int count = kez_gettop(L) - first;
  bool success = true;
  for (int arg = first; count-- > 0; arg++) {
    if (kez_type(L, arg) == KEZ_TYPE_NUMBER) {
      int written = kez_isinteger(L, arg)
                        ? std::fprintf(stream, "%lld", static_cast<long long>(kez_tointeger(L, arg)))
                        : std::fprintf(stream, "%.14g", kez_tonumber(L, arg));
      success = success && written > 0;
    } else {
      size_t length;
      const char *bytes = kezL_checklstring(L, arg, &length);
      success = success && std::fwrite(bytes, 1, length, stream) == length;
    }
  }
  return success ? 1 : kezL_fileresult(L, 0, nullptr);
}

// ---- Lines iterators -------------------------------------------------------------------------

// Upvalues: the handle, the number of formats, whether to close at the end, the formats.
int next_line(kez_State *L) {
  kezL_Stream *stream = static_cast<kezL_Stream *>(kez_touserdata(L, kez_upvalueindex(1)));
  int format_count = static_cast<int>(kez_tointeger(L, kez_upvalueindex(2)));
  if (is_closed(stream)) return kezL_error(L, message::ALREADY_CLOSED);
  kez_settop(L, 1);
  kezL_checkstack(L, format_count, message::TOO_MANY_ARGUMENTS);
  for (int i = 1; i <= format_count; i++) kez_pushvalue(L, kez_upvalueindex(3 + i));
  int count = read_formats(L, static_cast<FILE *>(stream->file), 2);
  if (kez_toboolean(L, -count)) return count;
  if (count > 1) return kezL_error(L, "%s", kez_tostring(L, -count + 1));  // a read error
  if (kez_toboolean(L, kez_upvalueindex(3))) {
    kez_settop(L, 0);
    kez_pushvalue(L, kez_upvalueindex(1));
    close_handle(L);
  }
  return 0;
}

// Pushes an iterator over the handle at 1 with the formats above it.
void push_lines_iterator(kez_State *L, bool close_at_end) {
  int format_count = kez_gettop(L) - 1;
  kezL_argcheck(L, format_count <= MAX_LINES_FORMATS, MAX_LINES_FORMATS + 2, message::TOO_MANY_ARGUMENTS);
  kez_pushinteger(L, format_count);
  kez_pushboolean(L, close_at_end);
  kez_rotate(L, 2, 2);  // handle, count, flag, formats...
  kez_pushcclosure(L, next_line, 3 + format_count);
}

// ---- Library functions -----------------------------------------------------------------------

int io_close(kez_State *L) {
  if (kez_isnone(L, 1)) kez_getfield(L, KEZ_REGISTRY_INDEX, IO_OUTPUT);
  return file_close(L);
}

int io_flush(kez_State *L) {
  return kezL_fileresult(L, std::fflush(current_file(L, IO_OUTPUT)) == 0, nullptr);
}

int io_input(kez_State *L) { return set_current_file(L, IO_INPUT, "r"); }

int io_lines(kez_State *L) {
  if (kez_isnone(L, 1)) kez_pushnil(L);
  bool close_at_end;
  if (kez_isnil(L, 1)) {
    kez_getfield(L, KEZ_REGISTRY_INDEX, IO_INPUT);
    kez_replace(L, 1);
    to_file(L);
    close_at_end = false;
  } else {
    const char *name = kezL_checkstring(L, 1);
    push_opened_file(L, name, "r");
    kez_replace(L, 1);
    close_at_end = true;
  }
  push_lines_iterator(L, close_at_end);
  return 1;
}

int io_open(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  const char *mode = kezL_optstring(L, 2, "r");
  kezL_Stream *stream = push_file_handle(L);
  kezL_argcheck(L, is_valid_mode(mode), 2, message::INVALID_MODE);
  stream->file = kez_platform::open_file(L, name, mode);
  return stream->file == nullptr ? kezL_fileresult(L, 0, name) : 1;
}

int io_output(kez_State *L) { return set_current_file(L, IO_OUTPUT, "w"); }

int io_popen(kez_State *L) {
  const char *command = kezL_checkstring(L, 1);
  const char *mode = kezL_optstring(L, 2, "r");
  kezL_Stream *stream = push_file_handle(L);
  stream->file = kez_platform::open_pipe(L, command, mode);
  stream->close_function = close_pipe;
  return stream->file == nullptr ? kezL_fileresult(L, 0, command) : 1;
}

int io_read(kez_State *L) { return read_formats(L, current_file(L, IO_INPUT), 1); }

int io_tmpfile(kez_State *L) {
  kezL_Stream *stream = push_file_handle(L);
  stream->file = kez_platform::open_temporary_file();
  return stream->file == nullptr ? kezL_fileresult(L, 0, nullptr) : 1;
}

int io_type(kez_State *L) {
  kezL_checkany(L, 1);
  kezL_Stream *stream = static_cast<kezL_Stream *>(kezL_testudata(L, 1, KEZ_FILEHANDLE));
  if (stream == nullptr)
    kez_pushnil(L);
  else
    kez_pushstring(L, is_closed(stream) ? "closed file" : "file");
  return 1;
}

int io_write(kez_State *L) { return write_values(L, current_file(L, IO_OUTPUT), 1); }

// ---- Methods -----------------------------------------------------------------------------------

int file_close(kez_State *L) {
  to_file(L);
  return close_handle(L);
}

int file_flush(kez_State *L) { return kezL_fileresult(L, std::fflush(to_file(L)) == 0, nullptr); }

int file_lines(kez_State *L) {
  to_file(L);
  push_lines_iterator(L, false);
  return 1;
}

int file_read(kez_State *L) { return read_formats(L, to_file(L), 2); }

int file_seek(kez_State *L) {
  static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char *const origin_names[] = {"set", "cur", "end", nullptr};
  FILE *stream = to_file(L);
  int origin = kezL_checkoption(L, 2, "cur", origin_names);
  kez_Integer requested = kezL_optinteger(L, 3, 0);
  long offset = static_cast<long>(requested);
  kezL_argcheck(L, static_cast<kez_Integer>(offset) == requested, 3, message::OFFSET_RANGE);
  if (std::fseek(stream, offset, origins[origin]) != 0) return kezL_fileresult(L, 0, nullptr);
  kez_pushinteger(L, static_cast<kez_Integer>(std::ftell(stream)));
  return 1;
}

int file_setvbuf(kez_State *L) {
  static const int modes[] = {_IONBF, _IOFBF, _IOLBF};
  static const char *const mode_names[] = {"no", "full", "line", nullptr};
  FILE *stream = to_file(L);
  int mode = kezL_checkoption(L, 2, nullptr, mode_names);
  kez_Integer size = kezL_optinteger(L, 3, DEFAULT_BUFFER_SIZE);
  int result = std::setvbuf(stream, nullptr, modes[mode], static_cast<size_t>(size));
  return kezL_fileresult(L, result == 0, nullptr);
}

int file_write(kez_State *L) {
  FILE *stream = to_file(L);
  kez_pushvalue(L, 1);  // the result
  return write_values(L, stream, 2);
}

int file_gc(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  if (!is_closed(stream) && stream->file != nullptr) close_handle(L);  // results ignored
  return 0;
}

int file_tostring(kez_State *L) {
  kezL_Stream *stream = to_stream(L);
  if (is_closed(stream))
    kez_pushliteral(L, "file (closed)");
  else
    kez_pushfstring(L, "file (%p)", stream->file);
  return 1;
}

// ---- Opening -----------------------------------------------------------------------------------

void create_handle_metatable(kez_State *L) {
  kezL_newmetatable(L, KEZ_FILEHANDLE);
  kez_pushvalue(L, -1);
  kez_setfield(L, -2, "__index");
  kezL_setfuncs(L, handle_methods, 0);
  kez_pop(L, 1);
}

// Stores a handle for a standard stream in the library table (and as a current file when
// key is given).
void create_standard_handle(kez_State *L, FILE *file, const char *key, const char *name) {
  kezL_Stream *stream = push_closed_handle(L);
  stream->file = file;
  stream->close_function = refuse_close;
  if (key != nullptr) {
    kez_pushvalue(L, -1);
    kez_setfield(L, KEZ_REGISTRY_INDEX, key);
  }
  kez_setfield(L, -2, name);
}

}  // namespace

extern "C" KEZ_API int kezopen_io(kez_State *L) {
  kezL_newlib(L, io_functions);
  create_handle_metatable(L);
  create_standard_handle(L, stdin, IO_INPUT, "stdin");
  create_standard_handle(L, stdout, IO_OUTPUT, "stdout");
  create_standard_handle(L, stderr, nullptr, "stderr");
  return 1;
}
