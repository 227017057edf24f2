// A small test harness shared by every test program of the project.
//
// A test program is one or more TEST(name) blocks; each runs in turn, every failed
// CHECK prints its file, line and expression, and the program's exit status is the
// number of failed tests (capped at 125), so CTest sees a failure as a non-zero exit.
// Tables of cases are plain arrays walked inside one TEST, with CHECK_MSG naming the
// failing row. `program NAME` runs one test alone, `program --list` lists them.
#ifndef ZORP_TESTS_HARNESS_H
#define ZORP_TESTS_HARNESS_H

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace harness {

struct TestCase {
  const char *name;
  void (*body)();
  TestCase *next;
};

inline TestCase *&registry() {
  static TestCase *head = nullptr;
  return head;
}

inline int &failures_in_current() {
  static int count = 0;
  return count;
}

struct Registrar {
  Registrar(TestCase *tc) {
    // Keep declaration order: append at the tail.
    TestCase **p = &registry();
    while (*p) p = &(*p)->next;
    *p = tc;
  }
};

inline void fail(const char *file, int line, const char *what, const char *detail) {
  std::printf("%s:%d: check failed: %s%s%s\n", file, line, what, detail ? " -- " : "",
              detail ? detail : "");
  std::fflush(stdout);
  failures_in_current()++;
}

// Writes a value for a failure message in its own type: integers as integers, floats with
// every digit, pointers as addresses, strings quoted.
template <typename T>
void describe(char *out, size_t size, const T &value) {
  if constexpr (std::is_same_v<T, bool>) {
    std::snprintf(out, size, "%s", value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    std::snprintf(out, size, "%lld", static_cast<long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    std::snprintf(out, size, "%.17g", static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::snprintf(out, size, "%lld", static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    std::snprintf(out, size, "%llu", static_cast<unsigned long long>(value));
  } else if constexpr (std::is_convertible_v<T, const char *>) {
    const char *text = value;
    std::snprintf(out, size, text ? "\"%s\"" : "%s", text ? text : "(null)");
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    std::snprintf(out, size, "%p", static_cast<const void *>(value));
  } else {
    std::snprintf(out, size, "(a value of another type)");
  }
}

// The exit status for a name the program does not hold: CTest registers every TEST(x) of the
// sources, some of which the preprocessor leaves out of a build, and reports those as skipped.
constexpr int NO_SUCH_TEST = 77;

// Runs every test, or only the one named on the command line (CTest runs each alone);
// "--list" prints the names.
inline int run_all(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (only != nullptr && std::strcmp(only, "--list") == 0) {
    for (TestCase *tc = registry(); tc; tc = tc->next) std::printf("%s\n", tc->name);
    return 0;
  }
  int failed = 0, passed = 0;
  for (TestCase *tc = registry(); tc; tc = tc->next) {
    if (only != nullptr && std::strcmp(only, tc->name) != 0) continue;
    failures_in_current() = 0;
    tc->body();
    if (failures_in_current()) {
      std::printf("FAIL %s\n", tc->name);
      failed++;
    } else {
      passed++;
    }
    std::fflush(stdout);
  }
  if (only != nullptr && passed + failed == 0) {
    std::printf("no test named %s in this build\n", only);
    return NO_SUCH_TEST;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed > 125 ? 125 : failed;
}

}  // namespace harness

#define HARNESS_CAT2(a, b) a##b
#define HARNESS_CAT(a, b) HARNESS_CAT2(a, b)

#define TEST(name)                                                               \
  static void HARNESS_CAT(test_body_, name)();                                   \
  static harness::TestCase HARNESS_CAT(test_case_, name) = {                     \
      #name, HARNESS_CAT(test_body_, name), nullptr};                            \
  static harness::Registrar HARNESS_CAT(test_reg_, name)(&HARNESS_CAT(test_case_, name)); \
  static void HARNESS_CAT(test_body_, name)()

#define CHECK(cond) \
  do { if (!(cond)) harness::fail(__FILE__, __LINE__, #cond, nullptr); } while (0)

// CHECK_MSG(cond, fmt, ...) prints the formatted detail (a table row, say) on failure.
#define CHECK_MSG(cond, ...)                                                  \
  do {                                                                        \
    if (!(cond)) {                                                            \
      char harness_detail_[512];                                              \
      std::snprintf(harness_detail_, sizeof harness_detail_, __VA_ARGS__);    \
      harness::fail(__FILE__, __LINE__, #cond, harness_detail_);              \
    }                                                                         \
  } while (0)

#define CHECK_EQ(a, b)                                                                  \
  do {                                                                                  \
    auto harness_a_ = (a);                                                              \
    auto harness_b_ = (b);                                                              \
    if (!(harness_a_ == harness_b_)) {                                                  \
      char harness_left_[200], harness_right_[200], harness_detail_[420];               \
      harness::describe(harness_left_, sizeof harness_left_, harness_a_);               \
      harness::describe(harness_right_, sizeof harness_right_, harness_b_);             \
      std::snprintf(harness_detail_, sizeof harness_detail_, "%s vs %s", harness_left_, \
                    harness_right_);                                                    \
      harness::fail(__FILE__, __LINE__, #a " == " #b, harness_detail_);                 \
    }                                                                                   \
  } while (0)

#define CHECK_STREQ(a, b)                                                               \
  do {                                                                                  \
    const char *harness_a_ = (a);                                                       \
    const char *harness_b_ = (b);                                                       \
    if (!harness_a_ || !harness_b_ || std::strcmp(harness_a_, harness_b_) != 0) {       \
      char harness_detail_[512];                                                        \
      std::snprintf(harness_detail_, sizeof harness_detail_, "\"%s\" vs \"%s\"",        \
                    harness_a_ ? harness_a_ : "(null)", harness_b_ ? harness_b_ : "(null)"); \
      harness::fail(__FILE__, __LINE__, #a " == " #b, harness_detail_);                 \
    }                                                                                   \
  } while (0)

#define HARNESS_MAIN() \
  int main(int argc, char **argv) { return harness::run_all(argc, argv); }

#endif
