/*
 * Registers the actor command types and supplies the parts of CutsceneHelpers that deal with
 * created or moved actors. Code that holds a plain CutsceneCommand reaches the creation command
 * through type-checked casts here.
 */
#include "cutscene/actors/actor_commands.h"

#include "cutscene/actors/actor_creation_commands.h"
#include "cutscene/actors/actor_placement_commands.h"
#include "cutscene/actors/attach_actions.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_timeline.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"

namespace {

// The type test makes the static cast valid; other commands have no actor clump and give null.
Clump* CreatedActorClump(CutsceneCommand* command) {
  if (command == nullptr || !IsA(command->GetType(), CcCreateEntity::GetStaticType())) return nullptr;
  return static_cast<CcCreateEntity*>(command)->GetActorClump();
}

}  // namespace

void RegisterCutsceneActorCommandTypes() {
  // The calls are made for their effect and the results dropped. A new actor command or action
  // needs its own line.
  AttachAction::GetStaticType();
  DetachAction::GetStaticType();
  CcKillEntity::GetStaticType();
  CcCreateEntity::GetStaticType();
  CcActorSetTransform::GetStaticType();
  CcActorSetTransformToJoint::GetStaticType();
  CcActorAttachToJoint::GetStaticType();
  CcActorDetachFromJoint::GetStaticType();
  CcActorSetEndLocation::GetStaticType();
  CcActorTraverse::GetStaticType();
  // Lets the timeline ask a command for its clump without knowing CcCreateEntity.
  CutsceneTimeline::SetEntityClumpFunction(&CreatedActorClump);
}

// Only a creation command in a play that holds cutscene mode keeps its
// actor at the top level of detail.
void CutsceneHelpers::PrepareCreatedActor(CutsceneCommand* command, Entity* entity) {
  if (command == nullptr || entity == nullptr || !IsA(command->GetType(), CcCreateEntity::GetStaticType())) return;
  auto* create = static_cast<CcCreateEntity*>(command);
  Cutscene* play = GetCurrentCutscene();
  if (create->DontForceTopLOD || play == nullptr || !play->inCutsceneMode) return;
  create->ForceTopLOD(entity);
}

void CutsceneHelpers::SetActorCutsceneTransform(Entity* entity, const vec3& position, const vec3& degrees) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  // Callers pass unconverted values with angles in degrees; the conversion to world space happens
  // here, and the actor's motion is stopped after the move.
  transform->SetWorldTransform(ToWorldPoint(position),
                               ToWorldRotation(quat::FromEulerDegrees(Euler(degrees.x, degrees.y, degrees.z))));
  StopActorMotion(entity);
}
