/*
 * Works out the reverb and high-pass filtering from the zones, units and listener passed in,
 * keeping no state between calls. ReverbZoneWeight turns distance into a weight, by which
 * BlendReverbZones picks a single zone and mixes its preset with the ambient reverb.
 * BusHighPassCutoffs stands apart and resolves cut-offs along the bus tree.
 */
#include "platform/audiokit/kit_effects.h"

#include <cmath>

namespace audiokit {

float ReverbZoneWeight(const ReverbZone& zone, const Vec3& listener) {
  if (!zone.live || !zone.hasPreset) return 0.0f;
  const float dx = listener.x - zone.position.x, dy = listener.y - zone.position.y, dz = listener.z - zone.position.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (distance <= zone.minDistance) return 1.0f;
  // The negated comparisons also give 0 when a distance is NaN. With minimum 10 and maximum 50, a
  // listener at 20 gets (50 - 20) / 40 = 0.75.
  if (!(distance < zone.maxDistance) || !(zone.maxDistance > zone.minDistance)) return 0.0f;
  return (zone.maxDistance - distance) / (zone.maxDistance - zone.minDistance);
}

ReverbSettings BlendReverbZones(const ReverbSettings& ambient, const std::vector<ReverbZone>& zones,
                                const Vec3& listener) {
  const ReverbZone* strongest = nullptr;
  float weight = 0.0f;
  for (const ReverbZone& zone : zones) {
    const float w = ReverbZoneWeight(zone, listener);
    // On equal weights the earlier zone wins; a weight of 0 is not chosen.
    if (w > weight) {
      weight = w;
      strongest = &zone;
    }
  }
  if (strongest == nullptr) return ambient;
  const ReverbSettings& preset = strongest->preset;
  ReverbSettings blended;
  blended.on = true;
  if (!ambient.on) {
    // Out of the zone there is no reverb: only the wet level fades.
    blended.decaySeconds = preset.decaySeconds;
    blended.damping = preset.damping;
    blended.wetLevel = preset.wetLevel * weight;
    return blended;
  }
  auto mix = [weight](float from, float to) { return from + (to - from) * weight; };
  blended.decaySeconds = mix(ambient.decaySeconds, preset.decaySeconds);
  blended.wetLevel = mix(ambient.wetLevel, preset.wetLevel);
  blended.damping = mix(ambient.damping, preset.damping);
  return blended;
}

std::vector<float> BusHighPassCutoffs(const std::vector<DspUnit>& units, const std::vector<int>& parents) {
  std::vector<float> own(parents.size(), 0.0f);
  for (const DspUnit& unit : units)
    if (unit.live && unit.type == kDspHighPass && !unit.bypass && unit.category >= 0 &&
        size_t(unit.category) < own.size() && unit.parameter0 > own[size_t(unit.category)])
      own[size_t(unit.category)] = unit.parameter0;
  std::vector<float> cutoffs(parents.size(), 0.0f);
  // Parent links must not form a loop, or the walk would not end. Own cut-offs of 200, 0, 500 down
  // a chain of three buses give 200, 200, 500.
  for (size_t i = 0; i < parents.size(); ++i)
    for (int at = int(i); at >= 0 && size_t(at) < parents.size(); at = parents[size_t(at)])
      if (own[size_t(at)] > cutoffs[i]) cutoffs[i] = own[size_t(at)];
  return cutoffs;
}

}  // namespace audiokit
