// The global reverb: one preset of the sound projects, named by a Name, or
// none; and positional reverb zones.
//
// A preset takes effect only while the audio system runs with environmental
// reverb on in its configuration; otherwise the request changes nothing. A
// preset a loaded project's report names reaches the kit as its ambient
// reverb; the off preset switches the kit's reverb off. A zone of such a
// preset is the kit's positional reverb, which the kit blends over the
// ambient one as the listener nears it.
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

// The reverb properties of a preset, as the kit's standard ones are laid
// out.
struct ReverbProperties {
  s32 instance = 0;
  s32 environment = -1;
  f32 environmentSize = 7.5f;
  f32 environmentDiffusion = 1.0f;
  s32 room = -10000;
  s32 roomHF = -10000;
  s32 roomLF = 0;
  f32 decayTime = 1.0f;
  f32 decayHFRatio = 1.0f;
  f32 decayLFRatio = 1.0f;
  s32 reflections = -2602;
  f32 reflectionsDelay = 0.007f;
  s32 reverb = 200;
  f32 reverbDelay = 0.011f;
  f32 echoTime = 0.25f;
  f32 echoDepth = 0.0f;
  f32 modulationTime = 0.25f;
  f32 modulationDepth = 0.0f;
  f32 airAbsorptionHF = -5.0f;
  f32 hfReference = 5000.0f;
  f32 lfReference = 250.0f;
  f32 roomRolloff = 0.0f;
  f32 diffusion = 0.0f;
  f32 density = 0.0f;
  u32 flags = 0x33F;
};
// The kit's standard "off" preset (the defaults above).
const ReverbProperties& ReverbOffPreset();
// The preset of that name from the reports: 0 and its properties, or 66
// (no such preset) without asking the kit.
constexpr s32 kReverbResultNoPreset = 66;
s32 GetReverbPreset(const Name& preset, ReverbProperties* out);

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
// owns it and ends it with Release (which also ends the kit's reverb, when
// the kit that made it still runs).
class ReverbZone {
public:
  const Name& GetPreset() const { return m_preset; }
  const vec3& GetPosition() const { return m_position; }
  f32 GetMinDistance() const { return m_min; }
  f32 GetMaxDistance() const { return m_max; }
  // The kit's reverb; 0 for a preset no loaded report names.
  u32 GetKitReverb() const { return m_kitReverb; }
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
  u32 m_kitReverb = 0;
  const void* m_kit = nullptr;  // the kit that made it
};
// Null while audio or environmental reverb is off, for the empty name, for
// a preset nobody offers and when the kit refuses the reverb.
ReverbZone* CreateReverbZone(const Name& preset, const vec3& position, f32 minDistance, f32 maxDistance);
// Zones made and not yet released.
u32 GetLiveReverbZoneCount();

// Reverb off, no changes counted, no presets (for tests and audio
// shutdown).
void ResetReverb();
