// replay_main.cpp - runs a fuzz target on files, without the fuzzing engine:
//
//   kez_fuzz_<target> PATH...    every file of each folder PATH (or the file PATH) once
//
// This is what CTest runs on the committed corpora. A crash, a sanitizer report, a failed
// check or a hang (the watchdog) names the file being run before the process ends.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr unsigned WATCHDOG_SECONDS = 20;  // far beyond any sound run of one input

const char *current_file = nullptr;

// Async-signal-safe: only write.
void name_current_file() {
  if (current_file == nullptr) return;
  const char note[] = "kez fuzz: failed on ";
  ssize_t written = write(2, note, sizeof note - 1);
  written = write(2, current_file, std::strlen(current_file));
  written = write(2, "\n", 1);
  (void)written;
}

void on_fatal_signal(int signal_number) {
  if (signal_number == SIGALRM) {
    const char note[] = "kez fuzz: input ran past the watchdog\n";
    ssize_t written = write(2, note, sizeof note - 1);
    (void)written;
  }
  name_current_file();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number == SIGALRM ? SIGABRT : signal_number);
}

}  // namespace

// Called by the sanitizers before they end the process, when they are linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

void install_crash_report() {
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) ::signal(s, on_fatal_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(name_current_file);
}

bool read_file(const std::string &path, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char block[4096];
  size_t n;
  out->clear();
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  std::fclose(f);
  return true;
}

// The files of a folder in name order, or the path itself when it is a file.
std::vector<std::string> files_of(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) fuzz::fail("no such file or folder", path.c_str());
  if (!S_ISDIR(info.st_mode)) return {path};
  std::vector<std::string> names;
  if (DIR *folder = opendir(path.c_str())) {
    while (dirent *entry = readdir(folder))
      if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void replay(const std::string &path) {
  std::string content;
  if (!read_file(path, &content)) fuzz::fail("cannot read", path.c_str());
  current_file = path.c_str();
  alarm(WATCHDOG_SECONDS);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(content.data()), content.size());
  alarm(0);
  current_file = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  install_crash_report();
  size_t count = 0;
  for (int i = 1; i < argc; i++) {
    for (const std::string &file : files_of(argv[i])) {
      replay(file);
      count++;
    }
  }
  if (count == 0) fuzz::fail("no input files", nullptr);
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
