// Control of the test driver: a small opengl32.dll of the tests' own that stands in for the
// system's, so that the loader reads version texts, extension lists and entry points that a
// test chooses. Every setter copies its text; a null text makes the driver answer null.
#ifndef ZORP_TESTS_GLLOAD_FAKE_GL_H
#define ZORP_TESTS_GLLOAD_FAKE_GL_H

#if defined(FAKEGL_BUILD)
#  define FAKEGL_API __declspec(dllexport)
#else
#  define FAKEGL_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Back to a fresh driver: version "4.5", empty extension string, empty indexed list, empty WGL
// strings, every entry point resolvable.
FAKEGL_API void fakeglReset(void);
// glGetString(GL_VERSION) and glGetString(GL_EXTENSIONS).
FAKEGL_API void fakeglSetVersion(const char *text);
FAKEGL_API void fakeglSetExtensions(const char *text);
// The list behind glGetIntegerv(GL_NUM_EXTENSIONS) and glGetStringi (space-separated words).
FAKEGL_API void fakeglSetIndexedExtensions(const char *words);
// What wglGetExtensionsStringARB (for the current DC) and wglGetExtensionsStringEXT return.
FAKEGL_API void fakeglSetWglExtensions(const char *arbText, const char *extText);
// Which names wglGetProcAddress resolves: all but the space-separated `names`, or only them.
FAKEGL_API void fakeglResolveAllExcept(const char *names);
FAKEGL_API void fakeglResolveOnly(const char *names);

#ifdef __cplusplus
}
#endif

#endif
