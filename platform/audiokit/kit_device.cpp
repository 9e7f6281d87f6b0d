#include "platform/audiokit/kit_device.h"

#include <algorithm>

namespace audiokit {

namespace {

constexpr size_t kSnapshotSlots = 4;
constexpr size_t kReportSlots = 8192;

// What the owner may change on a playing voice; position, filter and gain
// state stay the device's.
void CopySettings(const Voice& from, Voice& to) {
  to.paused = from.paused;
  to.muted = from.muted;
  to.pitchFactor = from.pitchFactor;
  to.mode = from.mode;
  to.position3D = from.position3D;
  to.velocity3D = from.velocity3D;
  to.volume = from.volume;
  to.minDistance = from.minDistance;
  to.maxDistance = from.maxDistance;
  to.occlusionDirect = from.occlusionDirect;
  to.occlusionReverb = from.occlusionReverb;
  to.panLevel = from.panLevel;
  to.category = from.category;
  to.loopStart = from.loopStart;
  to.loopEnd = from.loopEnd;
}

}  // namespace

DeviceFeed::DeviceFeed(size_t channels)
    : m_snapshots(kSnapshotSlots), m_reports(kReportSlots), m_voices(channels), m_buffers(channels),
      m_endUntold(channels, 0) {
  for (Snapshot& snapshot : m_snapshots.Slots()) {
    snapshot.voices.resize(channels);
    snapshot.buffers.resize(channels);
  }
  // Devices ask for 1,024 frames; more only costs one allocation.
  m_mixer.Reserve(channels, 4096);
}

bool DeviceFeed::Publish(const MixSettings& settings, const std::vector<Voice>& voices) {
  Snapshot* slot = m_snapshots.BeginWrite();
  if (slot == nullptr) return false;
  slot->sequence = m_published + 1;
  slot->settings = settings;
  const size_t count = std::min(voices.size(), slot->voices.size());
  std::copy(voices.begin(), voices.begin() + std::ptrdiff_t(count), slot->voices.begin());
  for (size_t i = 0; i < count; ++i)
    slot->buffers[i] = voices[i].active && voices[i].sound != nullptr ? *voices[i].sound : SampleBuffer();
  m_snapshots.CommitWrite();
  ++m_published;
  return true;
}

void DeviceFeed::Take(const Snapshot& snapshot) {
  m_mixer.ApplySettings(snapshot.settings);
  for (size_t i = 0; i < m_voices.size(); ++i) {
    const Voice& from = snapshot.voices[i];
    Voice& voice = m_voices[i];
    if (!from.active) {
      voice.active = false;
      voice.serial = 0;
      m_endUntold[i] = 0;
      continue;
    }
    if (voice.serial != from.serial) {
      // A new sound on the channel: the owner's voice as it stands, playing
      // the device's copy of the buffer record.
      voice = from;
      voice.ended = false;
      m_endUntold[i] = 0;
      // Never the owner's record itself: only the snapshot's copy.
      m_buffers[i] = snapshot.buffers[i];
      voice.sound = from.sound != nullptr ? &m_buffers[i] : nullptr;
      continue;
    }
    // A voice the device ended stays ended until the owner frees the
    // channel. A streamed sound's decoded part grows.
    if (!voice.active) continue;
    CopySettings(from, voice);
    const SampleBuffer& buffer = snapshot.buffers[i];
    m_buffers[i].frames = buffer.frames;
    m_buffers[i].streaming = buffer.streaming;
    m_buffers[i].ready = buffer.ready;
  }
  m_taken.store(snapshot.sequence, std::memory_order_release);
}

void DeviceFeed::Render(float* out, uint32_t frames) {
  // Every waiting snapshot in order: each holds every channel, so the last
  // one decides; the earlier ones cost a copy each.
  while (const Snapshot* snapshot = m_snapshots.BeginRead()) {
    Take(*snapshot);
    m_snapshots.EndRead();
  }
  m_mixer.Render(m_voices.data(), m_voices.size(), out, frames);
  for (size_t i = 0; i < m_voices.size(); ++i) {
    Voice& voice = m_voices[i];
    if (voice.ended) m_endUntold[i] = 1;
    if (m_endUntold[i] != 0) {
      VoiceReport report;
      report.channel = uint32_t(i);
      report.serial = voice.serial;
      report.position = voice.position;
      report.ended = true;
      if (m_reports.Push(report)) m_endUntold[i] = 0;
    } else if (voice.active) {
      VoiceReport report;
      report.channel = uint32_t(i);
      report.serial = voice.serial;
      report.position = voice.position;
      m_reports.Push(report);  // a lost position is sent again next block
    }
  }
  m_frames.fetch_add(frames, std::memory_order_acq_rel);
}

}  // namespace audiokit
