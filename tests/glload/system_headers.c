/* quib.h beside the system's <GL/glext.h> and <GL/wglext.h>, in the order the build picks
   (QUIB_FIRST 1 or 0), compiled as C99 and as C++ with -Werror -pedantic: every type, enumerant
   and pointer type is declared once, with one type in both headers, and the blocks quib.h leaves
   out (OpenGL 4.6) still come from the system's header. Nothing runs: compiling is the test. */
#include <windows.h>
#include <GL/gl.h>
#if QUIB_FIRST
#  include "quib.h"
#  include <GL/glext.h>
#  include <GL/wglext.h>
#else
#  include <GL/glext.h>
#  include <GL/wglext.h>
#  include "quib.h"
#endif

/* The types of 32-bit Windows: the pointer-sized ones are long, as in the system's headers. */
typedef char intptr_is_pointer_sized[sizeof(GLintptr) == sizeof(void *) ? 1 : -1];
typedef char sizeiptr_is_long[sizeof(GLsizeiptr) == sizeof(long) ? 1 : -1];

/* The loader's variables have the pointer types the system's headers give the entry points, so
   a host's helper code that takes a PFNGL...PROC accepts them. */
PFNGLGENBUFFERSPROC systemHeadersGenBuffers(void) { return glGenBuffers; }
PFNGLBUFFERSUBDATAPROC systemHeadersBufferSubData(void) { return glBufferSubData; }
PFNGLFENCESYNCPROC systemHeadersFenceSync(void) { return glFenceSync; }
PFNGLDEBUGMESSAGECALLBACKPROC systemHeadersDebugCallback(void) { return glDebugMessageCallback; }
PFNWGLSWAPINTERVALEXTPROC systemHeadersSwapInterval(void) { return wglSwapIntervalEXT; }
PFNWGLCREATEPBUFFERARBPROC systemHeadersCreatePbuffer(void) { return wglCreatePbufferARB; }

/* What only the system's header declares: OpenGL 4.6, which the loader does not cover. */
PFNGLSPECIALIZESHADERPROC systemHeadersSpecializeShader;
GLenum systemHeadersSpirvFormat(void) { return GL_SHADER_BINARY_FORMAT_SPIR_V; }
