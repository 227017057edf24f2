/*
 * vorn.h - Vorn, the window, OpenGL context and input library of zorp32.dll (Win32 and WGL).
 *
 * A host calls vornInit once, creates windows with vornCreateWindow (each window carries an
 * OpenGL context shaped by the window hints set beforehand), pumps events with
 * vornPollEvents or vornWaitEvents, and ends with vornTerminate, which destroys every window
 * and cursor that is left and restores changed gamma ramps and display modes.
 *
 * Conventions of the whole interface:
 * - Failures are reported through the error callback (vornSetErrorCallback) as an error code
 *   (VORN_NOT_INITIALIZED ...) and a UTF-8 description; the failing function then returns
 *   its neutral value (NULL, 0, VORN_FALSE, 0.0 or nothing). No function returns an error code.
 * - Every function except vornInit, vornTerminate, vornGetVersion, vornGetVersionString and
 *   vornSetErrorCallback reports VORN_NOT_INITIALIZED when called before vornInit or after
 *   vornTerminate. Functions with output parameters store zeros through them first, so a
 *   failed call leaves zeros behind.
 * - Vorn owns every window, cursor, monitor and string it hands out. Windows and cursors live
 *   until destroyed or until vornTerminate; monitors until vornTerminate or until a monitor
 *   callback reports them disconnected (they are freed once that callback returns); returned
 *   arrays and strings as long as each function says.
 * - Text crosses the interface as NUL-terminated UTF-8.
 * - Windows, events, callbacks, monitors, gamma, joysticks and the timer belong to the thread
 *   that called vornInit. The current context is per thread: vornMakeContextCurrent,
 *   vornGetCurrentContext, vornSwapInterval, vornExtensionSupported and vornGetProcAddress
 *   act on the calling thread's context, and vornPostEmptyEvent may be called from any thread.
 *   The library takes no locks.
 */
#ifndef ZORP_VORN_H
#define ZORP_VORN_H

#include <stddef.h>

/* VORN_API marks the exported functions: exported when building zorp32.dll, imported by a
   Windows host, plain when the objects are linked statically (the library's own unit tests). */
#if defined(_WIN32) && !defined(VORN_STATIC_LINK)
#  if defined(ZORP32_BUILD)
#    define VORN_API __declspec(dllexport)
#  else
#    define VORN_API __declspec(dllimport)
#  endif
#else
#  define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version and booleans ------------------------------------------------------------------- */

#define VORN_VERSION_MAJOR 3
#define VORN_VERSION_MINOR 1
#define VORN_VERSION_REVISION 2

#define VORN_TRUE 1
#define VORN_FALSE 0

/* ---- Error codes ---------------------------------------------------------------------------- */

#define VORN_NOT_INITIALIZED 0x00010001
#define VORN_NO_CURRENT_CONTEXT 0x00010002
#define VORN_INVALID_ENUM 0x00010003
#define VORN_INVALID_VALUE 0x00010004
#define VORN_OUT_OF_MEMORY 0x00010005
#define VORN_API_UNAVAILABLE 0x00010006
#define VORN_VERSION_UNAVAILABLE 0x00010007
#define VORN_PLATFORM_ERROR 0x00010008
#define VORN_FORMAT_UNAVAILABLE 0x00010009

/* ---- Window hints and attributes ------------------------------------------------------------ */

/* Window hints and attributes. VORN_ICONIFIED is an attribute only; VORN_AUTO_ICONIFY a hint
   only. */
#define VORN_FOCUSED 0x00020001
#define VORN_ICONIFIED 0x00020002
#define VORN_RESIZABLE 0x00020003
#define VORN_VISIBLE 0x00020004
#define VORN_DECORATED 0x00020005
#define VORN_AUTO_ICONIFY 0x00020006
#define VORN_FLOATING 0x00020007

/* Framebuffer hints. */
#define VORN_RED_BITS 0x00021001
#define VORN_GREEN_BITS 0x00021002
#define VORN_BLUE_BITS 0x00021003
#define VORN_ALPHA_BITS 0x00021004
#define VORN_DEPTH_BITS 0x00021005
#define VORN_STENCIL_BITS 0x00021006
#define VORN_ACCUM_RED_BITS 0x00021007
#define VORN_ACCUM_GREEN_BITS 0x00021008
#define VORN_ACCUM_BLUE_BITS 0x00021009
#define VORN_ACCUM_ALPHA_BITS 0x0002100A
#define VORN_AUX_BUFFERS 0x0002100B
#define VORN_STEREO 0x0002100C
#define VORN_SAMPLES 0x0002100D
#define VORN_SRGB_CAPABLE 0x0002100E
#define VORN_REFRESH_RATE 0x0002100F
#define VORN_DOUBLEBUFFER 0x00021010

/* Context hints and attributes. VORN_CONTEXT_REVISION is an attribute only. */
#define VORN_CLIENT_API 0x00022001
#define VORN_CONTEXT_VERSION_MAJOR 0x00022002
#define VORN_CONTEXT_VERSION_MINOR 0x00022003
#define VORN_CONTEXT_REVISION 0x00022004
#define VORN_CONTEXT_ROBUSTNESS 0x00022005
#define VORN_OPENGL_FORWARD_COMPAT 0x00022006
#define VORN_OPENGL_DEBUG_CONTEXT 0x00022007
#define VORN_OPENGL_PROFILE 0x00022008
#define VORN_CONTEXT_RELEASE_BEHAVIOR 0x00022009

/* Hint values. */
#define VORN_OPENGL_API 0x00030001
#define VORN_OPENGL_ES_API 0x00030002

#define VORN_NO_ROBUSTNESS 0
#define VORN_NO_RESET_NOTIFICATION 0x00031001
#define VORN_LOSE_CONTEXT_ON_RESET 0x00031002

#define VORN_OPENGL_ANY_PROFILE 0
#define VORN_OPENGL_CORE_PROFILE 0x00032001
#define VORN_OPENGL_COMPAT_PROFILE 0x00032002

#define VORN_ANY_RELEASE_BEHAVIOR 0
#define VORN_RELEASE_BEHAVIOR_FLUSH 0x00035001
#define VORN_RELEASE_BEHAVIOR_NONE 0x00035002

/* A bit count or refresh rate that does not matter. */
#define VORN_DONT_CARE (-1)

/* ---- Input modes, cursor shapes, monitor events --------------------------------------------- */

#define VORN_CURSOR 0x00033001
#define VORN_STICKY_KEYS 0x00033002
#define VORN_STICKY_MOUSE_BUTTONS 0x00033003

#define VORN_CURSOR_NORMAL 0x00034001
#define VORN_CURSOR_HIDDEN 0x00034002
#define VORN_CURSOR_DISABLED 0x00034003

#define VORN_ARROW_CURSOR 0x00036001
#define VORN_IBEAM_CURSOR 0x00036002
#define VORN_CROSSHAIR_CURSOR 0x00036003
#define VORN_HAND_CURSOR 0x00036004
#define VORN_HRESIZE_CURSOR 0x00036005
#define VORN_VRESIZE_CURSOR 0x00036006

#define VORN_CONNECTED 0x00040001
#define VORN_DISCONNECTED 0x00040002

/* ---- Keys, actions, modifiers, mouse buttons, joysticks ------------------------------------- */

#define VORN_RELEASE 0
#define VORN_PRESS 1
#define VORN_REPEAT 2

/* Printable keys carry the code of their unshifted character on a US layout. */
#define VORN_KEY_UNKNOWN (-1)
#define VORN_KEY_SPACE 32
#define VORN_KEY_APOSTROPHE 39
#define VORN_KEY_COMMA 44
#define VORN_KEY_MINUS 45
#define VORN_KEY_PERIOD 46
#define VORN_KEY_SLASH 47
#define VORN_KEY_0 48
#define VORN_KEY_1 49
#define VORN_KEY_2 50
#define VORN_KEY_3 51
#define VORN_KEY_4 52
#define VORN_KEY_5 53
#define VORN_KEY_6 54
#define VORN_KEY_7 55
#define VORN_KEY_8 56
#define VORN_KEY_9 57
#define VORN_KEY_SEMICOLON 59
#define VORN_KEY_EQUAL 61
#define VORN_KEY_A 65
#define VORN_KEY_B 66
#define VORN_KEY_C 67
#define VORN_KEY_D 68
#define VORN_KEY_E 69
#define VORN_KEY_F 70
#define VORN_KEY_G 71
#define VORN_KEY_H 72
#define VORN_KEY_I 73
#define VORN_KEY_J 74
#define VORN_KEY_K 75
#define VORN_KEY_L 76
#define VORN_KEY_M 77
#define VORN_KEY_N 78
#define VORN_KEY_O 79
#define VORN_KEY_P 80
#define VORN_KEY_Q 81
#define VORN_KEY_R 82
#define VORN_KEY_S 83
#define VORN_KEY_T 84
#define VORN_KEY_U 85
#define VORN_KEY_V 86
#define VORN_KEY_W 87
#define VORN_KEY_X 88
#define VORN_KEY_Y 89
#define VORN_KEY_Z 90
#define VORN_KEY_LEFT_BRACKET 91
#define VORN_KEY_BACKSLASH 92
#define VORN_KEY_RIGHT_BRACKET 93
#define VORN_KEY_GRAVE_ACCENT 96
#define VORN_KEY_WORLD_2 162
#define VORN_KEY_ESCAPE 256
#define VORN_KEY_ENTER 257
#define VORN_KEY_TAB 258
#define VORN_KEY_BACKSPACE 259
#define VORN_KEY_INSERT 260
#define VORN_KEY_DELETE 261
#define VORN_KEY_RIGHT 262
#define VORN_KEY_LEFT 263
#define VORN_KEY_DOWN 264
#define VORN_KEY_UP 265
#define VORN_KEY_PAGE_UP 266
#define VORN_KEY_PAGE_DOWN 267
#define VORN_KEY_HOME 268
#define VORN_KEY_END 269
#define VORN_KEY_CAPS_LOCK 280
#define VORN_KEY_SCROLL_LOCK 281
#define VORN_KEY_NUM_LOCK 282
#define VORN_KEY_PRINT_SCREEN 283
#define VORN_KEY_PAUSE 284
#define VORN_KEY_F1 290
#define VORN_KEY_F2 291
#define VORN_KEY_F3 292
#define VORN_KEY_F4 293
#define VORN_KEY_F5 294
#define VORN_KEY_F6 295
#define VORN_KEY_F7 296
#define VORN_KEY_F8 297
#define VORN_KEY_F9 298
#define VORN_KEY_F10 299
#define VORN_KEY_F11 300
#define VORN_KEY_F12 301
#define VORN_KEY_F13 302
#define VORN_KEY_F14 303
#define VORN_KEY_F15 304
#define VORN_KEY_F16 305
#define VORN_KEY_F17 306
#define VORN_KEY_F18 307
#define VORN_KEY_F19 308
#define VORN_KEY_F20 309
#define VORN_KEY_F21 310
#define VORN_KEY_F22 311
#define VORN_KEY_F23 312
#define VORN_KEY_F24 313
#define VORN_KEY_KP_0 320
#define VORN_KEY_KP_1 321
#define VORN_KEY_KP_2 322
#define VORN_KEY_KP_3 323
#define VORN_KEY_KP_4 324
#define VORN_KEY_KP_5 325
#define VORN_KEY_KP_6 326
#define VORN_KEY_KP_7 327
#define VORN_KEY_KP_8 328
#define VORN_KEY_KP_9 329
#define VORN_KEY_KP_DECIMAL 330
#define VORN_KEY_KP_DIVIDE 331
#define VORN_KEY_KP_MULTIPLY 332
#define VORN_KEY_KP_SUBTRACT 333
#define VORN_KEY_KP_ADD 334
#define VORN_KEY_KP_ENTER 335
#define VORN_KEY_LEFT_SHIFT 340
#define VORN_KEY_LEFT_CONTROL 341
#define VORN_KEY_LEFT_ALT 342
#define VORN_KEY_LEFT_SUPER 343
#define VORN_KEY_RIGHT_SHIFT 344
#define VORN_KEY_RIGHT_CONTROL 345
#define VORN_KEY_RIGHT_ALT 346
#define VORN_KEY_RIGHT_SUPER 347
#define VORN_KEY_MENU 348
#define VORN_KEY_LAST VORN_KEY_MENU

#define VORN_MOD_SHIFT 0x0001
#define VORN_MOD_CONTROL 0x0002
#define VORN_MOD_ALT 0x0004
#define VORN_MOD_SUPER 0x0008

#define VORN_MOUSE_BUTTON_1 0
#define VORN_MOUSE_BUTTON_2 1
#define VORN_MOUSE_BUTTON_3 2
#define VORN_MOUSE_BUTTON_4 3
#define VORN_MOUSE_BUTTON_5 4
#define VORN_MOUSE_BUTTON_6 5
#define VORN_MOUSE_BUTTON_7 6
#define VORN_MOUSE_BUTTON_8 7
#define VORN_MOUSE_BUTTON_LAST VORN_MOUSE_BUTTON_8
#define VORN_MOUSE_BUTTON_LEFT VORN_MOUSE_BUTTON_1
#define VORN_MOUSE_BUTTON_RIGHT VORN_MOUSE_BUTTON_2
#define VORN_MOUSE_BUTTON_MIDDLE VORN_MOUSE_BUTTON_3

#define VORN_JOYSTICK_1 0
#define VORN_JOYSTICK_2 1
#define VORN_JOYSTICK_3 2
#define VORN_JOYSTICK_4 3
#define VORN_JOYSTICK_5 4
#define VORN_JOYSTICK_6 5
#define VORN_JOYSTICK_7 6
#define VORN_JOYSTICK_8 7
#define VORN_JOYSTICK_9 8
#define VORN_JOYSTICK_10 9
#define VORN_JOYSTICK_11 10
#define VORN_JOYSTICK_12 11
#define VORN_JOYSTICK_13 12
#define VORN_JOYSTICK_14 13
#define VORN_JOYSTICK_15 14
#define VORN_JOYSTICK_16 15
#define VORN_JOYSTICK_LAST VORN_JOYSTICK_16

/* ---- Types ---------------------------------------------------------------------------------- */

/* Opaque handles, owned by the library. */
typedef struct VornWindow VornWindow;
typedef struct VornMonitor VornMonitor;
typedef struct VornCursor VornCursor;

/* A generic OpenGL entry point: cast it to the function's real type (which uses the
   __stdcall convention on 32-bit Windows) before calling. */
typedef void (*VornGLProc)(void);

/* A video mode: size in pixels, bits per colour channel, refresh rate in Hz. */
typedef struct VornVideoMode {
  int width;
  int height;
  int redBits;
  int greenBits;
  int blueBits;
  int refreshRate;
} VornVideoMode;

/* A gamma ramp: three arrays of size 16-bit values (red, green, blue). */
typedef struct VornGammaRamp {
  unsigned short *red;
  unsigned short *green;
  unsigned short *blue;
  unsigned int size;
} VornGammaRamp;

/* An image for a custom cursor: width x height pixels of 4 bytes each (red, green, blue,
   alpha), rows from top to bottom. */
typedef struct VornImage {
  int width;
  int height;
  unsigned char *pixels;
} VornImage;

/* Callbacks. Each window callback receives the window first; all run on the thread that
   pumps events, inside vornPollEvents, vornWaitEvents or a call that makes the system send
   window messages (creating, showing, resizing a window). */
typedef void (*VornErrorCallback)(int code, const char *description);
typedef void (*VornMonitorCallback)(VornMonitor *monitor, int event);
typedef void (*VornWindowPosCallback)(VornWindow *window, int x, int y);
typedef void (*VornWindowSizeCallback)(VornWindow *window, int width, int height);
typedef void (*VornWindowCloseCallback)(VornWindow *window);
typedef void (*VornWindowRefreshCallback)(VornWindow *window);
typedef void (*VornWindowFocusCallback)(VornWindow *window, int focused);
typedef void (*VornWindowIconifyCallback)(VornWindow *window, int iconified);
typedef void (*VornFramebufferSizeCallback)(VornWindow *window, int width, int height);
typedef void (*VornMouseButtonCallback)(VornWindow *window, int button, int action, int mods);
typedef void (*VornCursorPosCallback)(VornWindow *window, double x, double y);
typedef void (*VornCursorEnterCallback)(VornWindow *window, int entered);
typedef void (*VornScrollCallback)(VornWindow *window, double xoffset, double yoffset);
typedef void (*VornKeyCallback)(VornWindow *window, int key, int scancode, int action, int mods);
typedef void (*VornCharCallback)(VornWindow *window, unsigned int codepoint);
typedef void (*VornCharModsCallback)(VornWindow *window, unsigned int codepoint, int mods);
/* The paths live only during the call. */
typedef void (*VornDropCallback)(VornWindow *window, int count, const char **paths);

/* ---- Library state, errors and version ------------------------------------------------------ */

/* Starts the library; VORN_TRUE on success and when already initialised. A failure has been
   reported through the error callback, which may be installed before this call. */
VORN_API int vornInit(void);
/* Destroys every window and cursor, restores changed gamma ramps, frees the monitors and
   stops the back end. Does nothing when not initialised. */
VORN_API void vornTerminate(void);
/* Stores 3, 1 and 2 through the pointers that are not NULL. Callable at any time. */
VORN_API void vornGetVersion(int *major, int *minor, int *rev);
/* A static string: the version, the back end and the toolchain. Callable at any time. */
VORN_API const char *vornGetVersionString(void);
/* Installs the error callback (NULL removes it) and returns the previous one. Callable at
   any time; the callback survives vornTerminate. The description passed to it is valid only
   during the call. */
VORN_API VornErrorCallback vornSetErrorCallback(VornErrorCallback callback);

/* ---- Monitors and video modes --------------------------------------------------------------- */

/* The connected monitors, primary first, and their count. The array lives until the next
   monitor change or vornTerminate. count must not be NULL. */
VORN_API VornMonitor **vornGetMonitors(int *count);
/* The primary monitor, or NULL when there is none. */
VORN_API VornMonitor *vornGetPrimaryMonitor(void);
/* Position of the monitor's top-left corner on the virtual desktop, in pixels. */
VORN_API void vornGetMonitorPos(VornMonitor *monitor, int *xpos, int *ypos);
/* Physical size in millimetres as the system reports it. */
VORN_API void vornGetMonitorPhysicalSize(VornMonitor *monitor, int *widthMM, int *heightMM);
/* The monitor's name (UTF-8), valid as long as the monitor. */
VORN_API const char *vornGetMonitorName(VornMonitor *monitor);
/* Installs the monitor callback (NULL removes it) and returns the previous one. */
VORN_API VornMonitorCallback vornSetMonitorCallback(VornMonitorCallback callback);
/* The monitor's video modes sorted by colour depth, then area, then refresh rate, without
   duplicates; valid as long as the monitor. NULL when the system lists none. count must not
   be NULL. */
VORN_API const VornVideoMode *vornGetVideoModes(VornMonitor *monitor, int *count);
/* The monitor's current mode, valid until the next call for that monitor. */
VORN_API const VornVideoMode *vornGetVideoMode(VornMonitor *monitor);
/* Sets a ramp computed from the exponent gamma (positive and finite). */
VORN_API void vornSetGamma(VornMonitor *monitor, float gamma);
/* The monitor's current ramp, valid until the next call for that monitor; NULL when the
   system cannot read it. */
VORN_API const VornGammaRamp *vornGetGammaRamp(VornMonitor *monitor);
/* Sets the monitor's ramp (size 256 on this back end). The ramp in force before the first
   change is restored by vornTerminate. */
VORN_API void vornSetGammaRamp(VornMonitor *monitor, const VornGammaRamp *ramp);

/* ---- Windows -------------------------------------------------------------------------------- */

/* Resets every window hint to its default. */
VORN_API void vornDefaultWindowHints(void);
/* Sets one hint for the windows created next; an unknown hint reports VORN_INVALID_ENUM. */
VORN_API void vornWindowHint(int hint, int value);
/* Creates a window and its context (full screen on monitor when it is not NULL; sharing
   objects with the context of share when it is not NULL). NULL on failure. */
VORN_API VornWindow *vornCreateWindow(int width, int height, const char *title,
                                      VornMonitor *monitor, VornWindow *share);
/* Destroys a window and its context; NULL is ignored. */
VORN_API void vornDestroyWindow(VornWindow *window);
VORN_API int vornWindowShouldClose(VornWindow *window);
VORN_API void vornSetWindowShouldClose(VornWindow *window, int value);
VORN_API void vornSetWindowTitle(VornWindow *window, const char *title);
/* Screen position of the client area's top-left corner. */
VORN_API void vornGetWindowPos(VornWindow *window, int *xpos, int *ypos);
VORN_API void vornSetWindowPos(VornWindow *window, int xpos, int ypos);
/* Client-area size in screen coordinates. */
VORN_API void vornGetWindowSize(VornWindow *window, int *width, int *height);
VORN_API void vornSetWindowSize(VornWindow *window, int width, int height);
/* Framebuffer size in pixels. */
VORN_API void vornGetFramebufferSize(VornWindow *window, int *width, int *height);
/* Size of the frame around the client area, per edge. */
VORN_API void vornGetWindowFrameSize(VornWindow *window, int *left, int *top, int *right,
                                     int *bottom);
VORN_API void vornIconifyWindow(VornWindow *window);
VORN_API void vornRestoreWindow(VornWindow *window);
VORN_API void vornShowWindow(VornWindow *window);
VORN_API void vornHideWindow(VornWindow *window);
/* The monitor of a full-screen window, NULL for a windowed one. */
VORN_API VornMonitor *vornGetWindowMonitor(VornWindow *window);
/* A window attribute (VORN_FOCUSED, VORN_CONTEXT_VERSION_MAJOR, ...). */
VORN_API int vornGetWindowAttrib(VornWindow *window, int attrib);
VORN_API void vornSetWindowUserPointer(VornWindow *window, void *pointer);
VORN_API void *vornGetWindowUserPointer(VornWindow *window);
/* Each setter installs a callback (NULL removes it) and returns the previous one. */
VORN_API VornWindowPosCallback vornSetWindowPosCallback(VornWindow *window,
                                                        VornWindowPosCallback callback);
VORN_API VornWindowSizeCallback vornSetWindowSizeCallback(VornWindow *window,
                                                          VornWindowSizeCallback callback);
VORN_API VornWindowCloseCallback vornSetWindowCloseCallback(VornWindow *window,
                                                            VornWindowCloseCallback callback);
VORN_API VornWindowRefreshCallback vornSetWindowRefreshCallback(
    VornWindow *window, VornWindowRefreshCallback callback);
VORN_API VornWindowFocusCallback vornSetWindowFocusCallback(VornWindow *window,
                                                            VornWindowFocusCallback callback);
VORN_API VornWindowIconifyCallback vornSetWindowIconifyCallback(
    VornWindow *window, VornWindowIconifyCallback callback);
VORN_API VornFramebufferSizeCallback vornSetFramebufferSizeCallback(
    VornWindow *window, VornFramebufferSizeCallback callback);
/* Handles the pending events and returns. */
VORN_API void vornPollEvents(void);
/* Waits for at least one event (returns at once when no window exists), then handles them. */
VORN_API void vornWaitEvents(void);
/* Wakes a vornWaitEvents; callable from any thread. */
VORN_API void vornPostEmptyEvent(void);

/* ---- Contexts ------------------------------------------------------------------------------- */

/* Makes the window's context current on the calling thread (NULL detaches it). */
VORN_API void vornMakeContextCurrent(VornWindow *window);
/* The window whose context is current on the calling thread, or NULL. */
VORN_API VornWindow *vornGetCurrentContext(void);
VORN_API void vornSwapBuffers(VornWindow *window);
/* Sets the swap interval of the current context. */
VORN_API void vornSwapInterval(int interval);
/* Whether the current context supports an OpenGL or WGL extension. */
VORN_API int vornExtensionSupported(const char *extension);
/* An entry point of the current context, or NULL. */
VORN_API VornGLProc vornGetProcAddress(const char *procname);

/* ---- Input ---------------------------------------------------------------------------------- */

VORN_API int vornGetInputMode(VornWindow *window, int mode);
VORN_API void vornSetInputMode(VornWindow *window, int mode, int value);
/* VORN_PRESS or VORN_RELEASE; a sticky press is reported once. */
VORN_API int vornGetKey(VornWindow *window, int key);
VORN_API int vornGetMouseButton(VornWindow *window, int button);
/* Cursor position relative to the client area (the virtual position in disabled mode). */
VORN_API void vornGetCursorPos(VornWindow *window, double *xpos, double *ypos);
VORN_API void vornSetCursorPos(VornWindow *window, double xpos, double ypos);
/* Cursors live until vornDestroyCursor or vornTerminate. NULL on failure. */
VORN_API VornCursor *vornCreateCursor(const VornImage *image, int xhot, int yhot);
VORN_API VornCursor *vornCreateStandardCursor(int shape);
VORN_API void vornDestroyCursor(VornCursor *cursor);
/* Shows cursor over the window's client area (NULL for the system arrow). */
VORN_API void vornSetCursor(VornWindow *window, VornCursor *cursor);
VORN_API VornKeyCallback vornSetKeyCallback(VornWindow *window, VornKeyCallback callback);
VORN_API VornCharCallback vornSetCharCallback(VornWindow *window, VornCharCallback callback);
VORN_API VornCharModsCallback vornSetCharModsCallback(VornWindow *window,
                                                      VornCharModsCallback callback);
VORN_API VornMouseButtonCallback vornSetMouseButtonCallback(VornWindow *window,
                                                            VornMouseButtonCallback callback);
VORN_API VornCursorPosCallback vornSetCursorPosCallback(VornWindow *window,
                                                        VornCursorPosCallback callback);
VORN_API VornCursorEnterCallback vornSetCursorEnterCallback(VornWindow *window,
                                                            VornCursorEnterCallback callback);
VORN_API VornScrollCallback vornSetScrollCallback(VornWindow *window,
                                                  VornScrollCallback callback);
VORN_API VornDropCallback vornSetDropCallback(VornWindow *window, VornDropCallback callback);

/* Joysticks 0 to VORN_JOYSTICK_LAST. The arrays and the name are overwritten by the next
   query of the same joystick; copy them first. count must not be NULL. */
VORN_API int vornJoystickPresent(int joy);
VORN_API const float *vornGetJoystickAxes(int joy, int *count);
VORN_API const unsigned char *vornGetJoystickButtons(int joy, int *count);
VORN_API const char *vornGetJoystickName(int joy);

/* The clipboard as UTF-8; the returned string stays valid until the next read or
   vornTerminate. */
VORN_API void vornSetClipboardString(VornWindow *window, const char *string);
VORN_API const char *vornGetClipboardString(VornWindow *window);

/* Seconds since vornInit (or since the time set). vornSetTime accepts 0 to 18446744073. */
VORN_API double vornGetTime(void);
VORN_API void vornSetTime(double time);

/* ---- Native handles ------------------------------------------------------------------------- */

/* The window's HWND, as a plain pointer (cast it to HWND). */
VORN_API void *vornGetWin32Window(VornWindow *window);
/* The window's HGLRC, as a plain pointer (cast it to HGLRC). */
VORN_API void *vornGetWGLContext(VornWindow *window);
/* The device names of the monitor's adapter and display (UTF-8, valid as long as the
   monitor), such as "\\.\DISPLAY1" and "\\.\DISPLAY1\Monitor0". */
VORN_API const char *vornGetWin32Adapter(VornMonitor *monitor);
VORN_API const char *vornGetWin32Monitor(VornMonitor *monitor);

#ifdef __cplusplus
}
#endif

#endif
