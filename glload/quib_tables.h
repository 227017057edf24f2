// The shapes of the loader's constant tables. Their contents are generated from
// glload/quib_tables.txt by tools/gen_quib.py (quib_tables.cpp in the build directory).
#ifndef ZORP_GLLOAD_QUIB_TABLES_H
#define ZORP_GLLOAD_QUIB_TABLES_H

#include <cstddef>
#include <cstdint>

#include "quib.h"

namespace quib {

// Every name (extensions, version names, entry points) is stored once in `names`, NUL-terminated;
// the tables refer to a name by its offset there.
using NameOffset = std::uint32_t;

// A run of consecutive entries of `entryPoints`, fetched in order.
struct Group {
  std::uint16_t first;
  std::uint16_t count;
};

// An entry point: its name and the exported variable that receives its address. The variables
// have the entry points' own pointer types; the slot is written as raw pointer bytes.
struct EntryPoint {
  NameOffset name;
  void *slot;
};

// A version: its name as quibIsSupported spells it after "GL_VERSION_" ("1_2_1"), its flag, the
// lowest context version (major, minor) that sets the flag, and its entry points.
struct VersionRow {
  NameOffset name;
  unsigned char *flag;
  std::uint8_t major;
  std::uint8_t minor;
  Group group;
};

// An extension: its name, the name looked for in the driver's list, its flag, its entry points,
// and the group of another row that is fetched after its own (empty in all rows but one).
struct ExtensionRow {
  NameOffset name;
  NameOffset search;
  unsigned char *flag;
  Group group;
  Group extra;
};

// A vendor's rows, contiguous in table order, and its prefix ("ARB_") as a piece of the first
// row's name.
struct Vendor {
  NameOffset prefix;
  std::uint8_t prefixLength;
  std::uint16_t first;
  std::uint16_t count;
};

struct VersionTable {
  const VersionRow *rows;
  std::size_t count;
};

struct ExtensionTable {
  const char *family;  // "GL_" or "WGL_"
  const ExtensionRow *rows;
  std::size_t count;
  const Vendor *vendors;
  std::size_t vendorCount;
};

// quibGetString's texts by selector: none for 0, then the version and its three parts.
extern const char *const versionStrings[5];
extern const char names[];
extern const EntryPoint entryPoints[];
extern const VersionTable versionTable;
extern const ExtensionTable glTable;
extern const ExtensionTable wglTable;

}  // namespace quib

#endif  // ZORP_GLLOAD_QUIB_TABLES_H
