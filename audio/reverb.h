// The global reverb: one preset of the sound projects, named by a Name, or
// none.
//
// A preset takes effect only while the audio system runs with environmental
// reverb on in its configuration; otherwise the request changes nothing.
// Every request is logged as one line (channel 2, informational), so that
// a run shows which reverb its levels asked for and whether it took.
//
// Threads: main thread. Failures: none; an empty preset name is taken as
// it stands.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

void ApplyReverbPreset(const Name& preset);
void SetReverbOff();

struct ReverbState {
  Name preset;       // the preset in force while on
  bool on = false;
  u32 changes = 0;   // requests that took effect
};
const ReverbState& GetReverbState();

// The presets the sound projects offer (the kit would read them from the
// projects; here they are made known one by one).
void AddReverbPreset(const Name& preset);
bool HasReverbPreset(const Name& preset);

// A 3D reverb object: the preset fills the space around a position, fully
// within the minimum distance and fading out to the maximum. Its creator
// owns it and ends it with Release.
class ReverbZone {
public:
  const Name& GetPreset() const { return m_preset; }
  const vec3& GetPosition() const { return m_position; }
  f32 GetMinDistance() const { return m_min; }
  f32 GetMaxDistance() const { return m_max; }
  // Frees the zone; the pointer is dead afterwards.
  void Release();

private:
  friend ReverbZone* CreateReverbZone(const Name&, const vec3&, f32, f32);
  ReverbZone() = default;
  ~ReverbZone() = default;
  Name m_preset;
  vec3 m_position{0, 0, 0};
  f32 m_min = 0.0f;
  f32 m_max = 0.0f;
};
// Null while audio or environmental reverb is off, for the empty name and
// for a preset nobody offers.
ReverbZone* CreateReverbZone(const Name& preset, const vec3& position, f32 minDistance, f32 maxDistance);
// Zones made and not yet released.
u32 GetLiveReverbZoneCount();

// Reverb off, no changes counted, no presets (for tests and audio
// shutdown).
void ResetReverb();
