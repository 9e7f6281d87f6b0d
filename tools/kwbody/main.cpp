// kwbody: writes the sample rigid bodies into a data folder.
// Usage: kwbody <data folder>
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/kwbody/kwbody.h"

// Builds every body in memory before touching the disk, so a failed build leaves the folder
// unchanged. Exits with 2 for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwbody <data folder>\n");
    return 2;
  }
  std::vector<SampleBodyFile> files;
  std::string error;
  if (!WriteSampleBodies(&files, &error)) {
    std::fprintf(stderr, "kwbody: %s\n", error.c_str());
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/Props";
  // An existing Props folder is fine, but the data folder must exist, since mkdir makes one level.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "kwbody: cannot make %s\n", folder.c_str());
    return 1;
  }
  for (const SampleBodyFile& file : files) {
    const std::string path = std::string(argv[1]) + "/" + file.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    // Closing comes before the test of ok, so a short write still closes the file.
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "kwbody: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("kwbody: wrote %s\n", path.c_str());
  }
  return 0;
}
