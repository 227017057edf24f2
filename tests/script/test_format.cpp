// Formatted strings (every directive of kezO_pushfstring and its error) and short chunk names.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core_fixture.h"

namespace {

// Holds the pointer that kezO_pushfstring returned beside the expected text. The string itself
// stays on the script stack, so a case is good only while nothing pops it.
struct FormatCase {
  const char *got;
  const char *want;
};

TEST(pushfstring_directives) {
  TestState s;
  kez_State *L = s.L;
  // Nothing is popped during the test: the 19 table entries and the two later calls leave 21
  // strings on the stack, within the 40 slots reserved here.
  kez_checkstack(L, 40);
  const FormatCase cases[] = {
      {kezO_pushfstring(L, "plain text"), "plain text"},
      {kezO_pushfstring(L, ""), ""},
      {kezO_pushfstring(L, "<%s>", "abc"), "<abc>"},
      {kezO_pushfstring(L, "%s", static_cast<const char *>(nullptr)), "(null)"},
      {kezO_pushfstring(L, "[%c]", 'A'), "[A]"},
      {kezO_pushfstring(L, "%c", 10), "<\\10>"},
      {kezO_pushfstring(L, "%c", 255), "<\\255>"},
      {kezO_pushfstring(L, "%c", 0), "<\\0>"},
      {kezO_pushfstring(L, "%d", -42), "-42"},
      {kezO_pushfstring(L, "%I", static_cast<kez_Integer>(INT64_MIN)), "-9223372036854775808"},
      {kezO_pushfstring(L, "%f", 3.0), "3.0"},
      {kezO_pushfstring(L, "%f", 1e100), "1e+100"},
      {kezO_pushfstring(L, "%f", 0.1), "0.1"},
      {kezO_pushfstring(L, "%U", 0x41L), "A"},
      {kezO_pushfstring(L, "%U", 0x20ACL), "\xE2\x82\xAC"},
      {kezO_pushfstring(L, "100%%"), "100%"},
      {kezO_pushfstring(L, "%%%s%%", "x"), "%x%"},
      {kezO_pushfstring(L, "%s:%d: %s", "chunk", 12, "message"), "chunk:12: message"},
      {kezO_pushfstring(L, "%s and %s make a string longer than forty bytes", "this", "that"),
       "this and that make a string longer than forty bytes"},
  };
  // Comparing only after every call has run also shows that later calls leave earlier results
  // intact.
  for (const FormatCase &c : cases) CHECK_STREQ(c.got, c.want);
  // Each call leaves exactly one string.
  CHECK_EQ(kez_gettop(L), (long long)(sizeof cases / sizeof cases[0]));

  int local = 0;
  char expected[64];
  // The text of a pointer depends on the platform and the address on the run, so the expected
  // string is built here, not written out.
  std::snprintf(expected, sizeof expected, "at %p", static_cast<void *>(&local));
  CHECK_STREQ(kezO_pushfstring(L, "at %p", static_cast<void *>(&local)), expected);
  // The host API form checks the collector and returns the same text.
  CHECK_STREQ(kez_pushfstring(L, "%d-%s", 7, "x"), "7-x");
}

TEST(pushfstring_rejects_unknown_directives) {
  TestState s;
  const struct {
    const char *format;
    const char *message;
  } cases[] = {
      {"value %x", "invalid option '%x' to 'kez_pushfstring'"},
      {"%i", "invalid option '%i' to 'kez_pushfstring'"},
      {"trailing %", "invalid option '%<\\0>' to 'kez_pushfstring'"},
  };
  // The error message is left on top of the stack, so it is read before the stack is emptied for
  // the next case. In "trailing %" the directive character is the string's own terminator, shown
  // as <\0> just as %c shows a zero.
  for (const auto &c : cases) {
    int status = run_protected(s.L, [&](kez_State *L) { kezO_pushfstring(L, c.format, 1); });
    CHECK_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
    CHECK_STREQ(top_text(s.L), c.message);
    kez_settop(s.L, 0);
  }
}

struct ChunkCase {
  std::string source;
  std::string expected;
};

TEST(chunk_ids) {
  const std::string path100(100, 'p');
  // Two different halves reveal which end is cut: a "=" name keeps its start, here 35 a's and 24
  // b's, while a long "@" path keeps its last 56 characters after three dots.
  const std::string name70 = std::string(35, 'a') + std::string(35, 'b');
  // These straddle the limit for source text. The opening [string " takes 9 characters, the dots
  // 3, the closing "] 2 and the terminator 1, which leaves 45 of 60. At 44 the text stays whole;
  // at 45 the dots appear although no character is lost.
  const std::string text44(44, 't'), text45(45, 'u');
  // Source text is also cut at its first newline, and the dots then appear however short it is; a
  // leading newline leaves the dots alone.
  const ChunkCase cases[] = {
      {"=stdin", "stdin"},
      {"=" + std::string(59, 'n'), std::string(59, 'n')},  // length 60: fits exactly
      {"=" + name70, name70.substr(0, 59)},
      {"@file.kez", "file.kez"},
      {"@" + std::string(59, 'f'), std::string(59, 'f')},
      {"@" + path100, "..." + path100.substr(100 - 56)},
      {"@dir/" + std::string(95, 'q') + "end", "..." + std::string(53, 'q') + "end"},
      {"x = 1\ny = 2", "[string \"x = 1...\"]"},
      {"print(1)", "[string \"print(1)\"]"},
      {"\nfirst line empty", "[string \"...\"]"},
      {text44, "[string \"" + text44 + "\"]"},
      {text45, "[string \"" + text45 + "...\"]"},
      {std::string(80, 'v'), "[string \"" + std::string(45, 'v') + "...\"]"},
  };
  for (const ChunkCase &c : cases) {
    // The 8 extra bytes lie beyond the size given to kezO_chunkid. Filling the buffer with '#'
    // makes a write just past that size visible.
    char out[KEZ_ID_SIZE + 8];
    std::memset(out, '#', sizeof out);
    kezO_chunkid(out, c.source.c_str(), KEZ_ID_SIZE);
    CHECK_STREQ(out, c.expected.c_str());
    CHECK(std::strlen(out) < KEZ_ID_SIZE);
    CHECK(out[KEZ_ID_SIZE] == '#');  // nothing written past the size
  }
}

}  // namespace

HARNESS_MAIN()
