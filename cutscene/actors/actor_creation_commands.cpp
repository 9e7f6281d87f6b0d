/*
 * Brings actors into a cutscene and takes entities out of it. Start of the creation command finds
 * or creates the actor, places it and raises its detail; Update keeps its root motion drive on;
 * the destructor either removes the actor or hands it back to the game. m_destroyAtEnd decides
 * between those two, and the forced actors, pinned textures and clump record what has to be
 * released. The kill command keeps no state and acts once in Start.
 */
#include "cutscene/actors/actor_creation_commands.h"

#include <cstring>

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "core/math/quat.h"
#include "core/memory/memory.h"
#include "cutscene/actors/actor_command_support.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "effects/co_render_mesh.h"
#include "game/interaction/co_damageable.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/physics_world.h"
#include "render/device/materials/material.h"
#include "render/device/texture.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"

namespace {

// The collision query of the ground probe under a kept actor.
constexpr u32 kGroundQuery = 29;
// The probe starts this far above the actor's feet.
constexpr f32 kGroundProbeLift = 0.5f;
// The actor clump's preload level (priority 1000, no waiting).
constexpr u32 kActorClumpLevel = 3;

bool StartsWith(const Name& name, char first) {
  const char* text = name.Text();
  return text != nullptr && text[0] == first;
}

// "^Name" bound as "$Name" too.
Name DollarForm(const Name& name) {
  // Expects a name with at least one character, which the caller ensures by testing for '^' first.
  // "^Hero" becomes "$Hero"; if the copy cannot be allocated, the empty name returned makes the
  // caller skip the binding.
  const char* text = name.Text();
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemNew(length + 1, kMEMTAG_Container));
  if (copy == nullptr) return Name();
  std::memcpy(copy, text, length + 1);
  copy[0] = '$';
  Name result = Name::Intern(copy);
  MemFree(copy);
  return result;
}

// Whether the entity's prototype, or one it derives from, is named so.
bool DerivesFrom(Entity* entity, const char* name) {
  const RTTIType* type = RTTIType::FindByName(entity->GetPrototypeName());
  // The entity's own prototype counts as a match too. The limit of 64 steps ends the walk even if
  // the parent links form a circle.
  for (s32 depth = 0; type != nullptr && depth < 64; ++depth, type = type->Parent) {
    const char* text = type->Name.Text();
    if (text != nullptr && std::strcmp(text, name) == 0) return true;
  }
  return false;
}

// Takes the pointer by reference so that the member itself becomes null; a later call, as from the
// destructor after Start, then deletes nothing.
void DestroyPreloadCopy(CoRenderMesh*& copy) {
  delete copy;
  copy = nullptr;
}

}  // namespace

// ---- CcCreateEntity ---------------------------------------------------------------------------

void CcCreateEntity::OwnAttributes(Array<Attribute*>& list) {
  using C = CcCreateEntity;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name that the created actor will have.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, PrototypeName), "PrototypeName"),
      "Prototype:Prototype*", "The prototype that the actor will be an instance of.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, KeepAliveAfterCutscene), "KeepAliveAfterCutscene"),
      "Boolean:bool",
      "If true, the entity will not be destroyed when the cutscene ends. It will be left in the game world.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"),
                           "Vector3:vec3", "The direction the created actor will face.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3", "The position in world space of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, EnableGameInteractivity), "EnableGameInteractivity"),
      "Boolean:bool", "Whether or not the entity will have collision, physics, and control enabled.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DisableAbsoluteAnimation), "DisableAbsoluteAnimation"),
      "Boolean:bool:false", "Whether to disable absolute animation positioning.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DontForceTopLOD), "DontForceTopLOD"),
                           "Boolean:bool:false", "Whether to force top LOD (0) on this actor during the cutscene.");
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Locator), "Locator"),
                           "String:Name", "(optional) The locator to place the actor at.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, UseTeamTypeOverride), "UseTeamTypeOverride"),
      "Boolean:bool:false", "If true, forces TeamType to the value passed in from gameplay Lua code");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SnapToGround), "SnapToGround"),
                           "Boolean:bool:true", "If true, Snaps actor to the ground at the end of the scene");
}

// Copies attributes only. The destructor releases the clump, the pinned textures and the forced
// detail counts, so a copy sharing them would release them a second time.
CcCreateEntity::CcCreateEntity(const CcCreateEntity& other)
    : CutsceneCommandClass(other),
      ActorName(other.ActorName),
      PrototypeName(other.PrototypeName),
      KeepAliveAfterCutscene(other.KeepAliveAfterCutscene),
      Orientation(other.Orientation),
      Position(other.Position),
      EnableGameInteractivity(other.EnableGameInteractivity),
      DisableAbsoluteAnimation(other.DisableAbsoluteAnimation),
      DontForceTopLOD(other.DontForceTopLOD),
      Locator(other.Locator),
      UseTeamTypeOverride(other.UseTeamTypeOverride),
      SnapToGround(other.SnapToGround) {}

CcCreateEntity::~CcCreateEntity() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const bool restarting = helpers != nullptr && helpers->restarting;
  // The forced detail is undone for actors that live on, including across a loop restart. An actor
  // about to be removed needs no such care.
  if (!m_destroyAtEnd || restarting) {
    for (EntityRef& forced : m_forcedActors) {
      Entity* entity = forced.Get();
      CoRenderMesh* mesh = entity != nullptr ? entity->GetComponent<CoRenderMesh>() : nullptr;
      // The test for more than 0 keeps the count from wrapping below zero.
      if (mesh != nullptr && mesh->instance.forcedTopLODCount > 0) --mesh->instance.forcedTopLODCount;
    }
  }
  Entity* actor = started ? m_actor.Get() : nullptr;
  if (actor != nullptr) {
    if (m_destroyAtEnd) {
      // During a loop restart the actor stays bound; the next loop's
      // creation takes it over.
      if (!restarting && helpers != nullptr) helpers->RemoveActor(ActorName);
    } else {
      // A kept or merely borrowed actor goes back to gameplay, so its root is no longer driven by
      // the cutscene.
      if (CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>()) skeleton->SetRootMotionDrive(false);
      // Companions and players are put on the ground even with SnapToGround off.
      if (SnapToGround || DerivesFrom(actor, "Companion") || DerivesFrom(actor, "PlayerGeneric")) PutOnGround(actor);
    }
  }
  m_prototype.Reset();
  DestroyPreloadCopy(m_preloadCopy);
  // Each handle was pinned once and listed once in ForceTopLOD, so one release per entry balances
  // the references.
  if (!m_pinnedTextures.IsEmpty()) ResidencyManager::ReleaseHandleRefs(m_pinnedTextures.Data(), m_pinnedTextures.Count());
  m_pinnedTextures.SetCount(0);
  m_forcedActors.SetCount(0);
  if (m_actorClump != nullptr) {
    // Drops whatever references remain in one step before the clump is deleted; with the one taken
    // in Start, held is 1 and the adjustment is -1.
    const s32 held = m_actorClump->GetRefCount();
    if (held > 0) Clump::AdjustReference(-held, m_actorClump);
    Clump::Delete(m_actorClump);
    m_actorClump = nullptr;
  }
  m_actor.Release();
}

void CcCreateEntity::PutOnGround(Entity* actor) {
  CoTransform* transform = actor->GetComponent<CoTransform>();
  if (transform == nullptr) return;
  vec3 p;
  quat rotation;
  ReadWorldTransform(*transform, p, rotation);
  // Starting above the feet lets the probe find ground the actor has sunk into: with feet at 2.0
  // the probe starts at 2.5, so ground at 2.3 is still below it.
  const vec3 probe(p.x, p.y + kGroundProbeLift, p.z);
  // Preset so that the probe's height is also used when there is no physics world to ask.
  f32 height = probe.y;
  SimWorld* world = PlayWorld();
  // The play may already be gone when the destructor gets here, so the actor's own world serves
  // instead.
  if (world == nullptr) world = actor->GetWorld();
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  // No ground found leaves the probe's own height.
  if (physics != nullptr && !physics->GetGroundHeight(probe, &height, false, kGroundQuery)) height = probe.y;
  transform->SetWorldPosition(vec3(p.x, height, p.z));
}

RTTIPrototype* CcCreateEntity::Prototype() {
  // Looked up on first use and then kept. A failed lookup is not remembered, so the next call
  // tries again.
  if (m_prototype.Get() == nullptr && !PrototypeName.IsEmpty()) m_prototype.Set(FindPrototype(PrototypeName));
  return m_prototype.Get();
}

// Warms up the actor's look before the actor exists: a render mesh is filled from the compiled
// prototype and its textures at detail level 0 are pinned. It returns true on each path, so a
// missing prototype does not hold up the play.
bool CcCreateEntity::Preload(f32, bool) {
  if (skipping || PrototypeName.IsEmpty() || m_preloadCopy != nullptr) return true;
  RTTIPrototype* prototype = Prototype();
  const CompiledPrototype* record = prototype != nullptr ? GetCompiledPrototype(prototype) : nullptr;
  if (record == nullptr) return true;
  m_preloadCopy = new CoRenderMesh();
  if (m_preloadCopy == nullptr) return true;
  // A copy that could not be filled is kept as well; its pointer stops later calls from trying
  // again, and the destructor deletes it.
  if (!ApplyCompiledToComponent(m_preloadCopy, *record) || !m_preloadCopy->GetMeshSet().IsValid()) return true;
  MeshInstance& instance = m_preloadCopy->instance;
  instance.ChangeLOD(0);
  if ((instance.flags & MeshInstance::kFlagTexturesPinned) == 0) instance.PinLODTextures(true);
  return true;
}

void CcCreateEntity::Start() {
  // Released before the checks, so that an early return leaves Update and the destructor without
  // an actor to act on.
  m_actor.Release();
  if (!Position.IsFinite() || !Orientation.IsFinite()) {
    WarnNotFinite(kTypeName);
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  if (helpers == nullptr) return;

  vec3 position = Position;
  Euler angles(Orientation.x, Orientation.y, Orientation.z);
  if (!Locator.IsEmpty()) {
    Entity* locator = FindInWorld(PlayWorld(), Locator);
    if (CoTransform* place = locator != nullptr ? locator->GetComponent<CoTransform>() : nullptr) {
      // Refreshed first so that the offset starts from the locator's current place. Positions and
      // angles are simply added: a locator at (10, 0, 5) with Position (1, 0, 0) gives (11, 0, 5)
      // whichever way it faces, and yaw 30 on yaw 90 gives 120. If the locator is not found,
      // Position and Orientation are taken as world values.
      place->UpdateWorldTransform();
      position = position + place->GetWorldPosition();
      const Euler turn = quat::ToEulerDegrees(place->GetWorldRotation());
      angles = Euler(angles.x + turn.x, angles.y + turn.y, angles.z + turn.z);
    }
  }

  // Allocated once and not freed, so no destructor runs for it at exit.
  static const Name& playerOne = *new Name(Name::Intern("PlayerOne", kNAME_Static));
  Entity* actor = nullptr;
  bool created = false;
  // PlayerOne, and '$' names outside a preview, must already exist: they are looked up, not
  // created, and a missing one ends the command. A '^' name is looked up first and created if
  // absent. Other names, and '$' names in a preview, are created.
  if (ActorName == playerOne || (StartsWith(ActorName, '$') && !helpers->previewing)) {
    actor = helpers->FindActor(ActorName);
  } else {
    if (StartsWith(ActorName, '^')) actor = helpers->FindActor(ActorName);
    if (actor == nullptr) {
      const s32 team = UseTeamTypeOverride && play != nullptr ? play->teamTypeOverride : -2;
      // A prototype that does not resolve is passed on as an empty name.
      const Name name = Prototype() != nullptr ? PrototypeName : Name();
      actor = helpers->CreateActor(name, ActorName, play != nullptr ? play->worldIndex : 0, position,
                                   quat::FromEulerDegrees(angles), team);
      created = true;
    }
  }
  if (actor == nullptr) return;
  if (StartsWith(ActorName, '^') && play != nullptr) {
    const Name bound = DollarForm(ActorName);
    if (!bound.IsEmpty()) play->AddNamedEntity(actor, bound);
  }
  // Dropped only now that the actor exists, so the textures stay pinned through its creation.
  if (m_preloadCopy != nullptr && m_preloadCopy->GetMeshSet().IsValid()) DestroyPreloadCopy(m_preloadCopy);
  m_actor.Assign(actor);
  // Found actors are not this command's to remove, whatever KeepAliveAfterCutscene says.
  m_destroyAtEnd = created && !KeepAliveAfterCutscene;
  if (!EnableGameInteractivity) helpers->DisableActor(this, actor);
  // A created actor received its place from CreateActor; a found one still stands wherever it was
  // and has to be moved.
  if (!created) {
    RaiseResetCounter(actor, 2);
    helpers->SetActorCutsceneTransform(actor, position, vec3(angles.x, angles.y, angles.z));
  }
  if (!DisableAbsoluteAnimation) {
    if (CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>()) {
      // The root is captured from the entity's transform, so this has to follow the move above;
      // done earlier, it would hold the actor at its old place.
      skeleton->SetRootMotionDrive(true);
      skeleton->SyncTransform(true);
    }
  }
  helpers->PrepareCreatedActor(this, actor);
  // Comes after PrepareCreatedActor, which may have put the mesh set and textures into this clump
  // through ForceTopLOD; the preload then covers them. The destructor drops the reference.
  if (Clump* clump = ActorClump()) {
    Clump::AdjustReference(1, clump);
    Clump::Preload(clump, kActorClumpLevel);
  }
}

void CcCreateEntity::Update(f32) {
  if (DisableAbsoluteAnimation) return;
  Entity* actor = m_actor.Get();
  CoSkeleton* skeleton = actor != nullptr ? actor->GetComponent<CoSkeleton>() : nullptr;
  // Turns the drive back on if something switched it off during the play.
  if (skeleton != nullptr && !skeleton->GetRootMotionDrive()) skeleton->SetRootMotionDrive(true);
}

Clump* CcCreateEntity::ActorClump() {
  // Created on first need and shared by Start and ForceTopLOD. Creation may give null, which both
  // of them test for.
  if (m_actorClump == nullptr) m_actorClump = Clump::CreateNamed("");
  return m_actorClump;
}

void CcCreateEntity::ForceTopLOD(Entity* actor) {
  CoRenderMesh* mesh = actor != nullptr ? actor->GetComponent<CoRenderMesh>() : nullptr;
  if (mesh == nullptr) return;
  MeshInstance& instance = mesh->instance;
  // Stops at 255 so that the count cannot wrap round to 0 and lose the force.
  if (instance.forcedTopLODCount < 255) ++instance.forcedTopLODCount;
  if (instance.GetCurrentLOD() != 0) {
    // The flags are put back after the switch, so that changing the level leaves them as they
    // were.
    const u32 kept = instance.flags;
    instance.SetLOD(0);
    instance.flags = kept;
  }
  // Held as a reference, not a pointer, because the entity may be gone by the time the destructor
  // lowers its count.
  m_forcedActors.PushBack(EntityRef::FromEntity(actor));
  CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>();
  // A skeleton attached to a parent keeps its requested level.
  if (skeleton != nullptr && skeleton->GetAttachParent() == nullptr)
    if (Skeleton* pose = skeleton->GetSkeleton()) pose->SetRequestedLevel(0);
  Clump* clump = ActorClump();
  if (clump == nullptr) return;
  const RsRef<MeshSet> set = instance.GetMeshSet();
  Clump::AddResource(set.Handle(), clump);
  const MeshSet* resolved = instance.GetResolvedSet();
  if (resolved == nullptr || resolved->lodCount == 0) return;
  Array<RsRef<Texture>> textures{kMEMTAG_Container};
  for (const RsRef<Material>& handle : resolved->lods[0].Materials) {
    if (!handle.IsValid()) continue;
    const Material* material = handle.Get();
    if (material == nullptr) continue;
    textures.SetCount(0);
    material->GatherTexturesInMask(textures);
    material->GatherTexturesOutsideMask(textures);
    for (const RsRef<Texture>& texture : textures) {
      if (!texture.IsValid()) continue;
      Clump::AddResource(texture.Handle(), clump);
      const s32 h = texture.Handle();
      // Materials can share a texture. It is pinned only the first time it is met, so two
      // materials using one texture still leave a single reference to release.
      if (m_pinnedTextures.Find(h) >= 0) continue;
      ResidencyManager::AddHandleRefs(1, &h);
      m_pinnedTextures.PushBack(h);
    }
  }
}

// ---- CcKillEntity -----------------------------------------------------------------------------

void CcKillEntity::OwnAttributes(Array<Attribute*>& list) {
  using C = CcKillEntity;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, EntityName), "EntityName"),
                           "String:Name", "The name of the entity to kill.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DestroyImmediately), "DestroyImmediately"),
      "Boolean:bool:false", "If true, ignore any CoDamageable logic and immediately destroy the entity.");
}

// An entity with a damageable component dies through Kill, so its own death logic runs.
// DestroyImmediately, or the lack of that component, queues the entity for deletion instead.
void CcKillEntity::Start() {
  SimulationManager* simulation = SimulationManager::Get();
  if (EntityName.IsEmpty() || simulation == nullptr) return;
  Entity* entity = simulation->FindEntityByName(EntityName);
  if (entity == nullptr) return;
  CoDamageableBase* damageable = entity->GetComponent<CoDamageableBase>();
  if (damageable != nullptr && !DestroyImmediately) {
    damageable->Kill();
    return;
  }
  // An entity already waiting for deletion is not queued twice.
  if (!entity->IsDeleteQueued()) entity->QueueDelete();
}
