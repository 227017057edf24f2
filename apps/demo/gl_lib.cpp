// The `gl` library of the demo's scripts: what a modern drawing loop needs, on the entry
// points that Quib loaded for the window's context.
//
// Objects (buffers, vertex arrays, textures, shaders, programs) are userdata holding the GL
// name; the collector deletes them, so closing a scene's interpreter frees its GL objects.
// An object stays alive while it is bound, and a vertex array keeps the buffers it reads
// from: a script may drop its own references once an object is set up (deleting a buffer
// would otherwise unbind it from the vertex array behind the script's back).
// Number data comes as tables of numbers (converted to the element type asked for, floats by
// default) or as strings of packed bytes. Functions raise script errors (through longjmp):
// no object with a destructor lives on their frames.
#include "demo_libs.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "quib.h"

namespace demo {

namespace {

int gl_createBuffer(kez_State *L);
int gl_createVertexArray(kez_State *L);
int gl_createTexture(kez_State *L);
int gl_createShader(kez_State *L);
int gl_createProgram(kez_State *L);
int gl_bindBuffer(kez_State *L);
int gl_bufferData(kez_State *L);
int gl_bufferSubData(kez_State *L);
int gl_bindVertexArray(kez_State *L);
int gl_vertexAttribPointer(kez_State *L);
int gl_enableVertexAttribArray(kez_State *L);
int gl_disableVertexAttribArray(kez_State *L);
int gl_useProgram(kez_State *L);
int gl_uniformLocation(kez_State *L);
int gl_uniform(kez_State *L);
int gl_uniformInt(kez_State *L);
int gl_uniformMatrix(kez_State *L);
int gl_activeTexture(kez_State *L);
int gl_bindTexture(kez_State *L);
int gl_texImage2D(kez_State *L);
int gl_texParameter(kez_State *L);
int gl_generateMipmap(kez_State *L);
int gl_drawArrays(kez_State *L);
int gl_drawElements(kez_State *L);
int gl_clearColor(kez_State *L);
int gl_clear(kez_State *L);
int gl_viewport(kez_State *L);
int gl_enable(kez_State *L);
int gl_disable(kez_State *L);
int gl_blendFunc(kez_State *L);
int gl_depthFunc(kez_State *L);
int gl_depthMask(kez_State *L);
int gl_cullFace(kez_State *L);
int gl_getError(kez_State *L);
int gl_check(kez_State *L);

const kezL_Reg gl_functions[] = {
    {"createBuffer", gl_createBuffer},
    {"createVertexArray", gl_createVertexArray},
    {"createTexture", gl_createTexture},
    {"createShader", gl_createShader},
    {"createProgram", gl_createProgram},
    {"bindBuffer", gl_bindBuffer},
    {"bufferData", gl_bufferData},
    {"bufferSubData", gl_bufferSubData},
    {"bindVertexArray", gl_bindVertexArray},
    {"vertexAttribPointer", gl_vertexAttribPointer},
    {"enableVertexAttribArray", gl_enableVertexAttribArray},
    {"disableVertexAttribArray", gl_disableVertexAttribArray},
    {"useProgram", gl_useProgram},
    {"uniformLocation", gl_uniformLocation},
    {"uniform", gl_uniform},
    {"uniformInt", gl_uniformInt},
    {"uniformMatrix", gl_uniformMatrix},
    {"activeTexture", gl_activeTexture},
    {"bindTexture", gl_bindTexture},
    {"texImage2D", gl_texImage2D},
    {"texParameter", gl_texParameter},
    {"generateMipmap", gl_generateMipmap},
    {"drawArrays", gl_drawArrays},
    {"drawElements", gl_drawElements},
    {"clearColor", gl_clearColor},
    {"clear", gl_clear},
    {"viewport", gl_viewport},
    {"enable", gl_enable},
    {"disable", gl_disable},
    {"blendFunc", gl_blendFunc},
    {"depthFunc", gl_depthFunc},
    {"depthMask", gl_depthMask},
    {"cullFace", gl_cullFace},
    {"getError", gl_getError},
    {"check", gl_check},
    {nullptr, nullptr},
};

// The fixed texts of the library.
namespace message {
constexpr char ELEMENT_TYPE_EXPECTED[] =
    "gl.FLOAT, INT, UNSIGNED_INT, UNSIGNED_SHORT or UNSIGNED_BYTE expected";
constexpr char TABLE_OR_STRING_EXPECTED[] = "table or string expected";
constexpr char NUMBER_EXPECTED_AT[] = "number expected at index %d";
constexpr char STEP_FAILED[] = "%s failed:\n";  // followed by the driver's log
constexpr char VERTEX_SHADER_COMPILATION[] = "vertex shader compilation";
constexpr char FRAGMENT_SHADER_COMPILATION[] = "fragment shader compilation";
constexpr char SHADER_COMPILATION[] = "shader compilation";
constexpr char PROGRAM_LINK[] = "program link";
constexpr char NO_SHADER[] = "cannot create a shader of type %d";
constexpr char SHADER_EXPECTED[] = "shader expected";
constexpr char ONE_TO_FOUR_VALUES[] = "1 to 4 values expected";
constexpr char MATRIX_SIZE_EXPECTED[] = "4, 9 or 16 numbers expected";
constexpr char POSITIVE_SIZE_EXPECTED[] = "positive size expected";
constexpr char PIXEL_FORMAT_EXPECTED[] = "gl.RGBA, RGB or RED expected";
constexpr char PIXEL_COUNT[] = "%d bytes of pixels expected, got %d";
constexpr char UNKNOWN_ERROR[] = "unknown error";
constexpr char CHECK_FAILED[] = "GL error %s (%s)";
constexpr char CHECK_FAILED_AFTER[] = "GL error %s (%s) after %s";
}  // namespace message

// The enumerants scripts see as gl.NAME.
#define GL_CONSTANTS(X)                                                                    \
  X(COLOR_BUFFER_BIT) X(DEPTH_BUFFER_BIT) X(ARRAY_BUFFER) X(ELEMENT_ARRAY_BUFFER)          \
  X(STATIC_DRAW) X(DYNAMIC_DRAW) X(STREAM_DRAW) X(FLOAT) X(INT) X(UNSIGNED_INT)            \
  X(UNSIGNED_SHORT) X(UNSIGNED_BYTE) X(POINTS) X(LINES) X(LINE_STRIP) X(LINE_LOOP)         \
  X(TRIANGLES) X(TRIANGLE_STRIP) X(TRIANGLE_FAN) X(VERTEX_SHADER) X(FRAGMENT_SHADER)       \
  X(BLEND) X(DEPTH_TEST) X(CULL_FACE) X(PROGRAM_POINT_SIZE) X(ZERO) X(ONE) X(SRC_ALPHA)    \
  X(ONE_MINUS_SRC_ALPHA) X(SRC_COLOR) X(ONE_MINUS_SRC_COLOR) X(DST_ALPHA) X(DST_COLOR)     \
  X(NEVER) X(LESS) X(EQUAL) X(LEQUAL) X(GREATER) X(GEQUAL) X(ALWAYS) X(FRONT) X(BACK)      \
  X(FRONT_AND_BACK) X(TEXTURE_2D) X(TEXTURE0) X(TEXTURE1) X(TEXTURE2) X(TEXTURE3)          \
  X(TEXTURE_MIN_FILTER) X(TEXTURE_MAG_FILTER) X(TEXTURE_WRAP_S) X(TEXTURE_WRAP_T)          \
  X(NEAREST) X(LINEAR) X(LINEAR_MIPMAP_LINEAR) X(NEAREST_MIPMAP_NEAREST) X(REPEAT)         \
  X(CLAMP_TO_EDGE) X(MIRRORED_REPEAT) X(RGBA) X(RGB) X(RED) X(NO_ERROR) X(INVALID_ENUM)    \
  X(INVALID_VALUE) X(INVALID_OPERATION) X(OUT_OF_MEMORY) X(INVALID_FRAMEBUFFER_OPERATION)

struct Constant {
  const char *name;
  GLenum value;
};
#define GL_CONSTANT_ROW(name) {#name, GL_##name},
const Constant gl_constants[] = {GL_CONSTANTS(GL_CONSTANT_ROW)};
#undef GL_CONSTANT_ROW

const Constant gl_error_names[] = {
    {"INVALID_ENUM", GL_INVALID_ENUM},
    {"INVALID_VALUE", GL_INVALID_VALUE},
    {"INVALID_OPERATION", GL_INVALID_OPERATION},
    {"STACK_OVERFLOW", GL_STACK_OVERFLOW},
    {"STACK_UNDERFLOW", GL_STACK_UNDERFLOW},
    {"OUT_OF_MEMORY", GL_OUT_OF_MEMORY},
    {"INVALID_FRAMEBUFFER_OPERATION", GL_INVALID_FRAMEBUFFER_OPERATION},
};

// ---- Objects ---------------------------------------------------------------------------------

struct GlObject {
  GLuint name;
};

struct ObjectKind {
  const char *type_name;
  void (*destroy)(GLuint name);
};

enum Kind { BUFFER, VERTEX_ARRAY, TEXTURE, SHADER, PROGRAM };
const ObjectKind object_kinds[] = {
    {"gl.buffer", [](GLuint n) { glDeleteBuffers(1, &n); }},
    {"gl.vertexArray", [](GLuint n) { glDeleteVertexArrays(1, &n); }},
    {"gl.texture", [](GLuint n) { glDeleteTextures(1, &n); }},
    {"gl.shader", [](GLuint n) { glDeleteShader(n); }},
    {"gl.program", [](GLuint n) { glDeleteProgram(n); }},
};

template <Kind kind>
int collectObject(kez_State *L) {
  GlObject *object = static_cast<GlObject *>(kez_touserdata(L, 1));
  if (object->name != 0) object_kinds[kind].destroy(object->name);
  object->name = 0;
  return 0;
}

template <Kind kind>
int describeObject(kez_State *L) {
  GlObject *object = static_cast<GlObject *>(kez_touserdata(L, 1));
  kez_pushfstring(L, "%s %d", object_kinds[kind].type_name, static_cast<int>(object->name));
  return 1;
}

template <Kind kind>
void registerKind(kez_State *L) {
  kezL_newmetatable(L, object_kinds[kind].type_name);
  kez_pushcfunction(L, collectObject<kind>);
  kez_setfield(L, -2, "__gc");
  kez_pushcfunction(L, describeObject<kind>);
  kez_setfield(L, -2, "__tostring");
  kez_pop(L, 1);
}

// Pushes a new object of the kind with no GL name yet: the name is stored once it exists,
// so an error after this point still leaves the object to the collector.
GlObject *newObject(kez_State *L, Kind kind) {
  GlObject *object = static_cast<GlObject *>(kez_newuserdata(L, sizeof(GlObject)));
  object->name = 0;
  kezL_setmetatable(L, object_kinds[kind].type_name);
  return object;
}

GLuint checkObject(kez_State *L, int arg, Kind kind) {
  return static_cast<GlObject *>(kezL_checkudata(L, arg, object_kinds[kind].type_name))->name;
}

// nil (or nothing) unbinds: name 0.
GLuint optObject(kez_State *L, int arg, Kind kind) {
  return kez_isnoneornil(L, arg) ? 0 : checkObject(L, arg, kind);
}

GLenum checkEnum(kez_State *L, int arg) { return static_cast<GLenum>(kezL_checkinteger(L, arg)); }
GLint checkInt(kez_State *L, int arg) { return static_cast<GLint>(kezL_checkinteger(L, arg)); }
GLfloat checkFloat(kez_State *L, int arg) { return static_cast<GLfloat>(kezL_checknumber(L, arg)); }

// ---- What is bound --------------------------------------------------------------------------------

// The registry table of bound objects: "buffer <target>", "vertex array", "program",
// "texture <unit> <target>", and the number of the "active texture" unit.
const char *const bound_field = "gl.bound";

const char *bufferSlot(char (&slot)[32], GLenum target) {
  std::snprintf(slot, sizeof slot, "buffer 0x%X", target);
  return slot;
}

// Keeps the value at index arg (an object, or nil) in the slot of the bound objects.
void keepBound(kez_State *L, const char *slot, int arg) {
  kez_getfield(L, KEZ_REGISTRY_INDEX, bound_field);
  kez_pushvalue(L, arg);
  kez_setfield(L, -2, slot);
  kez_pop(L, 1);
}

// Keeps the value at index arg in the slot of the bound vertex array's own table, if one is
// bound, so that it lives as long as the vertex array.
void attachToBoundVertexArray(kez_State *L, const char *slot, int arg) {
  kez_getfield(L, KEZ_REGISTRY_INDEX, bound_field);
  if (kez_getfield(L, -1, "vertex array") == KEZ_TYPE_USERDATA) {
    kez_getuservalue(L, -1);
    kez_pushvalue(L, arg);
    kez_setfield(L, -2, slot);
    kez_pop(L, 1);
  }
  kez_pop(L, 2);
}

// ---- Number data -------------------------------------------------------------------------------

struct ElementType {
  GLenum type;
  size_t size;
  void (*store)(void *at, kez_Number value);
};

// Stores a number as the element type. Integer types wrap (through a 64-bit integer), and a
// number beyond that range or not a number becomes 0: converting it directly is undefined.
template <typename T>
void storeAs(void *at, kez_Number value) {
  T converted;
  if constexpr (std::is_floating_point_v<T>) {
    converted = static_cast<T>(value);
  } else {
    bool representable = value >= -9.0e18 && value <= 9.0e18;
    converted = static_cast<T>(representable ? static_cast<long long>(value) : 0);
  }
  std::memcpy(at, &converted, sizeof converted);
}

const ElementType element_types[] = {
    {GL_FLOAT, sizeof(GLfloat), storeAs<GLfloat>},
    {GL_INT, sizeof(GLint), storeAs<GLint>},
    {GL_UNSIGNED_INT, sizeof(GLuint), storeAs<GLuint>},
    {GL_UNSIGNED_SHORT, sizeof(GLushort), storeAs<GLushort>},
    {GL_UNSIGNED_BYTE, sizeof(GLubyte), storeAs<GLubyte>},
};

const ElementType &optElementType(kez_State *L, int arg) {
  GLenum type = static_cast<GLenum>(kezL_optinteger(L, arg, GL_FLOAT));
  for (const ElementType &row : element_types)
    if (row.type == type) return row;
  kezL_argerror(L, arg, message::ELEMENT_TYPE_EXPECTED);
  return element_types[0];
}

struct Bytes {
  const void *data;
  size_t size;
};

// The bytes of argument arg: a string as it is, or a table of numbers converted to the element
// type named by argument type_arg. The converted copy is a userdata left on the stack, so it
// lives until the host function returns.
Bytes checkBytes(kez_State *L, int arg, int type_arg) {
  size_t length = 0;
  if (kez_type(L, arg) == KEZ_TYPE_STRING) {
    const char *text = kez_tolstring(L, arg, &length);
    return {text, length};
  }
  if (kez_type(L, arg) != KEZ_TYPE_TABLE) kezL_argerror(L, arg, message::TABLE_OR_STRING_EXPECTED);
  const ElementType &type = optElementType(L, type_arg);
  size_t count = kez_rawlen(L, arg);
  if (count == 0) return {nullptr, 0};
  unsigned char *copy = static_cast<unsigned char *>(kez_newuserdata(L, count * type.size));
  for (size_t i = 0; i < count; i++) {
    kez_rawgeti(L, arg, static_cast<kez_Integer>(i + 1));
    int is_number = 0;
    kez_Number value = kez_tonumberx(L, -1, &is_number);
    if (!is_number)
      kezL_argerror(L, arg, kez_pushfstring(L, message::NUMBER_EXPECTED_AT, static_cast<int>(i + 1)));
    type.store(copy + i * type.size, value);
    kez_pop(L, 1);
  }
  return {copy, count * type.size};
}

// ---- Creation ---------------------------------------------------------------------------------

int gl_createBuffer(kez_State *L) {
  glGenBuffers(1, &newObject(L, BUFFER)->name);
  return 1;
}

int gl_createVertexArray(kez_State *L) {
  glGenVertexArrays(1, &newObject(L, VERTEX_ARRAY)->name);
  kez_newtable(L);  // the buffers it uses
  kez_setuservalue(L, -2);
  return 1;
}

int gl_createTexture(kez_State *L) {
  glGenTextures(1, &newObject(L, TEXTURE)->name);
  return 1;
}

// Raises "<what> failed:" followed by the info log of the object.
void raiseWithLog(kez_State *L, const char *what, GLuint name,
                  void(APIENTRY *getLength)(GLuint, GLenum, GLint *),
                  void(APIENTRY *getLog)(GLuint, GLsizei, GLsizei *, GLchar *)) {
  GLint length = 0;
  getLength(name, GL_INFO_LOG_LENGTH, &length);
  if (length < 1) length = 1;
  char *log = static_cast<char *>(kez_newuserdata(L, static_cast<size_t>(length)));
  GLsizei written = 0;
  getLog(name, length, &written, log);
  while (written > 0 && (log[written - 1] == '\n' || log[written - 1] == '\0')) written--;
  kezL_where(L, 1);
  kez_pushfstring(L, message::STEP_FAILED, what);
  kez_pushlstring(L, log, static_cast<size_t>(written));
  kez_concat(L, 3);
  kez_error(L);
}

const char *shaderKindName(GLenum type) {
  return type == GL_VERTEX_SHADER     ? message::VERTEX_SHADER_COMPILATION
         : type == GL_FRAGMENT_SHADER ? message::FRAGMENT_SHADER_COMPILATION
                                      : message::SHADER_COMPILATION;
}

int gl_createShader(kez_State *L) {
  GLenum type = checkEnum(L, 1);
  size_t length = 0;
  const char *source = kezL_checklstring(L, 2, &length);
  GlObject *shader = newObject(L, SHADER);
  shader->name = glCreateShader(type);
  if (shader->name == 0) return kezL_error(L, message::NO_SHADER, static_cast<int>(type));
  GLint source_length = static_cast<GLint>(length);
  glShaderSource(shader->name, 1, &source, &source_length);
  glCompileShader(shader->name);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader->name, GL_COMPILE_STATUS, &compiled);
  if (!compiled) raiseWithLog(L, shaderKindName(type), shader->name, glGetShaderiv, glGetShaderInfoLog);
  return 1;
}

// createProgram(shader, ...): links the shaders into a program.
int gl_createProgram(kez_State *L) {
  int count = kez_gettop(L);
  if (count == 0) kezL_argerror(L, 1, message::SHADER_EXPECTED);
  for (int arg = 1; arg <= count; arg++) checkObject(L, arg, SHADER);
  GlObject *program = newObject(L, PROGRAM);
  program->name = glCreateProgram();
  for (int arg = 1; arg <= count; arg++) glAttachShader(program->name, checkObject(L, arg, SHADER));
  glLinkProgram(program->name);
  for (int arg = 1; arg <= count; arg++) glDetachShader(program->name, checkObject(L, arg, SHADER));
  GLint linked = GL_FALSE;
  glGetProgramiv(program->name, GL_LINK_STATUS, &linked);
  if (!linked) raiseWithLog(L, message::PROGRAM_LINK, program->name, glGetProgramiv, glGetProgramInfoLog);
  return 1;
}

// ---- Buffers and vertex arrays --------------------------------------------------------------------

int gl_bindBuffer(kez_State *L) {
  GLenum target = checkEnum(L, 1);
  glBindBuffer(target, optObject(L, 2, BUFFER));
  kez_settop(L, 2);
  char slot[32];
  keepBound(L, bufferSlot(slot, target), 2);
  // The element buffer binding is part of the vertex array's state.
  if (target == GL_ELEMENT_ARRAY_BUFFER) attachToBoundVertexArray(L, "elements", 2);
  return 0;
}

// bufferData(target, data or size in bytes, usage [, element type])
int gl_bufferData(kez_State *L) {
  GLenum target = checkEnum(L, 1);
  GLenum usage = checkEnum(L, 3);
  if (kez_type(L, 2) == KEZ_TYPE_NUMBER) {
    glBufferData(target, static_cast<GLsizeiptr>(kezL_checkinteger(L, 2)), nullptr, usage);
    return 0;
  }
  Bytes bytes = checkBytes(L, 2, 4);
  glBufferData(target, static_cast<GLsizeiptr>(bytes.size), bytes.data, usage);
  return 0;
}

// bufferSubData(target, offset in bytes, data [, element type])
int gl_bufferSubData(kez_State *L) {
  GLenum target = checkEnum(L, 1);
  GLintptr offset = static_cast<GLintptr>(kezL_checkinteger(L, 2));
  Bytes bytes = checkBytes(L, 3, 4);
  if (bytes.size > 0) glBufferSubData(target, offset, static_cast<GLsizeiptr>(bytes.size), bytes.data);
  return 0;
}

int gl_bindVertexArray(kez_State *L) {
  glBindVertexArray(optObject(L, 1, VERTEX_ARRAY));
  kez_settop(L, 1);
  keepBound(L, "vertex array", 1);
  return 0;
}

// vertexAttribPointer(index, size, type, normalized, stride in bytes, offset in bytes)
int gl_vertexAttribPointer(kez_State *L) {
  GLuint index = static_cast<GLuint>(kezL_checkinteger(L, 1));
  GLint size = checkInt(L, 2);
  GLenum type = checkEnum(L, 3);
  GLboolean normalized = kez_toboolean(L, 4) ? GL_TRUE : GL_FALSE;
  GLsizei stride = static_cast<GLsizei>(kezL_optinteger(L, 5, 0));
  intptr_t offset = static_cast<intptr_t>(kezL_optinteger(L, 6, 0));
  glVertexAttribPointer(index, size, type, normalized, stride, reinterpret_cast<const void *>(offset));
  // The attribute reads from the array buffer bound now.
  char slot[32];
  kez_getfield(L, KEZ_REGISTRY_INDEX, bound_field);
  kez_getfield(L, -1, bufferSlot(slot, GL_ARRAY_BUFFER));
  std::snprintf(slot, sizeof slot, "attribute %u", index);
  attachToBoundVertexArray(L, slot, kez_gettop(L));
  return 0;
}

int gl_enableVertexAttribArray(kez_State *L) {
  glEnableVertexAttribArray(static_cast<GLuint>(kezL_checkinteger(L, 1)));
  return 0;
}

int gl_disableVertexAttribArray(kez_State *L) {
  glDisableVertexAttribArray(static_cast<GLuint>(kezL_checkinteger(L, 1)));
  return 0;
}

// ---- Programs and uniforms -------------------------------------------------------------------------

int gl_useProgram(kez_State *L) {
  glUseProgram(optObject(L, 1, PROGRAM));
  kez_settop(L, 1);
  keepBound(L, "program", 1);
  return 0;
}

int gl_uniformLocation(kez_State *L) {
  kez_pushinteger(L, glGetUniformLocation(checkObject(L, 1, PROGRAM), kezL_checkstring(L, 2)));
  return 1;
}

// The count of values after the location: 1 to 4.
int uniformArity(kez_State *L) {
  int count = kez_gettop(L) - 1;
  if (count < 1 || count > 4) kezL_argerror(L, 2, message::ONE_TO_FOUR_VALUES);
  return count;
}

// uniform(location, x [, y [, z [, w]]]): float uniforms of the current program.
int gl_uniform(kez_State *L) {
  GLint location = checkInt(L, 1);
  GLfloat v[4] = {0, 0, 0, 0};
  int count = uniformArity(L);
  for (int i = 0; i < count; i++) v[i] = checkFloat(L, i + 2);
  switch (count) {
    case 1: glUniform1f(location, v[0]); break;
    case 2: glUniform2f(location, v[0], v[1]); break;
    case 3: glUniform3f(location, v[0], v[1], v[2]); break;
    default: glUniform4f(location, v[0], v[1], v[2], v[3]); break;
  }
  return 0;
}

// uniformInt(location, x [, y [, z [, w]]]): integer uniforms (samplers among them).
int gl_uniformInt(kez_State *L) {
  GLint location = checkInt(L, 1);
  GLint v[4] = {0, 0, 0, 0};
  int count = uniformArity(L);
  for (int i = 0; i < count; i++) v[i] = checkInt(L, i + 2);
  switch (count) {
    case 1: glUniform1i(location, v[0]); break;
    case 2: glUniform2i(location, v[0], v[1]); break;
    case 3: glUniform3i(location, v[0], v[1], v[2]); break;
    default: glUniform4i(location, v[0], v[1], v[2], v[3]); break;
  }
  return 0;
}

// uniformMatrix(location, table of 4, 9 or 16 numbers in column order)
int gl_uniformMatrix(kez_State *L) {
  GLint location = checkInt(L, 1);
  kezL_checktype(L, 2, KEZ_TYPE_TABLE);
  size_t count = kez_rawlen(L, 2);
  if (count != 4 && count != 9 && count != 16) kezL_argerror(L, 2, message::MATRIX_SIZE_EXPECTED);
  kez_settop(L, 2);
  kez_pushinteger(L, GL_FLOAT);
  const GLfloat *values = static_cast<const GLfloat *>(checkBytes(L, 2, 3).data);
  switch (count) {
    case 4: glUniformMatrix2fv(location, 1, GL_FALSE, values); break;
    case 9: glUniformMatrix3fv(location, 1, GL_FALSE, values); break;
    default: glUniformMatrix4fv(location, 1, GL_FALSE, values); break;
  }
  return 0;
}

// ---- Textures --------------------------------------------------------------------------------------

int gl_activeTexture(kez_State *L) {
  GLenum unit = checkEnum(L, 1);
  glActiveTexture(unit);
  kez_getfield(L, KEZ_REGISTRY_INDEX, bound_field);
  kez_pushinteger(L, unit);
  kez_setfield(L, -2, "active texture");
  return 0;
}

int gl_bindTexture(kez_State *L) {
  GLenum target = checkEnum(L, 1);
  glBindTexture(target, optObject(L, 2, TEXTURE));
  kez_settop(L, 2);
  kez_getfield(L, KEZ_REGISTRY_INDEX, bound_field);
  kez_getfield(L, -1, "active texture");
  int unit = static_cast<int>(kez_tointegerx(L, -1, nullptr));
  kez_pop(L, 2);
  char slot[48];
  std::snprintf(slot, sizeof slot, "texture 0x%X 0x%X", unit ? unit : GL_TEXTURE0, target);
  keepBound(L, slot, 2);
  return 0;
}

struct PixelFormat {
  GLenum format;
  GLint internal_format;
  size_t channels;
};
const PixelFormat pixel_formats[] = {
    {GL_RGBA, GL_RGBA8, 4},
    {GL_RGB, GL_RGB8, 3},
    {GL_RED, GL_R8, 1},
};

// texImage2D(width, height, pixels [, format]): level 0 of the bound 2D texture from bytes
// (a string, or a table of numbers 0 to 255), rows from the bottom up, gl.RGBA by default.
int gl_texImage2D(kez_State *L) {
  GLsizei width = static_cast<GLsizei>(kezL_checkinteger(L, 1));
  GLsizei height = static_cast<GLsizei>(kezL_checkinteger(L, 2));
  kezL_argcheck(L, width > 0 && height > 0, 1, message::POSITIVE_SIZE_EXPECTED);
  GLenum format = static_cast<GLenum>(kezL_optinteger(L, 4, GL_RGBA));
  const PixelFormat *pixel_format = nullptr;
  for (const PixelFormat &row : pixel_formats)
    if (row.format == format) pixel_format = &row;
  if (!pixel_format) kezL_argerror(L, 4, message::PIXEL_FORMAT_EXPECTED);
  kez_pushinteger(L, GL_UNSIGNED_BYTE);
  Bytes bytes = checkBytes(L, 3, kez_gettop(L));
  size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * pixel_format->channels;
  if (bytes.size != expected)
    kezL_argerror(L, 3, kez_pushfstring(L, message::PIXEL_COUNT,
                                       static_cast<int>(expected), static_cast<int>(bytes.size)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, pixel_format->internal_format, width, height, 0, format,
               GL_UNSIGNED_BYTE, bytes.data);
  return 0;
}

int gl_texParameter(kez_State *L) {
  glTexParameteri(checkEnum(L, 1), checkEnum(L, 2), checkInt(L, 3));
  return 0;
}

int gl_generateMipmap(kez_State *L) {
  glGenerateMipmap(checkEnum(L, 1));
  return 0;
}

// ---- Drawing and state -----------------------------------------------------------------------------

int gl_drawArrays(kez_State *L) {
  glDrawArrays(checkEnum(L, 1), checkInt(L, 2), static_cast<GLsizei>(kezL_checkinteger(L, 3)));
  return 0;
}

// drawElements(mode, count, index type, offset in bytes into the element buffer)
int gl_drawElements(kez_State *L) {
  intptr_t offset = static_cast<intptr_t>(kezL_optinteger(L, 4, 0));
  glDrawElements(checkEnum(L, 1), static_cast<GLsizei>(kezL_checkinteger(L, 2)), checkEnum(L, 3),
                 reinterpret_cast<const void *>(offset));
  return 0;
}

int gl_clearColor(kez_State *L) {
  glClearColor(checkFloat(L, 1), checkFloat(L, 2), checkFloat(L, 3),
               static_cast<GLfloat>(kezL_optnumber(L, 4, 1.0)));
  return 0;
}

int gl_clear(kez_State *L) {
  glClear(static_cast<GLbitfield>(kezL_checkinteger(L, 1)));
  return 0;
}

int gl_viewport(kez_State *L) {
  glViewport(checkInt(L, 1), checkInt(L, 2), static_cast<GLsizei>(kezL_checkinteger(L, 3)),
             static_cast<GLsizei>(kezL_checkinteger(L, 4)));
  return 0;
}

int gl_enable(kez_State *L) {
  glEnable(checkEnum(L, 1));
  return 0;
}

int gl_disable(kez_State *L) {
  glDisable(checkEnum(L, 1));
  return 0;
}

int gl_blendFunc(kez_State *L) {
  glBlendFunc(checkEnum(L, 1), checkEnum(L, 2));
  return 0;
}

int gl_depthFunc(kez_State *L) {
  glDepthFunc(checkEnum(L, 1));
  return 0;
}

int gl_depthMask(kez_State *L) {
  glDepthMask(kez_toboolean(L, 1) ? GL_TRUE : GL_FALSE);
  return 0;
}

int gl_cullFace(kez_State *L) {
  glCullFace(checkEnum(L, 1));
  return 0;
}

const char *errorName(GLenum code) {
  for (const Constant &row : gl_error_names)
    if (row.value == code) return row.name;
  return message::UNKNOWN_ERROR;
}

// getError(): the code of the oldest recorded error and its name, or 0 and "NO_ERROR".
int gl_getError(kez_State *L) {
  GLenum code = glGetError();
  kez_pushinteger(L, code);
  kez_pushstring(L, code == GL_NO_ERROR ? "NO_ERROR" : errorName(code));
  return 2;
}

// check([what]): raises "GL error NAME (0xCODE)" (after what, when given) if an error was
// recorded, and clears the recorded errors.
int gl_check(kez_State *L) {
  GLenum first = glGetError();
  if (first == GL_NO_ERROR) return 0;
  // A lost context reports an error forever: the loop is bounded.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++) {
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(first));
  if (kez_isnoneornil(L, 1)) return kezL_error(L, message::CHECK_FAILED, errorName(first), code);
  return kezL_error(L, message::CHECK_FAILED_AFTER, errorName(first), code, kezL_checkstring(L, 1));
}

}  // namespace

int openGlLibrary(kez_State *L) {
  registerKind<BUFFER>(L);
  registerKind<VERTEX_ARRAY>(L);
  registerKind<TEXTURE>(L);
  registerKind<SHADER>(L);
  registerKind<PROGRAM>(L);
  kez_newtable(L);
  kez_setfield(L, KEZ_REGISTRY_INDEX, bound_field);
  kezL_newlib(L, gl_functions);
  for (const Constant &constant : gl_constants) {
    kez_pushinteger(L, constant.value);
    kez_setfield(L, -2, constant.name);
  }
  return 1;
}

}  // namespace demo
