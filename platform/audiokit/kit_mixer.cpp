#include "platform/audiokit/kit_mixer.h"

#include <algorithm>
#include <cmath>

namespace audiokit {

namespace {

constexpr float kPi = 3.14159265358979f;
// Comb and all-pass lengths in frames at 48 kHz (mutually prime).
constexpr size_t kCombLengths[4] = {1214, 1293, 1390, 1476};
constexpr size_t kAllPassLengths[2] = {605, 480};
constexpr float kAllPassFeedback = 0.5f;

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

}  // namespace

Mixer::Mixer() {
  for (size_t i = 0; i < 4; ++i) m_combs[i].line.assign(kCombLengths[i], 0.0f);
  for (size_t i = 0; i < 2; ++i) m_allPasses[i].line.assign(kAllPassLengths[i], 0.0f);
  SetReverb(ReverbSettings());
}

void Mixer::Configure(bool rightHanded, bool occlusionLowpass) {
  m_rightHanded = rightHanded;
  m_occlusionLowpass = occlusionLowpass;
  SetListener(m_listenerPosition, {0, 0, 1}, {0, 1, 0});
}

void Mixer::SetListener(const Vec3& position, const Vec3& forward, const Vec3& up) {
  m_listenerPosition = position;
  // Right-handed coordinates: facing +z with +y up, the right is -x.
  const Vec3 right = m_rightHanded ? Cross(forward, up) : Cross(up, forward);
  m_right = Normalized(right, m_rightHanded ? Vec3{-1, 0, 0} : Vec3{1, 0, 0});
}

void Mixer::SetReverb(const ReverbSettings& reverb) {
  const bool wasOn = m_reverb.on;
  m_reverb = reverb;
  m_reverb.damping = std::clamp(reverb.damping, 0.0f, 0.99f);
  const float decay = std::max(reverb.decaySeconds, 0.05f);
  for (size_t i = 0; i < 4; ++i)
    m_combFeedback[i] = std::pow(10.0f, -3.0f * float(kCombLengths[i]) / (decay * float(kSampleRate)));
  if (!wasOn && reverb.on) {
    for (Comb& comb : m_combs) {
      std::fill(comb.line.begin(), comb.line.end(), 0.0f);
      comb.store = 0;
    }
    for (AllPass& pass : m_allPasses) std::fill(pass.line.begin(), pass.line.end(), 0.0f);
  }
}

void Mixer::SetBuses(const std::vector<float>& gains, const std::vector<uint8_t>& paused) {
  m_busGains = gains;
  m_busPaused = paused;
}

void Mixer::SetBusHighPass(const std::vector<float>& cutoffs) { m_busHighPass = cutoffs; }

float Mixer::HighPassCoefficient(const Voice& voice) const {
  if (voice.category < 0 || size_t(voice.category) >= m_busHighPass.size()) return 0.0f;
  const float cutoff = std::min(m_busHighPass[size_t(voice.category)], 0.45f * float(kSampleRate));
  return cutoff > 0.0f ? 1.0f - std::exp(-2.0f * kPi * cutoff / float(kSampleRate)) : 0.0f;
}

bool Mixer::BusPaused(const Voice& voice) const {
  return voice.category >= 0 && size_t(voice.category) < m_busPaused.size() && m_busPaused[size_t(voice.category)];
}

float Mixer::BusGain(const Voice& voice) const {
  return voice.category >= 0 && size_t(voice.category) < m_busGains.size() ? m_busGains[size_t(voice.category)]
                                                                           : 1.0f;
}

void Mixer::ComputeGains(const Voice& voice, float* left, float* right, float* send,
                         float* lowpassCoefficient) const {
  float gain = voice.muted ? 0.0f : voice.volume * BusGain(voice);
  float pan = 0.0f;
  float occlusion = 0.0f;
  float reverbOcclusion = 0.0f;
  if ((voice.mode & kMode3D) != 0) {
    const bool headRelative = (voice.mode & kModeHeadRelative) != 0;
    const Vec3 relative = headRelative ? voice.position3D : Sub(voice.position3D, m_listenerPosition);
    const float distance = std::sqrt(Dot(relative, relative));
    const float clamped = std::min(distance, voice.maxDistance);
    if (clamped > voice.minDistance)
      gain *= voice.minDistance / (voice.minDistance + m_rolloffScale * (clamped - voice.minDistance));
    if (distance > 1e-6f) {
      // Head-relative positions are in the listener's own axes.
      const Vec3 sideAxis = headRelative ? (m_rightHanded ? Vec3{-1, 0, 0} : Vec3{1, 0, 0}) : m_right;
      pan = std::clamp(Dot(relative, sideAxis) / distance, -1.0f, 1.0f) * std::clamp(voice.panLevel, 0.0f, 1.0f);
    }
    occlusion = std::clamp(voice.occlusionDirect, 0.0f, 1.0f);
    reverbOcclusion = std::clamp(voice.occlusionReverb, 0.0f, 1.0f);
  }
  float coefficient = 1.0f;
  if (m_occlusionLowpass) {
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
  *send = m_reverb.on ? gain * m_reverb.wetLevel * (1.0f - reverbOcclusion) : 0.0f;
  *lowpassCoefficient = coefficient;
}

namespace {

// A looping voice with loop points inside its sound wraps at the end point
// back to the start point.
bool HasLoopPoints(const Voice& voice, size_t length) {
  return (voice.mode & kModeLoop) != 0 && voice.loopEnd > voice.loopStart && voice.loopEnd <= length;
}

double WrapLoop(const Voice& voice, double position) {
  const double start = double(voice.loopStart), span = double(voice.loopEnd - voice.loopStart);
  return start + std::fmod(position - start, span);
}

}  // namespace

void Mixer::AdvanceVoice(Voice& voice, uint32_t frames) {
  const SampleBuffer* sound = voice.sound;
  const size_t length = sound != nullptr ? sound->frames : 0;
  const double step = double(voice.pitchFactor) * (sound != nullptr ? sound->sampleRate : kSampleRate) / kSampleRate;
  voice.lastPosition = voice.position;
  voice.position += step * frames;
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
    AdvanceVoice(voice, frames);
  }
}

void Mixer::Render(Voice* voices, size_t count, float* out, uint32_t frames) {
  std::fill(out, out + size_t(frames) * 2, 0.0f);
  m_send.assign(frames, 0.0f);
  for (size_t v = 0; v < count; ++v) {
    Voice& voice = voices[v];
    voice.ended = false;
    if (!voice.active || voice.paused || BusPaused(voice)) continue;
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
    float gl = voice.gainL, gr = voice.gainR, gs = voice.send;
    const SampleBuffer* sound = voice.sound;
    const size_t length = sound != nullptr ? sound->frames : 0;
    const bool loops = (voice.mode & kModeLoop) != 0;
    const bool is3D = (voice.mode & kMode3D) != 0;
    const double step = double(voice.pitchFactor) * (sound != nullptr ? sound->sampleRate : kSampleRate) / kSampleRate;
    double position = voice.position;
    voice.lastPosition = position;
    const bool loopPoints = HasLoopPoints(voice, length);
    float lp0 = voice.lowpass[0], lp1 = voice.lowpass[1];
    const float highPass = HighPassCoefficient(voice);
    float hp0 = voice.highpass[0], hp1 = voice.highpass[1];
    bool ended = length == 0;
    for (uint32_t i = 0; i < frames && !ended; ++i) {
      const size_t at = size_t(position);
      const float t = float(position - double(at));
      size_t next = at + 1;
      if (next >= length) next = loops ? 0 : at;
      float a, b;
      if (sound->channels == 2) {
        const float* s = sound->samples;
        const float l = s[at * 2] + (s[next * 2] - s[at * 2]) * t;
        const float r = s[at * 2 + 1] + (s[next * 2 + 1] - s[at * 2 + 1]) * t;
        if (is3D) {
          a = b = 0.5f * (l + r);
        } else {
          a = l;
          b = r;
        }
      } else {
        const float* s = sound->samples;
        a = b = s[at] + (s[next] - s[at]) * t;
      }
      lp0 += coefficient * (a - lp0);
      lp1 += coefficient * (b - lp1);
      float o0 = lp0, o1 = lp1;
      if (highPass > 0.0f) {
        // What passes the high-pass is the signal less its low part.
        hp0 += highPass * (lp0 - hp0);
        hp1 += highPass * (lp1 - hp1);
        o0 -= hp0;
        o1 -= hp1;
      }
      out[i * 2] += o0 * gl;
      out[i * 2 + 1] += o1 * gr;
      m_send[i] += 0.5f * (o0 + o1) * gs;
      gl += stepL;
      gr += stepR;
      gs += stepS;
      position += step;
      if (loopPoints && position >= double(voice.loopEnd)) {
        position = WrapLoop(voice, position);
      } else if (position >= double(length)) {
        if (loops) {
          position = std::fmod(position, double(length));
        } else {
          ended = true;
        }
      }
    }
    voice.lowpass[0] = lp0;
    voice.lowpass[1] = lp1;
    voice.highpass[0] = hp0;
    voice.highpass[1] = hp1;
    voice.gainL = left;
    voice.gainR = right;
    voice.send = send;
    voice.position = position;
    if (ended) {
      voice.active = false;
      voice.ended = true;
    }
  }
  if (m_reverb.on) RenderReverb(out, frames);
}

void Mixer::RenderReverb(float* out, uint32_t frames) {
  const float damping = m_reverb.damping;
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
