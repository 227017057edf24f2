// The event log of the window tests: every callback appends one line to it, so a test
// compares whole event sequences.
#ifndef ZORP_TESTS_WINDOW_EVENT_LOG_H
#define ZORP_TESTS_WINDOW_EVENT_LOG_H

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string &eventLog() {
  static std::string log;
  return log;
}

#if defined(__MINGW_PRINTF_FORMAT)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
__attribute__((format(printf, 1, 2)))
#endif
inline void logEvent(const char *format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  eventLog() += line;
  eventLog() += '\n';
}

#endif
