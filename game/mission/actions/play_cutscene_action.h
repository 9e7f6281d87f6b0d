// PlayCutsceneAction: plays a cutscene at a given origin with actors bound
// to entities found by prototype, and waits for it to end. Start creates
// the play, hides the standard non-actor types (or none), binds each actor
// to the first live render-mesh owner of the game world made from its
// prototype (or to no entity), sets the origin and starts it; the action
// listens to the cutscene manager.
//
// Status: done at the first update after the play ended (or when it could
// not be created), running while the cutscene handle is valid, failed when
// it is not. Stopping the action early stops listening and leaves the
// cutscene playing.
//
// Record "PlayCutsceneAction" (parent Action, a factory, no attributes);
// one made by type name has no cutscene and fails at its first update.
// Ownership: the manager owns the play; the action only listens. Threads:
// the thread that steps the worlds.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "object/simulation/action.h"

struct Cutscene;

// One actor of the cutscene and the prototype of the entity that plays it.
struct CutsceneActorBinding {
  Name actorName;
  Name prototypeName;
  u8 flag = 0;  // kept with the binding, not read
};
template <>
struct IsRelocatable<CutsceneActorBinding> : std::true_type {};

class PlayCutsceneAction : public Action, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "PlayCutsceneAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  PlayCutsceneAction() { Type = GetStaticType(); }
  PlayCutsceneAction(RsRef<Cutscene> cutscene, const vec3& originPosition, const quat& originRotation,
                     const Array<CutsceneActorBinding>& bindings);
  ~PlayCutsceneAction() override;

  void Start() override;
  void Stop() override;
  s32 Update(f32 dt) override;
  // No children: the update alone decides.
  s32 OnChildrenDone(f32) override { return kSTATUS_Running; }
  void OnCutsceneDone() override {}

  CutsceneRef* GetCutscene() const { return m_cutscene; }

  RsRef<Cutscene> cutscene;
  Array<CutsceneActorBinding> actorBindings{kMEMTAG_Container};
  vec3 originPosition{0.0f, 0.0f, 0.0f};
  quat originRotation = quat::Identity();
  bool hideNonActors = false;

private:
  void StopListening();
};
