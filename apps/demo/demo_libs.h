// The libraries that the demo gives its scripts, written with the auxiliary API.
#ifndef ZORP_DEMO_LIBS_H
#define ZORP_DEMO_LIBS_H

#include "kez.h"

namespace demo {

class Demo;

// The `gl` library: needs the entry points of a current context (quibInit done).
int openGlLibrary(kez_State *L);

// The `window` library of the demo that setWindowLibraryOwner registered in L.
void setWindowLibraryOwner(kez_State *L, Demo *owner);
int openWindowLibrary(kez_State *L);

// Event names of window.on, in the order of the Event enumeration.
enum class Event { KEY, CHAR, MOUSE_BUTTON, CURSOR, SCROLL, RESIZE, DROP };
extern const char *const event_names[];

// Pushes the handler that the scene installed for the event and returns true, or pushes
// nothing and returns false.
bool pushEventHandler(kez_State *L, Event event);

// Script names of Vorn's keys ("a", "space", "left", "f1", "kp_0", ...), "unknown" for others,
// and the key code of a name (VORN_KEY_UNKNOWN when none).
const char *keyName(int key);
int keyCode(const char *name);
// "left", "right", "middle", "button4" ... "button8".
const char *mouseButtonName(int button);
const char *actionName(int action);

}  // namespace demo

#endif
