// One 1/30 s mix (1,600 frames at 48 kHz) of 16, 64 and 256 voices by the
// audio kit's mixer: 3D voices at spread positions, resampled (44.1 kHz
// sources), low-passed by occlusion, through a bus gain and the reverb
// send. Against it, in the same iterations, a plain loop that adds the
// same decoded buffers into a stereo block with one gain each. The ratio
// counter is mixer / plain loop; the aim is within 4x, and under 1 ms a
// mix at 64 voices (the ours_ns counter is per mix).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_mixer.h"

namespace {

constexpr uint32_t kFrames = audiokit::kFramesPerUpdate;

struct MixFixture {
  std::vector<std::vector<float>> sources;
  std::vector<audiokit::SampleBuffer> buffers;
  std::vector<audiokit::Voice> voices;
  std::vector<size_t> cursors;
  std::vector<float> block = std::vector<float>(kFrames * 2);
  audiokit::Mixer mixer;

  explicit MixFixture(int count) {
    sources.resize(size_t(count));
    buffers.resize(size_t(count));
    voices.resize(size_t(count));
    cursors.assign(size_t(count), 0);
    mixer.Configure(true, true);
    mixer.SetListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    mixer.SetBuses({1.0f, 0.8f}, {0, 0});
    audiokit::ReverbSettings reverb;
    reverb.on = true;
    mixer.SetReverb(reverb);
    for (int i = 0; i < count; ++i) {
      std::vector<float>& s = sources[size_t(i)];
      s.resize(44100);
      for (size_t k = 0; k < s.size(); ++k) s[k] = 0.1f * std::sin(0.01f * float(k) * float(i + 1));
      buffers[size_t(i)] = {s.data(), s.size(), 1, 44100};
      audiokit::Voice& v = voices[size_t(i)];
      v.active = true;
      v.sound = &buffers[size_t(i)];
      v.mode = audiokit::kMode3D | audiokit::kModeLoop;
      v.category = 1;
      v.position3D = {std::cos(float(i)) * 10.0f, 0.0f, std::sin(float(i)) * 10.0f};
      v.occlusionDirect = 0.3f;
    }
  }

  void Mix() {
    mixer.Render(voices.data(), voices.size(), block.data(), kFrames);
    benchmark::DoNotOptimize(block.data());
  }

  // The same buffers, each added once with one gain, read from a cursor
  // that moves on through the buffer as a voice does (so both read the
  // same amount of fresh memory).
  void PlainAdd() {
    std::fill(block.begin(), block.end(), 0.0f);
    for (size_t i = 0; i < sources.size(); ++i) {
      size_t& cursor = cursors[i];
      if (cursor + kFrames > sources[i].size()) cursor = 0;
      const float* s = sources[i].data() + cursor;
      cursor += kFrames;
      const float gain = 0.5f;
      for (uint32_t f = 0; f < kFrames; ++f) {
        block[f * 2] += s[f] * gain;
        block[f * 2 + 1] += s[f] * gain;
      }
    }
    benchmark::DoNotOptimize(block.data());
  }
};

void BM_MixOneStep(benchmark::State& state) {
  MixFixture fixture(int(state.range(0)));
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, baseNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    fixture.Mix();
    const auto t1 = Clock::now();
    fixture.PlainAdd();
    const auto t2 = Clock::now();
    const double ours = std::chrono::duration<double, std::nano>(t1 - t0).count();
    oursNs += ours;
    baseNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(ours * 1e-9);
  }
  const double runs = double(state.iterations());
  state.counters["ours_ns"] = oursNs / runs;
  state.counters["base_ns"] = baseNs / runs;
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0;
}

}  // namespace

BENCHMARK(BM_MixOneStep)->Arg(16)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);
