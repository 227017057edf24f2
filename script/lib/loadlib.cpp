// loadlib.cpp - the package library: `require` and the searchers it asks in turn (the preload
// table, script files on package.path, dynamic libraries on package.cpath, and the root of a
// dotted name in a dynamic library), the search paths with their environment variables, and
// package.loadlib and package.searchpath.
//
// Every dynamic library loaded is recorded in a registry table keyed by the address of
// LOADED_LIBRARIES, which no script can name; its finalizer releases the libraries, last
// loaded first, when the state closes, after every value that might still call into them.
#include <cstdio>
#include <cstring>

#include "kez.h"
#include "platform.h"

namespace {

namespace message {
constexpr char SEARCHERS_NOT_TABLE[] = "'package.searchers' must be a table";
constexpr char MODULE_NOT_FOUND[] = "module '%s' not found:%s";
constexpr char NO_PRELOAD_FIELD[] = "\n\tno field package.preload['%s']";
constexpr char NO_FILE[] = "\n\tno file '%s'";
constexpr char PATH_NOT_STRING[] = "'package.%s' must be a string";
constexpr char ERROR_LOADING[] = "error loading module '%s' from file '%s':\n\t%s";
constexpr char NO_MODULE_IN_FILE[] = "\n\tno module '%s' in file '%s'";
constexpr char NO_EXECUTABLE_PATH[] = "unable to get ModuleFileName";
}  // namespace message

constexpr const char *LOADED_TABLE = "_LOADED";
constexpr const char *PRELOAD_TABLE = "_PRELOAD";
constexpr const char *NO_ENVIRONMENT_FLAG = "KEZ_NOENV";
constexpr const char *OPEN_FUNCTION_FORMAT = "kezopen_%s";

// The configuration characters, published one per line in package.config.
constexpr char TEMPLATE_SEPARATOR = ';';
constexpr char SUBSTITUTION_MARK = '?';
constexpr char EXECUTABLE_MARK = '!';
constexpr char IGNORE_MARK = '-';
constexpr char DIRECTORY_SEPARATOR[] = {kez_platform::directory_separator, '\0'};
constexpr char CONFIGURATION[] = {kez_platform::directory_separator, '\n', TEMPLATE_SEPARATOR, '\n',
                                  SUBSTITUTION_MARK, '\n', EXECUTABLE_MARK, '\n',
                                  IGNORE_MARK, '\n', '\0'};
// Stands for the default path while ";;" in an environment value is expanded.
constexpr const char *DEFAULT_PATH_MARK = "\1";

// Its address is the registry key of the loaded-libraries table.
const int LOADED_LIBRARIES = 0;

enum Lookup { LOOKUP_OK = 0, LOOKUP_LIBRARY_FAILED = 1, LOOKUP_SYMBOL_MISSING = 2 };

int package_loadlib(kez_State *L);
int package_searchpath(kez_State *L);
int package_require(kez_State *L);

// The last five names only reserve their slots: the opener stores the real values.
const kezL_Reg package_functions[] = {
    {"loadlib", package_loadlib},
    {"searchpath", package_searchpath},
    {"preload", nullptr},
    {"cpath", nullptr},
    {"path", nullptr},
    {"searchers", nullptr},
    {"loaded", nullptr},
    {nullptr, nullptr},
};

const kezL_Reg global_functions[] = {
    {"require", package_require},
    {nullptr, nullptr},
};

// ---- Dynamic libraries -------------------------------------------------------------------------

// Finalizer of the loaded-libraries table: releases the handles in reverse load order.
int release_libraries(kez_State *L) {
  for (kez_Integer i = static_cast<kez_Integer>(kez_rawlen(L, 1)); i >= 1; i--) {
    kez_rawgeti(L, 1, i);
    kez_platform::free_library(kez_touserdata(L, -1));
    kez_pop(L, 1);
  }
  return 0;
}

void *find_loaded_library(kez_State *L, const char *path) {
  kez_rawgetp(L, KEZ_REGISTRY_INDEX, &LOADED_LIBRARIES);
  kez_getfield(L, -1, path);
  void *library = kez_touserdata(L, -1);
  kez_pop(L, 2);
  return library;
}

// Records the library under its path and at the next position of the load order.
void record_library(kez_State *L, const char *path, void *library) {
  kez_rawgetp(L, KEZ_REGISTRY_INDEX, &LOADED_LIBRARIES);
  kez_pushlightuserdata(L, library);
  kez_pushvalue(L, -1);
  kez_setfield(L, -3, path);
  kez_rawseti(L, -2, static_cast<kez_Integer>(kez_rawlen(L, -2)) + 1);
  kez_pop(L, 1);
}

// Pushes the host function `symbol` of the library at path (loading it once), or true for
// the symbol "*" (load only); on failure pushes the system's text.
Lookup look_for_function(kez_State *L, const char *path, const char *symbol) {
  void *library = find_loaded_library(L, path);
  if (library == nullptr) {
    library = kez_platform::load_library(L, path);
    if (library == nullptr) {
      kez_platform::push_library_error(L);
      return LOOKUP_LIBRARY_FAILED;
    }
    record_library(L, path, library);
  }
  if (*symbol == '*') {
    kez_pushboolean(L, 1);
    return LOOKUP_OK;
  }
  kez_CFunction function = kez_platform::find_symbol(library, symbol);
  if (function == nullptr) {
    kez_platform::push_library_error(L);
    return LOOKUP_SYMBOL_MISSING;
  }
  kez_pushcfunction(L, function);
  return LOOKUP_OK;
}

// Pushes the open function of module_name in the library file: "kezopen_" and the name with
// '_' for '.'; for "a-b", kezopen_a when the library has it, else kezopen_b.
Lookup load_open_function(kez_State *L, const char *file_name, const char *module_name) {
  const char *name = kezL_gsub(L, module_name, ".", "_");
  const char *mark = std::strchr(name, IGNORE_MARK);
  if (mark != nullptr) {
    const char *before = kez_pushlstring(L, name, static_cast<size_t>(mark - name));
    Lookup outcome = look_for_function(L, file_name, kez_pushfstring(L, OPEN_FUNCTION_FORMAT, before));
    if (outcome != LOOKUP_SYMBOL_MISSING) return outcome;
    name = mark + 1;
  }
  return look_for_function(L, file_name, kez_pushfstring(L, OPEN_FUNCTION_FORMAT, name));
}

// ---- Search paths ------------------------------------------------------------------------------

bool is_readable(kez_State *L, const char *file_name) {
  FILE *file = kez_platform::open_file(L, file_name, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Pushes the next non-empty template of the path and returns the text after it, or returns
// null at the end of the path.
const char *push_next_template(kez_State *L, const char *path) {
  while (*path == TEMPLATE_SEPARATOR) path++;
  if (*path == '\0') return nullptr;
  const char *end = std::strchr(path, TEMPLATE_SEPARATOR);
  if (end == nullptr) end = path + std::strlen(path);
  kez_pushlstring(L, path, static_cast<size_t>(end - path));
  return end;
}

// Returns the first readable file that a template of path gives for name (left on the top),
// or null with the list of the names tried on the top.
const char *search_path(kez_State *L, const char *name, const char *path, const char *separator,
                        const char *directory_separator) {
  kezL_Buffer tried;
  kezL_buffinit(L, &tried);
  if (*separator != '\0') name = kezL_gsub(L, name, separator, directory_separator);
  const char substitution_mark[] = {SUBSTITUTION_MARK, '\0'};
  while ((path = push_next_template(L, path)) != nullptr) {
    const char *file_name = kezL_gsub(L, kez_tostring(L, -1), substitution_mark, name);
    kez_remove(L, -2);  // the template
    if (is_readable(L, file_name)) return file_name;
    kez_pushfstring(L, message::NO_FILE, file_name);
    kez_remove(L, -2);  // the file name
    kezL_addvalue(&tried);
  }
  kezL_pushresult(&tried);
  return nullptr;
}

// Searches package.<field> (a string) for name.
const char *find_file(kez_State *L, const char *name, const char *field) {
  kez_getfield(L, kez_upvalueindex(1), field);
  const char *path = kez_tostring(L, -1);
  if (path == nullptr) kezL_error(L, message::PATH_NOT_STRING, field);
  return search_path(L, name, path, ".", DIRECTORY_SEPARATOR);
}

// A searcher's answer once a file was found: the loader on the top and the file name, or the
// loading error raised.
int loader_found(kez_State *L, bool loaded, const char *file_name) {
  if (!loaded)
    return kezL_error(L, message::ERROR_LOADING, kez_tostring(L, 1), file_name, kez_tostring(L, -1));
  kez_pushstring(L, file_name);
  return 2;
}

// ---- Searchers ---------------------------------------------------------------------------------

int search_preload(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  kez_getfield(L, KEZ_REGISTRY_INDEX, PRELOAD_TABLE);
  if (kez_getfield(L, -1, name) == KEZ_TYPE_NIL) kez_pushfstring(L, message::NO_PRELOAD_FIELD, name);
  return 1;
}

int search_script(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  const char *file_name = find_file(L, name, "path");
  if (file_name == nullptr) return 1;  // the names tried
  return loader_found(L, kezL_loadfilex(L, file_name, nullptr) == KEZ_STATUS_OK, file_name);
}

int search_library(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  const char *file_name = find_file(L, name, "cpath");
  if (file_name == nullptr) return 1;
  return loader_found(L, load_open_function(L, file_name, name) == LOOKUP_OK, file_name);
}

// "a.b.c" in the library of "a", through its function kezopen_a_b_c.
int search_library_root(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr) return 0;
  kez_pushlstring(L, name, static_cast<size_t>(dot - name));
  const char *file_name = find_file(L, kez_tostring(L, -1), "cpath");
  if (file_name == nullptr) return 1;
  Lookup outcome = load_open_function(L, file_name, name);
  if (outcome == LOOKUP_SYMBOL_MISSING) {
    kez_pushfstring(L, message::NO_MODULE_IN_FILE, name, file_name);
    return 1;
  }
  return loader_found(L, outcome == LOOKUP_OK, file_name);
}

// ---- Library functions -------------------------------------------------------------------------

int package_loadlib(kez_State *L) {
  const char *path = kezL_checkstring(L, 1);
  const char *symbol = kezL_checkstring(L, 2);
  Lookup outcome = look_for_function(L, path, symbol);
  if (outcome == LOOKUP_OK) return 1;
  kez_pushnil(L);
  kez_insert(L, -2);
  kez_pushstring(L, outcome == LOOKUP_LIBRARY_FAILED ? "open" : "init");
  return 3;
}

int package_searchpath(kez_State *L) {
  const char *file_name =
      search_path(L, kezL_checkstring(L, 1), kezL_checkstring(L, 2), kezL_optstring(L, 3, "."),
                  kezL_optstring(L, 4, DIRECTORY_SEPARATOR));
  if (file_name != nullptr) return 1;
  kez_pushnil(L);
  kez_insert(L, -2);
  return 2;
}

// Leaves the loader and its data on the top, asking the searchers (at index 3) in order;
// raises with everything they said when none has the module.
void find_loader(kez_State *L, const char *name) {
  kezL_Buffer reasons;
  kezL_buffinit(L, &reasons);
  if (kez_getfield(L, kez_upvalueindex(1), "searchers") != KEZ_TYPE_TABLE)
    kezL_error(L, message::SEARCHERS_NOT_TABLE);
  for (kez_Integer i = 1;; i++) {
    if (kez_rawgeti(L, 3, i) == KEZ_TYPE_NIL) {
      kez_pop(L, 1);
      kezL_pushresult(&reasons);
      kezL_error(L, message::MODULE_NOT_FOUND, name, kez_tostring(L, -1));
    }
    kez_pushstring(L, name);
    kez_call(L, 1, 2);
    if (kez_isfunction(L, -2)) return;
    if (kez_isstring(L, -2)) {
      kez_pop(L, 1);
      kezL_addvalue(&reasons);
    } else {
      kez_pop(L, 2);
    }
  }
}

int package_require(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  kez_settop(L, 1);
  kez_getfield(L, KEZ_REGISTRY_INDEX, LOADED_TABLE);  // at 2
  kez_getfield(L, 2, name);
  if (kez_toboolean(L, -1)) return 1;  // already loaded
  kez_pop(L, 1);
  find_loader(L, name);
  kez_pushstring(L, name);
  kez_insert(L, -2);  // loader, name, loader data
  kez_call(L, 2, 1);
  if (!kez_isnil(L, -1)) kez_setfield(L, 2, name);
  if (kez_getfield(L, 2, name) == KEZ_TYPE_NIL) {  // a module that returned nothing
    kez_pushboolean(L, 1);
    kez_pushvalue(L, -1);
    kez_setfield(L, 2, name);
  }
  return 1;
}

// ---- Opening -----------------------------------------------------------------------------------

bool environment_ignored(kez_State *L) {
  kez_getfield(L, KEZ_REGISTRY_INDEX, NO_ENVIRONMENT_FLAG);
  bool ignored = kez_toboolean(L, -1);
  kez_pop(L, 1);
  return ignored;
}

// Replaces every '!' of the string on the top by the executable's directory.
void substitute_executable_directory(kez_State *L) {
  if (!kez_platform::push_executable_directory(L)) kezL_error(L, message::NO_EXECUTABLE_PATH);
  const char mark[] = {EXECUTABLE_MARK, '\0'};
  kezL_gsub(L, kez_tostring(L, -2), mark, kez_tostring(L, -1));
  kez_remove(L, -2);  // the directory
  kez_remove(L, -2);  // the path before substitution
}

// package.<field> from the first environment variable set (";;" in it standing for the
// default path), else the default.
void set_path(kez_State *L, const char *field, const char *variable, const char *fallback_variable,
              const char *default_path) {
  kez_platform::push_environment(L, variable);
  if (kez_isnil(L, -1)) {
    kez_pop(L, 1);
    kez_platform::push_environment(L, fallback_variable);
  }
  if (kez_isnil(L, -1) || environment_ignored(L)) {
    kez_pop(L, 1);
    kez_pushstring(L, default_path);
  } else {
    const char separators[] = {TEMPLATE_SEPARATOR, TEMPLATE_SEPARATOR, '\0'};
    const char marked[] = {TEMPLATE_SEPARATOR, DEFAULT_PATH_MARK[0], TEMPLATE_SEPARATOR, '\0'};
    const char *path = kezL_gsub(L, kez_tostring(L, -1), separators, marked);
    kezL_gsub(L, path, DEFAULT_PATH_MARK, default_path);
    kez_remove(L, -2);  // the marked value
    kez_remove(L, -2);  // the variable's value
  }
  substitute_executable_directory(L);
  kez_setfield(L, -2, field);
}

void create_loaded_libraries_table(kez_State *L) {
  kez_newtable(L);
  kez_createtable(L, 0, 1);
  kez_pushcfunction(L, release_libraries);
  kez_setfield(L, -2, "__gc");
  kez_setmetatable(L, -2);
  kez_rawsetp(L, KEZ_REGISTRY_INDEX, &LOADED_LIBRARIES);
}

void create_searchers(kez_State *L) {
  static const kez_CFunction searchers[] = {search_preload, search_script, search_library,
                                            search_library_root};
  kez_createtable(L, 4, 0);
  kez_Integer position = 1;
  for (kez_CFunction searcher : searchers) {
    kez_pushvalue(L, -2);  // the package table
    kez_pushcclosure(L, searcher, 1);
    kez_rawseti(L, -2, position++);
  }
  kez_setfield(L, -2, "searchers");
}

}  // namespace

extern "C" KEZ_API int kezopen_package(kez_State *L) {
  create_loaded_libraries_table(L);
  kezL_newlib(L, package_functions);
  create_searchers(L);
  set_path(L, "path", "KEZ_PATH_5_3", "KEZ_PATH", kez_platform::default_path);
  set_path(L, "cpath", "KEZ_CPATH_5_3", "KEZ_CPATH", kez_platform::default_cpath);
  kez_pushstring(L, CONFIGURATION);
  kez_setfield(L, -2, "config");
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, LOADED_TABLE);
  kez_setfield(L, -2, "loaded");
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, PRELOAD_TABLE);
  kez_setfield(L, -2, "preload");
  kez_pushglobaltable(L);
  kez_pushvalue(L, -2);
  kezL_setfuncs(L, global_functions, 1);
  kez_pop(L, 1);
  return 1;
}
