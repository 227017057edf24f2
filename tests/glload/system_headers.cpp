// The checks of system_headers.c, compiled as C++.
#include "system_headers.c"
