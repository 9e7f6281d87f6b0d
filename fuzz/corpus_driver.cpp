// The test tree's entry for every fuzz target, where libFuzzer is not
// linked (g++): the first argument names the target, each further argument
// is a file or a folder of files, and the target runs once on each file,
// folders in name order. A crash or a sanitizer report ends the process as
// it would under libFuzzer; otherwise the driver says how many inputs ran.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_target_table.h"

namespace {

const FuzzTarget* FindTarget(const char* name) {
  std::size_t count = 0;
  const FuzzTarget* targets = FuzzTargets(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (std::string(targets[i].name) == name) return &targets[i];
  return nullptr;
}

bool RunFile(const FuzzTarget& target, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz driver: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty input still gets a valid pointer, as libFuzzer gives one.
  static const std::uint8_t kNothing = 0;
  target.run(bytes.empty() ? &kNothing : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
    return 2;
  }
  const FuzzTarget* target = FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz driver: no fuzz target named %s\n", argv[1]);
    return 2;
  }
  // The target sees the program and its inputs, as under libFuzzer.
  argv[1] = argv[0];
  --argc;
  ++argv;
  if (target->init != nullptr) target->init(&argc, &argv);
  unsigned ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error)) {
      if (!RunFile(*target, arg)) return 1;
      ++ran;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(arg, error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (error) {
      std::fprintf(stderr, "fuzz driver: cannot list %s\n", arg.c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!RunFile(*target, file)) return 1;
      ++ran;
    }
  }
  if (ran == 0) {
    std::fprintf(stderr, "fuzz driver: no input to run\n");
    return 1;
  }
  std::printf("fuzz driver: %u inputs ran\n", ran);
  return 0;
}
