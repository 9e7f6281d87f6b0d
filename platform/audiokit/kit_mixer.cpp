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

// The one-pole low-pass y += c (x - y) over a line, in place. Four samples
// a step, each written from the state before the step, so the feedback
// costs one multiply-add per four samples instead of one per sample.
float LowPass(float* x, uint32_t n, float c, float y) {
  const float a = 1.0f - c, a2 = a * a, a3 = a2 * a, a4 = a3 * a;
  uint32_t i = 0;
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
      for (uint32_t i = 0; i < run; ++i) {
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
  if (coefficient < 1.0f) {
    voice.lowpass[0] = LowPass(a, made, coefficient, voice.lowpass[0]);
    if (split) {
      voice.lowpass[1] = LowPass(b, made, coefficient, voice.lowpass[1]);
    } else {
      voice.lowpass[1] = voice.lowpass[0];
    }
  } else if (made > 0) {
    voice.lowpass[0] = a[made - 1];
    voice.lowpass[1] = b[made - 1];
  }
  const float highPass = HighPassCoefficient(voice);
  if (highPass > 0.0f) {
    // What passes the high-pass is the signal less its low part.
    voice.highpass[0] = HighPass(a, made, highPass, voice.highpass[0]);
    if (split) {
      voice.highpass[1] = HighPass(b, made, highPass, voice.highpass[1]);
    } else {
      voice.highpass[1] = voice.highpass[0];
    }
  }
  uint32_t i = 0;
#if defined(__SSE2__)
  // Four frames a step, interleaved into the block as left/right pairs.
  {
    __m128 k = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 gl4 = _mm_set1_ps(gl), gr4 = _mm_set1_ps(gr);
    const __m128 sl4 = _mm_set1_ps(stepL), sr4 = _mm_set1_ps(stepR);
    for (; i + 4 <= made; i += 4) {
      const __m128 l = _mm_mul_ps(_mm_loadu_ps(a + i), _mm_add_ps(gl4, _mm_mul_ps(sl4, k)));
      const __m128 r = _mm_mul_ps(_mm_loadu_ps(b + i), _mm_add_ps(gr4, _mm_mul_ps(sr4, k)));
      float* o = out + size_t(i) * 2;
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
      k = _mm_add_ps(k, four);
    }
  }
#endif
  for (; i < made; ++i) {
    const float k = float(i);
    out[i * 2] += a[i] * (gl + stepL * k);
    out[i * 2 + 1] += b[i] * (gr + stepR * k);
  }
  if (gs != 0.0f || stepS != 0.0f) {
    float* __restrict sendLine = m_send.data();
    for (uint32_t i = 0; i < made; ++i) sendLine[i] += 0.5f * (a[i] + b[i]) * (gs + stepS * float(i));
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
  for (uint32_t i = 0; i < frames; ++i) {
    const float input = m_send[i] * 0.25f;
    float sum = 0.0f;
    for (size_t c = 0; c < 4; ++c) {
      Comb& comb = m_combs[c];
      const float delayed = comb.line[comb.at];
      comb.store = delayed * (1.0f - damping) + comb.store * damping;
      comb.line[comb.at] = input + comb.store * m_combFeedback[c];
      if (++comb.at == comb.line.size()) comb.at = 0;
      sum += delayed;
    }
    for (AllPass& pass : m_allPasses) {
      const float delayed = pass.line[pass.at];
      const float value = sum + delayed * kAllPassFeedback;
      pass.line[pass.at] = value;
      sum = delayed - value * kAllPassFeedback;
      if (++pass.at == pass.line.size()) pass.at = 0;
    }
    // Denormals would slow a long quiet tail to a crawl.
    if (std::fabs(sum) < 1e-20f) sum = 0.0f;
    out[i * 2] += sum;
    out[i * 2 + 1] += sum;
  }
  for (Comb& comb : m_combs)
    if (std::fabs(comb.store) < 1e-20f) comb.store = 0.0f;
}

}  // namespace audiokit
