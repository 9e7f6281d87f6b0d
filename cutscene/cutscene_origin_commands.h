// The commands that shape cutscene space and remove actors:
//   CcSetCutsceneOrigin           the origin at Position, turned to the
//                                 Orientation (Euler degrees);
//   CcSetCutsceneOriginToActor    the origin onto the actor's world
//                                 transform at the command's start (copied
//                                 once: it does not follow the actor);
//   CcSetCutsceneOriginToLocator  the same onto a named entity of the
//                                 play's world, looked up only in the
//                                 world's own name table ("camera",
//                                 "PlayerOne" and the play's actors mean
//                                 nothing to it);
//   CcRemoveEntity                takes the named actor out of the play and
//                                 queues it for deletion.
// (CcStartShot, which marks shots, is in cutscene_command.h.) All are
// instant, ignore the skipping flag (a skip applies them too) and register
// no restore actions: the origin keeps its last value, a removed actor
// stays removed.
//
// Threads: main thread. Failures: a name that resolves to nothing, an
// entity without a transform or no current cutscene leave everything as
// it was.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"

class CcSetCutsceneOrigin : public CutsceneCommandClass<CcSetCutsceneOrigin, kCC_SetCutsceneOrigin> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  vec3 Position{0.0f, 0.0f, 0.0f};
  // Euler angles in degrees.
  vec3 Orientation{0.0f, 0.0f, 0.0f};
};

class CcSetCutsceneOriginToActor
    : public CutsceneCommandClass<CcSetCutsceneOriginToActor, kCC_SetCutsceneOriginToActor> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name Actor;
};

class CcSetCutsceneOriginToLocator
    : public CutsceneCommandClass<CcSetCutsceneOriginToLocator, kCC_SetCutsceneOriginToLocator> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name Locator;
};

class CcRemoveEntity : public CutsceneCommandClass<CcRemoveEntity, kCC_RemoveEntity> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name ActorName;
};
