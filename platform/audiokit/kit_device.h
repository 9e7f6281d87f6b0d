// The bridge between the kit and a device output that mixes on its own
// thread (the SDL output's callback).
//
// The kit's owner thread keeps every voice; at each Update it publishes a
// snapshot (the mix settings and every channel's voice) into one ring. The
// device thread only mixes: at each Render it takes the waiting snapshots
// into its own copy of the voices (a channel whose serial changed starts
// its new sound; otherwise only the settings change, the play position and
// filter state stay the device's), mixes, and sends back by a second ring
// each voice's position and the voices that ran out. The owner drains that
// ring inside its Update, so ends and sync points reach their callbacks
// only there, on the owner's thread. A full ring drops a snapshot (the next
// one holds everything) or a position; an end is kept and sent again.
//
// Sample memory a snapshot may still name is freed only once the device
// has taken a later snapshot (Retire, FreeRetired).
//
// Threads: Publish, PopReport, Retire, FreeRetired, FramesRendered on the
// owner's thread; Render on the device's thread. No locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audiokit/kit_mixer.h"
#include "platform/audiokit/kit_ring.h"

namespace audiokit {

struct VoiceReport {
  uint32_t channel = 0;
  uint32_t serial = 0;
  double position = 0.0;  // in source frames, after the block
  bool ended = false;
};

class DeviceFeed {
public:
  explicit DeviceFeed(size_t channels);

  // Owner thread. False when the device has not taken the earlier ones yet
  // (the snapshot is dropped).
  bool Publish(const MixSettings& settings, const std::vector<Voice>& voices);
  bool PopReport(VoiceReport* report) { return m_reports.Pop(report); }
  uint64_t FramesRendered() const { return m_frames.load(std::memory_order_acquire); }
  // The sequence number the next published snapshot gets; memory retired
  // now is free once the device has taken it.
  uint64_t NextSequence() const { return m_published + 1; }
  uint64_t TakenSequence() const { return m_taken.load(std::memory_order_acquire); }

  // Device thread: mixes `frames` stereo frames into `out`.
  void Render(float* out, uint32_t frames);

private:
  struct Snapshot {
    uint64_t sequence = 0;
    MixSettings settings;
    std::vector<Voice> voices;
    // Each voice's buffer record as it stood: the owner's records may
    // change or go while the device reads the snapshot.
    std::vector<SampleBuffer> buffers;
  };
  void Take(const Snapshot& snapshot);

  // Owner side.
  uint64_t m_published = 0;
  SpscRing<Snapshot> m_snapshots;
  SpscRing<VoiceReport> m_reports;
  std::atomic<uint64_t> m_frames{0};
  std::atomic<uint64_t> m_taken{0};
  // Device side.
  Mixer m_mixer;
  std::vector<Voice> m_voices;
  std::vector<SampleBuffer> m_buffers;  // what the device's voices play
  std::vector<uint8_t> m_endUntold;
};

}  // namespace audiokit
