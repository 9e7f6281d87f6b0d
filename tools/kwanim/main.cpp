// kwanim: writes the sample data's rigs and animations into a data folder.
// Usage: kwanim <data folder> [<source below the data folder> ...]
// A source ending in ".clip" is an animation, one ending in ".CmPth" a
// camera path kwanim knows by name, any other a joint list. Without sources
// it writes the player character's rig and clips and the intro's camera path.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "anim/resource/anim_resource.h"
#include "anim/rig_rs_manager.h"
#include "tools/kwanim/anim_source.h"
#include "tools/kwanim/camera_path_source.h"
#include "tools/kwanim/kwanim.h"

namespace {

bool SaveFile(const std::string& dataFolder, const std::string& relative, const std::vector<u8>& bytes) {
  const std::string path = dataFolder + "/" + relative;
  for (size_t at = dataFolder.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
    const std::string folder = path.substr(0, at);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kwanim <data folder> [<joint list or clip source> ...]\n");
    return 2;
  }
  RegisterRigType();
  RegisterAnimResourceType();
  const std::string dataFolder = argv[1];
  std::vector<std::string> sources;
  for (int i = 2; i < argc; ++i) sources.push_back(argv[i]);
  if (sources.empty()) {
    sources.push_back(kwanim::kVessaSource);
    for (const char* clip : kwanim::kVessaClipSources) sources.push_back(clip);
    sources.push_back(kwanim::kLanternIntroPath);
  }
  for (const std::string& source : sources) {
    std::string path;
    std::vector<u8> bytes;
    std::string error;
    const bool clip = source.size() > 5 && source.compare(source.size() - 5, 5, ".clip") == 0;
    const bool cameraPath = source.size() > 6 && source.compare(source.size() - 6, 6, ".CmPth") == 0;
    if (cameraPath) path = source;
    const bool built = cameraPath ? kwanim::BuildCameraPathFile(source, &bytes, &error)
                       : clip     ? kwanim::BuildAnimFile(dataFolder, source, &path, &bytes, &error)
                                  : kwanim::BuildRigFile(dataFolder, source, &path, &bytes, &error);
    if (!built) {
      std::fprintf(stderr, "kwanim: %s\n", error.c_str());
      return 1;
    }
    if (!SaveFile(dataFolder, path, bytes)) {
      std::fprintf(stderr, "kwanim: cannot write %s/%s\n", dataFolder.c_str(), path.c_str());
      return 1;
    }
    std::printf("kwanim: wrote %s/%s\n", dataFolder.c_str(), path.c_str());
  }
  return 0;
}
