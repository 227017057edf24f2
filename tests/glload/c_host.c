/* A host written in C99: it includes quib.h alone (compiled with -Werror -pedantic) and calls
   entry points by their usual names. The C++ tests call these functions. */
#include "quib.h"

#include "c_host.h"

unsigned int cHostInit(void) { return quibInit(); }

GLuint cHostGenBuffer(void) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  return buffer;
}

void cHostDeleteBuffer(GLuint buffer) { glDeleteBuffers(1, &buffer); }

GLuint cHostCreateShader(void) { return glCreateShader(GL_VERTEX_SHADER); }

BOOL cHostSwapInterval(int interval) { return wglSwapIntervalEXT(interval); }

int cHostGetSwapInterval(void) { return wglGetSwapIntervalEXT(); }

unsigned char cHostHasBufferObjects(void) {
  return __QUIB_VERSION_1_5 && __QUIB_ARB_vertex_buffer_object &&
         quibIsSupported("GL_VERSION_1_5 GL_ARB_vertex_buffer_object");
}
