// libFuzzer target: compressed clip images. The input is a 32-bit seed
// for the sample times followed by the image, which is copied into a block
// with the 64 spare bytes every image keeps. An image the clip accepts is
// sampled at times drawn from the seed (negative, past the end, NaN among
// them), mixed into a pose and a root displacement, and written back, which
// must give the input bytes unchanged. Nothing may crash or read outside
// the image and its spare bytes.
// fuzz-extra-source: anim/clip/compressed_clip.cpp
// fuzz-extra-source: anim/clip/clip_decoders.cpp
// fuzz-extra-source: anim/pose_mixer.cpp
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "anim/clip/compressed_clip.h"
#include "anim/pose_mixer.h"
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

f32 TimeFor(u32& state, f32 duration) {
  state = state * 1664525u + 1013904223u;
  switch (state >> 29) {
    case 0: return -1.0f;
    case 1: return duration * 4.0f + 1.0f;
    case 2: return std::numeric_limits<f32>::quiet_NaN();
    default: return f32(state & 0xFFFF) / 65535.0f * (std::isfinite(duration) ? duration : 1.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 70000) return 0;
  u32 state;
  std::memcpy(&state, data, 4);
  const u32 imageSize = u32(size - 4);
  u8* block = static_cast<u8*>(MemAlloc(imageSize + ClipImage::kSpareBytes, 16, kMEMTAG_AnimData));
  if (block == nullptr) return 0;
  std::memcpy(block, data + 4, imageSize);
  std::memset(block + imageSize, 0, ClipImage::kSpareBytes);
  CompressedSkeletalAnimation* clip = CreateCompressedClip(block, imageSize, block);
  if (clip == nullptr) return 0;
  const f32 duration = clip->GetDuration();
  static JointTransform pose[256];
  static f32 weights[256];
  for (u32 i = 0; i < 4; ++i) {
    const f32 t = TimeFor(state, duration);
    clip->SamplePose(pose, t, 255);
    clip->SampleMorphWeights(weights, t, 255);
    JointTransform delta;
    clip->GetRootMotionDelta(delta, TimeFor(state, duration), t, s32(state % 5) - 2);
  }
  // One job over every channel, and one root job across two loops.
  static u8 pairs[510];
  static f32 pairWeights[255];
  static u8 morphMap[255];
  const u32 channels = clip->GetJointChannelCount() < 255 ? u32(clip->GetJointChannelCount()) : 255u;
  for (u32 c = 0; c < 255; ++c) {
    pairs[2 * c] = u8(c < channels ? c : 0);
    pairs[2 * c + 1] = u8(c);
    pairWeights[c] = 0.5f;
    morphMap[c] = u8(c);
  }
  AnimDataRegion region;
  clip->GetDataRegion(region);
  AnimSampleJob job;
  job.kind = 1;
  job.pairs = pairs;
  job.weights = pairWeights;
  job.pairCount = u8(channels);
  job.jointChannelCount = u8(channels);
  job.morphMap = morphMap;
  job.morphChannelCount = u8(clip->GetMorphChannelCount() < 255 ? clip->GetMorphChannelCount() : 255);
  job.morphFactor = 1.0f;
  job.time = TimeFor(state, duration);
  job.regionAddress = region.address;
  job.regionWord = region.offset;
  static JointTransform bind[255];
  static JointTransform out[255];
  static f32 outMorphs[255];
  MixPoseSources(255, out, 255, 0, 255, bind, nullptr, outMorphs, &job, 1);
  RootMotionJob root;
  root.header = clip->GetImage();
  root.weight = 1.0f;
  root.rotationFactor = 0.5f;
  root.timeA = TimeFor(state, duration);
  root.timeB = TimeFor(state, duration);
  root.loopEnd = duration;
  root.loops = 2;
  JointTransform rootNow, rootDelta;
  MixRootMotion(rootNow, rootDelta, &root, 1);
  Array<u8> control, bytes;
  ArrayWriter controlWriter(control), dataWriter(bytes);
  EndianStream controlStream(controlWriter, false), dataStream(dataWriter, false);
  clip->Write(controlStream, dataStream);
  if (bytes.Count() != imageSize || std::memcmp(bytes.Data(), data + 4, imageSize) != 0) std::abort();
  delete clip;
  return 0;
}
