#include "platform/audiokit/kit_mixer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audiokit {

namespace {

constexpr float kPi = 3.14159265358979f;
// Comb and all-pass lengths in frames at 48 kHz (mutually prime).
constexpr size_t kCombLengths[4] = {1214, 1293, 1390, 1476};
constexpr size_t kAllPassLengths[2] = {605, 480};
constexpr float kAllPassFeedback = 0.5f;
constexpr double kFixedOne = 4294967296.0;  // 1.0 in 32.32 fixed point
constexpr float kFixedFraction = 1.0f / 4294967296.0f;
// A Doppler ratio stays within two octaves either way.
constexpr float kMaxDoppler = 4.0f;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalized(const Vec3& v, const Vec3& fallback) {
  const float length = std::sqrt(Dot(v, v));
  if (!(length > 1e-12f)) return fallback;
  return {v.x / length, v.y / length, v.z / length};
}

// A looping voice with loop points inside its sound wraps at the end point
// back to the start point.
bool HasLoopPoints(const Voice& voice, size_t length) {
  return (voice.mode & kModeLoop) != 0 && voice.loopEnd > voice.loopStart && voice.loopEnd <= length;
}

double WrapLoop(const Voice& voice, double position) {
  const double start = double(voice.loopStart), span = double(voice.loopEnd - voice.loopStart);
  return start + std::fmod(position - start, span);
}

#if defined(__SSE2__)
// float(u) of each lane read as an unsigned 32-bit number, rounded once as
// the scalar conversion rounds it: both halves convert exactly, their sum
// is the one rounding.
inline __m128 UnsignedToFloat(__m128i u) {
  const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(u, 16));
  const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low);
}
#endif

// The one-pole low-pass y += c (x - y) over a line, in place. Four samples
// a step, each written from the state before the step, so the feedback
// costs one multiply-add per four samples instead of one per sample:
//   y1 = a y + b1, y2 = a^2 y + (a b1 + b2),
//   y3 = a^3 y + ((a^2 b1 + a b2) + b3),
//   y4 = a^4 y + (((a^3 b1 + a^2 b2) + a b3) + b4), with b = c x.
// The vector form makes each lane's sum with the same operations in the
// same order, so both forms give the same bits.
#if defined(__SSE2__)
struct LowPassStep {
  __m128 c4, powers, first, second, third;
  explicit LowPassStep(float c) {
    const float a = 1.0f - c, a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    c4 = _mm_set1_ps(c);
    powers = _mm_setr_ps(a, a2, a3, a4);
    first = _mm_setr_ps(0.0f, a, a2, a3);    // times b1
    second = _mm_setr_ps(0.0f, 0.0f, a, a2);  // times b2
    third = _mm_setr_ps(0.0f, 0.0f, 0.0f, a);  // times b3
  }
  // Four samples from the state y (in every lane); y becomes the last.
  __m128 Run(__m128 x, __m128& y) const {
    const __m128 b = _mm_mul_ps(c4, x);
    const __m128 t1 = _mm_mul_ps(first, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 t2 = _mm_add_ps(t1, _mm_mul_ps(second, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1))));
    const __m128 t3 = _mm_add_ps(t2, _mm_mul_ps(third, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2))));
    // Lane 1 from t1, lane 2 from t2, lane 3 from t3, plus each lane's own
    // b; lane 0 is b1 alone.
    const __m128 t12 = _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 high = _mm_unpackhi_ps(t12, t3);  // t2[2], t3[2], t2[3], t3[3]
    const __m128 sums = _mm_shuffle_ps(t12, high, _MM_SHUFFLE(3, 0, 1, 0));
    const __m128 out = _mm_add_ps(_mm_mul_ps(powers, y), _mm_move_ss(_mm_add_ps(sums, b), b));
    y = _mm_shuffle_ps(out, out, _MM_SHUFFLE(3, 3, 3, 3));
    return out;
  }
};
#endif

// The scalar rest of LowPass from sample i on; returns the state.
float LowPassTail(float* x, uint32_t i, uint32_t n, float c, float y) {
  const float a = 1.0f - c, a2 = a * a, a3 = a2 * a, a4 = a3 * a;
  for (; i + 4 <= n; i += 4) {
    const float b1 = c * x[i], b2 = c * x[i + 1], b3 = c * x[i + 2], b4 = c * x[i + 3];
    const float y1 = a * y + b1;
    const float y2 = a2 * y + (a * b1 + b2);
    const float y3 = a3 * y + (a2 * b1 + a * b2 + b3);
    const float y4 = a4 * y + (a3 * b1 + a2 * b2 + a * b3 + b4);
    x[i] = y1;
    x[i + 1] = y2;
    x[i + 2] = y3;
    x[i + 3] = y4;
    y = y4;
  }
  for (; i < n; ++i) {
    y += c * (x[i] - y);
    x[i] = y;
  }
  // A long quiet tail must not sink into denormals.
  return std::fabs(y) < 1e-20f ? 0.0f : y;
}

float LowPass(float* x, uint32_t n, float c, float y) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const LowPassStep step(c);
  __m128 state = _mm_set1_ps(y);
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, step.Run(_mm_loadu_ps(x + i), state));
  y = _mm_cvtss_f32(state);
#endif
  return LowPassTail(x, i, n, c, y);
}

// The one-pole high-pass over a line in place: each sample less the low
// part `y` follows; returns the low part for the next block.
float HighPass(float* x, uint32_t n, float c, float y) {
  for (uint32_t i = 0; i < n; ++i) {
    y += c * (x[i] - y);
    x[i] -= y;
  }
  return std::fabs(y) < 1e-20f ? 0.0f : y;
}

}  // namespace

Mixer::Mixer() {
  for (size_t i = 0; i < 4; ++i) m_combs[i].line.assign(kCombLengths[i], 0.0f);
  for (size_t i = 0; i < 2; ++i) m_allPasses[i].line.assign(kAllPassLengths[i], 0.0f);
  SetReverb(ReverbSettings());
}

void Mixer::Configure(bool rightHanded, bool occlusionLowpass) {
  m_settings.rightHanded = rightHanded;
  m_settings.occlusionLowpass = occlusionLowpass;
  SetListener(m_settings.listenerPosition, {0, 0, 1}, {0, 1, 0}, m_settings.listenerVelocity);
}

void Mixer::SetListener(const Vec3& position, const Vec3& forward, const Vec3& up, const Vec3& velocity) {
  m_settings.listenerPosition = position;
  m_settings.listenerVelocity = velocity;
  // Right-handed coordinates: facing +z with +y up, the right is -x.
  const bool rightHanded = m_settings.rightHanded;
  const Vec3 right = rightHanded ? Cross(forward, up) : Cross(up, forward);
  m_settings.right = Normalized(right, rightHanded ? Vec3{-1, 0, 0} : Vec3{1, 0, 0});
}

void Mixer::Reserve(size_t voices, uint32_t frames) {
  m_send.reserve(frames);
  if (m_lineA.size() < frames) {
    m_lineA.resize(frames);
    m_lineB.resize(frames);
  }
  m_loudness.reserve(voices);
  m_order.reserve(voices);
}

void Mixer::ResetReverbLines() {
  for (Comb& comb : m_combs) {
    std::fill(comb.line.begin(), comb.line.end(), 0.0f);
    comb.store = 0;
  }
  for (AllPass& pass : m_allPasses) std::fill(pass.line.begin(), pass.line.end(), 0.0f);
}

void Mixer::SetReverb(const ReverbSettings& reverb) {
  const bool wasOn = m_settings.reverb.on;
  m_settings.reverb = reverb;
  m_settings.reverb.damping = std::clamp(reverb.damping, 0.0f, 0.99f);
  const float decay = std::max(reverb.decaySeconds, 0.05f);
  for (size_t i = 0; i < 4; ++i)
    m_combFeedback[i] = std::pow(10.0f, -3.0f * float(kCombLengths[i]) / (decay * float(kSampleRate)));
  if (!wasOn && reverb.on) ResetReverbLines();
}

void Mixer::SetBuses(const std::vector<float>& gains, const std::vector<uint8_t>& paused) {
  m_settings.busGains = gains;
  m_settings.busPaused = paused;
}

void Mixer::ApplySettings(const MixSettings& settings) {
  const ReverbSettings reverb = m_settings.reverb;
  // The copies reuse this record's storage once it is large enough.
  m_settings.busGains.assign(settings.busGains.begin(), settings.busGains.end());
  m_settings.busPaused.assign(settings.busPaused.begin(), settings.busPaused.end());
  m_settings.busHighPass.assign(settings.busHighPass.begin(), settings.busHighPass.end());
  m_settings.rightHanded = settings.rightHanded;
  m_settings.occlusionLowpass = settings.occlusionLowpass;
  m_settings.listenerPosition = settings.listenerPosition;
  m_settings.listenerVelocity = settings.listenerVelocity;
  m_settings.right = settings.right;
  m_settings.rolloffScale = settings.rolloffScale;
  m_settings.dopplerScale = settings.dopplerScale;
  m_settings.realChannels = settings.realChannels;
  if (reverb.on != settings.reverb.on || reverb.decaySeconds != settings.reverb.decaySeconds ||
      reverb.wetLevel != settings.reverb.wetLevel || reverb.damping != settings.reverb.damping)
    SetReverb(settings.reverb);
}

void Mixer::SetBusHighPass(const std::vector<float>& cutoffs) { m_settings.busHighPass = cutoffs; }

float Mixer::HighPassCoefficient(const Voice& voice) const {
  const std::vector<float>& cutoffs = m_settings.busHighPass;
  if (voice.category < 0 || size_t(voice.category) >= cutoffs.size()) return 0.0f;
  const float cutoff = std::min(cutoffs[size_t(voice.category)], 0.45f * float(kSampleRate));
  return cutoff > 0.0f ? 1.0f - std::exp(-2.0f * kPi * cutoff / float(kSampleRate)) : 0.0f;
}

bool Mixer::BusPaused(const Voice& voice) const {
  const std::vector<uint8_t>& paused = m_settings.busPaused;
  return voice.category >= 0 && size_t(voice.category) < paused.size() && paused[size_t(voice.category)];
}

float Mixer::BusGain(const Voice& voice) const {
  const std::vector<float>& gains = m_settings.busGains;
  return voice.category >= 0 && size_t(voice.category) < gains.size() ? gains[size_t(voice.category)] : 1.0f;
}

void Mixer::ComputeGains(const Voice& voice, float* left, float* right, float* send,
                         float* lowpassCoefficient) const {
  const MixSettings& m = m_settings;
  float gain = voice.muted ? 0.0f : voice.volume * BusGain(voice);
  float pan = 0.0f;
  float occlusion = 0.0f;
  float reverbOcclusion = 0.0f;
  if ((voice.mode & kMode3D) != 0) {
    const bool headRelative = (voice.mode & kModeHeadRelative) != 0;
    const Vec3 relative = headRelative ? voice.position3D : Sub(voice.position3D, m.listenerPosition);
    const float distance = std::sqrt(Dot(relative, relative));
    const float clamped = std::min(distance, voice.maxDistance);
    if (clamped > voice.minDistance)
      gain *= voice.minDistance / (voice.minDistance + m.rolloffScale * (clamped - voice.minDistance));
    if (distance > 1e-6f) {
      // Head-relative positions are in the listener's own axes.
      const Vec3 sideAxis = headRelative ? (m.rightHanded ? Vec3{-1, 0, 0} : Vec3{1, 0, 0}) : m.right;
      pan = std::clamp(Dot(relative, sideAxis) / distance, -1.0f, 1.0f) * std::clamp(voice.panLevel, 0.0f, 1.0f);
    }
    occlusion = std::clamp(voice.occlusionDirect, 0.0f, 1.0f);
    reverbOcclusion = std::clamp(voice.occlusionReverb, 0.0f, 1.0f);
  }
  float coefficient = 1.0f;
  if (m.occlusionLowpass) {
    // Occlusion mostly takes the highs: the cutoff falls from 20 kHz to
    // 200 Hz on a logarithmic scale, the level by at most half.
    const float cutoff = 20000.0f * std::pow(0.01f, occlusion);
    coefficient = 1.0f - std::exp(-2.0f * kPi * cutoff / float(kSampleRate));
    gain *= 1.0f - 0.5f * occlusion;
  } else {
    gain *= 1.0f - occlusion;
  }
  const float angle = (pan + 1.0f) * kPi * 0.25f;
  const bool stereo2D = voice.sound != nullptr && voice.sound->channels == 2 && (voice.mode & kMode3D) == 0;
  *left = stereo2D ? gain : gain * std::cos(angle);
  *right = stereo2D ? gain : gain * std::sin(angle);
  *send = m.reverb.on ? gain * m.reverb.wetLevel * (1.0f - reverbOcclusion) : 0.0f;
  *lowpassCoefficient = coefficient;
}

float Mixer::DopplerFactor(const Voice& voice) const {
  const MixSettings& m = m_settings;
  if (m.dopplerScale == 0.0f || (voice.mode & kMode3D) == 0) return 1.0f;
  // Head-relative sounds move with the listener: only their own velocity
  // counts.
  const bool headRelative = (voice.mode & kModeHeadRelative) != 0;
  const Vec3 relative = headRelative ? voice.position3D : Sub(voice.position3D, m.listenerPosition);
  const float distance = std::sqrt(Dot(relative, relative));
  if (!(distance > 1e-6f)) return 1.0f;
  const Vec3 away{relative.x / distance, relative.y / distance, relative.z / distance};
  // Positive speeds: the listener closing in, the source moving off.
  const float listenerSpeed = headRelative ? 0.0f : Dot(m.listenerVelocity, away) * m.dopplerScale;
  const float sourceSpeed = Dot(voice.velocity3D, away) * m.dopplerScale;
  const float floor = 0.1f * kSpeedOfSound;
  const float factor =
      std::max(kSpeedOfSound + listenerSpeed, floor) / std::max(kSpeedOfSound + sourceSpeed, floor);
  return std::isfinite(factor) ? std::clamp(factor, 1.0f / kMaxDoppler, kMaxDoppler) : 1.0f;
}

double Mixer::Step(const Voice& voice) const {
  const SampleBuffer* sound = voice.sound;
  return double(voice.pitchFactor) * double(DopplerFactor(voice)) *
         (sound != nullptr ? sound->sampleRate : kSampleRate) / kSampleRate;
}

void Mixer::AdvanceVoice(Voice& voice, uint32_t frames, double step) {
  const SampleBuffer* sound = voice.sound;
  const size_t length = sound != nullptr ? sound->frames : 0;
  voice.lastPosition = voice.position;
  voice.position += step * frames;
  // A streamed sound waits where its decoding stands.
  if (sound != nullptr && sound->streaming && voice.position > double(sound->ready))
    voice.position = std::max(voice.lastPosition, double(sound->ready));
  if (HasLoopPoints(voice, length) && voice.position >= double(voice.loopEnd)) {
    voice.position = WrapLoop(voice, voice.position);
    return;
  }
  if (length == 0 || voice.position >= double(length)) {
    if ((voice.mode & kModeLoop) != 0 && length != 0) {
      voice.position = std::fmod(voice.position, double(length));
    } else {
      voice.active = false;
      voice.ended = true;
    }
  }
}

void Mixer::Advance(Voice* voices, size_t count, uint32_t frames) {
  for (size_t v = 0; v < count; ++v) {
    Voice& voice = voices[v];
    voice.ended = false;
    if (!voice.active || voice.paused || BusPaused(voice)) continue;
    voice.fresh = false;
    AdvanceVoice(voice, frames, Step(voice));
  }
}

uint32_t Mixer::Resample(Voice& voice, uint32_t frames, double step, bool* ended) {
  const SampleBuffer& sound = *voice.sound;
  const size_t length = sound.frames;
  const float* s = sound.samples;
  const bool loops = (voice.mode & kModeLoop) != 0;
  const bool loopPoints = HasLoopPoints(voice, length);
  // 3D sounds are heard from one point: a stereo source is folded to mono.
  const bool stereo = sound.channels == 2;
  const bool split = stereo && (voice.mode & kMode3D) == 0;
  float* a = m_lineA.data();
  float* b = m_lineB.data();
  double position = voice.position;
  uint32_t made = 0;
  *ended = length == 0 || !(step > 0.0);
  // The step in 32.32 fixed point: inside a run the position moves by an
  // integer add a frame instead of a chain of double adds.
  const uint64_t increment = uint64_t(step * kFixedOne + 0.5);
  while (made < frames && !*ended) {
    if (sound.streaming && position + 1.0 >= double(sound.ready)) {
      // Caught up with the decoding: silence until the next piece.
      std::fill(a + made, a + frames, 0.0f);
      if (split) std::fill(b + made, b + frames, 0.0f);
      made = frames;
      break;
    }
    if (loopPoints && position >= double(voice.loopEnd)) {
      position = WrapLoop(voice, position);
    } else if (position >= double(length)) {
      if (!loops) {
        *ended = true;
        break;
      }
      position = std::fmod(position, double(length));
    }
    // A run of frames whose two neighbours both lie before the end (and the
    // loop end): no bounds test inside it.
    double bound = std::min(double(length - 1), loopPoints ? double(voice.loopEnd) : double(length));
    if (sound.streaming) bound = std::min(bound, double(sound.ready) - 1.0);
    uint64_t fixed = uint64_t(position * kFixedOne);
    const uint64_t limit = bound > 0.0 ? uint64_t(bound * kFixedOne) : 0;
    uint32_t run = 0;
    if (increment != 0 && fixed < limit)
      run = uint32_t(std::min<uint64_t>((limit - fixed + increment - 1) / increment, frames - made));
    if (run == 0) {
      // The last frame: its neighbour is the start (looping) or itself.
      const size_t at = size_t(position);
      const size_t next = at + 1 < length ? at + 1 : (loops ? 0 : at);
      const float t = float(position - double(at));
      if (stereo) {
        const float l = s[at * 2] + (s[next * 2] - s[at * 2]) * t;
        const float r = s[at * 2 + 1] + (s[next * 2 + 1] - s[at * 2 + 1]) * t;
        if (split) {
          a[made] = l;
          b[made] = r;
        } else {
          a[made] = 0.5f * (l + r);
        }
      } else {
        a[made] = s[at] + (s[next] - s[at]) * t;
      }
      ++made;
      position += step;
      continue;
    }
    float* __restrict lineA = a + made;
    float* __restrict lineB = b + made;
    if (!stereo) {
      uint32_t i = 0;
#if defined(__SSE2__)
      // Four frames a step: the fractions in vector lanes (their low 32
      // bits wrap as the scalar ones do), each frame's two neighbours
      // loaded as one pair.
      {
        const uint32_t step32 = uint32_t(increment);
        const __m128i fractionStep = _mm_set1_epi32(int32_t(step32 * 4u));
        __m128i fractions = _mm_setr_epi32(int32_t(uint32_t(fixed)), int32_t(uint32_t(fixed) + step32),
                                           int32_t(uint32_t(fixed) + 2u * step32), int32_t(uint32_t(fixed) + 3u * step32));
        const __m128 scale = _mm_set1_ps(kFixedFraction);
        for (; i + 4 <= run; i += 4) {
          const float* p0 = s + size_t(fixed >> 32);
          const float* p1 = s + size_t((fixed + increment) >> 32);
          const float* p2 = s + size_t((fixed + 2 * increment) >> 32);
          const float* p3 = s + size_t((fixed + 3 * increment) >> 32);
          const __m128 pairs01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p0)),
                                              reinterpret_cast<const __m64*>(p1));
          const __m128 pairs23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p2)),
                                              reinterpret_cast<const __m64*>(p3));
          const __m128 here = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
          const __m128 next = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
          const __m128 t = _mm_mul_ps(UnsignedToFloat(fractions), scale);
          _mm_storeu_ps(lineA + i, _mm_add_ps(here, _mm_mul_ps(_mm_sub_ps(next, here), t)));
          fractions = _mm_add_epi32(fractions, fractionStep);
          fixed += 4 * increment;
        }
      }
#endif
      for (; i < run; ++i) {
        const size_t at = size_t(fixed >> 32);
        const float t = float(uint32_t(fixed)) * kFixedFraction;
        lineA[i] = s[at] + (s[at + 1] - s[at]) * t;
        fixed += increment;
      }
    } else if (split) {
      for (uint32_t i = 0; i < run; ++i) {
        const size_t at = size_t(fixed >> 32);
        const float t = float(uint32_t(fixed)) * kFixedFraction;
        const float* f = s + at * 2;
        lineA[i] = f[0] + (f[2] - f[0]) * t;
        lineB[i] = f[1] + (f[3] - f[1]) * t;
        fixed += increment;
      }
    } else {
      for (uint32_t i = 0; i < run; ++i) {
        const size_t at = size_t(fixed >> 32);
        const float t = float(uint32_t(fixed)) * kFixedFraction;
        const float* f = s + at * 2;
        lineA[i] = 0.5f * ((f[0] + (f[2] - f[0]) * t) + (f[1] + (f[3] - f[1]) * t));
        fixed += increment;
      }
    }
    position = double(fixed) / kFixedOne;
    made += run;
  }
  if (!*ended) {
    // Where the next block starts.
    if (loopPoints && position >= double(voice.loopEnd)) {
      position = WrapLoop(voice, position);
    } else if (position >= double(length)) {
      if (loops) {
        position = std::fmod(position, double(length));
      } else {
        *ended = true;
      }
    }
  }
  voice.position = position;
  return made;
}

void Mixer::MixVoice(Voice& voice, float* out, uint32_t frames) {
  float left, right, send, coefficient;
  ComputeGains(voice, &left, &right, &send, &coefficient);
  if (voice.fresh) {
    voice.gainL = left;
    voice.gainR = right;
    voice.send = send;
    voice.fresh = false;
  }
  const float stepL = (left - voice.gainL) / float(frames);
  const float stepR = (right - voice.gainR) / float(frames);
  const float stepS = (send - voice.send) / float(frames);
  const float gl = voice.gainL, gr = voice.gainR, gs = voice.send;
  voice.lastPosition = voice.position;
  bool ended = false;
  const bool split = voice.sound != nullptr && voice.sound->channels == 2 && (voice.mode & kMode3D) == 0;
  const uint32_t made = voice.sound != nullptr ? Resample(voice, frames, Step(voice), &ended) : 0;
  if (voice.sound == nullptr) ended = true;
  float* a = m_lineA.data();
  float* b = split ? m_lineB.data() : a;
  const float highPass = HighPassCoefficient(voice);
  // Without the high-pass (which must follow it) the low-pass runs inside
  // the mixing pass, where the other work hides its feedback's latency.
  bool lowPassLater = false;
  if (coefficient < 1.0f) {
#if defined(__SSE2__)
    lowPassLater = !(highPass > 0.0f);
#endif
    if (!lowPassLater) {
      voice.lowpass[0] = LowPass(a, made, coefficient, voice.lowpass[0]);
      if (split) {
        voice.lowpass[1] = LowPass(b, made, coefficient, voice.lowpass[1]);
      } else {
        voice.lowpass[1] = voice.lowpass[0];
      }
    }
  } else if (made > 0) {
    voice.lowpass[0] = a[made - 1];
    voice.lowpass[1] = b[made - 1];
  }
  if (highPass > 0.0f) {
    // What passes the high-pass is the signal less its low part.
    voice.highpass[0] = HighPass(a, made, highPass, voice.highpass[0]);
    if (split) {
      voice.highpass[1] = HighPass(b, made, highPass, voice.highpass[1]);
    } else {
      voice.highpass[1] = voice.highpass[0];
    }
  }
  const bool sends = gs != 0.0f || stepS != 0.0f;
  float* __restrict sendLine = m_send.data();
  uint32_t i = 0;
#if defined(__SSE2__)
  // Four frames a step, interleaved into the block as left/right pairs,
  // with the reverb send in the same pass.
  {
    __m128 k = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 gl4 = _mm_set1_ps(gl), gr4 = _mm_set1_ps(gr), gs4 = _mm_set1_ps(gs);
    const __m128 sl4 = _mm_set1_ps(stepL), sr4 = _mm_set1_ps(stepR), ss4 = _mm_set1_ps(stepS);
    const __m128 half = _mm_set1_ps(0.5f);
    const LowPassStep lowPass(coefficient);
    __m128 stateA = _mm_set1_ps(voice.lowpass[0]), stateB = _mm_set1_ps(voice.lowpass[1]);
    for (; i + 4 <= made; i += 4) {
      __m128 a4 = _mm_loadu_ps(a + i), b4 = split ? _mm_loadu_ps(b + i) : a4;
      if (lowPassLater) {
        a4 = lowPass.Run(a4, stateA);
        b4 = split ? lowPass.Run(b4, stateB) : a4;
      }
      const __m128 l = _mm_mul_ps(a4, _mm_add_ps(gl4, _mm_mul_ps(sl4, k)));
      const __m128 r = _mm_mul_ps(b4, _mm_add_ps(gr4, _mm_mul_ps(sr4, k)));
      float* o = out + size_t(i) * 2;
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
      if (sends) {
        const __m128 wet = _mm_mul_ps(_mm_mul_ps(half, _mm_add_ps(a4, b4)), _mm_add_ps(gs4, _mm_mul_ps(ss4, k)));
        _mm_storeu_ps(sendLine + i, _mm_add_ps(_mm_loadu_ps(sendLine + i), wet));
      }
      k = _mm_add_ps(k, four);
    }
    if (lowPassLater) {
      // The rest of the line as LowPass ends it.
      voice.lowpass[0] = LowPassTail(a, i, made, coefficient, _mm_cvtss_f32(stateA));
      if (split) {
        voice.lowpass[1] = LowPassTail(b, i, made, coefficient, _mm_cvtss_f32(stateB));
      } else {
        voice.lowpass[1] = voice.lowpass[0];
      }
    }
  }
#endif
  for (; i < made; ++i) {
    const float k = float(i);
    out[i * 2] += a[i] * (gl + stepL * k);
    out[i * 2 + 1] += b[i] * (gr + stepR * k);
    if (sends) sendLine[i] += 0.5f * (a[i] + b[i]) * (gs + stepS * k);
  }
  voice.gainL = left;
  voice.gainR = right;
  voice.send = send;
  if (ended) {
    voice.active = false;
    voice.ended = true;
  }
}

void Mixer::Render(Voice* voices, size_t count, float* out, uint32_t frames) {
  std::fill(out, out + size_t(frames) * 2, 0.0f);
  m_send.assign(frames, 0.0f);
  if (m_lineA.size() < frames) {
    m_lineA.resize(frames);
    m_lineB.resize(frames);
  }
  // The audible voices; over the real-channel count only the loudest are
  // mixed.
  m_order.clear();
  for (size_t v = 0; v < count; ++v) {
    Voice& voice = voices[v];
    voice.ended = false;
    if (voice.active && !voice.paused && !BusPaused(voice)) m_order.push_back(uint32_t(v));
  }
  size_t heard = m_order.size();
  if (heard > size_t(m_settings.realChannels)) {
    heard = size_t(m_settings.realChannels);
    m_loudness.resize(count);
    for (uint32_t v : m_order) {
      float left, right, send, coefficient;
      ComputeGains(voices[v], &left, &right, &send, &coefficient);
      m_loudness[v] = std::max(left, right);
    }
    // Louder first; equal ones keep the lower channel.
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&](uint32_t x, uint32_t y) { return m_loudness[x] > m_loudness[y]; });
  }
  for (size_t i = 0; i < m_order.size(); ++i) {
    Voice& voice = voices[m_order[i]];
    if (i < heard) {
      MixVoice(voice, out, frames);
      continue;
    }
    // Virtual: it moves on unheard and fades in from silence once heard.
    voice.fresh = false;
    voice.gainL = voice.gainR = voice.send = 0.0f;
    AdvanceVoice(voice, frames, Step(voice));
  }
  if (m_settings.reverb.on) RenderReverb(out, frames);
}

void Mixer::RenderReverb(float* out, uint32_t frames) {
  const float damping = m_settings.reverb.damping;
  const float keep = 1.0f - damping;
  // The lines' state in locals, and runs of frames in which no line wraps,
  // so that the frame loop holds no bounds test.
  float* combLine[4];
  size_t combAt[4], combLength[4];
  float store[4], feedback[4];
  for (size_t c = 0; c < 4; ++c) {
    combLine[c] = m_combs[c].line.data();
    combAt[c] = m_combs[c].at;
    combLength[c] = m_combs[c].line.size();
    store[c] = m_combs[c].store;
    feedback[c] = m_combFeedback[c];
  }
  float* passLine[2];
  size_t passAt[2], passLength[2];
  for (size_t p = 0; p < 2; ++p) {
    passLine[p] = m_allPasses[p].line.data();
    passAt[p] = m_allPasses[p].at;
    passLength[p] = m_allPasses[p].line.size();
  }
  const float* send = m_send.data();
  uint32_t i = 0;
  while (i < frames) {
    size_t run = frames - i;
    for (size_t c = 0; c < 4; ++c) run = std::min(run, combLength[c] - combAt[c]);
    for (size_t p = 0; p < 2; ++p) run = std::min(run, passLength[p] - passAt[p]);
    float* c0 = combLine[0] + combAt[0];
    float* c1 = combLine[1] + combAt[1];
    float* c2 = combLine[2] + combAt[2];
    float* c3 = combLine[3] + combAt[3];
    float* p0 = passLine[0] + passAt[0];
    float* p1 = passLine[1] + passAt[1];
    float s0 = store[0], s1 = store[1], s2 = store[2], s3 = store[3];
    for (size_t k = 0; k < run; ++k) {
      const float input = send[i + k] * 0.25f;
      const float d0 = c0[k], d1 = c1[k], d2 = c2[k], d3 = c3[k];
      s0 = d0 * keep + s0 * damping;
      s1 = d1 * keep + s1 * damping;
      s2 = d2 * keep + s2 * damping;
      s3 = d3 * keep + s3 * damping;
      c0[k] = input + s0 * feedback[0];
      c1[k] = input + s1 * feedback[1];
      c2[k] = input + s2 * feedback[2];
      c3[k] = input + s3 * feedback[3];
      float sum = 0.0f;
      sum += d0;
      sum += d1;
      sum += d2;
      sum += d3;
      const float e0 = p0[k];
      const float v0 = sum + e0 * kAllPassFeedback;
      p0[k] = v0;
      sum = e0 - v0 * kAllPassFeedback;
      const float e1 = p1[k];
      const float v1 = sum + e1 * kAllPassFeedback;
      p1[k] = v1;
      sum = e1 - v1 * kAllPassFeedback;
      // Denormals would slow a long quiet tail to a crawl.
      if (std::fabs(sum) < 1e-20f) sum = 0.0f;
      out[(i + k) * 2] += sum;
      out[(i + k) * 2 + 1] += sum;
    }
    store[0] = s0;
    store[1] = s1;
    store[2] = s2;
    store[3] = s3;
    for (size_t c = 0; c < 4; ++c)
      if ((combAt[c] += run) == combLength[c]) combAt[c] = 0;
    for (size_t p = 0; p < 2; ++p)
      if ((passAt[p] += run) == passLength[p]) passAt[p] = 0;
    i += uint32_t(run);
  }
  for (size_t c = 0; c < 4; ++c) {
    m_combs[c].at = combAt[c];
    // Denormals again, in the combs' own state.
    m_combs[c].store = std::fabs(store[c]) < 1e-20f ? 0.0f : store[c];
  }
  for (size_t p = 0; p < 2; ++p) m_allPasses[p].at = passAt[p];
}

}  // namespace audiokit
