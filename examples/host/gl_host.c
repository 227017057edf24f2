/*
 * gl_host: the smallest host of all three families. Vorn opens a window with an OpenGL 3.3
 * core context, Quib loads the context's entry points, and a Kez script chooses the colour
 * of every frame. It prints the colour it read back from the last frame.
 */
#include <stdio.h>

#include "kez.h"
#include "quib.h"
#include "vorn.h"

static const char *script = "function clear_colour(frame) return 0.2, 0.4, 0.25 * frame end";

/* Clears three frames to the script's colours; 0 when all went well. */
static int draw(VornWindow *window, kez_State *L) {
  unsigned char pixel[4] = {0, 0, 0, 0};
  for (int frame = 1; frame <= 3; frame++) {
    kez_getglobal(L, "clear_colour");
    kez_pushinteger(L, frame);
    if (kez_pcall(L, 1, 3, 0) != KEZ_STATUS_OK) return 1;
    GLfloat colour[4] = {(GLfloat)kez_tonumber(L, -3), (GLfloat)kez_tonumber(L, -2),
                         (GLfloat)kez_tonumber(L, -1), 1.0f};
    kez_pop(L, 3);
    glClearBufferfv(GL_COLOR, 0, colour);                        /* OpenGL 3.0, through Quib */
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);  /* 1.1, from opengl32.dll */
    vornSwapBuffers(window);
    vornPollEvents();
  }
  printf("cleared to %d %d %d\n", pixel[0], pixel[1], pixel[2]);
  return 0;
}

int main(void) {
  if (!vornInit()) return 1;
  vornWindowHint(VORN_CONTEXT_VERSION_MAJOR, 3);
  vornWindowHint(VORN_CONTEXT_VERSION_MINOR, 3);
  vornWindowHint(VORN_OPENGL_PROFILE, VORN_OPENGL_CORE_PROFILE);
  VornWindow *window = vornCreateWindow(320, 240, "gl_host", NULL, NULL);
  if (!window) {
    vornTerminate();
    return 1;
  }
  vornMakeContextCurrent(window);
  kez_State *L = kezL_newstate();
  kezL_openlibs(L);
  int status = 1;
  if (quibInit() != QUIB_OK || !__QUIB_VERSION_3_3)
    fprintf(stderr, "gl_host: no OpenGL 3.3 context\n");
  else if (kezL_dostring(L, script) != KEZ_STATUS_OK || draw(window, L) != 0)
    fprintf(stderr, "gl_host: %s\n", kez_tostring(L, -1));
  else
    status = 0;
  kez_close(L);
  vornTerminate();
  return status;
}
