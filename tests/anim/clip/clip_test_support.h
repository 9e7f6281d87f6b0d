// Shared by the clip tests: a source clip with every kind of channel, an
// image buffer with the 64 spare bytes the decoders may read, and small
// comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/clip/compressed_clip.h"
#include "tools/kwanim/clip_encoder.h"

namespace cliptest {

inline quat TurnAbout(f32 x, f32 y, f32 z, f32 radians) {
  const f32 s = std::sin(radians / 2);
  const f32 n = std::sqrt(x * x + y * y + z * z);
  return {x / n * s, y / n * s, z / n * s, std::cos(radians / 2)};
}

// 150 frames at 30 per second (three blocks): joints 0-3 animated in every
// group, joint 4 constant, joint 5 without scale; two morphs (one
// constant); root translation and rotation.
inline kwanim::ClipSource MakeSource(u32 frames = 150) {
  kwanim::ClipSource s;
  s.frameRate = 30;
  s.frameCount = frames;
  s.joints.resize(6);
  for (u32 j = 0; j < 6; ++j) s.joints[j].name = "joint" + std::to_string(j);
  for (u32 k = 0; k < frames; ++k) {
    const f32 t = f32(k) / 30.0f;
    for (u32 j = 0; j < 4; ++j) {
      const f32 phase = 0.7f * f32(j);
      s.joints[j].rotation.push_back(TurnAbout(1, 0.5f * f32(j), 0.3f, 1.2f * std::sin(2.0f * t + phase)));
      s.joints[j].translation.push_back({0.5f * std::sin(t + phase), 1.0f + 0.25f * f32(j), 0.3f * std::cos(3 * t)});
      s.joints[j].scale.push_back({1.0f + 0.1f * std::sin(t), 1.0f, 1.0f - 0.05f * std::cos(2 * t + phase)});
    }
    s.morphs.resize(2);
    s.morphs[0].push_back(0.5f + 0.5f * std::sin(4 * t));
    s.rootTranslation.push_back({0.0f, 0.0f, 1.5f * t});
    s.rootRotation.push_back(TurnAbout(0, 1, 0, 0.4f * t));
  }
  s.joints[4].rotation = {TurnAbout(0, 0, 1, 0.5f)};
  s.joints[4].translation = {{0, 2, 0}};
  s.joints[4].scale = {{1, 1, 1}};
  s.joints[5].rotation = {TurnAbout(1, 0, 0, -0.25f)};
  s.joints[5].translation = {{0.25f, 0, 0}};
  s.morphs[1] = {0.75f};
  return s;
}

// An image with its spare bytes (zero) behind it.
struct ImageBuffer {
  std::vector<u8> bytes;
  u32 size = 0;
  explicit ImageBuffer(const std::vector<u8>& image, u32 lead = 0) : bytes(lead + image.size() + 64, 0), size(u32(image.size())) {
    std::memcpy(bytes.data() + lead, image.data(), image.size());
    start = bytes.data() + lead;
  }
  u8* start = nullptr;
};

inline std::vector<u8> Encode(const kwanim::ClipSource& source, const kwanim::ClipEncoding& encoding = {}) {
  std::vector<u8> image;
  std::string error;
  EXPECT_TRUE(kwanim::EncodeCompressedClip(source, encoding, &image, &error)) << error;
  return image;
}

inline f32 RotationGap(const quat& a, const quat& b) {
  return 1.0f - std::fabs(quat::Dot(quat::Normalize(a), quat::Normalize(b)));
}

}  // namespace cliptest
