// The record blocks of the stand-in back end (standin_platform.cpp), in place of
// window/win32/win32_records.h in the native build: the portable records embed one block per
// object, and the portable layer never reads them, so each block only has to exist.
#ifndef ZORP_TESTS_WINDOW_STANDIN_RECORDS_H
#define ZORP_TESTS_WINDOW_STANDIN_RECORDS_H

struct VornLibraryWin32 {};
struct VornLibraryWGL {};
struct VornContextTLS {};
struct VornWindowWin32 {};
struct VornContextWGL {};
struct VornMonitorWin32 {};
struct VornCursorWin32 {};

#endif
