// The clip encoder of kwanim: keyframes sampled at a fixed frame rate in,
// an uncompressed clip body or a compressed clip image out.
//
// A sequence holds one value per frame; an empty one leaves the channel
// out, a shorter one repeats its last value. Compressed images: a channel
// whose every frame lies within the tolerance of its first is constant;
// the others go into blocks of at most 63 frames of span, one after the
// other from frame 0 (the value at the last frame is the terminal block's
// start value), where a frame becomes a key only when
// interpolating between its neighbouring keys, as the decoders do with the
// decoded values, misses the tolerance. Lists carry their padding entries
// (rotations to 8, the others to 4, animated morphs none) with spare
// indices from the channel count on, whose values are the identity or
// zero. Uncompressed bodies keep, per track, the first and last frame and
// every frame that linear interpolation of the original values misses.
//
// Everything is deterministic: the same keys give the same bytes. Threads:
// the caller's. Failures: false and a one-line reason (unknown encoding,
// sequence length, more than 255 channels, an image above 65,535 bytes).
#pragma once

#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "core/math/quat.h"
#include "core/types.h"

namespace kwanim {

struct ClipSource {
  f32 frameRate = 30.0f;
  u32 frameCount = 1;
  // 0: (frameCount - 1) / frameRate.
  f32 duration = 0.0f;
  struct Joint {
    std::string name;  // the uncompressed track's name
    std::vector<quat> rotation;
    std::vector<vec3> scale;
    std::vector<vec3> translation;
  };
  std::vector<Joint> joints;
  std::vector<std::vector<f32>> morphs;
  std::vector<quat> rootRotation;
  std::vector<vec3> rootTranslation;
};

struct ClipEncoding {
  u8 rotation = Anim::kACT_Smallest3_48;
  u8 scale = Anim::kACT_Half;
  u8 translation = Anim::kACT_Half;
  u8 morph = Anim::kACT_Half;
  // Largest difference of a component (rotations: of the normalised,
  // sign-aligned quaternion) allowed between a frame and its interpolation.
  f32 rotationTolerance = 1e-3f;
  f32 vectorTolerance = 1e-3f;
  f32 morphTolerance = 1e-3f;
  u32 maxSpan = 63;
};

// The image's bytes (exactly its stored size; callers that sample it add
// the 64 spare bytes).
bool EncodeCompressedClip(const ClipSource& source, const ClipEncoding& encoding, std::vector<u8>* image,
                          std::string* error);
// The kind word 0 and the body, as UncompressedSkeletalAnimation::Write
// writes them.
bool EncodeUncompressedClip(const ClipSource& source, f32 tolerance, std::vector<u8>* body, std::string* error);

// The half the decoders read back closest to `value` (never exponent 0
// unless the value is below 2^-15 in magnitude).
u16 FloatToHalf(f32 value);
// The six big-endian bytes of the smallest-three form of q.
void PackSmallest3_48(const quat& q, u8* out);

}  // namespace kwanim
