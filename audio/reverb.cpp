/*
 * Keeps the global reverb request and the known preset names, and makes and frees reverb zones. A
 * global request first checks that reverb is enabled, then records the new state, and last tells
 * the kit. A preset known only through AddReverbPreset has no index in a project: it still changes
 * the recorded state and can have zones, but the kit is not told of it.
 */
#include "audio/reverb.h"

#include "audio/audio_system.h"
#include "core/log/log.h"
#include "platform/audiokit/audio_kit.h"

#include <vector>

namespace {

ReverbState& Reverb() {
  static ReverbState state;
  return state;
}

struct ReverbPresets {
  std::vector<Name> names;
  u32 liveZones = 0;
};

ReverbPresets& ReverbPresetList() {
  static ReverbPresets presets;
  return presets;
}

bool ReverbEnabled() { return IsAudioSystemRunning() && GetAudioSystemConfig().environmentalReverb; }

}  // namespace

void ApplyReverbPreset(const Name& preset) {
  const char* text = preset.IsEmpty() ? "(none)" : preset.Text();
  if (!ReverbEnabled()) {
    Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb preset %s not applied: environmental reverb is off", text);
    return;
  }
  ReverbState& state = Reverb();
  state.preset = preset;
  state.on = true;
  ++state.changes;
  const s32 index = FindReverbPresetIndex(preset);
  if (audiokit::EventSystem* kit = GetAudioKit(); kit != nullptr && index >= 0)
    kit->SetReverbPreset(FindReverbPresetProject(preset), index);
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb preset %s", text);
}

void SetReverbOff() {
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb off");
  if (!ReverbEnabled()) return;
  ReverbState& state = Reverb();
  state.preset = Name();
  state.on = false;
  ++state.changes;
  if (audiokit::EventSystem* kit = GetAudioKit()) kit->SetReverbPreset(-1, -1);
}

const ReverbProperties& ReverbOffPreset() {
  static const ReverbProperties off;
  return off;
}

s32 GetReverbPreset(const Name& preset, ReverbProperties* out) {
  // On this path *out is not written, so callers have to check the result first. Names known only
  // through AddReverbPreset end here too, though HasReverbPreset accepts them.
  if (FindReverbPresetIndex(preset) < 0) return kReverbResultNoPreset;
  // The kit keeps a preset as decay, wet level and damping; the record
  // carries the standard layout around them.
  if (out != nullptr) *out = ReverbOffPreset();
  return 0;
}

const ReverbState& GetReverbState() { return Reverb(); }

void AddReverbPreset(const Name& preset) {
  if (!preset.IsEmpty() && !HasReverbPreset(preset)) ReverbPresetList().names.push_back(preset);
}

bool HasReverbPreset(const Name& preset) {
  if (preset.IsEmpty()) return false;
  if (FindReverbPresetIndex(preset) >= 0) return true;
  for (const Name& name : ReverbPresetList().names)
    if (name == preset) return true;
  return false;
}

ReverbZone* CreateReverbZone(const Name& preset, const vec3& position, f32 minDistance, f32 maxDistance) {
  if (!ReverbEnabled() || !HasReverbPreset(preset)) return nullptr;
  u32 kitReverb = 0;
  audiokit::EventSystem* kit = GetAudioKit();
  const s32 index = FindReverbPresetIndex(preset);
  if (kit != nullptr && index >= 0) {
    const audiokit::Vec3 at{position.x, position.y, position.z};
    if (kit->CreateReverb(&kitReverb) != audiokit::kOk) return nullptr;
    if (kit->ReverbSetPreset(kitReverb, FindReverbPresetProject(preset), index) != audiokit::kOk ||
        kit->ReverbSet3DAttributes(kitReverb, &at, minDistance, maxDistance) != audiokit::kOk) {
      // The kit's reverb exists by now but no zone owns it yet; without this release it would stay
      // behind in the kit.
      kit->ReverbRelease(kitReverb);
      return nullptr;
    }
  }
  ReverbZone* zone = new ReverbZone;
  zone->m_kitReverb = kitReverb;
  // Remembered so that Release can tell whether the running kit is the one that issued the number.
  zone->m_kit = kitReverb != 0 ? kit : nullptr;
  zone->m_preset = preset;
  zone->m_position = position;
  zone->m_min = minDistance;
  zone->m_max = maxDistance;
  ++ReverbPresetList().liveZones;
  return zone;
}

void ReverbZone::Release() {
  audiokit::EventSystem* kit = GetAudioKit();
  // The number has meaning only in the kit that made it; in another one it could name a different
  // reverb.
  if (m_kitReverb != 0 && kit != nullptr && kit == m_kit) kit->ReverbRelease(m_kitReverb);
  --ReverbPresetList().liveZones;
  delete this;
}

u32 GetLiveReverbZoneCount() { return ReverbPresetList().liveZones; }

void ResetReverb() {
  Reverb() = ReverbState{};
  // Swapping with an empty vector also gives up the storage, which clear would keep. The count of
  // live zones stays: zones still held are released later, and from zero the unsigned count would
  // wrap.
  std::vector<Name>().swap(ReverbPresetList().names);
}
