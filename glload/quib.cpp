// Quib: reads the current context's version and extension lists, sets the exported flags and
// fetches the exported entry points, by walking the generated tables (quib_tables.h).
#include <cstring>

#include "quib_tables.h"

extern "C" {
QUIB_API unsigned char quibExperimental = 0;
}

namespace {

using quib::ExtensionRow;
using quib::ExtensionTable;
using quib::Group;
using quib::names;

const char *const _quibErrorString[] = {
    "No error",
    "Missing GL version",
    "GL 1.1 and up are not supported",
    "GLX 1.2 and up are not supported",
    "Unknown error",
};

using GetExtensionsStringARB = const char *(WINAPI *)(HDC);
using GetExtensionsStringEXT = const char *(WINAPI *)(void);
using GetStringi = decltype(__quibGetStringi);

// Set by wquibInit; apart from the exported variables of the same names, which the group of
// the extensions-string rows fills.
GetExtensionsStringARB _wquibGetExtensionsStringARB = nullptr;
GetExtensionsStringEXT _wquibGetExtensionsStringEXT = nullptr;

// Entry points come back as PROC; copying the bytes avoids casts between unrelated
// function-pointer types.
template <typename Function>
Function lookUp(const char *name) {
  PROC address = wglGetProcAddress(name);
  Function function;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

// ---- Searching extension lists ----------------------------------------------------------

// Whether the space-separated words of [start, end) include `name`. Only the space separates;
// a NUL ends the list.
unsigned char _quibSearchExtension(const char *name, const unsigned char *start,
                                   const unsigned char *end) {
  if (name == nullptr) return 0;
  const std::size_t length = std::strlen(name);
  while (start < end) {
    const unsigned char *wordEnd = start;
    while (wordEnd < end && *wordEnd != ' ' && *wordEnd != '\0') wordEnd++;
    if (std::size_t(wordEnd - start) == length && std::memcmp(start, name, length) == 0) return 1;
    if (wordEnd == end || *wordEnd == '\0') break;
    start = wordEnd + 1;
  }
  return 0;
}

// A context's extension list: one string of words, or, on a context that gives no such string
// (a core profile), the indexed list of glGetStringi.
struct ExtensionList {
  const unsigned char *start = nullptr;
  const unsigned char *end = nullptr;
  GetStringi getStringi = nullptr;
  GLint indexedCount = 0;

  static ExtensionList ofText(const unsigned char *text) {
    ExtensionList list;
    if (text) {
      list.start = text;
      list.end = text + std::strlen(reinterpret_cast<const char *>(text));
    }
    return list;
  }

  static ExtensionList ofCurrentContext() {
    const GLubyte *text = glGetString(GL_EXTENSIONS);
    if (text) return ofText(text);
    ExtensionList list;
    list.getStringi = lookUp<GetStringi>("glGetStringi");
    if (list.getStringi) glGetIntegerv(GL_NUM_EXTENSIONS, &list.indexedCount);
    return list;
  }

  unsigned char contains(const char *name) const {
    if (!getStringi) return _quibSearchExtension(name, start, end);
    for (GLint i = 0; name && i < indexedCount; i++) {
      const GLubyte *entry = getStringi(GL_EXTENSIONS, GLuint(i));
      if (entry && std::strcmp(reinterpret_cast<const char *>(entry), name) == 0) return 1;
    }
    return 0;
  }
};

// ---- Fetching entry points --------------------------------------------------------------

// Fetches every entry point of the group, even after a missing one; true when none is missing.
bool fetchGroup(Group group) {
  bool complete = true;
  for (unsigned i = group.first; i < unsigned(group.first) + group.count; i++) {
    const quib::EntryPoint &entry = quib::entryPoints[i];
    PROC address = wglGetProcAddress(names + entry.name);
    std::memcpy(entry.slot, &address, sizeof address);
    complete = complete && address != nullptr;
  }
  return complete;
}

// Sets each row's flag from the list and, when the row is supported or fetching is forced,
// fetches its group; the flag then also says whether every entry point was found.
void walkExtensions(const ExtensionTable &table, const ExtensionList &list, bool forceFetch) {
  for (std::size_t i = 0; i < table.count; i++) {
    const ExtensionRow &row = table.rows[i];
    *row.flag = list.contains(names + row.search);
    if (row.group.count == 0 || !(forceFetch || *row.flag)) continue;
    *row.flag = fetchGroup(row.group);
    // The extra group belongs to an earlier row whose flag is final: it only fills pointers.
    if (row.extra.count) fetchGroup(row.extra);
  }
}

// ---- Versions ---------------------------------------------------------------------------

struct ContextVersion {
  int major;
  int minor;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One digit either side of the first '.': "4.5.0 Vendor" is 4.5, "2.x" is 2.0, "10.2" reads as
// 0.2. A text without '.' ends at its NUL, which takes the place of the '.' (minor 0).
bool parseVersion(const char *text, ContextVersion &version) {
  if (text == nullptr) return false;
  const std::size_t dot = std::strcspn(text, ".");
  if (dot == 0 || !isDigit(text[dot - 1])) return false;
  version.major = text[dot - 1] - '0';
  version.minor = (text[dot] == '.' && isDigit(text[dot + 1])) ? text[dot + 1] - '0' : 0;
  return true;
}

void setVersionFlags(ContextVersion version) {
  for (std::size_t i = 0; i < quib::versionTable.count; i++) {
    const quib::VersionRow &row = quib::versionTable.rows[i];
    *row.flag = version.major > row.major || (version.major == row.major && version.minor >= row.minor);
  }
}

void fetchVersions() {
  for (std::size_t i = 0; i < quib::versionTable.count; i++) {
    const quib::VersionRow &row = quib::versionTable.rows[i];
    if (row.group.count && (quibExperimental || *row.flag)) *row.flag = fetchGroup(row.group);
  }
}

// ---- Matching names in quibIsSupported ------------------------------------------------------

struct Cursor {
  const char *position;
  std::size_t remaining;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Consumes `text` when the input continues with it.
bool _quibStrSame2(Cursor &cursor, const char *text, std::size_t length) {
  if (cursor.remaining < length || std::memcmp(cursor.position, text, length) != 0) return false;
  cursor.position += length;
  cursor.remaining -= length;
  return true;
}

// Consumes `text` when the input continues with it as a whole word (whitespace or the end
// follows).
bool _quibStrSame3(Cursor &cursor, const char *text, std::size_t length) {
  if (cursor.remaining < length || std::memcmp(cursor.position, text, length) != 0) return false;
  if (cursor.remaining != length && !isSpace(cursor.position[length])) return false;
  cursor.position += length;
  cursor.remaining -= length;
  return true;
}

const unsigned char *matchVersion(Cursor &cursor) {
  // 1.1 is not among the names: every context that loads at all has it.
  for (std::size_t i = 1; i < quib::versionTable.count; i++) {
    const quib::VersionRow &row = quib::versionTable.rows[i];
    const char *name = names + row.name;
    if (_quibStrSame3(cursor, name, std::strlen(name))) return row.flag;
  }
  return nullptr;
}

// Tries the vendor prefixes in order; a matching prefix is consumed, then its rows are tried by
// the rest of their names.
const unsigned char *matchExtension(Cursor &cursor, const ExtensionTable &table) {
  const std::size_t familyLength = std::strlen(table.family);
  for (std::size_t v = 0; v < table.vendorCount; v++) {
    const quib::Vendor &vendor = table.vendors[v];
    if (!_quibStrSame2(cursor, names + vendor.prefix, vendor.prefixLength)) continue;
    for (unsigned i = vendor.first; i < unsigned(vendor.first) + vendor.count; i++) {
      const char *rest = names + table.rows[i].name + familyLength + vendor.prefixLength;
      if (_quibStrSame3(cursor, rest, std::strlen(rest))) return table.rows[i].flag;
    }
  }
  return nullptr;
}

const unsigned char *matchName(Cursor &cursor, const ExtensionTable &table, bool withVersions) {
  if (!_quibStrSame2(cursor, table.family, std::strlen(table.family))) return nullptr;
  if (withVersions && _quibStrSame2(cursor, "VERSION_", 8)) return matchVersion(cursor);
  return matchExtension(cursor, table);
}

// The AND of the flags of a whitespace-separated list of names; a name that matches nothing
// makes the answer 0 unless only whitespace was left.
unsigned char isSupported(const char *list, const ExtensionTable &table, bool withVersions) {
  Cursor cursor{list, list ? std::strlen(list) : 0};
  unsigned char result = 1;
  while (result == 1 && cursor.remaining > 0) {
    while (cursor.remaining > 0 && isSpace(*cursor.position)) {
      cursor.position++;
      cursor.remaining--;
    }
    if (const unsigned char *flag = matchName(cursor, table, withVersions)) {
      result = *flag;
      continue;
    }
    result = cursor.remaining == 0;
  }
  return result;
}

// ---- WGL --------------------------------------------------------------------------------

const char *wglExtensionString() {
  if (_wquibGetExtensionsStringARB) return _wquibGetExtensionsStringARB(wglGetCurrentDC());
  if (_wquibGetExtensionsStringEXT) return _wquibGetExtensionsStringEXT();
  return nullptr;
}

const unsigned char *asBytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

}  // namespace

extern "C" {

unsigned int quibInit(void) {
  ContextVersion version;
  if (!parseVersion(reinterpret_cast<const char *>(glGetString(GL_VERSION)), version))
    return QUIB_ERROR_NO_GL_VERSION;
  if (version.major == 1 && version.minor == 0) return QUIB_ERROR_GL_VERSION_1_0_ONLY;
  setVersionFlags(version);
  const ExtensionList list = ExtensionList::ofCurrentContext();
  fetchVersions();
  walkExtensions(quib::glTable, list, quibExperimental);
  return wquibInit();
}

unsigned int wquibInit(void) {
  _wquibGetExtensionsStringARB = lookUp<GetExtensionsStringARB>("wglGetExtensionsStringARB");
  _wquibGetExtensionsStringEXT = lookUp<GetExtensionsStringEXT>("wglGetExtensionsStringEXT");
  // Without either function the driver's WGL extensions cannot be listed: every group is
  // fetched and judged by its entry points alone.
  const bool crippled = !_wquibGetExtensionsStringARB && !_wquibGetExtensionsStringEXT;
  const ExtensionList list = ExtensionList::ofText(asBytes(wglExtensionString()));
  walkExtensions(quib::wglTable, list, quibExperimental || crippled);
  return QUIB_OK;
}

unsigned char quibIsSupported(const char *list) { return isSupported(list, quib::glTable, true); }

unsigned char wquibIsSupported(const char *list) {
  return isSupported(list, quib::wglTable, false);
}

unsigned char quibGetExtension(const char *name) {
  return ExtensionList::ofCurrentContext().contains(name);
}

unsigned char wquibGetExtension(const char *name) {
  const unsigned char *text = asBytes(wglExtensionString());
  if (text == nullptr) return 0;
  return _quibSearchExtension(name, text, text + std::strlen(reinterpret_cast<const char *>(text)));
}

const char *quibGetErrorString(unsigned int code) { return _quibErrorString[code > 4 ? 4 : code]; }

const char *quibGetString(unsigned int selector) {
  return quib::versionStrings[selector > 4 ? 0 : selector];
}

}  // extern "C"
