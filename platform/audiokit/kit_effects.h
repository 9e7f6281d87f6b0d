// The kit's effect units beside the mixer: DSP units on category buses
// (the high-pass filter) and positional reverbs (zones), with the pure
// rules that turn them into what the mixer applies each update.
//
// A high-pass unit on a category filters everything that category's bus
// and the buses under it play, unless it is bypassed; where several apply,
// the highest cut-off wins. A zone gives its preset fully within its
// minimum distance of the listener and fades out linearly to its maximum;
// the strongest zone blends over the ambient reverb by its weight.
//
// Threads: the kit's owner thread, as the rest of the event system.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_mixer.h"

namespace audiokit {

struct DspUnit {
  bool live = false;
  uint32_t generation = 0;
  int type = 0;
  int category = -1;  // -1: not on a bus
  float parameter0 = 5000.0f;  // a high-pass filter's cut-off, Hz
  bool bypass = false;
};

struct ReverbZone {
  bool live = false;
  uint32_t generation = 0;
  bool hasPreset = false;
  ReverbSettings preset;
  Vec3 position;
  float minDistance = 0.0f, maxDistance = 0.0f;
};

// How much of a zone the listener at `listener` hears: 1 within its
// minimum distance, 0 beyond its maximum, linear between.
float ReverbZoneWeight(const ReverbZone& zone, const Vec3& listener);
// The ambient reverb with the strongest zone blended over it.
ReverbSettings BlendReverbZones(const ReverbSettings& ambient, const std::vector<ReverbZone>& zones,
                                const Vec3& listener);
// Per bus (indexed like `parents`): the highest cut-off of an unbypassed
// high-pass unit on the bus or a bus above it; 0 for none.
std::vector<float> BusHighPassCutoffs(const std::vector<DspUnit>& units, const std::vector<int>& parents);

}  // namespace audiokit
