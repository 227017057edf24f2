// OpenGL contexts through WGL: the system library loaded at run time, the pixel formats of a
// window (through WGL_ARB_pixel_format or the GDI descriptors), context creation (through
// WGL_ARB_create_context or the legacy call), the WGL extensions of each context, deciding
// whether a window must be remade to use them, making current per thread, swapping with the
// compositor, the swap interval and entry-point lookup.
#include <cstdlib>

#include "win32_platform.h"

namespace {

// WGL_ARB_pixel_format attributes and values.
constexpr int WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000;
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_ACCELERATION_ARB = 0x2003;
constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_STEREO_ARB = 0x2012;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_RED_BITS_ARB = 0x2015;
constexpr int WGL_GREEN_BITS_ARB = 0x2017;
constexpr int WGL_BLUE_BITS_ARB = 0x2019;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_ACCUM_RED_BITS_ARB = 0x201E;
constexpr int WGL_ACCUM_GREEN_BITS_ARB = 0x201F;
constexpr int WGL_ACCUM_BLUE_BITS_ARB = 0x2020;
constexpr int WGL_ACCUM_ALPHA_BITS_ARB = 0x2021;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_AUX_BUFFERS_ARB = 0x2024;
constexpr int WGL_NO_ACCELERATION_ARB = 0x2025;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
constexpr int WGL_SAMPLES_ARB = 0x2042;
constexpr int WGL_FRAMEBUFFER_SRGB_CAPABLE_ARB = 0x20A9;  // the EXT form has the same value

// WGL_ARB_create_context and the extensions that add attributes to it.
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int WGL_CONTEXT_FLAGS_ARB = 0x2094;
constexpr int WGL_CONTEXT_DEBUG_BIT_ARB = 0x1;
constexpr int WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB = 0x2;
constexpr int WGL_CONTEXT_ROBUST_ACCESS_BIT_ARB = 0x4;
constexpr int WGL_CONTEXT_RELEASE_BEHAVIOR_ARB = 0x2097;
constexpr int WGL_CONTEXT_RELEASE_BEHAVIOR_NONE_ARB = 0;
constexpr int WGL_CONTEXT_RELEASE_BEHAVIOR_FLUSH_ARB = 0x2098;
constexpr int WGL_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB = 0x8256;
constexpr int WGL_NO_RESET_NOTIFICATION_ARB = 0x8261;
constexpr int WGL_LOSE_CONTEXT_ON_RESET_ARB = 0x8252;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x1;
constexpr int WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x2;
constexpr int WGL_CONTEXT_ES2_PROFILE_BIT_EXT = 0x4;

// The texts this file reports.
namespace message {
constexpr char NO_DC[] = "WGL: Failed to retrieve DC for window";
constexpr char ATTRIBUTE_FAILED[] = "WGL: Failed to retrieve pixel format attribute %i";
constexpr char NO_OPEN_GL[] = "WGL: The driver does not appear to support OpenGL";
constexpr char NO_SUITABLE_FORMAT[] = "WGL: Failed to find a suitable pixel format";
constexpr char NO_DESCRIPTOR[] = "WGL: Failed to retrieve PFD for selected pixel format";
constexpr char SET_FORMAT_FAILED[] = "WGL: Failed to set selected pixel format";
constexpr char CREATE_FAILED[] = "WGL: Failed to create OpenGL context";
constexpr char SHARE_FAILED[] = "WGL: Failed to enable sharing with specified OpenGL context";
constexpr char NO_ES[] =
    "WGL: OpenGL ES requested but WGL_ARB_create_context_es2_profile is unavailable";
constexpr char NO_FORWARD[] =
    "WGL: A forward compatible OpenGL context requested but WGL_ARB_create_context is "
    "unavailable";
constexpr char NO_PROFILE[] =
    "WGL: OpenGL profile requested but WGL_ARB_create_context_profile is unavailable";
constexpr char NO_OPENGL32[] = "WGL: Failed to load opengl32.dll";
constexpr char NO_OPENGL32_FUNCTIONS[] = "WGL: Failed to load opengl32 functions";
}  // namespace message

// The WGL extensions whose presence each context records, in the order they are looked up.
struct ExtensionFlag {
  const char *name;
  unsigned char VornContextWGL::*flag;
};
constexpr ExtensionFlag extensionFlags[] = {
    {"WGL_ARB_multisample", &VornContextWGL::ARB_multisample},
    {"WGL_ARB_framebuffer_sRGB", &VornContextWGL::ARB_framebuffer_sRGB},
    {"WGL_EXT_framebuffer_sRGB", &VornContextWGL::EXT_framebuffer_sRGB},
    {"WGL_ARB_create_context", &VornContextWGL::ARB_create_context},
    {"WGL_ARB_create_context_profile", &VornContextWGL::ARB_create_context_profile},
    {"WGL_EXT_create_context_es2_profile", &VornContextWGL::EXT_create_context_es2_profile},
    {"WGL_ARB_create_context_robustness", &VornContextWGL::ARB_create_context_robustness},
    {"WGL_EXT_swap_control", &VornContextWGL::EXT_swap_control},
    {"WGL_ARB_pixel_format", &VornContextWGL::ARB_pixel_format},
    {"WGL_ARB_context_flush_control", &VornContextWGL::ARB_context_flush_control},
};

// The counts read from every usable format, in the order they are asked for.
struct CountAttribute {
  int attribute;
  int VornFramebufferConfig::*count;
};
constexpr CountAttribute countAttributes[] = {
    {WGL_RED_BITS_ARB, &VornFramebufferConfig::redBits},
    {WGL_GREEN_BITS_ARB, &VornFramebufferConfig::greenBits},
    {WGL_BLUE_BITS_ARB, &VornFramebufferConfig::blueBits},
    {WGL_ALPHA_BITS_ARB, &VornFramebufferConfig::alphaBits},
    {WGL_DEPTH_BITS_ARB, &VornFramebufferConfig::depthBits},
    {WGL_STENCIL_BITS_ARB, &VornFramebufferConfig::stencilBits},
    {WGL_ACCUM_RED_BITS_ARB, &VornFramebufferConfig::accumRedBits},
    {WGL_ACCUM_GREEN_BITS_ARB, &VornFramebufferConfig::accumGreenBits},
    {WGL_ACCUM_BLUE_BITS_ARB, &VornFramebufferConfig::accumBlueBits},
    {WGL_ACCUM_ALPHA_BITS_ARB, &VornFramebufferConfig::accumAlphaBits},
    {WGL_AUX_BUFFERS_ARB, &VornFramebufferConfig::auxBuffers},
};

template <typename Proc>
Proc fetchWGLProc(const char *name) {
  return reinterpret_cast<Proc>(_vorn.wgl.GetProcAddress(name));
}

// ---- Pixel formats --------------------------------------------------------------------------

// One attribute of one format; a failed query is reported and reads as 0.
int pixelFormatAttrib(const VornWindow *window, int format, int attribute) {
  int value = 0;
  auto query = window->wgl.GetPixelFormatAttribivARB;
  if (!query || !query(window->wgl.dc, format, 0, 1, &attribute, &value)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::ATTRIBUTE_FAILED, attribute);
    return 0;
  }
  return value;
}

int pixelFormatCount(const VornWindow *window) {
  if (window->wgl.ARB_pixel_format)
    return pixelFormatAttrib(window, 1, WGL_NUMBER_PIXEL_FORMATS_ARB);
  return DescribePixelFormat(window->wgl.dc, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr);
}

// Fills the record from the extension's attributes; false for a format OpenGL cannot draw
// to a window with in RGBA, or one without acceleration.
bool fbConfigFromAttributes(const VornWindow *window, int format, VornFramebufferConfig *fb) {
  if (!pixelFormatAttrib(window, format, WGL_SUPPORT_OPENGL_ARB) ||
      !pixelFormatAttrib(window, format, WGL_DRAW_TO_WINDOW_ARB) ||
      pixelFormatAttrib(window, format, WGL_PIXEL_TYPE_ARB) != WGL_TYPE_RGBA_ARB)
    return false;
  if (pixelFormatAttrib(window, format, WGL_ACCELERATION_ARB) == WGL_NO_ACCELERATION_ARB)
    return false;
  for (const CountAttribute &entry : countAttributes)
    fb->*entry.count = pixelFormatAttrib(window, format, entry.attribute);
  fb->stereo = pixelFormatAttrib(window, format, WGL_STEREO_ARB) ? 1 : 0;
  fb->doublebuffer = pixelFormatAttrib(window, format, WGL_DOUBLE_BUFFER_ARB) ? 1 : 0;
  // These attributes exist only with their extensions.
  if (window->wgl.ARB_multisample) fb->samples = pixelFormatAttrib(window, format, WGL_SAMPLES_ARB);
  if (window->wgl.ARB_framebuffer_sRGB || window->wgl.EXT_framebuffer_sRGB)
    fb->sRGB = pixelFormatAttrib(window, format, WGL_FRAMEBUFFER_SRGB_CAPABLE_ARB) ? 1 : 0;
  return true;
}

bool fbConfigFromFormat(const VornWindow *window, int format, VornFramebufferConfig *fb) {
  if (window->wgl.ARB_pixel_format) return fbConfigFromAttributes(window, format, fb);
  PIXELFORMATDESCRIPTOR pfd;
  if (!DescribePixelFormat(window->wgl.dc, format, sizeof(pfd), &pfd)) return false;
  return _vornFBConfigFromDescriptor(&pfd, fb);
}

// The format of the window's device context closest to the request, or 0 after a report.
int choosePixelFormat(const VornWindow *window, const VornFramebufferConfig *desired) {
  int count = pixelFormatCount(window);
  if (count < 1) {
    _vornInputError(VORN_API_UNAVAILABLE, message::NO_OPEN_GL);
    return 0;
  }
  auto *usable = static_cast<VornFramebufferConfig *>(calloc(count, sizeof(VornFramebufferConfig)));
  if (!usable) {
    _vornInputError(VORN_OUT_OF_MEMORY, nullptr);
    return 0;
  }
  unsigned int usableCount = 0;
  for (int format = 1; format <= count; format++) {
    VornFramebufferConfig *fb = &usable[usableCount];
    if (!fbConfigFromFormat(window, format, fb)) continue;
    fb->handle = uintptr_t(format);
    usableCount++;
  }
  int chosen = 0;
  if (!usableCount) {
    _vornInputError(VORN_API_UNAVAILABLE, message::NO_OPEN_GL);
  } else if (const VornFramebufferConfig *best =
                 _vornChooseFBConfig(desired, usable, usableCount)) {
    chosen = int(best->handle);
  } else {
    _vornInputError(VORN_FORMAT_UNAVAILABLE, message::NO_SUITABLE_FORMAT);
  }
  free(usable);
  return chosen;
}

bool setPixelFormat(const VornWindow *window, int format) {
  PIXELFORMATDESCRIPTOR pfd;
  if (!DescribePixelFormat(window->wgl.dc, format, sizeof(pfd), &pfd)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::NO_DESCRIPTOR);
    return false;
  }
  if (!SetPixelFormat(window->wgl.dc, format, &pfd)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::SET_FORMAT_FAILED);
    return false;
  }
  return true;
}

// ---- Contexts -------------------------------------------------------------------------------

bool createContextWithAttribs(VornWindow *window, const VornContextConfig *ctx, HGLRC share) {
  int attribs[VORN_WGL_ATTRIB_CAPACITY];
  _vornBuildContextAttribs(ctx, &window->wgl, attribs);
  // The extension string alone sets the flag; a driver may still lack the entry point.
  if (window->wgl.CreateContextAttribsARB)
    window->wgl.context = window->wgl.CreateContextAttribsARB(window->wgl.dc, share, attribs);
  if (!window->wgl.context) {
    _vornInputError(VORN_VERSION_UNAVAILABLE, message::CREATE_FAILED);
    return false;
  }
  return true;
}

bool createLegacyContext(VornWindow *window, HGLRC share) {
  window->wgl.context = _vorn.wgl.CreateContext(window->wgl.dc);
  if (!window->wgl.context) {
    _vornInputError(VORN_VERSION_UNAVAILABLE, message::CREATE_FAILED);
    return false;
  }
  if (share && !_vorn.wgl.ShareLists(share, window->wgl.context)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::SHARE_FAILED);
    return false;
  }
  return true;
}

// Fetches the WGL entry points of the current context and records which WGL extensions it
// offers; the next context of the window is made with their help.
void loadWGLExtensions(VornWindow *window) {
  VornContextWGL &wgl = window->wgl;
  using namespace vorn_win32;
  wgl.GetExtensionsStringEXT = fetchWGLProc<WglGetExtensionsStringEXT>("wglGetExtensionsStringEXT");
  wgl.GetExtensionsStringARB = fetchWGLProc<WglGetExtensionsStringARB>("wglGetExtensionsStringARB");
  wgl.CreateContextAttribsARB =
      fetchWGLProc<WglCreateContextAttribsARB>("wglCreateContextAttribsARB");
  wgl.SwapIntervalEXT = fetchWGLProc<WglSwapIntervalEXT>("wglSwapIntervalEXT");
  wgl.GetPixelFormatAttribivARB =
      fetchWGLProc<WglGetPixelFormatAttribivARB>("wglGetPixelFormatAttribivARB");
  for (const ExtensionFlag &entry : extensionFlags)
    wgl.*entry.flag = _vornPlatformExtensionSupported(entry.name) ? 1 : 0;
}

// Windowed windows leave vertical synchronisation to the compositor when it runs.
bool compositorPacesSwaps(const VornWindow *window) {
  return !window->monitor && _vornIsCompositionEnabled();
}

}  // namespace

// ---- The OpenGL system library --------------------------------------------------------------

bool _vornInitContextAPI() {
  if (!_vornCreateContextTLS()) return false;
  VornLibraryWGL &wgl = _vorn.wgl;
  wgl.instance = _vornLoadRequiredLibrary(L"opengl32.dll", message::NO_OPENGL32);
  if (!wgl.instance) return false;
  _vornTakeProc(wgl.instance, "wglCreateContext", wgl.CreateContext);
  _vornTakeProc(wgl.instance, "wglDeleteContext", wgl.DeleteContext);
  _vornTakeProc(wgl.instance, "wglGetProcAddress", wgl.GetProcAddress);
  _vornTakeProc(wgl.instance, "wglMakeCurrent", wgl.MakeCurrent);
  _vornTakeProc(wgl.instance, "wglShareLists", wgl.ShareLists);
  return _vornFoundAll(message::NO_OPENGL32_FUNCTIONS, wgl.CreateContext,
                       wgl.DeleteContext, wgl.GetProcAddress, wgl.MakeCurrent, wgl.ShareLists);
}

void _vornTerminateContextAPI() {
  if (_vorn.wgl.instance) FreeLibrary(_vorn.wgl.instance);
  _vorn.wgl.instance = nullptr;
  _vornDestroyContextTLS();
}

// ---- Pure pieces of context creation ----------------------------------------------------------

bool _vornFBConfigFromDescriptor(const PIXELFORMATDESCRIPTOR *pfd, VornFramebufferConfig *fb) {
  if (!(pfd->dwFlags & PFD_DRAW_TO_WINDOW) || !(pfd->dwFlags & PFD_SUPPORT_OPENGL)) return false;
  // A generic format without the accelerated flag is the system's software renderer.
  if ((pfd->dwFlags & PFD_GENERIC_FORMAT) && !(pfd->dwFlags & PFD_GENERIC_ACCELERATED))
    return false;
  if (pfd->iPixelType != PFD_TYPE_RGBA) return false;
  fb->redBits = pfd->cRedBits;
  fb->greenBits = pfd->cGreenBits;
  fb->blueBits = pfd->cBlueBits;
  fb->alphaBits = pfd->cAlphaBits;
  fb->depthBits = pfd->cDepthBits;
  fb->stencilBits = pfd->cStencilBits;
  fb->accumRedBits = pfd->cAccumRedBits;
  fb->accumGreenBits = pfd->cAccumGreenBits;
  fb->accumBlueBits = pfd->cAccumBlueBits;
  fb->accumAlphaBits = pfd->cAccumAlphaBits;
  fb->auxBuffers = pfd->cAuxBuffers;
  fb->stereo = (pfd->dwFlags & PFD_STEREO) ? 1 : 0;
  fb->doublebuffer = (pfd->dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0;
  return true;
}

void _vornBuildContextAttribs(const VornContextConfig *ctx, const VornContextWGL *wgl,
                              int attribs[VORN_WGL_ATTRIB_CAPACITY]) {
  int length = 0;
  auto add = [&](int name, int value) {
    attribs[length++] = name;
    attribs[length++] = value;
  };
  int flags = 0;
  if (ctx->robustness && wgl->ARB_create_context_robustness) {
    add(WGL_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB, ctx->robustness == VORN_NO_RESET_NOTIFICATION
                                                         ? WGL_NO_RESET_NOTIFICATION_ARB
                                                         : WGL_LOSE_CONTEXT_ON_RESET_ARB);
    flags |= WGL_CONTEXT_ROBUST_ACCESS_BIT_ARB;
  }
  if (ctx->release && wgl->ARB_context_flush_control)
    add(WGL_CONTEXT_RELEASE_BEHAVIOR_ARB, ctx->release == VORN_RELEASE_BEHAVIOR_NONE
                                              ? WGL_CONTEXT_RELEASE_BEHAVIOR_NONE_ARB
                                              : WGL_CONTEXT_RELEASE_BEHAVIOR_FLUSH_ARB);
  // 1.0 is the default request: leave the driver free to give its best version.
  if (ctx->major != 1 || ctx->minor != 0) {
    add(WGL_CONTEXT_MAJOR_VERSION_ARB, ctx->major);
    add(WGL_CONTEXT_MINOR_VERSION_ARB, ctx->minor);
  }
  if (ctx->debug) flags |= WGL_CONTEXT_DEBUG_BIT_ARB;
  if (ctx->forward && ctx->api == VORN_OPENGL_API) flags |= WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB;
  if (flags) add(WGL_CONTEXT_FLAGS_ARB, flags);
  int mask = 0;
  if (ctx->api == VORN_OPENGL_ES_API)
    mask = WGL_CONTEXT_ES2_PROFILE_BIT_EXT;
  else if (ctx->profile == VORN_OPENGL_CORE_PROFILE)
    mask = WGL_CONTEXT_CORE_PROFILE_BIT_ARB;
  else if (ctx->profile == VORN_OPENGL_COMPAT_PROFILE)
    mask = WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
  if (mask) add(WGL_CONTEXT_PROFILE_MASK_ARB, mask);
  add(0, 0);
}

// ---- Creating, analysing and destroying a window's context ------------------------------------

bool _vornCreateContext(VornWindow *window, const VornContextConfig *ctx,
                        const VornFramebufferConfig *fb) {
  HGLRC share = ctx->share ? ctx->share->wgl.context : nullptr;
  window->wgl.dc = GetDC(window->win32.handle);
  if (!window->wgl.dc) {
    _vornInputError(VORN_PLATFORM_ERROR, message::NO_DC);
    return false;
  }
  int format = choosePixelFormat(window, fb);
  if (!format || !setPixelFormat(window, format)) return false;
  bool created = window->wgl.ARB_create_context ? createContextWithAttribs(window, ctx, share)
                                                : createLegacyContext(window, share);
  if (!created) return false;
  _vornPlatformMakeContextCurrent(window);
  loadWGLExtensions(window);
  return true;
}

void _vornDestroyContext(VornWindow *window) {
  // The extension flags and entry points stay: they steer the window's next context.
  if (window->wgl.context) {
    _vorn.wgl.DeleteContext(window->wgl.context);
    window->wgl.context = nullptr;
  }
  if (window->wgl.dc) {
    ReleaseDC(window->win32.handle, window->wgl.dc);
    window->wgl.dc = nullptr;
  }
}

int _vornAnalyzeContext(VornWindow *window, const VornContextConfig *ctx,
                        const VornFramebufferConfig *fb) {
  const VornContextWGL &wgl = window->wgl;
  int result = VORN_RECREATION_NOT_NEEDED;
  if (ctx->api == VORN_OPENGL_ES_API) {
    if (!wgl.ARB_create_context || !wgl.ARB_create_context_profile ||
        !wgl.EXT_create_context_es2_profile) {
      _vornInputError(VORN_API_UNAVAILABLE, message::NO_ES);
      return VORN_RECREATION_IMPOSSIBLE;
    }
    // Only the extension can make an OpenGL ES context.
    result = VORN_RECREATION_REQUIRED;
  } else {
    if (ctx->forward) {
      if (!wgl.ARB_create_context) {
        _vornInputError(VORN_VERSION_UNAVAILABLE, message::NO_FORWARD);
        return VORN_RECREATION_IMPOSSIBLE;
      }
      result = VORN_RECREATION_REQUIRED;
    }
    if (ctx->profile) {
      if (!wgl.ARB_create_context_profile) {
        _vornInputError(VORN_VERSION_UNAVAILABLE, message::NO_PROFILE);
        return VORN_RECREATION_IMPOSSIBLE;
      }
      result = VORN_RECREATION_REQUIRED;
    }
    if (ctx->release && wgl.ARB_context_flush_control) result = VORN_RECREATION_REQUIRED;
    // Without the extension a version request is judged after creation, on what was made.
    if (wgl.ARB_create_context && (ctx->major != 1 || ctx->minor != 0 || ctx->debug))
      result = VORN_RECREATION_REQUIRED;
  }
  // Multisampled and sRGB-capable formats are only listed through the extension.
  if (fb->samples > 0 && wgl.ARB_multisample && wgl.ARB_pixel_format)
    return VORN_RECREATION_REQUIRED;
  if (fb->sRGB && (wgl.ARB_framebuffer_sRGB || wgl.EXT_framebuffer_sRGB) && wgl.ARB_pixel_format)
    result = VORN_RECREATION_REQUIRED;
  return result;
}

// ---- Current context, swapping and the swap interval ------------------------------------------

void _vornPlatformMakeContextCurrent(VornWindow *window) {
  // A failure leaves the previous context current; there is nothing better to do.
  if (window)
    _vorn.wgl.MakeCurrent(window->wgl.dc, window->wgl.context);
  else
    _vorn.wgl.MakeCurrent(nullptr, nullptr);
  _vornSetContextTLS(window);
}

bool _vornIsCompositionEnabled() {
  auto isEnabled = _vorn.win32.dwmapi.DwmIsCompositionEnabled;
  if (!isEnabled) return false;
  int enabled = FALSE;
  if (FAILED(isEnabled(&enabled))) return false;
  return enabled != FALSE;
}

void _vornPlatformSwapBuffers(VornWindow *window) {
  if (compositorPacesSwaps(window)) {
    // The driver's interval is 0 under the compositor (see below): wait for its frames here.
    unsigned interval = unsigned(window->wgl.interval);
    unsigned flushes = window->wgl.interval < 0 ? 0u - interval : interval;
    for (unsigned i = 0; i < flushes; i++) _vorn.win32.dwmapi.DwmFlush();
  }
  SwapBuffers(window->wgl.dc);
}

void _vornPlatformSwapInterval(int interval) {
  VornWindow *window = _vornPlatformGetCurrentContext();
  window->wgl.interval = interval;
  // The compositor's own vertical synchronisation would add to the driver's, halving the
  // frame rate; the swap waits for the compositor instead.
  if (compositorPacesSwaps(window)) interval = 0;
  if (window->wgl.EXT_swap_control && window->wgl.SwapIntervalEXT)
    window->wgl.SwapIntervalEXT(interval);
}

// ---- Extensions and entry points --------------------------------------------------------------

int _vornPlatformExtensionSupported(const char *extension) {
  const VornWindow *window = _vornPlatformGetCurrentContext();
  if (window->wgl.GetExtensionsStringEXT) {
    const char *list = window->wgl.GetExtensionsStringEXT();
    if (list && _vornStringInExtensionString(extension, list)) return VORN_TRUE;
  }
  if (window->wgl.GetExtensionsStringARB) {
    const char *list = window->wgl.GetExtensionsStringARB(window->wgl.dc);
    if (list && _vornStringInExtensionString(extension, list)) return VORN_TRUE;
  }
  return VORN_FALSE;
}

VornGLProc _vornPlatformGetProcAddress(const char *procname) {
  // wglGetProcAddress knows only extension functions; the OpenGL 1.1 ones are exported by
  // the system library itself.
  void *proc = _vorn.wgl.GetProcAddress(procname);
  if (!proc) proc = reinterpret_cast<void *>(GetProcAddress(_vorn.wgl.instance, procname));
  return reinterpret_cast<VornGLProc>(proc);
}

void *vornGetWGLContext(VornWindow *window) {
  if (!_vornRequireInit()) return nullptr;
  return window->wgl.context;
}
