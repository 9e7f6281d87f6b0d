// Environment triggers: areas that change the look and sound of the world
// while the first player (player slot 0) is inside, fading in over a band
// `EdgeWidth` wide along the surface (EdgeBlendWeight of the trigger
// volume: 0 on the surface, 1 at that depth).
//
// CoEnvironmentTrigger (a player trigger) pushes, when player slot 0
// enters, its climate (or with `SetDefaultClimate` replaces the default
// climate for good), its audio environment (or with
// `SetDefaultAudioEnvironment` re-points the default audio entry and
// applies its reverb preset, or switches the reverb off when the preset is
// empty) and a scene environment override of its post, fog and perf
// modifiers; every update rewrites their weights with the player's depth,
// and the player's exit (or a gone player) removes them. `Active` false
// removes them at once. With an audio environment whose preset is named it
// places a reverb zone at its position (0.9 and 1 times its inner radius).
//
// CoMetaEnvironment listens to several environment triggers
// (`EnvironmentTriggers`) and applies one shared set of overrides whose
// strength is min(sum of the player's weights in the occupied triggers,
// 1); when the last of them empties the overrides go at once.
//
// Unset or unloadable climates and audio environments push nothing and
// change nothing; the weights are written through the handles kept, and a
// stale handle is skipped.
//
// Records "CoEnvironmentTrigger" (parent "CoPlayerTrigger") with
// "ClimateOverride", "SetDefaultClimate", "EdgeWidth", "AudioEnvironment",
// "SetDefaultAudioEnvironment", "PostModifiers", "FogModifiers",
// "PerfModifiers"; "CoMetaEnvironment" (parent Component) with
// "EnvironmentTriggers", "ClimateOverride", "AudioEnvironment" and the
// three modifier lists. Both have factories.
//
// Ownership: each component owns its modifiers and reverb zones; the
// climate layers, audio entries and scene overrides belong to their
// managers and are named by weak handles. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include <vector>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "world/climate_refs.h"

class AttributeModifier;
class ReverbZone;

// The climate, audio and scene overrides one holder keeps, by handle.
struct EnvironmentOverrides {
  PoolHandle climateLayer;
  PoolHandle audioEntry;
  PoolHandle sceneOverride;

  // Climate layer weight, audio entry weight and scene blend; stale
  // handles are skipped.
  void SetWeight(f32 weight) const;
  void Remove();
};

// The post, fog and perf modifier lists an environment owns and hands to
// the scene; setting a list deletes the modifiers it no longer holds.
class EnvironmentModifierLists {
public:
  Array<AttributeModifier*> GetPostModifiers() const { return m_post; }
  void SetPostModifiers(const Array<AttributeModifier*>& list);
  Array<AttributeModifier*> GetFogModifiers() const { return m_fog; }
  void SetFogModifiers(const Array<AttributeModifier*>& list);
  Array<AttributeModifier*> GetPerfModifiers() const { return m_perf; }
  void SetPerfModifiers(const Array<AttributeModifier*>& list);

protected:
  EnvironmentModifierLists() = default;
  ~EnvironmentModifierLists() = default;
  void DeleteModifiers();

  Array<AttributeModifier*> m_post{kMEMTAG_Gameplay};
  Array<AttributeModifier*> m_fog{kMEMTAG_Gameplay};
  Array<AttributeModifier*> m_perf{kMEMTAG_Gameplay};
};

class CoEnvironmentTrigger : public CoPlayerTrigger, public EnvironmentModifierLists {
public:
  static constexpr const char* kTypeName = "CoEnvironmentTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoEnvironmentTrigger();
  ~CoEnvironmentTrigger() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnActiveChanged() override;
  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;

  f32 EnvironmentBlendWeight(Entity* entity) { return EdgeBlendWeight(entity, m_inverseEdgeWidth); }
  void RemoveEnvironmentOverrides();

  f32 GetEdgeWidth() const { return 1.0f / m_inverseEdgeWidth; }
  void SetEdgeWidth(f32 width);

  const EnvironmentOverrides& GetOverrides() const { return m_overrides; }
  Entity* GetTrackedEntity() { return m_tracked.Get(); }
  ReverbZone* GetReverbZone() const { return m_reverbZone; }

  RsRef<Climate> ClimateOverride;
  bool SetDefaultClimate = false;
  RsRef<AudioEnvironment> AudioEnvironmentRef;
  bool SetDefaultAudioEnvironment = false;

private:
  f32 m_inverseEdgeWidth = 0.1f;
  EnvironmentOverrides m_overrides;
  ReverbZone* m_reverbZone = nullptr;
  EntityRef m_tracked;
};

class CoMetaEnvironment : public Component, public ITriggerVolumeListener, public EnvironmentModifierLists {
public:
  static constexpr const char* kTypeName = "CoMetaEnvironment";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoMetaEnvironment();
  ~CoMetaEnvironment() override;

  void OnDetached() override;
  void Update(f32 dt) override;
  void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override;

  Array<EntityRef> GetEnvironmentTriggers() const;
  void SetEnvironmentTriggers(const Array<EntityRef>& triggers);

  const EnvironmentOverrides& GetOverrides() const { return m_overrides; }

  RsRef<Climate> ClimateOverride;
  RsRef<AudioEnvironment> AudioEnvironmentRef;

private:
  struct Record {
    EntityRef trigger;
    ReverbZone* zone = nullptr;
    s32 count = 0;
    bool registered = false;
  };
  void UnregisterEnvironmentTriggers();

  std::vector<Record> m_records;
  EnvironmentOverrides m_overrides;
};
