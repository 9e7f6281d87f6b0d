// levelgen: writes the sample level's world resources into a data folder.
// Usage: levelgen <data folder>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/collision_shape.h"
#include "resource/types/resource_types.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/tile_data.h"

// Exits with 2 for wrong usage, 1 when writing or saving fails, and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: levelgen <data folder>\n");
    return 2;
  }
  // The resource types are registered before any writer runs.
  RegisterResourceTypes();
  RegisterCollisionShapeType();
  RegisterObjectDataType();
  RegisterPhysicalSurfaceMapType();
  RegisterTileDataType();
  std::vector<levelgen::LevelFile> files;
  std::string error;
  // The || keeps SaveLevelFiles from running after a failed writer, so an incomplete level never
  // reaches the disk.
  if (!levelgen::WriteSampleLevel(files, &error) || !levelgen::SaveLevelFiles(argv[1], files, &error)) {
    std::fprintf(stderr, "levelgen: %s\n", error.c_str());
    return 1;
  }
  // Reached only once every file is saved.
  for (const levelgen::LevelFile& file : files) std::printf("levelgen: wrote %s/%s\n", argv[1], file.path.c_str());
  return 0;
}
