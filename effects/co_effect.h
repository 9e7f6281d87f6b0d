// CoEffect: the component that plays an effect on its entity (placed
// effects of the level loop it).
//
// The effect player is not built yet: the component holds what its owner
// set (the effect, the scale of the next play, the completion behaviour and
// the visual type that chooses the cull distances) and plays nothing by
// itself. When its owner hands it a running instance (runningEffect), the
// component keeps that instance at its entity's transform (whenever the
// transform changed since it last looked; with SetAtTerrainHeight at the
// ground height under the entity, or at the entity's own height where no
// ground is found) and at its opacity.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "object/entity/component.h"

class Effect;

// What happens when the effect has finished.
enum EffectBehaviors : s32 {
  kEB_DestroyOnComplete = 0,
  kEB_RemoveOnComplete = 1,
  kEB_LoopOnComplete = 2,
  kEB_DoNothingOnComplete = 3,
};

class CoEffect : public Component {
public:
  static constexpr const char* kTypeName = "CoEffect";
  // "CoEffect": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoEffect();
  // The effect, the scale of its next play and the behaviour at its end.
  void Setup(RsRef<Effect> effectRef, f32 playScale, EffectBehaviors behaviourAtEnd);
  void SetVisualType(s32 type) { visualType = type; }
  // Stores the opacity and gives the running effect the smaller of it and
  // the component's own limit.
  void SetOpacity(f32 value);
  void Update(f32 dt) override;

  RsRef<Effect> effect;
  EffectBehaviors behaviour = kEB_RemoveOnComplete;
  s32 visualType = 6;  // kVT_ParticleSystem
  f32 scale = 1.0f;
  f32 opacity = 1.0f;
  // The most opaque this component's effect may be.
  f32 opacityLimit = 1.0f;
  PoolHandle runningEffect;
  // "SetAtTerrainHeight": the effect stands on the ground under the entity
  // instead of at the entity's height.
  bool SetAtTerrainHeight = false;

private:
  u64 m_seenTransform = 0;
};
