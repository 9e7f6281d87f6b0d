// kwanim's camera paths: a camera move sampled at 30 frames a second
// (position, rotation and the seven float channels of a CameraPath) and
// its file: u32 frame count, u32 clip kind, then the clip from the clip
// encoder (compressed within the path tolerances, or uncompressed), all
// little-endian.
//
// The sample data's one path is the lantern intro's opening shot: 45
// frames circling the square around the player's start, looking at her.
//
// Deterministic: the same keys write the same bytes. Threads: the
// caller's. Failures: false and a one-line reason.
#pragma once

#include <string>
#include <vector>

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

namespace kwanim {

// The lantern intro's path, below the data folder.
inline constexpr const char* kLanternIntroPath = "PackSources/base/cutscenes/lantern_intro_path.CmPth";

struct CameraPathSource {
  struct Frame {
    vec3 position;
    quat rotation;
    f32 channels[7];
  };
  std::vector<Frame> frames;
  bool compressed = true;
};

// The rotation that points a camera (looking along -Z, up +Y) from `eye`
// at `target`, without roll.
quat LookRotation(const vec3& eye, const vec3& target);
bool EncodeCameraPath(const CameraPathSource& source, std::vector<u8>* file, std::string* error);
CameraPathSource MakeLanternIntroPath();
// The file of a known path name (kLanternIntroPath).
bool BuildCameraPathFile(const std::string& relative, std::vector<u8>* file, std::string* error);

}  // namespace kwanim
