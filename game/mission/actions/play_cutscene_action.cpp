/*
 * Runs a cutscene as an action: Start finds the actors, prepares the play and launches it, then
 * Update polls until the play is over. The pointer m_cutscene carries the state between them: it
 * is set while a play is being followed and null otherwise. Stop and the destructor share one
 * clean-up path that may run more than once.
 */
#include "game/mission/actions/play_cutscene_action.h"

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "effects/co_render_mesh.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// The first live owner of a render mesh of the game world made from the
// prototype (or one of its children), or null.
Entity* CutsceneActorByPrototype(const Name& prototype) {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return nullptr;
  Array<Component*> meshes;
  world->GetComponentsOfType(CoRenderMesh::GetStaticType(), meshes);
  // Owners queued for deletion are skipped, so a dying entity is not cast. The search keeps no
  // record of earlier picks: two bindings with the same prototype get the same entity.
  for (Component* mesh : meshes) {
    Entity* owner = mesh->GetOwner();
    if (owner != nullptr && !owner->IsDeleteQueued() && owner->IsOfPrototype(prototype)) return owner;
  }
  return nullptr;
}

}  // namespace

RTTIType* PlayCutsceneAction::GetStaticType() {
  return StaticTypeRecord<PlayCutsceneAction>(&Action::GetStaticType, &ClassFactory<PlayCutsceneAction>,
                                              &PlayCutsceneAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* PlayCutsceneAction::GetAttributes() {
  return ClassAttributeList<PlayCutsceneAction, Action>(nullptr);
}

// Turns hideNonActors on, whereas an action made by the default constructor leaves it off.
PlayCutsceneAction::PlayCutsceneAction(RsRef<Cutscene> cutscene_, const vec3& position, const quat& rotation,
                                       const Array<CutsceneActorBinding>& bindings)
    : cutscene(cutscene_), originPosition(position), originRotation(rotation), hideNonActors(true) {
  Type = GetStaticType();
  for (const CutsceneActorBinding& binding : bindings) actorBindings.PushBack(binding);
}

PlayCutsceneAction::~PlayCutsceneAction() { StopListening(); }

void PlayCutsceneAction::StopListening() {
  // A null pointer means there is nothing to undo, which lets the destructor follow Stop without
  // harm. Removing the listener matters because the manager would otherwise keep a pointer to a
  // destroyed action.
  if (m_cutscene == nullptr) return;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  m_cutscene = nullptr;
}

void PlayCutsceneAction::Start() {
  CutsceneManager* manager = CutsceneManager::Get();
  if (manager == nullptr || !cutscene.IsValid()) return;
  CutsceneRef* ref = manager->CreateCutscene(cutscene);
  m_cutscene = ref;
  if (ref == nullptr) return;
  if (hideNonActors) {
    SimWorld::ClearNonActorTypes(ref->GetPlayCopy()->hiddenTypes);
    ref->GetPlayCopy()->SetDefaultHiddenTypes();
    ref->GetPlayCopy()->CutsceneMode = true;
  } else {
    SimWorld::ClearNonActorTypes(ref->GetPlayCopy()->hiddenTypes);
  }
  for (const CutsceneActorBinding& binding : actorBindings) {
    // A binding needs both names; a half-filled one is skipped, while one whose prototype finds
    // nobody is still added, with a null entity.
    if (binding.actorName.IsEmpty() || binding.prototypeName.IsEmpty()) continue;
    ref->AddNamedEntity(CutsceneActorByPrototype(binding.prototypeName), binding.actorName);
  }
  // The rotation goes through Euler degrees, as every cutscene origin does.
  const Euler degrees = mat4::ToEulerDegrees(mat4::FromQuatPosition(originRotation, vec3(0.0f, 0.0f, 0.0f)));
  // The position enters only here; the matrix above uses a zero position because only its rotation
  // is read.
  ref->SetOriginTransform(mat4::FromQuatPosition(quat::FromEulerDegrees(degrees), originPosition));
  manager->StartCutscene(ref);
  manager->AddListener(this);
}

void PlayCutsceneAction::Stop() { StopListening(); }

s32 PlayCutsceneAction::Update(f32) {
  // Tested before the handle, so a play that is already over counts as success even if the
  // resource has since become invalid.
  if (m_cutscene == nullptr) return kSTATUS_Succeeded;
  return cutscene.IsValid() ? kSTATUS_Running : kSTATUS_Failed;
}
