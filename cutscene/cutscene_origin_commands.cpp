/*
 * Moves the origin of cutscene space or takes an actor out of the play, always through the
 * CutsceneHelpers singleton. Each command does its whole work in Start and keeps nothing
 * afterwards, so when several run, the last origin set wins. The two entity-based commands differ
 * only in how they find their entity and then share one routine that reads its world transform.
 */
#include "cutscene/cutscene_origin_commands.h"

#include "core/math/quat.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_name_table.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// The origin onto the entity's world transform, recomputed when stale.
void SetOriginToEntity(CutsceneHelpers& helpers, Entity* entity) {
  // The name lookups of both callers may find nothing, and they pass the result on untested.
  if (entity == nullptr) return;
  CoTransform* transform = entity->GetComponent<CoTransform>();
  if (transform == nullptr) return;
  // A dirty transform still holds world values from before its latest change, so this must come
  // before the two reads below.
  if (transform->IsDirty()) transform->UpdateWorldTransform();
  const vec3 position = transform->GetWorldPosition();
  helpers.SetOrigin(position, quat::ToEulerDegrees(transform->GetWorldRotation()));
}

}  // namespace

void CcSetCutsceneOrigin::OwnAttributes(Array<Attribute*>& list) {
  using C = CcSetCutsceneOrigin;
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"), "Vector3:vec3",
           "The position of the origin.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"), "Vector3:vec3",
           "The orientation of the origin in euler degrees.");
}

void CcSetCutsceneOrigin::Start() {
  if (CutsceneHelpers* helpers = CutsceneHelpers::Get())
    helpers->SetOrigin(Position, Euler(Orientation.x, Orientation.y, Orientation.z));
}

void CcSetCutsceneOriginToActor::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CcSetCutsceneOriginToActor, Actor), "Actor"),
           "String:Name", "The actor that the cutscene's transform will be set to.");
}

void CcSetCutsceneOriginToActor::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  // The current play is tested before the actor lookup, so with no cutscene running the origin is
  // not touched.
  if (helpers == nullptr || helpers->GetCurrentCutscene() == nullptr) return;
  SetOriginToEntity(*helpers, helpers->FindActor(Actor));
}

void CcSetCutsceneOriginToLocator::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CcSetCutsceneOriginToLocator, Locator), "Locator"),
           "String:Name", "The locator that the cutscene's transform will be set to.");
}

void CcSetCutsceneOriginToLocator::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  // A non-null play implies non-null helpers, which is why helpers can be dereferenced below
  // without a test of its own.
  if (play == nullptr || simulation == nullptr || Locator.IsEmpty()) return;
  // The world comes from the play, so an entity of the same name in another world is not picked
  // up.
  SimWorld* world = simulation->GetWorld(s32(play->worldIndex));
  if (world == nullptr) return;
  SetOriginToEntity(*helpers, world->GetNameTable().Find(Locator));
}

void CcRemoveEntity::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CcRemoveEntity, ActorName), "ActorName"),
           "ControllingActor:Name", "The name of the actor that is being removed.");
}

void CcRemoveEntity::Start() {
  if (CutsceneHelpers* helpers = CutsceneHelpers::Get()) helpers->RemoveActor(ActorName);
}
