// The demo host in-process: the screenshot checksums, input injected with SendInput (and a
// posted drop) reaching the scene's handlers and its key and button queries, hot reload
// through a broken version of the scene, and an error in a handler stopping the demo.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "demo.h"
#include "harness.h"
#include "png_writer.h"

// ---- Checksums of the PNG writer -----------------------------------------------------------------

TEST(checksums_match_their_reference_values) {
  struct Row {
    std::string data;
    uint32_t crc;
    uint32_t adler;
  };
  const Row rows[] = {
      {"", 0x00000000u, 0x00000001u},
      {"a", 0xE8B7BE43u, 0x00620062u},
      {"123456789", 0xCBF43926u, 0x091E01DEu},
      {"Wikipedia", 0xADAAC02Eu, 0x11E60398u},
      // Longer than one run of the Adler sums before their reduction.
      {std::string(100000, '\0'), 0xD411957Du, 0x86AF0001u},
  };
  for (const Row &row : rows) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(row.data.data());
    CHECK_MSG(demo::crc32(bytes, row.data.size()) == row.crc, "crc of %zu bytes", row.data.size());
    CHECK_MSG(demo::adler32(bytes, row.data.size()) == row.adler, "adler of %zu bytes", row.data.size());
    // Continuing over a split gives the checksum of the whole.
    size_t half = row.data.size() / 2;
    CHECK(demo::crc32(bytes + half, row.data.size() - half, demo::crc32(bytes, half)) == row.crc);
    CHECK(demo::adler32(bytes + half, row.data.size() - half, demo::adler32(bytes, half)) == row.adler);
  }
}

// ---- Helpers --------------------------------------------------------------------------------------

static std::string globalText(kez_State *L, const char *name) {
  kez_getglobal(L, name);
  const char *text = kez_tostring(L, -1);
  std::string value = text ? text : "(nil)";
  kez_pop(L, 1);
  return value;
}

static void setGlobalText(kez_State *L, const char *name, const char *value) {
  kez_pushstring(L, value);
  kez_setglobal(L, name);
}

static HWND handleOf(demo::Demo &app) { return static_cast<HWND>(vornGetWin32Window(app.window())); }

static void sendKey(WORD vk, WORD scan, bool release) {
  INPUT input;
  ZeroMemory(&input, sizeof input);
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

static void sendMouse(DWORD flags, DWORD data = 0) {
  INPUT input;
  ZeroMemory(&input, sizeof input);
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  SendInput(1, &input, sizeof input);
}

static void moveCursorTo(demo::Demo &app, int x, int y) {
  POINT point = {x, y};
  ClientToScreen(handleOf(app), &point);
  SetCursorPos(point.x, point.y);
}

// A dropped-files handle as the shell makes it: the DROPFILES header, then the wide paths,
// each ended by a zero, and one more zero.
static void postDrop(demo::Demo &app, const std::vector<std::wstring> &paths) {
  size_t chars = 1;
  for (const std::wstring &path : paths) chars += path.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  DROPFILES *header = static_cast<DROPFILES *>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  wchar_t *at = reinterpret_cast<wchar_t *>(header + 1);
  for (const std::wstring &path : paths) {
    std::wmemcpy(at, path.c_str(), path.size() + 1);
    at += path.size() + 1;
  }
  GlobalUnlock(memory);
  PostMessageW(handleOf(app), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

static demo::Options fixedStepOptions(const char *scene) {
  demo::Options options;
  options.scene_path = scene;
  options.fixed_step = 1.0 / 60.0;
  return options;
}

// ---- Input reaches the scene --------------------------------------------------------------------

TEST(injected_input_reaches_the_scene_handlers_and_state_queries) {
  demo::Demo app(fixedStepOptions(DEMO_TEST_SCENES "/events.kez"));
  CHECK(app.start());
  if (!app.script()) return;
  for (int i = 0; i < 3; i++) app.runFrame();  // the window settles and takes the focus

  // Each row injects its first input, runs a frame, injects the second and runs a frame; the
  // scene's log of those two frames must be exactly the expected lines.
  struct Row {
    const char *what;
    void (*first)(demo::Demo &);
    void (*second)(demo::Demo &);
    const char *log;
  };
  static const Row rows[] = {
      {"a key with its character",
       [](demo::Demo &) { sendKey('A', 0x1E, false); }, [](demo::Demo &) { sendKey('A', 0x1E, true); },
       "key a press 0\nchar a 97\nheld a\nkey a release 0\n"},
      {"shift and a key",
       [](demo::Demo &) { sendKey(VK_LSHIFT, 0x2A, false); sendKey('B', 0x30, false); },
       [](demo::Demo &) { sendKey('B', 0x30, true); sendKey(VK_LSHIFT, 0x2A, true); },
       "key left_shift press 1\nkey b press 1\nchar B 66\nkey b release 1\nkey left_shift release 0\n"},
      {"a left click",
       [](demo::Demo &app) { moveCursorTo(app, 100, 80); sendMouse(MOUSEEVENTF_LEFTDOWN); },
       [](demo::Demo &) { sendMouse(MOUSEEVENTF_LEFTUP); },
       "button left press 0 100.0 80.0\nheld left\nbutton left release 0 100.0 80.0\n"},
      {"a right click",
       [](demo::Demo &app) { moveCursorTo(app, 30, 40); sendMouse(MOUSEEVENTF_RIGHTDOWN); },
       [](demo::Demo &) { sendMouse(MOUSEEVENTF_RIGHTUP); },
       "button right press 0 30.0 40.0\nbutton right release 0 30.0 40.0\n"},
      {"the wheel",
       [](demo::Demo &) { sendMouse(MOUSEEVENTF_WHEEL, 120); },
       [](demo::Demo &) { sendMouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-240)); },
       "scroll 0.0 1.0\nscroll 0.0 -2.0\n"},
      {"dropped files",
       [](demo::Demo &app) { postDrop(app, {L"C:\\scenes\\one.kez", L"C:\\two words.txt"}); }, nullptr,
       "drop 2 C:\\scenes\\one.kez C:\\two words.txt\n"},
      {"a new size",
       [](demo::Demo &app) { vornSetWindowSize(app.window(), 320, 200); }, nullptr,
       "resize 320 200\n"},
  };
  for (const Row &row : rows) {
    setGlobalText(app.script(), "log_text", "");
    row.first(app);
    CHECK(app.runFrame());
    if (row.second) row.second(app);
    CHECK(app.runFrame());
    std::string log = globalText(app.script(), "log_text");
    CHECK_MSG(log == row.log, "%s: %s", row.what, log.c_str());
  }
  CHECK(app.scriptError().empty());
}

// ---- Reloading and handler errors ----------------------------------------------------------------

static void writeScene(const char *path, const char *text) {
  FILE *file = std::fopen(path, "wb");
  std::fputs(text, file);
  std::fclose(file);
  // A stamp well after the last one, whatever the file system's time resolution.
  static ULONGLONG bump = 0;
  bump += 100000000ull;  // ten seconds in 100 ns ticks
  HANDLE handle = CreateFileA(path, FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER later;
  later.LowPart = now.dwLowDateTime;
  later.HighPart = now.dwHighDateTime;
  later.QuadPart += bump;
  FILETIME stamp = {later.LowPart, later.HighPart};
  SetFileTime(handle, nullptr, nullptr, &stamp);
  CloseHandle(handle);
}

// Runs frames until the demo has looked at the file again (it looks a few times a second).
static void runUntilWatched(demo::Demo &app) {
  for (int i = 0; i < 3; i++) {
    Sleep(120);
    app.runFrame();
  }
}

TEST(a_changed_scene_reloads_and_a_broken_one_waits_for_its_fix) {
  const char *path = "demo_reload_scene.kez";
  writeScene(path, "version = 'first'\nfunction frame(dt) end\n");
  demo::Options options = fixedStepOptions(path);
  options.watch = true;
  options.visible = false;
  demo::Demo app(options);
  CHECK(app.start());
  CHECK_STREQ(globalText(app.script(), "version").c_str(), "first");

  writeScene(path, "version = 'second'\nfunction init() started = 'yes' end\nfunction frame(dt) end\n");
  runUntilWatched(app);
  CHECK_STREQ(globalText(app.script(), "version").c_str(), "second");
  CHECK_STREQ(globalText(app.script(), "started").c_str(), "yes");

  writeScene(path, "version = = 'third'\n");
  runUntilWatched(app);
  CHECK_MSG(app.scriptError().find("unexpected symbol near '='") != std::string::npos, "%s",
            app.scriptError().c_str());
  CHECK(app.runFrame());  // still running, waiting for a fix

  writeScene(path, "version = 'fourth'\nfunction frame(dt) end\n");
  runUntilWatched(app);
  CHECK(app.scriptError().empty());
  CHECK_STREQ(globalText(app.script(), "version").c_str(), "fourth");
  DeleteFileA(path);
}

TEST(an_error_in_a_handler_stops_the_demo_with_its_traceback) {
  const char *path = "demo_handler_error.kez";
  writeScene(path, "window.on('key', function(key) error('no handler for ' .. key) end)\n"
                   "function frame(dt) end\n");
  demo::Options options = fixedStepOptions(path);
  options.visible = false;
  demo::Demo app(options);
  CHECK(app.start());
  CHECK(app.runFrame());
  PostMessageW(handleOf(app), WM_KEYDOWN, 'Q', 1 | (0x10 << 16));
  CHECK(!app.runFrame());
  const std::string &message = app.scriptError();
  CHECK_MSG(message.find("demo_handler_error.kez:1: no handler for q") != std::string::npos, "%s",
            message.c_str());
  CHECK_MSG(message.find("stack traceback:") != std::string::npos, "%s", message.c_str());
  DeleteFileA(path);
}

HARNESS_MAIN()
