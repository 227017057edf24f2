// Records what Vorn reports through its error callback, for the window tests.
#ifndef ZORP_TESTS_WINDOW_VORN_ERRORS_H
#define ZORP_TESTS_WINDOW_VORN_ERRORS_H

#include <cstring>
#include <string>

#include "vorn.h"

struct ErrorLog {
  int count = 0;
  int code = 0;
  std::string text;  // the last description
};

inline ErrorLog &errorLog() {
  static ErrorLog log;
  return log;
}

inline void recordError(int code, const char *description) {
  ErrorLog &log = errorLog();
  log.count++;
  log.code = code;
  log.text = description;
}

// Installs the recorder and forgets earlier reports.
inline void watchErrors() {
  vornSetErrorCallback(recordError);
  errorLog() = ErrorLog();
}

// True when exactly one report with this code and text arrived since watchErrors.
inline bool reportedOnce(int code, const char *text) {
  const ErrorLog &log = errorLog();
  return log.count == 1 && log.code == code && log.text == text;
}

#endif
