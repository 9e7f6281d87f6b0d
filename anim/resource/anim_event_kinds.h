// The event kinds clips carry besides the battle events: play a sound,
// start an effect, spawn an entity, remove an attached entity, and the two
// markers (footstep, ragdoll). Each is a reflected AnimEvent created by
// name from the clip's event data; while the clip plays, each occurrence is
// a clone on the playing skeleton that is fired, updated while Update
// answers true, and ended (anim_event.h).
//
// Per-occurrence state (the sound and effect handles, the spawned entity)
// lives on the clone only: Clone never copies it, so overlapping
// occurrences each get their own sound, effect or entity.
//
// Threads: the thread that updates the skeleton component. Failures: a
// missing prototype disables that instance's spawn; a cue without a
// "player" parameter plays without it; an invalid effect starts nothing;
// handles that no longer resolve make Update answer false and End do
// nothing.
#pragma once

#include "anim/resource/anim_event.h"
#include "audio/sound_service.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "effects/effect_ref.h"
#include "object/entity/entity_ref.h"
#include "object/values/sound_cue.h"

// Called after every animation sound starts (sound handle, owner entity);
// null by default. The battle code installs one to record its actor's
// sounds.
using AnimSoundStartedHook = void (*)(const PoolHandle& sound, Entity* owner);
void SetAnimSoundStartedHook(AnimSoundStartedHook hook);
AnimSoundStartedHook GetAnimSoundStartedHook();

class AnimEvent_PlaySound : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_PlaySound";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  bool Update(Skeleton* skeleton, Entity* owner, f32 dt) override;
  void Fire(Skeleton* skeleton, Entity* owner) override;
  void End(Skeleton* skeleton) override;

  SoundCue Sound;
  PoolHandle sound;
  s32 playerParam = -1;
  bool StopAtEnd = false;

private:
  void SetPlayerParameter(Entity* owner);
};

class AnimEvent_SpawnParticles : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_SpawnParticles";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  bool Update(Skeleton* skeleton, Entity* owner, f32 dt) override;
  void Fire(Skeleton* skeleton, Entity* owner) override;
  void End(Skeleton* skeleton) override;

  RsRef<Effect> ParticleSystem;
  bool AttachToJoint = true;
  bool StopOnAnimEnd = true;
  PoolHandle effect;
};

class AnimEvent_SpawnEntity : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_SpawnEntity";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ~AnimEvent_SpawnEntity() override;
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  bool Update(Skeleton* skeleton, Entity* owner, f32 dt) override;
  void Fire(Skeleton* skeleton, Entity* owner) override;
  void End(Skeleton* skeleton) override;

  Name Prototype;
  bool AttachToJoint = true;
  Euler RotOffsetEuler;
  EntityRef spawned;

private:
  void Place(Skeleton* skeleton, Entity* entity);
  void RemoveSpawned();
};

class AnimEvent_RemoveEntity : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_RemoveEntity";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  void Fire(Skeleton* skeleton, Entity* owner) override;
};

class AnimEvent_Footstep : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_Footstep";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
};

class AnimEvent_GoRagdoll : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_GoRagdoll";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
};

// Registers the six kinds with the reflection system.
void RegisterAnimEventKindTypes();
