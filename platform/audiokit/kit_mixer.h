// The kit's software mixer: voices (one per busy channel) summed into a
// stereo float block at 48 kHz, with linear resampling, distance roll-off,
// panning from the listener frame blended by each voice's pan level,
// occlusion (volume, and with the low-pass flag a one-pole low-pass whose
// cutoff falls as occlusion rises), a gain per mix bus, and a send into one
// ambient reverb (four damped combs and two all-passes).
//
// Gains move linearly across a block from the last block's values, so a
// moving sound does not click; a voice's first block starts at its gains.
//
// Threads: whoever owns the voices; the mixer keeps no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audiokit/audio_kit.h"

namespace audiokit {

// Decoded samples owned by the kit's memory.
struct SampleBuffer {
  float* samples = nullptr;
  size_t frames = 0;
  uint32_t channels = 1;
  uint32_t sampleRate = kSampleRate;
};

struct Voice {
  bool active = false;
  bool paused = false;
  bool muted = false;
  bool ended = false;  // reached its end in the last block
  bool fresh = true;   // no block mixed yet
  const SampleBuffer* sound = nullptr;
  double position = 0.0;  // in source frames
  float pitchFactor = 1.0f;
  uint32_t mode = kMode2D;
  Vec3 position3D, velocity3D;
  float volume = 1.0f;
  float minDistance = 1.0f;
  float maxDistance = 10000.0f;
  float occlusionDirect = 0.0f;
  float occlusionReverb = 0.0f;
  float panLevel = 1.0f;
  int category = 0;
  // Loop points in source frames (a looping voice with loopEnd above
  // loopStart loops between them).
  size_t loopStart = 0, loopEnd = 0;
  // Block state.
  float lowpass[2] = {0, 0};
  float highpass[2] = {0, 0};  // the high-pass filter's low part
  float gainL = 0, gainR = 0, send = 0, lowpassCoefficient = 1;
  // Owners.
  uint32_t eventHandle = 0;
  uint32_t soundHandle = 0;
  void (*channelCallback)(int, void*) = nullptr;
  void* channelUser = nullptr;
  double lastPosition = 0.0;  // before the last block, for sync points
};

struct ReverbSettings {
  bool on = false;
  float decaySeconds = 1.5f;
  float wetLevel = 0.3f;
  float damping = 0.5f;
};

class Mixer {
public:
  Mixer();
  void Configure(bool rightHanded, bool occlusionLowpass);
  void SetListener(const Vec3& position, const Vec3& forward, const Vec3& up);
  void SetRolloffScale(float scale) { m_rolloffScale = scale; }
  void SetReverb(const ReverbSettings& reverb);
  // Gain per bus and whether it is paused (its voices neither sound nor
  // advance), indexed by a voice's category.
  void SetBuses(const std::vector<float>& gains, const std::vector<uint8_t>& paused);
  // A high-pass cut-off in Hz per bus (0: none), indexed likewise: a
  // one-pole filter on each voice of the bus.
  void SetBusHighPass(const std::vector<float>& cutoffs);

  // Mixes `frames` frames of every active voice into `out` (stereo
  // interleaved, overwritten) and advances them; a voice that ran out gets
  // `ended` and stops being active.
  void Render(Voice* voices, size_t count, float* out, uint32_t frames);
  // Advances the voices as Render would, mixing nothing.
  void Advance(Voice* voices, size_t count, uint32_t frames);

  // The gains a voice would get now (left, right, reverb send); for tests
  // and the block set-up.
  void ComputeGains(const Voice& voice, float* left, float* right, float* send, float* lowpassCoefficient) const;

private:
  bool BusPaused(const Voice& voice) const;
  float BusGain(const Voice& voice) const;
  // The voice's one-pole high-pass coefficient; 0 without a filter.
  float HighPassCoefficient(const Voice& voice) const;
  void AdvanceVoice(Voice& voice, uint32_t frames);
  void RenderReverb(float* out, uint32_t frames);

  bool m_rightHanded = true;
  bool m_occlusionLowpass = false;
  Vec3 m_listenerPosition;
  Vec3 m_right{-1, 0, 0};
  float m_rolloffScale = 1.0f;
  std::vector<float> m_busGains;
  std::vector<uint8_t> m_busPaused;
  std::vector<float> m_busHighPass;
  ReverbSettings m_reverb;
  std::vector<float> m_send;  // the block's reverb input
  struct Comb {
    std::vector<float> line;
    size_t at = 0;
    float store = 0;
  };
  struct AllPass {
    std::vector<float> line;
    size_t at = 0;
  };
  Comb m_combs[4];
  AllPass m_allPasses[2];
  float m_combFeedback[4] = {};
};

}  // namespace audiokit
