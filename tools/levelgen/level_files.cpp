#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "tools/levelgen/level_writers.h"

namespace levelgen {

bool WriteSampleLevel(std::vector<LevelFile>& out, std::string* error) {
  return WriteSampleObjectData(out, error) && WriteSampleSurfaceMap(out, error) &&
         WriteSampleLevelData(out, error) && WriteSampleClimate(out, error) &&
         WriteSampleAudioEnvironment(out, error) && WriteSampleMissionObjects(out, error);
}

bool SaveLevelFiles(const std::string& dataFolder, const std::vector<LevelFile>& files, std::string* error) {
  for (const LevelFile& file : files) {
    const std::string path = dataFolder + "/" + file.path;
    for (size_t at = dataFolder.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
      const std::string folder = path.substr(0, at);
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        if (error) *error = "cannot make " + folder;
        return false;
      }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      if (error) *error = "cannot write " + path;
      return false;
    }
    const bool ok = std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    if (std::fclose(f) != 0 || !ok) {
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace levelgen
