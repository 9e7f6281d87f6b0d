/*
 * Builds camera path files by treating the camera as a one-joint clip. MakeLanternIntroPath
 * computes the frames, with LookRotation aiming each one, and EncodeCameraPath regroups them into
 * tracks, runs the clip encoder and puts the header words in front. BuildCameraPathFile ties the
 * two together for the one path name it accepts.
 */
#include "tools/kwanim/camera_path_source.h"

#include <cmath>
#include <cstring>

#include "anim/clip/skeletal_animation.h"
#include "tools/kwanim/clip_encoder.h"

namespace kwanim {

namespace {

// Copies the value in the machine's own byte order, which is little-endian on a little-endian
// host.
void PutWord(std::vector<u8>* file, u32 value) {
  u8 bytes[4];
  std::memcpy(bytes, &value, 4);
  file->insert(file->end(), bytes, bytes + 4);
}

}  // namespace

quat LookRotation(const vec3& eye, const vec3& target) {
  vec3 d = target - eye;
  const f32 length = d.Length();
  // Written as a negated test so that a NaN length also ends in the identity rotation.
  if (!(length > 1e-5f)) return quat::Identity();
  d = d * (1.0f / length);
  const f32 yaw = std::atan2(-d.x, -d.z) * 57.29578f;
  // Rounding can leave d.y slightly beyond 1 after the division, where asin would return NaN.
  const f32 pitch = std::asin(d.y < -1.0f ? -1.0f : (d.y > 1.0f ? 1.0f : d.y)) * 57.29578f;
  return quat::FromEulerDegrees(Euler(pitch, yaw, 0.0f));
}

bool EncodeCameraPath(const CameraPathSource& source, std::vector<u8>* file, std::string* error) {
  if (source.frames.empty()) {
    if (error != nullptr) *error = "a camera path needs at least one frame";
    return false;
  }
  ClipSource clip;
  clip.frameRate = 30.0f;
  clip.frameCount = u32(source.frames.size());
  ClipSource::Joint camera;
  camera.name = "Camera";
  // The seven floats travel as morph tracks: each track holds one channel over all frames.
  clip.morphs.resize(7);
  for (const CameraPathSource::Frame& frame : source.frames) {
    camera.translation.push_back(frame.position);
    camera.rotation.push_back(frame.rotation);
    for (u32 i = 0; i < 7; ++i) clip.morphs[i].push_back(frame.channels[i]);
  }
  clip.joints.push_back(camera);
  std::vector<u8> body;
  if (source.compressed) {
    // The path tolerances: position 0.0005, rotation and the rest 0.001.
    ClipEncoding encoding;
    encoding.vectorTolerance = 0.0005f;
    encoding.rotationTolerance = 0.001f;
    encoding.morphTolerance = 0.001f;
    if (!EncodeCompressedClip(clip, encoding, &body, error)) return false;
  } else if (!EncodeUncompressedClip(clip, 1e-4f, &body, error)) {
    return false;
  }
  // The output is replaced only after encoding has succeeded; a failure above leaves it untouched.
  file->clear();
  PutWord(file, clip.frameCount);
  // The uncompressed body starts with its own kind word.
  if (source.compressed) PutWord(file, SkeletalAnimation::kKind_Compressed);
  file->insert(file->end(), body.begin(), body.end());
  return true;
}

CameraPathSource MakeLanternIntroPath() {
  // Around the player's start (the cutscene origin), a quarter turn from
  // her back-left to her front-left at 7 units and 3 up, looking at her
  // chest; the lens narrows a little as the camera comes round.
  CameraPathSource path;
  constexpr u32 kFrames = 45;
  const vec3 target(0.0f, 1.2f, 0.0f);
  for (u32 i = 0; i < kFrames; ++i) {
    // Dividing by 44 makes the last of the 45 frames land exactly on t = 1.
    const f32 t = f32(i) / f32(kFrames - 1);
    // Sweeps from 200 down to 70 degrees, in radians. The camera goes from about (-2.39, 3, -6.58)
    // to (6.58, 2.2, 2.39), keeping a horizontal distance of 7.
    const f32 angle = (200.0f - 130.0f * t) * 0.017453292f;
    CameraPathSource::Frame frame;
    frame.position = vec3(7.0f * std::sin(angle), 3.0f - 0.8f * t, 7.0f * std::cos(angle));
    frame.rotation = LookRotation(frame.position, target);
    const f32 fieldOfView = 50.0f - 5.0f * t;
    const f32 channels[7] = {2.0f * fieldOfView, 1.0f, 0.5f, 4096.0f, 2.5f, 800.0f, 0.6f};
    std::memcpy(frame.channels, channels, sizeof(channels));
    path.frames.push_back(frame);
  }
  return path;
}

bool BuildCameraPathFile(const std::string& relative, std::vector<u8>* file, std::string* error) {
  if (relative != kLanternIntroPath) {
    if (error != nullptr) *error = relative + ": no camera path of that name";
    return false;
  }
  return EncodeCameraPath(MakeLanternIntroPath(), file, error);
}

}  // namespace kwanim
