// CoEffect: the component that plays an effect on its entity.
//
// It plays as soon as its entity has a transform (normally when it is
// added to an entity that has one), attached to the entity with the scale
// and alpha of the entity's render mesh, the colour set here and the cull
// distances its visual type chooses (landmarks keep their effect up to
// 2500-2600 units; everything else keeps each event's own). Each update
// keeps the playing effect on the entity (only when the transform moved;
// with SetAtTerrainHeight on the ground under the entity, or at the
// entity's own height where there is no ground). Once the effect is gone
// (finished, stopped, refused by the manager) the update acts on the
// behaviour: delete the entity, remove the component, play again, or
// nothing. A disabled component (hidden, switched off by script or by its
// "Enabled" attribute) never reaches its behaviour.
//
// Hiding stops the effect at once and disables; showing enables and plays
// afresh. Removing the component or the entity's transform stops it with
// release (the effect plays out).
//
// Ownership: the entity owns the component; the effect manager owns the
// playing instance, the component holds a weak handle. Threads: the thread
// that steps the worlds. Failures: an invalid effect or a refused play
// leaves the handle null, and the behaviour applies on the next update (a
// looping component tries again every update).
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/reflection/type_identity.h"
#include "render/scene/visual_type.h"

class Effect;

// What happens when the effect has finished.
enum EffectBehaviors : s32 {
  kEB_DestroyOnComplete = 0,
  kEB_RemoveOnComplete = 1,
  kEB_LoopOnComplete = 2,
  kEB_DoNothingOnComplete = 3,
};

KW_TYPE_NAME(EffectBehaviors, "EffectBehaviors");

// Registers the behaviour names with the enum registry (idempotent).
void RegisterEffectBehaviors();

class CoEffect : public Component {
public:
  static constexpr const char* kTypeName = "CoEffect";
  // "CoEffect": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoEffect();
  // For code that adds the component at run time (placed effects,
  // debris); the rest keeps the defaults.
  CoEffect(RsRef<Effect> effectRef, EffectBehaviors behaviourAtEnd, f32 playScale);
  ~CoEffect() override;

  // Plays the effect when enabled, with a valid effect, an owner and a
  // transform; otherwise nothing.
  void Play();
  // Stops the playing effect at once, then plays afresh (when the effect
  // and the transform are there).
  void Restart();
  // Starts the playing effect (one made without starting).
  void StartInstance();
  // Alpha set from outside (fades); the effect shows the smaller of it and
  // the mesh alpha.
  void SetAlpha(f32 value);
  // The render mesh's alpha (fading meshes); the same rule.
  void SetMeshAlpha(f32 value);
  // "Enabled": switching off stops the effect with release; switching on
  // plays afresh and starts it. No change does nothing.
  bool IsEnabled() const { return enabled; }
  void SetEnabled(bool on);
  void SetVisualType(s32 type) { visualType = VisualType(type); }

  void HandleMessage(Message* message) override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;

  PoolHandle playing;
  RsRef<Effect> effect;
  EffectBehaviors behaviour = kEB_RemoveOnComplete;
  VisualType visualType = kVT_ParticleSystem;
  f32 scale = 1.0f;
  u64 seenTransform = 0;
  f32 alpha = 1.0f;
  f32 meshAlpha = 1.0f;
  Color colour{1.0f, 1.0f, 1.0f, 1.0f};
  bool enabled = true;
  // "SetAtTerrainHeight": the effect stands on the ground under the entity
  // instead of at the entity's height.
  bool SetAtTerrainHeight = false;
};

// Effect counters for the exit report: plays made by effect components and
// restarts (hide/show, scale changes, script switches).
struct CoEffectStats {
  u64 plays = 0;
  u64 restarts = 0;
};
const CoEffectStats& GetCoEffectStats();
