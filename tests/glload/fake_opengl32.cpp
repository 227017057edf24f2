// The test driver of fake_gl.h. It exports the few functions the loader imports from
// opengl32.dll under their plain names, and answers from the state the test has set.
//
// The system headers would declare these functions as imports, so the few Windows types
// needed are spelled out here.
#include <cstdint>
#include <cstring>
#include <string>

#define FAKEGL_BUILD
#include "fake_gl.h"

#define WINAPI __attribute__((stdcall))
struct HDC__;
using HDC = HDC__ *;
using PROC = std::intptr_t(WINAPI *)();
using LPCSTR = const char *;

namespace {

using GLenum = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLubyte = unsigned char;

constexpr GLenum kVersion = 0x1F02, kExtensions = 0x1F03, kNumExtensions = 0x821D;
HDC const kDeviceContext = reinterpret_cast<HDC>(0x5150);

// A text the driver returns, or none.
struct Answer {
  bool present = false;
  std::string text;
  void set(const char *value) {
    present = value != nullptr;
    text = value ? value : "";
  }
  const char *get() const { return present ? text.c_str() : nullptr; }
};

struct Driver {
  Answer version, extensions, wglArb, wglExt;
  std::string indexed;
  std::string listed;
  bool resolveListed = false;  // true: only the listed names resolve; false: all but them
};
Driver driver;

bool isListed(const char *name) {
  const std::size_t length = std::strlen(name);
  const std::string &words = driver.listed;
  for (std::size_t start = 0; start < words.size();) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    if (end - start == length && words.compare(start, length, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The i-th word of the indexed list, in a buffer that stays valid until the next call.
const GLubyte *WINAPI fakeGetStringi(GLenum name, GLuint index) {
  static std::string word;
  if (name != kExtensions) return nullptr;
  const std::string &words = driver.indexed;
  std::size_t start = 0;
  for (GLuint i = 0; i < index && start != std::string::npos; i++) {
    start = words.find(' ', start);
    if (start != std::string::npos) start++;
  }
  if (start == std::string::npos || start >= words.size()) return nullptr;
  word = words.substr(start, words.find(' ', start) - start);
  return reinterpret_cast<const GLubyte *>(word.c_str());
}

GLint indexedCount() {
  GLint count = 0;
  bool inWord = false;
  for (char c : driver.indexed) {
    if (c != ' ' && !inWord) count++;
    inWord = c != ' ';
  }
  return count;
}

const char *WINAPI fakeGetExtensionsStringARB(HDC dc) {
  return dc == kDeviceContext ? driver.wglArb.get() : nullptr;
}

const char *WINAPI fakeGetExtensionsStringEXT() { return driver.wglExt.get(); }

// Stands for every other entry point; the tests never call it.
std::intptr_t WINAPI fakeEntryPoint() { return 0; }

template <typename Function>
PROC asProc(Function function) {
  PROC proc;
  static_assert(sizeof proc == sizeof function);
  std::memcpy(&proc, &function, sizeof proc);
  return proc;
}

}  // namespace

extern "C" {

__declspec(dllexport) const GLubyte *WINAPI glGetString(GLenum name) {
  const char *text = name == kVersion ? driver.version.get()
                     : name == kExtensions ? driver.extensions.get() : nullptr;
  return reinterpret_cast<const GLubyte *>(text);
}

__declspec(dllexport) void WINAPI glGetIntegerv(GLenum name, GLint *value) {
  if (name == kNumExtensions) *value = indexedCount();
}

__declspec(dllexport) PROC WINAPI wglGetProcAddress(LPCSTR name) {
  if (isListed(name) != driver.resolveListed) return nullptr;
  if (std::strcmp(name, "glGetStringi") == 0) return asProc(fakeGetStringi);
  if (std::strcmp(name, "wglGetExtensionsStringARB") == 0) return asProc(fakeGetExtensionsStringARB);
  if (std::strcmp(name, "wglGetExtensionsStringEXT") == 0) return asProc(fakeGetExtensionsStringEXT);
  return asProc(fakeEntryPoint);
}

__declspec(dllexport) HDC WINAPI wglGetCurrentDC() { return kDeviceContext; }

void fakeglReset(void) {
  driver = Driver();
  driver.version.set("4.5");
  driver.extensions.set("");
  driver.wglArb.set("");
  driver.wglExt.set("");
}

void fakeglSetVersion(const char *text) { driver.version.set(text); }
void fakeglSetExtensions(const char *text) { driver.extensions.set(text); }
void fakeglSetIndexedExtensions(const char *words) { driver.indexed = words; }

void fakeglSetWglExtensions(const char *arbText, const char *extText) {
  driver.wglArb.set(arbText);
  driver.wglExt.set(extText);
}

void fakeglResolveAllExcept(const char *names) {
  driver.listed = names;
  driver.resolveListed = false;
}

void fakeglResolveOnly(const char *names) {
  driver.listed = names;
  driver.resolveListed = true;
}

}  // extern "C"
