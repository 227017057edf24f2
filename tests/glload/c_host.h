/* The C host of c_host.c, as the C++ tests see it. */
#ifndef ZORP_TESTS_GLLOAD_C_HOST_H
#define ZORP_TESTS_GLLOAD_C_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned int cHostInit(void);
GLuint cHostGenBuffer(void);
void cHostDeleteBuffer(GLuint buffer);
GLuint cHostCreateShader(void);
BOOL cHostSwapInterval(int interval);
int cHostGetSwapInterval(void);
unsigned char cHostHasBufferObjects(void);

#ifdef __cplusplus
}
#endif

#endif
