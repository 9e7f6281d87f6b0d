// Clip sampling and pose mixing.
//
// Sampling: a 60-channel compressed clip (smallest-three rotations, half
// translations, 120 frames; also with float rotations) sampled at random
// times, in ns per channel,
// against a plain loop that lerps the same clip's float keys (every frame
// kept, rotations and translations, no key reduction). Goal: a ratio of at
// most 2.
//
// Mixing: MixPoseSources over 4 jobs × 60 joints of that clip against the
// same four samplings followed by a plain weighted-sum loop over
// JointTransforms (sign-aligned rotations, then normalised). Goal: at most
// 1.5. The mixer's temporaries come from the thread's scratch block: the
// counter heap_free is 1 when a mix with every heap request refused gives
// the same pose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/clip/compressed_clip.h"
#include "anim/pose_mixer.h"
#include "bench/core/paired_bench.h"
#include "core/memory/memory.h"
#include "tools/kwanim/clip_encoder.h"

namespace {

constexpr u32 kChannels = 60;
constexpr u32 kFrames = 120;
constexpr f32 kRate = 30.0f;

quat Turn(f32 x, f32 y, f32 z, f32 radians) {
  const f32 s = std::sin(radians / 2);
  const f32 n = std::sqrt(x * x + y * y + z * z);
  return {x / n * s, y / n * s, z / n * s, std::cos(radians / 2)};
}

struct BenchClip {
  kwanim::ClipSource source;
  std::vector<u8> buffer;
  CompressedSkeletalAnimation* clip = nullptr;
  // The float keys of the baseline: [frame][channel].
  std::vector<quat> rotations;
  std::vector<vec4> translations;

  explicit BenchClip(u8 rotationEncoding) {
    source.frameRate = kRate;
    source.frameCount = kFrames;
    source.joints.resize(kChannels);
    for (u32 k = 0; k < kFrames; ++k) {
      const f32 t = f32(k) / kRate;
      for (u32 c = 0; c < kChannels; ++c) {
        const f32 phase = 0.37f * f32(c);
        const quat q = Turn(1.0f, 0.3f * f32(c % 5), 0.2f, 0.9f * std::sin(1.7f * t + phase));
        const vec3 p{0.2f * std::sin(t + phase), 0.5f + 0.01f * f32(c), 0.1f * std::cos(2.3f * t + phase)};
        source.joints[c].rotation.push_back(q);
        source.joints[c].translation.push_back(p);
        rotations.push_back(q);
        translations.push_back({p.x, p.y, p.z, 1.0f});
      }
    }
    std::vector<u8> image;
    std::string error;
    kwanim::ClipEncoding encoding;
    encoding.rotation = rotationEncoding;
    kwanim::EncodeCompressedClip(source, encoding, &image, &error);
    buffer.assign(image.size() + ClipImage::kSpareBytes, 0);
    std::memcpy(buffer.data(), image.data(), image.size());
    clip = CreateCompressedClip(buffer.data(), u32(image.size()), nullptr);
  }
  ~BenchClip() { delete clip; }
};

BenchClip& Clip(u8 rotationEncoding = Anim::kACT_Smallest3_48) {
  static BenchClip smallest3(Anim::kACT_Smallest3_48);
  static BenchClip floats(Anim::kACT_None);
  return rotationEncoding == Anim::kACT_None ? floats : smallest3;
}

// Lerps the float keys of every channel at time t.
void LerpKeys(const BenchClip& c, f32 t, JointTransform* pose) {
  f32 frame = t * kRate;
  if (frame < 0) frame = 0;
  u32 i = u32(frame);
  f32 u = frame - f32(i);
  if (i >= kFrames - 1) i = kFrames - 2, u = 1.0f;
  const quat* a = &c.rotations[size_t(i) * kChannels];
  const quat* b = a + kChannels;
  const vec4* ta = &c.translations[size_t(i) * kChannels];
  const vec4* tb = ta + kChannels;
  for (u32 ch = 0; ch < kChannels; ++ch) {
    pose[ch].rotation = a[ch] + (b[ch] - a[ch]) * u;
    pose[ch].translation = {ta[ch].x + (tb[ch].x - ta[ch].x) * u, ta[ch].y + (tb[ch].y - ta[ch].y) * u,
                            ta[ch].z + (tb[ch].z - ta[ch].z) * u, 1.0f};
  }
}

std::vector<f32> RandomTimes(u32 n) {
  std::vector<f32> times(n);
  u32 state = 12345;
  for (f32& t : times) {
    state = state * 1664525u + 1013904223u;
    t = f32(state >> 8) / f32(1u << 24) * (f32(kFrames - 1) / kRate);
  }
  return times;
}

// Argument: the rotation encoding (2 smallest-three, whose keys blend by
// quat::Slerp; 0 floats, blended by the polynomial slerp).
void BM_SampleVsFloatKeyLerp(benchmark::State& state) {
  BenchClip& c = Clip(u8(state.range(0)));
  if (c.clip == nullptr) {
    state.SkipWithError("the clip did not encode");
    return;
  }
  const std::vector<f32> times = RandomTimes(64);
  JointTransform ours[kChannels], theirs[kChannels];
  u32 next = 0;
  RunPairedBenchmark(
      state, double(kChannels) * 16,
      [&] {
        for (u32 i = 0; i < 16; ++i) c.clip->SamplePose(ours, times[(next + i) & 63], kChannels);
        benchmark::DoNotOptimize(ours);
      },
      [&] {
        for (u32 i = 0; i < 16; ++i) LerpKeys(c, times[(next + i) & 63], theirs);
        benchmark::DoNotOptimize(theirs);
        next += 16;
      });
}
BENCHMARK(BM_SampleVsFloatKeyLerp)->Arg(Anim::kACT_Smallest3_48)->Arg(Anim::kACT_None)->UseManualTime();

struct MixFixture {
  std::vector<u8> pairs;
  f32 weights[4][kChannels];
  AnimSampleJob jobs[4];
  JointTransform bind[kChannels];
  JointTransform out[kChannels];
  JointTransform samples[4][kChannels];
  JointTransform sum[kChannels];

  MixFixture() {
    BenchClip& c = Clip();
    for (u32 ch = 0; ch < kChannels; ++ch) pairs.insert(pairs.end(), {u8(ch), u8(ch)});
    AnimDataRegion region;
    c.clip->GetDataRegion(region);
    for (u32 j = 0; j < 4; ++j) {
      for (u32 ch = 0; ch < kChannels; ++ch) weights[j][ch] = 0.25f;
      AnimSampleJob& job = jobs[j];
      job.clip = c.clip;
      job.kind = 1;
      job.pairs = pairs.data();
      job.weights = weights[j];
      job.pairCount = kChannels;
      job.jointChannelCount = kChannels;
      job.time = 0.5f + 1.3f * f32(j);
      job.regionAddress = region.address;
      job.regionWord = region.offset;
    }
  }

  void Mix() { MixPoseSources(0, out, kChannels, 0, kChannels, bind, nullptr, nullptr, jobs, 4); }

  // The same sampling, then a plain weighted sum.
  void Plain() {
    BenchClip& c = Clip();
    for (u32 j = 0; j < 4; ++j) {
      std::memcpy(static_cast<void*>(samples[j]), bind, sizeof bind);
      c.clip->SamplePose(samples[j], jobs[j].time, kChannels);
    }
    for (u32 ch = 0; ch < kChannels; ++ch) {
      JointTransform& s = sum[ch];
      s.translation = {};
      s.rotation = {0, 0, 0, 0};
      s.scale = {};
      for (u32 j = 0; j < 4; ++j) {
        const JointTransform& x = samples[j][ch];
        const f32 w = weights[j][ch];
        s.translation = {s.translation.x + x.translation.x * w, s.translation.y + x.translation.y * w,
                         s.translation.z + x.translation.z * w, s.translation.w + x.translation.w * w};
        s.scale = {s.scale.x + x.scale.x * w, s.scale.y + x.scale.y * w, s.scale.z + x.scale.z * w,
                   s.scale.w + x.scale.w * w};
        const f32 r = quat::Dot(s.rotation, x.rotation) < 0 ? -w : w;
        s.rotation = s.rotation + x.rotation * r;
      }
      s.rotation = quat::Normalize(s.rotation);
    }
  }
};

void BM_MixVsWeightedSum(benchmark::State& state) {
  ScratchBlock::Create();
  if (Clip().clip == nullptr) {
    state.SkipWithError("the clip did not encode");
    return;
  }
  MixFixture f;
  // Heap check: with every heap request refused the mix must not change.
  f.Mix();
  JointTransform normal[kChannels];
  std::memcpy(static_cast<void*>(normal), f.out, sizeof normal);
  MemInjectFailures(0, 0xFFFFFFFFu);
  f.Mix();
  MemInjectFailures(0, 0);
  const bool heapFree = std::memcmp(normal, f.out, sizeof normal) == 0;
  RunPairedBenchmark(
      state, double(kChannels) * 4,
      [&] {
        f.Mix();
        benchmark::DoNotOptimize(f.out);
      },
      [&] {
        f.Plain();
        benchmark::DoNotOptimize(f.sum);
      });
  state.counters["heap_free"] = heapFree ? 1 : 0;
}
BENCHMARK(BM_MixVsWeightedSum)->UseManualTime();

}  // namespace
