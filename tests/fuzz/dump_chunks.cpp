// dump_chunks.cpp - makes the seed corpus of the binary chunk target:
//
//   kez_fuzz_dump OUTPUT_DIR SOURCE...
//
// writes, for each text chunk SOURCE that compiles, OUTPUT_DIR/<name>.kzc and
// OUTPUT_DIR/<name>_stripped.kzc. The chunk name is "=<name>", so the dumps do not depend
// on where their sources lie.
#include <cstdio>
#include <string>

#include "fuzz_support.h"

namespace {

bool read_file(const std::string &path, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  std::fclose(f);
  return true;
}

bool write_file(const std::string &path, const std::string &content) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && written;
}

bool dump_source(const std::string &output_dir, const std::string &path) {
  std::string source;
  if (!read_file(path, &source)) {
    std::fprintf(stderr, "kez_fuzz_dump: cannot read %s\n", path.c_str());
    return false;
  }
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  name = name.substr(0, name.rfind('.'));
  fuzz::FuzzState state(false);
  if (fuzz::load_bytes(state.L, source, ("=" + name).c_str(), "t") != KEZ_STATUS_OK) {
    std::fprintf(stderr, "kez_fuzz_dump: %s\n", kez_tostring(state.L, -1));
    return true;  // sources that do not compile have no chunk: not a failure
  }
  return write_file(output_dir + "/" + name + ".kzc", fuzz::dump_top(state.L, 0)) &&
         write_file(output_dir + "/" + name + "_stripped.kzc", fuzz::dump_top(state.L, 1));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kez_fuzz_dump OUTPUT_DIR SOURCE...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 2; i < argc; i++) ok = dump_source(argv[1], argv[i]) && ok;
  return ok ? 0 : 1;
}
