// Contexts, independently of the window system: validating what the host asks for, choosing
// the closest framebuffer configuration, reading back what the driver really made and checking
// it against the request, and the public context functions (make current, swap, swap interval,
// extension query, entry-point lookup).
#include <cstdio>
#include <cstring>

#include "vorn_internal.h"

namespace {

// OpenGL enumerants this file asks the driver about.
constexpr unsigned GL_VERSION = 0x1F02;
constexpr unsigned GL_EXTENSIONS = 0x1F03;
constexpr unsigned GL_NUM_EXTENSIONS = 0x821D;
constexpr unsigned GL_CONTEXT_FLAGS = 0x821E;
constexpr unsigned GL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr unsigned GL_RESET_NOTIFICATION_STRATEGY = 0x8256;
constexpr unsigned GL_CONTEXT_RELEASE_BEHAVIOR = 0x82FB;
constexpr int GL_LOSE_CONTEXT_ON_RESET = 0x8252;
constexpr int GL_NO_RESET_NOTIFICATION = 0x8261;
constexpr int GL_NONE = 0;
constexpr int GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH = 0x82FC;
constexpr int GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT = 0x1;
constexpr int GL_CONTEXT_FLAG_DEBUG_BIT = 0x2;
constexpr int GL_CONTEXT_CORE_PROFILE_BIT = 0x1;
constexpr int GL_CONTEXT_COMPATIBILITY_PROFILE_BIT = 0x2;

// The texts this file reports.
namespace message {
constexpr char INVALID_API[] = "Invalid client API";
constexpr char INVALID_GL_VERSION[] = "Invalid OpenGL version %i.%i";
constexpr char INVALID_ES_VERSION[] = "Invalid OpenGL ES version %i.%i";
constexpr char INVALID_PROFILE[] = "Invalid OpenGL profile";
constexpr char PROFILE_TOO_EARLY[] =
    "Context profiles are only defined for OpenGL version 3.2 and above";
constexpr char FORWARD_TOO_EARLY[] =
    "Forward-compatibility is only defined for OpenGL version 3.0 and above";
constexpr char INVALID_ROBUSTNESS[] = "Invalid context robustness mode";
constexpr char INVALID_RELEASE[] = "Invalid context release behavior";
constexpr char NO_VERSION_STRING[] = "Failed to retrieve context version string";
constexpr char NO_VERSION_NUMBER[] = "No version found in context version string";
constexpr char NO_GET_STRINGI[] = "Entry point retrieval is broken";
constexpr char NO_EXTENSION_STRING[] = "Failed to retrieve extension string";
constexpr char NO_INDEXED_EXTENSION_STRING[] = "Failed to retrieve extension string %i";
}  // namespace message

// The highest minor version of each major version that has a bounded set; from the next
// major version on any minor version is accepted.
struct MinorLimit {
  int major, maxMinor;
};
constexpr MinorLimit openGLMinorLimits[] = {{1, 5}, {2, 1}, {3, 3}};
constexpr MinorLimit openGLESMinorLimits[] = {{1, 1}, {2, 0}};

template <size_t N>
bool isKnownVersion(int major, int minor, const MinorLimit (&limits)[N]) {
  if (major <= 0 || minor < 0) return false;
  for (const MinorLimit &limit : limits)
    if (major == limit.major) return minor <= limit.maxMinor;
  return true;
}

bool isValidOpenGLRequest(const VornContextConfig *ctx) {
  if (!isKnownVersion(ctx->major, ctx->minor, openGLMinorLimits)) {
    _vornInputError(VORN_INVALID_VALUE, message::INVALID_GL_VERSION, ctx->major, ctx->minor);
    return false;
  }
  if (ctx->profile) {
    if (ctx->profile != VORN_OPENGL_CORE_PROFILE && ctx->profile != VORN_OPENGL_COMPAT_PROFILE) {
      _vornInputError(VORN_INVALID_ENUM, message::INVALID_PROFILE);
      return false;
    }
    if (ctx->major < 3 || (ctx->major == 3 && ctx->minor < 2)) {
      _vornInputError(VORN_INVALID_VALUE, message::PROFILE_TOO_EARLY);
      return false;
    }
  } else if (ctx->forward && ctx->major < 3) {
    _vornInputError(VORN_INVALID_VALUE, message::FORWARD_TOO_EARLY);
    return false;
  }
  return true;
}

}  // namespace

// ---- Validation of the request --------------------------------------------------------------

bool _vornIsValidContextConfig(const VornContextConfig *ctx) {
  if (ctx->api == VORN_OPENGL_API) {
    if (!isValidOpenGLRequest(ctx)) return false;
  } else if (ctx->api == VORN_OPENGL_ES_API) {
    if (!isKnownVersion(ctx->major, ctx->minor, openGLESMinorLimits)) {
      _vornInputError(VORN_INVALID_VALUE, message::INVALID_ES_VERSION, ctx->major, ctx->minor);
      return false;
    }
  } else {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_API);
    return false;
  }
  if (ctx->robustness != VORN_NO_ROBUSTNESS && ctx->robustness != VORN_NO_RESET_NOTIFICATION &&
      ctx->robustness != VORN_LOSE_CONTEXT_ON_RESET) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_ROBUSTNESS);
    return false;
  }
  if (ctx->release != VORN_ANY_RELEASE_BEHAVIOR && ctx->release != VORN_RELEASE_BEHAVIOR_FLUSH &&
      ctx->release != VORN_RELEASE_BEHAVIOR_NONE) {
    _vornInputError(VORN_INVALID_ENUM, message::INVALID_RELEASE);
    return false;
  }
  return true;
}

// ---- Choosing the closest framebuffer configuration -----------------------------------------

namespace {

// How far an alternative is from the desired configuration, compared in this order.
struct FBConfigScore {
  unsigned missing;  // buffers asked for that the alternative lacks entirely
  unsigned colour;   // squared distance of the red, green and blue bits
  unsigned extra;    // squared distance of everything else

  bool betterThan(const FBConfigScore &other) const {
    if (missing != other.missing) return missing < other.missing;
    if (colour != other.colour) return colour < other.colour;
    return extra < other.extra;
  }
};

// The colour channels, and the other counts whose distance matters.
constexpr int VornFramebufferConfig::*colourChannels[] = {
    &VornFramebufferConfig::redBits, &VornFramebufferConfig::greenBits,
    &VornFramebufferConfig::blueBits};
constexpr int VornFramebufferConfig::*extraChannels[] = {
    &VornFramebufferConfig::alphaBits,      &VornFramebufferConfig::depthBits,
    &VornFramebufferConfig::stencilBits,    &VornFramebufferConfig::accumRedBits,
    &VornFramebufferConfig::accumGreenBits, &VornFramebufferConfig::accumBlueBits,
    &VornFramebufferConfig::accumAlphaBits, &VornFramebufferConfig::samples};
// Buffers whose absence counts as missing when they are asked for at all.
constexpr int VornFramebufferConfig::*presenceChannels[] = {
    &VornFramebufferConfig::alphaBits, &VornFramebufferConfig::depthBits,
    &VornFramebufferConfig::stencilBits, &VornFramebufferConfig::samples};

// The sum of squared differences over the channels the host cares about. Unsigned arithmetic
// keeps absurd hint values from overflowing into undefined behaviour.
template <size_t N>
unsigned squaredDistance(const VornFramebufferConfig &desired,
                         const VornFramebufferConfig &offered,
                         int VornFramebufferConfig::*const (&channels)[N]) {
  unsigned sum = 0;
  for (int VornFramebufferConfig::*channel : channels) {
    if (desired.*channel == VORN_DONT_CARE) continue;
    unsigned delta = unsigned(desired.*channel) - unsigned(offered.*channel);
    sum += delta * delta;
  }
  return sum;
}

FBConfigScore scoreAlternative(const VornFramebufferConfig &desired,
                               const VornFramebufferConfig &offered) {
  FBConfigScore score{};
  for (int VornFramebufferConfig::*channel : presenceChannels)
    if (desired.*channel > 0 && offered.*channel == 0) score.missing++;
  if (desired.auxBuffers > 0 && offered.auxBuffers < desired.auxBuffers)
    score.missing += unsigned(desired.auxBuffers - offered.auxBuffers);
  score.colour = squaredDistance(desired, offered, colourChannels);
  score.extra = squaredDistance(desired, offered, extraChannels);
  if (desired.sRGB && !offered.sRGB) score.extra++;
  return score;
}

// Stereo and double buffering are requirements, not preferences.
bool meetsRequirements(const VornFramebufferConfig &desired,
                       const VornFramebufferConfig &offered) {
  if (desired.stereo > 0 && offered.stereo == 0) return false;
  return offered.doublebuffer == desired.doublebuffer;
}

}  // namespace

const VornFramebufferConfig *_vornChooseFBConfig(const VornFramebufferConfig *desired,
                                                 const VornFramebufferConfig *alternatives,
                                                 unsigned int count) {
  const VornFramebufferConfig *best = nullptr;
  FBConfigScore bestScore{~0u, ~0u, ~0u};
  for (unsigned int i = 0; i < count; i++) {
    const VornFramebufferConfig &offered = alternatives[i];
    if (!meetsRequirements(*desired, offered)) continue;
    FBConfigScore score = scoreAlternative(*desired, offered);
    // Strictly better only: among equals the driver's earlier format wins.
    if (score.betterThan(bestScore)) {
      best = &offered;
      bestScore = score;
    }
  }
  return best;
}

// ---- Reading back the created context -------------------------------------------------------

namespace {

// Version strings of OpenGL ES contexts start with one of these (the common-lite and
// common profiles of 1.x first, so that the shorter prefix does not hide them).
constexpr const char *esVersionPrefixes[] = {"OpenGL ES-CM ", "OpenGL ES-CL ", "OpenGL ES "};

template <typename Proc>
Proc fetchProc(const char *name) {
  return reinterpret_cast<Proc>(vornGetProcAddress(name));
}

bool isAtLeastVersion(const VornWindow *window, int major, int minor) {
  return window->major > major || (window->major == major && window->minor >= minor);
}

void readContextFlags(VornWindow *window, const VornContextConfig *requested) {
  int flags = 0;
  window->GetIntegerv(GL_CONTEXT_FLAGS, &flags);
  if (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) window->forward = 1;
  if (flags & GL_CONTEXT_FLAG_DEBUG_BIT)
    window->debug = 1;
  else if (requested->debug && vornExtensionSupported("GL_ARB_debug_output"))
    // Drivers that predate the flag still honour the request through the extension.
    window->debug = 1;
}

void readProfile(VornWindow *window) {
  int mask = 0;
  window->GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  if (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT)
    window->profile = VORN_OPENGL_COMPAT_PROFILE;
  else if (mask & GL_CONTEXT_CORE_PROFILE_BIT)
    window->profile = VORN_OPENGL_CORE_PROFILE;
  else if (vornExtensionSupported("GL_ARB_compatibility"))
    // Some drivers answer a zero mask for a context that is in fact compatible.
    window->profile = VORN_OPENGL_COMPAT_PROFILE;
}

void readRobustness(VornWindow *window) {
  const char *extension =
      window->api == VORN_OPENGL_API ? "GL_ARB_robustness" : "GL_EXT_robustness";
  if (!vornExtensionSupported(extension)) return;
  int strategy = 0;
  window->GetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
  if (strategy == GL_LOSE_CONTEXT_ON_RESET)
    window->robustness = VORN_LOSE_CONTEXT_ON_RESET;
  else if (strategy == GL_NO_RESET_NOTIFICATION)
    window->robustness = VORN_NO_RESET_NOTIFICATION;
}

void readReleaseBehavior(VornWindow *window) {
  if (!vornExtensionSupported("GL_KHR_context_flush_control")) return;
  int behavior = -1;
  window->GetIntegerv(GL_CONTEXT_RELEASE_BEHAVIOR, &behavior);
  if (behavior == GL_NONE)
    window->release = VORN_RELEASE_BEHAVIOR_NONE;
  else if (behavior == GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH)
    window->release = VORN_RELEASE_BEHAVIOR_FLUSH;
}

}  // namespace

bool _vornParseContextVersion(const char *text, int *api, int *major, int *minor,
                              int *revision) {
  for (const char *prefix : esVersionPrefixes) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) == 0) {
      *api = VORN_OPENGL_ES_API;
      text += length;
      break;
    }
  }
  // Vendors append free text after the numbers; a missing revision keeps its value.
  int scanned = std::sscanf(text, "%d.%d.%d", major, minor, revision);
  return scanned > 0;
}

bool _vornRefreshContextAttribs(const VornContextConfig *requested) {
  VornWindow *window = _vornPlatformGetCurrentContext();
  window->GetIntegerv = fetchProc<VornGLGetIntegerv>("glGetIntegerv");
  window->GetString = fetchProc<VornGLGetString>("glGetString");
  window->Clear = fetchProc<VornGLClear>("glClear");
  window->api = VORN_OPENGL_API;

  const char *version = reinterpret_cast<const char *>(window->GetString(GL_VERSION));
  if (!version) {
    _vornInputError(VORN_PLATFORM_ERROR, message::NO_VERSION_STRING);
    return false;
  }
  if (!_vornParseContextVersion(version, &window->api, &window->major, &window->minor,
                                &window->revision)) {
    _vornInputError(VORN_PLATFORM_ERROR, message::NO_VERSION_NUMBER);
    return false;
  }
  if (window->major >= 3) {
    // From 3.0 on the extension list is read one name at a time.
    window->GetStringi = fetchProc<VornGLGetStringi>("glGetStringi");
    if (!window->GetStringi) {
      _vornInputError(VORN_PLATFORM_ERROR, message::NO_GET_STRINGI);
      return false;
    }
  }
  if (window->api == VORN_OPENGL_API) {
    if (window->major >= 3) readContextFlags(window, requested);
    if (isAtLeastVersion(window, 3, 2)) readProfile(window);
  }
  readRobustness(window);
  readReleaseBehavior(window);
  return true;
}

bool _vornIsValidContext(const VornContextConfig *requested) {
  const VornWindow *window = _vornPlatformGetCurrentContext();
  if (!isAtLeastVersion(window, requested->major, requested->minor)) {
    _vornInputError(VORN_VERSION_UNAVAILABLE, nullptr);
    return false;
  }
  return true;
}

// ---- Extension lists ------------------------------------------------------------------------

int _vornStringInExtensionString(const char *name, const char *list) {
  size_t length = std::strlen(name);
  const char *start = list;
  // A name may occur inside a longer one ("GL_ARB_foo" in "GL_ARB_foo_bar"): only an
  // occurrence bounded by spaces or the ends of the list counts.
  while (const char *where = std::strstr(start, name)) {
    const char *end = where + length;
    if ((where == list || where[-1] == ' ') && (*end == ' ' || *end == '\0')) return VORN_TRUE;
    start = end;
  }
  return VORN_FALSE;
}

namespace {

// 1 when the context lists the extension itself (the window system's are not counted), 0 when
// not, -1 when its list cannot be read (reported).
int contextListsExtension(const VornWindow *window, const char *extension) {
  if (window->major >= 3) {
    int count = 0;
    window->GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (int i = 0; i < count; i++) {
      const char *name = reinterpret_cast<const char *>(window->GetStringi(GL_EXTENSIONS, i));
      if (!name) {
        _vornInputError(VORN_PLATFORM_ERROR, message::NO_INDEXED_EXTENSION_STRING, i);
        return -1;
      }
      if (std::strcmp(name, extension) == 0) return VORN_TRUE;
    }
    return VORN_FALSE;
  }
  const char *list = reinterpret_cast<const char *>(window->GetString(GL_EXTENSIONS));
  if (!list) {
    _vornInputError(VORN_PLATFORM_ERROR, message::NO_EXTENSION_STRING);
    return -1;
  }
  return _vornStringInExtensionString(extension, list);
}

// The calling thread's current window, or null after reporting that there is none.
VornWindow *requireCurrentContext() {
  VornWindow *window = _vornPlatformGetCurrentContext();
  if (!window) _vornInputError(VORN_NO_CURRENT_CONTEXT, nullptr);
  return window;
}

}  // namespace

// ---- Public functions -----------------------------------------------------------------------

void vornMakeContextCurrent(VornWindow *window) {
  if (!_vornRequireInit()) return;
  _vornPlatformMakeContextCurrent(window);
}

VornWindow *vornGetCurrentContext() {
  if (!_vornRequireInit()) return nullptr;
  return _vornPlatformGetCurrentContext();
}

void vornSwapBuffers(VornWindow *window) {
  if (!_vornRequireInit()) return;
  _vornPlatformSwapBuffers(window);
}

void vornSwapInterval(int interval) {
  if (!_vornRequireInit()) return;
  if (!requireCurrentContext()) return;
  _vornPlatformSwapInterval(interval);
}

int vornExtensionSupported(const char *extension) {
  if (!_vornRequireInit()) return VORN_FALSE;
  VornWindow *window = requireCurrentContext();
  if (!window) return VORN_FALSE;
  if (!*extension) {
    _vornInputError(VORN_INVALID_VALUE, nullptr);
    return VORN_FALSE;
  }
  int listed = contextListsExtension(window, extension);
  if (listed < 0) return VORN_FALSE;  // the list could not be read (reported)
  if (listed) return VORN_TRUE;
  return _vornPlatformExtensionSupported(extension) ? VORN_TRUE : VORN_FALSE;
}

VornGLProc vornGetProcAddress(const char *procname) {
  if (!_vornRequireInit()) return nullptr;
  if (!requireCurrentContext()) return nullptr;
  return _vornPlatformGetProcAddress(procname);
}
