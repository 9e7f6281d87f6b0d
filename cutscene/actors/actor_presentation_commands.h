// The commands that change how an actor behaves or looks while a cutscene
// runs:
//   CcActorDisableController  ends the actor's interaction and takes it
//                             from its controller (unless
//                             StayInInteractions); restore actions give
//                             both back when the command dies;
//   CcActorDisablePhysics     takes the actor out of physics; restore
//                             actions bring it back;
//   CcActorLookAt             a head-look request toward another actor,
//                             cleared when its shot ends (CurrentShotOnly)
//                             or with the cutscene;
//   CcActorSetVisible         hides or shows the actor; an actor this
//                             command hid is shown again when the command
//                             dies;
//   CcActorFade               fades the actor's render mesh from
//                             StartingValue to EndingValue over Length
//                             frames (a smooth step); never undone;
//   CcActorPlaySound          a 3D sound that follows the actor; stopped
//                             when the command dies only with StopAtEnd.
// The controller, physics and look-at commands stay active until the
// cutscene ends. A skipped cutscene still applies the lasting ones (fades
// run to their end in the skip's steps); the sound command starts nothing
// and ends at once.
//
// Threads: main thread, inside the simulation step. Failures: an actor
// name that does not resolve, or an actor lacking the component a command
// needs, make the command do nothing; an actor removed while a command runs
// is no longer touched. Non-finite fade values count as their defaults,
// with one warning naming the command.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"

class CcActorDisablePhysics : public CutsceneCommandClass<CcActorDisablePhysics, kCC_ActorDisablePhysics> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return false; }
  void Start() override;

  Name ActorName;
};

class CcActorDisableController : public CutsceneCommandClass<CcActorDisableController, kCC_ActorDisableController> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return false; }
  void Start() override;

  Name ActorName;
  bool StayInInteractions = false;
};

class CcActorPlaySound : public CutsceneCommandClass<CcActorPlaySound, kCC_ActorPlaySound> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorPlaySound() = default;
  CcActorPlaySound(const CcActorPlaySound& other);
  ~CcActorPlaySound() override;
  void Update(f32 dt) override;
  bool IsDone() override;
  void Start() override;

  const PoolHandle& GetSound() const { return m_sound; }

  Name ActorName;
  Name CueName;
  bool StopAtEnd = false;

private:
  EntityRef m_actor;
  PoolHandle m_sound;
};

class CcActorLookAt : public CutsceneCommandClass<CcActorLookAt, kCC_ActorLookAt> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorLookAt() = default;
  CcActorLookAt(const CcActorLookAt& other);
  ~CcActorLookAt() override;
  void Update(f32) override {}
  bool IsDone() override { return false; }
  void LeaveShot() override;
  void Start() override;

  s32 GetRequestSlot() const { return m_slot; }

  Name ActorName;
  Name LookAtActor;
  vec3 Offset{0.0f, 0.0f, 0.0f};
  bool CurrentShotOnly = false;

private:
  void Clear();

  EntityRef m_actor;
  s32 m_slot = -1;
};

class CcActorSetVisible : public CutsceneCommandClass<CcActorSetVisible, kCC_ActorSetVisible> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetVisible() = default;
  CcActorSetVisible(const CcActorSetVisible& other) = default;
  ~CcActorSetVisible() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name ActorName;
  bool Visible = true;
};

class CcActorFade : public CutsceneCommandClass<CcActorFade, kCC_ActorFade> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorFade() = default;
  CcActorFade(const CcActorFade& other);
  void Update(f32 dt) override;
  bool IsDone() override { return m_elapsed >= m_duration; }
  void End() override;
  void Start() override;

  Name ActorName;
  f32 StartingValue = 1.0f;
  f32 EndingValue = 0.0f;
  // Frames of 1/30 s.
  s32 Length = 30;

private:
  EntityRef m_actor;
  f32 m_elapsed = 0.0f;
  f32 m_rate = 0.0f;
  f32 m_duration = 0.0f;
};

// Type records of the clip, control, presentation and simulation commands
// (RegisterCutsceneCommandTypes calls it).
void RegisterActorPerformanceCommandTypes();
