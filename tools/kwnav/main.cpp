// kwnav: writes the sample level's path tiles into a data folder, from the
// folder's own heightfields and navigation sources, and the level's
// navigation-system graph from its hand-written waypoint list.
// Usage: kwnav <data folder>
#include <cstdio>
#include <string>
#include <vector>

#include "nav/path_tile_data.h"
#include "tools/kwnav/kwnav.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwnav <data folder>\n");
    return 2;
  }
  RegisterPathTileDataType();
  std::vector<kwnav::NavFile> files;
  std::string error;
  if (!kwnav::WriteSamplePathTiles(argv[1], &files, &error)) {
    std::fprintf(stderr, "kwnav: %s\n", error.c_str());
    return 1;
  }
  files.push_back({kwnav::SampleWaypointGraphPath(), kwnav::WaypointGraphBytes(kwnav::SampleWaypointGraph())});
  for (const kwnav::NavFile& file : files) {
    const std::string path = std::string(argv[1]) + "/" + file.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "kwnav: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("kwnav: wrote %s\n", path.c_str());
  }
  return 0;
}
