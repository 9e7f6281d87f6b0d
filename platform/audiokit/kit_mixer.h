// The kit's software mixer: voices (one per busy channel) summed into a
// stereo float block at 48 kHz, with linear resampling, Doppler shift from
// the source's and the listener's velocities, distance roll-off, panning
// from the listener frame blended by each voice's pan level, occlusion
// (volume, and with the low-pass flag a one-pole low-pass whose cutoff
// falls as occlusion rises), a gain per mix bus, and a send into one
// ambient reverb (four damped combs and two all-passes).
//
// Real channels: at most `realChannels` voices are heard in a block, the
// loudest; the others advance silently (virtual) and come back, faded in,
// once they are among the loudest again.
//
// Gains move linearly across a block from the last block's values, so a
// moving sound does not click; a voice's first block starts at its gains.
//
// Each voice is mixed in two passes over a scratch block: resampling (with
// no bounds test inside a run), then the gain ramp into the block and the
// reverb send, with the low-pass inside it (four samples a step, so that
// the filter's feedback does not serialise every sample and the mixing
// work hides its latency). A bus high-pass runs as a pass of its own
// between them, the low-pass then before it.
//
// Threads: whoever owns the voices; the mixer keeps no lock. All settings
// are one plain record (MixSettings), so another thread's mixer can be
// handed a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audiokit/audio_kit.h"

namespace audiokit {

// Decoded samples owned by the kit's memory. A streamed sound is decoded in
// pieces: only its first `ready` frames hold samples yet; a voice that
// catches up with them waits there in silence.
struct SampleBuffer {
  float* samples = nullptr;
  size_t frames = 0;
  uint32_t channels = 1;
  uint32_t sampleRate = kSampleRate;
  bool streaming = false;  // still being decoded
  size_t ready = 0;        // frames decoded, while streaming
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
  uint32_t serial = 0;  // new for every sound put on the channel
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

constexpr float kSpeedOfSound = 340.0f;  // distance units (metres) a second

struct MixSettings {
  bool rightHanded = true;
  bool occlusionLowpass = false;
  Vec3 listenerPosition;
  Vec3 listenerVelocity;
  Vec3 right{-1, 0, 0};
  float rolloffScale = 1.0f;
  float dopplerScale = 0.0f;
  int realChannels = 1 << 30;
  std::vector<float> busGains;
  std::vector<uint8_t> busPaused;
  std::vector<float> busHighPass;  // cut-off in Hz per bus, 0: none
  ReverbSettings reverb;
};

class Mixer {
public:
  Mixer();
  void Configure(bool rightHanded, bool occlusionLowpass);
  void SetListener(const Vec3& position, const Vec3& forward, const Vec3& up, const Vec3& velocity = Vec3());
  void SetRolloffScale(float scale) { m_settings.rolloffScale = scale; }
  void SetDopplerScale(float scale) { m_settings.dopplerScale = scale; }
  // How many voices are heard at once; below 0 counts as 0.
  void SetRealChannels(int count) { m_settings.realChannels = count < 0 ? 0 : count; }
  void SetReverb(const ReverbSettings& reverb);
  // Gain per bus and whether it is paused (its voices neither sound nor
  // advance), indexed by a voice's category.
  void SetBuses(const std::vector<float>& gains, const std::vector<uint8_t>& paused);
  // A high-pass cut-off in Hz per bus (0: none), indexed likewise: a
  // one-pole filter on each voice of the bus.
  void SetBusHighPass(const std::vector<float>& cutoffs);

  // Sizes the scratch storage for `voices` voices and blocks of `frames`,
  // so that Render allocates nothing (a device thread's mixer).
  void Reserve(size_t voices, uint32_t frames);

  const MixSettings& Settings() const { return m_settings; }
  // Takes every setting of another mixer's record (the reverb's lines are
  // cleared when it is switched on).
  void ApplySettings(const MixSettings& settings);

  // Mixes `frames` frames of every active voice into `out` (stereo
  // interleaved, overwritten) and advances them; a voice that ran out gets
  // `ended` and stops being active.
  void Render(Voice* voices, size_t count, float* out, uint32_t frames);
  // Advances the voices as Render would, mixing nothing.
  void Advance(Voice* voices, size_t count, uint32_t frames);

  // The gains a voice would get now (left, right, reverb send); for tests
  // and the block set-up.
  void ComputeGains(const Voice& voice, float* left, float* right, float* send, float* lowpassCoefficient) const;
  // The pitch ratio the listener hears from the voice's and the listener's
  // velocities (1 without Doppler).
  float DopplerFactor(const Voice& voice) const;

private:
  bool BusPaused(const Voice& voice) const;
  float BusGain(const Voice& voice) const;
  double Step(const Voice& voice) const;
  void AdvanceVoice(Voice& voice, uint32_t frames, double step);
  // Pass one: resamples up to `frames` frames of the voice into the
  // scratch lines; returns how many it made (fewer when the sound ends).
  uint32_t Resample(Voice& voice, uint32_t frames, double step, bool* ended);
  void MixVoice(Voice& voice, float* out, uint32_t frames);
  // The voice's one-pole high-pass coefficient; 0 without a filter.
  float HighPassCoefficient(const Voice& voice) const;
  void RenderReverb(float* out, uint32_t frames);
  void ResetReverbLines();

  MixSettings m_settings;
  std::vector<float> m_send;  // the block's reverb input
  std::vector<float> m_lineA, m_lineB;  // a voice's resampled block
  std::vector<float> m_loudness;
  std::vector<uint32_t> m_order;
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
