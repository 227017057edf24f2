// The `window` library of the demo's scripts: the window's size, title, time, close request,
// key and mouse state, and the handlers that the demo calls for its events.
//
// Keys and mouse buttons have names ("a", "space", "left", "kp_enter"; "left", "right",
// "middle", "button4"...), actions are "press", "release" and "repeat", modifiers the bits
// window.MOD_SHIFT, MOD_CONTROL, MOD_ALT and MOD_SUPER.
#include "demo_libs.h"

#include <cstdio>
#include <cstring>

#include "demo.h"

namespace demo {

namespace {

int window_size(kez_State *L);
int window_setTitle(kez_State *L);
int window_title(kez_State *L);
int window_time(kez_State *L);
int window_close(kez_State *L);
int window_shouldClose(kez_State *L);
int window_key(kez_State *L);
int window_mouseButton(kez_State *L);
int window_cursor(kez_State *L);
int window_on(kez_State *L);

const kezL_Reg window_functions[] = {
    {"size", window_size},
    {"setTitle", window_setTitle},
    {"title", window_title},
    {"time", window_time},
    {"close", window_close},
    {"shouldClose", window_shouldClose},
    {"key", window_key},
    {"mouseButton", window_mouseButton},
    {"cursor", window_cursor},
    {"on", window_on},
    {nullptr, nullptr},
};

// The fixed texts of the library.
namespace message {
constexpr char UNKNOWN_KEY[] = "unknown key '%s'";
}  // namespace message

// Registry keys: the demo that owns the library, and the table of event handlers.
const char owner_key = 0;
const char *const handlers_field = "zorp_demo.handlers";

struct NamedCode {
  int code;
  const char *name;
};

// The keys whose name is not their character.
const NamedCode special_keys[] = {
    {VORN_KEY_SPACE, "space"},          {VORN_KEY_WORLD_2, "world_2"},
    {VORN_KEY_ESCAPE, "escape"},        {VORN_KEY_ENTER, "enter"},
    {VORN_KEY_TAB, "tab"},              {VORN_KEY_BACKSPACE, "backspace"},
    {VORN_KEY_INSERT, "insert"},        {VORN_KEY_DELETE, "delete"},
    {VORN_KEY_RIGHT, "right"},          {VORN_KEY_LEFT, "left"},
    {VORN_KEY_DOWN, "down"},            {VORN_KEY_UP, "up"},
    {VORN_KEY_PAGE_UP, "page_up"},      {VORN_KEY_PAGE_DOWN, "page_down"},
    {VORN_KEY_HOME, "home"},            {VORN_KEY_END, "end"},
    {VORN_KEY_CAPS_LOCK, "caps_lock"},  {VORN_KEY_SCROLL_LOCK, "scroll_lock"},
    {VORN_KEY_NUM_LOCK, "num_lock"},    {VORN_KEY_PRINT_SCREEN, "print_screen"},
    {VORN_KEY_PAUSE, "pause"},          {VORN_KEY_KP_DECIMAL, "kp_decimal"},
    {VORN_KEY_KP_DIVIDE, "kp_divide"},  {VORN_KEY_KP_MULTIPLY, "kp_multiply"},
    {VORN_KEY_KP_SUBTRACT, "kp_subtract"}, {VORN_KEY_KP_ADD, "kp_add"},
    {VORN_KEY_KP_ENTER, "kp_enter"},    {VORN_KEY_LEFT_SHIFT, "left_shift"},
    {VORN_KEY_LEFT_CONTROL, "left_control"}, {VORN_KEY_LEFT_ALT, "left_alt"},
    {VORN_KEY_LEFT_SUPER, "left_super"}, {VORN_KEY_RIGHT_SHIFT, "right_shift"},
    {VORN_KEY_RIGHT_CONTROL, "right_control"}, {VORN_KEY_RIGHT_ALT, "right_alt"},
    {VORN_KEY_RIGHT_SUPER, "right_super"}, {VORN_KEY_MENU, "menu"},
};

// The printable keys between the apostrophe and the grave accent (the codes between them that
// name no key are gaps of the US layout's characters).
bool isCharacterKey(int key) {
  return key == VORN_KEY_APOSTROPHE || (key >= VORN_KEY_COMMA && key <= VORN_KEY_9) ||
         key == VORN_KEY_SEMICOLON || key == VORN_KEY_EQUAL ||
         (key >= VORN_KEY_A && key <= VORN_KEY_RIGHT_BRACKET) || key == VORN_KEY_GRAVE_ACCENT;
}

// Every key's name, indexed by key code; filled once.
struct KeyNames {
  char names[VORN_KEY_LAST + 1][16];
  KeyNames() {
    for (int key = 0; key <= VORN_KEY_LAST; key++) std::strcpy(names[key], "unknown");
    for (int key = VORN_KEY_APOSTROPHE; key <= VORN_KEY_GRAVE_ACCENT; key++) {
      if (!isCharacterKey(key)) continue;
      bool letter = key >= VORN_KEY_A && key <= VORN_KEY_Z;
      names[key][0] = static_cast<char>(letter ? key - 'A' + 'a' : key);
      names[key][1] = '\0';
    }
    for (int key = VORN_KEY_F1; key <= VORN_KEY_F24; key++)
      std::snprintf(names[key], sizeof names[key], "f%d", key - VORN_KEY_F1 + 1);
    for (int key = VORN_KEY_KP_0; key <= VORN_KEY_KP_9; key++)
      std::snprintf(names[key], sizeof names[key], "kp_%d", key - VORN_KEY_KP_0);
    for (const NamedCode &row : special_keys) std::strcpy(names[row.code], row.name);
  }
};

const KeyNames &keyNames() {
  static const KeyNames table;
  return table;
}

const char *const mouse_button_names[] = {"left", "right", "middle", "button4", "button5",
                                          "button6", "button7", "button8", nullptr};

const char *const modifier_names[] = {"MOD_SHIFT", "MOD_CONTROL", "MOD_ALT", "MOD_SUPER"};
const int modifier_bits[] = {VORN_MOD_SHIFT, VORN_MOD_CONTROL, VORN_MOD_ALT, VORN_MOD_SUPER};

Demo *ownerOf(kez_State *L) { return static_cast<Demo *>(kez_touserdata(L, kez_upvalueindex(1))); }
VornWindow *windowOf(kez_State *L) { return ownerOf(L)->window(); }

int window_size(kez_State *L) {
  int width = 0, height = 0;
  vornGetFramebufferSize(windowOf(L), &width, &height);
  kez_pushinteger(L, width);
  kez_pushinteger(L, height);
  return 2;
}

int window_setTitle(kez_State *L) {
  ownerOf(L)->setTitle(kezL_checkstring(L, 1));
  return 0;
}

int window_title(kez_State *L) {
  kez_pushstring(L, ownerOf(L)->title().c_str());
  return 1;
}

// Seconds of scene time: frames times the fixed step, or the wall clock since the scene loaded.
int window_time(kez_State *L) {
  kez_pushnumber(L, ownerOf(L)->sceneTime());
  return 1;
}

int window_close(kez_State *L) {
  vornSetWindowShouldClose(windowOf(L), VORN_TRUE);
  return 0;
}

int window_shouldClose(kez_State *L) {
  kez_pushboolean(L, vornWindowShouldClose(windowOf(L)));
  return 1;
}

int window_key(kez_State *L) {
  const char *name = kezL_checkstring(L, 1);
  int key = keyCode(name);
  if (key == VORN_KEY_UNKNOWN) return kezL_argerror(L, 1, kez_pushfstring(L, message::UNKNOWN_KEY, name));
  kez_pushboolean(L, vornGetKey(windowOf(L), key) == VORN_PRESS);
  return 1;
}

int window_mouseButton(kez_State *L) {
  int button = kezL_checkoption(L, 1, nullptr, mouse_button_names);
  kez_pushboolean(L, vornGetMouseButton(windowOf(L), button) == VORN_PRESS);
  return 1;
}

int window_cursor(kez_State *L) {
  double x = 0, y = 0;
  vornGetCursorPos(windowOf(L), &x, &y);
  kez_pushnumber(L, x);
  kez_pushnumber(L, y);
  return 2;
}

// on(event, function or nil): installs or removes the handler of an event.
int window_on(kez_State *L) {
  int event = kezL_checkoption(L, 1, nullptr, event_names);
  if (!kez_isnil(L, 2)) kezL_checktype(L, 2, KEZ_TYPE_FUNCTION);
  kez_settop(L, 2);
  kezL_getsubtable(L, KEZ_REGISTRY_INDEX, handlers_field);
  kez_pushvalue(L, 2);
  kez_setfield(L, -2, event_names[event]);
  return 0;
}

}  // namespace

const char *const event_names[] = {"key", "char", "mouse_button", "cursor", "scroll",
                                   "resize", "drop", nullptr};

bool pushEventHandler(kez_State *L, Event event) {
  if (kez_getfield(L, KEZ_REGISTRY_INDEX, handlers_field) != KEZ_TYPE_TABLE) {
    kez_pop(L, 1);
    return false;
  }
  int type = kez_getfield(L, -1, event_names[static_cast<int>(event)]);
  kez_remove(L, -2);
  if (type == KEZ_TYPE_FUNCTION) return true;
  kez_pop(L, 1);
  return false;
}

const char *keyName(int key) {
  return key >= 0 && key <= VORN_KEY_LAST ? keyNames().names[key] : "unknown";
}

int keyCode(const char *name) {
  if (std::strcmp(name, "unknown") == 0) return VORN_KEY_UNKNOWN;
  for (int key = 0; key <= VORN_KEY_LAST; key++)
    if (std::strcmp(keyNames().names[key], name) == 0) return key;
  return VORN_KEY_UNKNOWN;
}

const char *mouseButtonName(int button) {
  return button >= 0 && button <= VORN_MOUSE_BUTTON_LAST ? mouse_button_names[button] : "unknown";
}

const char *actionName(int action) {
  return action == VORN_PRESS ? "press" : action == VORN_REPEAT ? "repeat" : "release";
}

void setWindowLibraryOwner(kez_State *L, Demo *owner) {
  kez_pushlightuserdata(L, owner);
  kez_rawsetp(L, KEZ_REGISTRY_INDEX, &owner_key);
}

int openWindowLibrary(kez_State *L) {
  kezL_checkversion(L);
  kez_createtable(L, 0, sizeof window_functions / sizeof window_functions[0] + 4);
  kez_rawgetp(L, KEZ_REGISTRY_INDEX, &owner_key);
  kezL_setfuncs(L, window_functions, 1);
  for (size_t i = 0; i < sizeof modifier_bits / sizeof modifier_bits[0]; i++) {
    kez_pushinteger(L, modifier_bits[i]);
    kez_setfield(L, -2, modifier_names[i]);
  }
  return 1;
}

}  // namespace demo
