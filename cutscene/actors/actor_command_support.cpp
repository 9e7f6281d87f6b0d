/*
 * Gives the actor commands shared access to entities, transforms and the play's world. The lookups
 * that take or fetch pointers answer a missing object with null or by doing nothing, so callers
 * can chain them; ReadWorldTransform takes a reference and needs a real transform. WarnNotFinite
 * only logs, and the caller has to return by itself.
 */
#include "cutscene/actors/actor_command_support.h"

#include <cmath>

#include "anim/co_skeleton.h"
#include "core/log/log.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "nav/actions/co_action_queue.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_name_table.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_simulation.h"


void WarnNotFinite(const char* className) {
  Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: a position, angle or duration is not finite; the command does nothing",
             className);
}

void ReadWorldTransform(CoTransform& transform, vec3& position, quat& rotation) {
  if (transform.IsDirty()) transform.UpdateWorldTransform();
  position = transform.GetWorldPosition();
  rotation = transform.GetWorldRotation();
}

void RaiseResetCounter(Entity* entity, s32 steps) {
  CoSimulation* simulation = entity != nullptr ? entity->GetComponent<CoSimulation>() : nullptr;
  // The counter is raised but not lowered: asking for 2 while it stands at 3 leaves 3.
  if (simulation != nullptr && simulation->restartCounter < steps) simulation->restartCounter = steps;
}

void RecaptureAbsoluteRoot(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  // A skeleton without the root motion drive is left alone, as it has no captured root to renew.
  if (skeleton != nullptr && skeleton->GetRootMotionDrive()) skeleton->SyncTransform(true);
}

SimWorld* PlayWorld() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  return play != nullptr && simulation != nullptr ? simulation->GetWorld(s32(play->worldIndex)) : nullptr;
}

Entity* FindInWorld(SimWorld* world, const Name& name) {
  // An empty name finds nothing, so optional locators need no test of their own.
  return world != nullptr && !name.IsEmpty() ? world->GetNameTable().Find(name) : nullptr;
}

const RTTIType* CoActionQueueType() { return CoActionQueue::GetStaticType(); }
